// One poll that stores N new documents from the Platforma stand-in: 20
// pages of flows at most, then each document's file and its sender's
// signature, parsed and stored. The time per document should not grow with
// N (N = 1,000 within 1.1 times N = 100, each after a warm-up poll of its
// own size and over the same number of documents; BM_PollSizesInterleaved
// times both sizes in turn and reports the ratio), and a poll should cost
// little more than its requests over one kept-alive TLS connection of a
// plain client, measured beside it (within 1.5 times).
#include <benchmark/benchmark.h>

#include "bench/service/bench_support.h"
#include "bench/service/plain_replay.h"
#include "bench/service/poll_bench_support.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "tests/standins/platforma/platforma_standin.h"

namespace {

using namespace edo;

// The stand-in with `count` new documents, and the account that reaches it.
OperatorAccount offer(testing::PlatformaStandin& server, int count) {
    server.memberships = {{server.ownBox, "ООО «Тестовая организация»", "1001", ""}};
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        server.addIncoming("d" + number, bytesToString(bench::sellerTitle(5, 2, number)), number);
    }
    OperatorAccount account;
    account.id = "pf";
    account.kind = "platforma-edo";
    account.settings.host = "127.0.0.1";
    account.settings.port = server.port();
    account.settings.basePath = "/edm-";
    return account;
}

void BM_PollStoresNewDocuments(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::TempFolder dir;
    testing::PlatformaStandin server(dir.path().string());
    const OperatorAccount account = offer(server, count);
    // One untimed poll of the same size first, at both sizes alike: without
    // it the larger size is timed on its first poll alone (one iteration
    // fills the minimum time), from a cold heap and stand-in, against a
    // dozen warm polls of the smaller.
    if (!bench::pollOnce(state, dir.path(), account, count, [&server] { server.clearRequests(); }))
        return;
    // The stand-in's log of requests grows with every request it answers;
    // nothing here reads it, and its cost is not the poll's.
    server.keepRequests(false);
    const int handshakesBefore = server.handshakes();
    bench::timeFreshPolls(state, dir.path(), account, count, [&server] { server.clearRequests(); });
    state.counters["handshakes"] = benchmark::Counter(
        static_cast<double>(server.handshakes() - handshakesBefore), benchmark::Counter::kAvgIterations);
}

// Polls of 100 and of 1,000 documents in turn, each size on its own
// stand-in warmed by an untimed poll of its size: ten polls of 100 around
// each poll of 1,000, so that both sizes meet the same load of the machine.
// `ratio` and `cpu_ratio` are the medians of each pair's per-document time
// at 1,000 over that at 100, wall and the whole process's CPU.
void BM_PollSizesInterleaved(benchmark::State& state) {
    bench::pollSizesInterleaved<testing::PlatformaStandin>(state, offer);
}

// The same poll's requests sent by a plain client over one connection.
void BM_PlainClientSameRequests(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::TempFolder dir;
    testing::PlatformaStandin server(dir.path().string());
    const OperatorAccount account = offer(server, count);
    if (!bench::pollOnce(state, dir.path(), account, count, [&server] { server.clearRequests(); }))
        return;
    bench::timePlainReplay(state, server.port(), server.ca().caCertPath, server.requests(), count);
}

// Both sizes store 2,000 documents per repetition; the CPU column is the
// whole process's (the poll, its download thread and the stand-in).
BENCHMARK(BM_PollStoresNewDocuments)
    ->Arg(100)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PollStoresNewDocuments)
    ->Arg(1000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PollSizesInterleaved)
    ->Args({100, 1000})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PlainClientSameRequests)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    edo::bench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
