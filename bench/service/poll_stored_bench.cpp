// One poll whose operator lists documents that are all stored already, over
// a database of 5,000 documents: the time grows with the listed count, not
// with the database.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"

namespace {

using namespace edo;

void BM_PollStored(benchmark::State& state) {
    const int listed = static_cast<int>(state.range(0));
    bench::TempFolder dir;
    auto op = std::make_shared<bench::ListingOperator>();
    // Hands out the one shared `op`, so rows pushed into `op->incoming` after rebuildOperators()
    // are still seen through the pointer the service got.
    setOperatorMaker([op](OperatorAccount& account) -> std::shared_ptr<IEdoOperator> {
        return account.kind == "bench" ? op : nullptr;
    });
    EdoService service(dir / "edo-tolvex.db");
    OperatorAccount account;
    account.id = "bench-1";
    account.kind = "bench";
    service.config().accounts = {account};
    service.rebuildOperators();

    UpdDocument parsed;
    OpStatus status;
    parseUpd(bench::sellerTitle(1, 1), parsed, status);
    // One transaction around all 5,000 saves, so that SQLite need not commit each on its own.
    service.database()->exec("BEGIN;");
    for (int i = 0; i < 5000; ++i) {
        const std::string docId = "D-" + std::to_string(i);
        service.database()->saveIncomingDocument("bench-1", docId, parsed, {}, status);
        // Lists only the first `listed` ids, each just saved under the same account id: for 250,
        // D-0 to D-249, while D-250 to D-4999 stay in the database unlisted.
        if (i < listed) {
            IncomingDocumentInfo row;
            row.id = docId;
            row.number = std::to_string(i);
            op->incoming.push_back(row);
        }
    }
    service.database()->exec("COMMIT;");
    for (auto _ : state) {
        const int stored = service.fetchRange(0, 0, true, status);
        benchmark::DoNotOptimize(stored);
    }
    // Counts listed documents, not the 5,000 stored: 10 iterations at 250 make 2,500 items.
    state.SetItemsProcessed(state.iterations() * listed);
    // Drops the lambda and its hold on `op`; the next size's run installs its own.
    setOperatorMaker({});
}

BENCHMARK(BM_PollStored)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
