#pragma once

#include "title_xml.h"

#include <QDomDocument>
#include <QDomElement>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace cutbridge {

// Deepest document level (the root element "Adobe_Root" is level 1) at which an object of the title
// may fill an element. Qt's DOM releases a tree recursively, at about 1.2 KiB of stack per element
// level, so a bound well below what a 1 MiB thread stack holds keeps every title safe; real titles
// nest a few levels. "element" objects fill their parent and so add no level.
inline constexpr int kMaxTitleNesting = 256;

// Text of the error raised for an object nested deeper than kMaxTitleNesting.
inline constexpr const char* kTitleNestingError = "Title nesting is too deep.";

// The title document of a title object: the XML declaration naming UTF-16, then the root element
// "Adobe_Root" holding the object's members, written by writeTitleXml with no whitespace between tags
// and ending in one line feed. Elements and text nodes are created by nodeFactory; the tree lives in a
// document of its own for the call. Throws TitleError when the object nests deeper than
// kMaxTitleNesting.
QString titleDocumentFromJson(const QJsonObject& json, QDomDocument& nodeFactory);

// Adds the members of object to parent in key order: "@key" strings become attributes, "#key" strings
// text, other strings elements holding text; "element" objects are merged into parent, "TextPage"
// objects become an element placed first, other objects elements; arrays give one element per item;
// numbers, booleans and null add nothing. level is parent's document level. The names of the
// attributes set go into attributeNames. The walk keeps its own stack, so nesting costs no call-stack
// depth here.
void appendJsonObject(const QJsonObject& object, QDomElement parent, QDomDocument& nodeFactory,
                      AttributeNames& attributeNames, int level = 1);

// The string rows of the conventions above for one member; a value that is not a string adds nothing.
void appendStringMember(const QJsonValue& value, const QString& key, QDomElement parent,
                        QDomDocument& nodeFactory, AttributeNames& attributeNames);

} // namespace cutbridge
