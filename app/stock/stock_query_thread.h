#pragma once
// The stock screen's reads on a thread of their own, over a read-only
// connection of their own to "chz.db": the window's thread hands a question
// over and waits for the answer at most a frame's time. An answer that takes
// longer is handed to the question's `late` step on this thread when it
// comes; the asker posts it where it belongs. A newer question of the same
// kind drops an older one still waiting and cuts short one in progress, whose
// answer is then never given.
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brevanta::services::chz {
class ChzStockReader;
}

class StockQueryThread {
public:
    using Reader = brevanta::services::chz::ChzStockReader;
    using Job = std::function<QVariant(Reader&)>;

    struct Answer {
        bool ready = false; // false: not within the wait, or dropped
        QVariant value;
        QString error; // the job's failure; value is then empty
    };
    using Late = std::function<void(const Answer&)>;

    // The kinds of question; a newer one replaces an older one of its kind.
    enum Kind { Rows, Codes, StockView, LoadsView, KindCount };

    explicit StockQueryThread(std::string path);
    ~StockQueryThread();
    StockQueryThread(const StockQueryThread&) = delete;
    StockQueryThread& operator=(const StockQueryThread&) = delete;

    // Asks; waits up to `wait` for the answer. Not ready: `late` gets it
    // when it comes, on this thread, unless a newer question of the kind came
    // first.
    Answer ask(Kind kind, Job job, std::chrono::milliseconds wait, Late late);

private:
    struct Ticket;
    void run();

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Ticket>> queue_;
    std::shared_ptr<Ticket> running_;
    Reader* reader_ = nullptr; // made and used on the thread
    bool stop_ = false;
    std::thread thread_;
};
