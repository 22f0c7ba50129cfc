/*
 * Works out how much memory the process can take and checks a frame's header against that and the
 * OpenCL device's limits. checkFrame goes from the image's kind and shape to its dimensions, then
 * the size of one OpenCL image and last the total for all frames in flight, stopping at the first
 * refusal.
 */
#include "frame_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace velmora::cdlgrade {

namespace {

std::string mib(long double bytes) {
    return std::to_string(static_cast<long long>(bytes / (1 << 20))) + " MiB";
}

} // namespace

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
    // No MemAvailable line was found, so the count of free physical pages is used instead.
    if (bytes == 0) {
        bytes = static_cast<std::uint64_t>(::sysconf(_SC_AVPHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    }
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            // The soft limits cap the figure; the smallest of the three wins.
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
        }
    }
    return bytes;
}

bool checkFrame(const OIIO::ImageSpec& header, PixelDepth depth, const FrameLimits& limits,
                std::string* error, int bandRows, int colourSets, std::size_t carriedBytes) {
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
    // A band never has more rows than the image; without bands the whole height is held.
    const long double rows = bandRows > 0 ? std::min(bandRows, header.height) : header.height;
    const int sets = std::max(colourSets, 0);
    if ((limits.maxWidth > 0 && header.width > limits.maxWidth) ||
        (limits.maxHeight > 0 && rows * std::max(sets, 1) > limits.maxHeight)) {
        *error = "the image (" + size + ") is larger than the OpenCL device's largest image (" +
                 std::to_string(limits.maxWidth) + " x " + std::to_string(limits.maxHeight) + ")";
        return false;
    }
    // Floating point, because a header can claim dimensions whose product would overflow an
    // integer and pass as small.
    const long double pixels = static_cast<long double>(header.width) * rows;
    const long double rgba = pixels * sets * 4 * ofxhost::bytesPerChannel(depth);
    const long double carried = pixels * carriedBytes;
    if (limits.maxAllocation > 0 && rgba > limits.maxAllocation) {
        *error = "the image (" + size + ") needs " + mib(rgba) +
                 " for one OpenCL image, more than the device's " + mib(limits.maxAllocation);
        return false;
    }
    // Colour counts twice, for input and result, and the carried channels once. 1920 x 1080 at 2
    // bytes per channel is 16,588,800 bytes of colour, so about 31 MiB per frame in flight.
    const long double need = (rgba * 2 + carried) * std::max(limits.framesInFlight, 1);
    if (need > limits.memoryBytes) {
        *error = "the image (" + size + ") needs " + mib(need) + ", more than the " +
                 mib(limits.memoryBytes) + " of memory available";
        return false;
    }
    return true;
}

} // namespace velmora::cdlgrade
