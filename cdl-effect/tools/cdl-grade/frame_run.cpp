/*
 * Moves bands of pixel rows through the run in a fixed set of slots. A slot goes from the free
 * queue to the reader, then to the grading thread, then to the queue of the writer that owns the
 * frame, and back to the free queue, so a slow stage holds the others up instead of letting memory
 * grow. The slot's owner is whichever thread popped it last, so its pixels need no lock. Outcomes,
 * progress shares, limits and stage times are shared under one mutex. The run needs start and
 * setLimits (or abandon) before grade can come to an end.
 */
#include "frame_run.h"

#include "message_text.h"
#include "pixel_memory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <new>

namespace velmora::cdlgrade {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the exception being handled says. Each worker thread is a boundary: an exception fails the
// frame it was working on, with this as the reason, instead of ending the process.
std::string exceptionReason() {
    // Rethrows the exception in flight to find its type, so this must be called from inside a
    // catch block; with no exception being handled, the bare throw ends the process.
    // std::bad_alloc has to come first, since it is also a std::exception.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return firstLine(e.what());
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace

// One frame on its way: read by the reader, written by the writer, band after band.
struct FrameRun::Frame {
    std::size_t job = 0;
    InputFrame input;
    FrameWriter writer;              // the writer thread's
    std::uint64_t pixels = 0;        // of all its images
    std::uint64_t written = 0;       // the writer thread's count of those written
    std::atomic<bool> failed{false}; // the frame's failure is recorded; its other bands are dropped
};

// Rows [first, first + count) of one image of a frame, read and graded.
struct FrameRun::Slot {
    // Each slot in flight shares ownership of its frame, so the frame outlives the reader's move
    // to the next job and goes away when its last band has been released.
    std::shared_ptr<Frame> frame;
    int image = 0;
    int first = 0;
    int count = 0;
    bool last = false; // the frame's last band
    PixelMemory source;
    PixelMemory graded;
    PixelMemory carried; // every channel of the band, for images that carry other channels
};

// A first-in, first-out queue between threads. Closing it refuses nothing: items already queued,
// or pushed later, can still be popped, and pop reports the end once the queue is both closed and
// empty. Writers rely on this when they return slots after abandon has closed the free queue.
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
        // Wakes all waiters, because closing has to release each of them, while a pushed item can
        // serve just one.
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
      outcomes_(jobs_.size()) {
    // One queue for each writer, and at least one even if the configuration says zero, since grade
    // picks the queue by the job number modulo their count. With 3 writers, frames 0, 3 and 6
    // share the first queue and frames 1 and 4 the second.
    for (int i = 0; i < std::max(config_.writers, 1); ++i) {
        toWrite_.push_back(std::make_unique<Queue<Slot*>>());
    }
    for (int i = 0; i < std::max(config_.slots, 1); ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_->push(slots_.back().get());
    }
}

// Order matters here: abandon frees a reader waiting for limits or for a free slot, and closing
// the other queues ends the loops that pop from them. Only then can the joins return. A
// std::thread still joinable when destroyed would end the process.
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

void FrameRun::start() {
    reader_ = std::thread([this] { readAll(); });
}

void FrameRun::setLimits(const FrameLimits& limits) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limits_ = limits;
        // The slot count replaces whatever the caller put here, so that the reader's frame checks
        // reckon with the number of bands really in flight. The reader copies the limits once, so
        // a later call changes nothing for it.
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

// May be called from any of the three stages. The atomic exchange lets the first caller through,
// so a frame keeps its first failure and is reported once. The mutex is not recursive, and the
// report callback runs while it is held, so that callback must not call back into this run.
void FrameRun::failed(Frame& frame, int code, const std::string& message) {
    if (frame.failed.exchange(true)) {
        return; // recorded already
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[frame.job] = Outcome{true, code, message};
    if (config_.failFast) {
        stop_ = true;
    }
    reportSettled(false);
}

void FrameRun::succeeded(const Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[frame.job].settled = true;
    reportSettled(false);
}

void FrameRun::bandWritten(const Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame of 2000 x 1000 pixels with its first 256 rows written counts as 512000 / 2000000 =
    // 0.256. A frame without pixels counts as 0 rather than dividing by zero.
    partial_[frame.job] = frame.pixels > 0 ? static_cast<double>(frame.written) / frame.pixels : 0.0;
    showPartial();
}

void FrameRun::showPartial() {
    double frames = 0;
    for (const auto& [job, share] : partial_) {
        frames += share;
    }
    progress_.underWay(frames);
    partialShown_ = true;
}

void FrameRun::reportSettled(bool all) {
    // Messages first, then the count: a message is never printed over a line drawn for the frames it
    // waited for.
    std::vector<bool> ended;
    // Stops at the first frame that has not ended, which keeps the reports in frame order. If
    // frame 2 fails while frames 0 and 1 are under way, nothing is printed; once 0 and then 1
    // settle, the call for 1 reports both 1 and 2. With `all`, unsettled frames are passed over
    // instead.
    for (; reported_ < outcomes_.size() && (all || outcomes_[reported_].settled); ++reported_) {
        const Outcome& outcome = outcomes_[reported_];
        partial_.erase(reported_);
        if (!outcome.settled) {
            continue; // stopped before it ended
        }
        if (outcome.code != 0) {
            progress_.clear();
            report_(outcome.message);
        }
        ended.push_back(outcome.code == 0);
    }
    for (const bool ok : ended) {
        progress_.frameDone(ok);
    }
    if (partialShown_ && !ended.empty()) {
        showPartial();
    }
}

// The pointer to member selects which stage's total grows, so the three stages share one locked
// addition. The clock is read before the lock, which keeps waiting for the mutex out of the time.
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
    // Limits are still empty when the run was abandoned before they came; then no job is opened
    // and the function goes straight to closing the grading queue.
    for (std::size_t job = 0; limits && job < jobs_.size() && !stopping(); ++job) {
        const FrameJob& j = jobs_[job];
        auto frame = std::make_shared<Frame>();
        frame->job = job;
        std::string error;
        auto started = std::chrono::steady_clock::now();
        InputFrame& in = frame->input;
        std::vector<int> rows;
        try {
            if (!openFrame(j.input, j.output, config_.depth, &frame->input, &error, *limits, config_.allowLoss)) {
                failed(*frame, frame->input.outputCannotHold ? kCannotHold : kReadFailed, error);
                continue;
            }
            for (const FrameImage& image : in.images) {
                rows.push_back(bandRows(image, config_.bandBytes));
                // Each image is checked with its own band height before any slot memory is
                // reserved for the frame. A refusal leaves the frame marked failed, so the band
                // loop below does not start.
                if (!checkFrame(image.header, image.depth, *limits, &error, rows.back(), image.colourSets(),
                                image.carried.pixelBytes)) {
                    failed(*frame, kReadFailed, "cannot read image " + j.input + ": " + error);
                    break;
                }
            }
        } catch (...) {
            failed(*frame, kReadFailed, "cannot read image " + j.input + ": " + exceptionReason());
            continue;
        }
        for (const FrameImage& image : in.images) {
            frame->pixels += static_cast<std::uint64_t>(image.header.width) *
                             static_cast<std::uint64_t>(image.header.height);
        }
        addTime(&StageTimes::read, started);
        for (std::size_t i = 0; i < in.images.size() && !frame->failed; ++i) {
            const FrameImage& image = in.images[i];
            for (int first = 0; first < image.header.height; first += rows[i]) {
                const std::optional<Slot*> next = free_->pop();
                if (!next) {
                    return; // abandoned
                }
                // Restarts the clock after the wait for a free slot, so that time spent held up by
                // grading or writing is not counted as reading.
                started = std::chrono::steady_clock::now();
                Slot* slot = *next;
                slot->frame = frame;
                slot->image = static_cast<int>(i);
                slot->first = first;
                slot->count = std::min(rows[i], image.header.height - first);
                // True for one band of a frame: the bottom one of its last image. For 1000 rows in
                // bands of 256, the bands start at 0, 256, 512 and 768; the last has 232 rows, and
                // 768 + 232 reaches 1000.
                slot->last = i + 1 == in.images.size() && first + slot->count >= image.header.height;
                // False when the run was stopped while this frame was still sound. Such a frame is
                // dropped below without going through failed(), so it gets no outcome and no
                // message.
                bool ok = !stopping() || frame->failed;
                try {
                    if (ok && !frame->failed) {
                        slot->source.reserve(image.rgbaBytes(slot->count));
                        slot->graded.reserve(image.rgbaBytes(slot->count));
                        slot->carried.reserve(image.carriedBytes(slot->count));
                        ok = readBand(&in, slot->image, first, slot->count, slot->source.data(),
                                      slot->carried.data(), &error);
                        if (ok && slot->last) {
                            ok = closeInput(&in, &error);
                        }
                        if (!ok) {
                            failed(*frame, kReadFailed, error);
                        }
                    }
                } catch (...) {
                    ok = false;
                    failed(*frame, kReadFailed, "cannot read image " + j.input + ": " + exceptionReason());
                }
                addTime(&StageTimes::read, started);
                if (!ok) {
                    frame->failed = true; // stopped: the frame is dropped unreported
                }
                // Also a dropped band goes on, so that the writer drops what it began of the frame.
                toGrade_->push(slot);
                // One dropped band is enough to tell the writer; the outer loop then sees the flag
                // and leaves the frame's other images unread.
                if (frame->failed) {
                    break;
                }
            }
        }
    }
    toGrade_->close();
}

// Runs on each writer thread until its queue is closed and drained. Bands of one frame arrive here
// in reading order and on one thread, which is why the frame's writer and its written count are
// used without a lock.
void FrameRun::writeAll(Queue<Slot*>& queue) {
    while (const std::optional<Slot*> next = queue.pop()) {
        Slot* slot = *next;
        Frame& frame = *slot->frame;
        const auto started = std::chrono::steady_clock::now();
        if (!frame.failed) {
            std::string error;
            const std::string& output = jobs_[frame.job].output;
            bool ok = false;
            try {
                // The output is opened on the first band of the first image; for later bands the
                // conditions before the call are already true and it is skipped.
                ok = slot->image > 0 || slot->first > 0 || frame.writer.open(frame.input, output, &error);
                if (ok) {
                    ok = frame.writer.writeBand(frame.input, slot->image, slot->first, slot->count,
                                                slot->graded.data(), slot->carried.data(), &error);
                }
                if (ok && slot->last) {
                    ok = frame.writer.finish(&error);
                    if (ok) {
                        succeeded(frame);
                    }
                } else if (ok) {
                    // The share of a frame written so far, for the progress line within large frames.
                    const FrameImage& image = frame.input.images[static_cast<std::size_t>(slot->image)];
                    frame.written += static_cast<std::uint64_t>(image.header.width) *
                                     static_cast<std::uint64_t>(slot->count);
                    bandWritten(frame);
                }
            } catch (...) {
                error = "cannot write " + output + ": " + exceptionReason();
                ok = false;
            }
            if (!ok) {
                failed(frame, kWriteFailed, error);
            }
        }
        if (frame.failed) {
            // Reached for each band that arrives after the failure, and possibly before the output
            // was ever opened, so discard has to bear repeated and early calls.
            frame.writer.discard();
        }
        addTime(&StageTimes::write, started);
        // Lets go of the frame before the slot is handed back, because the reader may fill the
        // slot as soon as it is in the free queue. This may destroy the frame, so `frame` must not
        // be used afterwards.
        slot->frame.reset();
        free_->push(slot);
    }
}

// Runs once for each object, since it closes the writers' queues and joins their threads at the
// end. It keeps popping until the reader closes the grading queue, so without start it would wait
// forever.
int FrameRun::grade(const GradeStep& step) {
    for (auto& queue : toWrite_) {
        writers_.emplace_back([this, q = queue.get()] { writeAll(*q); });
    }
    while (const std::optional<Slot*> next = toGrade_->pop()) {
        Slot* slot = *next;
        Frame& frame = *slot->frame;
        const FrameImage& image = frame.input.images[static_cast<std::size_t>(slot->image)];
        // Failed bands and images with no colour skip the step but are still passed on: the writer
        // has to discard or write them and return the slot. A band of 256 rows with 3 sets of
        // colour is graded as one image 768 rows tall.
        if (!frame.failed && image.colourSets() > 0) {
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            bool ok = false;
            try {
                // The sets of colour lie one below the other: one image as many times as tall.
                ok = step(slot->source.data(), slot->graded.data(), image.header.width,
                          slot->count * image.colourSets(), image.depth, &error);
            } catch (...) {
                error = exceptionReason();
            }
            if (!ok) {
                failed(frame, kRenderFailed, "cannot grade " + frame.input.path + ": " + error);
            }
            addTime(&StageTimes::grade, started);
        }
        // A frame's bands all go to one writer, in order.
        toWrite_[frame.job % toWrite_.size()]->push(slot);
    }
    // Closed after the last push, so each writer finishes what is queued and then ends. The joins
    // must come before the final report, which would otherwise pass over frames still being
    // written.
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
    reportSettled(true); // frames that never ended (stopped) report nothing
    for (const Outcome& outcome : outcomes_) {
        // Stopped frames keep code 0 and are passed over, so the result is that of the earliest
        // frame with a recorded failure, not of the failure that happened first.
        if (outcome.code != 0) {
            return outcome.code;
        }
    }
    return 0;
}

FrameRun::StageTimes FrameRun::stageTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

} // namespace velmora::cdlgrade
