/*
 * Works out which channels of an image are colour and moves them between the file's pixel layout
 * and packed RGBA floats. mapChannels turns a header into a ChannelMap of colour groups, by view,
 * name or position, and noColourReason words the case where none is found. pixelLayout gives the
 * byte offsets that gatherColour and scatterColour share: one fills an RGBA block per group, the
 * other writes the blocks back over the same pixels. Both need a layout that matches the pixel
 * buffer and a map whose indices are valid for it.
 */
#include "channel_map.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>

namespace velmora::cdlgrade {

namespace {

// Safe for an index without a name: when channelnames is shorter than nchannels, or c is -1 (huge
// after the cast), it returns the static empty string, which matches no channel. The result is a
// reference, so the fallback has to be static.
const std::string& channelName(const OIIO::ImageSpec& header, int c) {
    static const std::string none;
    return static_cast<std::size_t>(c) < header.channelnames.size() ? header.channelnames[c] : none;
}

// The channels `prefix` + R, G, B and A, the first of each name.
ColourGroup namedGroup(const OIIO::ImageSpec& header, const std::string& prefix) {
    ColourGroup group;
    for (int c = 0; c < header.nchannels; ++c) {
        const std::string& name = channelName(header, c);
        // The length test leaves exactly one letter after the prefix: with "beauty." it accepts
        // "beauty.R" but not "beauty.Red", and with an empty prefix only bare one-letter names.
        if (name.size() != prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        int* slot = nullptr;
        switch (name.back()) {
        case 'R':
            slot = &group.r;
            break;
        case 'G':
            slot = &group.g;
            break;
        case 'B':
            slot = &group.b;
            break;
        case 'A':
            slot = &group.alpha;
            break;
        default:
            break;
        }
        // A negative index means not found yet, so a later duplicate name never replaces the
        // first.
        if (slot && *slot < 0) {
            *slot = c;
        }
    }
    return group;
}

// Alpha is optional. A grey group passes too, since its r, g and b all hold the one index.
bool complete(const ColourGroup& g) {
    return g.r >= 0 && g.g >= 0 && g.b >= 0;
}

int channelIndex(const OIIO::ImageSpec& header, const std::string& name) {
    for (int c = 0; c < header.nchannels; ++c) {
        if (channelName(header, c) == name) {
            return c;
        }
    }
    return -1;
}

// The channel `prefix` + Y as grey, with `prefix` + A as its alpha.
ColourGroup greyGroup(const OIIO::ImageSpec& header, const std::string& prefix) {
    ColourGroup group;
    const int y = channelIndex(header, prefix + "Y");
    if (y >= 0) {
        group.r = group.g = group.b = y;
        group.grey = true;
        group.alpha = channelIndex(header, prefix + "A");
    }
    return group;
}

// The prefixes ("beauty.", "diffuse.") of the layers that hold .R, .G and .B, in channel order.
std::vector<std::string> colourLayers(const OIIO::ImageSpec& header) {
    std::vector<std::string> layers;
    for (int c = 0; c < header.nchannels; ++c) {
        const std::string& name = channelName(header, c);
        // At least three characters are needed, so a layer has a non-empty name before the dot.
        // Dropping only the R keeps the dot: "beauty.R" gives "beauty.".
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".R") == 0) {
            const std::string prefix = name.substr(0, name.size() - 1);
            if (std::find(layers.begin(), layers.end(), prefix) == layers.end() &&
                complete(namedGroup(header, prefix))) {
                layers.push_back(prefix);
            }
        }
    }
    return layers;
}

// The colour of an image of one view, by name: bare R, G, B, or else the one layer of colour, or else
// a lone Y. Incomplete when there is none.
ColourGroup namedColour(const OIIO::ImageSpec& header) {
    ColourGroup group = namedGroup(header, "");
    if (complete(group)) {
        return group;
    }
    const std::vector<std::string> layers = colourLayers(header);
    // With two or more layers there is no telling which is the image, so none is picked and only a
    // bare Y can still supply the colour.
    if (layers.size() == 1) {
        return namedGroup(header, layers[0]);
    }
    return greyGroup(header, "");
}

std::string joined(const std::vector<std::string>& names, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) {
        text += (i ? ", " : "") + names[i];
    }
    return names.size() > most ? text + ", ..." : text;
}

// Converts `count` single samples between two strided places.
void convert(const void* src, OIIO::TypeDesc srcType, std::size_t srcStride, void* dst,
             OIIO::TypeDesc dstType, std::size_t dstStride, std::size_t count) {
    // The run is handed over as an image one channel deep, `count` pixels wide and one row high,
    // so the x strides alone step from sample to sample. `count` must fit in an int.
    if (count == 0) {
        return;
    }
    OIIO::convert_image(1, static_cast<int>(count), 1, 1, src, srcType,
                        static_cast<OIIO::stride_t>(srcStride), OIIO::AutoStride, OIIO::AutoStride, dst,
                        dstType, static_cast<OIIO::stride_t>(dstStride), OIIO::AutoStride, OIIO::AutoStride);
}

} // namespace

std::vector<std::string> viewNames(const OIIO::ImageSpec& header) {
    std::vector<std::string> views;
    const OIIO::ParamValue* p = header.find_attribute("multiView");
    if (p && p->type().basetype == OIIO::TypeDesc::STRING) {
        const auto* names = static_cast<const OIIO::ustring*>(p->data());
        // The names may be stored as several values or as one array value, so both counts are
        // multiplied: one value of type string[2] gives two views.
        for (int i = 0; i < p->nvalues() * static_cast<int>(p->type().numelements()); ++i) {
            views.emplace_back(names[i].string());
        }
    }
    return views;
}

ChannelNames channelNamesOf(const std::string& formatName) {
    return formatName == "openexr" ? ChannelNames::Named : ChannelNames::ByPosition;
}

bool straightAlpha(const OIIO::ImageSpec& header) {
    return header.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
}

// Changes the header so that a later straightAlpha on it answers true. Other formats keep whatever
// their reader set.
void flagStraightAlpha(OIIO::ImageSpec* header, const std::string& formatName) {
    if (formatName == "jpeg2000" && header->alpha_channel >= 0) {
        header->attribute("oiio:UnassociatedAlpha", 1);
    }
}

// The map has no groups when no colour is found. Views without colour are left out, so a group's
// index need not be its view's index; group.view holds the name. Images with views are matched by
// name only, whatever `names` says, and leave `direct` at its default.
ChannelMap mapChannels(const OIIO::ImageSpec& header, ChannelNames names) {
    ChannelMap map;
    const int n = header.nchannels;
    const std::vector<std::string> views = viewNames(header);
    if (!views.empty()) {
        for (std::size_t v = 0; v < views.size(); ++v) {
            const std::string prefix = views[v] + ".";
            ColourGroup group = namedGroup(header, prefix);
            if (v == 0) {
                // The default view's channels may also go without a prefix.
                const ColourGroup plain = namedGroup(header, "");
                // An incomplete group is replaced whole, so prefixed and bare colour channels are
                // never mixed; only a missing alpha is borrowed.
                if (!complete(group)) {
                    group = plain;
                } else if (group.alpha < 0) {
                    group.alpha = plain.alpha;
                }
            }
            if (!complete(group)) {
                group = greyGroup(header, prefix);
                if (v == 0 && !complete(group)) {
                    group = greyGroup(header, "");
                }
            }
            if (complete(group)) {
                group.view = views[v];
                map.groups.push_back(group);
            }
        }
        return map;
    }

    ColourGroup group = namedColour(header);
    // A layer's alpha is its own .A; bare colour also takes the alpha the reader found.
    if (group.alpha < 0 && header.alpha_channel >= 0 && header.alpha_channel < n &&
        channelName(header, group.r).find('.') == std::string::npos) {
        // A bare Y without an A gets this alpha as well. group.r may be -1 here, which reads as an
        // empty name; the group then stays incomplete, and is either rebuilt by position below or
        // dropped.
        group.alpha = header.alpha_channel;
    }
    if (!complete(group) && names == ChannelNames::ByPosition) {
        group = ColourGroup();
        if (header.alpha_channel >= 0 && header.alpha_channel < n) {
            group.alpha = header.alpha_channel;
        }
        std::vector<int> colour;
        for (int c = 0; c < n; ++c) {
            if (c != group.alpha) {
                colour.push_back(c);
            }
        }
        // Five channels with alpha at 3 leave 0, 1, 2 and 4, so colour is 0, 1, 2. Two channels
        // with alpha at 1 leave only 0, which becomes grey. An image with nothing but alpha stays
        // incomplete.
        if (colour.size() >= 3) {
            // Unnamed colour: the first three channels that are not alpha.
            group.r = colour[0];
            group.g = colour[1];
            group.b = colour[2];
        } else if (!colour.empty()) {
            group.r = group.g = group.b = colour[0];
            group.grey = true;
        }
    }
    if (complete(group)) {
        map.groups.push_back(group);
        // True only when the pixel is exactly R, G, B or R, G, B, A in that order with nothing
        // else in it. Channels ordered A, B, G, R, or a fourth channel that is not alpha, make it
        // false.
        map.direct = !group.grey && group.r == 0 && group.g == 1 && group.b == 2 &&
                     ((n == 3 && group.alpha < 0) || (n == 4 && group.alpha == 3));
    }
    return map;
}

std::string noColourReason(const OIIO::ImageSpec& header) {
    const std::vector<std::string> views = viewNames(header);
    if (!views.empty()) {
        return "none of its views (" + joined(views, 8) + ") has channels named R, G, B or Y";
    }
    std::vector<std::string> layers = colourLayers(header);
    // A single complete layer would have been used as the colour, so only several are reported as
    // ambiguous.
    if (layers.size() > 1) {
        for (std::string& layer : layers) {
            layer.pop_back(); // the dot
        }
        return "no channels are named R, G, B or Y, and of its layers of colour (" + joined(layers, 8) +
               ") none is the image's";
    }
    return "none of its channels is colour (R, G, B, one layer's .R, .G and .B, or Y): it has " +
           joined(header.channelnames, 8);
}

// Channels are packed without padding, each offset being the sum of the sizes before it. Natively,
// four half channels and a float give offsets 0, 2, 4, 6, 8 and a pixel of 12 bytes; otherwise
// each channel takes 4 bytes as float.
PixelLayout pixelLayout(const OIIO::ImageSpec& header, bool native) {
    PixelLayout layout;
    layout.format = native ? OIIO::TypeDesc::UNKNOWN : OIIO::TypeDesc::FLOAT;
    for (int c = 0; c < header.nchannels; ++c) {
        const OIIO::TypeDesc type = native ? header.channelformat(c) : OIIO::TypeDesc::FLOAT;
        layout.types.push_back(type);
        layout.offsets.push_back(layout.pixelBytes);
        layout.pixelBytes += type.size();
    }
    return layout;
}

// `rgba` must hold groups × count × 4 floats, one whole block per group. A missing alpha is filled
// with 1. Colour is copied as stored, with no division by alpha, and a grey channel is repeated
// into R, G and B.
void gatherColour(const ChannelMap& map, const PixelLayout& layout, const void* pixels, std::size_t count,
                  float* rgba) {
    const auto* base = static_cast<const unsigned char*>(pixels);
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
        const ColourGroup& group = map.groups[g];
        float* out = rgba + g * count * 4;
        const int channels[4] = {group.r, group.g, group.b, group.alpha};
        for (int k = 0; k < 4; ++k) {
            const int c = channels[k];
            if (c < 0) {
                for (std::size_t p = 0; p < count; ++p) {
                    out[p * 4 + k] = 1.0f;
                }
            } else {
                convert(base + layout.offsets[c], layout.types[c], layout.pixelBytes, out + k,
                        OIIO::TypeDesc::FLOAT, 4 * sizeof(float), count);
            }
        }
    }
}

// Overwrites just the colour channels, so `pixels` must already hold the image for alpha and the
// other channels to survive. The alpha in `rgba` is ignored.
void scatterColour(const ChannelMap& map, const PixelLayout& layout, const float* rgba, std::size_t count,
                   void* pixels) {
    auto* base = static_cast<unsigned char*>(pixels);
    std::vector<float> out, alpha;
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
        const ColourGroup& group = map.groups[g];
        const float* in = rgba + g * count * 4;
        const bool premultiply = map.premultiply && group.alpha >= 0;
        if (premultiply) {
            // The alpha as stored: the pixels hold it unchanged.
            alpha.resize(count);
            convert(base + layout.offsets[group.alpha], layout.types[group.alpha], layout.pixelBytes,
                    alpha.data(), OIIO::TypeDesc::FLOAT, sizeof(float), count);
        }
        const int channels[3] = {group.r, group.g, group.b};
        // Grey has one stored channel, so it is written once, as a weighted sum of the graded R, G
        // and B. The weights add up to 1, so equal values keep their level, while 0.5, 0.25, 0.1
        // becomes about 0.292.
        for (int k = 0; k < (group.grey ? 1 : 3); ++k) {
            out.resize(count);
            for (std::size_t p = 0; p < count; ++p) {
                const float* px = in + p * 4;
                out[p] = group.grey ? 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2] : px[k];
                // Multiplying comes before the conversion to the stored type: 0.8 under an alpha
                // of 0.5 is stored as 0.4.
                if (premultiply) {
                    out[p] *= alpha[p];
                }
            }
            convert(out.data(), OIIO::TypeDesc::FLOAT, sizeof(float), base + layout.offsets[channels[k]],
                    layout.types[channels[k]], layout.pixelBytes, count);
        }
    }
}

} // namespace velmora::cdlgrade
