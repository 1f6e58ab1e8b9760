/*
 * One process-wide Pool keeps the job queue, its threads and the relay object under a single
 * mutex. post() queues a job for a worker, which runs it with the lock released; toGuiThread()
 * carries the answer back as a call queued to the relay's thread. stop(), reached from shutdown(),
 * the application's exit routine and the Pool's destructor, puts the Pool back to its initial
 * state.
 */
#include "app/requisites_pool.h"

#include "app/gui_hand_over.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace brevanta::app::requisites {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
    // Lives on the GUI thread; answers are queued calls to it.
    QObject* relay = nullptr;
    bool cleanupRegistered = false;

    ~Pool() { stop(); }

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    }

    void stop() {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
            // Taken out under the lock but joined without it: a worker needs the mutex to see
            // stopping, and a job still running may need it in toGuiThread().
            running.swap(threads);
        }
        wake.notify_all();
        for (std::thread& t : running)
            t.join();
        std::lock_guard<std::mutex> lock(mutex);
        // Cleared only after the joins; a worker that missed the flag would go back to waiting and
        // never be joined.
        stopping = false;
        cleanupRegistered = false;
        delete relay;
        relay = nullptr;
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

void stopAtExit() {
    pool().stop();
}

} // namespace

void post(std::function<void()> job) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.relay)
            p.relay = new QObject; // made on the GUI thread, where lookups start
        if (!p.cleanupRegistered && QCoreApplication::instance()) {
            qAddPostRoutine(stopAtExit);
            p.cleanupRegistered = true;
        }
        p.queue.push_back(std::move(job));
        // With a limit of 2, the first two calls start a thread each, even if the first is idle;
        // the third only queues.
        if (p.threads.size() < static_cast<size_t>(kPoolThreads))
            p.threads.emplace_back([&p] { p.run(); });
    }
    p.wake.notify_one();
}

void toGuiThread(std::function<void()> deliver) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.relay && !p.stopping)
        queueToThreadOf(p.relay, std::move(deliver));
}

void shutdown() {
    pool().stop();
}

} // namespace brevanta::app::requisites
