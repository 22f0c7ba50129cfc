#include "frame_run.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <new>

namespace velmora::cdlgrade {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// One frame on its way: read by the reader, written by the writer, band after band.
struct FrameRun::Frame {
    std::size_t job = 0;
    InputFrame input;
    bool bands = false;
    FrameWriter writer;              // the writer thread's
    std::atomic<bool> failed{false}; // the frame's failure is reported; its other bands are dropped
};

// Rows [first, first + count) of a frame, read and graded (the whole frame when it is not in bands).
struct FrameRun::Slot {
    std::shared_ptr<Frame> frame;
    int first = 0;
    int count = 0;
    bool last = false;
    PixelMemory source;
    PixelMemory graded;
};

template <typename T> class FrameRun::Queue {
public:
    void push(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(value));
        }
        changed_.notify_one();
    }
    // Blocks until an item comes or the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool closed_ = false;
};

FrameRun::FrameRun(std::vector<FrameJob> jobs, FrameRunConfig config, ProgressLine& progress,
                   std::function<void(const std::string&)> report)
    : jobs_(std::move(jobs)), config_(config), progress_(progress), report_(std::move(report)),
      free_(std::make_unique<Queue<Slot*>>()), toGrade_(std::make_unique<Queue<Slot*>>()) {
    for (int i = 0; i < std::max(config_.writers, 1); ++i) {
        toWrite_.push_back(std::make_unique<Queue<Slot*>>());
    }
    for (int i = 0; i < std::max(config_.slots, 1); ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_->push(slots_.back().get());
    }
}

FrameRun::~FrameRun() {
    abandon();
    toGrade_->close();
    for (auto& queue : toWrite_) {
        queue->close();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    for (std::thread& writer : writers_) {
        if (writer.joinable()) {
            writer.join();
        }
    }
}

void FrameRun::start() { reader_ = std::thread([this] { readAll(); }); }

void FrameRun::setLimits(const FrameLimits& limits) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limits_ = limits;
        limits_->framesInFlight = static_cast<int>(slots_.size());
    }
    limitsKnown_.notify_all();
}

void FrameRun::abandon() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        stop_ = true;
    }
    limitsKnown_.notify_all();
    free_->close();
}

bool FrameRun::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void FrameRun::failed(Frame& frame, int code, const std::string& message) {
    if (frame.failed.exchange(true)) {
        return; // reported already
    }
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.clear();
    report_(message);
    progress_.frameDone(false);
    if (exitCode_ == 0) {
        exitCode_ = code;
    }
    if (config_.failFast) {
        stop_ = true;
    }
}

void FrameRun::succeeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.frameDone(true);
}

void FrameRun::addTime(double FrameRun::StageTimes::*stage, std::chrono::steady_clock::time_point started) {
    const double seconds = secondsSince(started);
    std::lock_guard<std::mutex> lock(mutex_);
    times_.*stage += seconds;
}

void FrameRun::readAll() {
    std::optional<FrameLimits> limits;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        limitsKnown_.wait(lock, [&] { return limits_.has_value() || abandoned_; });
        limits = limits_;
    }
    for (std::size_t job = 0; limits && job < jobs_.size() && !stopping(); ++job) {
        const FrameJob& j = jobs_[job];
        auto frame = std::make_shared<Frame>();
        frame->job = job;
        std::string error;
        auto started = std::chrono::steady_clock::now();
        if (!openFrame(j.input, j.output, config_.depth, &frame->input, &error)) {
            failed(*frame, kReadFailed, error);
            continue;
        }
        InputFrame& in = frame->input;
        frame->bands = inBands(in);
        const int rows = frame->bands ? bandRows(in, config_.bandBytes) : in.header.height;
        if (!checkFrame(in.header, in.depth, *limits, &error, frame->bands ? rows : 0)) {
            failed(*frame, kReadFailed, "cannot read image " + j.input + ": " + error);
            continue;
        }
        addTime(&StageTimes::read, started);
        for (int first = 0; first < in.header.height; first += rows) {
            const std::optional<Slot*> next = free_->pop();
            if (!next) {
                return; // abandoned
            }
            started = std::chrono::steady_clock::now();
            Slot* slot = *next;
            slot->frame = frame;
            slot->first = first;
            slot->count = std::min(rows, in.header.height - first);
            slot->last = first + slot->count >= in.header.height;
            bool ok = !stopping() || frame->failed;
            try {
                const std::size_t bytes =
                    static_cast<std::size_t>(in.header.width) * slot->count * 4 * sampleBytes(in.depth);
                for (PixelMemory* memory : {&slot->source, &slot->graded}) {
                    if (ok && memory->size() < bytes) {
                        *memory = PixelMemory();
                        *memory = PixelMemory(bytes);
                    }
                }
                if (ok && !frame->failed) {
                    ok = frame->bands ? readRows(&in, first, slot->count, slot->source.data(), &error)
                                      : readFrame(&in, slot->source.data(), &error);
                    if (ok && frame->bands && slot->last) {
                        ok = closeInput(&in, &error);
                    }
                    if (!ok) {
                        failed(*frame, kReadFailed, error);
                    }
                }
            } catch (const std::bad_alloc&) {
                failed(*frame, kReadFailed, "cannot read image " + j.input + ": out of memory");
            }
            addTime(&StageTimes::read, started);
            if (!ok) {
                frame->failed = true; // stopped: the frame is dropped unreported
            }
            // Also a dropped band goes on, so that the writer drops what it began of the frame.
            toGrade_->push(slot);
            if (frame->failed) {
                break;
            }
        }
    }
    toGrade_->close();
}

void FrameRun::writeAll(Queue<Slot*>& queue) {
    while (const std::optional<Slot*> next = queue.pop()) {
        Slot* slot = *next;
        Frame& frame = *slot->frame;
        const auto started = std::chrono::steady_clock::now();
        if (!frame.failed) {
            std::string error;
            const std::string& output = jobs_[frame.job].output;
            bool ok = slot->first > 0 || frame.writer.open(frame.input, output, &error);
            if (ok) {
                ok = frame.bands ? frame.writer.writeRows(frame.input, slot->first, slot->count, slot->graded.data(), &error)
                                 : frame.writer.writeAll(frame.input, slot->graded.data(), &error);
            }
            if (ok && slot->last) {
                ok = frame.writer.finish(&error);
                if (ok) {
                    succeeded();
                }
            }
            if (!ok) {
                failed(frame, kWriteFailed, error);
            }
        }
        if (frame.failed) {
            frame.writer.discard();
        }
        addTime(&StageTimes::write, started);
        slot->frame.reset();
        free_->push(slot);
    }
}

int FrameRun::grade(const GradeStep& step) {
    for (auto& queue : toWrite_) {
        writers_.emplace_back([this, q = queue.get()] { writeAll(*q); });
    }
    while (const std::optional<Slot*> next = toGrade_->pop()) {
        Slot* slot = *next;
        Frame& frame = *slot->frame;
        if (!frame.failed) {
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            bool ok = false;
            try {
                ok = step(slot->source.data(), slot->graded.data(), frame.input.header.width, slot->count,
                          frame.input.depth, &error);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (!ok) {
                failed(frame, kRenderFailed, "cannot grade " + frame.input.path + ": " + error);
            }
            addTime(&StageTimes::grade, started);
        }
        // A frame's bands all go to one writer, in order.
        toWrite_[frame.job % toWrite_.size()]->push(slot);
    }
    for (auto& queue : toWrite_) {
        queue->close();
    }
    for (std::thread& writer : writers_) {
        writer.join();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
}

FrameRun::StageTimes FrameRun::stageTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

} // namespace velmora::cdlgrade
