// The scan decoding core:
//   decodeFrame (with classification) of each wizard test code, as sent with
//   its GS and without it (the profile then restores the separators);
//   the 250-byte adversarial frame against the long test code, both without
//   GS, side by side: the restoration budget keeps the first within 100
//   times the second (the "ratio" counter);
//   encodeDataMatrix of the 36 × 36 test code, which the scanner object
//   encodes again on every read of the wizard's code.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "scanner/scancore/barcode_encoders.h"
#include "scanner/scancore/decode_frame.h"
#include "scanner/scancore/gs1.h"
#include "scanner/scancore/scanner_wizard.h"

namespace {

using scancore::ScannerProfile;

const ScannerProfile& profileDroppingGs() {
    static const ScannerProfile profile = [] {
        ScannerProfile p;
        p.gsMissing = true;
        return p;
    }();
    return profile;
}

std::string adversarialFrame(const std::string& piece) {
    std::string frame = "0104607097291111";
    while (frame.size() < 250)
        frame += piece;
    frame.resize(250);
    return frame;
}

// Arguments: test code step, 1 with its GS (default profile) or 0 without (GS restored).
void BM_DecodeTestCode(benchmark::State& state) {
    const scancore::WizardTestCode& code = scancore::wizardTestCodes()[size_t(state.range(0))];
    const bool withGs = state.range(1) != 0;
    const std::string frame =
        (withGs ? code.payload : scancore::withoutGroupSeparators(code.payload)) + "\r\n";
    const ScannerProfile profile = withGs ? ScannerProfile{} : profileDroppingGs();
    for (auto _ : state)
        benchmark::DoNotOptimize(scancore::decodeFrame(profile, frame, "dev"));
    state.SetLabel(code.id + (withGs ? " with GS" : " without GS"));
}
BENCHMARK(BM_DecodeTestCode)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Argument: 0 for "10" repeated, 1 for "21" repeated after the GTIN.
void BM_DecodeAdversarialFrame(benchmark::State& state) {
    const std::string frame = adversarialFrame(state.range(0) ? "21" : "10");
    for (auto _ : state)
        benchmark::DoNotOptimize(scancore::decodeFrame(profileDroppingGs(), frame, "dev"));
    state.SetLabel(state.range(0) ? "01 GTIN + 21 x 117" : "01 GTIN + 10 x 117");
}
BENCHMARK(BM_DecodeAdversarialFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both frames in one loop, timed apart, so that machine load weighs on both alike.
void BM_AdversarialAgainstLongCode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string adversarial = adversarialFrame(state.range(0) ? "21" : "10");
    const std::string longCode = scancore::withoutGroupSeparators(scancore::wizardTestCodes()[3].payload);
    constexpr int kLongPerRound = 20;
    Clock::duration longTime{}, adversarialTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kLongPerRound; ++i)
            benchmark::DoNotOptimize(scancore::decodeFrame(profileDroppingGs(), longCode, "dev"));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(scancore::decodeFrame(profileDroppingGs(), adversarial, "dev"));
        const auto t2 = Clock::now();
        longTime += t1 - t0;
        adversarialTime += t2 - t1;
    }
    const double longUs = std::chrono::duration<double, std::micro>(longTime).count() /
                          double(state.iterations() * kLongPerRound);
    const double adversarialUs =
        std::chrono::duration<double, std::micro>(adversarialTime).count() / double(state.iterations());
    state.counters["long_us"] = longUs;
    state.counters["adversarial_us"] = adversarialUs;
    state.counters["ratio"] = adversarialUs / longUs;
    state.SetLabel(state.range(0) ? "21 x 117 against dm_long, no GS" : "10 x 117 against dm_long, no GS");
}
BENCHMARK(BM_AdversarialAgainstLongCode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeDataMatrix36(benchmark::State& state) {
    const scancore::WizardTestCode& code = scancore::wizardTestCodes()[3];
    for (auto _ : state)
        benchmark::DoNotOptimize(scancore::encodeDataMatrix(code.payload, code.gs1));
}
BENCHMARK(BM_EncodeDataMatrix36)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
