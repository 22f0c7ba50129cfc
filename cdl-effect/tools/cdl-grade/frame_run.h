// A run over one or many frames in three overlapping stages: a reader thread reads the next band of rows
// straight into the OpenCL layout, the calling thread grades the current one, and a writer thread
// writes the one before, so that reading and writing overlap within an image and across frames. Every
// image of a frame (each part, each MIP level) goes through in bands, scanline and tiled files alike, so
// a fixed number of slots bounds the memory, whatever the size and length of the run.
//
// Failures are reported, and decide the exit code, in frame order, whatever order they happen in. An
// exception on any of the three threads (out of memory included) fails the frame it was working on.
#pragma once

#include "exit_codes.h"
#include "frame_limits.h"
#include "frame_reader.h"
#include "frame_sequence.h"
#include "frame_writer.h"
#include "progress_line.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::cdlgrade {

// Grades width x height pixels of a depth from the first memory into the second; false with a reason.
using GradeStep = std::function<bool(void* source, void* output, int width, int height, PixelDepth depth,
                                     std::string* error)>;

struct FrameRunConfig {
    std::optional<PixelDepth> depth; // the output's pixel format, when asked for
    bool allowLoss = false;          // outputs may drop channels or alpha their type cannot hold
    bool failFast = false;           // no frame is read after a failure; those already read are finished
    // Bands in flight: being read, graded, written.
    int slots = 4;
    // Frames written at the same time (each by its own thread, band after band); compression is the
    // largest share of the work, and one frame's blocks alone leave threads idle between its bands.
    int writers = 1;
    // Rows per band: about this many bytes of the working layout. A band's blocks are compressed in
    // parallel, so a band of a 4K frame holds a few dozen of them.
    std::size_t bandBytes = 16u << 20;
};

class FrameRun {
public:
    // `report` prints one failure line; it is called with the progress line cleared.
    FrameRun(std::vector<FrameJob> jobs, FrameRunConfig config, ProgressLine& progress,
             std::function<void(const std::string&)> report);
    ~FrameRun(); // abandons the run if it is still going

    // Starts reading; pixel memory is taken only once the limits are known.
    void start();
    void setLimits(const FrameLimits& limits);
    // Stops reading (the grading side could not start).
    void abandon();

    // Grades every frame that was read, on this thread, until all are written. The exit code of the
    // first frame in frame order that failed, or 0.
    int grade(const GradeStep& step);

    // Seconds spent in each stage, summed over the frames (the stages overlap).
    struct StageTimes {
        double read = 0, grade = 0, write = 0;
    };
    StageTimes stageTimes() const;

private:
    struct Frame;
    struct Slot;
    template <typename T> class Queue;

    void readAll();
    void writeAll(Queue<Slot*>& queue);
    void failed(Frame& frame, int code, const std::string& message);
    void succeeded(const Frame& frame);
    void bandWritten(const Frame& frame); // a band that is not the frame's last
    void reportSettled(bool all);         // with mutex_ held
    void showPartial();                   // with mutex_ held
    bool stopping() const;
    void addTime(double StageTimes::*stage, std::chrono::steady_clock::time_point started);

    std::vector<FrameJob> jobs_;
    FrameRunConfig config_;
    ProgressLine& progress_;
    std::function<void(const std::string&)> report_;

    std::vector<std::unique_ptr<Slot>> slots_;
    std::unique_ptr<Queue<Slot*>> free_, toGrade_;
    std::vector<std::unique_ptr<Queue<Slot*>>> toWrite_; // one for each writer
    std::thread reader_;
    std::vector<std::thread> writers_;

    mutable std::mutex mutex_;
    std::condition_variable limitsKnown_;
    std::optional<FrameLimits> limits_;
    bool abandoned_ = false;
    bool stop_ = false;
    // Each frame's end, reported once every frame before it has ended.
    struct Outcome {
        bool settled = false;
        int code = 0;
        std::string message;
    };
    std::vector<Outcome> outcomes_;
    std::size_t reported_ = 0;              // frames before this one are reported
    std::map<std::size_t, double> partial_; // the written share of frames not yet reported
    bool partialShown_ = false;
    StageTimes times_;
};

} // namespace velmora::cdlgrade
