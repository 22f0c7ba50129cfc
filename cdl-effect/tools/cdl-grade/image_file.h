// Reading and writing graded images with OpenImageIO, keeping the file what it was: the header (pixel
// format, channel names, windows, compression, metadata) and every channel beyond colour and alpha go
// from the input to the output unchanged. Colour and alpha are read straight into the layout of the
// OpenCL image (four packed channels of one depth, rows packed) and written from it.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

// The depths the effect renders at, as OpenCL image channel types (UNORM_INT8, UNORM_INT16,
// HALF_FLOAT, FLOAT).
enum class SampleDepth { Byte, Short, Half, Float };

std::size_t sampleBytes(SampleDepth depth);
OIIO::TypeDesc sampleType(SampleDepth depth);
const char* depthName(SampleDepth depth); // "byte", "short", "half", "float"
std::optional<SampleDepth> depthFromName(const std::string& name);

// Page-aligned memory that is not touched until it is written, so that an OpenCL image can use it in
// place and a large frame costs only what is read into it.
class PixelMemory {
public:
    PixelMemory() = default;
    explicit PixelMemory(std::size_t bytes); // throws std::bad_alloc
    void* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> data_;
    std::size_t size_ = 0;
};

// Where colour and alpha are among the file's channels.
struct ChannelMap {
    int r = -1, g = -1, b = -1; // all equal for a grey image
    int alpha = -1;             // -1: the image has no alpha
    bool grey = false;
    // The file holds exactly R, G, B (and A) as its first channels in that order: read and written
    // straight from the RGBA layout, with nothing else to carry.
    bool direct = false;
};

ChannelMap mapChannels(const OIIO::ImageSpec& header);

// The depth the effect renders at for an input and output pixel format: the input's own depth when the
// output is no finer and it holds the output's range, float otherwise.
SampleDepth workingDepth(OIIO::TypeDesc input, OIIO::TypeDesc output);

// The header the output gets: the input's, with the pixel format `requested` when given, and then the
// one the output's file type stores (as its writer chooses, asked on a one-pixel image).
OIIO::ImageSpec outputSpec(const OIIO::ImageSpec& input, const std::string& outputPath,
                           std::optional<SampleDepth> requested);

// Reported before anything is read: the output's folder must exist and take files, and some writer
// must know the output's file type.
bool checkOutputPath(const std::string& outputPath, std::string* error);

// What the machine and the OpenCL device allow one frame to take.
struct FrameLimits {
    std::uint64_t memoryBytes = 0; // for all the frames held at once
    int framesInFlight = 1;        // each holds its input and its graded output
    std::int64_t maxWidth = 0; // of an OpenCL image; 0: no limit known
    std::int64_t maxHeight = 0;
    std::uint64_t maxAllocation = 0; // of one OpenCL memory object; 0: no limit known
};

// The memory available to this process now: what the system reports as available, within the
// address-space and data limits of the process.
std::uint64_t availableMemory();

// A frame whose header passed checkFrame can be allocated and rendered; a header claiming more is
// refused before any pixel memory is taken.
// With `bandRows`, the frame is graded that many rows at a time and only the bands are held.
bool checkFrame(const OIIO::ImageSpec& header, SampleDepth depth, const FrameLimits& limits, std::string* error,
                int bandRows = 0);

// One input frame between opening and grading.
struct InputFrame {
    std::string path;
    std::unique_ptr<OIIO::ImageInput> file; // open from openFrame until readFrame
    OIIO::ImageSpec header;                   // the input's header
    OIIO::ImageSpec out;                    // the output's header
    ChannelMap channels;
    SampleDepth depth = SampleDepth::Float;
    // Every channel of the file, interleaved in file order as floats, when the channels are not
    // `direct`; the output is written from it with the graded colour put back in.
    std::vector<float> all;

    std::size_t rgbaBytes() const;
};

// Opens the input's header and decides the output's header and the working depth.
bool openFrame(const std::string& input, const std::string& output, std::optional<SampleDepth> requested,
               InputFrame* frame, std::string* error);

// Reads the pixels into `rgba` (rgbaBytes() long) and closes the file.
bool readFrame(InputFrame* frame, void* rgba, std::string* error);

// Writes the graded colour (`rgba`, in the working layout) with everything else of the input, under a
// temporary name that is renamed to `output` once the whole file is written.
bool writeFrame(InputFrame& frame, const void* rgba, const std::string& output, std::string* error);

// Bands: a frame whose only channels are colour and alpha, in order, and whose output is written in
// scanlines, is read, graded and written a band of rows at a time, so that a single image is read and
// written at the same time and only a few bands are held.
bool inBands(const InputFrame& frame);
// Rows per band for about `bytes` of the working layout; a multiple of 64 (whole compression blocks).
int bandRows(const InputFrame& frame, std::size_t bytes);
// Rows [first, first + count) of the data window into `rgba`; the file stays open until closeInput.
bool readRows(InputFrame* frame, int first, int count, void* rgba, std::string* error);
bool closeInput(InputFrame* frame, std::string* error);

class PendingFile;
class PendingFileProxy;

// An output under its temporary name until finish() puts it in place; dropped without, it leaves the
// final path as it was.
class FrameWriter {
public:
    FrameWriter();
    ~FrameWriter();
    bool open(const InputFrame& frame, const std::string& output, std::string* error);
    bool writeRows(const InputFrame& frame, int first, int count, const void* rgba, std::string* error);
    // The whole frame, other channels included (any frame).
    bool writeAll(InputFrame& frame, const void* rgba, std::string* error);
    bool finish(std::string* error);
    void discard();

private:
    bool failed(std::string* error);

    std::string output_;
    std::unique_ptr<PendingFile> pending_;
    std::unique_ptr<PendingFileProxy> proxy_;
    std::unique_ptr<OIIO::ImageOutput> out_;
};

} // namespace velmora::cdlgrade
