// Benchmark of the effect on a 3840 x 2160 RGBA float image on the OpenCL device: the grade kernel, a
// plain image-copy kernel on the same images, and the host-side cost of one render action when the
// instance's program is cached (it compiles nothing and waits for nothing).
#include "grader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::ofxhost;
using namespace velmora::cdlgrade;

namespace {

// Unnormalized coordinates with nearest filtering fetch each pixel unchanged. CLK_ADDRESS_NONE
// leaves reads outside the image undefined, so the test against w and h must come before the read.
const char* kCopySource =
    "__constant sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;\n"
    "__kernel void copy(__read_only image2d_t src, __write_only image2d_t dst, int w, int h) {\n"
    "  int x = get_global_id(0), y = get_global_id(1);\n"
    "  if (x >= w || y >= h) return;\n"
    "  write_imagef(dst, (int2)(x, y), read_imagef(src, s, (int2)(x, y)));\n"
    "}\n";

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone. It must not be empty.
// Nine values give index 4, the fifth smallest; an even count gives the upper of the two middle
// values, index 2 of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times whatever f does before it returns, so f has to end with clFinish if device work is to
// count; otherwise only the enqueue is measured. runs must be at least 1, since median reads an
// element.
template <typename F> double timeMedian(int runs, F f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        f();
        times.push_back(msSince(t));
    }
    return median(times);
}

} // namespace

// Exit status: 4 without an OpenCL device, 3 when the bundle does not open, 1 on an exception, and
// 0 otherwise. A missed speed goal is only printed and does not change the status.
int main(int argc, char** argv) {
    const std::string bundle = argc > 1 ? argv[1] : CDL_DEFAULT_BUNDLE;
    const int width = 3840, height = 2160, runs = 9;
    try {
        ClDeviceInfo device;
        std::string error;
        if (!findOpenClDevice(&device, &error)) {
            std::fprintf(stderr, "cdl-bench: no OpenCL device: %s\n", error.c_str());
            return 4;
        }
        auto grader = Grader::open(bundle, &error);
        if (!grader) {
            std::fprintf(stderr, "cdl-bench: %s\n", error.c_str());
            return 3;
        }
        ClContext context(device);
        std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A horizontal ramp from 0 to 3839/3840, the same in every row. At x = 1920, t is
                // 0.5 and red, green and blue are all 0.5; at x = 0 they are 0, 1 and 0.25.
                const float t = static_cast<float>(x) / width;
                float* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                p[0] = t;
                p[1] = 1.0f - t;
                p[2] = 0.5f * t + 0.25f;
                p[3] = 1.0f;
            }
        }
        std::vector<float> graded(pixels.size());
        ClImage source(context, CL_MEM_READ_ONLY, pixels.data(), width, height, PixelDepth::Float);
        ClImage output(context, CL_MEM_WRITE_ONLY, graded.data(), width, height, PixelDepth::Float);
        Effect& fx = grader->instance();
        // The clips hold the same two cl_mem objects that the copy kernel gets as arguments, so
        // the ratios printed later compare work on identical images.
        fx.clip("Source")->image = {source.mem(), {0, 0, width, height}, kOfxBitDepthFloat};
        fx.clip("Output")->image = {output.mem(), {0, 0, width, height}, kOfxBitDepthFloat};
        RenderRequest request;
        request.window = {0, 0, width, height};
        // The host takes the context and device for compiling from this queue, so it must belong
        // to the context that owns the images.
        request.queue = context.queue();

        // The copy kernel, built by the benchmark itself.
        cl_int err = CL_SUCCESS;
        cl_program copyProgram = clCreateProgramWithSource(context.context(), 1, &kCopySource, nullptr, &err);
        cl_device_id dev = context.device();
        if (!copyProgram || clBuildProgram(copyProgram, 1, &dev, "", nullptr, nullptr) != CL_SUCCESS) {
            throw std::runtime_error("the copy kernel does not build");
        }
        cl_kernel copy = clCreateKernel(copyProgram, "copy", &err);
        cl_mem src = source.mem(), dst = output.mem();
        // Arguments stay set on the kernel object, so both runCopy and the enqueue timing near the
        // end rely on these four calls.
        clSetKernelArg(copy, 0, sizeof src, &src);
        clSetKernelArg(copy, 1, sizeof dst, &dst);
        clSetKernelArg(copy, 2, sizeof width, &width);
        clSetKernelArg(copy, 3, sizeof height, &height);
        const std::size_t global[2] = {static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
        // clFinish blocks until the copy has run, which makes this usable with timeMedian.
        auto runCopy = [&] {
            clEnqueueNDRangeKernel(context.queue(), copy, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
            clFinish(context.queue());
        };
        // One untimed run keeps first-use costs out of the median.
        runCopy();

        std::printf("cdl-bench: %d x %d RGBA float on \"%s\", median of %d runs\n", width, height,
                    device.name.c_str(), runs);
        const double copyMs = timeMedian(runs, runCopy);
        std::printf("  copy kernel                          %8.2f ms\n", copyMs);

        struct Grade {
            const char* name;
            GradeParams params;
        };
        // The cases differ in how many channels have a power other than 1: none, one (1.8) and
        // three (0.8, 1.2, 1.4). The last also changes saturation, to 0.7.
        const Grade grades[] = {
            {"neutral (no power)", GradeParams{}},
            {"power in one channel", {{1.1, 1.0, 0.9}, {0.02, 0.0, -0.01}, {1.0, 1.0, 1.8}, 1.0}},
            {"full grade (3 powers, saturation)",
             {{1.2, 0.9, 1.1}, {0.05, -0.02, 0.1}, {0.8, 1.2, 1.4}, 0.7}},
        };
        bool withinGoal = true;
        for (const Grade& g : grades) {
            setGrade(fx, g.params.values());
            grader->runner().render(fx, request); // builds the program on first use
            clFinish(context.queue());
            // The render above has already built the program and drained the queue, so these runs
            // measure the action's host work plus the kernel, without a compile.
            const double kernelMs = timeMedian(runs, [&] {
                grader->runner().render(fx, request);
                clFinish(context.queue());
            });
            std::printf("  ASCCDL kernel, %-34s %8.2f ms  (%.2f x copy)\n", g.name, kernelMs,
                        kernelMs / copyMs);
            // One miss makes the result false for good. With a copy of 2 ms the limit is 8 ms: 8.0
            // passes, 8.1 does not.
            withinGoal = withinGoal && kernelMs <= 4.0 * copyMs;
        }

        // Host side of one render action on a cache hit: no compile, no wait.
        int builds = 0;
        std::vector<double> actionTimes;
        for (int i = 0; i < runs; ++i) {
            const auto t = Clock::now();
            // Summed over all runs, so a single compile in any of them shows in the printed count;
            // cache hits leave it at 0.
            builds += grader->runner().render(fx, request).programsBuilt;
            // The time is taken before clFinish, so it leaves out the wait for the device.
            // Finishing afterwards gives the next run an empty queue.
            actionTimes.push_back(msSince(t));
            clFinish(context.queue());
        }
        const double actionUs = median(actionTimes) * 1000.0;
        // For comparison: the host-side cost of enqueuing the copy kernel alone on the same queue.
        std::vector<double> enqueueTimes;
        for (int i = 0; i < runs; ++i) {
            const auto t = Clock::now();
            clEnqueueNDRangeKernel(context.queue(), copy, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
            enqueueTimes.push_back(msSince(t));
            clFinish(context.queue());
        }
        std::printf("  render action on a cache hit (host)  %8.1f us, compiles during it: %d\n", actionUs,
                    builds);
        // This figure comes from separate enqueues of the copy kernel. It estimates the enqueue's
        // share of the action and is not measured inside it.
        std::printf("  of which OpenCL's enqueue, as for the copy kernel alone: %.1f us\n",
                    median(enqueueTimes) * 1000.0);
        std::printf("  goal kernel <= 4 x copy: %s\n", withinGoal ? "met" : "NOT met");

        clReleaseKernel(copy);
        clReleaseProgram(copyProgram);
        // The clips hold bare cl_mem handles, so they are emptied before source and output go out
        // of scope. With a null image, getImage fails instead of handing out a stale handle.
        fx.clip("Source")->image = {};
        fx.clip("Output")->image = {};
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cdl-bench: %s\n", e.what());
        return 1;
    }
}
