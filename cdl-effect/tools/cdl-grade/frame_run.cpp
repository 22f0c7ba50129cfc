#include "frame_run.h"

#include <deque>
#include <new>

namespace velmora::cdlgrade {

struct FrameRun::Slot {
    std::size_t job = 0;
    InputFrame frame;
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
      free_(std::make_unique<Queue<Slot*>>()), toGrade_(std::make_unique<Queue<Slot*>>()),
      toWrite_(std::make_unique<Queue<Slot*>>()) {
    const std::size_t slots = std::min<std::size_t>(std::max(config_.slots, 1), std::max<std::size_t>(jobs_.size(), 1));
    for (std::size_t i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_->push(slots_.back().get());
    }
}

FrameRun::~FrameRun() {
    abandon();
    toGrade_->close();
    toWrite_->close();
    if (reader_.joinable()) {
        reader_.join();
    }
    if (writer_.joinable()) {
        writer_.join();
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

void FrameRun::failed(std::size_t job, int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)job;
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

void FrameRun::readAll() {
    for (std::size_t job = 0; job < jobs_.size() && !stopping(); ++job) {
        const std::optional<Slot*> next = free_->pop();
        if (!next) {
            break;
        }
        Slot* slot = *next;
        slot->job = job;
        std::string error;
        const FrameJob& j = jobs_[job];
        std::optional<FrameLimits> limits;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            limitsKnown_.wait(lock, [&] { return limits_.has_value() || abandoned_; });
            limits = limits_;
        }
        if (!limits) {
            break;
        }
        bool ok = openFrame(j.input, j.output, config_.depth, &slot->frame, &error);
        if (ok && !checkFrame(slot->frame.spec, slot->frame.depth, *limits, &error)) {
            error = "cannot read image " + j.input + ": " + error;
            ok = false;
        }
        if (ok) {
            try {
                const std::size_t bytes = slot->frame.rgbaBytes();
                if (slot->source.size() < bytes) {
                    slot->source = PixelMemory();
                    slot->source = PixelMemory(bytes);
                }
                if (slot->graded.size() < bytes) {
                    slot->graded = PixelMemory();
                    slot->graded = PixelMemory(bytes);
                }
                ok = readFrame(&slot->frame, slot->source.data(), &error);
            } catch (const std::bad_alloc&) {
                error = "cannot read image " + j.input + ": out of memory";
                ok = false;
            }
        }
        if (!ok) {
            slot->frame = InputFrame();
            failed(job, kReadFailed, error);
            free_->push(slot);
            continue;
        }
        toGrade_->push(slot);
    }
    toGrade_->close();
}

void FrameRun::writeAll() {
    while (const std::optional<Slot*> next = toWrite_->pop()) {
        Slot* slot = *next;
        {
            std::string error;
            if (writeFrame(slot->frame, slot->graded.data(), jobs_[slot->job].output, &error)) {
                succeeded();
            } else {
                failed(slot->job, kWriteFailed, error);
            }
        }
        slot->frame = InputFrame();
        free_->push(slot);
    }
}

int FrameRun::grade(const GradeStep& step) {
    writer_ = std::thread([this] { writeAll(); });
    while (const std::optional<Slot*> next = toGrade_->pop()) {
        Slot* slot = *next;
        std::string error;
        const InputFrame& f = slot->frame;
        bool ok = false;
        try {
            ok = step(slot->source.data(), slot->graded.data(), f.spec.width, f.spec.height, f.depth, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!ok) {
            failed(slot->job, kRenderFailed, "cannot grade " + f.path + ": " + error);
            slot->frame = InputFrame();
            free_->push(slot);
            continue;
        }
        toWrite_->push(slot);
    }
    toWrite_->close();
    writer_.join();
    if (reader_.joinable()) {
        reader_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
}

} // namespace velmora::cdlgrade
