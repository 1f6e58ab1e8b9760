// What a person waits for on the documents tab, measured to the frame that
// shows it, over the real controller and the main window (offscreen):
// - setFactQty to the next frame on a document of 50 and of 5,000 lines;
// - open to the first frame, 500 and 5,000 lines;
// - a refresh to the next frame with 50 and 500 listed documents;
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
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>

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

void BM_OpenToFrame(benchmark::State& state) {
    Window w(largeDocument(static_cast<int>(state.range(0))));
    auto* edo = w.edo();
    const qlonglong id = fixture->documentId(QStringLiteral("L-1"));
    for (auto _ : state) {
        edo->close();
        nextFrame(w.window);
        QElapsedTimer timer;
        timer.start();
        edo->open(id);
        if (!nextFrame(w.window))
            state.SkipWithError("no frame");
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_OpenToFrame)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// «Завести все» on a document of 2,000 unmapped lines, the window drawing
// all the while: the whole pass, and the longest gap between two frames
// during it (the window keeps asking for frames).
void BM_CreateAllFrameGaps(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Window w(largeDocument(static_cast<int>(state.range(0))));
        auto* edo = w.edo();
        edo->open(fixture->documentId(QStringLiteral("L-1")));
        nextFrame(w.window);
        QElapsedTimer sinceFrame;
        qint64 longest = 0;
        int frames = 0;
        const auto swapped = QObject::connect(w.window, &QQuickWindow::frameSwapped, w.window, [&] {
            if (sinceFrame.isValid())
                longest = std::max(longest, sinceFrame.nsecsElapsed());
            sinceFrame.restart();
            ++frames;
            w.window->update();
        });
        state.ResumeTiming();
        QElapsedTimer pass;
        pass.start();
        sinceFrame.start();
        edo->createItemsForUnmapped();
        w.window->update();
        QEventLoop loop;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (!edo->batchRunning() || pass.elapsed() > 300000)
                loop.quit();
        });
        watch.start(5);
        loop.exec();
        // The gap up to the frame that shows the end of the pass counts too.
        nextFrame(w.window);
        QObject::disconnect(swapped);
        state.SetIterationTime(pass.nsecsElapsed() / 1e9);
        state.counters["longest_gap_ms"] = longest / 1e6;
        state.counters["frames"] = frames;
        if (edo->unmappedCount() != 0)
            state.SkipWithError("lines left unmapped");
    }
}
BENCHMARK(BM_CreateAllFrameGaps)->Arg(2000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
