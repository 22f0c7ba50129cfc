#include "output_header.h"

#include "grade_options.h"
#include "output_type.h"

#include <algorithm>
#include <vector>

namespace velmora::cdlgrade {

namespace {

// The settings only the input's own file type reads: its compression (a writer of another type reads
// the name as its own codec, as the HEIF writer takes "zip" for HEVC) and the attributes in the
// type's name space ("openexr:lineOrder", "tiff:RowsPerStrip", ...).
void dropFormatSettings(OIIO::ImageSpec* header, const std::string& inputType) {
    header->erase_attribute("compression");
    const std::string prefix = inputType + ":";
    std::vector<std::string> own;
    for (const OIIO::ParamValue& p : header->extra_attribs) {
        if (p.name().string().compare(0, prefix.size(), prefix) == 0) {
            own.push_back(p.name().string());
        }
    }
    for (const std::string& name : own) {
        header->erase_attribute(name);
    }
}

// The channel counts a writer takes, for the writers that do not refuse the others cleanly:
// OpenImageIO's DPX writer stops the program on an assertion, and its WebP writer, refusing the
// image, frees a picture it never set up when it is destroyed.
struct ChannelCounts {
    const char* type;
    std::vector<int> counts;
    const char* text;
};
const ChannelCounts kChannelCounts[] = {
    {"dpx", {1, 3, 4}, "1, 3 or 4"},
    {"webp", {3, 4}, "3 or 4"},
};

const ChannelCounts* refusedCounts(const std::string& type, int channels) {
    for (const ChannelCounts& row : kChannelCounts) {
        if (type == row.type &&
            std::find(row.counts.begin(), row.counts.end(), channels) == row.counts.end()) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

OIIO::ImageSpec outputHeader(const OIIO::ImageSpec& input, const std::string& inputType,
                           const std::string& outputPath, std::optional<PixelDepth> requested) {
    OIIO::ImageSpec out = input;
    OIIO::TypeDesc format = requested ? sampleType(*requested) : input.format;
    bool tiles = true;
    bool channelFormats = true;
    const OutputType& output = outputType(outputPath);
    bool probeStored = output.writer && output.ioproxy;
    if (output.writer) {
        const std::string& type = output.format;
        if (type != inputType) {
            dropFormatSettings(&out, inputType);
        } else if (inputType == "openexr") {
            // The DWA level is read as an attribute, but the writer takes it from the compression's name.
            const std::string compression = out.get_string_attribute("compression");
            const int level = static_cast<int>(out.get_float_attribute("openexr:dwaCompressionLevel", 0.0f));
            if (compression.rfind("dwa", 0) == 0 && compression.find(':') == std::string::npos && level > 0) {
                out.attribute("compression", compression + ":" + std::to_string(level));
            }
        }
        channelFormats = output.channelformats;
        if (type == "openexr") {
            // OpenEXR's colour is associated with its alpha by definition; straight colour is
            // multiplied by its alpha on the way out (see ChannelMap::premultiply).
            out.erase_attribute("oiio:UnassociatedAlpha");
        }
        if (type == "tiff") {
            // OpenImageIO's TIFF writer adds an Exif directory (also for oiio:ColorSpace "sRGB", as PNG
            // and JPEG readers give) by reading its first directory back from the file, which the tool's
            // checked file does not do: the file would come out without its image directory.
            out.attribute("tiff:write_exif", 0);
        }
        if (refusedCounts(type, input.nchannels)) {
            probeStored = false; // outputTakesChannels refuses it
        }
    }
    if (probeStored) {
        tiles = output.tiles;
        if (const auto stored = storedFormat(outputPath, input, format)) {
            format = *stored;
        }
    }
    if (requested || format != input.format || (!channelFormats && !input.channelformats.empty())) {
        out.set_format(format); // also drops the per-channel formats
        out.erase_attribute("oiio:BitsPerSample");
    }
    if (!tiles) {
        out.tile_width = out.tile_height = 0;
        out.tile_depth = 1;
    }
    // A DPX input's padding describes its own layout, not the image: OpenImageIO's DPX writer, given
    // it, reads each row of the image as if padded (past the rows it holds) and writes the padding.
    out.erase_attribute("dpx:EndOfLinePadding");
    out.erase_attribute("dpx:EndOfImagePadding");
    return out;
}

OIIO::ImageSpec levelHeader(const OIIO::ImageSpec& level, const OIIO::ImageSpec& firstInput,
                          const OIIO::ImageSpec& first) {
    OIIO::ImageSpec out = level;
    if (first.format != firstInput.format || first.channelformats != firstInput.channelformats) {
        out.set_format(first.format);
        out.erase_attribute("oiio:BitsPerSample");
    }
    out.tile_width = first.tile_width;
    out.tile_height = first.tile_height;
    out.tile_depth = first.tile_depth;
    return out;
}

bool outputHolds(const std::string& outputPath, int parts, int levels, std::string* error) {
    const OutputType& output = outputType(outputPath);
    if (!output.writer) {
        return true; // checkOutputPath reports it
    }
    const std::string& type = output.format;
    if (parts > 1 && !output.multiimage) {
        *error = "it has " + std::to_string(parts) + " parts, and " + outputPath + " (" + type +
                 ") holds one image";
        return false;
    }
    // Writing through an IOProxy, as the tool's checked file has it, OpenImageIO's TIFF writer keeps only
    // the last of several images.
    if (parts > 1 && type == "tiff") {
        *error = "it has " + std::to_string(parts) + " parts, and the TIFF writer would keep only the last in " +
                 outputPath;
        return false;
    }
    if (levels > 1 && !(output.mipmap && output.tiles)) {
        *error = "it has " + std::to_string(levels) + " MIP levels, and " + outputPath + " (" + type +
                 ") holds one level";
        return false;
    }
    return true;
}

bool outputTakesChannels(const std::string& outputPath, int channels, std::string* error) {
    const OutputType& output = outputType(outputPath);
    if (!output.writer) {
        return true; // checkOutputPath reports it
    }
    if (const ChannelCounts* row = refusedCounts(output.format, channels)) {
        *error = "it has " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                 ", and " + outputPath + " (" + row->type + ") takes " + row->text;
        return false;
    }
    return true;
}

bool outputStoresDepth(const std::string& outputPath, PixelDepth depth, std::string* error) {
    const OutputType& output = outputType(outputPath);
    if (!output.ioproxy) {
        return true; // not known without writing a file: the writer's own choice stands
    }
    const std::string& type = output.format;
    const OIIO::ImageSpec rgb(1, 1, 3, OIIO::TypeDesc::FLOAT);
    const auto stores = [&](PixelDepth d) {
        const auto stored = storedFormat(outputPath, rgb, sampleType(d));
        return stored && *stored == sampleType(d);
    };
    if (stores(depth)) {
        return true;
    }
    std::string kept;
    for (PixelDepth d : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Half, PixelDepth::Float}) {
        if (stores(d)) {
            kept += (kept.empty() ? "" : ", ") + std::string(depthOptionName(d));
        }
    }
    *error = "--depth " + std::string(depthOptionName(depth)) + ": " + outputPath + " (" + type + ") stores " +
             (kept.empty() ? "none of byte, short, half, float" : kept);
    return false;
}

std::string outputDrops(const std::string& outputPath, const OIIO::ImageSpec& header) {
    const OutputType& output = outputType(outputPath);
    if (!output.writer) {
        return "";
    }
    // A writer without "nchannels" stores grey or RGB, and RGBA where it stores alpha.
    const bool alpha = output.alpha;
    const int most = output.nchannels ? header.nchannels : alpha ? 4 : 3;
    std::vector<std::string> lost;
    if (header.nchannels > most) {
        lost.push_back("keeps " + std::to_string(most) + " of its " + std::to_string(header.nchannels) +
                       " channels");
    }
    if (!alpha && header.alpha_channel >= 0) {
        lost.push_back("stores no alpha");
    }
    if (lost.empty()) {
        return "";
    }
    return outputPath + " (" + output.format + ") " + lost[0] + (lost.size() > 1 ? " and " + lost[1] : "");
}

} // namespace velmora::cdlgrade
