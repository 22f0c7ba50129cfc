#pragma once

#include <QDomElement>
#include <QHash>
#include <QString>
#include <QStringList>

namespace cutbridge {

// The names of the attributes set on each element of a tree. Qt's DOM lists an element's attributes
// only by position, at a cost that grows with the position, so the tree's builder records the names
// as it sets them.
class AttributeNames {
public:
    // Records that an attribute called name is being set on element (once per name).
    void add(const QDomElement& element, const QString& name);
    // The names recorded for element, in no particular order; empty for none.
    QStringList of(const QDomElement& element) const;

private:
    QHash<const void*, QStringList> names_; // by the element's node
};

// The XML text of the tree under root, written as Qt's DOM writes it with an indent of one blank
// (QDomNode::toString(1)): the same layout, line breaks, empty-element tags and escaping. Two things
// differ, each where the DOM's own text would not be the same in every process or not be XML:
//  - the attributes of an element are written in ascending order of their names (compared by UTF-16
//    code units), where the DOM follows its hash order, which Qt seeds afresh in each process;
//  - a ">" that follows "]]" across adjacent text nodes is escaped as "&gt;", as the DOM already does
//    within one node, so that no "]]>" appears in content.
// The tree holds elements and text nodes only, and attributeNames names every attribute set in it.
// The walk keeps its own stack, so deep trees cost no call-stack depth here.
QString writeTitleXml(const QDomElement& root, const AttributeNames& attributeNames);

// text with every match of the regular expression ">[\n\t ]+<" replaced by "><", in one pass: the
// blanks, tabs and line feeds between a tag's end and the next tag go. Carriage returns are not in the
// class.
QString removeWhitespaceBetweenTags(const QString& text);

} // namespace cutbridge
