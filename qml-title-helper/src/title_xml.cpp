#include "title_xml.h"

#include <QDomNode>
#include <QDomText>

#include <algorithm>

namespace cutbridge {

namespace {

// The node a DOM handle refers to. QDomNode compares handles by it but offers no hash, and keeps it
// in a protected member, which a member pointer formed through a derived class may read.
const void* nodeOf(const QDomNode& node) {
    struct Access : QDomNode {
        static auto member() { return &Access::impl; }
    };
    return node.*Access::member();
}

// The last two characters of the text run written so far (adjacent text nodes form one run), to find
// a "]]" that a ">" would close.
struct RunTail {
    QChar beforeLast;
    QChar last;

    bool endsWithTwoBrackets() const { return beforeLast == QLatin1Char(']') && last == QLatin1Char(']'); }
    void push(QChar c) {
        beforeLast = last;
        last = c;
    }
};

// The reference the DOM writes for c in text content (inAttribute false) or in an attribute value, or
// null where c stands as it is. tail holds what precedes c.
const char* referenceFor(QChar c, bool inAttribute, const RunTail& tail) {
    switch (c.unicode()) {
    case '<':
        return "&lt;";
    case '&':
        return "&amp;";
    case '>':
        return tail.endsWithTwoBrackets() ? "&gt;" : nullptr;
    case '\r':
        return "&#xd;";
    case '"':
        return inAttribute ? "&quot;" : nullptr;
    case '\n':
        return inAttribute ? "&#xa;" : nullptr;
    case '\t':
        return inAttribute ? "&#x9;" : nullptr;
    default:
        return nullptr;
    }
}

// Appends value escaped as the DOM escapes text content (inAttribute false) or an attribute value.
void appendEscaped(QString& out, const QString& value, bool inAttribute, RunTail& tail) {
    const QChar* const begin = value.constData();
    const QChar* const end = begin + value.size();
    const QChar* copied = begin; // start of what is still to be copied as it is
    for (const QChar* at = begin; at != end; ++at) {
        if (const char* reference = referenceFor(*at, inAttribute, tail)) {
            out.append(copied, int(at - copied));
            out += QLatin1String(reference);
            copied = at + 1;
        }
        tail.push(*at);
    }
    out.append(copied, int(end - copied));
}

void appendIndent(QString& out, int depth) {
    out.append(QString(depth, QLatin1Char(' ')));
}

void appendStartTag(QString& out, const QDomElement& element, const AttributeNames& attributeNames) {
    out += QLatin1Char('<');
    out += element.tagName();
    QStringList names = attributeNames.of(element);
    // QString's operator< compares UTF-16 code units, as the keys of a JSON object are ordered.
    std::sort(names.begin(), names.end());
    for (const QString& name : qAsConst(names)) {
        out += QLatin1Char(' ');
        out += name;
        out += QLatin1String("=\"");
        RunTail tail;
        appendEscaped(out, element.attribute(name), true, tail);
        out += QLatin1Char('"');
    }
}

// The DOM ends an element's line unless a text node follows it.
void appendLineEndUnlessTextFollows(QString& out, const QDomNode& node) {
    if (!node.nextSibling().isText()) {
        out += QLatin1Char('\n');
    }
}

} // namespace

void AttributeNames::add(const QDomElement& element, const QString& name) {
    if (!element.hasAttribute(name)) {
        names_[nodeOf(element)].append(name);
    }
}

QStringList AttributeNames::of(const QDomElement& element) const {
    return names_.value(nodeOf(element));
}

QString writeTitleXml(const QDomElement& root, const AttributeNames& attributeNames) {
    QString out;
    RunTail tail;
    QDomNode node = root;
    int depth = 0;
    for (;;) {
        // Write the node's opening, and go down into its children when it has some.
        if (node.isText()) {
            appendEscaped(out, node.toText().data(), false, tail);
        } else {
            const QDomElement element = node.toElement();
            tail = RunTail();
            if (!node.previousSibling().isText()) {
                appendIndent(out, depth);
            }
            appendStartTag(out, element, attributeNames);
            if (element.hasChildNodes()) {
                out += QLatin1Char('>');
                if (!element.firstChild().isText()) {
                    out += QLatin1Char('\n');
                }
                node = element.firstChild();
                ++depth;
                continue;
            }
            out += QLatin1String("/>");
            appendLineEndUnlessTextFollows(out, node);
        }

        // Go on with the next sibling, closing every element whose last child is done.
        for (;;) {
            if (node == root) {
                return out;
            }
            const QDomNode next = node.nextSibling();
            if (!next.isNull()) {
                node = next;
                break;
            }
            node = node.parentNode();
            --depth;
            tail = RunTail();
            if (!node.lastChild().isText()) {
                appendIndent(out, depth);
            }
            out += QLatin1String("</");
            out += node.toElement().tagName();
            out += QLatin1Char('>');
            appendLineEndUnlessTextFollows(out, node);
        }
    }
}

QString removeWhitespaceBetweenTags(const QString& text) {
    const auto isBetweenTagsSpace = [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char(' ');
    };
    QString out;
    out.reserve(text.size());
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* copied = begin; // start of what is still to be copied
    for (const QChar* at = begin; at != end; ++at) {
        if (*at != QLatin1Char('>')) {
            continue;
        }
        const QChar* space = at + 1;
        while (space != end && isBetweenTagsSpace(*space)) {
            ++space;
        }
        if (space != at + 1 && space != end && *space == QLatin1Char('<')) {
            out.append(copied, int(at + 1 - copied));
            copied = space;
        }
        at = space - 1; // nothing in the run of whitespace can start a match
    }
    out.append(copied, int(end - copied));
    return out;
}

} // namespace cutbridge
