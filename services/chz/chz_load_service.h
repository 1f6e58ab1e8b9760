#pragma once
// The background loads of the organisation's stock from the marking system.
// The queue lives in chz_loads; one worker thread takes the next due load,
// runs one step of it through the True API client, records the outcome in
// its row and goes on. A codes load of one product group takes many turns
// (the marking system prepares the report for minutes); a balance load
// takes one. Temporary failures are retried with a growing delay.
//
// stop() (also the destructor) ends every wait at once and shuts the socket
// of a request in flight; the step it interrupts leaves its row as it was,
// and the worker takes it up again after the next start().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/chz/chz_client.h"
#include "services/chz/chz_clock.h"
#include "services/chz/chz_report.h"
#include "services/chz/chz_store.h"

namespace brevanta::services::chz {

// What the name completion of a balance load achieved.
struct ChzNamesResult {
    int32_t missing = 0;
    int32_t received = 0;
    std::string error;
    std::string text;
};

class ChzLoadService {
public:
    // "loads" (load rows changed) or "stock" (stock data changed).
    using NotifyCallback = std::function<void(const std::string& topic)>;

    // Opens the store at the UTF-8 path (its failure is thrown) and makes
    // the client; the worker does not run yet.
    ChzLoadService(const std::string& dbPath, ChzClient::LogCallback log,
                   std::shared_ptr<ChzClock> clock = systemClock());
    ~ChzLoadService();
    ChzLoadService(const ChzLoadService&) = delete;
    ChzLoadService& operator=(const ChzLoadService&) = delete;

    // Before start() or after stop() only.
    void setNotify(NotifyCallback notify);
    ChzStore& store() { return *store_; }
    ChzClient& client() { return *client_; }

    void start();
    void stop();
    bool running() const { return worker_.joinable(); }
    // Queues a codes load per known group and, with withOsu, a balance load,
    // each only when none of its kind and group is active; wakes the worker.
    std::vector<int64_t> enqueue(const std::vector<std::string>& groups, bool withOsu);

    // The steps of the two load kinds, run by the worker.
    void runCisLoad(ChzLoad load);
    void runOsuLoad(ChzLoad load);
    ChzNamesResult fillProductNames();
    ChzCisReport parseCisCsv(const std::string& bytes) const;
    void setStep(ChzLoad& load, const std::string& state, const std::string& text);
    void log(int level, const std::string& text) const;

    int pollIntervalMs = 20000;
    int retryBaseSeconds = 60;

    static constexpr int kMaxRetries = 10;
    static constexpr int64_t kLongestRetrySeconds = 1800;
    static constexpr int64_t kReportAgeLimitSeconds = 21600;

private:
    void workerLoop();
    // Waits until stamp + ms (or stop), then moves the stamp to now.
    void pace(ChzClock::SteadyTime& stamp, int ms);
    void idle(std::chrono::milliseconds most);
    // A valid token before a step's first request; a failed sign-in is
    // recorded as one, so the load says why it cannot go on.
    void signIn();
    void recordFailure(const ChzLoad& selected, const ChzError& error);
    void recordFailure(const ChzLoad& selected, const std::string& text);
    void notify(const std::string& topic) const;
    std::string localTimeIn(int64_t seconds) const;

    ChzClient::LogCallback log_;
    std::shared_ptr<ChzClock> clock_;
    std::unique_ptr<ChzStore> store_;
    std::unique_ptr<ChzClient> client_;
    NotifyCallback notify_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> wake_{false};
    ChzClock::SteadyTime lastTaskCreation_{};
    ChzClock::SteadyTime lastStatusCheck_{};
};

} // namespace brevanta::services::chz
