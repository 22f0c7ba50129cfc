/*
 * Compares the title writer and the whitespace remover with references: Qt's own output or
 * spelled-out strings. Title cases start as JSON objects and pass through TitleTree, which builds
 * the DOM tree and the attribute names that writeTitleXml takes together. QDomDocument::toString
 * is the reference where an element has at most one attribute; attribute order and brackets split
 * over text nodes are held against literals instead. The whitespace cases need no tree and compare
 * removeWhitespaceBetweenTags with a QRegExp replacement on the same text.
 */
#include "title_xml.h"

#include "title_document.h"

#include <QDomDocument>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegExp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cutbridge {
namespace {

// A syntax error is recorded as a test failure, but the call still returns an empty object, so the
// caller goes on with an empty title.
QJsonObject parse(const QString& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

// The title tree of json, built as titleDocumentFromJson builds it.
struct TitleTree {
    explicit TitleTree(const QJsonObject& json) {
        // QDomElement is a handle to a shared node, so what is added to root after it joins
        // document still shows up in document.toString.
        root = document.createElement(QStringLiteral("Adobe_Root"));
        document.appendChild(root);
        // The same names object goes to writeTitleXml later, so a root must be written with the
        // names of its own TitleTree.
        appendJsonObject(json, root, nodeFactory, names);
    }

    QDomDocument nodeFactory;
    QDomDocument document;
    QDomElement root;
    AttributeNames names;
};

// Every UTF-16 code unit from 0 to 0xFFFF once, lone surrogates included.
QString everyCodeUnit() {
    QString text;
    // The counter is an int because a ushort would wrap from 0xFFFF to 0 and never end the loop.
    // In ascending order 0xDBFF comes right before 0xDC00, so those two form one valid pair; the
    // other surrogates stand alone.
    for (int unit = 0; unit <= 0xFFFF; ++unit) {
        text += QChar(ushort(unit));
    }
    return text;
}

struct DomCase {
    const char* name;
    // Held as an object, not as JSON text, because parse goes through UTF-8, which cannot carry
    // the lone surrogates of the escape and code unit cases.
    QJsonObject json;
};

// Test names carry the case name; gtest would print the bytes of the case otherwise.
void PrintTo(const DomCase& row, std::ostream* out) {
    *out << row.name;
}

// With at most one attribute per element there is no order to choose: the text must be the DOM's own.
class WrittenLikeTheDom : public ::testing::TestWithParam<DomCase> {};

TEST_P(WrittenLikeTheDom, GivesTheDomsOwnText) {
    const TitleTree tree(GetParam().json);
    const QString dom = tree.document.toString(1);
    const QString written = writeTitleXml(tree.root, tree.names);
    // gtest does not print a QString as readable text, so the message adds both sides as UTF-8.
    EXPECT_EQ(written, dom) << "written: " << written.toStdString() << "\nDOM:     " << dom.toStdString();
}

// Every character that the DOM escapes somewhere, and neighbours that it must not.
const QString kEscapes =
    QString::fromUtf16(u"a<b>c&d\"e'f]]>g]]]>h]>i\r\nj\tk \u00e9\u6f22\U0001F600\ufffe\uffff") + QChar(0) +
    QChar(1) + QChar(0xD800) + QLatin1Char('x') + QChar(0xDC00);

// DeepestNesting reaches exactly kMaxTitleNesting objects: with a limit of 3 it would be {"G":
// {"G": {"X": "leaf"}}}, two G levels plus the innermost object, closed by three braces.
INSTANTIATE_TEST_SUITE_P(
    Titles, WrittenLikeTheDom,
    ::testing::Values(
        DomCase{"EmptyTitle", {}},
        DomCase{"WorkedExample",
                parse(R"({"Size": 12, "Page": {"element": {"Note": "x"}, "TextPage": {"#text": "Hello"},
                    "Style": {"@font": "Arial"}}, "Name": "Title 1", "Layer": [{"@id": "1"}, {"@id": "2"}]})")},
        DomCase{"EscapesInText", {{"T", kEscapes}, {"#t", kEscapes}}},
        DomCase{"EscapesInAnAttribute", {{"@a", kEscapes}, {"E", QJsonObject{{"@b", kEscapes}}}}},
        DomCase{"EveryCodeUnitInText", {{"T", everyCodeUnit()}}},
        DomCase{"EveryCodeUnitInAnAttribute", {{"@a", everyCodeUnit()}}},
        DomCase{"EmptyTextAndValues", parse(R"({"T": "", "#t": "", "E": {"@a": ""}, "L": ["", {}]})")},
        DomCase{
            "TextBetweenElements",
            parse(
                R"({"P": {"#a": "before", "A": {}, "B": {"#b": "in"}, "element": {"#c": "after", "C": "x"}}})")},
        DomCase{"TextFirstAndLast",
                parse(R"({"P": {"#a": "1", "element": {"#b": "2", "element": {"#c": "3"}}}})")},
        DomCase{"ElementsAfterTextAtEveryDepth",
                parse(R"({"#r": "root text", "A": {"#a": "t", "B": {"#b": "t", "C": {"D": {}}}}})")},
        DomCase{"WhitespaceText",
                parse(R"({"#w": " \n\t ", "A": {"#x": "\n"}, "B": " ", "C": {"@s": " \t\n"}})")},
        DomCase{"NamesAsTheyAre", parse(R"({"1 x": "v", "<a\"": {"@b=\"c": "d"}, "\u00e9": {}, "@:": "n"})")},
        DomCase{
            "TextPageAndArrays",
            parse(
                R"({"A": "1", "TextPage": {"#t": "p"}, "L": [{"@i": "1"}, 5, "cap", {"#t": "t", "X": {}}]})")},
        DomCase{"DeepestNesting",
                parse(QStringLiteral(R"({"G": )").repeated(kMaxTitleNesting - 1) +
                      QStringLiteral(R"({"X": "leaf")") + QStringLiteral("}").repeated(kMaxTitleNesting))}),
    [](const ::testing::TestParamInfo<DomCase>& row) { return std::string(row.param.name); });

TEST(WriteTitleXml, WritesAttributesInAscendingOrderOfTheirNames) {
    // The members of "element" land on the enclosing element: its "@a" replaces "1" by "last", and
    // its "@Z" is sorted in among the root's own. Order goes by character code: C (0x43), Z
    // (0x5A), _ (0x5F), a (0x61), b (0x62), then U+00E9.
    const TitleTree tree(parse(
        R"({"@b": "2", "@a": "1", "@C": "3", "@\u00e9": "5", "@_": "4", "element": {"@a": "last", "@Z": "6"},
            "E": {"@y": "1", "@x": "2"}})"));
    EXPECT_EQ(writeTitleXml(tree.root, tree.names).toStdString(),
              "<Adobe_Root C=\"3\" Z=\"6\" _=\"4\" a=\"last\" b=\"2\" \u00e9=\"5\">\n <E x=\"2\" y=\"1\"/>\n"
              "</Adobe_Root>\n");
}

struct BracketCase {
    const char* name;
    const char* json;
    const char* expected;
};

// gtest finds this overload through the namespace of its argument, so it has to stay beside
// BracketCase.
void PrintTo(const BracketCase& row, std::ostream* out) {
    *out << row.name;
}

// The DOM escapes the ">" of "]]>" within one text node only; adjacent text nodes form one run of text.
class TextRuns : public ::testing::TestWithParam<BracketCase> {};

TEST_P(TextRuns, NeverHoldTheEndOfACdataSection) {
    const TitleTree tree(parse(QString::fromUtf8(GetParam().json)));
    EXPECT_EQ(writeTitleXml(tree.root, tree.names).toStdString(), GetParam().expected);
}

// An empty node does not interrupt a run, so "]]", "" and ">" still give "]]&gt;", while the
// element E does and leaves the ">" bare. In ThreeNodes only the first ">" follows two brackets;
// the second comes after a space and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRuns,
    ::testing::Values(
        BracketCase{"TwoNodes", R"({"#a": "]]", "#b": ">"})", "<Adobe_Root>]]&gt;</Adobe_Root>\n"},
        BracketCase{"ThreeNodes", R"({"#a": "]", "#b": "]", "#c": "> >"})",
                    "<Adobe_Root>]]&gt; ></Adobe_Root>\n"},
        BracketCase{"BracketsSplit", R"({"#a": "x]", "#b": "]>"})", "<Adobe_Root>x]]&gt;</Adobe_Root>\n"},
        BracketCase{"EmptyNodeBetween", R"({"#a": "]]", "#b": "", "#c": ">"})",
                    "<Adobe_Root>]]&gt;</Adobe_Root>\n"},
        BracketCase{"ElementBetween", R"({"#a": "]]", "E": "x", "element": {"#b": ">"}})",
                    "<Adobe_Root>]]<E>x</E>></Adobe_Root>\n"},
        BracketCase{"OneBracketOnly", R"({"#a": "]", "#b": ">"})", "<Adobe_Root>]></Adobe_Root>\n"}),
    [](const ::testing::TestParamInfo<BracketCase>& row) { return std::string(row.param.name); });

// What replacing every match of ">[\n\t ]+<" by "><" with QRegExp gives.
QString replacedByQRegExp(const QString& text) {
    // QString::replace changes the string it is called on, hence the copy.
    return QString(text).replace(QRegExp(QStringLiteral(">[\n\t ]+<"), Qt::CaseSensitive, QRegExp::RegExp),
                                 QStringLiteral("><"));
}

class BetweenTags : public ::testing::TestWithParam<const char*> {};

TEST_P(BetweenTags, RemovesWhatTheRegularExpressionReplacementRemoves) {
    const QString text = QString::fromUtf8(GetParam());
    EXPECT_EQ(removeWhitespaceBetweenTags(text).toStdString(), replacedByQRegExp(text).toStdString());
}

// Carriage return, vertical tab, form feed, U+00A0 and U+2028 are outside the set and must
// survive. A match also uses up its "<", so "> < <" becomes ">< <", with the second space kept.
INSTANTIATE_TEST_SUITE_P(Inputs, BetweenTags,
                         ::testing::Values("", "plain words", "<a> <b>", "<a>\n <b>\t\t<c/>\n</a>\n", "> <",
                                           "><", ">\n", "\n<", " > < ", ">  >  <", "> < <", ">> <<", "> \r <",
                                           ">\r<", ">\u00a0<", ">\v<", ">\f<", "a>\n\n\n\n<b", "<a> x <b>",
                                           "> \n\t<>\t<", ">\t", "<x/>\n</Adobe_Root>\n", ">\u2028<",
                                           "> <\u00e9> <"));

// The parameterized cases run under Inputs/BetweenTags, so this plain suite does not clash with
// them.
TEST(BetweenTags, LongTextsMatchToo) {
    // QRegExp rebuilds its result every 2,047 matches; many more matches, of every kind of run.
    QString text;
    for (int i = 0; i < 10000; ++i) {
        // The remainder picks both the length and the character of the run: none, one tab, two
        // newlines or three carriage returns. Only the tabs and newlines can be removed.
        text += QStringLiteral("<e%1>").arg(i) + QString(i % 4, QLatin1Char(" \t\n\r"[i % 4]));
        if (i % 7 == 0) {
            // Text after the run stops the match, as in "<e14>\n\nt <e15>", where both the
            // newlines and the space must stay.
            text += QStringLiteral("t ");
        }
    }
    EXPECT_EQ(removeWhitespaceBetweenTags(text), replacedByQRegExp(text));
}

} // namespace
} // namespace cutbridge
