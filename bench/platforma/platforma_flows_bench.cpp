// Reading the flows of a window: 20 pages of 50, 1,000 flows with 10,000
// attached documents, by the operator (requests, raw-JSON reading of every
// flow) and, side by side, by a plain client fetching the same pages and
// reading nothing. The operator should stay within twice the plain client.
#include <benchmark/benchmark.h>

#include "bench/service/bench_support.h"
#include "edo/core/dates.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/request_text.h"
#include "tests/standins/platforma/platforma_standin.h"

namespace {

using namespace edo;

// 2024-03-01 12:00 UTC; kFrom, 2,592,000 seconds (30 days) earlier, is 2024-01-31 12:00 UTC. The
// creation time given to the flows, 2024-02-20, must stay between the two.
const int64_t kTo = 1709294400;
const int64_t kFrom = kTo - 2592000;

struct Stage {
    // Declared before server, whose initializer takes its path; members are built in this order
    // and destroyed in reverse, so the folder outlives the server.
    bench::TempFolder dir;
    testing::PlatformaStandin server{dir.path().string()};
    OperatorSettings settings;

    Stage() {
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "flow-" + std::to_string(i);
            testing::PlatformaStandin::Flow& flow = server.addIncoming(id, "<x/>", std::to_string(i));
            flow.created = "2024-02-20T10:00:00Z";
            // Ten attached documents per flow, 10,000 in all: s 0 to 8 are DP_IZVPOL and the last,
            // s = 9, is DP_PRANNUL.
            for (int s = 0; s < 10; ++s)
                flow.slaves.push_back({id + "-s" + std::to_string(s), s == 9 ? "DP_PRANNUL" : "DP_IZVPOL",
                                       "SIGNED", server.ownBox, "причина", ""});
        }
        // Must match the token that both benchmarks send.
        server.acceptedTokens.insert("bench-token");
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server.port();
        settings.basePath = "/edm-";
        settings.boxId = server.ownBox;
    }
};

// Built on the first call, before either timed loop starts, then shared by both benchmarks, so
// they read the same flows from the same server.
Stage& stage() {
    static Stage made;
    return made;
}

void BM_OperatorReadsFlows(benchmark::State& state) {
    Stage& s = stage();
    PlatformaEdoOperator op(&s.settings);
    op.sessionToken = {"bench-token", 0};
    size_t rows = 0;
    for (auto _ : state) {
        OpStatus status;
        const std::vector<std::string> flows = op.listDocumentFlows(kFrom, kTo, status);
        for (const std::string& flow : flows) {
            IncomingDocumentInfo row;
            rows += readIncomingDocument(flow, s.settings.boxId, row) ? 1 : 0;
        }
        // A short list would pass for a faster run, so any count but the 1,000 flows added by
        // Stage marks the run as failed.
        if (flows.size() != 1000)
            state.SkipWithError("not all flows read");
    }
    benchmark::DoNotOptimize(rows);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PlainClientFetchesPages(benchmark::State& state) {
    Stage& s = stage();
    // Made once outside the loop, like the operator above, so its construction is not timed.
    net::HttpClient client(platformaEndpoint(s.settings));
    const std::string query = "?created_after=" + urlEncode(formatIsoUtc(kFrom)) +
                              "&created_before=" + urlEncode(formatIsoUtc(kTo));
    size_t bytes = 0;
    for (auto _ : state) {
        // 20 pages of 50 cover the 1,000 flows, which lets both benchmarks report the same item
        // count.
        for (int page = 0; page < 20; ++page) {
            const net::Response reply = client.get(
                "/edm-document/public/api/v3/document-flows" + query + "&page=" + std::to_string(page) +
                    "&page_size=50&recipient_id=" + urlEncode(s.settings.boxId),
                {{"Accept", "application/json"}, {"Authorization", "Bearer bench-token"}});
            bytes += reply.body.size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * 1000);
}

// Wall-clock time, because waiting for the server's replies uses no CPU time in this thread.
BENCHMARK(BM_OperatorReadsFlows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainClientFetchesPages)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
