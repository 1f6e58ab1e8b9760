#pragma once
// One worker thread that runs the jobs handed to it, one after another.
// Jobs are handed over and taken under a standard mutex, so everything the
// handing thread wrote before is visible to the job; a job that ends
// before the worker is destroyed is always run to its end.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brevanta::app {

class PollWorker {
public:
    PollWorker();
    // Runs the job in progress to its end, drops the ones not started, joins.
    ~PollWorker();

    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    void run(std::function<void()> job);
    // True on the worker thread.
    bool isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace brevanta::app
