/*
 * A mutex-guarded queue feeds one thread: run() appends and wakes it, and loop() takes the oldest
 * job and calls it with the lock released, so a job may itself call run().
 */
#include "app/poll_worker.h"

namespace brevanta::app {

// thread_ is declared last, so the mutex, queue and flag exist before loop() starts.
PollWorker::PollWorker() : thread_([this] { loop(); }) {}

PollWorker::~PollWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void PollWorker::run(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PollWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace brevanta::app
