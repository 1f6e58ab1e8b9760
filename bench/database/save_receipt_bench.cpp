// Saving a receipt after one more scanned code: a receipt of 10,000 codes
// against one of 100 (lines of 100 codes each). Saving a scan must cost about
// the same whatever the size of the receipt.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "edo/core/local_database.h"

namespace {

struct Bench {
    std::filesystem::path file;
    std::unique_ptr<edo::LocalDatabase> db;
    int64_t docId = 0;
    edo::ReceiptSnapshot snapshot;

    Bench(int codes, bool sync) {
        file = std::filesystem::temp_directory_path() /
               ("bench-save-receipt-" + std::to_string(::getpid()) + "-" + std::to_string(codes) + ".db");
        std::filesystem::remove(file);
        db = std::make_unique<edo::LocalDatabase>(file.string());
        db->createSchema();
        if (!sync)
            db->exec("PRAGMA synchronous=OFF;");
        edo::UpdDocument doc;
        doc.lines.resize(1);
        edo::OpStatus status;
        docId = db->saveIncomingDocument("op", "doc", doc, {}, status);
        for (int n = 0; n < codes / 100; ++n) {
            edo::ReceiptLine line;
            line.lineNo = n + 1;
            line.supplierName = "Товар " + std::to_string(n);
            line.gtin = "0460123456" + std::to_string(1000 + n);
            line.qtyDoc = 100000;
            for (int i = 0; i < 100; ++i)
                line.expectedCodes.push_back({line.gtin, "S" + std::to_string(n * 100 + i) + "xyzABC"});
            snapshot.lines.push_back(std::move(line));
        }
        db->saveReceipt(docId, snapshot, "to_accept");
    }
    ~Bench() {
        db.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file.string() + suffix);
    }
};

void BM_SaveReceiptAfterOneScan(benchmark::State& state) {
    Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    int scan = 0;
    for (auto _ : state) {
        edo::ReceiptLine& line = bench.snapshot.lines[scan % bench.snapshot.lines.size()];
        line.scannedCodes.push_back({line.gtin, "scan-" + std::to_string(scan++)});
        line.qtyFact += 1000;
        if (bench.db->saveReceipt(bench.docId, bench.snapshot, "to_accept") == 0)
            state.SkipWithError(bench.db->lastError().c_str());
        // Back to the receipt's starting size, outside the measurement, so
        // that both sizes are measured on receipts that do not grow.
        state.PauseTiming();
        line.scannedCodes.pop_back();
        line.qtyFact -= 1000;
        bench.db->saveReceipt(bench.docId, bench.snapshot, "to_accept");
        state.ResumeTiming();
    }
}

} // namespace

// Arguments: codes in the receipt, synchronous commits (1) or not (0).
BENCHMARK(BM_SaveReceiptAfterOneScan)
    ->Args({100, 1})
    ->Args({10000, 1})
    ->Args({100, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
