#include "channel_map.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>

namespace velmora::cdlgrade {

namespace {

const std::string& channelName(const OIIO::ImageSpec& header, int c) {
    static const std::string none;
    return static_cast<std::size_t>(c) < header.channelnames.size() ? header.channelnames[c] : none;
}

// The channels `prefix` + R, G, B and A, the first of each name.
ColourGroup namedGroup(const OIIO::ImageSpec& header, const std::string& prefix) {
    ColourGroup group;
    for (int c = 0; c < header.nchannels; ++c) {
        const std::string& name = channelName(header, c);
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
        if (slot && *slot < 0) {
            *slot = c;
        }
    }
    return group;
}

bool complete(const ColourGroup& g) {
    return g.r >= 0 && g.g >= 0 && g.b >= 0;
}

// Converts `count` single samples between two strided places.
void convert(const void* src, OIIO::TypeDesc srcType, std::size_t srcStride, void* dst,
             OIIO::TypeDesc dstType, std::size_t dstStride, std::size_t count) {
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
        for (int i = 0; i < p->nvalues() * static_cast<int>(p->type().numelements()); ++i) {
            views.emplace_back(names[i].string());
        }
    }
    return views;
}

ChannelMap mapChannels(const OIIO::ImageSpec& header, bool standalone) {
    ChannelMap map;
    const int n = header.nchannels;
    const std::vector<std::string> views = viewNames(header);
    if (!views.empty()) {
        for (std::size_t v = 0; v < views.size(); ++v) {
            ColourGroup group = namedGroup(header, views[v] + ".");
            if (v == 0) {
                // The default view's channels may also go without a prefix.
                const ColourGroup plain = namedGroup(header, "");
                if (!complete(group)) {
                    group = plain;
                } else if (group.alpha < 0) {
                    group.alpha = plain.alpha;
                }
            }
            if (complete(group)) {
                group.view = views[v];
                map.groups.push_back(group);
            }
        }
        return map;
    }

    ColourGroup group = namedGroup(header, "");
    if (group.alpha < 0 && header.alpha_channel >= 0 && header.alpha_channel < n) {
        group.alpha = header.alpha_channel;
    }
    if (!complete(group)) {
        std::vector<int> colour;
        for (int c = 0; c < n; ++c) {
            if (c != group.alpha && (standalone || channelName(header, c) == "Y")) {
                colour.push_back(c);
            }
        }
        group.r = group.g = group.b = -1;
        if (standalone && colour.size() >= 3) {
            // Unnamed colour: the first three channels that are not alpha.
            group.r = colour[0];
            group.g = colour[1];
            group.b = colour[2];
        } else if (colour.size() == 1 || (standalone && !colour.empty())) {
            group.r = group.g = group.b = colour[0];
            group.grey = true;
        }
    }
    if (complete(group)) {
        map.groups.push_back(group);
        map.direct = !group.grey && group.r == 0 && group.g == 1 && group.b == 2 &&
                     ((n == 3 && group.alpha < 0) || (n == 4 && group.alpha == 3));
    }
    return map;
}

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

void scatterColour(const ChannelMap& map, const PixelLayout& layout, const float* rgba, std::size_t count,
                   void* pixels) {
    auto* base = static_cast<unsigned char*>(pixels);
    std::vector<float> luma;
    for (std::size_t g = 0; g < map.groups.size(); ++g) {
        const ColourGroup& group = map.groups[g];
        const float* in = rgba + g * count * 4;
        if (group.grey) {
            luma.resize(count);
            for (std::size_t p = 0; p < count; ++p) {
                luma[p] = 0.2126f * in[p * 4] + 0.7152f * in[p * 4 + 1] + 0.0722f * in[p * 4 + 2];
            }
            convert(luma.data(), OIIO::TypeDesc::FLOAT, sizeof(float), base + layout.offsets[group.r],
                    layout.types[group.r], layout.pixelBytes, count);
            continue;
        }
        const int channels[3] = {group.r, group.g, group.b};
        for (int k = 0; k < 3; ++k) {
            const int c = channels[k];
            convert(in + k, OIIO::TypeDesc::FLOAT, 4 * sizeof(float), base + layout.offsets[c],
                    layout.types[c], layout.pixelBytes, count);
        }
    }
}

} // namespace velmora::cdlgrade
