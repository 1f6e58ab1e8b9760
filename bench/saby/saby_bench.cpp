// The Saby connection against its loopback HTTPS stand-in, each pair
// measured in the same run:
//   a poll through edo::EdoService storing N new documents, N = 100 and
//   N = 1,000: the time per document at 1,000 against the time at 100, both
//   sizes polled in turn (BM_PollSizesInterleaved), and the poll against a
//   plain client sending the same requests over one kept-alive TLS
//   connection;
//   a feed of 20 pages carrying 10,000 events read by the connection against
//   a plain client posting the same 20 requests and taking the answers.
// The polls are timed as the other operators' poll benchmarks time them
// (bench/service/poll_bench_support.h). The ratios are printed after the
// table, of the medians where the run has repetitions.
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

// Lays out on `saby` a feed of `documents` incoming UPDs with `events`
// events each.
void layFeed(SabyStandin& saby, int documents, int events) {
    const std::string title = sellerTitle();
    const std::string file = saby.putFile("/disk/upd.xml", title);
    const std::string signature = saby.putFile("/disk/upd.p7s", "SIG");
    saby.edit([](SabyStandin::State& s) {
        s.feed.clear();
        s.calls.clear();
    });
    const int64_t start = edo::now() - 86400;
    for (int d = 0; d < documents; ++d) {
        std::vector<JsonValue> list;
        for (int e = 0; e < events; ++e) {
            const std::string id = std::to_string(d) + "-" + std::to_string(e);
            list.push_back(build::event("ev-" + id, build::sabyTime(start + d),
                                        {build::attachment("a-" + id, "ON_NSCHFDOPPR_" + id + ".xml", file,
                                                           signature, {{"ВерсияФормата", "5.03"}})}));
        }
        saby.addToFeed(build::document("doc-" + std::to_string(d), std::to_string(d), "01.03.2024", "Получен",
                                       std::move(list)));
    }
}

edo::OperatorSettings settingsFor(const SabyStandin& saby) {
    edo::OperatorSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = saby.port();
    s.tls = true;
    s.login = "robot";
    s.apiKey = "пароль-робота";
    return s;
}

// The Saby account that reaches `saby`.
edo::OperatorAccount accountFor(const SabyStandin& saby) {
    edo::OperatorAccount account;
    account.id = "saby";
    account.kind = "saby-edo";
    account.title = "Saby";
    account.settings = settingsFor(saby);
    return account;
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
    void feed(int documents, int events) { layFeed(*saby, documents, events); }
    edo::OperatorSettings settings() const { return settingsFor(*saby); }
};

Stage& stage() {
    static Stage instance;
    return instance;
}

void BM_SabyPoll(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    stage().feed(documents, 1);
    const edo::OperatorAccount account = accountFor(*stage().saby);
    Folder folder;
    // One untimed poll of the same size first, at both sizes alike.
    if (!edo::bench::pollOnce(state, folder.path(), account, documents, [] { stage().saby->clearCalls(); }))
        return;
    stage().saby->server().keepRequests(false);
    edo::bench::timeFreshPolls(state, folder.path(), account, documents, [] { stage().saby->clearCalls(); });
    stage().saby->server().keepRequests(true);
}
BENCHMARK(BM_SabyPoll)->Arg(100)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Polls of 100 and of 1,000 documents in turn, each size on a stand-in of
// its own warmed by an untimed poll of its size: ten polls of 100 around
// each poll of 1,000, so that both sizes meet the same load of the machine.
// `ratio` and `cpu_ratio` are the medians of each pair's per-document time
// at 1,000 over that at 100, wall and the whole process's CPU.
void BM_PollSizesInterleaved(benchmark::State& state) {
    const int smallCount = static_cast<int>(state.range(0));
    const int largeCount = static_cast<int>(state.range(1));
    Folder smallDir;
    Folder largeDir;
    SabyStandin smallServer(&stage().ca);
    SabyStandin largeServer(&stage().ca);
    layFeed(smallServer, smallCount, 1);
    layFeed(largeServer, largeCount, 1);
    edo::bench::PollSide small{smallDir.path(), accountFor(smallServer), smallCount,
                               [&smallServer] { smallServer.clearCalls(); }};
    edo::bench::PollSide large{largeDir.path(), accountFor(largeServer), largeCount,
                               [&largeServer] { largeServer.clearCalls(); }};
    for (auto [side, server] : {std::pair{&small, &smallServer}, std::pair{&large, &largeServer}}) {
        if (!edo::bench::pollOnce(state, side->dir, side->account, side->count, side->beforePoll))
            return;
        server->server().keepRequests(false);
    }
    edo::bench::timeInterleavedPolls(state, small, large);
}
BENCHMARK(BM_PollSizesInterleaved)
    ->Args({100, 1000})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The requests of one such poll, sent again by a plain client over one
// kept-alive TLS connection.
void BM_PlainClientSamePollRequests(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    stage().feed(documents, 1);
    {
        Folder folder;
        edo::EdoService service(folder / "edo-tolvex.db");
        service.config().accounts = {accountFor(*stage().saby)};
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
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                seconds[run.run_name.str()].push_back(run.real_accumulated_time / double(run.iterations));
                const auto ratio = run.counters.find("ratio");
                if (ratio != run.counters.end())
                    ratios[run.run_name.str()].push_back(ratio->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of each benchmark: the median of its repetitions.
    std::map<std::string, double> secondsPerIteration() const { return medians(seconds); }
    // The "ratio" counter of each benchmark that has one: the median of its
    // repetitions.
    std::map<std::string, double> ratio() const { return medians(ratios); }
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> ratios;

private:
    static std::map<std::string, double> medians(const std::map<std::string, std::vector<double>>& runs) {
        std::map<std::string, double> result;
        for (const auto& [name, values] : runs)
            result[name] = edo::bench::median(values);
        return result;
    }
};

} // namespace

int main(int argc, char** argv) {
    edo::bench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    stage();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = reporter.secondsPerIteration();
    const auto perDocument = reporter.ratio();
    const auto interleaved = perDocument.find("BM_PollSizesInterleaved/100/1000/iterations:10/manual_time");
    if (interleaved != perDocument.end())
        std::printf("poll time per document, N = 1,000 / N = 100: %.2f (limit 1.1)\n", interleaved->second);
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
