#include "chunk_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::cdlgrade {

namespace {

struct Batch {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::size_t next = 0; // the next index to hand out
    std::size_t ended = 0;
    std::condition_variable finished;
};

class Pool {
public:
    Pool() {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i) {
            std::thread([this] { work(); }).detach(); // the pool lives as long as the process
        }
    }

    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        Batch batch;
        batch.task = &task;
        batch.count = count;
        std::unique_lock<std::mutex> lock(mutex_);
        batches_.push_back(&batch);
        ready_.notify_all();
        // The caller works on its own batch only, so it never waits behind another's long block.
        while (batch.next < batch.count) {
            const std::size_t i = batch.next++;
            if (batch.next == batch.count) {
                drop(&batch);
            }
            lock.unlock();
            task(i);
            lock.lock();
            ++batch.ended;
        }
        batch.finished.wait(lock, [&] { return batch.ended == batch.count; });
    }

private:
    void drop(Batch* batch) { batches_.erase(std::remove(batches_.begin(), batches_.end(), batch), batches_.end()); }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !batches_.empty(); });
            Batch* batch = batches_.front();
            const std::size_t i = batch->next++;
            if (batch->next == batch->count) {
                drop(batch);
            }
            lock.unlock();
            (*batch->task)(i);
            lock.lock();
            if (++batch->ended == batch->count) {
                batch->finished.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Batch*> batches_; // those with indices left to hand out
};

} // namespace

void runChunks(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) {
        return;
    }
    if (count == 1) {
        task(0);
        return;
    }
    static Pool* pool = new Pool; // never destroyed: its threads may still wait when the process exits
    pool->run(count, task);
}

} // namespace velmora::cdlgrade
