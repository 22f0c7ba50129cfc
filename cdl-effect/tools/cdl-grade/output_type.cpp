#include "output_type.h"

#include "image_header.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace velmora::cdlgrade {

namespace {

// The name OpenImageIO looks its writer up by.
std::string writerKey(const std::string& outputPath) {
    std::string key = OIIO::Filesystem::extension(outputPath, false);
    if (key.empty()) {
        key = outputPath;
    }
    OIIO::Strutil::to_lower(key);
    return key;
}

// Extension, channel count, alpha channel, and the requested format's parts.
using FormatKey = std::tuple<std::string, int, int, int, int, int, int>;

struct Cache {
    std::mutex mutex;
    std::map<std::string, OutputType> types;  // nodes stay put: references to them are handed out
    std::map<FormatKey, std::optional<OIIO::TypeDesc>> stored;
    std::size_t probes = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

// With the cache's lock held.
std::unique_ptr<OIIO::ImageOutput> createWriter(Cache& c, const std::string& outputPath) {
    ++c.probes;
    auto writer = OIIO::ImageOutput::create(outputPath);
    (void)OIIO::geterror();
    return writer;
}

OutputType probeType(Cache& c, const std::string& outputPath) {
    OutputType type;
    const auto writer = createWriter(c, outputPath);
    if (!writer) {
        return type;
    }
    type.writer = true;
    type.format = writer->format_name();
    type.multiimage = writer->supports("multiimage");
    type.mipmap = writer->supports("mipmap");
    type.tiles = writer->supports("tiles");
    type.channelformats = writer->supports("channelformats");
    type.ioproxy = writer->supports("ioproxy");
    type.alpha = writer->supports("alpha");
    type.nchannels = writer->supports("nchannels");
    return type;
}

// The one-pixel probe, with the cache's lock held.
std::optional<OIIO::TypeDesc> probeStored(Cache& c, const std::string& outputPath, const OIIO::ImageSpec& input,
                                          OIIO::TypeDesc format) {
    auto probe = createWriter(c, outputPath);
    if (!probe) {
        return std::nullopt;
    }
    std::optional<OIIO::TypeDesc> stored;
    OIIO::Filesystem::IOVecOutput memory;
    probe->set_ioproxy(&memory);
    OIIO::ImageSpec one(1, 1, input.nchannels, format);
    one.channelnames = input.channelnames;
    one.alpha_channel = input.alpha_channel;
    if (probe->open(outputPath, one)) {
        stored = headerOf(*probe).format;
        // A writer closed without pixels complains; the pixel costs nothing.
        const std::vector<float> pixel(static_cast<std::size_t>(std::max(input.nchannels, 1)), 0.0f);
        probe->write_image(OIIO::TypeDesc::FLOAT, pixel.data());
        probe->close();
    }
    (void)probe->geterror();
    // The writer may still write to the memory when it is destroyed (the TGA writer's destructor
    // finishes a file it could not write): it goes first.
    probe.reset();
    return stored;
}

} // namespace

const OutputType& outputType(const std::string& outputPath) {
    Cache& c = cache();
    const std::string key = writerKey(outputPath);
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.types.find(key);
    if (found == c.types.end()) {
        found = c.types.emplace(key, probeType(c, outputPath)).first;
    }
    return found->second;
}

std::optional<OIIO::TypeDesc> storedFormat(const std::string& outputPath, const OIIO::ImageSpec& input,
                                           OIIO::TypeDesc format) {
    if (!outputType(outputPath).ioproxy) {
        return std::nullopt;
    }
    Cache& c = cache();
    const FormatKey key{writerKey(outputPath), input.nchannels,  input.alpha_channel, format.basetype,
                        format.aggregate,      format.vecsemantics, format.arraylen};
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.stored.find(key);
    if (found == c.stored.end()) {
        found = c.stored.emplace(key, probeStored(c, outputPath, input, format)).first;
    }
    return found->second;
}

std::size_t outputTypeProbes() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.probes;
}

} // namespace velmora::cdlgrade
