// cdl-grade: grades images with the ASC CDL through the velmora.ASC-CDL OpenFX effect, rendered on
// OpenCL by the effect's kernel inside our OpenFX host. The grade comes from the command line or an ASC
// CDL file; images (single files, several, or frame sequences) are read and written with OpenImageIO,
// keeping each file's header and other channels, and each output is put in place only when complete.
#include "cdl_file.h"
#include "colour_chart.h"
#include "exit_codes.h"
#include "farm_submit.h"
#include "frame_run.h"
#include "frame_sequence.h"
#include "gpu_grade.h"
#include "grade_options.h"
#include "input_check.h"
#include "frame_limits.h"
#include "output_check.h"
#include "output_header.h"
#include "interrupt_cleanup.h"
#include "message_text.h"
#include "output_lock.h"
#include "pending_file.h"
#include "progress_line.h"

#include <OpenImageIO/imageio.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace velmora::cdlgrade;

// Every message quotes names and text from files and libraries: all of it is shown printable.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "cdl-grade: %s\n", printable(message).c_str());
    return code;
}

// The grade of the run: the file's, with the command line's numbers (checked when they were parsed)
// over it. What the file holds that takes no part in the grade is warned about.
int readGrade(const Options& options, CdlCorrection* correction) {
    std::string error;
    std::vector<std::string> warnings;
    if (!options.cdlFile.empty() &&
        !readCdlFile(options.cdlFile, options.cdlId, correction, &error, &warnings)) {
        return fail(kUsage, error);
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "cdl-grade: warning: %s\n", printable(warning).c_str());
    }
    correction->values = overrideGrade(correction->values, options);
    return kOk;
}

// What a run will read and write, and the output folders it makes.
struct RunPlan {
    FramePlan frames;
    std::vector<std::string> newFolders;
    std::size_t skipped = 0; // --skip-existing: frames whose output exists
    int staleRemoved = 0;    // temporary files that an earlier, killed run left beside the outputs
};

// The frames missing between the first and the last of an input pattern, which were not graded.
void printGaps(const RunPlan& plan, std::FILE* stream, const char* kind) {
    for (const FramePlan::Gap& gap : plan.frames.gaps) {
        std::fprintf(stream, "cdl-grade: %s%s: %lld %s missing on disk, so not graded: %s\n", kind,
                     printable(gap.pattern).c_str(),
                     gap.count, gap.count == 1 ? "frame" : "frames", frameList(gap.missing).c_str());
    }
}

// Which file is read and which is written for each frame.
int planRun(const Options& options, RunPlan* plan) {
    std::string error;
    if (!planFrames(options.inputs, options.output, options.frames, &plan->frames, &error)) {
        return fail(kUsage, error);
    }
    if (!checkInputsAreFiles(plan->frames.jobs, &error)) {
        return fail(kReadFailed, error);
    }
    return kOk;
}

// What the file system can tell before anything is read or written: outputs that would replace
// inputs, folders that cannot be made, file types that no writer knows. The missing output folders
// are made last (and removed again when a check fails).
int checkOutputs(const Options& options, RunPlan* plan) {
    std::string error;
    const std::vector<FrameJob>& jobs = plan->frames.jobs;
    if (!options.inPlace && !checkOutputsAreNotInputs(jobs, &error)) {
        return fail(kUsage, error);
    }
    if (!missingFolders(jobs, &plan->newFolders, &error) || !makeFolders(plan->newFolders, &error)) {
        return fail(kWriteFailed, error);
    }
    std::set<std::string> checked;
    for (const FrameJob& job : jobs) {
        const std::filesystem::path out(job.output);
        if (checked.insert(out.parent_path().string() + "|" + out.extension().string()).second) {
            if (!checkOutputPath(job.output, &error)) {
                removeFolders(plan->newFolders);
                return fail(kWriteFailed, error);
            }
            if (options.depth && !outputStoresDepth(job.output, *options.depth, &error)) {
                removeFolders(plan->newFolders);
                return fail(kUsage, error);
            }
        }
    }
    return kOk;
}

// The outputs this run writes, held against other runs (with --skip-existing, those that do not exist
// yet), and what an earlier killed run of them left. Without a lock nothing is left to grade.
int holdOutputs(const Options& options, RunPlan* plan, std::unique_ptr<OutputLock>* lock) {
    std::vector<FrameJob>& jobs = plan->frames.jobs;
    const std::size_t planned = jobs.size();
    plan->skipped = options.skipExisting ? dropExistingOutputs(&jobs) : 0;
    if (jobs.empty()) {
        if (!options.quiet) {
            std::printf("cdl-grade: 0 of %zu frames to grade: every output exists (--skip-existing)\n", planned);
        } else {
            printGaps(*plan, stderr, "warning: ");
        }
        return kOk;
    }
    std::string error;
    *lock = OutputLock::take(jobs, &error);
    if (!*lock) {
        removeFolders(plan->newFolders);
        return fail(kWriteFailed, error);
    }
    plan->staleRemoved = removeStaleTemporaries(jobs);
    return kOk;
}

// The grade in use as a .cc file, when --save-cc asks for it.
int saveGrade(const Options& options, const CdlCorrection& correction) {
    std::string error;
    if (!options.saveCc.empty() && !checkCorrectionId(correction.id, &error)) {
        return fail(kUsage, "cannot write " + options.saveCc + ": " + options.cdlFile + ": " + error);
    }
    if (!options.saveCc.empty() && !writeFileCompletely(options.saveCc, formatColorCorrection(correction), &error)) {
        return fail(kWriteFailed, error);
    }
    return kOk;
}

// The lines after a run: what was graded, and what a colourist would otherwise not see.
void printSummary(const Options& options, const RunPlan& plan, const ProgressLine& progress, int code,
                  const std::string& device) {
    const std::vector<FrameJob>& jobs = plan.frames.jobs;
    const double seconds = progress.elapsedSeconds();
    const int done = progress.done() - progress.failed();
    const std::string skipped =
        plan.skipped ? ", " + std::to_string(plan.skipped) + " skipped (their outputs exist)" : std::string();
    if (jobs.size() == 1 && code == kOk && plan.skipped == 0) {
        std::printf("cdl-grade: graded %s into %s on OpenCL device \"%s\"\n", printable(jobs[0].input).c_str(),
                    printable(jobs[0].output).c_str(), printable(device).c_str());
    } else {
        std::printf("cdl-grade: %d of %zu frames graded in %.1f s (%.1f fps)%s%s\n", done, jobs.size(), seconds,
                    seconds > 0 ? done / seconds : 0.0,
                    progress.failed() ? (", " + std::to_string(progress.failed()) + " failed").c_str() : "",
                    skipped.c_str());
    }
    if (plan.staleRemoved > 0) {
        std::printf("cdl-grade: removed %d temporary %s that an earlier, interrupted run left beside the outputs\n",
                    plan.staleRemoved, plan.staleRemoved == 1 ? "file" : "files");
    }
    printGaps(plan, stdout, "");
    for (const std::string& folder : plan.newFolders) {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) {
            std::printf("cdl-grade: made the folder %s\n", printable(folder).c_str());
        }
    }
    if (options.neutral()) {
        std::printf("cdl-grade: no grade was given (--cdl, --slope, --offset, --power, --saturation): "
                    "graded with the neutral grade\n");
    }
}

// Reads, grades and writes the frames: reading starts at once, and the device and the effect's
// program are made meanwhile.
int runFrames(const Options& options, const GradeParams& grade, const RunPlan& plan,
              std::unique_ptr<OutputLock> lock) {
    const std::vector<FrameJob>& jobs = plan.frames.jobs;
    const ProgressStyle style = progressStyle(stderr, options.quiet);
    ProgressLine progress(style == ProgressStyle::Lines ? stdout : stderr, style, static_cast<int>(jobs.size()));
    FrameRunConfig config;
    config.depth = options.depth;
    config.allowLoss = options.allowLoss;
    config.failFast = options.failFast;
    if (jobs.size() > 1) {
        // Frames are written three at a time, so that the block workers always have a band to compress
        // while a writer waits on the file system; bands of about 3 MiB keep five in flight within four
        // frames of memory.
        config.writers = 3;
        config.slots = 5;
        config.bandBytes = 3u << 20;
    }
    FrameRun frames(jobs, config, progress, [](const std::string& line) { fail(0, line); });
    const auto started = std::chrono::steady_clock::now();
    frames.start();

    std::string error;
    auto gpu = GpuGrade::findDevice(&error);
    if (!gpu) {
        frames.abandon();
        return fail(kNoOpenCl, error);
    }
    FrameLimits limits;
    gpu->limits(&limits);
    limits.memoryBytes = availableMemory();
    frames.setLimits(limits);
    switch (gpu->start(options.bundle, grade, &error)) {
    case GpuGrade::Failure::None: break;
    case GpuGrade::Failure::Bundle: frames.abandon(); return fail(kBundle, error);
    case GpuGrade::Failure::Render: frames.abandon(); return fail(kRenderFailed, error);
    }
    const double startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const int code = frames.grade([&](void* source, void* output, int width, int height, PixelDepth depth,
                                      std::string* why) { return gpu->grade(source, output, width, height, depth, why); });
    progress.finish();
    if (options.timings) {
        const FrameRun::StageTimes t = frames.stageTimes();
        std::fprintf(stderr,
                     "cdl-grade: OpenCL device, effect and program %.3f s (while reading); summed over frames: "
                     "read %.3f s, grade %.3f s, write %.3f s; wall %.3f s\n",
                     startSeconds, t.read, t.grade, t.write,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    // The lock goes first: the folders a failed run made are removed only when empty.
    lock.reset();
    removeFolders(plan.newFolders);
    if (!options.quiet) {
        printSummary(options, plan, progress, code, gpu->deviceName());
    } else {
        printGaps(plan, stderr, "warning: ");
    }
    return code;
}

int run(const Options& options) {
    if (!options.chart.empty()) {
        std::string error;
        if (!writeChart(options.chart, &error)) {
            return fail(kWriteFailed, error);
        }
        if (!options.quiet) {
            std::printf("cdl-grade: wrote colour chart %s\n", printable(options.chart).c_str());
        }
        return kOk;
    }
    CdlCorrection correction;
    if (const int code = readGrade(options, &correction)) {
        return code;
    }
    RunPlan plan;
    if (!options.inputs.empty()) {
        if (const int code = planRun(options, &plan)) {
            return code;
        }
        if (const int code = checkOutputs(options, &plan)) {
            return code;
        }
    }
    if (const int code = saveGrade(options, correction)) {
        removeFolders(plan.newFolders);
        return code;
    }
    if (plan.frames.jobs.empty()) {
        return kOk;
    }
    if (!options.farm.empty()) {
        const int code = submitToSlurm(options, correction.values, plan.frames);
        if (code != kOk) {
            removeFolders(plan.newFolders); // those nothing was written into
        }
        return code;
    }
    std::unique_ptr<OutputLock> lock;
    if (const int code = holdOutputs(options, &plan, &lock); code != kOk || !lock) {
        return code;
    }
    const int code = runFrames(options, correction.values, plan, std::move(lock));
    removeFolders(plan.newFolders); // those left empty by a failed run
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // Every thread that allocates while others do gets a malloc arena of its own, each reserving 64 MiB
    // of address space; the block workers would take gigabytes of it under a data-size limit.
    mallopt(M_ARENA_MAX, 4);
    removeTemporaryFilesOnInterrupt();
    Options options;
    options.bundle = CDL_DEFAULT_BUNDLE;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "cdl-grade: %s (see --help)\n", printable(error).c_str());
        return kUsage;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return kOk;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        return fail(kRenderFailed, e.what());
    }
}
