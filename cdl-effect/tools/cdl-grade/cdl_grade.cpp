// cdl-grade: grades images with the ASC CDL through the velmora.ASC-CDL OpenFX effect, rendered on
// OpenCL by the effect's kernel inside our OpenFX host. The grade comes from the command line or an ASC
// CDL file; images (single files, several, or frame sequences) are read and written with OpenImageIO,
// keeping each file's header and other channels, and each output is put in place only when complete.
#include "cdl_file.h"
#include "colour_chart.h"
#include "frame_run.h"
#include "frame_sequence.h"
#include "gpu_grade.h"
#include "grade_options.h"
#include "frame_limits.h"
#include "output_check.h"
#include "pending_file.h"
#include "progress_line.h"

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace velmora::cdlgrade;

enum Exit { kOk = 0, kUsage = 2, kBundle = 3, kNoOpenCl = 4, kRead = 5, kWrite = 6, kRender = 7 };

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "cdl-grade: %s\n", message.c_str());
    return code;
}

int run(const Options& options) {
    std::string error;
    if (!options.chart.empty()) {
        if (!writeChart(options.chart, &error)) {
            return fail(kWrite, error);
        }
        if (!options.quiet) {
            std::printf("cdl-grade: wrote colour chart %s\n", options.chart.c_str());
        }
        return kOk;
    }

    // The grade: the file's, with the command line's numbers over it.
    CdlCorrection correction;
    if (!options.cdlFile.empty() && !readCdlFile(options.cdlFile, options.cdlId, &correction, &error)) {
        return fail(kUsage, error);
    }
    correction.values = overrideGrade(correction.values, options);
    const GradeParams& grade = correction.values;
    if (!fitsFloatKernel(correction.values, &error)) {
        return fail(kUsage, error);
    }

    // Everything that can be told from the command line is checked before anything is written or read.
    std::vector<FrameJob> jobs;
    if (!options.inputs.empty()) {
        if (!planFrames(options.inputs, options.output, options.frames, &jobs, &error)) {
            return fail(kUsage, error);
        }
        std::set<std::string> checked;
        for (const FrameJob& job : jobs) {
            const std::filesystem::path out(job.output);
            if (checked.insert(out.parent_path().string() + "|" + out.extension().string()).second &&
                !checkOutputPath(job.output, &error)) {
                return fail(kWrite, error);
            }
        }
    }
    if (!options.saveCc.empty()) {
        if (!writeFileCompletely(options.saveCc, formatColorCorrection(correction), &error)) {
            return fail(kWrite, error);
        }
    }
    if (jobs.empty()) {
        return kOk;
    }

    // Reading starts at once; the device and the effect's program are made meanwhile.
    ProgressLine progress(stderr, jobs.size() > 1 && progressWanted(stderr, options.quiet),
                          static_cast<int>(jobs.size()));
    FrameRunConfig config;
    config.depth = options.depth;
    config.failFast = options.failFast;
    if (jobs.size() > 1) {
        // Frames are written three at a time, which keeps the compression threads busy.
        config.writers = 3;
        config.slots = 8;
    }
    FrameRun frames(jobs, config, progress, [](const std::string& line) { fail(0, line); });
    const auto started = std::chrono::steady_clock::now();
    frames.start();

    auto gpu = GpuGrade::findDevice(&error);
    if (!gpu) {
        frames.abandon();
        return fail(kNoOpenCl, "no OpenCL device: " + error);
    }
    FrameLimits limits;
    gpu->limits(&limits);
    limits.memoryBytes = availableMemory();
    frames.setLimits(limits);
    switch (gpu->start(options.bundle, grade, &error)) {
    case GpuGrade::Failure::None: break;
    case GpuGrade::Failure::Bundle: frames.abandon(); return fail(kBundle, error);
    default: frames.abandon(); return fail(kRender, error);
    }
    const double startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const int code = frames.grade([&](void* source, void* output, int width, int height, PixelDepth depth,
                                      std::string* why) { return gpu->grade(source, output, width, height, depth, why); });
    progress.finish();
    const double seconds = progress.elapsedSeconds();
    if (options.timings) {
        const FrameRun::StageTimes t = frames.stageTimes();
        std::fprintf(stderr,
                     "cdl-grade: OpenCL device, effect and program %.3f s (while reading); summed over frames: "
                     "read %.3f s, grade %.3f s, write %.3f s; wall %.3f s\n",
                     startSeconds, t.read, t.grade, t.write,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const int done = progress.done() - progress.failed();
    if (!options.quiet) {
        if (jobs.size() == 1 && code == kOk) {
            std::printf("cdl-grade: graded %s into %s on OpenCL device \"%s\"\n", jobs[0].input.c_str(),
                        jobs[0].output.c_str(), gpu->deviceName().c_str());
        } else if (jobs.size() > 1) {
            std::printf("cdl-grade: %d of %zu frames graded in %.1f s (%.1f fps)%s\n", done, jobs.size(), seconds,
                        seconds > 0 ? done / seconds : 0.0,
                        progress.failed() ? (", " + std::to_string(progress.failed()) + " failed").c_str() : "");
        }
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    options.bundle = CDL_DEFAULT_BUNDLE;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "cdl-grade: %s (see --help)\n", error.c_str());
        return kUsage;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return kOk;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        return fail(kRender, e.what());
    }
}
