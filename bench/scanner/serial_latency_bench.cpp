// A serial scanner's latency: from the last byte of a frame written into a
// pseudo-terminal (made by socat) to the scanner object's codeScanned, over
// its reader thread and the queued hand-over to the event loop. Reports the
// median and the 99th percentile of all iterations as counters.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <vector>

#include "scanner/scanner_bridge.h"
#include "tests/scanner/support/pty_pair.h"
#include "tests/scanner/support/scanner_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_SerialFrameToCodeScanned(benchmark::State& state) {
    scanner_testing::TempDir dir;
    scanner_testing::FakeInputTree(dir.file("machine")).install(); // no keyboards
    scanner_testing::PtyPair pty(dir.file("scanner"));
    if (!pty.ok()) {
        state.SkipWithError("socat made no pseudo-terminals");
        return;
    }
    brevanta::app::ScannerBridge bridge{QString()};
    if (!bridge.openSerial(QString::fromStdString(pty.link()), 115200)) {
        state.SkipWithError("the port did not open");
        return;
    }
    bool scanned = false;
    Clock::time_point arrived;
    QObject::connect(&bridge, &brevanta::app::ScannerBridge::codeScanned, [&] {
        arrived = Clock::now();
        scanned = true;
    });
    const std::string frame = "0104607097291111\x1D"
                              "3103000123\r\n";
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        scanned = false;
        if (!pty.send(frame)) {
            state.SkipWithError("write failed");
            return;
        }
        const Clock::time_point written = Clock::now();
        while (!scanned)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = std::chrono::duration<double>(arrived - written).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_SerialFrameToCodeScanned)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
