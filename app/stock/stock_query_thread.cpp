/*
 * Runs store reads one at a time on a single thread that opens and owns the reader, while the
 * asker waits for a limited time. ask() queues a ticket and sleeps on it; run() does the job and
 * either wakes the asker or, if it has given up, passes the answer to its late callback on the
 * query thread. A newer question drops an older one of its kind, cancelling it if it is running.
 * mutex_ guards the queue, running_, reader_ and stop_, each ticket's mutex guards its answer, and
 * the two are never held together.
 */
#include "app/stock/stock_query_thread.h"

#include <atomic>
#include <exception>

#include "services/chz/chz_store.h"

using brevanta::services::chz::ChzStockReader;

struct StockQueryThread::Ticket {
    Kind kind = Rows;
    Job job;
    Late late;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false; // the asker stopped waiting
    // Atomic because it is set under the thread's mutex but read under the ticket's.
    std::atomic<bool> dropped{false};
    Answer answer;
};

StockQueryThread::StockQueryThread(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { run(); });
}

StockQueryThread::~StockQueryThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        for (const auto& ticket : queue_)
            ticket->dropped = true;
        queue_.clear();
        // Cancelling the running read keeps join() below from waiting for the whole of it.
        if (running_) {
            running_->dropped = true;
            if (reader_)
                reader_->setCanceled(true);
        }
    }
    wake_.notify_all();
    thread_.join();
}

StockQueryThread::Answer StockQueryThread::ask(Kind kind, Job job, std::chrono::milliseconds wait,
                                               Late late) {
    auto ticket = std::make_shared<Ticket>();
    ticket->kind = kind;
    ticket->job = std::move(job);
    ticket->late = std::move(late);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->kind == kind) {
                (*it)->dropped = true;
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        if (running_ && running_->kind == kind) {
            running_->dropped = true;
            if (reader_)
                reader_->setCanceled(true);
        }
        queue_.push_back(ticket);
    }
    wake_.notify_one();
    std::unique_lock<std::mutex> lock(ticket->mutex);
    if (ticket->answered.wait_for(lock, wait, [&] { return ticket->done; }))
        return ticket->answer;
    // Set with the ticket's lock still held, so run() sees either a waiting asker or an abandoned
    // ticket, and the answer goes one way only.
    ticket->abandoned = true;
    return {};
}

void StockQueryThread::run() {
    std::unique_ptr<ChzStockReader> reader;
    QString openError;
    try {
        reader = std::make_unique<ChzStockReader>(path_);
    } catch (const std::exception& e) {
        openError = QString::fromUtf8(e.what());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader_ = reader.get();
    }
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
            // Clears a cancel meant for the previous job. Doing it under the same lock that sets
            // running_ keeps a new cancel from being wiped.
            if (reader)
                reader->setCanceled(false);
        }
        Answer answer;
        answer.ready = true;
        // If opening failed, the thread keeps serving and answers each question with that error.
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
            ticket->answer = answer;
            ticket->done = true;
            if (ticket->abandoned && !ticket->dropped)
                late = std::move(ticket->late);
        }
        ticket->answered.notify_all();
        if (late)
            late(answer);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = nullptr;
}
