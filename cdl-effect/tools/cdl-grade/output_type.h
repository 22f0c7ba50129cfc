// What an output's file type is and takes, as OpenImageIO's writer for it says: asked once per
// extension for the process's life (frames are planned on one thread and written on others, so the
// answers are shared under a lock), instead of creating a writer for every question of every frame.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::cdlgrade {

struct OutputType {
    bool writer = false; // OpenImageIO has a writer for the name; the rest is false without one
    std::string format;  // the writer's format name ("openexr", "tiff")
    bool multiimage = false;
    bool mipmap = false;
    bool tiles = false;
    bool channelformats = false;
    bool ioproxy = false; // writes through an IOProxy rather than by opening the name itself
    bool alpha = false;
    bool nchannels = false; // takes any number of channels
};

// The type of the file OpenImageIO writes for `outputPath`. It picks the writer by the extension,
// lower-cased, or by the whole name where there is none ("exr" is an OpenEXR file): so does the cache.
const OutputType& outputType(const std::string& outputPath);

// The pixel format the output's writer stores for an image of `input`'s channel count and alpha in
// `format`, asked once for each of them on a one-pixel image written to memory; none where the writer
// refuses it, or writes no memory (no IOProxy).
std::optional<OIIO::TypeDesc> storedFormat(const std::string& outputPath, const OIIO::ImageSpec& input,
                                           OIIO::TypeDesc format);

// How many writers the cache has created to answer (types and stored formats together); for tests.
std::size_t outputTypeProbes();

} // namespace velmora::cdlgrade
