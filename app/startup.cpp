#include "app/startup.h"

#include "app/app_log.h"
#include "app/update_controller.h"
#include "edo/core/private_files.h"
#include "platform/errorbox/display.h"
#include "platform/errorbox/error_box.h"
#include "platform/session/session_end.h"
#include "services/update/package.h"
#include "services/update/update_check.h"
#include "updater/update_procedure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExpression>
#include <QQmlIncubationController>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

QByteArray programName() {
    return "Ulmar EDO " + brevanta::app::UpdateController::currentVersion().toUtf8();
}

void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A command-line argument in the local 8-bit code page, as UTF-8.
std::string argumentUtf8(const char* arg) {
    return QString::fromLocal8Bit(arg).toStdString();
}

// While it lives, SIGINT and SIGTERM do not end the process: they stop the
// feed check's transfers, and the check ends with its usual line. The two
// signals are blocked before any thread starts, so that every thread
// leaves them to the one that waits for them.
class StopOnSignals {
public:
    explicit StopOnSignals(std::shared_ptr<brevanta::services::update::TransferStop> stop) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        waiter_ = std::thread([this, stop = std::move(stop)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals_, &signal) != 0 || done_.load())
                    return;
                received_.store(signal);
                stop->request();
            }
        });
    }
    ~StopOnSignals() {
        done_.store(true);
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
        // A signal that came after the check stays pending and ends the
        // process as usual once it is let through.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The signal that stopped the check, 0 when none came.
    int received() const { return received_.load(); }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::atomic<int> received_{0};
    std::thread waiter_;
};

int runFeedCheck(const char* feedArg) {
    namespace upd = brevanta::services::update;
    auto stop = std::make_shared<upd::TransferStop>();
    upd::CheckResult r;
    int stoppedBy = 0;
    {
        StopOnSignals onSignals(stop);
        r = upd::checkForUpdate(argumentUtf8(feedArg), "0.0.0", upd::releaseKeyHex(), stop.get());
        stoppedBy = onSignals.received();
    }
    if (r.ok) {
        printLine(QByteArray::fromStdString("OK " + r.manifest.version + ' ' + r.manifest.file));
        return 0;
    }
    if (stoppedBy != 0)
        r.error = "проверка прервана: " + signalName(stoppedBy).toStdString();
    printLine(QByteArray::fromStdString("FAIL " + r.error));
    return 2;
}

int runStaging(const char* packageArg, const char* stageArg) {
    std::string error;
    if (brevanta::services::update::stagePackage(argumentUtf8(packageArg), argumentUtf8(stageArg), error)) {
        printLine("OK");
        return 0;
    }
    printLine(QByteArray::fromStdString("FAIL " + error));
    return 2;
}

// Compiles the interface's main document without creating it.
int runSelfCheck(int argc, char** argv) {
    prepareQuickControlsStyle();
    // The updater may run the self-check on a machine without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !brevanta::platform::displayReachable())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int code = 0;
    QByteArray line;
    {
        QGuiApplication app(argc, argv);
        brevanta::platform::releaseDisplayProbe();
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine, mainDocumentUrl(), QQmlComponent::PreferSynchronous);
        if (component.isError() || !component.isReady()) {
            QString error = component.errorString();
            while (error.endsWith(QLatin1Char('\n')))
                error.chop(1);
            line = programName() + ": QML не собирается: " + error.toUtf8();
            code = 2;
        } else {
            line = programName() + ": QML OK";
        }
    }
    printLine(line);
    return code;
}

} // namespace

int handleCommandLine(int argc, char** argv) {
    if (argc < 2)
        return -1;
    bool version = false;
    bool selfcheck = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--version") == 0)
            version = true;
        if (std::strcmp(arg, "--selfcheck") == 0)
            selfcheck = true;
        if (std::strcmp(arg, "--check-feed") == 0 && i + 1 < argc)
            return runFeedCheck(argv[i + 1]);
        if (std::strcmp(arg, "--stage-package") == 0 && i + 2 < argc)
            return runStaging(argv[i + 1], argv[i + 2]);
    }
    if (version) {
        printLine(programName());
        return 0;
    }
    if (selfcheck)
        return runSelfCheck(argc, argv);
    return -1;
}

bool platformCanStart(int argc, char** argv) {
    std::string platforms = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platforms = argv[i + 1];
    }
    return brevanta::platform::qpaPlatformCanStart(platforms);
}

void reportNoDisplay() {
    const QString line = QStringLiteral(
        "нет дисплея: задайте DISPLAY или запустите через xvfb-run, или QT_QPA_PLATFORM=offscreen");
    appendStartupLog(line);
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    qtMessageHandler(type, context, message);
    // Qt's own words: the connection to the display failed, and then no
    // platform could be made from it.
    static bool displayRefused = false;
    if (type != QtFatalMsg && message.startsWith(QLatin1String("could not connect to display")))
        displayRefused = true;
    if (type == QtFatalMsg && displayRefused) {
        reportNoDisplay();
        std::_Exit(2);
    }
}

QString signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

void logOverdueSignal(int signal) {
    appendStartupLogUnlessBusy(
        QStringLiteral("завершение по сигналу %1: окно не ответило за %2 с — программа "
                       "завершается сразу")
            .arg(signalName(signal))
            .arg(brevanta::platform::kSessionEndGrace.count()));
}

void prepareQuickControlsStyle() {
    if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

namespace {

QUrl& mainDocumentSlot() {
    static QUrl url(QStringLiteral("qrc:/qt/qml/EdoTolvex/Main.qml"));
    return url;
}

} // namespace

QUrl mainDocumentUrl() {
    return mainDocumentSlot();
}

void setMainDocumentUrl(const QUrl& url) {
    mainDocumentSlot() = url;
}

QString dataFolder() {
    if (qEnvironmentVariableIsSet("EDO_DATA_DIR"))
        return qEnvironmentVariable("EDO_DATA_DIR");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString programFolder(int argc, char** argv) {
    if (argc < 1 || !argv[0] || argv[0][0] == '\0')
        return {};
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
}

namespace {

std::atomic<int64_t> recoveryLimitMs{std::chrono::milliseconds(kRecoveryTimeLimit).count()};

} // namespace

std::chrono::milliseconds recoveryTimeLimit() {
    return std::chrono::milliseconds(recoveryLimitMs.load());
}

void setRecoveryTimeLimit(std::chrono::milliseconds limit) {
    recoveryLimitMs = limit.count();
}

bool finishInterruptedUpdate(const QString& programDir, QString& note) {
    if (qEnvironmentVariableIsSet("EDO_UPDATE_RECOVERED")) {
        qunsetenv("EDO_UPDATE_RECOVERED");
        return false;
    }
    if (programDir.isEmpty())
        return false;
    const QByteArray work = QFile::encodeName(programDir + QStringLiteral("/_update"));
    struct stat st {};
    if (::lstat((work + "/journal").constData(), &st) != 0 &&
        ::lstat((work + "/journal-done").constData(), &st) != 0)
        return false;
    // The updater that wrote the journal reads it; the installed one when
    // that copy is gone.
    QByteArray updater = work + "/ulmar_edo_update";
    if (::access(updater.constData(), X_OK) != 0)
        updater = QFile::encodeName(programDir + QStringLiteral("/ulmar_edo_update"));
    QByteArray dir = QFile::encodeName(programDir);
    char recover[] = "--recover";
    char dirOption[] = "--dir";
    char* arguments[] = {updater.data(), recover, dirOption, dir.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, updater.constData(), nullptr, nullptr, arguments, environ) != 0)
        return false;
    // The window is not kept waiting for long: a run that has not ended by
    // the limit is ended (its journal stays for the next start).
    const std::chrono::milliseconds limit = recoveryTimeLimit();
    const auto endAt = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= endAt) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            note = QStringLiteral("восстановление после прерванного обновления не закончилось за %1 с — "
                                  "остановлено, программа запускается без него")
                       .arg((limit.count() + 999) / 1000);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == brevanta::updater::kRecoverRolledBack;
}

void migrateLegacyDataDir(const QString& dataDir) {
    const QDir data(dataDir);
    if (QFileInfo::exists(data.filePath(QStringLiteral("edo-tolvex.db"))))
        return;
    const QString absData = QDir::cleanPath(QFileInfo(dataDir).absoluteFilePath());
    const QString root = QFileInfo(QFileInfo(absData).absolutePath()).absolutePath();
    const QDir legacy(root + QStringLiteral("/Brevanta/Клиент ЭДО «Толвекс»"));
    if (!QFileInfo::exists(legacy.filePath(QStringLiteral("edo-tolvex.db"))))
        return;
    edo::makePrivateFolder(QFile::encodeName(absData).toStdString());
    const QFileInfoList files = legacy.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        // QFile::copy never replaces an existing file: what the data folder
        // already holds stays as it is.
        QFile::copy(file.absoluteFilePath(), QDir(absData).filePath(file.fileName()));
    }
}

void showStartupError(const QString& text) {
    appendStartupLog(text);
    qCritical().noquote() << text;
    brevanta::platform::showErrorBox(QStringLiteral("«Улмар ЭДО» — ошибка запуска"), text);
}

namespace {

// Checks `condition` on the window every 50 ms until it holds, then calls
// `then`; ends the program with code 3 when it has not held within 90 s.
void whenHolds(const QPointer<QQmlEngine>& engine, const QPointer<QQuickWindow>& window,
               const QString& condition, const std::function<void()>& then) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const auto check = [=] {
        bool holds = condition.trimmed().isEmpty();
        if (!holds && engine && window) {
            QQmlExpression expr(engine->rootContext(), window, condition);
            holds = expr.evaluate().toBool() && !expr.hasError();
        }
        if (holds) {
            timer->stop();
            timer->deleteLater();
            then();
        } else if (clock->elapsed() > 90000) {
            timer->stop();
            appendStartupLog(QStringLiteral("сценарий снимка: условие не выполнилось: ") + condition);
            QCoreApplication::exit(3);
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, check);
    timer->start(50);
}

// Takes the picture once the window has drawn what the condition asked for
// and asks for no further frame: a change the condition sees is drawn by the
// frames after it (an opened document's cards show a frame or two later), so
// the picture waits until 150 ms have passed without a frame, 3 s at most.
void grabWhenDrawnAndQuit(const QPointer<QQuickWindow>& window, const QString& file) {
    if (!window) {
        grabWindowAndQuit(nullptr, file);
        return;
    }
    auto* context = new QObject(window.data());
    auto* quiet = new QTimer(context);
    quiet->setSingleShot(true);
    quiet->setInterval(150);
    auto* longest = new QTimer(context);
    longest->setSingleShot(true);
    longest->setInterval(3000);
    const auto grab = [window, file, context, quiet, longest] {
        quiet->stop();
        longest->stop();
        QObject::disconnect(window.data(), nullptr, quiet, nullptr);
        context->deleteLater();
        grabWindowAndQuit(window.data(), file);
    };
    QObject::connect(quiet, &QTimer::timeout, context, grab);
    QObject::connect(longest, &QTimer::timeout, context, grab);
    QObject::connect(window.data(), &QQuickWindow::afterAnimating, quiet, qOverload<>(&QTimer::start));
    quiet->start();
    longest->start();
    window->update();
}

} // namespace

void startGrabScenario(QQmlApplicationEngine& engine) {
    QQuickWindow* window = nullptr;
    if (!engine.rootObjects().isEmpty())
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    const QString expression = qEnvironmentVariable("EDO_GRAB_JS");
    const QString file = qEnvironmentVariable("EDO_GRAB_FILE");
    QPointer<QQuickWindow> guarded(window);
    QPointer<QQmlEngine> engineGuard(&engine);
    const QString ready = qEnvironmentVariable("EDO_GRAB_READY");
    const QString when = qEnvironmentVariable("EDO_GRAB_WHEN");
    if (!ready.isEmpty() || !when.isEmpty()) {
        whenHolds(engineGuard, guarded, ready, [=] {
            // Watched before the script runs: a script may wait in an event
            // loop of its own (a PIN asked for), where the picture is still
            // to be taken; the timer that ran the script does not fire again
            // while it waits.
            whenHolds(engineGuard, guarded, when, [=] { grabWhenDrawnAndQuit(guarded, file); });
            runGrabScript(engineGuard.data(), guarded.data(), expression);
        });
        return;
    }
    QTimer::singleShot(2000, QCoreApplication::instance(), [engineGuard, guarded, expression] {
        runGrabScript(engineGuard.data(), guarded.data(), expression);
    });
    QTimer::singleShot(4500, QCoreApplication::instance(),
                       [guarded, file] { grabWindowAndQuit(guarded.data(), file); });
}

void runGrabScript(QQmlEngine* engine, QQuickWindow* window, const QString& expression) {
    if (!engine || !window || expression.isEmpty())
        return;
    QQmlExpression expr(engine->rootContext(), window, expression);
    expr.evaluate();
    if (expr.hasError())
        appendStartupLog(QStringLiteral("сценарий снимка: ") + expr.error().toString());
}

void exitAtFirstFrame(QQmlApplicationEngine& engine) {
    if (!qEnvironmentVariableIsSet("EDO_FIRST_FRAME_EXIT") || engine.rootObjects().isEmpty())
        return;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return;
    // On the render thread, where the frame was swapped. The log says why
    // the program ended, as the variable may have been set by mistake.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            appendStartupLog(QStringLiteral("первый кадр показан: программа завершается, так как задана "
                                            "переменная EDO_FIRST_FRAME_EXIT"));
            std::_Exit(0);
        },
        Qt::DirectConnection);
}

bool finishIncubation(QQmlEngine& engine, std::chrono::milliseconds limit) {
    QQmlIncubationController* controller = engine.incubationController();
    if (!controller)
        return true;
    // One call takes the objects that the finished ones begin as well (the
    // cards their first rows), until none is left or the time is up.
    if (limit.count() > 0 && controller->incubatingObjectCount() > 0)
        controller->incubateFor(int(std::min<qint64>(limit.count(), std::numeric_limits<int>::max())));
    return controller->incubatingObjectCount() == 0;
}

void grabWindowAndQuit(QQuickWindow* window, const QString& file) {
    if (window) {
        const QImage image = window->grabWindow();
        image.save(file);
    }
    QCoreApplication::quit();
}
