#include "title_document.h"

#include "title_error.h"

#include <QJsonArray>

#include <vector>

namespace cutbridge {

namespace {

const QString kElementKey = QStringLiteral("element");
const QString kTextPageKey = QStringLiteral("TextPage");

// Qt's DOM makes no element with an empty name (it returns a null element and warns on every use), so
// a member with the empty key adds nothing, silently.
bool canName(const QString& key) {
    return !key.isEmpty();
}

// An object whose members are being added to an element, and how far that has come. While an array
// member is being expanded, items holds it and nextItem counts the items done.
struct Pending {
    QJsonObject object;
    int nextMember = 0;
    QDomElement parent;
    int level = 1; // document level of parent
    QString arrayKey;
    QJsonArray items;
    int nextItem = -1; // -1: no array in progress
};

} // namespace

QString titleDocumentFromJson(const QJsonObject& json, QDomDocument& nodeFactory) {
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Adobe_Root"));
    document.appendChild(root);
    AttributeNames attributeNames;
    appendJsonObject(json, root, nodeFactory, attributeNames);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" ?>") +
           removeWhitespaceBetweenTags(writeTitleXml(root, attributeNames));
}

void appendJsonObject(const QJsonObject& object, QDomElement parent, QDomDocument& nodeFactory,
                      AttributeNames& attributeNames, int level) {
    std::vector<Pending> stack;
    const auto push = [&stack](const QJsonObject& members, const QDomElement& element, int elementLevel) {
        if (elementLevel > kMaxTitleNesting) {
            throw TitleError(kTitleNestingError);
        }
        stack.push_back(Pending{members, 0, element, elementLevel, {}, {}, -1});
    };
    push(object, parent, level);

    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.nextItem >= 0) {
            if (top.nextItem == top.items.size()) {
                top.items = QJsonArray();
                top.nextItem = -1;
                continue;
            }
            // One element per item in item order; "TextPage" and "element" are ordinary names here.
            const QJsonValue item = top.items.at(top.nextItem++);
            QDomElement element = nodeFactory.createElement(top.arrayKey);
            top.parent.appendChild(element);
            if (item.isString()) {
                element.appendChild(nodeFactory.createTextNode(item.toString()));
            } else if (item.isObject()) {
                push(item.toObject(), element, top.level + 1); // top is not used after this
            }
            continue;
        }
        if (top.nextMember == top.object.size()) {
            stack.pop_back();
            continue;
        }

        // QJsonObject keeps its members in ascending key order (by UTF-16 code units), whatever order
        // the script used.
        const auto member = top.object.constBegin() + top.nextMember++;
        const QString key = member.key();
        const QJsonValue value = member.value();
        switch (value.type()) {
        case QJsonValue::Array:
            if (canName(key)) {
                top.arrayKey = key;
                top.items = value.toArray();
                top.nextItem = 0;
            }
            break;
        case QJsonValue::Object:
            if (key == kElementKey) {
                push(value.toObject(), top.parent, top.level);
            } else if (canName(key)) {
                QDomElement element = nodeFactory.createElement(key);
                const QDomNode firstChild = top.parent.firstChild();
                if (key == kTextPageKey && !firstChild.isNull()) {
                    top.parent.insertBefore(element, firstChild);
                } else {
                    top.parent.appendChild(element);
                }
                push(value.toObject(), element, top.level + 1);
            }
            break;
        case QJsonValue::String:
            appendStringMember(value, key, top.parent, nodeFactory, attributeNames);
            break;
        default:
            break;
        }
    }
}

void appendStringMember(const QJsonValue& value, const QString& key, QDomElement parent,
                        QDomDocument& nodeFactory, AttributeNames& attributeNames) {
    if (!value.isString()) {
        return;
    }
    const QString text = value.toString();
    if (key.startsWith(QLatin1Char('@'))) {
        // "@" alone would name an attribute with nothing, which no XML allows.
        if (key.size() > 1) {
            const QString name = key.mid(1);
            attributeNames.add(parent, name);
            parent.setAttribute(name, text);
        }
    } else if (key.startsWith(QLatin1Char('#'))) {
        parent.appendChild(nodeFactory.createTextNode(text));
    } else if (canName(key)) {
        QDomElement element = nodeFactory.createElement(key);
        element.appendChild(nodeFactory.createTextNode(text));
        parent.appendChild(element);
    }
}

} // namespace cutbridge
