// Where the colour is among an image's channels, and where each channel lies in a pixel.
//
// Colour is found by channel name: the bare R, G, B (and A), or else the one layer that has ".R", ".G"
// and ".B" ("beauty.R"), or else a lone Y, graded as grey. An image may hold several sets of colour: a
// stereo or multi-view EXR (a multiView attribute) holds each view's R, G, B (and A) or Y, the default
// view's without a prefix and the others' as "<view>.R" and so on. Each set is graded as an image of its
// own; every other channel (depth, vectors, positions, masks) is data, carried unchanged.
//
// Only where the file type has no channel names of its own (the reader names them R, G, B, A by their
// place, as PNG, JPEG, TIFF and DPX readers do) does the place stand in for the name.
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
    // The colour is held unassociated (straight) and the output stores it associated: the graded colour
    // is multiplied by its alpha on the way out. Such an image is never direct.
    bool premultiply = false;
};

// Whether the channels' names are the file's own, or the reader's names for their places.
enum class ChannelNames { Named, ByPosition };

// How a file type's reader names channels: only OpenEXR files store names of their own.
ChannelNames channelNamesOf(const std::string& formatName);

// `ByPosition`: channels that are not named as colour are taken by their place, the first three that
// are not alpha, or one grey channel.
ChannelMap mapChannels(const OIIO::ImageSpec& header, ChannelNames names = ChannelNames::Named);

// Why mapChannels finds no colour in `header`, for a message: the channels it has, and the layers
// among which it would not choose.
std::string noColourReason(const OIIO::ImageSpec& header);

// The colour is stored unassociated from its alpha (OpenImageIO's "oiio:UnassociatedAlpha", set by
// readers opened with that configuration and honoured by the writers of types that store it so).
bool straightAlpha(const OIIO::ImageSpec& header);

// Flags the colour of `header`, read by the reader of `formatName` opened with that configuration, as
// straight where the reader gives the stored straight colour without saying so (JPEG 2000's).
void flagStraightAlpha(OIIO::ImageSpec* header, const std::string& formatName);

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
// channel takes the graded colour's Rec. 709 luma, which saturation keeps. With `map.premultiply` the
// colour is multiplied by the pixel's own alpha.
void scatterColour(const ChannelMap& map, const PixelLayout& layout, const float* rgba, std::size_t count,
                   void* pixels);

} // namespace velmora::cdlgrade
