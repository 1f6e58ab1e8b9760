// What a person waits for on the documents tab, measured to the frame that
// shows it, over the real controller and the main window (offscreen):
// - setFactQty to the next frame on a document of 50 and of 5,000 lines;
// - open to the first frame, 500 and 5,000 lines: again and again, the first
//   time, and again after every line was accepted and saved (also with every
//   line mapped to a catalog card);
// - a refresh to the next frame with 50 and 500 listed documents;
// - the longest frame gap and the most ticks missed in a row while a
//   document of 5,000 lines opens;
// - the longest frame gap and the most ticks of a 16 ms QML timer missed in
//   a row while the stock tab reloads over a million codes, and while the
//   documents tab refreshes over 10,000 documents waiting for an answer;
// - a to-do tile chosen over those 10,000 documents, to its frame;
// - the program's start to its first frame over 10,000 stored documents and
//   two accounts, beside a bare Qt Quick window's start to its first frame,
//   each in a process of its own, side by side in one run.
#include <benchmark/benchmark.h>

#include "app/edo_controller.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "app/ui_settings.h"
#include "app/update_controller.h"
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/edo_service.h"
#include "scanner/scanner_bridge.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_store.h"
#include "tests/app/edo_controller_test_support.h"
#include "tests/ui/ui_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The same with every line marked and mapped to a catalog card of its GTIN:
// the saved receipt names an item on every line.
void BM_ReopenMappedWithReceiptToFrame(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    QVariantList items;
    for (int no = 1; no <= lines; ++no)
        items << QVariantMap{{"name", QStringLiteral("Карточка %1").arg(no)},
                             {"gtin", edoctl_test::markedGtin(no)}};
    Window w({{"documents",
               QVariantList{QVariantMap{{"number", "M-1"}, {"kind", "largeMarked"}, {"lines", lines}}}},
              {"items", items}});
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("M-1"));
    edo->open(id);
    edo->acceptAll();
    edo->close();
    for (auto _ : state) {
        timeOpenToFrame(state, w, id);
        const QVariantMap last = edo->lineAt(lines - 1);
        if (!last.value("mapped").toBool() || edo->totals().value("fact") != edo->totals().value("doc"))
            state.SkipWithError("the saved receipt was not restored with its items");
    }
}
BENCHMARK(BM_ReopenMappedWithReceiptToFrame)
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
// row, as a person would see a frozen window.
struct Smoothness {
    double frameGapMs = 0;
    double tickGapMs = 0;
    int missedTicks = 0;
    double doneMs = 0;
};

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
        done += run.doneMs;
    }
    state.counters["longest_frame_gap_ms"] = worst.frameGapMs;
    state.counters["longest_tick_gap_ms"] = worst.tickGapMs;
    state.counters["most_ticks_missed"] = worst.missedTicks;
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
// and between two ticks of a 16 ms timer during it.
void BM_CreateAllSmoothness(benchmark::State& state) {
    std::vector<Smoothness> runs;
    for (auto _ : state) {
        Window w(largeDocument(static_cast<int>(state.range(0))));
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
BENCHMARK(BM_CreateAllSmoothness)->Arg(2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A document of 5,000 lines opened while the window draws: the longest gap
// between two frames and between two ticks of a 16 ms timer, first opens
// and re-opens alike.
void BM_OpenSmoothness(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("L-1"));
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

QString self;

// A data folder of two folder accounts and 10,000 stored documents.
void makeStartData(const QString& path) {
    const QDir data(path);
    QJsonArray operators;
    for (const QString id : {QStringLiteral("box-1"), QStringLiteral("box-2")}) {
        QDir().mkpath(data.filePath(id + "-in"));
        operators.append(QJsonObject{{"id", id},
                                     {"kind", "folder"},
                                     {"title", id},
                                     {"enabled", true},
                                     {"incoming", data.filePath(id + "-in")},
                                     {"outgoing", data.filePath(id + "-in")},
                                     {"poll", 300}});
    }
    QFile config(data.filePath("edo-config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QJsonDocument(QJsonObject{{"inn", "7712345678"},
                                           {"org", "ООО «Тестовая организация»"},
                                           {"operators", operators}})
                     .toJson());
    config.close();
    edo::EdoService service(data.filePath("edo-tolvex.db").toStdString());
    edo::UpdDocument parsed;
    edo::OpStatus status;
    const QByteArray title = edoctl_test::plainTitle(QStringLiteral("N"));
    edo::parseUpd(std::vector<uint8_t>(title.begin(), title.end()), parsed, status);
    edo::LocalDatabase& database = *service.database();
    database.exec("BEGIN;");
    for (int i = 0; i < 10000; ++i)
        database.saveIncomingDocument(i % 2 ? "box-2" : "box-1", "d-" + std::to_string(i), parsed, {},
                                      status);
    database.exec("COMMIT;");
}

QString startData() {
    static QTemporaryDir dir;
    static bool made = false;
    if (!made)
        makeStartData(dir.path());
    made = true;
    return dir.path();
}

double runChild(const QStringList& arguments) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_CONTROLS_STYLE", "Basic");
    child.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    child.start(self, arguments);
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

void BM_StartToFirstFrame(benchmark::State& state) {
    const QString data = startData();
    double program = 0, bare = 0, controls = 0;
    int runs = 0;
    for (auto _ : state) {
        // Alternating, so that all meet the same machine.
        const double b = runChild({"--child-bare"});
        const double p = runChild({"--child-program", data});
        const double c = runChild({"--child-controls"});
        if (b < 0 || p < 0 || c < 0) {
            state.SkipWithError("a child failed");
            break;
        }
        bare += b;
        program += p;
        controls += c;
        ++runs;
        state.SetIterationTime(p);
    }
    if (runs > 0) {
        state.counters["program_ms"] = program / runs * 1000;
        state.counters["bare_ms"] = bare / runs * 1000;
        state.counters["ratio"] = program / bare;
        // Not part of the budget: a window with one Controls button.
        state.counters["controls_ms"] = controls / runs * 1000;
    }
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// With EDO_START_STEPS set, each step's end in milliseconds since main() on
// standard error, to see where the start goes.
QElapsedTimer sinceMain;
void step(const char* name) {
    static const bool on = qEnvironmentVariableIsSet("EDO_START_STEPS");
    if (on)
        std::fprintf(stderr, "%8.1f ms  %s\n", sinceMain.nsecsElapsed() / 1e6, name);
}

// The children end at their first frame, without tearing anything down.
int firstFrameThenExit(QQmlApplicationEngine& engine) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, [] {
        step("first frame");
        std::fflush(stdout);
        std::_Exit(0);
    });
    return QGuiApplication::exec();
}

// What main() builds before its window, in its order.
int childProgram(int argc, char** argv, const QString& data) {
    qputenv("EDO_DATA_DIR", QFile::encodeName(data));
    QCoreApplication::setApplicationName(QStringLiteral("Улмар ЭДО"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ulmar"));
    QGuiApplication app(argc, argv);
    step("QGuiApplication");
    const QUrl document(QStringLiteral("qrc:/qt/qml/EdoTolvex/Main.qml"));
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    (new QQmlComponent(engine.get(), engine.get()))->loadUrl(document, QQmlComponent::Asynchronous);
    const QDir dir(data);
    auto service = std::make_unique<edo::EdoService>(dir.filePath("edo-tolvex.db").toStdString());
    edo::LocalDatabase* database = service->database();
    step("EdoService");
    brevanta::app::EdoController edo(std::move(service), dir.filePath("edo-config.json"));
    step("EdoController");
    brevanta::app::UiSettings ui(dir.filePath("ui-settings.json"));
    step("UiSettings");
    CatalogController catalog(database);
    step("CatalogController");
    StockController stock(dir.filePath("chz.db"), &edo, &catalog);
    step("StockController");
    brevanta::app::UpdateSetup setup;
    setup.installDir = data;
    brevanta::app::UpdateController updates(std::move(setup), dir.filePath("update.json"));
    step("UpdateController");
    brevanta::app::ScannerBridge scanner(dir.filePath("scanner-profile.json"));
    step("ScannerBridge");
    QQmlContext* root = engine->rootContext();
    root->setContextProperty(QStringLiteral("edo"), &edo);
    root->setContextProperty(QStringLiteral("ui"), &ui);
    root->setContextProperty(QStringLiteral("updates"), &updates);
    root->setContextProperty(QStringLiteral("scanner"), &scanner);
    root->setContextProperty(QStringLiteral("catalog"), &catalog);
    root->setContextProperty(QStringLiteral("stock"), &stock);
    engine->load(document);
    step("engine.load");

    return firstFrameThenExit(*engine);
}

int childBare(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 1280; height: 800; visible: true }");
    return firstFrameThenExit(engine);
}

// A reference beside the budget's two: what loading Qt Quick Controls alone
// adds to the bare window.
int childControls(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "Window { width: 1280; height: 800; visible: true; Button { text: \"OK\" } }");
    return firstFrameThenExit(engine);
}

} // namespace

int main(int argc, char** argv) {
    sinceMain.start();
    if (argc >= 2 && std::string(argv[1]) == "--child-bare")
        return childBare(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--child-controls")
        return childControls(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--child-program")
        return childProgram(argc, argv, QString::fromLocal8Bit(argv[2]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/edo-bench-bus");
    if (qEnvironmentVariableIsEmpty("EDO_FIXTURES"))
        qputenv("EDO_FIXTURES", EDO_FIXTURES_DIR);
    UiFixture environment;
    fixture = &environment;
    QGuiApplication application(argc, argv);
    self = QCoreApplication::applicationFilePath();
    // "--start-data DIR" leaves the start benchmark's data folder in DIR, so
    // that "--child-program DIR" can be run alone (under perf, with
    // EDO_START_STEPS).
    if (argc >= 3 && std::string(argv[1]) == "--start-data") {
        makeStartData(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
