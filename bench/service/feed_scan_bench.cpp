// One scan fed into the open receipt and saved, in full check: in a receipt
// of 100 codes, in one of 200 lines holding 10,000 codes, and in marked
// documents of 500 and 5,000 lines of one code each, where every line has a
// discrepancy of its own that its scan changes. The cost of a scan must not
// grow with the size of the receipt.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/edo_service.h"

namespace {

using namespace edo;

void BM_FeedScanAndSave(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const int perLine = static_cast<int>(state.range(1));
    bench::TempFolder dir;
    EdoService service(dir / "edo-tolvex.db");
    UpdDocument parsed;
    OpStatus status;
    if (!parseUpd(bench::sellerTitle(lines, perLine), parsed, status)) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    const int64_t id = service.database()->saveIncomingDocument("bench", "doc", parsed, {}, status);
    service.database()->setCheckMode(parsed.seller, 2);
    if (!service.open(id, status)) {
        state.SkipWithError(status.message.c_str());
        return;
    }
    // The scans go round the lines, so every line gets its share.
    int scanned = 0;
    for (auto _ : state) {
        const int line = scanned % lines + 1;
        const int n = scanned / lines;
        const ScanResult result = service.feedScan(bench::codeOf(line, n % perLine));
        benchmark::DoNotOptimize(result.code);
        ++scanned;
    }
    state.counters["codes"] = lines * perLine;
}

BENCHMARK(BM_FeedScanAndSave)
    ->Args({2, 50})
    ->Args({200, 50})
    ->Args({500, 1})
    ->Args({5000, 1})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
