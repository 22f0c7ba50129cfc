#include "frame_reader.h"

#include "exr_header.h"
#include "message_text.h"
#include "output_header.h"

#include <algorithm>
#include <numeric>

namespace velmora::cdlgrade {

namespace {

// More parts or levels than this are not a real file's.
constexpr int kMostImages = 4096;

std::string partName(const OIIO::ImageSpec& header, int subimage) {
    const std::string name = header.get_string_attribute("oiio:subimagename");
    return "part " + std::to_string(subimage) + (name.empty() ? "" : " (" + name + ")");
}

} // namespace

std::size_t FrameImage::rgbaBytes(int rows) const {
    return static_cast<std::size_t>(header.width) * rows * 4 * ofxhost::bytesPerChannel(depth) * colourSets();
}

std::size_t FrameImage::carriedBytes(int rows) const {
    return carries() ? static_cast<std::size_t>(header.width) * rows * carried.pixelBytes : 0;
}

bool openFrame(const std::string& input, const std::string& output, std::optional<PixelDepth> requested,
               InputFrame* frame, std::string* error, const FrameLimits& limits, bool allowLoss) {
    frame->path = input;
    frame->images.clear();
    const auto fail = [&](const std::string& why) {
        *error = "cannot read image " + input + ": " + firstLine(why);
        frame->file.reset();
        frame->images.clear();
        return false;
    };
    std::vector<ExrPart> exrParts;
    std::string why;
    if (!readExrHeaders(input, limits.memoryBytes, &exrParts, &why)) {
        return fail(why);
    }
    // Colour as stored: straight colour is graded as it is, not first multiplied by its alpha.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    frame->file = OIIO::ImageInput::open(input, &config);
    if (!frame->file) {
        return fail(OIIO::geterror());
    }
    OIIO::ImageInput& file = *frame->file;

    // Every part and level, as the library sees them.
    std::vector<std::vector<OIIO::ImageSpec>> parts;
    int levels = 1;
    for (int s = 0; static_cast<int>(parts.size()) < kMostImages && file.seek_subimage(s, 0); ++s) {
        parts.emplace_back();
        for (int l = 0; l < kMostImages && file.seek_subimage(s, l); ++l) {
            parts.back().push_back(file.spec());
            flagStraightAlpha(&parts.back().back(), file.format_name());
        }
        levels = std::max(levels, static_cast<int>(parts.back().size()));
    }
    (void)file.geterror(); // the seek past the last part or level
    if (parts.empty()) {
        return fail("the file holds no image");
    }
    if (!exrParts.empty() && exrParts.size() != parts.size()) {
        return fail("its header lists " + std::to_string(exrParts.size()) + " parts, of which " +
                    std::to_string(parts.size()) + " can be read");
    }
    for (std::size_t s = 0; s < parts.size(); ++s) {
        const OIIO::ImageSpec& first = parts[s][0];
        if (first.deep || (!exrParts.empty() && exrParts[s].deep)) {
            return fail(partName(first, static_cast<int>(s)) + " holds deep pixels, which are not supported");
        }
        if (!exrParts.empty() && exrParts[s].levels == ExrLevels::Ripmap) {
            return fail(partName(first, static_cast<int>(s)) + " is RIP-mapped, which is not supported");
        }
    }
    const auto refuse = [&](const std::string& what) {
        *error = "cannot grade " + input + ": " + what;
        frame->file.reset();
        frame->images.clear();
        return false;
    };
    const std::string allow = " (--allow-loss writes what it holds)";
    if (!outputHolds(output, static_cast<int>(parts.size()), levels, &why)) {
        if (!allowLoss) {
            return refuse(why + allow);
        }
        // The first part, and the first level of each part, where the output holds no more.
        if (!outputHolds(output, static_cast<int>(parts.size()), 1, &why)) {
            parts.resize(1);
        }
        if (!outputHolds(output, static_cast<int>(parts.size()), levels, &why)) {
            for (std::vector<OIIO::ImageSpec>& part : parts) {
                part.resize(1);
            }
        }
    }
    for (std::size_t s = 0; s < parts.size(); ++s) {
        const std::string part = parts.size() > 1 ? partName(parts[s][0], static_cast<int>(s)) + ": " : "";
        if (!outputTakesChannels(output, parts[s][0].nchannels, &why)) {
            return refuse(part + why);
        }
        if (const std::string lost = outputDrops(output, parts[s][0]); !lost.empty() && !allowLoss) {
            return refuse(part + lost + allow);
        }
    }
    if (parts.size() > 1 && !exrParts.empty()) {
        auto probe = OIIO::ImageOutput::create(output);
        frame->exrParts = probe && std::string(probe->format_name()) == "openexr";
    }

    for (std::size_t s = 0; s < parts.size(); ++s) {
        OIIO::ImageSpec firstOut;
        for (std::size_t l = 0; l < parts[s].size(); ++l) {
            FrameImage image;
            image.subimage = static_cast<int>(s);
            image.miplevel = static_cast<int>(l);
            image.header = parts[s][l];
            image.channels = mapChannels(image.header, channelNamesOf(file.format_name()));
            if (frame->exrParts) {
                image.channels.direct = false;
            }
            image.out = l == 0 ? outputSpec(image.header, file.format_name(), output, requested)
                               : levelSpec(image.header, parts[s][0], firstOut);
            if (!exrParts.empty()) {
                // The library reports one face of a cube map as its display window; the file's own is
                // the one the output keeps.
                const ExrWindow& display = exrParts[s].displayWindow;
                image.out.full_x = display.minX;
                image.out.full_y = display.minY;
                image.out.full_width = static_cast<int>(display.width());
                image.out.full_height = static_cast<int>(display.height());
            }
            if (l == 0) {
                firstOut = image.out;
            }
            if (straightAlpha(image.header) && !straightAlpha(image.out)) {
                image.channels.premultiply = true;
                image.channels.direct = false;
            }
            // Colour gathered from other channels is handled as float; the direct layout keeps the
            // file's depth where that loses nothing.
            image.depth = image.channels.direct ? workingDepth(image.header.format, image.out.format)
                                                : PixelDepth::Float;
            if (image.carries()) {
                const bool native = image.out.format == image.header.format &&
                                    image.out.channelformats == image.header.channelformats;
                image.carried = pixelLayout(image.header, native);
            }
            for (int tile : {image.header.tile_height, image.out.tile_height}) {
                if (tile > 0) {
                    image.rowUnit = std::lcm(image.rowUnit, tile);
                }
            }
            frame->images.push_back(std::move(image));
        }
    }
    if (std::none_of(frame->images.begin(), frame->images.end(),
                     [](const FrameImage& image) { return image.colourSets() > 0; })) {
        return refuse(noColourReason(parts[0][0]));
    }
    return true;
}

int bandRows(const FrameImage& image, std::size_t bytes) {
    // A row of one set of colour, or a third of all a row holds where many other channels are carried.
    const std::size_t colour =
        static_cast<std::size_t>(image.header.width) * 4 * ofxhost::bytesPerChannel(image.depth);
    const std::size_t row =
        std::max<std::size_t>({colour, (image.rgbaBytes(1) + image.carriedBytes(1)) / 3, 1});
    const std::size_t unit = std::lcm<std::size_t>(64, static_cast<std::size_t>(std::max(image.rowUnit, 1)));
    const std::size_t rows = (std::max<std::size_t>(bytes / row, 1) + unit - 1) / unit * unit;
    return static_cast<int>(
        std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(image.header.height, 1))));
}

bool readBand(InputFrame* frame, int index, int first, int count, void* rgba, void* carried,
              std::string* error) {
    const FrameImage& image = frame->images[static_cast<std::size_t>(index)];
    const OIIO::ImageSpec& h = image.header;
    const bool direct = !image.carries();
    void* data = direct ? rgba : carried;
    const OIIO::TypeDesc format = direct ? sampleType(image.depth) : image.carried.format;
    const OIIO::stride_t xstride =
        direct ? static_cast<OIIO::stride_t>(4 * ofxhost::bytesPerChannel(image.depth))
               : static_cast<OIIO::stride_t>(image.carried.pixelBytes);
    const int y = h.y + first;
    // Without alpha the fourth channel of the direct layout stays as it is: the kernel copies it and it
    // is never written.
    const bool ok =
        h.tile_width > 0
            ? frame->file->read_tiles(image.subimage, image.miplevel, h.x, h.x + h.width, y, y + count, h.z,
                                      h.z + std::max(h.depth, 1), 0, h.nchannels, format, data, xstride)
            : frame->file->read_scanlines(image.subimage, image.miplevel, y, y + count, h.z, 0, h.nchannels,
                                          format, data, xstride);
    if (!ok) {
        *error = "cannot read image " + frame->path + ": " + firstLine(frame->file->geterror());
        frame->file.reset();
        return false;
    }
    if (!direct) {
        gatherColour(image.channels, image.carried, carried, static_cast<std::size_t>(h.width) * count,
                     static_cast<float*>(rgba));
    }
    return true;
}

bool closeInput(InputFrame* frame, std::string* error) {
    if (!frame->file) {
        return true;
    }
    const bool ok = frame->file->close();
    if (!ok) {
        *error = "cannot read image " + frame->path + ": " + firstLine(frame->file->geterror());
    }
    frame->file.reset();
    return ok;
}

} // namespace velmora::cdlgrade
