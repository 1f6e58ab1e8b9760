// The Saby connection against its loopback HTTPS stand-in, each pair
// measured in the same run:
//   a poll through edo::EdoService storing N new documents, N = 100 and
//   N = 1,000: the time per document at 1,000 against the time at 100, and
//   the poll against a plain client sending the same requests over one
//   kept-alive TLS connection;
//   a feed of 20 pages carrying 10,000 events read by the connection against
//   a plain client posting the same 20 requests and taking the answers.
// The ratios are printed after the table, of the medians where the run has
// repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "bench/service/plain_replay.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/net/http_client.h"
#include "edo/operators/saby/saby_internal.h"
#include "edo/service/edo_service.h"
#include "tests/edo/service/service_test_support.h"
#include "tests/standins/saby/saby_standin.h"

namespace {

using edo::JsonValue;
using edo::testing::SabyStandin;
namespace build = edo::testing::saby;

constexpr int kPages = 20;
constexpr int kDocumentsPerPage = 50;
constexpr int kEventsPerDocument = 10;

using Folder = edo::testing::TempDir;

std::string sellerTitle() {
    const char* root = std::getenv("EDO_FIXTURES");
    std::ifstream in(std::string(root && *root ? root : EDO_BENCH_FIXTURES) + "/edolite/seller_503.xml",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One HTTPS stand-in for the whole run, with a CA made for it.
struct Stage {
    Folder folder;
    edo::testing::TestCa ca;
    std::unique_ptr<SabyStandin> saby;

    Stage() {
        ca = edo::testing::makeTestCa(folder.path().string(), "bench");
        saby = std::make_unique<SabyStandin>(&ca);
        edo::net::setTrustedCaFile(ca.caCertPath);
    }
    // A feed of `documents` incoming UPDs with `events` events each.
    void feed(int documents, int events) {
        const std::string title = sellerTitle();
        const std::string file = saby->putFile("/disk/upd.xml", title);
        const std::string signature = saby->putFile("/disk/upd.p7s", "SIG");
        saby->edit([](SabyStandin::State& s) {
            s.feed.clear();
            s.calls.clear();
        });
        const int64_t start = edo::now() - 86400;
        for (int d = 0; d < documents; ++d) {
            std::vector<JsonValue> list;
            for (int e = 0; e < events; ++e) {
                const std::string id = std::to_string(d) + "-" + std::to_string(e);
                list.push_back(
                    build::event("ev-" + id, build::sabyTime(start + d),
                                 {build::attachment("a-" + id, "ON_NSCHFDOPPR_" + id + ".xml", file,
                                                    signature, {{"ВерсияФормата", "5.03"}})}));
            }
            saby->addToFeed(build::document("doc-" + std::to_string(d), std::to_string(d), "01.03.2024",
                                            "Получен", std::move(list)));
        }
    }
    edo::OperatorSettings settings() const {
        edo::OperatorSettings s;
        s.enabled = true;
        s.host = "127.0.0.1";
        s.port = saby->port();
        s.tls = true;
        s.login = "robot";
        s.apiKey = "пароль-робота";
        return s;
    }
};

Stage& stage() {
    static Stage instance;
    return instance;
}

void BM_SabyPoll(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    stage().feed(documents, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<Folder>();
        auto service = std::make_unique<edo::EdoService>(*folder / "edo-tolvex.db");
        edo::OperatorAccount account;
        account.id = "saby";
        account.kind = "saby-edo";
        account.title = "Saby";
        account.settings = stage().settings();
        service->config().accounts = {account};
        service->rebuildOperators();
        edo::OpStatus status;
        if (!service->connectOperators(status)) {
            // The timer is not touched after an error: the library aborts
            // on a pause or resume of a skipped run.
            state.SkipWithError(("login: " + status.message).c_str());
            break;
        }
        state.ResumeTiming();
        const int stored = service->fetchRange(0, 0, true, status);
        state.PauseTiming();
        if (stored != documents) {
            state.SkipWithError(("stored " + std::to_string(stored) + ": " + status.message).c_str());
            break;
        }
        service.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * documents);
}
BENCHMARK(BM_SabyPoll)->Arg(100)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The requests of one such poll, sent again by a plain client over one
// kept-alive TLS connection.
void BM_PlainClientSamePollRequests(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    stage().feed(documents, 1);
    {
        Folder folder;
        edo::EdoService service(folder / "edo-tolvex.db");
        edo::OperatorAccount account;
        account.id = "saby";
        account.kind = "saby-edo";
        account.title = "Saby";
        account.settings = stage().settings();
        service.config().accounts = {account};
        service.rebuildOperators();
        edo::OpStatus status;
        service.connectOperators(status);
        stage().saby->server().clearRequests();
        if (service.fetchRange(0, 0, true, status) != documents) {
            state.SkipWithError(("poll: " + status.message).c_str());
            return;
        }
    }
    edo::bench::timePlainReplay(state, stage().saby->port(), stage().ca.caCertPath,
                                stage().saby->server().requests(), documents);
}
BENCHMARK(BM_PlainClientSamePollRequests)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each benchmark of the feed pair lays the feed out and logs in itself, so
// that either may run first, alone, or interleaved with the others.
void BM_SabyFeedConnection(benchmark::State& state) {
    stage().feed(kPages * kDocumentsPerPage, kEventsPerDocument);
    edo::OperatorSettings settings = stage().settings();
    edo::SabyEdoOperator op(&settings);
    edo::OpStatus status;
    if (op.login({}, edo::makeTestProvider(), status).token.empty()) {
        state.SkipWithError(("login: " + status.message).c_str());
        return;
    }
    size_t pages = 0;
    for (auto _ : state) {
        stage().saby->clearCalls();
        const auto rows = op.listIncoming({}, status);
        if (rows.size() != static_cast<size_t>(kPages * kDocumentsPerPage)) {
            state.SkipWithError(("rows " + std::to_string(rows.size()) + ": " + status.message).c_str());
            break;
        }
        pages = stage().saby->callsOf("СБИС.СписокИзменений").size();
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.SetItemsProcessed(state.iterations() * kPages * kDocumentsPerPage * kEventsPerDocument);
}
BENCHMARK(BM_SabyFeedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 20 page requests, as the connection sends them, posted by a plain
// client that takes the answers.
void BM_PlainClientFeed(benchmark::State& state) {
    stage().feed(kPages * kDocumentsPerPage, kEventsPerDocument);
    std::vector<std::string> pageRequests;
    std::string session;
    {
        edo::OperatorSettings settings = stage().settings();
        edo::SabyEdoOperator op(&settings);
        edo::OpStatus status;
        if (op.login({}, edo::makeTestProvider(), status).token.empty()) {
            state.SkipWithError(("login: " + status.message).c_str());
            return;
        }
        session = op.sessionId;
        stage().saby->clearCalls();
        op.listIncoming({}, status);
        for (const auto& call : stage().saby->callsOf("СБИС.СписокИзменений"))
            pageRequests.push_back(call.body);
    }
    if (pageRequests.size() != static_cast<size_t>(kPages)) {
        state.SkipWithError(("the connection sent " + std::to_string(pageRequests.size()) + " page requests")
                                .c_str());
        return;
    }
    edo::net::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = stage().saby->port();
    endpoint.tls = true;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& body : pageRequests) {
            edo::net::HttpClient client(endpoint);
            const edo::net::Response reply = client.post(
                "/service/?srv=1", edo::net::Body::jsonText(body, "application/json-rpc; charset=utf-8"),
                {{"Accept", "application/json"}, {"X-SBISSessionID", session}});
            if (reply.status != 200) {
                state.SkipWithError(("HTTP " + std::to_string(reply.status)).c_str());
                break;
            }
            bytes += reply.body.size();
        }
        stage().saby->edit([](SabyStandin::State& s) { s.calls.clear(); });
    }
    state.counters["bytes/listing"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kPages * kDocumentsPerPage * kEventsPerDocument);
}
BENCHMARK(BM_PlainClientFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.run_name.str()].push_back(run.real_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of each benchmark: the median of its repetitions.
    std::map<std::string, double> secondsPerIteration() const {
        std::map<std::string, double> medians;
        for (auto [name, values] : seconds) {
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            medians[name] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        }
        return medians;
    }
    std::map<std::string, std::vector<double>> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    stage();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = reporter.secondsPerIteration();
    const std::string small = "BM_SabyPoll/100/iterations:3/real_time";
    const std::string large = "BM_SabyPoll/1000/iterations:3/real_time";
    if (t.count(small) && t.count(large))
        std::printf("poll time per document, N = 1,000 / N = 100: %.2f (limit 1.1)\n",
                    (t[large] / 1000.0) / (t[small] / 100.0));
    for (const char* count : {"100", "1000"}) {
        const std::string poll = std::string("BM_SabyPoll/") + count + "/iterations:3/real_time";
        const std::string replay =
            std::string("BM_PlainClientSamePollRequests/") + count + "/iterations:3/real_time";
        if (t.count(poll) && t.count(replay))
            std::printf("poll of %s documents / plain client with the same requests: %.2f (limit 1.5)\n",
                        count, t[poll] / t[replay]);
    }
    const std::string connection = "BM_SabyFeedConnection/real_time";
    const std::string plain = "BM_PlainClientFeed/real_time";
    if (t.count(connection) && t.count(plain))
        std::printf("feed of 20 pages, 10,000 events: connection / plain client: %.2f (limit 2)\n",
                    t[connection] / t[plain]);
    benchmark::Shutdown();
    return 0;
}
