#pragma once
// Reads that grow with the data, answered on a thread of their own over a
// read-only connection of their own, so that the window never waits for
// them: the window's thread hands a question over and waits for the answer
// at most a frame's time. An answer that takes longer is handed to the
// question's `late` step on this thread when it comes; the asker posts it
// where it belongs. A newer question of the same kind drops an older one
// still waiting and cuts short one in progress, whose answer is then never
// given.
//
// An answer changes hands whole: it is moved from this thread to the asker
// (or into the late step, which moves it on to the asker's thread), and this
// thread keeps no copy. A copy left here would share the answer's data, and
// its release on this thread would race the window's reads of that data,
// the data's count being kept inside Qt where a thread checker cannot see it.
//
// Reader is the connection's class: made on the thread by `open`, it offers
// handle() (the sqlite3 connection, watched for cancellation).
#include <sqlite3.h>

#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// The questions handed to every reading thread of the process and not yet
// done with (answered or dropped, the late step included), counted together.
// Nothing may copy the process while one is: a fork copies only the thread
// that forks, and a lock another thread holds at that moment (SQLite's own
// among them) stays held for ever in the copy.
class QueryThreadsAtRest {
public:
    // Returns once no question is outstanding on any reading thread. Only
    // the thread that asks questions may call it, or new ones come at once.
    static void wait() {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        s.none.wait(lock, [&] { return s.outstanding == 0; });
    }

    static void add(int change) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.outstanding += change;
        if (s.outstanding == 0)
            s.none.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable none;
        int outstanding = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
};

template <typename Reader> class QueryThread {
public:
    using Job = std::function<QVariant(Reader&)>;

    struct Answer {
        bool ready = false; // false: not within the wait, or dropped
        QVariant value;
        QString error; // the job's failure; value is then empty
    };
    // Takes the answer over; a step that keeps it moves it on.
    using Late = std::function<void(Answer)>;

    // `open` makes the connection on the thread; it throws with the reason
    // when it cannot, and every question is then answered with that reason.
    explicit QueryThread(std::function<std::unique_ptr<Reader>()> open) : open_(std::move(open)) {
        thread_ = std::thread([this] { run(); });
    }

    ~QueryThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            for (const auto& ticket : queue_)
                ticket->dropped = true;
            QueryThreadsAtRest::add(-static_cast<int>(queue_.size()));
            queue_.clear();
            if (running_) {
                running_->dropped = true;
                canceled_ = true;
            }
        }
        wake_.notify_all();
        thread_.join();
    }

    QueryThread(const QueryThread&) = delete;
    QueryThread& operator=(const QueryThread&) = delete;

    // Asks; waits up to `wait` for the answer. Not ready: `late` gets it when
    // it comes, on this thread, unless a newer question of the kind came first.
    Answer ask(int kind, Job job, std::chrono::milliseconds wait, Late late) {
        auto ticket = std::make_shared<Ticket>();
        ticket->kind = kind;
        ticket->job = std::move(job);
        ticket->late = std::move(late);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int outstanding = 1;
            for (auto it = queue_.begin(); it != queue_.end();) {
                if ((*it)->kind == kind) {
                    (*it)->dropped = true;
                    it = queue_.erase(it);
                    --outstanding;
                } else {
                    ++it;
                }
            }
            if (running_ && running_->kind == kind) {
                running_->dropped = true;
                canceled_ = true;
            }
            queue_.push_back(ticket);
            QueryThreadsAtRest::add(outstanding);
        }
        wake_.notify_one();
        std::unique_lock<std::mutex> lock(ticket->mutex);
        if (ticket->answered.wait_for(lock, wait, [&] { return ticket->done; }))
            return std::move(ticket->answer);
        ticket->abandoned = true;
        return {};
    }

    // Whether the question in progress has been cut short (a newer one of
    // its kind came, or the thread is ending): its reads may have stopped
    // early. Asked by a job on this thread.
    bool cutShort() const { return canceled_.load(); }

private:
    struct Ticket {
        int kind = 0;
        Job job;
        Late late;
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool abandoned = false; // the asker stopped waiting
        std::atomic<bool> dropped{false};
        Answer answer; // set only while the asker waits, taken by the asker
    };

    void run() {
        std::unique_ptr<Reader> reader;
        QString openError;
        try {
            reader = open_();
        } catch (const std::exception& e) {
            openError = QString::fromUtf8(e.what());
        }
        // Asked every thousand steps of the machine: a read no longer wanted
        // ends within a fraction of a millisecond.
        if (reader && reader->handle())
            sqlite3_progress_handler(
                reader->handle(), 1000,
                [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &canceled_);
        for (;;) {
            std::shared_ptr<Ticket> ticket;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_)
                    break;
                ticket = queue_.front();
                queue_.pop_front();
                running_ = ticket;
                canceled_ = false;
            }
            answerOne(reader.get(), openError, std::move(ticket));
            QueryThreadsAtRest::add(-1);
        }
    }

    // Answers one question, the late step included; what it leaves behind
    // is let go before the question counts as done.
    void answerOne(Reader* reader, const QString& openError, std::shared_ptr<Ticket> ticket) {
        Answer answer;
        answer.ready = true;
        if (!reader) {
            answer.error = openError;
        } else {
            try {
                answer.value = ticket->job(*reader);
            } catch (const std::exception& e) {
                answer.error = QString::fromUtf8(e.what());
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.reset();
        }
        Late late;
        {
            std::lock_guard<std::mutex> lock(ticket->mutex);
            ticket->done = true;
            if (!ticket->abandoned)
                ticket->answer = std::move(answer);
            else if (!ticket->dropped)
                late = std::move(ticket->late);
        }
        ticket->answered.notify_all();
        if (late)
            late(std::move(answer));
    }

    std::function<std::unique_ptr<Reader>()> open_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Ticket>> queue_;
    std::shared_ptr<Ticket> running_;
    std::atomic<bool> canceled_{false};
    bool stop_ = false;
    std::thread thread_;
};
