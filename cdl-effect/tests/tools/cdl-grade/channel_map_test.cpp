/*
 * Checks which channels of an image are treated as colour, and that colour can be taken out of raw
 * pixels and put back without touching the rest. A table feeds channel names and views to
 * mapChannels and compares the groups of indexes it returns. The last test follows the full path:
 * pixelLayout gives the byte offsets, mapChannels the group, gatherColour fills RGBA floats and
 * scatterColour writes them back into the same buffer.
 */
#include "channel_map.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace velmora::cdlgrade {
namespace {

// One header and the mapping expected from it. An empty list of groups means that no colour may be
// found.
struct MapRow {
    const char* name;
    std::vector<std::string> channels;
    // When empty, the multiView attribute is not set at all, so the header is that of an ordinary
    // single-view image.
    std::vector<std::string> views; // multiView
    ChannelNames names;
    // Indexes into channels. An alpha of -1 means there is none, and a grey channel appears as the
    // same index three times.
    std::vector<std::array<int, 4>> groups; // r, g, b, alpha of each set of colour
    // True in the rows where one group with separate red, green and blue takes up all the channels
    // in file order. An extra depth channel, a second view or a repeated grey index makes it
    // false.
    bool direct;
};

class MapTable : public ::testing::TestWithParam<MapRow> {};

TEST_P(MapTable, FindsEachSetOfColour) {
    const MapRow& row = GetParam();
    OIIO::ImageSpec header(4, 4, static_cast<int>(row.channels.size()), OIIO::TypeDesc::HALF);
    header.channelnames = row.channels;
    // The ImageSpec constructor gives default names and marks the fourth of four channels as
    // alpha. Both are overwritten, so that alpha has to be found from the names in the row.
    header.alpha_channel = -1;
    std::vector<OIIO::ustring> views(row.views.begin(), row.views.end());
    if (!views.empty()) {
        header.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, static_cast<int>(views.size())),
                         views.data());
    }
    const ChannelMap map = mapChannels(header, row.names);
    std::vector<std::array<int, 4>> got;
    for (const ColourGroup& g : map.groups) {
        got.push_back({g.r, g.g, g.b, g.alpha});
    }
    // The order of the groups counts too: they follow the order of the views, not just any order
    // that holds the same sets.
    EXPECT_EQ(got, row.groups);
    EXPECT_EQ(map.direct, row.direct);
}

constexpr ChannelNames Named = ChannelNames::Named, ByPosition = ChannelNames::ByPosition;

// In StereoDefaultViewWithoutPrefix the unprefixed channels belong to left, the first view listed,
// while tmp.R belongs to no view and is left out. In GreyViews, right.Y and right.A form {1, 1, 1,
// 2}. The names c0, c1 and c2 appear twice with opposite results: colour by position, nothing by
// name.
INSTANTIATE_TEST_SUITE_P(
    Channels, MapTable,
    ::testing::Values(
        MapRow{"Rgba", {"R", "G", "B", "A"}, {}, Named, {{0, 1, 2, 3}}, true},
        MapRow{"RgbAndDepth", {"R", "G", "B", "A", "Z"}, {}, Named, {{0, 1, 2, 3}}, false},
        MapRow{"Grey", {"Y"}, {}, Named, {{0, 0, 0, -1}}, false},
        // A render's one layer of colour beside data, listed first as OpenImageIO lists it.
        MapRow{"LayerBesideDepth", {"Z", "beauty.R", "beauty.G", "beauty.B", "beauty.A"}, {}, Named,
               {{1, 2, 3, 4}}, false},
        MapRow{"NestedLayer", {"beauty.diffuse.R", "beauty.diffuse.G", "beauty.diffuse.B"}, {}, Named,
               {{0, 1, 2, -1}}, true},
        // Data is never colour, wherever it lies.
        MapRow{"Depth", {"Z"}, {}, Named, {}, false},
        MapRow{"Motion", {"u", "v"}, {}, Named, {}, false},
        MapRow{"Position", {"P.x", "P.y", "P.z"}, {}, Named, {}, false},
        MapRow{"Vectors", {"disparityH", "disparityV"}, {}, Named, {}, false},
        MapRow{"Masks", {"coverage", "id", "matte"}, {}, Named, {}, false},
        MapRow{"UnnamedColourInAFileOfNames", {"c0", "c1", "c2"}, {}, Named, {}, false},
        MapRow{"LayersToChooseAmong",
               {"diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G", "specular.B"}, {}, Named, {},
               false},
        // Where the reader names channels by their place, the place is the colour.
        MapRow{"ByPosition", {"c0", "c1", "c2"}, {}, ByPosition, {{0, 1, 2, -1}}, true},
        MapRow{"ByPositionGrey", {"c0"}, {}, ByPosition, {{0, 0, 0, -1}}, false},
        MapRow{"StereoDefaultViewWithoutPrefix",
               {"R", "G", "B", "A", "Z", "right.R", "right.G", "right.B", "right.A", "right.Z", "tmp.R"},
               {"left", "right"},
               Named,
               {{0, 1, 2, 3}, {5, 6, 7, 8}},
               false},
        MapRow{"StereoBothViewsPrefixed",
               {"left.R", "left.G", "left.B", "right.R", "right.G", "right.B"},
               {"left", "right"},
               Named,
               {{0, 1, 2, -1}, {3, 4, 5, -1}},
               false},
        MapRow{"ThreeViews",
               {"R", "G", "B", "right.R", "right.G", "right.B", "centre.R", "centre.G", "centre.B"},
               {"left", "right", "centre"},
               Named,
               {{0, 1, 2, -1}, {3, 4, 5, -1}, {6, 7, 8, -1}},
               false},
        MapRow{"GreyViews", {"Y", "right.Y", "right.A"}, {"left", "right"}, Named, {{0, 0, 0, -1}, {1, 1, 1, 2}},
               false}),
    [](const auto& p) { return std::string(p.param.name); });

// Native pixels: colour out and back in; every other byte of the pixel stays as it was.
TEST(PixelLayout, ColourGoesOutAndBackWhileOtherChannelsKeepTheirBits) {
    OIIO::ImageSpec header(2, 1, 4, OIIO::TypeDesc::HALF);
    header.channelnames = {"R", "G", "B", "id"};
    header.alpha_channel = -1;
    // Mixed formats give each channel its own size, so offsets cannot be found by multiplying an
    // index by one width.
    header.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT,
                             OIIO::TypeDesc::UINT};
    const PixelLayout layout = pixelLayout(header, true);
    ASSERT_EQ(layout.pixelBytes, 2u + 2 + 4 + 4);
    // Each offset is the sum of the sizes before it, without padding: 0, then 2, 2 + 2 = 4 and 4 +
    // 4 = 8.
    EXPECT_EQ(layout.offsets, (std::vector<std::size_t>{0, 2, 4, 8}));
    const ChannelMap map = mapChannels(header);
    std::vector<unsigned char> pixels(2 * layout.pixelBytes);
    const half one(0.5f), two(0.25f);
    const float blue = 0.75f;
    const std::uint32_t id = 0x01000001u; // above 2^24, where a float would round
    // Values are copied in as bytes because the buffer is a plain byte array. The colours chosen
    // are exact in half precision, so they can be compared without a tolerance.
    for (int p = 0; p < 2; ++p) {
        unsigned char* px = &pixels[p * layout.pixelBytes];
        std::memcpy(px, &one, 2);
        std::memcpy(px + 2, &two, 2);
        std::memcpy(px + 4, &blue, 4);
        std::memcpy(px + 8, &id, 4);
    }
    std::vector<float> rgba(8);
    gatherColour(map, layout, pixels.data(), 2, rgba.data());
    // The map has no alpha for these names, so the fourth float of each pixel is filled with 1.
    EXPECT_EQ(rgba, (std::vector<float>{0.5f, 0.25f, 0.75f, 1.0f, 0.5f, 0.25f, 0.75f, 1.0f}));
    rgba[0] = 1.0f;
    // That filled-in alpha has no channel to return to and must not land in id. Passing id through
    // a float would also show: 16777217 would come back as 16777216.
    scatterColour(map, layout, rgba.data(), 2, pixels.data());
    half r;
    std::uint32_t idBack = 0;
    std::memcpy(&r, &pixels[0], 2);
    std::memcpy(&idBack, &pixels[8], 4);
    EXPECT_EQ(static_cast<float>(r), 1.0f);
    EXPECT_EQ(idBack, id);
}

} // namespace
} // namespace velmora::cdlgrade
