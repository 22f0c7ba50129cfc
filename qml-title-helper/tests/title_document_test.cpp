/*
 * Gives JSON titles to titleDocumentFromJson() and compares the exact text that comes out. A table
 * of small cases fixes how the kinds of key and value are written, with body() cutting off the
 * start and end that the documents share. A second group takes nesting up to the bound and past
 * it, where a TitleError must be thrown, and shows which objects count as a level. The caller
 * passes in a QDomDocument that serves to make nodes and must have no children afterwards.
 */
#include "title_document.h"

#include "title_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cutbridge {
namespace {

const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" ?>");

// Faulty JSON is reported with its text, and the test then goes on with an empty object.
QJsonObject parse(const char* json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

// The document of json without the declaration in front and the line feed at the end.
QString body(const QJsonObject& json) {
    QDomDocument nodeFactory;
    const QString text = titleDocumentFromJson(json, nodeFactory);
    EXPECT_TRUE(text.startsWith(kDeclaration)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n'))) << text.toStdString();
    // Both cuts go by length alone, so the two checks above are what tells whether the right
    // characters are removed.
    return text.mid(kDeclaration.size()).chopped(1);
}

TEST(TitleDocumentFromJson, GivesTheWorkedPageExample) {
    // Size is a number and gives nothing. Layer, Name and Page follow in code order, whatever
    // their order in the JSON. Within Page the keys are taken as Style, TextPage, element, since
    // capitals sort before small letters: Style is appended, TextPage is put in front of it, and
    // the content of "element" lands directly in Page as Note, after both.
    const QJsonObject page = parse(R"({"Size": 12,
        "Page": {"element": {"Note": "x"}, "TextPage": {"#text": "Hello"}, "Style": {"@font": "Arial"}},
        "Name": "Title 1", "Layer": [{"@id": "1"}, {"@id": "2"}]})");
    QDomDocument nodeFactory;
    EXPECT_EQ(
        titleDocumentFromJson(page, nodeFactory).toStdString(),
        "<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Adobe_Root><Layer id=\"1\"/><Layer id=\"2\"/>"
        "<Name>Title 1</Name><Page><TextPage>Hello</TextPage><Style font=\"Arial\"/><Note>x</Note></Page>"
        "</Adobe_Root>\n");
}

struct ConventionCase {
    const char* name;
    const char* json;
    const char* expected; // the document between declaration and final line feed
};

// Test names carry the case name; gtest would print the bytes of the case otherwise.
void PrintTo(const ConventionCase& row, std::ostream* out) {
    *out << row.name;
}

class KeyConventions : public ::testing::TestWithParam<ConventionCase> {};

// The text is compared after the blanks between tags are gone, which explains some cases. A
// carriage return is written as &#xd;, so the blanks around it do not lie directly between two
// tags and stay. A ">" at the end of a text is written as it is, so with "a> " the blank before
// the next tag looks like space between tags and goes.
TEST_P(KeyConventions, BuildTheExpectedDocument) {
    EXPECT_EQ(body(parse(GetParam().json)).toStdString(), GetParam().expected) << GetParam().json;
}

// Keys are taken in code order, which puts "#" before digits, digits before "@", and capitals
// before small letters. In LaterTextPageGoesFirst the key "TextPage" is handled first and puts 1
// in place; then "element" is opened and its own TextPage goes in front, giving 2, 1. In
// EmptyKeyAddsNothing the two items of C differ: the empty string is written as <C></C>, the empty
// object as <C/>. Array items of other types, such as 5 or null, still give an empty element,
// whereas the same values directly under a key give none.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyConventions,
    ::testing::Values(
        ConventionCase{"EmptyObject", "{}", "<Adobe_Root/>"},
        ConventionCase{"KeysInCodeOrder",
                       R"({"b": "2", "a": "1", "B": "3", "@x": "y", "9": "n", "#t": "text"})",
                       R"(<Adobe_Root x="y">text<9>n</9><B>3</B><a>1</a><b>2</b></Adobe_Root>)"},
        ConventionCase{"KeysBeyondAscii", R"({"\u00e9": "1", "z": "2"})",
                       "<Adobe_Root><z>2</z><\u00e9>1</\u00e9></Adobe_Root>"},
        // Qt's DOM cannot name an element with the empty key; such members add nothing.
        ConventionCase{"EmptyKeyAddsNothing",
                       R"({"": "v", "A": {"": {"B": "1"}, "C": ["", {}]}, "D": {"": [{}]}})",
                       "<Adobe_Root><A><C></C><C/></A><D/></Adobe_Root>"},
        ConventionCase{"InvalidNamesAreWrittenUnchanged", R"({"1 x": "v", "@:": "a"})",
                       R"(<Adobe_Root :="a"><1 x>v</1 x></Adobe_Root>)"},
        // An attribute needs a name: "@" alone adds nothing, like the empty key for elements.
        ConventionCase{"AtAloneAddsNothing", R"({"@": "a", "A": {"@": "b", "@x": "c"}})",
                       R"(<Adobe_Root><A x="c"/></Adobe_Root>)"},
        ConventionCase{"AttributesInNameOrder",
                       R"({"@b": "2", "@a": "1", "@C": "3", "element": {"@B": "4"}})",
                       R"(<Adobe_Root B="4" C="3" a="1" b="2"/>)"},
        ConventionCase{"NoEndOfCdataAcrossTextNodes", R"({"#a": "]]", "#b": ">", "E": "]]>"})",
                       "<Adobe_Root>]]&gt;<E>]]&gt;</E></Adobe_Root>"},
        ConventionCase{"AttributeSetLastWins", R"({"@id": "a", "element": {"@id": "b"}})",
                       R"(<Adobe_Root id="b"/>)"},
        ConventionCase{"ElementMergesIntoParent", R"({"A": {"element": {"B": "1", "element": {"C": "2"}}}})",
                       "<Adobe_Root><A><B>1</B><C>2</C></A></Adobe_Root>"},
        ConventionCase{"ElementWithStringIsAnElement", R"({"element": "x"})",
                       "<Adobe_Root><element>x</element></Adobe_Root>"},
        ConventionCase{"ElementInArrayIsAnElement", R"({"element": [{"@a": "1"}, {}]})",
                       R"(<Adobe_Root><element a="1"/><element/></Adobe_Root>)"},
        ConventionCase{"TextPageAlone", R"({"TextPage": {}})", "<Adobe_Root><TextPage/></Adobe_Root>"},
        ConventionCase{"TextPageAheadOfLowerAndHigherKeys",
                       R"({"A": "1", "TextPage": {"#t": "p"}, "z": "2"})",
                       "<Adobe_Root><TextPage>p</TextPage><A>1</A><z>2</z></Adobe_Root>"},
        ConventionCase{"TextPageAheadOfText", R"({"#a": "words", "TextPage": {"#t": "p"}})",
                       "<Adobe_Root><TextPage>p</TextPage>words</Adobe_Root>"},
        ConventionCase{"LaterTextPageGoesFirst",
                       R"({"TextPage": {"#t": "1"}, "element": {"TextPage": {"#t": "2"}}})",
                       "<Adobe_Root><TextPage>2</TextPage><TextPage>1</TextPage></Adobe_Root>"},
        ConventionCase{"TextPageInArrayIsAppended", R"({"A": "1", "TextPage": [{"#t": "p"}]})",
                       "<Adobe_Root><A>1</A><TextPage>p</TextPage></Adobe_Root>"},
        ConventionCase{"ArrayItemsInOrder",
                       R"({"L": [{"@i": "1"}, 5, true, null, [{"@i": "x"}], "cap", {"#t": "t"}]})",
                       R"(<Adobe_Root><L i="1"/><L/><L/><L/><L/><L>cap</L><L>t</L></Adobe_Root>)"},
        ConventionCase{"EmptyArrayGivesNothing", R"({"E": []})", "<Adobe_Root/>"},
        ConventionCase{"NumbersBooleansNullGiveNothing", R"({"n": 1, "b": false, "z": null, "A": "1"})",
                       "<Adobe_Root><A>1</A></Adobe_Root>"},
        ConventionCase{"NestedObjects", R"({"A": {"B": {"C": "x"}}})",
                       "<Adobe_Root><A><B><C>x</C></B></A></Adobe_Root>"},
        ConventionCase{"WhitespaceOnlyTextIsRemoved", R"({"Name": " \t\n "})",
                       "<Adobe_Root><Name></Name></Adobe_Root>"},
        ConventionCase{"WhitespaceOnlyTextNodeIsRemoved", R"({"#w": " \n\t", "A": "1"})",
                       "<Adobe_Root><A>1</A></Adobe_Root>"},
        ConventionCase{"CarriageReturnIsKept", R"({"Name": "\r", "#w": " \r "})",
                       "<Adobe_Root> &#xd; <Name>&#xd;</Name></Adobe_Root>"},
        ConventionCase{"BlanksInsideTextAndAttributesStay", R"({"@a": "x  y", "T": " a  b "})",
                       R"(<Adobe_Root a="x  y"><T> a  b </T></Adobe_Root>)"},
        ConventionCase{"TextEndingInGreaterThanLosesTrailingBlanks", R"({"#t": "a> ", "B": "1"})",
                       "<Adobe_Root>a><B>1</B></Adobe_Root>"},
        ConventionCase{"SerialiserEscapes", R"({"T": "a<b&c", "@q": "x\"<&"})",
                       R"(<Adobe_Root q="x&quot;&lt;&amp;"><T>a&lt;b&amp;c</T></Adobe_Root>)"}),
    [](const ::testing::TestParamInfo<ConventionCase>& row) { return std::string(row.param.name); });

TEST(TitleDocumentFromJson, LeavesNothingInTheNodeFactory) {
    const QJsonObject page = parse(R"({"Page": {"TextPage": {"#t": "Hello"}}, "Name": "Title 1"})");
    QDomDocument nodeFactory;
    const QString first = titleDocumentFromJson(page, nodeFactory);
    // A different title runs in between, so that an element or attribute it left behind could show
    // up when the first title is made again.
    titleDocumentFromJson(parse(R"({"Other": {"A": "1"}, "@x": "y"})"), nodeFactory);
    EXPECT_FALSE(nodeFactory.hasChildNodes());
    EXPECT_EQ(titleDocumentFromJson(page, nodeFactory), first);
}

// The title object nested levels deep through member key (the title object itself is level 1).
QJsonObject nested(int levels, const QString& key) {
    QJsonObject object;
    for (int level = 1; level < levels; ++level) {
        QJsonObject outer;
        outer.insert(key, object);
        object = outer;
    }
    return object;
}

TEST(TitleDocumentFromJson, AcceptsTheDeepestAllowedNesting) {
    QDomDocument nodeFactory;
    const QString text = titleDocumentFromJson(nested(kMaxTitleNesting, QStringLiteral("G")), nodeFactory);
    // The title object becomes Adobe_Root and the innermost, empty one <G/>, which leaves two
    // fewer opening tags than levels. With 3 levels there would be one <G> and one <G/>.
    EXPECT_EQ(text.count(QStringLiteral("<G>")), kMaxTitleNesting - 2);
    EXPECT_EQ(text.count(QStringLiteral("<G/>")), 1);
}

struct NestingCase {
    // Counts the title object itself as level 1, as nested() does.
    int levels;
    const char* key;
};

void PrintTo(const NestingCase& row, std::ostream* out) {
    *out << row.key << " " << row.levels;
}

class DeepNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(DeepNesting, IsRefusedWithAnError) {
    QDomDocument nodeFactory;
    // The exception is caught by hand, as EXPECT_THROW would check its type but not its message.
    try {
        titleDocumentFromJson(nested(GetParam().levels, QString::fromLatin1(GetParam().key)), nodeFactory);
        ADD_FAILURE() << "no error raised";
    } catch (const TitleError& error) {
        EXPECT_STREQ(error.what(), "Title nesting is too deep.");
    }
}

// One level past the bound is the first depth to be refused. The 100,000 levels must end in the
// same error and not in an exhausted call stack, also through "TextPage", whose elements are
// placed by a rule of their own.
INSTANTIATE_TEST_SUITE_P(BeyondTheBound, DeepNesting,
                         ::testing::Values(NestingCase{kMaxTitleNesting + 1, "G"}, NestingCase{100000, "G"},
                                           NestingCase{100000, "TextPage"}),
                         [](const ::testing::TestParamInfo<NestingCase>& row) {
                             // The key alone would give two tests the same name, so the level
                             // count is added.
                             return std::string(row.param.key) + std::to_string(row.param.levels);
                         });

// "element" objects fill their parent: they add no document level, however deep they nest.
class ElementWrappers : public ::testing::TestWithParam<int> {};

TEST_P(ElementWrappers, AddNoLevel) {
    // One member at the very centre shows that the content survives all the wrappers and lands
    // directly in the root.
    QJsonObject object{{QStringLiteral("X"), QStringLiteral("1")}};
    for (int wrapper = 0; wrapper < GetParam(); ++wrapper) {
        object = QJsonObject{{QStringLiteral("element"), object}};
    }
    EXPECT_EQ(body(object).toStdString(), "<Adobe_Root><X>1</X></Adobe_Root>");
}

// The first depth would be refused if a wrapper counted as a level. The second would put a heavy
// load on the call stack if each wrapper cost a nested call.
INSTANTIATE_TEST_SUITE_P(Depths, ElementWrappers, ::testing::Values(kMaxTitleNesting + 4, 100000));

TEST(TitleDocumentFromJson, BoundsTheLevelsInsideElementWrappers) {
    // Puts 20 "element" objects around a title; object is taken by value, so the caller's title
    // stays as it was.
    const auto wrapped = [](QJsonObject object) {
        for (int wrapper = 0; wrapper < 20; ++wrapper) {
            object = QJsonObject{{QStringLiteral("element"), object}};
        }
        return object;
    };
    QDomDocument nodeFactory;
    // With the same 20 wrappers, the deepest allowed title passes and one level more is refused.
    // The wrappers thus neither use up the bound nor start the count again for what they hold.
    EXPECT_NO_THROW(
        titleDocumentFromJson(wrapped(nested(kMaxTitleNesting, QStringLiteral("G"))), nodeFactory));
    EXPECT_THROW(
        titleDocumentFromJson(wrapped(nested(kMaxTitleNesting + 1, QStringLiteral("G"))), nodeFactory),
        TitleError);
}

TEST(TitleDocumentFromJson, CountsObjectsInsideArraysAsNesting) {
    QJsonObject object;
    // Qt's own JSON containers recurse when they release arrays nested far deeper than this.
    for (int level = 1; level < 10000; ++level) {
        // Each round adds one object with an array in between. If the count were lost on the way
        // through an array, these 10,000 levels would not be refused.
        object = QJsonObject{{QStringLiteral("Layer"), QJsonArray{object}}};
    }
    QDomDocument nodeFactory;
    EXPECT_THROW(titleDocumentFromJson(object, nodeFactory), TitleError);
}

} // namespace
} // namespace cutbridge
