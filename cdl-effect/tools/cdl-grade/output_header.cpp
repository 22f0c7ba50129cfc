#include "output_header.h"

#include <OpenImageIO/filesystem.h>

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

} // namespace

OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, const std::string& inputType,
                           const std::string& outputPath, std::optional<PixelDepth> requested) {
    OIIO::ImageSpec out = input;
    OIIO::TypeDesc format = requested ? sampleType(*requested) : input.format;
    bool tiles = true;
    bool channelFormats = true;
    auto probe = OIIO::ImageOutput::create(outputPath);
    if (probe) {
        if (probe->format_name() != inputType) {
            dropFormatSettings(&out, inputType);
        } else if (inputType == "openexr") {
            // The DWA level is read as an attribute, but the writer takes it from the compression's name.
            const std::string compression = out.get_string_attribute("compression");
            const int level = static_cast<int>(out.get_float_attribute("openexr:dwaCompressionLevel", 0.0f));
            if (compression.rfind("dwa", 0) == 0 && compression.find(':') == std::string::npos && level > 0) {
                out.attribute("compression", compression + ":" + std::to_string(level));
            }
        }
        channelFormats = probe->supports("channelformats");
    }
    if (probe && probe->supports("ioproxy")) {
        tiles = probe->supports("tiles");
        OIIO::Filesystem::IOVecOutput memory;
        probe->set_ioproxy(&memory);
        OIIO::ImageSpec one(1, 1, input.nchannels, format);
        one.channelnames = input.channelnames;
        one.alpha_channel = input.alpha_channel;
        if (probe->open(outputPath, one)) {
            format = probe->spec().format;
            // A writer closed without pixels complains; the pixel costs nothing.
            const std::vector<float> pixel(static_cast<std::size_t>(std::max(input.nchannels, 1)), 0.0f);
            probe->write_image(OIIO::TypeDesc::FLOAT, pixel.data());
            probe->close();
        }
        (void)probe->geterror();
    }
    if (requested || format != input.format || (!channelFormats && !input.channelformats.empty())) {
        out.set_format(format); // also drops the per-channel formats
        out.erase_attribute("oiio:BitsPerSample");
    }
    if (!tiles) {
        out.tile_width = out.tile_height = 0;
        out.tile_depth = 1;
    }
    return out;
}

OIIO::ImageSpec levelSpec(const OIIO::ImageSpec& level, const OIIO::ImageSpec& firstInput,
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
    auto probe = OIIO::ImageOutput::create(outputPath);
    if (!probe) {
        (void)OIIO::geterror();
        return true; // checkOutputPath reports it
    }
    const std::string type = probe->format_name();
    if (parts > 1 && !probe->supports("multiimage")) {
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
    if (levels > 1 && !(probe->supports("mipmap") && probe->supports("tiles"))) {
        *error = "it has " + std::to_string(levels) + " MIP levels, and " + outputPath + " (" + type +
                 ") holds one level";
        return false;
    }
    return true;
}

bool outputTakesChannels(const std::string& outputPath, int channels, std::string* error) {
    auto probe = OIIO::ImageOutput::create(outputPath);
    if (!probe) {
        (void)OIIO::geterror();
        return true; // checkOutputPath reports it
    }
    // OpenImageIO's DPX writer stops the program on an assertion for any other count.
    if (std::string(probe->format_name()) == "dpx" && channels != 1 && channels != 3 && channels != 4) {
        *error = "it has " + std::to_string(channels) + " channels, and " + outputPath +
                 " (dpx) takes 1, 3 or 4";
        return false;
    }
    return true;
}

} // namespace velmora::cdlgrade
