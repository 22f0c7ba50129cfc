// cdl-grade: grades images with the ASC CDL through the velmora.ASC-CDL OpenFX effect, rendered on
// OpenCL by the effect's kernel inside our OpenFX host. The grade comes from the command line or an ASC
// CDL file; images (single files, several, or frame sequences) are read and written with OpenImageIO,
// keeping each file's header and other channels, and each output is put in place only when complete.
#include "cdl_file.h"
#include "frame_run.h"
#include "frame_sequence.h"
#include "gpu_grade.h"
#include "grade_options.h"
#include "image_file.h"
#include "interrupt_cleanup.h"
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

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};

// A colour chart: four rows of six patches (the familiar colour-checker colours, sRGB-encoded), then a
// grey ramp from black to white and a band of fully saturated hues. Values lie in [0, 1].
Image makeChart() {
    static const float kPatches[24][3] = {
        {0.45f, 0.32f, 0.26f}, {0.76f, 0.59f, 0.51f}, {0.38f, 0.48f, 0.61f}, {0.35f, 0.42f, 0.26f},
        {0.51f, 0.50f, 0.69f}, {0.39f, 0.74f, 0.67f}, {0.85f, 0.48f, 0.18f}, {0.29f, 0.36f, 0.64f},
        {0.76f, 0.33f, 0.38f}, {0.36f, 0.24f, 0.42f}, {0.62f, 0.73f, 0.25f}, {0.89f, 0.63f, 0.18f},
        {0.17f, 0.24f, 0.58f}, {0.28f, 0.58f, 0.29f}, {0.69f, 0.19f, 0.22f}, {0.93f, 0.78f, 0.12f},
        {0.73f, 0.33f, 0.58f}, {0.00f, 0.52f, 0.63f}, {0.95f, 0.95f, 0.95f}, {0.78f, 0.78f, 0.78f},
        {0.63f, 0.63f, 0.63f}, {0.48f, 0.48f, 0.48f}, {0.33f, 0.33f, 0.33f}, {0.20f, 0.20f, 0.20f},
    };
    Image chart;
    chart.width = 970; // a gap on either side of six patches
    chart.height = 800;
    chart.rgba.assign(static_cast<std::size_t>(chart.width) * chart.height * 4, 0.0f);
    const int patch = 150, gap = 10, top = 20;
    for (int y = 0; y < chart.height; ++y) {
        for (int x = 0; x < chart.width; ++x) {
            float* px = &chart.rgba[(static_cast<std::size_t>(y) * chart.width + x) * 4];
            px[0] = px[1] = px[2] = 0.08f;
            px[3] = 1.0f;
            const int col = (x - gap) / (patch + gap), row = (y - top) / (patch + gap);
            const int inX = (x - gap) % (patch + gap), inY = (y - top) % (patch + gap);
            if (y >= top && row < 4 && col < 6 && x >= gap && inX < patch && inY < patch) {
                const float* c = kPatches[row * 6 + col];
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
            } else if (y >= 670 && y < 725) {
                const float t = static_cast<float>(x) / (chart.width - 1);
                px[0] = px[1] = px[2] = t;
            } else if (y >= 735 && y < 790) {
                const float h = 6.0f * static_cast<float>(x) / chart.width;
                const float f = h - std::floor(h);
                const int sector = static_cast<int>(h) % 6;
                const float rgb[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                                         {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
                px[0] = rgb[sector][0];
                px[1] = rgb[sector][1];
                px[2] = rgb[sector][2];
            }
        }
    }
    return chart;
}


bool writeChart(const std::string& path, std::string* error) {
    const Image chart = makeChart();
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = "cannot write " + path + ": no image writer for this file type";
        return false;
    }
    auto pending = PendingFile::create(path, error);
    if (!pending) {
        return false;
    }
    PendingFileProxy proxy(*pending);
    if (out->supports("ioproxy")) {
        out->set_ioproxy(&proxy);
    }
    const bool png = std::string(out->format_name()) == "png";
    const OIIO::ImageSpec header(chart.width, chart.height, 4, png ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT);
    if (!out->open(pending->tempPath(), header) || !out->write_image(OIIO::TypeDesc::FLOAT, chart.rgba.data()) ||
        !out->close()) {
        pending->fail("cannot write " + path + ": " + out->geterror());
    }
    out.reset();
    proxy.close();
    return pending->commit(error);
}

std::optional<SampleDepth> sampleDepth(std::optional<velmora::ofxhost::PixelDepth> depth) {
    if (!depth) {
        return std::nullopt;
    }
    switch (*depth) {
    case velmora::ofxhost::PixelDepth::Byte: return SampleDepth::Byte;
    case velmora::ofxhost::PixelDepth::Short: return SampleDepth::Short;
    case velmora::ofxhost::PixelDepth::Half: return SampleDepth::Half;
    case velmora::ofxhost::PixelDepth::Float: return SampleDepth::Float;
    }
    return std::nullopt;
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
    config.depth = sampleDepth(options.depth);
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

    const int code = frames.grade([&](void* source, void* output, int width, int height, SampleDepth depth,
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
    removeTemporaryFilesOnInterrupt();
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
