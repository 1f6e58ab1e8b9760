// How long a package download takes to end once it is told to stop, against
// a loopback feed that sends a byte now and then, one that sends its head
// and then nothing, and one that sends without end; and how long a download
// takes to refuse 200 MiB sent against a 1 KiB manifest, with the bytes the
// server got out before the client left.
//
//   build/bench/update_stop_bench
#include "edo/core/sha256.h"
#include "edo/core/zip.h"
#include "services/update/feed.h"
#include "services/update/manifest.h"
#include "services/update/package.h"
#include "tests/standins/update/hostile_feed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace upd = brevanta::services::update;
using Stream = edo::testing::HostileFeed::Stream;

struct Setup {
    edo::testing::HostileFeed feed;
    upd::Manifest manifest;
    std::string folder;
};

// Made once per run and kept to its end.
Setup& setup() {
    static Setup* s = [] {
        auto* made = new Setup;
        const std::string package = edo::writeZip({{"ulmar_edo", std::string(900, 'p')}});
        made->manifest.product = "ulmar-edo";
        made->manifest.version = "0.5.0";
        made->manifest.file = "p.zip";
        made->manifest.size = static_cast<int64_t>(package.size());
        made->manifest.sha256 = edo::sha256(package);
        char pattern[] = "/tmp/update-stop-bench-XXXXXX";
        made->folder = ::mkdtemp(pattern);
        return made;
    }();
    return *s;
}

Stream streamOf(int kind) {
    switch (kind) {
    case 0:
        return Stream{-1, -1, 1, 100}; // a byte every 100 ms
    case 1: {
        Stream silent{setup().manifest.size, setup().manifest.size};
        silent.stall = true; // the head, then nothing
        return silent;
    }
    default:
        return Stream{-1, -1}; // without end, as fast as it goes
    }
}

// The time from the stop request to the end of the download.
void BM_StopDuringADownload(benchmark::State& state) {
    Setup& s = setup();
    if (!s.feed.running()) {
        state.SkipWithError("the loopback feed did not start");
        return;
    }
    // Without end and as fast as it goes, the manifest's size would end the
    // download first: that feed gets a manifest too big to reach.
    upd::Manifest manifest = s.manifest;
    if (state.range(0) == 2)
        manifest.size = int64_t(1) << 40;
    int run = 0;
    int64_t left = 0;
    for (auto _ : state) {
        const std::string base = "/s" + std::to_string(state.range(0)) + "-" + std::to_string(run++) + "/";
        s.feed.setStream(base + "p.zip", streamOf(static_cast<int>(state.range(0))));
        upd::TransferStop stop;
        std::string path;
        std::string error;
        std::thread job([&] {
            upd::downloadPackage(s.feed.address() + base, manifest, s.folder + "/dl", {}, path, error, &stop);
        });
        while (s.feed.requests(base + "p.zip") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto asked = std::chrono::steady_clock::now();
        stop.request();
        job.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(s.folder + "/dl", ec)) {
            (void)entry;
            ++left;
        }
    }
    state.counters["files_left"] = static_cast<double>(left);
}
BENCHMARK(BM_StopDuringADownload)
    ->ArgName("trickle0_silent1_endless2")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// 200 MiB without a length against a manifest of about 1 KiB: the time to the
// refusal and the bytes the server sent before the client left.
void BM_OversizeRefused(benchmark::State& state) {
    Setup& s = setup();
    if (!s.feed.running()) {
        state.SkipWithError("the loopback feed did not start");
        return;
    }
    int run = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        const std::string base = "/o" + std::to_string(run++) + "/";
        s.feed.setStream(base + "p.zip", Stream{-1, int64_t(200) << 20});
        std::string path;
        std::string error;
        if (upd::downloadPackage(s.feed.address() + base, s.manifest, s.folder + "/dl", {}, path, error))
            state.SkipWithError("the oversize package was taken");
        sent = std::max(sent, s.feed.sent(base + "p.zip"));
    }
    state.counters["manifest_bytes"] = static_cast<double>(s.manifest.size);
    state.counters["server_sent_KiB"] = static_cast<double>(sent) / 1024.0;
}
BENCHMARK(BM_OversizeRefused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
