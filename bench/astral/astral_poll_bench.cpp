// One poll that stores N new documents from the Astral stand-in: the
// incoming list paged over the whole window (pages of 100), then each
// docflow, its document and its sender's signature, parsed and stored. The
// time per document should not grow with N (N = 1,000 within 1.5 times
// N = 100).
#include <benchmark/benchmark.h>

#include "bench/service/bench_support.h"
#include "bench/service/poll_bench_support.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "tests/standins/astral/astral_standin.h"

namespace {

using namespace edo;

void BM_PollStoresNewDocuments(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::TempFolder dir;
    testing::AstralStandin server(dir.path().string());
    server.abonents = {{"ab-own", "2AE-OWN", "ООО «Тестовая организация»", "", "7712345678", ""}};
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        server.addIncoming("d" + number, bytesToString(bench::sellerTitle(5, 2, number)), number);
    }
    OperatorAccount account;
    account.id = "as";
    account.kind = "astral-edo";
    account.settings.host = "127.0.0.1";
    account.settings.port = server.port();
    account.settings.basePath = "/astral";
    account.settings.inn = "7712345678";
    bench::timeFreshPolls(state, dir.path(), account, count, [&server] { server.clearRequests(); });
}

BENCHMARK(BM_PollStoresNewDocuments)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
