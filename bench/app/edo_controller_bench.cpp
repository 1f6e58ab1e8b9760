// The EDO controller's costs that grow with the data:
// - refresh over 100, 10,000 and 100,000 stored documents (200 incoming
//   files in each), with the SQL statements one refresh runs: the time the
//   controller holds its thread, which includes the wait for the list's
//   read, with no window (BM_RefreshInWindow of bench_ui_frames adds the
//   window's own work after a refresh); the same after a write, which
//   reads the list from the file again;
// - setFactQty on a document of 50 and of 5,000 lines;
// - the longest stall of the GUI thread over the same stretch of time from
//   one poll tick on, with an EDO Lite stand-in that answers its list at
//   once and one that answers after 2 seconds.
#include <benchmark/benchmark.h>

#include "bench/app/document_list_fixture.h"
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "edo/net/http_client.h"
#include "tests/app/edo_controller_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sqlite3.h>

namespace {

using namespace edoctl_test;

int statementCount = 0;

int countStatement(unsigned, void*, void*, void*) {
    ++statementCount;
    return 0;
}

// A controller over `documents` stored documents of one folder account, the 20
// oldest of them waiting for an answer, and 200 incoming files.
std::unique_ptr<EdoController> listOf(DataFolder& data, int documents) {
    fixClock();
    data.writeConfig(folderConfig(data));
    auto controller = data.make();
    edo::bench::storeDocumentList(*controller->service()->database(), documents,
                                  [](int i) { testClock() = kMonday + i; });
    return controller;
}

void BM_Refresh(benchmark::State& state) {
    DataFolder data;
    auto controller = listOf(data, static_cast<int>(state.range(0)));
    sqlite3_trace_v2(controller->service()->database()->handle(), SQLITE_TRACE_STMT, countStatement, nullptr);
    statementCount = 0;
    controller->refresh();
    state.counters["statements"] = statementCount;
    state.counters["rows"] = controller->documents().size();
    for (auto _ : state)
        controller->refresh();
    sqlite3_trace_v2(controller->service()->database()->handle(), 0, nullptr, nullptr);
}
BENCHMARK(BM_Refresh)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same after a write: before each refresh one waiting document's status
// moves through the program's own connection, so every refresh reads the
// list from the file again (BM_Refresh's file has not changed since the
// last read).
void BM_RefreshAfterAWrite(benchmark::State& state) {
    DataFolder data;
    auto controller = listOf(data, static_cast<int>(state.range(0)));
    edo::LocalDatabase& database = *controller->service()->database();
    controller->refresh();
    bool toAccept = false;
    for (auto _ : state) {
        state.PauseTiming();
        toAccept = !toAccept;
        database.setDocumentStatus(1, toAccept ? "to_accept" : "received");
        state.ResumeTiming();
        controller->refresh();
    }
    state.counters["rows"] = controller->documents().size();
}
BENCHMARK(BM_RefreshAfterAWrite)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SetFactQty(benchmark::State& state) {
    DataFolder data;
    fixClock();
    data.writeConfig(folderConfig(data));
    writeFile(data.inbox() + "/large.xml", largeTitle(static_cast<int>(state.range(0))));
    auto controller = data.make();
    controller->poll();
    QTest::qWaitFor([&] { return !controller->pollRunning(); }, 600000);
    controller->open(controller->documents().value(0).toMap().value("id").toLongLong());
    controller->acceptAll();
    bool odd = false;
    for (auto _ : state) {
        controller->setFactQty(1, odd ? QStringLiteral("9") : QStringLiteral("10"));
        odd = !odd;
    }
}
BENCHMARK(BM_SetFactQty)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);

// How long each side of BM_TickStall is watched from its tick on: longer
// than the poll over the slower stand-in takes (about 4 s on a loaded
// machine), the same for both, so that neither side meets more of the
// machine's own hiccups than the other.
constexpr int kTickWatchMs = 8000;

// One tick: the poll on the worker and the follow-ups on the GUI thread;
// the longest gap between two turns of the GUI thread's event loop, which
// runs as the window's does (no sleeps between its turns), over
// kTickWatchMs from the tick on whatever the stand-in's delay.
void BM_TickStall(benchmark::State& state) {
    DataFolder data;
    fixClock();
    QTemporaryDir store;
    const QString thumbprint = makeStoreCertificate(store.path(), QString());
    qputenv("EDO_CERT_STORE", QFile::encodeName(store.path()));
    const edo::testing::TestCa ca = edo::testing::makeTestCa(data.dir.path().toStdString(), "bench");
    edo::testing::EdoLiteStandin server(ca.serverCertPath, ca.serverKeyPath);
    edo::net::setTrustedCaFile(ca.caCertPath);
    server.playLogin();
    QJsonObject config = folderConfig(data, thumbprint, QString());
    config.insert("operators", QJsonArray{QJsonObject{{"id", "lite"},
                                                      {"kind", "edo-lite"},
                                                      {"endpointCustom", true},
                                                      {"host", "127.0.0.1"},
                                                      {"port", server.port()},
                                                      {"basePath", "/api/v1"},
                                                      {"cert", thumbprint}}});
    data.writeConfig(config);
    auto controller = data.make();
    controller->connectOperators();
    server.setReply(
        "/api/v3/true-api/elk/incoming-documents",
        {200, R"({"items":[],"has_next_page":false})", "application/json", static_cast<int>(state.range(0))});
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer gap;
        QTimer heartbeat;
        double stall = 0;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            stall = std::max(stall, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        bool started = false;
        QEventLoop loop;
        // The tick once: the timer stops after the controller's own slot.
        const auto tick = QObject::connect(&controller->pollTimer(), &QTimer::timeout, &loop, [&] {
            controller->pollTimer().stop();
            started = controller->pollRunning();
        });
        QTimer::singleShot(kTickWatchMs, &loop, &QEventLoop::quit);
        heartbeat.start(1);
        gap.start();
        controller->pollTimer().start(1); // the tick
        loop.exec();
        heartbeat.stop();
        QObject::disconnect(tick);
        if (!started || controller->pollRunning()) {
            state.SkipWithError(started ? "the poll outlasted the watch" : "the tick started no poll");
            break;
        }
        longest = std::max(longest, stall);
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["watched_ms"] = kTickWatchMs;
    edo::net::setTrustedCaFile("");
}
BENCHMARK(BM_TickStall)->Arg(0)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/edo-bench-bus");
    if (qEnvironmentVariableIsEmpty("EDO_FIXTURES"))
        qputenv("EDO_FIXTURES", EDO_FIXTURES_DIR);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
