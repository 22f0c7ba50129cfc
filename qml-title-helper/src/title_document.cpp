#include "title_document.h"

#include "title_error.h"

#include <QJsonArray>
#include <QRegExp>

namespace cutbridge {

namespace {

const QString kElementKey = QStringLiteral("element");
const QString kTextPageKey = QStringLiteral("TextPage");

// Qt's DOM makes no element with an empty name (it returns a null element and warns on every use), so
// a member with the empty key adds nothing, silently.
bool canName(const QString& key) {
    return !key.isEmpty();
}

} // namespace

QString titleDocumentFromJson(const QJsonObject& json, QDomDocument& nodeFactory) {
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Adobe_Root"));
    document.appendChild(root);
    appendJsonObject(json, root, nodeFactory);

    // Qt's layout with one blank per level, then drop the indentation and line breaks between tags.
    // Carriage returns are deliberately not in the class; the final line feed has no "<" after it.
    QString text = document.toString(1);
    text.replace(QRegExp(QStringLiteral(">[\n\t ]+<"), Qt::CaseSensitive, QRegExp::RegExp),
                 QStringLiteral("><"));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" ?>") + text;
}

void appendJsonObject(const QJsonObject& object, QDomElement parent, QDomDocument& nodeFactory, int depth) {
    if (depth > kMaxTitleNesting) {
        throw TitleError(kTitleNestingError);
    }
    // QJsonObject iterates in ascending key order (by UTF-16 code units), whatever order the script used.
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const QString key = member.key();
        const QJsonValue value = member.value();
        switch (value.type()) {
        case QJsonValue::Array: {
            if (!canName(key)) {
                break;
            }
            // One element per item in item order; "TextPage" and "element" are ordinary names here.
            const QJsonArray items = value.toArray();
            for (const QJsonValue& item : items) {
                QDomElement element = nodeFactory.createElement(key);
                parent.appendChild(element);
                if (item.isString()) {
                    element.appendChild(nodeFactory.createTextNode(item.toString()));
                } else if (item.isObject()) {
                    appendJsonObject(item.toObject(), element, nodeFactory, depth + 1);
                }
            }
            break;
        }
        case QJsonValue::Object:
            if (key == kElementKey) {
                appendJsonObject(value.toObject(), parent, nodeFactory, depth + 1);
            } else if (canName(key)) {
                QDomElement element = nodeFactory.createElement(key);
                const QDomNode firstChild = parent.firstChild();
                if (key == kTextPageKey && !firstChild.isNull()) {
                    parent.insertBefore(element, firstChild);
                } else {
                    parent.appendChild(element);
                }
                appendJsonObject(value.toObject(), element, nodeFactory, depth + 1);
            }
            break;
        case QJsonValue::String:
            appendStringMember(value, key, parent, nodeFactory);
            break;
        default:
            break;
        }
    }
}

void appendStringMember(const QJsonValue& value, const QString& key, QDomElement parent,
                        QDomDocument& nodeFactory) {
    if (!value.isString()) {
        return;
    }
    const QString text = value.toString();
    if (key.startsWith(QLatin1Char('@'))) {
        parent.setAttribute(key.mid(1), text);
    } else if (key.startsWith(QLatin1Char('#'))) {
        parent.appendChild(nodeFactory.createTextNode(text));
    } else if (canName(key)) {
        QDomElement element = nodeFactory.createElement(key);
        element.appendChild(nodeFactory.createTextNode(text));
        parent.appendChild(element);
    }
}

} // namespace cutbridge
