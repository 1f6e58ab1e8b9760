// A serial scanner flooding the real program's port for ten seconds, then
// SIGTERM while the flood goes on. The time measured is from SIGTERM to the
// end of the process; the counters give the growth of its resident memory,
// the processor time it spent during the flood and what the port took.
#include <benchmark/benchmark.h>

#include "tests/scanner/support/flooded_program.h"
#include "tests/scanner/support/scanner_test_support.h"

namespace {

void BM_SerialFloodThenSigterm(benchmark::State& state) {
    for (auto _ : state) {
        scanner_testing::TempDir dir;
        const scanner_testing::FloodReport r =
            scanner_testing::floodProgram(EDO_PROGRAM_PATH, dir.path(), int(state.range(0)));
        if (!r.started) {
            state.SkipWithError("the program did not come up");
            return;
        }
        if (!r.ended) {
            state.SkipWithError("SIGTERM did not end the program within 30 s");
            return;
        }
        state.SetIterationTime(r.secondsToEnd);
        state.counters["rss_before_mb"] = double(r.baselineKb) / 1024;
        state.counters["rss_growth_mb"] = double(r.peakKb - r.baselineKb) / 1024;
        state.counters["cpu_s"] = r.cpuSeconds;
        state.counters["sent_mb"] = double(r.bytesSent) / 1e6;
        state.counters["to_end_ms"] = r.secondsToEnd * 1000;
    }
}
BENCHMARK(BM_SerialFloodThenSigterm)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
