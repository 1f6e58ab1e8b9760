// Gathering 10,000 contacts across the three lists (4,000 established,
// 3,000 invitations to us, 3,000 of ours; 100 pages of 100) by the
// operator, and, side by side, a plain client fetching the same pages and
// reading nothing. The operator should stay within twice the plain client.
#include <benchmark/benchmark.h>

#include "bench/service/bench_support.h"
#include "edo/operators/astral/astral_internal.h"
#include "tests/standins/astral/astral_standin.h"

namespace {

using namespace edo;

struct Stage {
    bench::TempFolder dir;
    testing::AstralStandin server{dir.path().string()};
    OperatorSettings settings;

    Stage() {
        // The prefix keeps the three lists apart although each counts from 0: party("I", 7) gets
        // "2AE-I7" and "c-I7", party("O", 7) gets "2AE-O7" and "c-O7".
        auto party = [](const std::string& prefix, int i) {
            const std::string n = std::to_string(i);
            return testing::AstralStandin::Party{"2AE-" + prefix + n, "c-" + prefix + n, "ООО «Контрагент " + n + "»",
                                                 "77" + n, "770101001", "Астрал"};
        };
        for (int i = 0; i < 4000; ++i)
            server.contacts.push_back(party("E", i));
        for (int i = 0; i < 3000; ++i) {
            server.incomingInvitations.push_back({"in-" + std::to_string(i), party("I", i), "", "2024-02-01T09:00:00+03:00"});
            server.outgoingInvitations.push_back(
                {"out-" + std::to_string(i), party("O", i), "Sent", "2024-02-01T09:00:00+03:00"});
        }
        server.personalToken = "bench-token";
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server.port();
        settings.basePath = "/astral";
        settings.boxId = "ab-own";
    }
};

// Built on the first call and kept until the program ends, so both benchmarks read the same server
// and the filling stays outside their timed loops.
Stage& stage() {
    static Stage made;
    return made;
}

void BM_OperatorGathersContacts(benchmark::State& state) {
    Stage& s = stage();
    AstralEdoOperator op(&s.settings);
    op.tokens.accessToken = "bench-token";
    for (auto _ : state) {
        OpStatus status;
        const std::vector<CounterpartyContact> list = op.contacts(status);
        // A gathering that failed or came back short would pass for a fast one, so it is reported
        // as an error with its count.
        if (list.size() != 10000 || status.code != 0)
            state.SkipWithError(("gathered " + std::to_string(list.size()) + ": " + status.message).c_str());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_PlainClientFetchesPages(benchmark::State& state) {
    Stage& s = stage();
    const auto client = AstralEdoOperator::client(s.settings);
    const net::Headers headers = AstralEdoOperator::headers(s.settings, "bench-token", "application/json");
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [path, items] : {std::pair<std::string, int>{"/counterparties/contacts", 4000},
                                          {"/invitations/incoming", 3000},
                                          {"/invitations/outgoing", 3000}}) {
            // Every full page, and the short (empty) one that ends the list.
            for (int offset = 0; offset <= items; offset += 100) {
                // With `<=` the 4,000 contacts take offsets 0 to 4000, 41 requests, and each list
                // of 3,000 takes 31: 103 requests per iteration.
                const net::Response reply = client->get(
                    "/astral/api/v1" + path + "?count=100&offset=" + std::to_string(offset), headers);
                bytes += reply.body.size();
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * 10000);
}

// Wall time, because waiting for the server's replies costs this thread almost no CPU time; the
// contacts per second follow from it too.
BENCHMARK(BM_OperatorGathersContacts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainClientFetchesPages)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
