/*
 * Checks how ASC CDL text becomes one chosen correction, and how a refusal is worded. Most cases
 * are rows of a table that run through parseCdl: a row gives text and a requested id, and expects
 * either exact values or a fragment of the error. The remaining tests cover writing a correction
 * and reading it back, warnings about ignored elements, message length for very large inputs, and
 * which kinds of file readCdlFile accepts. The sample texts below are shared between the table and
 * the single tests, so changing one can shift expected values, positions and id lists elsewhere.
 */
#include "cdl_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::cdlgrade {
namespace {

// A lone correction as the root, in a default namespace and with both nodes filled. It needs no id
// to be chosen, but an id that is given must still match.
const char* kCc = R"(<?xml version="1.0" encoding="UTF-8"?>
<ColorCorrection id="shot_010" xmlns="urn:ASC:CDL:v1.01">
  <SOPNode>
    <Description>warm</Description>
    <Slope>1.2 1.0 0.8</Slope>
    <Offset>0.01 0 -0.02</Offset>
    <Power>1.1 1 0.9</Power>
  </SOPNode>
  <SatNode><Saturation>1.3</Saturation></SatNode>
</ColorCorrection>
)";

// Each correction has just one of the two nodes, so the other must be filled in with identity
// values: day gets saturation 1, while night gets slope 1, offset 0 and power 1.
const char* kCcc = R"(<ColorCorrectionCollection xmlns="urn:ASC:CDL:v1.01">
  <Description>two looks</Description>
  <ColorCorrection id="day">
    <SOPNode><Slope>1 1 1</Slope><Offset>0.1 0.1 0.1</Offset><Power>1 1 1</Power></SOPNode>
  </ColorCorrection>
  <ColorCorrection id="night">
    <SatNode><Saturation>0.5</Saturation></SatNode>
  </ColorCorrection>
</ColorCorrectionCollection>)";

// Combines the variations a reader has to tolerate: a prefix on each element, comments between
// elements, the SATNode spelling, and numbers written as +1 and 1e0, which both read as 1. It must
// also parse without a warning, MediaRef included.
const char* kCdl = R"(<?xml version="1.0"?>
<!-- an edit's decisions -->
<cdl:ColorDecisionList xmlns:cdl="urn:ASC:CDL:v1.01">
  <cdl:ColorDecision>
    <cdl:MediaRef ref="A001.mov"/>
    <cdl:ColorCorrection id="a">
      <cdl:SOPNode>
        <cdl:Slope>2 2 2</cdl:Slope> <!-- doubled -->
        <cdl:Offset>0 0 0</cdl:Offset>
        <cdl:Power>+1 1 1e0</cdl:Power>
      </cdl:SOPNode>
      <cdl:SATNode><cdl:Saturation>0</cdl:Saturation></cdl:SATNode>
    </cdl:ColorCorrection>
  </cdl:ColorDecision>
</cdl:ColorDecisionList>)";

// The last decision refers to a correction by id instead of holding one. The reference resolves,
// so the list is accepted; the danglingRef row covers one that does not.
const char* kCdlTwo = R"(<ColorDecisionList>
  <ColorDecision><ColorCorrection id="a"><SatNode><Saturation>2</Saturation></SatNode></ColorCorrection></ColorDecision>
  <ColorDecision><ColorCorrection id="b"><SatNode><Saturation>3</Saturation></SatNode></ColorCorrection></ColorDecision>
  <ColorDecision><ColorCorrectionRef ref="a"/></ColorDecision>
</ColorDecisionList>)";

// Two corrections without an id, which only an index can choose.
const char* kCccNoIds = R"(<ColorCorrectionCollection>
  <ColorCorrection><SOPNode><Slope>2 2 2</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>
  <ColorCorrection><SatNode><Saturation>0.25</Saturation></SatNode></ColorCorrection>
</ColorCorrectionCollection>)";

// An id that reads as an index names the correction with that id first.
const char* kCccNumberIds = R"(<ColorCorrectionCollection>
  <ColorCorrection id="1"><SatNode><Saturation>2</Saturation></SatNode></ColorCorrection>
  <ColorCorrection id="0"><SatNode><Saturation>3</Saturation></SatNode></ColorCorrection>
</ColorCorrectionCollection>)";

// One case of the table. A null error marks a case that must succeed; otherwise the parse must
// fail and expectId and values are not looked at, which is why error rows can leave them null and
// empty.
struct Row {
    const char* name;
    const char* text;
    // Empty means that no choice is made, which works only when the text holds a single
    // correction.
    const char* id;
    // Either the correction's id and values, or a part of the error.
    const char* expectId;
    GradeParams values;
    const char* error;
};

// The three triples have the same type, so swapping two of them still compiles. The order is
// slope, offset, power, as in the aggregate it fills.
GradeParams sop(std::array<double, 3> s, std::array<double, 3> o, std::array<double, 3> p, double sat) {
    return GradeParams{s, o, p, sat};
}
// Relies on the default member values of GradeParams being the grade that changes nothing, the
// same values a correction without nodes must produce.
const GradeParams kIdentity{};

// Holds no state; it exists so that the success rows and the error rows can run through the same
// test body.
class CdlFileTable : public ::testing::TestWithParam<Row> {};

TEST_P(CdlFileTable, HoldsTheNumbersOrNamesTheFault) {
    const Row& row = GetParam();
    CdlCorrection got;
    got.values.saturation = -99; // must be overwritten on success, kept on failure
    std::string error;
    const bool ok = parseCdl(row.text, "grade.cc", row.id, &got, &error);
    if (row.error) {
        ASSERT_FALSE(ok);
        // A fragment is enough for the wording, but rfind with position 0 matches only at the very
        // start, so the message has to begin with the file name. It must also fit on one line, and
        // the output must still hold the marker value.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        EXPECT_EQ(error.rfind("grade.cc", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(got.values.saturation, -99);
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(got.id, row.expectId);
    // Exact comparison is intended: the number in the text and the literal in the row must both
    // round to the same double, so a detour through float would show up here.
    EXPECT_EQ(got.values.slope, row.values.slope);
    EXPECT_EQ(got.values.offset, row.values.offset);
    EXPECT_EQ(got.values.power, row.values.power);
    EXPECT_EQ(got.values.saturation, row.values.saturation);
}

// A requested id is first compared with the ids and only then read as an index from 0. In
// kCccNumberIds the request "0" gives saturation 3, from the second correction, whose id is "0";
// index 0 would have given 2. In kCcc "1" matches no id, so it falls back to index 1, night. The
// domainEdges row pins the limits: slope 0 and saturation 0 are allowed, offset may be negative,
// and power need only be above 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, CdlFileTable,
    ::testing::Values(
        Row{"cc", kCc, "", "shot_010", sop({1.2, 1.0, 0.8}, {0.01, 0, -0.02}, {1.1, 1, 0.9}, 1.3), nullptr},
        Row{"ccMatchingId", kCc, "shot_010", "shot_010", sop({1.2, 1.0, 0.8}, {0.01, 0, -0.02}, {1.1, 1, 0.9}, 1.3), nullptr},
        Row{"cccById", kCcc, "night", "night", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 0.5), nullptr},
        Row{"cccMissingSatIsIdentity", kCcc, "day", "day", sop({1, 1, 1}, {0.1, 0.1, 0.1}, {1, 1, 1}, 1), nullptr},
        Row{"cdlPrefixedCommentsOldSatSpelling", kCdl, "", "a", sop({2, 2, 2}, {0, 0, 0}, {1, 1, 1}, 0), nullptr},
        Row{"cdlById", kCdlTwo, "b", "b", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 3), nullptr},
        Row{"noNodesIsIdentity", "<ColorCorrection id='n'/>", "", "n", kIdentity, nullptr},
        Row{"indexWithoutIds", kCccNoIds, "1", "", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 0.25), nullptr},
        Row{"indexFromZero", kCccNoIds, "0", "", sop({2, 2, 2}, {0, 0, 0}, {1, 1, 1}, 1), nullptr},
        Row{"indexBesideIds", kCcc, "1", "night", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 0.5), nullptr},
        Row{"idBeforeIndex", kCccNumberIds, "0", "0", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 3), nullptr},
        Row{"indexOfAList", kCdlTwo, "1", "b", sop({1, 1, 1}, {0, 0, 0}, {1, 1, 1}, 3), nullptr},
        Row{"domainEdges", "<ColorCorrection><SOPNode><Slope>0 0 0</Slope><Offset>-1 0 0</Offset><Power>0.01 1 1</Power></SOPNode><SatNode><Saturation>0</Saturation></SatNode></ColorCorrection>", "", "", sop({0, 0, 0}, {-1, 0, 0}, {0.01, 1, 1}, 0), nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Errors, CdlFileTable,
    ::testing::Values(
        Row{"malformed", "<ColorCorrection><SOPNode></ColorCorrection>", "", nullptr, {}, "grade.cc:1:"},
        Row{"malformedSaysWhy", "<ColorCorrection><SOPNode></ColorCorrection>", "", nullptr, {}, "not well-formed XML"},
        Row{"notCdl", "<svg/>", "", nullptr, {}, "not an ASC CDL file"},
        Row{"missingPower", "<ColorCorrection>\n <SOPNode><Slope>1 1 1</Slope><Offset>0 0 0</Offset></SOPNode></ColorCorrection>", "", nullptr, {}, "grade.cc:2:2: SOPNode has no Power"},
        Row{"emptyValue", "<ColorCorrection><SatNode><Saturation> </Saturation></SatNode></ColorCorrection>", "", nullptr, {}, "Saturation holds no numbers"},
        Row{"twoNumbers", "<ColorCorrection><SOPNode>\n<Slope>1 1</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "grade.cc:2:1: Slope needs 3 numbers, found 2"},
        Row{"fourNumbers", "<ColorCorrection><SOPNode><Slope>1 1 1</Slope><Offset>0 0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "Offset needs 3 numbers, found 4"},
        Row{"notANumber", "<ColorCorrection><SatNode><Saturation>1,5</Saturation></SatNode></ColorCorrection>", "", nullptr, {}, "bad number '1,5' in Saturation"},
        Row{"infinity", "<ColorCorrection><SatNode><Saturation>inf</Saturation></SatNode></ColorCorrection>", "", nullptr, {}, "bad number 'inf'"},
        Row{"beyondFloat", "<ColorCorrection><SOPNode><Slope>1e39 1 1</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "slope 1e+39 is beyond the single-precision range"},
        Row{"severalWithoutId", kCcc, "", nullptr, {}, "holds 2 corrections; choose one with --id (ids: day, night)"},
        Row{"unknownId", kCcc, "dusk", nullptr, {}, "no correction with id 'dusk' (ids: day, night)"},
        Row{"ccOtherId", kCc, "shot_020", nullptr, {}, "no correction with id 'shot_020' (ids: shot_010)"},
        Row{"emptyCollection", "<ColorCorrectionCollection/>", "", nullptr, {}, "holds no ColorCorrection"},
        Row{"danglingRef", "<ColorDecisionList><ColorDecision><ColorCorrectionRef ref='x'/></ColorDecision></ColorDecisionList>", "", nullptr, {}, "ColorCorrectionRef 'x' names no correction"},
        Row{"severalWithoutIdsSayIndex", kCccNoIds, "", nullptr, {}, "(ids: (no id), (no id)), or by its index from 0"},
        Row{"indexOutOfRange", kCccNoIds, "2", nullptr, {}, "no correction with id '2', nor at index 2: the file holds 2, from index 0"},
        Row{"negativeIndexIsNoIndex", kCccNoIds, "-1", nullptr, {}, "no correction with id '-1' (ids: (no id), (no id))"},
        Row{"negativeSlope", "<ColorCorrection>\n<SOPNode><Slope>1 -1 1</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "grade.cc:1:1: slope -1 is below 0: the ASC CDL's slope is 0 or more"},
        Row{"zeroPower", "<ColorCorrection><SOPNode><Slope>1 1 1</Slope><Offset>0 0 0</Offset><Power>0 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "power 0 is not above 0"},
        Row{"negativePower", "<ColorCorrection><SOPNode><Slope>1 1 1</Slope><Offset>0 0 0</Offset><Power>1 1 -1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "power -1 is not above 0"},
        Row{"negativeSaturation", "<ColorCorrection><SatNode><Saturation>-0.1</Saturation></SatNode></ColorCorrection>", "", nullptr, {}, "saturation -0.1 is below 0"},
        Row{"twoSopNodes", "<ColorCorrection>\n<SOPNode><Slope>2 2 2</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode>\n<SOPNode><Slope>3 3 3</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>", "", nullptr, {}, "grade.cc:3:1: a second SOPNode in the correction; it holds one at most"},
        Row{"twoSatNodesInEitherSpelling", "<ColorCorrection><SatNode><Saturation>1</Saturation></SatNode><SATNode><Saturation>2</Saturation></SATNode></ColorCorrection>", "", nullptr, {}, "a second SATNode in the correction"},
        Row{"sameIdTwice", "<ColorCorrectionCollection>\n<ColorCorrection id='a'/>\n<ColorCorrection id='a'/></ColorCorrectionCollection>", "a", nullptr, {}, "grade.cc:3:1: a second correction with the id 'a' (the first is at grade.cc:2:1); ids must be unique"},
        Row{"sameIdTwiceInAList", "<ColorDecisionList><ColorDecision><ColorCorrection id='a'/></ColorDecision><ColorDecision><ColorCorrection id='a'/></ColorDecision></ColorDecisionList>", "", nullptr, {}, "a second correction with the id 'a'"}),
    [](const auto& p) { return std::string(p.param.name); });

// The id holds characters that XML reserves, so it survives only if the writer escapes them. 1.0 /
// 3 and 3e-7 test the digits: a double can need 17 significant ones, and a shorter form such as
// 0.333333 would read back as a different number.
TEST(CdlFile, WrittenCorrectionReadsBackExactly) {
    CdlCorrection c{"look <1> & \"2\"", sop({1.2, 0.1, 3e-7}, {-0.25, 0, 1.0 / 3}, {0.9, 1, 2.5}, 1.7)};
    const std::string text = formatColorCorrection(c);
    EXPECT_NE(text.find("<?xml"), std::string::npos);
    CdlCorrection back;
    std::string error;
    ASSERT_TRUE(parseCdl(text, "saved.cc", "", &back, &error)) << error << "\n" << text;
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.values.slope, c.values.slope);
    EXPECT_EQ(back.values.offset, c.values.offset);
    EXPECT_EQ(back.values.power, c.values.power);
    EXPECT_EQ(back.values.saturation, c.values.saturation);
}

TEST(CdlFile, ReadsAFileAndNamesAMissingOne) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("cdl_file_test_" + std::to_string(::getpid()) + ".cc");
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before it is read back.
    std::ofstream(path) << kCc;
    CdlCorrection c;
    std::string error;
    ASSERT_TRUE(readCdlFile(path.string(), "", &c, &error)) << error;
    EXPECT_EQ(c.values.saturation, 1.3);
    std::filesystem::remove(path);
    EXPECT_FALSE(readCdlFile(path.string(), "", &c, &error));
    // The reason is the system's text for a missing file, so this comparison depends on that exact
    // wording.
    EXPECT_EQ(error, path.string() + ": No such file or directory");
}

TEST(CdlFile, ElementsThatTakeNoPartAreNamed) {
    // Common misspellings: the grade they seem to hold is the identity, so each is named.
    const char* text = "<ColorCorrection id='u'>\n"
                       " <ASC_SOP><Slope>2 2 2</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></ASC_SOP>\n"
                       " <ASC_SAT><Saturation>0</Saturation></ASC_SAT>\n"
                       " <SOPNode><Slope>1 1 1</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power><Gain>2</Gain></SOPNode>\n"
                       " <Description>kept quiet</Description>\n"
                       "</ColorCorrection>";
    CdlCorrection c;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(parseCdl(text, "grade.cc", "", &c, &error, &warnings)) << error;
    // The slope of 2 inside ASC_SOP must not leak into the result; only the values under SOPNode
    // count.
    EXPECT_EQ(c.values.slope, kIdentity.slope);
    // Warnings come in document order, with the column of the opening bracket. For Gain the line
    // holds one space, then 9 characters of SOPNode, 20 of Slope, 22 of Offset and 20 of Power, 72
    // in all, so it starts at 73. Description gives no warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{"grade.cc:2:2: unknown element ASC_SOP in ColorCorrection is ignored",
                                                  "grade.cc:3:2: unknown element ASC_SAT in ColorCorrection is ignored",
                                                  "grade.cc:4:73: unknown element Gain in SOPNode is ignored"}));
    // Emptied first, so that the comparison below speaks for this parse alone.
    warnings.clear();
    ASSERT_TRUE(parseCdl(kCdl, "grade.cdl", "", &c, &error, &warnings)) << error;
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST(CdlFile, LargeFilesAreNamedInShortMessages) {
    // Thousands of unknown elements or ids: the first are named where they are, the rest counted.
    std::string unknown = "<ColorCorrection>\n";
    for (int i = 0; i < 5000; ++i) {
        unknown += " <Gain/>\n";
    }
    unknown += "</ColorCorrection>\n";
    CdlCorrection c;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(parseCdl(unknown, "g.cc", "", &c, &error, &warnings)) << error;
    // Twenty warnings with positions and one summary line, which counts the rest: 5000 - 20 =
    // 4980.
    ASSERT_EQ(warnings.size(), 21u);
    EXPECT_EQ(warnings[0], "g.cc:2:2: unknown element Gain in ColorCorrection is ignored");
    EXPECT_EQ(warnings[19], "g.cc:21:2: unknown element Gain in ColorCorrection is ignored");
    EXPECT_EQ(warnings[20], "g.cc: 4980 more unknown elements are ignored");

    // Left without its closing tag so that the same text can be completed in two ways, as it is
    // and with a repeated id added.
    std::string ids = "<ColorCorrectionCollection>\n";
    for (int i = 0; i < 3000; ++i) {
        ids += "<ColorCorrection id='s" + std::to_string(i) + "'/>\n";
    }
    const std::string unique = ids + "</ColorCorrectionCollection>";
    EXPECT_FALSE(parseCdl(unique, "g.ccc", "", &c, &error));
    // The list stops after twenty ids, s0 to s19, and counts the other 2980, which keeps the
    // message short however many corrections there are.
    EXPECT_EQ(error, "g.ccc: holds 3000 corrections; choose one with --id (ids: s0, s1, s2, s3, s4, s5, s6, s7, s8, "
                     "s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19 and 2980 more), or by its index from 0");
    // The shortening applies to the message only: the very last id can still be chosen.
    ASSERT_TRUE(parseCdl(unique, "g.ccc", "s2999", &c, &error)) << error;
    EXPECT_EQ(c.id, "s2999");
    EXPECT_FALSE(parseCdl(ids + "<ColorCorrection id='s7'/></ColorCorrectionCollection>", "g.ccc", "s1", &c, &error));
    EXPECT_EQ(error, "g.ccc:3002:1: a second correction with the id 's7' (the first is at g.ccc:9:1); ids must be unique");
}

TEST(CdlFile, OnlyABoundedRegularFileIsRead) {
    const auto dir = std::filesystem::temp_directory_path() / ("cdl_file_kinds_" + std::to_string(::getpid()));
    // Creates the parent directory as well, which the other cases then use. The folder has the
    // usual extension, so its name cannot be what gives it away.
    std::filesystem::create_directories(dir / "folder.cc");
    const auto large = dir / "large.cc";
    std::ofstream(large) << kCc;
    // One byte over the limit is the smallest size refused. The size in the message is rounded up,
    // so 16 MiB and one byte reads as 17 MiB and not as a puzzling "16 MiB is more than 16".
    std::filesystem::resize_file(large, kMaxCdlFileBytes + 1); // sparse: nothing is written
    const auto fifo = dir / "fifo.cc";
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait
    // forever. If the file's kind were checked too late, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        // The part of the message after the path; the comparison puts the path in front and
        // demands the whole text.
        std::string error;
    };
    // /dev/zero never reaches an end, so it must be refused for its kind; waiting for the end of
    // the data, or trusting a reported size, would not do.
    for (const Case& c : {Case{(dir / "folder.cc").string(), ": a folder, not an ASC CDL file"},
                          Case{"/dev/zero", ": not a regular file, as an ASC CDL file is"},
                          Case{fifo.string(), ": not a regular file, as an ASC CDL file is"},
                          Case{large.string(), ": 17 MiB is more than an ASC CDL file holds (at most 16 MiB)"}}) {
        CdlCorrection correction;
        std::string error;
        EXPECT_FALSE(readCdlFile(c.path, "", &correction, &error));
        EXPECT_EQ(error, c.path + c.error);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmora::cdlgrade
