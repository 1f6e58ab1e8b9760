// What a person waits for on the documents tab, measured to the frame that
// shows it, over the real controller and the main window (offscreen):
// - setFactQty to the next frame on a document of 50 and of 5,000 lines;
// - open to the first frame, 500 and 5,000 lines: again and again, the first
//   time (also of marked goods whose GTINs all have catalog cards), and
//   again after every line was accepted and saved (also with every line
//   mapped to a catalog card, with the cards made by «Завести все», and
//   with every code scanned in full check);
// - «Завести все» over 2,000 lines, goods with articles and marked goods
//   with a GTIN only, the window drawing all the while;
// - a refresh to the next frame with 50 and 500 listed documents;
// - the time one refresh holds the window's thread, its QML work included,
//   over 100, 10,000 and 100,000 stored documents;
// - the longest frame gap and the most ticks missed in a row while a
//   document of 5,000 lines opens;
// - the longest frame gap and the most ticks of a 16 ms QML timer missed in
//   a row while the stock tab reloads over a million codes, and while the
//   documents tab refreshes over 10,000 documents waiting for an answer;
// - a to-do tile chosen over those 10,000 documents, to its frame;
// - the program as shipped, started on a display server to its first frame
//   over an empty data folder and over a shop's (10,000 documents and more),
//   beside a bare Qt Quick window's start to its first frame on the same
//   server, each in a process of its own, side by side in one run.
#include <benchmark/benchmark.h>

#include "app/edo_controller.h"
#include "app/startup.h"
#include "app/stock/stock_controller.h"
#include "bench/app/document_list_fixture.h"
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/edo_service.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_store.h"
#include "tests/app/edo_controller_test_support.h"
#include "tests/ui/ui_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

namespace {

UiFixture* fixture = nullptr;

// Waits for the window's next frame; false after 10 seconds without one.
bool nextFrame(QQuickWindow* window) {
    QEventLoop loop;
    bool shown = false;
    const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(swapped);
    return shown;
}

// The main window over the fixture's objects.
struct Window {
    explicit Window(const QVariantMap& options) {
        fixture->start(options);
        fixture->attach(&engine, false);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/EdoTolvex/Main.qml")));
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (window) {
            window->resize(1280, 800);
            nextFrame(window);
        }
    }
    // The page makes rows ahead a slice at a time between frames; the engine
    // goes once those being made are made, as the program's does, so that no
    // run of a benchmark ends by destroying the engine in the middle of one
    // (Qt warns of each).
    ~Window() { finishIncubation(engine, std::chrono::milliseconds(5000)); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    brevanta::app::EdoController* edo() const {
        return qobject_cast<brevanta::app::EdoController*>(
            engine.rootContext()->contextProperty(QStringLiteral("edo")).value<QObject*>());
    }

    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

QVariantMap largeDocument(int lines) {
    return {{"documents", QVariantList{QVariantMap{{"number", "L-1"}, {"kind", "large"}, {"lines", lines}}}}};
}

// One marked document of `lines` lines, one code each, numbered `number`.
QVariantList markedDocument(const QString& number, int lines) {
    return {QVariantMap{{"number", number}, {"kind", "largeMarked"}, {"lines", lines}}};
}

void BM_SetFactQtyToFrame(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    auto* edo = w.edo();
    edo->open(fixture->documentId(QStringLiteral("L-1")));
    nextFrame(w.window);
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        edo->setFactQty(1, (++i % 2) ? QStringLiteral("9") : QStringLiteral("10"));
        if (!nextFrame(w.window))
            state.SkipWithError("no frame");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_SetFactQtyToFrame)->Arg(50)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Closes the document shown, then times opening `id` to its first frame.
void timeOpenToFrame(benchmark::State& state, Window& w, qlonglong id) {
    w.edo()->close();
    nextFrame(w.window);
    QElapsedTimer timer;
    timer.start();
    w.edo()->open(id);
    if (!nextFrame(w.window))
        state.SkipWithError("no frame");
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
}

void BM_OpenToFrame(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    const qlonglong id = fixture->documentId(QStringLiteral("L-1"));
    for (auto _ : state)
        timeOpenToFrame(state, w, id);
}
BENCHMARK(BM_OpenToFrame)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Documents never opened before, one per iteration: the first open, with
// no receipt saved yet.
void BM_FirstOpenToFrame(benchmark::State& state) {
    constexpr int kDocuments = 5;
    QVariantList documents;
    for (int i = 1; i <= kDocuments; ++i)
        documents << QVariantMap{
            {"number", QStringLiteral("F-%1").arg(i)}, {"kind", "large"}, {"lines", int(state.range(0))}};
    Window w({{"documents", documents}});
    int next = 0;
    for (auto _ : state)
        timeOpenToFrame(state, w, fixture->documentId(QStringLiteral("F-%1").arg(++next)));
}
BENCHMARK(BM_FirstOpenToFrame)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Marked documents never opened before whose goods all have catalog cards
// of their GTINs, as a seller's next delivery of the same goods: every line
// is matched at its first open.
void BM_FirstOpenMatchedToFrame(benchmark::State& state) {
    constexpr int kDocuments = 5;
    const int lines = static_cast<int>(state.range(0));
    QVariantList documents;
    for (int i = 1; i <= kDocuments; ++i)
        documents += markedDocument(QStringLiteral("F-%1").arg(i), lines);
    QVariantList items;
    for (int no = 1; no <= lines; ++no)
        items << QVariantMap{{"name", QStringLiteral("Карточка %1").arg(no)},
                             {"gtin", edoctl_test::markedGtin(no)}};
    Window w({{"documents", documents}, {"items", items}});
    auto* edo = w.edo();
    int next = 0;
    for (auto _ : state) {
        timeOpenToFrame(state, w, fixture->documentId(QStringLiteral("F-%1").arg(++next)));
        if (!edo->lineAt(lines - 1).value("mapped").toBool())
            state.SkipWithError("the lines were not matched");
    }
}
BENCHMARK(BM_FirstOpenMatchedToFrame)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A document whose every line was accepted and saved, opened again.
void BM_ReopenWithReceiptToFrame(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("L-1"));
    edo->open(id);
    edo->acceptAll();
    edo->close();
    for (auto _ : state) {
        timeOpenToFrame(state, w, id);
        const QVariantMap totals = edo->totals();
        if (totals.value("fact") != totals.value("doc"))
            state.SkipWithError("the saved receipt was not restored");
    }
}
BENCHMARK(BM_ReopenWithReceiptToFrame)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opens `id` again and again, each time checking that its saved receipt of
// `lines` accepted lines came back with an item on every line.
void timeReopenWithItems(benchmark::State& state, Window& w, qlonglong id, int lines) {
    auto* edo = w.edo();
    for (auto _ : state) {
        timeOpenToFrame(state, w, id);
        const QVariantMap last = edo->lineAt(lines - 1);
        if (!last.value("mapped").toBool() || edo->totals().value("fact") != edo->totals().value("doc"))
            state.SkipWithError("the saved receipt was not restored with its items");
    }
}

// The same with every line marked and mapped to a catalog card of its GTIN:
// the saved receipt names an item on every line.
void BM_ReopenMappedWithReceiptToFrame(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    QVariantList items;
    for (int no = 1; no <= lines; ++no)
        items << QVariantMap{{"name", QStringLiteral("Карточка %1").arg(no)},
                             {"gtin", edoctl_test::markedGtin(no)}};
    Window w({{"documents", markedDocument(QStringLiteral("M-1"), lines)}, {"items", items}});
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("M-1"));
    edo->open(id);
    edo->acceptAll();
    edo->close();
    timeReopenWithItems(state, w, id, lines);
}
BENCHMARK(BM_ReopenMappedWithReceiptToFrame)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A marked document whose every code was scanned in full check and saved,
// opened again: each scanned code is restored to its line at the opening.
void BM_ReopenScannedWithReceiptToFrame(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    Window w({{"documents", markedDocument(QStringLiteral("S-1"), lines)}});
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("S-1"));
    edo->open(id);
    edo->setCheckMode(QStringLiteral("full"));
    // The first codes through the scanner, the rest written as a save
    // writes them: scanned one by one, 5,000 codes take a minute to set up.
    constexpr int kScanned = 20;
    for (int no = 1; no <= std::min(lines, kScanned); ++no) {
        if (!edo->feedScan(edoctl_test::markedCode(no))) {
            state.SkipWithError("a code was not taken");
            return;
        }
    }
    edo->close();
    fixture->query(QStringLiteral("UPDATE marking_code SET source='both', scanned_at=1 WHERE source='doc'"));
    fixture->query(QStringLiteral("UPDATE receipt_line SET qty_fact=qty_doc"));
    for (auto _ : state) {
        timeOpenToFrame(state, w, id);
        if (edo->totals().value("fact") != edo->totals().value("doc"))
            state.SkipWithError("the scanned codes were not restored");
    }
}
BENCHMARK(BM_ReopenScannedWithReceiptToFrame)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A marked document whose goods were all made catalog cards by «Завести все»,
// accepted and saved, opened again: as a shop's documents are. Each card
// carries its line's GTIN, so every line is matched again at the opening,
// and the seller keeps a mapping for every line.
void BM_ReopenCreatedAllWithReceiptToFrame(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    Window w({{"documents", markedDocument(QStringLiteral("C-1"), lines)}});
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("C-1"));
    edo->open(id);
    edo->createItemsForUnmapped();
    QElapsedTimer clock;
    clock.start();
    while (edo->batchRunning() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (edo->unmappedCount() != 0) {
        state.SkipWithError("the goods were not made catalog cards");
        return;
    }
    edo->acceptAll();
    edo->close();
    timeReopenWithItems(state, w, id, lines);
}
BENCHMARK(BM_ReopenCreatedAllWithReceiptToFrame)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RefreshToFrame(benchmark::State& state) {
    QVariantList documents;
    for (int i = 0; i < state.range(0); ++i)
        documents << QVariantMap{{"number", QStringLiteral("R-%1").arg(i)}, {"kind", "plain"}};
    Window w({{"documents", documents}});
    auto* edo = w.edo();
    state.counters["rows"] = edo->documents().size();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        edo->refresh();
        if (!nextFrame(w.window))
            state.SkipWithError("no frame");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_RefreshToFrame)->Arg(50)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- The window's thread while data is read --------------------------------

// Frames drawn one after another and a 16 ms timer of the window's QML,
// watched from start() until done() holds and a quarter second after: the
// longest gap between two frames, and the most ticks the timer missed in a
// row, as a person would see a frozen window; and the most processor time
// the window's thread spent between two ticks, which a loaded machine does
// not stretch as it stretches the gaps.
struct Smoothness {
    double frameGapMs = 0;
    double tickGapMs = 0;
    int missedTicks = 0;
    double doneMs = 0;
    // The window thread's own processor time between two ticks of a 16 ms
    // timer, at most: the stall less the waits for a core of a loaded machine.
    double tickCpuMs = 0;
};

double threadMs();

Smoothness watch(Window& w, const std::function<void()>& start, const std::function<bool()>& done) {
    QQmlComponent component(&w.engine);
    component.setData(
        "import QtQuick\n"
        "Timer { interval: 16; repeat: true; running: true; property real last: 0;"
        " property real longest: 0;"
        " onTriggered: { const now = Date.now(); if (last > 0) longest = Math.max(longest, now - last);"
        " last = now } }",
        QUrl());
    std::unique_ptr<QObject> timer(component.create());
    Smoothness result;
    QTimer cpuTicks;
    cpuTicks.setInterval(16);
    double lastTickCpu = -1;
    QObject::connect(&cpuTicks, &QTimer::timeout, [&] {
        const double now = threadMs();
        if (lastTickCpu >= 0)
            result.tickCpuMs = std::max(result.tickCpuMs, now - lastTickCpu);
        lastTickCpu = now;
    });
    QElapsedTimer gap;
    bool watching = true;
    const auto swapped = QObject::connect(w.window, &QQuickWindow::frameSwapped, w.window, [&] {
        if (gap.isValid())
            result.frameGapMs = std::max(result.frameGapMs, gap.nsecsElapsed() / 1e6);
        gap.start();
        if (watching)
            w.window->update();
    });
    // Frames and ticks flow before the work starts.
    w.window->update();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.frameGapMs = 0;
    timer->setProperty("longest", 0);
    cpuTicks.start();
    QElapsedTimer clock;
    clock.start();
    start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    result.doneMs = clock.nsecsElapsed() / 1e6;
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 250)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watching = false;
    cpuTicks.stop();
    QObject::disconnect(swapped);
    result.tickGapMs = timer->property("longest").toDouble();
    result.missedTicks = std::max(0, int(result.tickGapMs / 16.0 + 0.5) - 1);
    return result;
}

void report(benchmark::State& state, const std::vector<Smoothness>& runs) {
    Smoothness worst;
    double done = 0;
    for (const Smoothness& run : runs) {
        worst.frameGapMs = std::max(worst.frameGapMs, run.frameGapMs);
        worst.tickGapMs = std::max(worst.tickGapMs, run.tickGapMs);
        worst.missedTicks = std::max(worst.missedTicks, run.missedTicks);
        worst.tickCpuMs = std::max(worst.tickCpuMs, run.tickCpuMs);
        done += run.doneMs;
    }
    state.counters["longest_frame_gap_ms"] = worst.frameGapMs;
    state.counters["longest_tick_gap_ms"] = worst.tickGapMs;
    state.counters["most_ticks_missed"] = worst.missedTicks;
    state.counters["longest_tick_cpu_ms"] = worst.tickCpuMs;
    state.counters["to_answer_ms"] = runs.empty() ? 0 : done / double(runs.size());
}

// A product group of codes as a report brings them, 50 codes per GTIN.
std::vector<brevanta::services::chz::ChzCodeRow> stockCodes(int group, int count) {
    std::vector<brevanta::services::chz::ChzCodeRow> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& row = rows[static_cast<size_t>(i)];
        const int goods = group * count / 50 + i / 50;
        row.gtin = std::to_string(4600000000000LL + goods);
        row.cis =
            "010" + row.gtin + "21" + std::to_string(1000000000LL + int64_t(group) * count + i) + "abcd";
        row.status = "INTRODUCED";
        row.name = "Молоко пастеризованное 3,2% 930 мл №" + std::to_string(goods);
        row.parent = "0184600000" + std::to_string(100000 + i / 10);
    }
    return rows;
}

// The stock tab over a million codes in ten product groups: the page reloads
// as it does when a load ends (stockChanged), until its rows have come.
void BM_StockReloadSmoothness(benchmark::State& state) {
    Window w({{"orgInn", "7712345678"}});
    auto* stock = qobject_cast<StockController*>(
        w.engine.rootContext()->contextProperty(QStringLiteral("stock")).value<QObject*>());
    const char* groups[] = {"milk", "water",     "beer",  "tobacco", "shoes",
                            "lp",   "perfumery", "tires", "photo",   "otp"};
    const int perGroup = static_cast<int>(state.range(0)) / 10;
    for (int g = 0; g < 10; ++g)
        stock->loadService()->store().replaceGroupCodes(groups[g], stockCodes(g, perGroup));
    w.engine.rootObjects().value(0)->setProperty("page", 4);
    QQuickItem* page = w.window->findChild<QQuickItem*>(QStringLiteral("stockPage"));
    if (!page) {
        state.SkipWithError("no stock page");
        return;
    }
    QQmlComponent counter(&w.engine);
    counter.setData("import QtQuick\nConnections { ignoreUnknownSignals: true; property int count: 0; "
                    "function onResultChanged() { count++ } }",
                    QUrl());
    std::unique_ptr<QObject> results(counter.create());
    results->setProperty("target", QVariant::fromValue<QObject*>(page));
    std::vector<Smoothness> runs;
    for (auto _ : state) {
        const int before = results->property("count").toInt();
        runs.push_back(watch(
            w, [&] { QMetaObject::invokeMethod(stock, "stockChanged"); },
            [&] { return results->property("count").toInt() > before; }));
        state.SetIterationTime(runs.back().doneMs / 1e3);
    }
    state.counters["rows_total"] = page->property("result").toMap().value("total").toDouble();
    report(state, runs);
}
BENCHMARK(BM_StockReloadSmoothness)
    ->Arg(1000000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// «Завести все» on a document of 2,000 unmapped lines, the window drawing
// all the while: the whole pass, and the longest gap between two frames
// and between two ticks of a 16 ms timer during it. Second argument: 0 goods
// with the seller's articles, 1 marked goods with a GTIN and no article.
void BM_CreateAllSmoothness(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const QVariantMap documents =
        state.range(1) == 0 ? largeDocument(lines)
                            : QVariantMap{{"documents", markedDocument(QStringLiteral("L-1"), lines)}};
    std::vector<Smoothness> runs;
    for (auto _ : state) {
        Window w(documents);
        auto* edo = w.edo();
        edo->open(fixture->documentId(QStringLiteral("L-1")));
        nextFrame(w.window);
        runs.push_back(watch(
            w, [&] { edo->createItemsForUnmapped(); }, [&] { return !edo->batchRunning(); }));
        state.SetIterationTime(runs.back().doneMs / 1e3);
        if (edo->unmappedCount() != 0)
            state.SkipWithError("lines left unmapped");
    }
    report(state, runs);
}
BENCHMARK(BM_CreateAllSmoothness)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Waits while the window does what it does ahead once the list is shown:
// the documents screen makes the open document's cards and the rows of
// their lines. A person opens a document after reading the list; until
// then the window is idle. The milliseconds waited; -1 after 20 seconds.
double madeAhead(Window& w) {
    QObject* screen = nullptr;
    for (QObject* object : w.window->findChildren<QObject*>()) {
        if (object->metaObject()->indexOfProperty("cardsMadeAhead") >= 0)
            screen = object;
    }
    const auto ready = [&] {
        auto* cards = screen ? screen->property("cardsMadeAhead").value<QObject*>() : nullptr;
        if (!cards)
            return false;
        QObject* rows = cards->findChild<QObject*>(QStringLiteral("lineRows"));
        return rows && rows->property("madeAhead").toBool();
    };
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return ready() ? clock.nsecsElapsed() / 1e6 : -1;
}

// A document of 5,000 lines opened while the window draws: the longest gap
// between two frames and between two ticks of a 16 ms timer, first opens
// and re-opens alike. The first opening comes once the window has made
// ahead what it makes while the list is shown.
void BM_OpenSmoothness(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("L-1"));
    state.counters["made_ahead_ms"] = madeAhead(w);
    std::vector<Smoothness> runs;
    for (auto _ : state) {
        edo->close();
        nextFrame(w.window);
        runs.push_back(watch(
            w, [&] { edo->open(id); }, [&] { return edo->property("opened").toBool(); }));
        state.SetIterationTime(runs.back().doneMs / 1e3);
    }
    report(state, runs);
}
BENCHMARK(BM_OpenSmoothness)->Arg(5000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten thousand documents waiting for an answer, stored behind the window's back.
void storeWaitingDocuments(brevanta::app::EdoController* edo, int count) {
    edo::UpdDocument parsed;
    edo::OpStatus status;
    const QByteArray title = edoctl_test::plainTitle(QStringLiteral("N"));
    edo::parseUpd(std::vector<uint8_t>(title.begin(), title.end()), parsed, status);
    edo::LocalDatabase& database = *edo->service()->database();
    database.exec("BEGIN;");
    for (int i = 0; i < count; ++i)
        database.saveIncomingDocument("folder-1", "w-" + std::to_string(i), parsed, {}, status);
    database.exec("COMMIT;");
}

// The documents tab over 10,000 documents waiting for an answer: a refresh
// (as after every poll), until the list has come.
void BM_DocumentRefreshSmoothness(benchmark::State& state) {
    Window w({});
    auto* edo = w.edo();
    storeWaitingDocuments(edo, static_cast<int>(state.range(0)));
    int changes = 0;
    QObject::connect(edo, &brevanta::app::EdoController::documentsChanged, [&] { ++changes; });
    // The first reading (and the waiting counts it brings) before the runs.
    edo->refresh();
    QElapsedTimer first;
    first.start();
    while (edo->documents().size() < state.range(0) && first.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::vector<Smoothness> runs;
    for (auto _ : state) {
        const int before = changes;
        runs.push_back(watch(
            w, [&] { edo->refresh(); }, [&] { return changes > before; }));
        state.SetIterationTime(runs.back().doneMs / 1e3);
    }
    state.counters["rows"] = edo->documents().size();
    report(state, runs);
}
BENCHMARK(BM_DocumentRefreshSmoothness)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The refresh as the window meets it, over 100, 10,000 and 100,000 stored
// documents of one connection (the 20 oldest waiting for an answer, the
// others answered) and 200 incoming files, the documents tab shown: the
// time the window's thread is held by one refresh. That is the call itself
// (its wait for the list's read, and the list taken with every binding its
// signals move) and the work it leaves for the next frame (deferred calls
// and the layout of what changed), up to the drawing of that frame, which
// is left out. The call is timed on the clock; what follows it, in the
// thread's processor time, so that the idle wait for the frame does not
// count. The figure of a run is the slowest of its refreshes; call_cpu_ms
// is the window thread's own work inside the call (the rest of call_ms is
// the wait for the list's thread).
double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void BM_RefreshInWindow(benchmark::State& state) {
    Window w({});
    auto* edo = w.edo();
    edo::bench::storeDocumentList(*edo->service()->database(), static_cast<int>(state.range(0)));
    int changes = 0;
    QObject::connect(edo, &brevanta::app::EdoController::documentsChanged, [&] { ++changes; });
    // The list as it stands now, shown, before the runs, and what the
    // window makes ahead once the list is shown made: its slices of work
    // between frames are no part of a refresh.
    edo->refresh();
    nextFrame(w.window);
    nextFrame(w.window);
    state.counters["made_ahead_ms"] = madeAhead(w);
    double polishedAt = -1;
    const auto polished = QObject::connect(w.window, &QQuickWindow::afterAnimating, w.window, [&] {
        if (polishedAt < 0)
            polishedAt = threadMs();
    });
    double slowest = 0, calls = 0, callsWorked = 0, after = 0;
    for (auto _ : state) {
        const int before = changes;
        QElapsedTimer call;
        const double called = threadMs();
        call.start();
        edo->refresh();
        const double callMs = call.nsecsElapsed() / 1e6;
        const double returned = threadMs();
        callsWorked += returned - called;
        polishedAt = -1;
        if (!nextFrame(w.window) || polishedAt < 0) {
            state.SkipWithError("no frame");
            break;
        }
        if (changes == before) {
            state.SkipWithError("the list came after the refresh returned");
            break;
        }
        const double held = callMs + (polishedAt - returned);
        slowest = std::max(slowest, held);
        calls += callMs;
        after += polishedAt - returned;
        state.SetIterationTime(held / 1e3);
    }
    QObject::disconnect(polished);
    const double n = std::max<double>(1, double(state.iterations()));
    state.counters["rows"] = edo->documents().size();
    state.counters["slowest_ms"] = slowest;
    state.counters["call_ms"] = calls / n;
    state.counters["call_cpu_ms"] = callsWorked / n;
    state.counters["after_call_ms"] = after / n;
}
BENCHMARK(BM_RefreshInWindow)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A to-do tile chosen over 10,000 documents waiting for an answer, to the
// frame that shows its rows, and back to the whole list.
void BM_TileFilterToFrame(benchmark::State& state) {
    Window w({});
    auto* edo = w.edo();
    storeWaitingDocuments(edo, static_cast<int>(state.range(0)));
    edo->refresh();
    QElapsedTimer first;
    first.start();
    while (edo->documents().size() < state.range(0) && first.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject* screen = nullptr;
    for (QObject* object : w.window->findChildren<QObject*>()) {
        if (object->metaObject()->indexOfProperty("docFilter") >= 0)
            screen = object;
    }
    if (!screen) {
        state.SkipWithError("no documents screen");
        return;
    }
    bool answer = false;
    for (auto _ : state) {
        answer = !answer;
        QElapsedTimer timer;
        timer.start();
        screen->setProperty("docFilter", answer ? QStringLiteral("answer") : QString());
        if (!nextFrame(w.window))
            state.SkipWithError("no frame");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_TileFilterToFrame)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Start to the first frame, each in a process of its own ----------------
//
// The program as shipped (bin/ulmar_edo, or EDO_BENCH_PROGRAM) started on a
// display server until its window's first frame is out (EDO_FIRST_FRAME_EXIT
// ends it there), beside a bare Qt Quick window (a program of its own, as
// small as such a window can be) on the same server: over an empty data
// folder (a first start) and over a shop's data folder. The server is
// $DISPLAY when it is set (a display server that resets itself when its
// last client leaves, as xvfb-run's does, slows every start down), else an
// Xvfb of this benchmark's own.

// An Xvfb on a free display number, as long as the object lives.
class OwnDisplay {
public:
    OwnDisplay() {
        server_.setProgram(QStringLiteral("Xvfb"));
        // The server writes the number it took to the descriptor given. It
        // keeps running as a desktop session's does: without -noreset it
        // would reset itself whenever its last client left, between every
        // two starts, and each start would wait for that reset.
        server_.setArguments(
            {"-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        server_.start();
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.contains('\n') && clock.elapsed() < 10000 && server_.state() != QProcess::NotRunning) {
            server_.waitForReadyRead(100);
            number += server_.readAllStandardOutput();
        }
        if (number.contains('\n'))
            display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~OwnDisplay() {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
    }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

// Made at the first start, ended before the application object.
std::unique_ptr<OwnDisplay> ownDisplay;

QString displayServer() {
    static const QString given = qEnvironmentVariable("DISPLAY");
    if (!given.isEmpty())
        return given;
    if (!ownDisplay)
        ownDisplay = std::make_unique<OwnDisplay>();
    return ownDisplay->display();
}

bool copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// A shop's data folder as a clerk's is after a while, written by the
// program's own code: a document of 2,000 lines whose goods were made
// catalog cards («Завести все», about 2,000 cards), accepted and answered;
// a few small documents; and 10,000 documents received. Copied to `path`,
// its folder accounts pointing into the copy.
bool makeShopData(const QString& path) {
    constexpr int kLines = 2000;
    QVariantList documents{QVariantMap{{"number", "A-1"}, {"kind", "large"}, {"lines", kLines}}};
    for (int i = 1; i <= 3; ++i)
        documents << QVariantMap{{"number", QStringLiteral("S-%1").arg(i)}};
    {
        Window w({{"documents", documents}});
        auto* edo = w.edo();
        QObject::connect(edo, &brevanta::app::EdoController::pinRequested, edo,
                         [edo] { QTimer::singleShot(0, edo, [edo] { edo->providePin(fixture->pin()); }); });
        edo->open(fixture->documentId(QStringLiteral("A-1")));
        edo->createItemsForUnmapped();
        QElapsedTimer clock;
        clock.start();
        while (edo->batchRunning() && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        edo->acceptAll();
        edo->signAndSend();
        if (edo->property("opened").toBool() || edo->unmappedCount() != 0) {
            std::fprintf(stderr, "the shop's document was not answered\n");
            return false;
        }
        storeWaitingDocuments(edo, 10000);
    }
    const QString made = fixture->dataDir();
    fixture->release();
    if (!copyFolder(made, path))
        return false;
    QFile config(QDir(path).filePath(QStringLiteral("edo-config.json")));
    if (!config.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = config.readAll().replace(made.toUtf8(), path.toUtf8());
    config.close();
    return config.open(QIODevice::WriteOnly | QIODevice::Truncate) && config.write(text) == text.size();
}

QString shopData() {
    static QTemporaryDir dir;
    static const bool made = makeShopData(dir.path());
    return made ? dir.path() : QString();
}

QString programPath() {
    const QString given = qEnvironmentVariable("EDO_BENCH_PROGRAM");
    return given.isEmpty() ? QStringLiteral(EDO_PROGRAM_PATH) : given;
}

// Seconds from the start of the process to its end at the first frame; -1
// when it failed.
double runChild(const QString& program, const QStringList& arguments, const QString& data = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", displayServer());
    env.insert("QT_QUICK_CONTROLS_STYLE", "Basic");
    env.insert("EDO_FIRST_FRAME_EXIT", "1");
    if (!data.isEmpty())
        env.insert("EDO_DATA_DIR", data);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Argument: 0 an empty data folder (a fresh one each start), 1 the shop's.
void BM_StartToFirstFrame(benchmark::State& state) {
    if (displayServer().isEmpty()) {
        state.SkipWithError("no display server: set DISPLAY or install Xvfb");
        return;
    }
    const bool shop = state.range(0) != 0;
    const QString data = shop ? shopData() : QString();
    if (shop && data.isEmpty()) {
        state.SkipWithError("the shop's data folder was not made");
        return;
    }
    // Once each untimed: the caches of a fresh home folder (compiled QML,
    // fonts) are filled, as at every start but a user's very first.
    {
        QTemporaryDir empty;
        runChild(QStringLiteral(EDO_BARE_WINDOW_PATH), {});
        runChild(programPath(), {}, shop ? data : empty.path());
        runChild(QStringLiteral(EDO_BARE_WINDOW_PATH), {"--controls"});
    }
    std::vector<double> programs, bares, controls, spawns;
    for (auto _ : state) {
        QTemporaryDir empty;
        // Alternating, so that all meet the same machine.
        const double b = runChild(QStringLiteral(EDO_BARE_WINDOW_PATH), {});
        const double p = runChild(programPath(), {}, shop ? data : empty.path());
        const double c = runChild(QStringLiteral(EDO_BARE_WINDOW_PATH), {"--controls"});
        // What starting and ending any process from here takes.
        const double s = runChild(QStringLiteral("true"), {});
        if (b < 0 || p < 0 || c < 0 || s < 0) {
            state.SkipWithError("a child failed");
            break;
        }
        bares.push_back(b);
        programs.push_back(p);
        controls.push_back(c);
        spawns.push_back(s);
        state.SetIterationTime(p);
    }
    if (programs.empty())
        return;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double program = median(programs), bare = median(bares), spawn = median(spawns);
    state.counters["program_ms"] = program * 1000;
    state.counters["bare_ms"] = bare * 1000;
    state.counters["spawn_ms"] = spawn * 1000;
    // The budget's ratio: each start without the spawn both share.
    state.counters["ratio"] = (program - spawn) / (bare - spawn);
    // Not part of the budget: a window with one Controls button.
    state.counters["controls_ms"] = median(controls) * 1000;
}
BENCHMARK(BM_StartToFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/edo-bench-bus");
    if (qEnvironmentVariableIsEmpty("EDO_FIXTURES"))
        qputenv("EDO_FIXTURES", EDO_FIXTURES_DIR);
    UiFixture environment;
    fixture = &environment;
    QGuiApplication application(argc, argv);
    // "--start-data DIR" leaves the shop's data folder of the start
    // benchmark in DIR, so that the program can be started over it alone
    // (under perf, strace).
    if (argc >= 3 && std::string(argv[1]) == "--start-data") {
        const bool made = makeShopData(QString::fromLocal8Bit(argv[2]));
        fixture = nullptr;
        return made ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ownDisplay.reset();
    fixture = nullptr;
    return 0;
}
