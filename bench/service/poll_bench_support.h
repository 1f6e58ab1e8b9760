#pragma once
// The loops shared by the benchmarks of one poll against an operator's
// stand-in: each round builds a fresh service over the account, connects it
// untimed and times only the poll that stores every offered document.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/core/local_database.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/service/edo_service.h"

namespace edo::bench {

// A service over `database` with the account, connected; `account` gets the
// provider's certificate `thumbprint`.
inline std::unique_ptr<EdoService> connectedService(const std::filesystem::path& database,
                                                    const std::shared_ptr<ICryptoProvider>& provider,
                                                    const std::string& thumbprint, OperatorAccount account) {
    account.settings.cert = thumbprint;
    auto service = std::make_unique<EdoService>(database);
    service->providers() = {provider};
    SignatureEntry signer;
    signer.id = "s";
    signer.cert = thumbprint;
    service->config().signatures = {signer};
    service->config().accounts = {account};
    service->rebuildOperators();
    OpStatus status;
    service->connectOperators(status);
    return service;
}

// Freed memory stays with the process for the next poll. Each poll here
// opens a fresh store, whose page cache grows with the database (about a
// page per document) and is given back to the system at the close; a poll
// of 100 documents then finds the memory it needs already mapped, one of
// 1,000 maps most of it anew and pays a page fault for each page. The
// program keeps its store, and its cache, open from poll to poll, so it
// pays that once. Called first thing in main(), for all the entries alike.
inline void keepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// SQLite copies its write-ahead log into the database file each thousand
// pages or so, and at the close. A poll of 1,000 documents fills the log past
// that mark and paid for the copy inside its timing, where one of 100 left
// all of its own to the close, after the timing: the larger size looked
// dearer per document by the copy alone, which in the program comes every
// thousand pages whatever the polls' sizes. Off on the poll's store, so that
// neither size's timing holds a copy; the close makes it, untimed.
inline bool deferCheckpoints(EdoService& service) {
    return service.database() && service.database()->exec("PRAGMA wal_autocheckpoint=0;");
}

// `account` gets the test provider's first certificate; `beforePoll` runs
// untimed between the connection and the poll. A poll that stores other than
// `count` documents is reported as an error.
inline void timeFreshPolls(benchmark::State& state, const std::filesystem::path& dir, OperatorAccount account,
                           int count, const std::function<void()>& beforePoll) {
    const std::shared_ptr<ICryptoProvider> provider = makeTestProvider();
    OpStatus status;
    const std::string thumbprint = provider->certificates(status).front().thumbprint;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service =
            connectedService(dir / ("edo-" + std::to_string(++round) + ".db"), provider, thumbprint, account);
        beforePoll();
        if (!deferCheckpoints(*service)) {
            state.SkipWithError("the store's checkpoints could not be put off");
            break;
        }
        state.ResumeTiming();
        const int stored = service->poll(status);
        state.PauseTiming();
        if (stored != count) {
            // The timer is not touched after an error: the library aborts on
            // a pause or resume of a skipped run, and the reason is lost.
            state.SkipWithError(("stored " + std::to_string(stored) + ": " + status.message).c_str());
            break;
        }
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One side of a comparison of poll sizes: a stand-in offering `count` new
// documents, reached by `account`, with its own folder for the stores.
struct PollSide {
    std::filesystem::path dir;
    OperatorAccount account;
    int count = 0;
    std::function<void()> beforePoll = [] {};
};

// The wall and the whole process's CPU time of one poll, in seconds.
struct PollTimes {
    double wall = 0;
    double cpu = 0;
};

inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One poll of `side` over a fresh store, only the poll itself timed; false
// with the reason when it stores other than the side's count.
inline bool timeOnePoll(PollSide& side, const std::shared_ptr<ICryptoProvider>& provider,
                        const std::string& thumbprint, int round, PollTimes& times, std::string& error) {
    const std::filesystem::path folder = side.dir / ("poll-" + std::to_string(round));
    std::filesystem::create_directories(folder);
    auto service = connectedService(folder / "edo.db", provider, thumbprint, side.account);
    side.beforePoll();
    if (!deferCheckpoints(*service)) {
        error = "the store's checkpoints could not be put off";
        return false;
    }
    OpStatus status;
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const int stored = service->poll(status);
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    times.cpu = processCpuSeconds() - cpuStart;
    service.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (stored == side.count)
        return true;
    error = "stored " + std::to_string(stored) + " of " + std::to_string(side.count) + ": " + status.message;
    return false;
}

// The per-document cost of both sides of one pair, and their ratios.
struct PairCost {
    double smallWall = 0; // seconds per document
    double largeWall = 0;
    double smallCpu = 0;
    double largeCpu = 0;
    double wallRatio() const { return largeWall / smallWall; }
    double cpuRatio() const { return largeCpu / smallCpu; }
};

// The middle value (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Medians over the pairs: each side's time per document (µs, wall and
// process CPU) and the per-pair ratios large ÷ small. The ratios' median
// holds when a spike of the machine's load hits one pair.
inline void reportPairs(benchmark::State& state, const std::vector<PairCost>& pairs) {
    std::vector<double> smallWall, largeWall, smallCpu, largeCpu, wallRatio, cpuRatio;
    for (const PairCost& pair : pairs) {
        smallWall.push_back(pair.smallWall * 1e6);
        largeWall.push_back(pair.largeWall * 1e6);
        smallCpu.push_back(pair.smallCpu * 1e6);
        largeCpu.push_back(pair.largeCpu * 1e6);
        wallRatio.push_back(pair.wallRatio());
        cpuRatio.push_back(pair.cpuRatio());
    }
    state.counters["small_us"] = median(smallWall);
    state.counters["large_us"] = median(largeWall);
    state.counters["ratio"] = median(wallRatio);
    state.counters["small_cpu_us"] = median(smallCpu);
    state.counters["large_cpu_us"] = median(largeCpu);
    state.counters["cpu_ratio"] = median(cpuRatio);
    state.counters["pairs"] = static_cast<double>(pairs.size());
}

// Both sizes watched alike: each iteration is one pair, the larger side's
// one poll with as many polls of the smaller side around it, half before and
// half after, so that both sides cover the same documents and the same
// stretch of the machine's time, and a change of its load lands on both.
// Each poll runs over a fresh store; the iteration's time is the timed polls'
// own (manual time). Each side should have had an untimed poll of its own
// size first, so that neither is timed cold.
inline void timeInterleavedPolls(benchmark::State& state, PollSide& small, PollSide& large) {
    const std::shared_ptr<ICryptoProvider> provider = makeTestProvider();
    OpStatus status;
    const std::string thumbprint = provider->certificates(status).front().thumbprint;
    const int smallPolls = std::max(1, large.count / small.count);
    std::vector<PairCost> pairs;
    int round = 0;
    std::string error;
    for (auto _ : state) {
        PollTimes smallSum, largeTimes, one;
        bool ok = true;
        for (int i = 0; ok && i < smallPolls; ++i) {
            if (i == smallPolls / 2)
                ok = timeOnePoll(large, provider, thumbprint, ++round, largeTimes, error);
            ok = ok && timeOnePoll(small, provider, thumbprint, ++round, one, error);
            smallSum.wall += one.wall;
            smallSum.cpu += one.cpu;
        }
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double smallDocuments = static_cast<double>(smallPolls) * small.count;
        pairs.push_back({smallSum.wall / smallDocuments, largeTimes.wall / large.count,
                         smallSum.cpu / smallDocuments, largeTimes.cpu / large.count});
        state.SetIterationTime(smallSum.wall + largeTimes.wall);
    }
    reportPairs(state, pairs);
}

} // namespace edo::bench
