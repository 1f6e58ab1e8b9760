#pragma once
// What the network alone costs a poll: the requests an operator's stand-in
// logged during one poll, sent again in the same order by a plain client of
// the HTTP library over one kept-alive TLS connection. The benchmarks of a
// poll run it beside the poll in the same run.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/service/bench_support.h"
#include "bench/service/poll_bench_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace edo::bench {

using LoggedRequest = testing::EdoLiteStandin::Request;

// One untimed poll over a fresh service, as timeFreshPolls makes them, with
// `beforePoll` run between the connection and the poll; when it stores other
// than `count` documents, false, with the run skipped and the reason given.
inline bool pollOnce(benchmark::State& state, const std::filesystem::path& dir, const OperatorAccount& account,
                     int count, const std::function<void()>& beforePoll) {
    const std::shared_ptr<ICryptoProvider> provider = makeTestProvider();
    OpStatus status;
    const std::string thumbprint = provider->certificates(status).front().thumbprint;
    const std::unique_ptr<EdoService> service = connectedService(dir / "edo-replay.db", provider, thumbprint, account);
    beforePoll();
    const int stored = service->poll(status);
    if (stored == count)
        return true;
    state.SkipWithError(("stored " + std::to_string(stored) + ": " + status.message).c_str());
    return false;
}

// Times sending `requests` again over one connection per iteration.
inline void timePlainReplay(benchmark::State& state, int port, const std::string& caFile,
                            const std::vector<LoggedRequest>& requests, int count) {
    // Headers the server added of its own or the library writes itself.
    static const char* const kDropped[] = {"Host",        "Content-Length",  "REMOTE_ADDR",
                                           "REMOTE_PORT", "LOCAL_ADDR",      "LOCAL_PORT",
                                           "Connection",  "Accept-Encoding", "User-Agent"};
    std::vector<httplib::Request> replay;
    for (const LoggedRequest& logged : requests) {
        httplib::Request request;
        request.method = logged.method;
        request.path = logged.path + (logged.query.empty() ? "" : "?" + logged.query);
        for (const auto& [name, value] : logged.headers) {
            bool dropped = false;
            for (const char* drop : kDropped)
                dropped = dropped || strcasecmp(name.c_str(), drop) == 0;
            if (!dropped)
                request.headers.emplace(name, value);
        }
        request.body = logged.body;
        replay.push_back(std::move(request));
    }
    for (auto _ : state) {
        httplib::SSLClient client("127.0.0.1", port);
        client.set_ca_cert_path(caFile);
        client.enable_server_certificate_verification(true);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        for (const httplib::Request& request : replay) {
            const httplib::Result result = client.send(request);
            if (!result) {
                state.SkipWithError(("no answer to " + request.path).c_str());
                return;
            }
        }
    }
    state.counters["requests"] = static_cast<double>(replay.size());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Polls of state.range(0) and of state.range(1) documents in turn, each size
// on a stand-in of its own (`Standin`, offering what `offer` gives it) warmed
// by an untimed poll of its size; both stand-ins under one CA, as the program
// trusts one at a time. See timeInterleavedPolls.
template <class Standin, class Offer>
void pollSizesInterleaved(benchmark::State& state, Offer offer) {
    TempFolder smallDir;
    TempFolder largeDir;
    const testing::TestCa ca = testing::makeTestCa(smallDir.path().string(), "poll");
    Standin smallServer(ca);
    Standin largeServer(ca);
    const int smallCount = static_cast<int>(state.range(0));
    const int largeCount = static_cast<int>(state.range(1));
    PollSide small{smallDir.path(), offer(smallServer, smallCount), smallCount};
    PollSide large{largeDir.path(), offer(largeServer, largeCount), largeCount};
    for (auto [side, server] : {std::pair{&small, &smallServer}, std::pair{&large, &largeServer}}) {
        if (!pollOnce(state, side->dir, side->account, side->count, [server] { server->clearRequests(); }))
            return;
        server->keepRequests(false);
    }
    timeInterleavedPolls(state, small, large);
}

} // namespace edo::bench
