/*
 * Opens an input image, decides how each of its parts and levels will be read and written, and
 * then delivers the pixels in bands of rows. openFrame must come first: it picks one of two
 * readers, ExrInput or OpenImageIO, and leaves it in the InputFrame along with a flat list of
 * images. readBand follows that choice and fills either the colour buffer directly or a buffer of
 * all channels from which colour is gathered. bandRows sizes the bands so that they end on tile
 * and block edges, and closeInput ends the OpenImageIO path.
 */
#include "frame_reader.h"

#include "dpx_output.h"
#include "image_checks.h"
#include "image_header.h"
#include "message_text.h"
#include "output_header.h"

#include <algorithm>
#include <numeric>

namespace velmora::cdlgrade {

namespace {

// More parts or levels than this are not a real file's.
constexpr int kMostImages = 4096;

std::string partLabel(const std::string& name, int subimage) {
    return "part " + std::to_string(subimage) + (name.empty() ? "" : " (" + name + ")");
}

std::string partName(const OIIO::ImageSpec& header, int subimage) {
    return partLabel(header.get_string_attribute("oiio:subimagename"), subimage);
}

} // namespace

// The width is widened to size_t first, so the whole product is computed in that type. An image
// with no set of colour needs 0 bytes.
std::size_t FrameImage::rgbaBytes(int rows) const {
    return static_cast<std::size_t>(header.width) * rows * 4 * ofxhost::bytesPerChannel(depth) * colourSets();
}

// Zero when colour is read straight into the RGBA buffer, as no second buffer is used then.
std::size_t FrameImage::carriedBytes(int rows) const {
    return carries() ? static_cast<std::size_t>(header.width) * rows * carried.pixelBytes : 0;
}

namespace {

exr_pixel_type_t exrType(OIIO::TypeDesc type) {
    switch (type.basetype) {
    case OIIO::TypeDesc::UINT:
        return EXR_PIXEL_UINT;
    case OIIO::TypeDesc::FLOAT:
    // OpenEXR has no 64-bit sample type, so double is narrowed to float.
    case OIIO::TypeDesc::DOUBLE:
        return EXR_PIXEL_FLOAT;
    default:
        return EXR_PIXEL_HALF; // as OpenEXR writers store every other type
    }
}

// Every part and level of an OpenEXR file, as headers of images; false with the reason for a part the
// tool cannot grade.
bool exrImages(const ExrInput& exr, std::vector<std::vector<OIIO::ImageSpec>>* parts,
               std::vector<std::vector<std::vector<int>>>* orders, std::string* error) {
    for (std::size_t s = 0; s < exr.parts().size(); ++s) {
        const ExrPart& part = exr.parts()[s];
        const std::string label = partLabel(part.name, static_cast<int>(s));
        if (part.deep()) {
            *error = label + " holds deep pixels, which are not supported";
            return false;
        }
        // RIP maps shrink in each direction separately, while the code below counts levels with a
        // single index.
        if (part.levelMode == EXR_TILE_RIPMAP_LEVELS) {
            *error = label + " is RIP-mapped, which is not supported";
            return false;
        }
        for (const ExrChannel& c : part.channels) {
            // The band buffers hold one sample of each channel for every pixel, which a subsampled
            // channel does not have.
            if (c.xSampling != 1 || c.ySampling != 1) {
                *error = label + ": channel " + c.name + " is subsampled, which is not supported";
                return false;
            }
        }
        // `orders` grows in step with `parts`: the same part and level indexes give a header and
        // the file positions of its channels.
        parts->emplace_back();
        orders->emplace_back();
        for (int l = 0; l < part.levels; ++l) {
            orders->back().emplace_back();
            parts->back().push_back(exrImageHeader(exr, static_cast<int>(s), l, &orders->back().back()));
        }
    }
    return true;
}

} // namespace

bool openFrame(const std::string& input, const std::string& output, std::optional<PixelDepth> requested,
               InputFrame* frame, std::string* error, const FrameLimits& limits, bool allowLoss) {
    // Clears what an earlier file left, so that one InputFrame can be used for several inputs in
    // turn.
    frame->path = input;
    frame->images.clear();
    frame->exr.reset();
    frame->exrOutput = false;
    frame->outputType = outputType(output);
    const auto fail = [&](const std::string& why) {
        *error = "cannot read image " + input + ": " + firstLine(why);
        frame->file.reset();
        frame->exr.reset();
        frame->images.clear();
        return false;
    };
    std::unique_ptr<ExrInput> exr;
    std::string why;
    // An open that succeeds without giving a reader leaves the file to OpenImageIO, and its layout
    // is then checked before that library opens it.
    if (!ExrInput::open(input, limits.memoryBytes, &exr, &why) || (!exr && !checkImageLayout(input, &why))) {
        return fail(why);
    }
    // Remembered here because `exr` may be dropped just below although the file is still OpenEXR,
    // and the rule on pages further down depends on it.
    const bool exrInput = exr != nullptr;
    // OpenEXR 3.1's core library cannot decode DWA blocks: such files, their headers checked above, are
    // read and written through OpenImageIO.
    if (exr && std::any_of(exr->parts().begin(), exr->parts().end(), [](const ExrPart& p) {
            return p.compression == EXR_COMPRESSION_DWAA || p.compression == EXR_COMPRESSION_DWAB;
        })) {
        exr.reset();
    }
    // Every part and level, as the reader sees them.
    std::vector<std::vector<OIIO::ImageSpec>> parts;
    std::vector<std::vector<std::vector<int>>> orders;
    std::string inputType = "openexr";
    if (exr) {
        if (!exrImages(*exr, &parts, &orders, &why)) {
            return fail(why);
        }
        frame->exr = std::move(exr);
    } else {
        // Colour as stored: straight colour is graded as it is, not first multiplied by its alpha.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        frame->file = OIIO::ImageInput::open(input, &config);
        if (!frame->file) {
            return fail(OIIO::geterror());
        }
        OIIO::ImageInput& file = *frame->file;
        inputType = file.format_name();
        // A seek that fails marks the end of the parts or levels. The outer seek has just reached
        // level 0, so each part gets at least one header and front() below is valid.
        for (int s = 0; static_cast<int>(parts.size()) < kMostImages && file.seek_subimage(s, 0); ++s) {
            parts.emplace_back();
            for (int l = 0; l < kMostImages && file.seek_subimage(s, l); ++l) {
                parts.back().push_back(headerOf(file));
                flagStraightAlpha(&parts.back().back(), file.format_name());
            }
            if (parts.back().front().deep) {
                return fail(partName(parts.back().front(), s) + " holds deep pixels, which are not supported");
            }
        }
        (void)file.geterror(); // the seek past the last part or level
    }
    if (parts.empty()) {
        return fail("the file holds no image");
    }
    // The deepest part sets the number of levels the output is asked about.
    int levels = 1;
    for (const auto& part : parts) {
        levels = std::max(levels, static_cast<int>(part.size()));
    }
    // Unlike `fail`, this also sets outputCannotHold: the input could be read, but not be graded
    // into this output.
    const auto refuse = [&](const std::string& what) {
        *error = "cannot grade " + input + ": " + what;
        frame->file.reset();
        frame->exr.reset();
        frame->images.clear();
        frame->outputCannotHold = true;
        return false;
    };
    const std::string allow = " (--allow-loss writes what it holds)";
    if (!outputHolds(output, static_cast<int>(parts.size()), levels, &why)) {
        if (!allowLoss) {
            return refuse(why + allow);
        }
        // The first part, and the first level of each part, where the output holds no more.
        if (!outputHolds(output, static_cast<int>(parts.size()), 1, &why)) {
            // Parts are tested with a single level, so that none is dropped merely because the
            // output lacks levels. For 3 parts of 5 levels and an output of one plain image, this
            // leaves one part and the next test cuts it to one level.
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
        // Not excused by allowLoss, unlike the losses tested next.
        if (!outputTakesChannels(output, parts[s][0].nchannels, &why)) {
            return refuse(part + why);
        }
        if (const std::string lost = outputDrops(output, parts[s][0]); !lost.empty() && !allowLoss) {
            return refuse(part + lost + allow);
        }
    }
    if (parts.size() > 1 || frame->exr) {
        const bool toExr = frame->outputType.format == "openexr";
        // Only an OpenEXR file's parts are written as the parts of an OpenEXR file.
        if (toExr && parts.size() > 1 && !exrInput) {
            return refuse("it has " + std::to_string(parts.size()) + " pages, and " + output +
                          " (openexr) takes the parts of an OpenEXR file only; grade each page into a file of its own");
        }
        // Needs the ExrInput itself. A DWA file gave it up above, so it is written through
        // OpenImageIO even when the output is OpenEXR.
        frame->exrOutput = toExr && frame->exr;
    }

    // Flattens parts and levels into one list, each part's levels in order after its first.
    // Headers and channel maps are settled before the depth and row unit that derive from them.
    for (std::size_t s = 0; s < parts.size(); ++s) {
        OIIO::ImageSpec firstOut;
        for (std::size_t l = 0; l < parts[s].size(); ++l) {
            FrameImage image;
            image.subimage = static_cast<int>(s);
            image.miplevel = static_cast<int>(l);
            image.header = parts[s][l];
            if (frame->exr) {
                image.fileOrder = orders[s][l];
            }
            image.channels = mapChannels(image.header, channelNamesOf(inputType));
            if (frame->exrOutput && parts.size() > 1) {
                image.channels.direct = false; // every part carried in the file's own formats
            }
            // Smaller levels take their output header from level 0's, which is why that one is
            // kept in firstOut.
            image.out = l == 0 ? outputHeader(image.header, inputType, output, requested)
                               : levelHeader(image.header, parts[s][0], firstOut);
            if (l == 0) {
                firstOut = image.out;
            }
            // The output cannot store straight alpha, so colour has to be multiplied on the way.
            // That rules out the direct layout and must be settled before the depth is chosen
            // below.
            if (straightAlpha(image.header) && !straightAlpha(image.out)) {
                image.channels.premultiply = true;
                image.channels.direct = false;
            }
            // Colour gathered from other channels is handled as float, and so is colour for an output of
            // fewer bits than its format, rounded once at its own depth; the direct layout keeps the
            // file's depth where that loses nothing.
            image.depth = image.channels.direct && storedBits(image.out) == 0
                              ? workingDepth(image.header.format, image.out.format)
                              : PixelDepth::Float;
            if (image.carries()) {
                // Carried channels keep their stored formats only when the output uses the same
                // ones, both overall and channel by channel.
                const bool native = image.out.format == image.header.format &&
                                    image.out.channelformats == image.header.channelformats;
                image.carried = pixelLayout(image.header, native);
            }
            // Bands must end on a tile edge of both files: heights of 32 and 48 need 96 rows. A
            // tile height of 0 means scanlines and is skipped, since it would turn the unit into
            // 0.
            for (int tile : {image.header.tile_height, image.out.tile_height}) {
                if (tile > 0) {
                    image.rowUnit = std::lcm(image.rowUnit, tile);
                }
            }
            if (frame->exr) {
                // Whole blocks of the input, and of the output, which keeps the input's compression.
                image.rowUnit = std::lcm(image.rowUnit, frame->exr->parts()[s].rowUnit());
            }
            frame->images.push_back(std::move(image));
        }
    }
    // One image with colour is enough; parts without any stay in the list beside it.
    if (std::none_of(frame->images.begin(), frame->images.end(),
                     [](const FrameImage& image) { return image.colourSets() > 0; })) {
        refuse(noColourReason(parts[0][0]));
        frame->outputCannotHold = false; // the input's own: no output would change it
        return false;
    }
    return true;
}

// Gives one type per channel in the file's own channel order. Valid only while frame.exr is set,
// which is why closeInput leaves it open.
std::vector<exr_pixel_type_t> outputTypes(const InputFrame& frame, int subimage) {
    const ExrPart& part = frame.exr->parts()[static_cast<std::size_t>(subimage)];
    std::vector<exr_pixel_type_t> types;
    const FrameImage* first = nullptr;
    for (const FrameImage& image : frame.images) {
        if (image.subimage == subimage && image.miplevel == 0) {
            first = &image;
        }
    }
    // A part with no image in the list keeps its types, as does one whose formats are unchanged;
    // otherwise all its channels take the type of the output format.
    const bool kept = !first || (first->out.format == first->header.format &&
                                 first->out.channelformats == first->header.channelformats);
    for (const ExrChannel& c : part.channels) {
        types.push_back(kept ? c.type : exrType(first->out.format));
    }
    return types;
}

// Tells the OpenEXR code where each channel lies in memory. `pos` counts channels in header order,
// while the result is indexed by their order in the file. Const is cast away because readBand
// passes buffers that are to be filled.
std::vector<ChannelPlace> bandPlaces(const FrameImage& image, const void* rgba, const void* carried) {
    std::vector<ChannelPlace> places(image.fileOrder.size());
    const std::size_t width = static_cast<std::size_t>(image.header.width);
    for (std::size_t pos = 0; pos < image.fileOrder.size(); ++pos) {
        ChannelPlace& place = places[static_cast<std::size_t>(image.fileOrder[pos])];
        if (image.carries()) {
            place.first = static_cast<std::uint8_t*>(const_cast<void*>(carried)) + image.carried.offsets[pos];
            place.pixelStride = static_cast<int>(image.carried.pixelBytes);
            place.type = exrType(image.carried.types[pos]);
        } else if (pos < 4) {
            const std::size_t sample = ofxhost::bytesPerChannel(image.depth);
            // Channels are interleaved: with 2-byte samples the third starts at byte 4 and repeats
            // every 8 bytes.
            place.first = static_cast<std::uint8_t*>(const_cast<void*>(rgba)) + pos * sample;
            place.pixelStride = static_cast<int>(4 * sample);
            place.type = image.depth == PixelDepth::Half ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT;
        }
        // Rows follow each other without padding.
        place.lineStride = static_cast<int>(width * static_cast<std::size_t>(place.pixelStride));
    }
    return places;
}

int bandRows(const FrameImage& image, std::size_t bytes) {
    // A row of one set of colour, or half of all a band holds of a row (its colour, the graded colour
    // and every channel carried), so that many carried channels make bands shorter.
    const std::size_t colour =
        static_cast<std::size_t>(image.header.width) * 4 * ofxhost::bytesPerChannel(image.depth);
    // The 1 keeps the divisor above zero.
    const std::size_t row =
        std::max<std::size_t>({colour, (2 * image.rgbaBytes(1) + image.carriedBytes(1)) / 2, 1});
    // Rounds up, so a band may exceed `bytes` but is never less than one unit, unless the image is
    // shorter. At width 1000 in float a row of colour is 16,000 bytes, so 1,000,000 bytes give 62
    // rows, rounded to 64; a rowUnit of 48 makes the unit, and the band, 192.
    const std::size_t unit = std::lcm<std::size_t>(64, static_cast<std::size_t>(std::max(image.rowUnit, 1)));
    const std::size_t rows = (std::max<std::size_t>(bytes / row, 1) + unit - 1) / unit * unit;
    return static_cast<int>(
        std::min<std::size_t>(rows, static_cast<std::size_t>(std::max(image.header.height, 1))));
}

// `first` counts from the top row of the image, whatever its origin. `rgba` must hold `count` rows
// of colour, and `carried` as many rows of all channels when the image carries them.
bool readBand(InputFrame* frame, int index, int first, int count, void* rgba, void* carried,
              std::string* error) {
    const FrameImage& image = frame->images[static_cast<std::size_t>(index)];
    const OIIO::ImageSpec& h = image.header;
    if (frame->exr) {
        std::string why;
        if (!frame->exr->readRows(image.subimage, image.miplevel, first, count, bandPlaces(image, rgba, carried),
                                  &why)) {
            *error = "cannot read image " + frame->path + ": " + firstLine(why);
            return false;
        }
        // The file was read into `carried`; colour is now picked out of it as float, which is the
        // depth openFrame gives any image that is not direct.
        if (image.carries()) {
            gatherColour(image.channels, image.carried, carried, static_cast<std::size_t>(h.width) * count,
                         static_cast<float*>(rgba));
        }
        return true;
    }
    const bool direct = !image.carries();
    void* data = direct ? rgba : carried;
    const OIIO::TypeDesc format = direct ? sampleType(image.depth) : image.carried.format;
    const OIIO::stride_t xstride =
        direct ? static_cast<OIIO::stride_t>(4 * ofxhost::bytesPerChannel(image.depth))
               : static_cast<OIIO::stride_t>(image.carried.pixelBytes);
    // OpenImageIO counts rows from the image's origin: with h.y at -10, the first band starts at
    // row -10. For tiled files the range must also start on a tile edge, which stepping by
    // bandRows ensures.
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
        *error = "cannot read image " + frame->path + ": " +
                 reasonOr(frame->file->geterror(), "its pixels cannot be read: the file is cut short or damaged");
        // The reader is dropped after a failure, so no further band can be read from this frame.
        frame->file.reset();
        return false;
    }
    if (!direct) {
        gatherColour(image.channels, image.carried, carried, static_cast<std::size_t>(h.width) * count,
                     static_cast<float*>(rgba));
    }
    return true;
}

// May be called again, or after a failed readBand: with no file left it reports success.
bool closeInput(InputFrame* frame, std::string* error) {
    if (!frame->file) { // an OpenEXR input stays open for its output's headers
        return true;
    }
    const bool ok = frame->file->close();
    if (!ok) {
        *error = "cannot read image " + frame->path + ": " + firstLine(frame->file->geterror());
    }
    // Comes after the error text has been fetched, because that text belongs to the reader
    // released here.
    frame->file.reset();
    return ok;
}

} // namespace velmora::cdlgrade
