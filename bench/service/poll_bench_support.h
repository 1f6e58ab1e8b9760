#pragma once
// The loop shared by the benchmarks of one poll against an operator's
// stand-in: each round builds a fresh service over the account, connects it
// untimed and times only the poll that stores every offered document.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "edo/core/local_database.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/service/edo_service.h"

namespace edo::bench {

// `account` gets the test provider's first certificate; `beforePoll` runs
// untimed between the connection and the poll. A poll that stores other than
// `count` documents is reported as an error.
inline void timeFreshPolls(benchmark::State& state, const std::filesystem::path& dir, OperatorAccount account,
                           int count, const std::function<void()>& beforePoll) {
    const std::shared_ptr<ICryptoProvider> provider = makeTestProvider();
    OpStatus status;
    const std::string thumbprint = provider->certificates(status).front().thumbprint;
    account.settings.cert = thumbprint;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<EdoService>(dir / ("edo-" + std::to_string(++round) + ".db"));
        service->providers() = {provider};
        SignatureEntry signer;
        signer.id = "s";
        signer.cert = thumbprint;
        service->config().signatures = {signer};
        service->config().accounts = {account};
        service->rebuildOperators();
        service->connectOperators(status);
        beforePoll();
        state.ResumeTiming();
        const int stored = service->poll(status);
        state.PauseTiming();
        if (stored != count)
            state.SkipWithError(("stored " + std::to_string(stored) + ": " + status.message).c_str());
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace edo::bench
