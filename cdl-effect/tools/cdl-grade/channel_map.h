// Where the colour is among an image's channels, and where each channel lies in a pixel.
//
// An image may hold several sets of colour: a stereo or multi-view EXR (a multiView attribute) holds
// each view's R, G, B (and A), the default view's without a prefix and the others' as "<view>.R" and
// so on. Each set is graded as an image of its own; every other channel is carried unchanged.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

// One set of colour channels, graded together.
struct ColourGroup {
    int r = -1, g = -1, b = -1; // all equal for a grey image
    int alpha = -1;             // -1: the set has no alpha
    bool grey = false;
    std::string view; // empty outside multi-view images
};

struct ChannelMap {
    std::vector<ColourGroup> groups; // none: nothing to grade, every channel is carried as it is
    // One set, and the image holds exactly R, G, B (and A) in that order: read and written straight
    // from the RGBA layout, with nothing else to carry.
    bool direct = false;
};

// `standalone`: the image is the only one of its file, so unnamed channels are taken as colour (the
// first three that are not alpha, or one grey channel). A part of a multipart file has colour only
// where its channels are named so (R, G, B, or a lone Y): depth, masks and vectors stay as they are.
ChannelMap mapChannels(const OIIO::ImageSpec& header, bool standalone = true);

// The views of a multi-view image, default view first; empty for other images.
std::vector<std::string> viewNames(const OIIO::ImageSpec& header);

// Pixels as they are held between reading and writing: every channel interleaved, either in the
// file's own per-channel formats (so that they are written back bit for bit) or all as float.
struct PixelLayout {
    std::vector<OIIO::TypeDesc> types;
    std::vector<std::size_t> offsets;
    std::size_t pixelBytes = 0;
    OIIO::TypeDesc format; // what to ask the library for: UNKNOWN for the file's own formats
};

PixelLayout pixelLayout(const OIIO::ImageSpec& header, bool native);

// Colour of `count` pixels into float RGBA, one block of count x 4 floats for each group in turn
// (alpha 1 where a group has none).
void gatherColour(const ChannelMap& map, const PixelLayout& layout, const void* pixels, std::size_t count,
                  float* rgba);
// The graded colour back into the pixels; alpha and every other channel stay as they were. A grey
// channel takes the graded colour's Rec. 709 luma, which saturation keeps.
void scatterColour(const ChannelMap& map, const PixelLayout& layout, const float* rgba, std::size_t count,
                   void* pixels);

} // namespace velmora::cdlgrade
