// The OpenCL side of a cdl-grade run: one device, one context and queue, and the effect loaded once,
// its program built by a first render of one pixel and kept for every frame. Frames are graded on
// OpenCL images over the caller's own memory, so nothing is uploaded or copied back.
#pragma once

#include "grader.h"
#include "frame_limits.h"
#include "pixel_memory.h"

#include <memory>
#include <string>

namespace velmora::cdlgrade {

class GpuGrade {
public:
    enum class Failure { None, Bundle, Render };

    // Finds the device; null with the reason when there is none ("no OpenCL device: ...", or what keeps
    // the OpenCL runtime from offering one).
    static std::unique_ptr<GpuGrade> findDevice(std::string* error);
    ~GpuGrade();

    const std::string& deviceName() const { return device_.name; }
    // The device's largest image and memory object, for FrameLimits.
    void limits(FrameLimits* limits) const;

    // Loads the effect from the bundle and renders one pixel, which builds the program. Failure::Bundle
    // or Failure::Render with the reason.
    Failure start(const std::string& bundle, const GradeParams& grade, std::string* error);

    // Grades width x height pixels of `depth` from `source` into `output` (rows packed, page-aligned);
    // false with the reason.
    bool grade(void* source, void* output, int width, int height, PixelDepth depth, std::string* error);

private:
    GpuGrade() = default;

    ofxhost::ClDeviceInfo device_;
    std::unique_ptr<ofxhost::ClContext> context_;
    std::unique_ptr<Grader> grader_;
    GradeParams grade_;
    bool programBuilt_ = false; // the effect has had its program built: it renders, not only answers

};

} // namespace velmora::cdlgrade
