// Assembly of the stored program text from its token dictionary and one-byte index sequence.
#include "program_source.h"

#include "asccdl_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using velmora::cdl::assembleProgramText;
using velmora::cdl::buildProgramSource;

namespace {

// Indices count from 1, so 1 stands for "alpha" and 4 for ";". No entry holds a space or line
// feed, which lets the tests count separators in the text.
const char* const kTokens[] = {"alpha", "(", ")", ";"};

class Separators : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Separators, OneAfterEveryTokenWithALineFeedAfterEveryTenth) {
    const std::size_t n = GetParam();
    std::vector<unsigned char> indices(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Cycles through the whole dictionary: 1, 2, 3, 4, 1 and so on.
        indices[i] = static_cast<unsigned char>(1 + i % 4);
    }
    const std::string text = assembleProgramText(kTokens, indices.data(), n);
    const auto spaces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(spaces + feeds, n);
    EXPECT_EQ(feeds, n / 10);
    // An empty text has no last character, and calling back() on it would be undefined.
    if (n > 0) {
        EXPECT_EQ(text.back(), n % 10 == 0 ? '\n' : ' ');
    }
    if (n >= 10) {
        // "alpha ( ) ; alpha ( ) ; alpha (\n": the first line feed follows the tenth token.
        EXPECT_EQ(text.find('\n'), std::string("alpha ( ) ; alpha ( ) ; alpha (").size());
    }
}

// The lengths sit on either side of the tenth token, plus none at all and a long run: 267 tokens
// give 26 line feeds and 241 spaces.
INSTANTIATE_TEST_SUITE_P(Lengths, Separators, ::testing::Values(0u, 1u, 9u, 10u, 11u, 20u, 267u));

TEST(AssembleProgramText, WritesARepeatedEntryInFullAtEachPosition) {
    const unsigned char indices[] = {1, 2, 1, 3, 1, 4};
    EXPECT_EQ(assembleProgramText(kTokens, indices, 6), "alpha ( alpha ) alpha ; ");
}

TEST(BuildProgramSource, IsTheStoredKernelTextEveryTime) {
    const std::string first = buildProgramSource();
    EXPECT_EQ(first, buildProgramSource());
    // Each index is one byte, so the array's size in bytes is also its number of tokens.
    const std::size_t n = sizeof velmora::cdl::generated::kProgramTokenIndices;
    EXPECT_EQ(static_cast<std::size_t>(std::count(first.begin(), first.end(), '\n')), n / 10);
    EXPECT_EQ(first.find('\0'), std::string::npos);
    EXPECT_NE(first.find("__kernel void ASCCDL ("), std::string::npos);
    // Line feeds fall after every tenth token, wherever that is. A directive or a line comment
    // would therefore run on into the tokens that follow it.
    EXPECT_EQ(first.find('#'), std::string::npos);
    EXPECT_EQ(first.find("//"), std::string::npos);
}

TEST(BuildProgramSource, DictionaryFitsOneByteIndicesAndIsFullyUsed) {
    const auto& tokens = velmora::cdl::generated::kProgramTokens;
    const auto& indices = velmora::cdl::generated::kProgramTokenIndices;
    const std::size_t count = std::size(tokens);
    EXPECT_LE(count, 255u);
    // One element more than the dictionary, because indices start at 1. Element 0 stays unused and
    // is left out of the final count.
    std::vector<bool> used(count + 1, false);
    for (unsigned char k : indices) {
        // These must be ASSERTs: they stop the test before an index outside the dictionary is used
        // on the vector.
        ASSERT_GE(k, 1);
        ASSERT_LE(k, count);
        used[k] = true;
    }
    EXPECT_EQ(std::count(used.begin() + 1, used.end(), true), static_cast<long>(count));
}

} // namespace
