/*
 * Moves frames between image files and the four-channel buffers that are graded, using
 * OpenImageIO. openFrame fills an InputFrame with the header, channel map, output spec and working
 * depth, and the later steps depend on these. A frame is then read whole with readFrame, or in
 * bands with readRows and closeInput. FrameWriter takes the graded pixels through open, writeRows
 * or writeAll, and finish; until finish commits, the result exists only as a pending file. Frames
 * whose layout is not direct keep their full set of channels in frame.all between reading and
 * writing.
 */
#include "image_file.h"

#include "pending_file.h"

#include <OpenImageIO/filesystem.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

namespace velmora::cdlgrade {

namespace {

// Cuts a library message down to one line for an error text: "a\nb\n" gives "a". Trailing breaks
// go first, though a leading one would still give an empty line.
std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const auto nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

std::string mib(long double bytes) { return std::to_string(static_cast<long long>(bytes / (1 << 20))) + " MiB"; }

} // namespace

std::size_t sampleBytes(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return 1;
    case SampleDepth::Short: return 2;
    case SampleDepth::Half: return 2;
    case SampleDepth::Float: return 4;
    }
    return 4;
}

OIIO::TypeDesc sampleType(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return OIIO::TypeDesc::UINT8;
    case SampleDepth::Short: return OIIO::TypeDesc::UINT16;
    case SampleDepth::Half: return OIIO::TypeDesc::HALF;
    case SampleDepth::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

const char* depthName(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Byte: return "byte";
    case SampleDepth::Short: return "short";
    case SampleDepth::Half: return "half";
    case SampleDepth::Float: return "float";
    }
    return "float";
}

// Compares with depthName, so the two cannot drift apart. The match is exact: "Half" gives
// nullopt.
std::optional<SampleDepth> depthFromName(const std::string& name) {
    for (SampleDepth d : {SampleDepth::Byte, SampleDepth::Short, SampleDepth::Half, SampleDepth::Float}) {
        if (name == depthName(d)) {
            return d;
        }
    }
    return std::nullopt;
}

// The memory is aligned to 4096 bytes and left uninitialised. A request for 0 bytes still
// allocates 1, so data_ is not null after construction.
PixelMemory::PixelMemory(std::size_t bytes) : size_(bytes) {
    void* p = nullptr;
    if (::posix_memalign(&p, 4096, std::max<std::size_t>(bytes, 1)) != 0) {
        throw std::bad_alloc();
    }
    data_.reset(p);
}

// Memory from posix_memalign must go back through free, not delete.
void PixelMemory::Free::operator()(void* p) const { std::free(p); }

// Finds which file channels hold red, green, blue and alpha; -1 means none was found. The first
// channel of a given name wins, and the header's alpha index is used only when no channel is
// called A.
ChannelMap mapChannels(const OIIO::ImageSpec& header) {
    ChannelMap map;
    const int n = header.nchannels;
    for (int c = 0; c < n; ++c) {
        const std::string& name = header.channelnames.size() > static_cast<std::size_t>(c) ? header.channelnames[c] : "";
        if (name == "R" && map.r < 0) map.r = c;
        if (name == "G" && map.g < 0) map.g = c;
        if (name == "B" && map.b < 0) map.b = c;
        if (name == "A" && map.alpha < 0) map.alpha = c;
    }
    if (map.alpha < 0 && header.alpha_channel >= 0 && header.alpha_channel < n) {
        map.alpha = header.alpha_channel;
    }
    // One missing colour name discards the others too, so named and guessed channels are not
    // mixed. Channels "Y" and "A" give alpha 1 and grey from channel 0. With two colour channels
    // the first is used as grey.
    if (map.r < 0 || map.g < 0 || map.b < 0) {
        // Unnamed colour: the first three channels that are not alpha, or one grey channel.
        std::vector<int> colour;
        for (int c = 0; c < n; ++c) {
            if (c != map.alpha) {
                colour.push_back(c);
            }
        }
        if (colour.size() >= 3) {
            map.r = colour[0];
            map.g = colour[1];
            map.b = colour[2];
        } else if (!colour.empty()) {
            map.r = map.g = map.b = colour[0];
            map.grey = true;
        }
    }
    // Direct means the file's samples can go straight into the RGBA buffer and back with only a
    // stride. BGR order or a fifth channel rules it out.
    map.direct = !map.grey && map.r == 0 && map.g == 1 && map.b == 2 &&
                 ((n == 3 && map.alpha < 0) || (n == 4 && map.alpha == 3));
    return map;
}

// Picks a depth that holds both ends without loss: 8 bits in and out stay Byte, 8 in and 16 out
// become Short, half in and out stay Half. Mixed cases such as 16-bit in and half out go to Float.
SampleDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output) {
    using T = OIIO::TypeDesc;
    const bool in8 = input == T::UINT8, in16 = input == T::UINT16;
    const bool out8 = output == T::UINT8, out16 = output == T::UINT16;
    if (input == T::HALF && output == T::HALF) {
        return SampleDepth::Half;
    }
    if (in8 && out8) {
        return SampleDepth::Byte;
    }
    if ((in8 || in16) && (out8 || out16)) {
        return SampleDepth::Short;
    }
    return SampleDepth::Float;
}

OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, const std::string& outputPath,
                           std::optional<SampleDepth> requested) {
    OIIO::ImageSpec out = input;
    OIIO::TypeDesc format = requested ? sampleType(*requested) : input.format;
    // Opens a 1 x 1 image in memory to learn which sample format the writer really stores; one
    // that knows only 8 bits turns FLOAT into UINT8. Writers without ioproxy are not probed,
    // because opening them would touch outputPath itself.
    if (auto probe = OIIO::ImageOutput::create(outputPath); probe && probe->supports("ioproxy")) {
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
    // When nothing changes, the input's per-channel formats and bit count are kept. After a change
    // a stored count such as 10 bits would no longer describe the samples.
    if (requested || format != input.format) {
        out.set_format(format); // also drops the per-channel formats
        out.erase_attribute("oiio:BitsPerSample");
    }
    return out;
}

bool checkOutputPath(const std::string& outputPath, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folderPath = fs::path(outputPath).parent_path();
    // A bare file name has no parent path and means the current folder.
    const std::string folder = folderPath.empty() ? "." : folderPath.string();
    if (!fs::is_directory(folder, ec)) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not exist";
        return false;
    }
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + outputPath + ": the folder " + folder + " does not take new files";
        return false;
    }
    if (fs::is_directory(outputPath, ec)) {
        *error = "cannot write " + outputPath + ": it is a folder";
        return false;
    }
    // Picks a writer by the file name and opens nothing yet.
    if (!OIIO::ImageOutput::create(outputPath)) {
        *error = "cannot write " + outputPath + ": no image writer for this file type";
        (void)OIIO::geterror();
        return false;
    }
    return true;
}

std::uint64_t availableMemory() {
    std::uint64_t bytes = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        std::string unit;
        meminfo >> kib >> unit;
        if (key == "MemAvailable:") {
            bytes = kib * 1024;
            break;
        }
    }
    // Falls back to the free pages when /proc/meminfo is absent or has no MemAvailable line.
    if (bytes == 0) {
        bytes = static_cast<std::uint64_t>(::sysconf(_SC_AVPHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    }
    // Allocations beyond these process limits fail however much memory is free: with 64 GiB
    // available and a limit of 8 GiB the answer is 8 GiB.
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
        }
    }
    return bytes;
}

bool checkFrame(const OIIO::ImageSpec& header, SampleDepth depth, const FrameLimits& limits, std::string* error,
                int bandRows) {
    const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
    if (header.deep) {
        *error = "deep images are not supported";
        return false;
    }
    if (header.depth > 1) {
        *error = "volume images are not supported";
        return false;
    }
    if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) {
        *error = "the image is empty (" + size + ", " + std::to_string(header.nchannels) + " channels)";
        return false;
    }
    // In bands only the band's height has to fit the device, while the width still has to fit in
    // full. A limit of 0 means none.
    if ((limits.maxWidth > 0 && header.width > limits.maxWidth) ||
        (limits.maxHeight > 0 && (bandRows > 0 ? bandRows : header.height) > limits.maxHeight)) {
        *error = "the image (" + size + ") is larger than the OpenCL device's largest image (" +
                 std::to_string(limits.maxWidth) + " x " + std::to_string(limits.maxHeight) + ")";
        return false;
    }
    // Computed in long double so that huge header sizes cannot overflow. 3840 x 2160 at Float is
    // 8294400 pixels of 16 bytes, 132710400 bytes, which the message shows as 126 MiB.
    const long double pixels =
        static_cast<long double>(header.width) * (bandRows > 0 ? std::min(bandRows, header.height) : header.height);
    const long double rgba = pixels * 4 * sampleBytes(depth);
    const long double all = mapChannels(header).direct ? 0.0L : pixels * header.nchannels * sizeof(float);
    if (limits.maxAllocation > 0 && rgba > limits.maxAllocation) {
        *error = "the image (" + size + ") needs " + mib(rgba) + " for one OpenCL image, more than the device's " +
                 mib(limits.maxAllocation);
        return false;
    }
    // Counts an input and an output buffer per frame, plus the float copy of the file's channels
    // when the layout is not direct. The 4K frame above needs 265420800 bytes when direct, times
    // the frames in flight.
    const long double need = (rgba * 2 + all) * std::max(limits.framesInFlight, 1);
    if (need > limits.memoryBytes) {
        *error = "the image (" + size + ") needs " + mib(need) + ", more than the " + mib(limits.memoryBytes) +
                 " of memory available";
        return false;
    }
    return true;
}

std::size_t InputFrame::rgbaBytes() const {
    return static_cast<std::size_t>(header.width) * header.height * 4 * sampleBytes(depth);
}

bool openFrame(const std::string& input, const std::string& output, std::optional<SampleDepth> requested,
               InputFrame* frame, std::string* error) {
    frame->path = input;
    frame->file = OIIO::ImageInput::open(input);
    if (!frame->file) {
        *error = "cannot read image " + input + ": " + firstLine(OIIO::geterror());
        return false;
    }
    frame->header = frame->file->spec();
    frame->channels = mapChannels(frame->header);
    frame->out = outputSpec(frame->header, output, requested);
    // Colour gathered from other channels is handled as float; the direct layout keeps the file's depth
    // where that loses nothing.
    frame->depth = frame->channels.direct ? workingDepth(frame->header.format, frame->out.format) : SampleDepth::Float;
    // An InputFrame used before may still hold the previous image's samples.
    frame->all.clear();
    return true;
}

bool readFrame(InputFrame* frame, void* rgba, std::string* error) {
    const OIIO::ImageSpec& header = frame->header;
    const auto fail = [&](const std::string& why) {
        *error = "cannot read image " + frame->path + ": " + firstLine(why);
        frame->file.reset();
        return false;
    };
    // The stride spans four samples even for a three-channel file, so each pixel lands in its own
    // RGBA slot.
    const OIIO::stride_t pixelStride = static_cast<OIIO::stride_t>(4 * sampleBytes(frame->depth));
    if (frame->channels.direct) {
        // Without alpha the fourth channel stays as it is: the kernel copies it and it is never written.
        if (!frame->file->read_image(0, 0, 0, header.nchannels, sampleType(frame->depth), rgba, pixelStride)) {
            return fail(frame->file->geterror());
        }
    } else {
        const std::size_t pixels = static_cast<std::size_t>(header.width) * header.height;
        const int n = header.nchannels;
        // These samples stay after reading: writeAll puts the graded colour back among them, so
        // alpha and extra channels reach the output.
        frame->all.resize(pixels * n);
        if (!frame->file->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, frame->all.data())) {
            return fail(frame->file->geterror());
        }
        const ChannelMap& m = frame->channels;
        auto* out = static_cast<float*>(rgba);
        for (std::size_t p = 0; p < pixels; ++p) {
            const float* src = &frame->all[p * n];
            // For grey the three indices are equal, so the one channel is copied into red, green
            // and blue.
            out[p * 4 + 0] = src[m.r];
            out[p * 4 + 1] = src[m.g];
            out[p * 4 + 2] = src[m.b];
            out[p * 4 + 3] = m.alpha >= 0 ? src[m.alpha] : 1.0f;
        }
    }
    if (!frame->file->close()) {
        return fail(frame->file->geterror());
    }
    frame->file.reset();
    return true;
}

bool writeFrame(InputFrame& frame, const void* rgba, const std::string& output, std::string* error) {
    FrameWriter writer;
    return writer.open(frame, output, error) && writer.writeAll(frame, rgba, error) && writer.finish(error);
}

// Bands need the direct layout, as frame.all is handled only for whole frames, and an untiled
// output, since writeRows writes scanlines.
bool inBands(const InputFrame& frame) {
    return frame.channels.direct && frame.out.tile_width == 0 && frame.header.height > 0;
}

// Rounds up to a multiple of 64 rows, so a band may exceed `bytes`. At 3840 pixels in Half a row
// takes 30720 bytes; 16777216 bytes hold 546 rows, which become 576. The image height caps the
// result.
int bandRows(const InputFrame& frame, std::size_t bytes) {
    const std::size_t row = static_cast<std::size_t>(std::max(frame.header.width, 1)) * 4 * sampleBytes(frame.depth);
    const std::size_t rows = (std::max<std::size_t>(bytes / row, 1) + 63) / 64 * 64;
    return static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(frame.header.height)));
}

// Rows are counted from the top of the image, and header.y is added for images that start
// elsewhere: with y at 100, first 64 and count 64 read rows 164 to 227. A failure closes the
// input, so no further rows can be read.
bool readRows(InputFrame* frame, int first, int count, void* rgba, std::string* error) {
    const OIIO::ImageSpec& header = frame->header;
    const OIIO::stride_t pixelStride = static_cast<OIIO::stride_t>(4 * sampleBytes(frame->depth));
    if (!frame->file->read_scanlines(0, 0, header.y + first, header.y + first + count, header.z, 0, header.nchannels,
                                     sampleType(frame->depth), rgba, pixelStride)) {
        *error = "cannot read image " + frame->path + ": " + firstLine(frame->file->geterror());
        frame->file.reset();
        return false;
    }
    return true;
}

bool closeInput(InputFrame* frame, std::string* error) {
    const bool ok = frame->file->close();
    if (!ok) {
        *error = "cannot read image " + frame->path + ": " + firstLine(frame->file->geterror());
    }
    frame->file.reset();
    return ok;
}

FrameWriter::FrameWriter() = default;
FrameWriter::~FrameWriter() { discard(); }

// The writer may hold a pointer to the proxy, which was built on the pending file, so they are
// released in that order.
void FrameWriter::discard() {
    out_.reset();
    proxy_.reset();
    pending_.reset(); // removes the temporary file
}

// The message is copied out first, because discard destroys the pending file that holds it.
bool FrameWriter::failed(std::string* error) {
    *error = pending_->error();
    discard();
    return false;
}

bool FrameWriter::open(const InputFrame& frame, const std::string& output, std::string* error) {
    output_ = output;
    pending_ = PendingFile::create(output, error);
    if (!pending_) {
        return false;
    }
    proxy_ = std::make_unique<PendingFileProxy>(*pending_);
    // The final name selects the format, while the open below uses the temporary path. A writer
    // without ioproxy support writes to that path itself.
    out_ = OIIO::ImageOutput::create(output);
    if (!out_) {
        pending_->fail("cannot write " + output + ": " + firstLine(OIIO::geterror()));
        return failed(error);
    }
    if (out_->supports("ioproxy")) {
        out_->set_ioproxy(proxy_.get());
    }
    if (!out_->open(pending_->tempPath(), frame.out)) {
        pending_->fail("cannot write " + output + ": " + firstLine(out_->geterror()));
        return failed(error);
    }
    return true;
}

bool FrameWriter::writeRows(const InputFrame& frame, int first, int count, const void* rgba, std::string* error) {
    const OIIO::ImageSpec& header = frame.header;
    const OIIO::stride_t pixelStride = static_cast<OIIO::stride_t>(4 * sampleBytes(frame.depth));
    // A failure noted on the pending file counts even when the writer reports success. It discards
    // the whole output, so writeRows must not be called again after it.
    if (!out_->write_scanlines(header.y + first, header.y + first + count, header.z, sampleType(frame.depth), rgba,
                               pixelStride) ||
        pending_->failed()) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
        return failed(error);
    }
    return true;
}

// Writes the frame in one call. If the layout is not direct it overwrites the colour in frame.all,
// which readFrame must have filled for this same frame; graded alpha is ignored there and the
// file's own is kept.
bool FrameWriter::writeAll(InputFrame& frame, const void* rgba, std::string* error) {
    bool written = false;
    if (frame.channels.direct) {
        const OIIO::stride_t pixelStride = static_cast<OIIO::stride_t>(4 * sampleBytes(frame.depth));
        written = out_->write_image(sampleType(frame.depth), rgba, pixelStride);
    } else {
        const std::size_t pixels = static_cast<std::size_t>(frame.header.width) * frame.header.height;
        const int n = frame.header.nchannels;
        const ChannelMap& m = frame.channels;
        const auto* graded = static_cast<const float*>(rgba);
        for (std::size_t p = 0; p < pixels; ++p) {
            float* dst = &frame.all[p * n];
            const float* px = &graded[p * 4];
            // The weights add up to 1, so a neutral pixel of 0.5 in all three channels comes back
            // as 0.5.
            if (m.grey) {
                // One channel holds the graded colour's Rec. 709 luma, which saturation keeps.
                dst[m.r] = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
            } else {
                dst[m.r] = px[0];
                dst[m.g] = px[1];
                dst[m.b] = px[2];
            }
        }
        written = out_->write_image(OIIO::TypeDesc::FLOAT, frame.all.data());
    }
    if (!written || pending_->failed()) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
        return failed(error);
    }
    return true;
}

bool FrameWriter::finish(std::string* error) {
    // Closing can still write data, so it comes before the proxy is closed and the file committed.
    // A failure is only noted on the pending file here; the result comes from commit.
    if (!out_->close()) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
    }
    out_.reset();
    proxy_->close();
    proxy_.reset();
    const bool ok = pending_->commit(error);
    pending_.reset();
    return ok;
}

} // namespace velmora::cdlgrade
