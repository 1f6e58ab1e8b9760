// ulmar_edo: command-line modes, then the window. Every object of the
// program is a local of main(), built in a fixed order and destroyed in the
// exact reverse order; each start-up step is written to the start-up log.
#include "app/app_log.h"
#include "app/app_log_internal.h"
#include "app/desktop_keys.h"
#include "app/edo_controller.h"
#include "app/local_network_factory.h"
#include "app/qt_translations.h"
#include "app/startup.h"
#include "app/startup_warm_up.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "app/ui_settings.h"
#include "app/update_controller.h"
#include "app/update_setup.h"
#include "edo/core/private_files.h"
#include "edo/core/trace.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"
#include "platform/errorbox/display.h"
#include "platform/mutex/named_mutex.h"
#include "platform/session/session_end.h"
#include "scanner/scanner_bridge.h"
#include "services/update/update_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(EdoTolvexPlugin)

int main(int argc, char** argv) {
    // A write to a connection that the other side has dropped (OpenSSL's
    // close alert after a reset or a stop) fails with EPIPE, which every
    // caller handles, instead of ending the program. Set before any thread
    // exists, so that every thread has it; the command-line modes too.
    ::signal(SIGPIPE, SIG_IGN);
#ifdef EDO_TEST_BUILD
    // Only the program built for tests may load another interface document,
    // shorten the overall deadline of its requests or the time the start
    // waits for an update's recovery; the program a user runs ignores these
    // variables.
    if (const QString testDocument = qEnvironmentVariable("EDO_TEST_MAIN_QML"); !testDocument.isEmpty())
        setMainDocumentUrl(QUrl::fromLocalFile(QFileInfo(testDocument).absoluteFilePath()));
    if (const int deadlineMs = qEnvironmentVariableIntValue("EDO_TEST_DEADLINE_MS"); deadlineMs > 0)
        edo::net::setDeadlineCap(std::chrono::milliseconds(deadlineMs));
    if (const int limitMs = qEnvironmentVariableIntValue("EDO_TEST_RECOVERY_LIMIT_MS"); limitMs > 0)
        setRecoveryTimeLimit(std::chrono::milliseconds(limitMs));
#endif
    const int modeResult = handleCommandLine(argc, argv);
    if (modeResult >= 0)
        return modeResult;

    QCoreApplication::setApplicationName(QStringLiteral("Улмар ЭДО"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ulmar"));
    const QString dataDir = dataFolder();
    const QString programDir = programFolder(argc, argv);
    const QString logName = QStringLiteral("startup-error.log");
    QStringList logTargets{QDir(dataDir).filePath(logName)};
    if (!programDir.isEmpty())
        logTargets << QDir(programDir).filePath(logName);

    // Without a display Qt would end the process in a fatal message: a crash
    // report, nothing on the terminal. Say it plainly and leave nothing
    // behind (the data folder's log is written only when the folder exists).
    if (!platformCanStart(argc, argv)) {
        setStartupLogFiles(logTargets);
        reportNoDisplay();
        return 2;
    }

    // An update stopped half-way is finished first. After a rollback the
    // program on disk is the old version again, and it runs in place of
    // this one.
    QString recoveryNote;
    if (finishInterruptedUpdate(programDir, recoveryNote)) {
        qputenv("EDO_UPDATE_RECOVERED", "1");
        const QByteArray self = QFile::encodeName(QDir(programDir).filePath(QStringLiteral("ulmar_edo")));
        ::execv(self.constData(), argv);
        qunsetenv("EDO_UPDATE_RECOVERED"); // it did not start: this one goes on
    }

    // Held until the process ends; a second instance starts all the same.
    brevanta::platform::createNamedMutex("UlmarEdoAppMutex");
    prepareQuickControlsStyle();
    if (!qEnvironmentVariableIsSet("EDO_DATA_DIR"))
        migrateLegacyDataDir(dataDir);
    // Only its owner may read the data folder and what the program keeps
    // there, also files that an older version left readable by everyone.
    // The folder may be the program's own, so only the program's files are
    // narrowed.
    const std::string dataPath = QFile::encodeName(dataDir).toStdString();
    edo::makePrivateFolder(dataPath);
    edo::makeOwnFilesPrivate(dataPath, {"edo-tolvex.db", "edo-config.json", "edo-secrets.json",
                                        "ui-settings.json", "chz.db", "update.json", "scanner-profile.json",
                                        "startup-error.log", "certstore"});
    edo::setPrivateFolder(dataPath);

    setStartupLogFiles(logTargets);
    setLogFiles(logTargets);
    for (const QString& log : logTargets)
        edo::makeFilePrivate(QFile::encodeName(log).toStdString());
    qInstallMessageHandler(startupMessageHandler);
    installCrashFilter();
    if (!programDir.isEmpty())
        edo::setTraceFile(QDir(programDir).filePath(logName).toUtf8().toStdString());

    appendStartupLog(QStringLiteral("=== запуск клиента ЭДО ==="));
    if (!recoveryNote.isEmpty())
        appendStartupLog(recoveryNote);
    appendStartupLog(QStringLiteral("шаг 1: создаю QGuiApplication"));
    QGuiApplication app(argc, argv);
    // Qt's own connection to the display exists now: the display check's
    // may go without the server resetting itself.
    brevanta::platform::releaseDisplayProbe();
    // The fonts and the graphics driver are loaded on a thread of their own
    // while the data is opened below; the window finds them loaded.
    const brevanta::app::StartupWarmUp warmUp;
    brevanta::app::installDesktopKeys(app);
    if (!brevanta::app::installQtTranslations(app))
        appendStartupLog(QStringLiteral("переводы Qt не найдены: кнопки выбора файла будут по-английски"));
    appendStartupLog(QStringLiteral("шаг 2: QGuiApplication создан, папка данных: %1").arg(dataDir));
    // Logout, shutdown and Ctrl+C end the event loop, and everything below is
    // destroyed in order, as at a normal exit: the EDO controller saves its
    // configuration and the database is closed (its write-ahead log merged).
    // A window whose thread is stuck does not take the signal up: the program
    // then ends without it, and what was committed stays committed.
    brevanta::platform::installSessionEndHandler(
        [](int signal) {
            appendStartupLog(QStringLiteral("завершение по сигналу %1").arg(signalName(signal)));
            QCoreApplication::exit(0);
        },
        logOverdueSignal);

    const QDir data(dataDir);
    try {
        // The window's QML is read on the QML loader's thread while the
        // controllers below are made; the load further down finds it read, or
        // waits for the rest.
        auto engine = std::make_unique<QQmlApplicationEngine>();
        brevanta::app::keepEngineLocal(*engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        (new QQmlComponent(engine.get(), engine.get()))
            ->loadUrl(mainDocumentUrl(), QQmlComponent::Asynchronous);

        appendStartupLog(QStringLiteral("шаг 3: поднимаю модуль ЭДО"));
        auto service = std::make_unique<edo::EdoService>(
            data.filePath(QStringLiteral("edo-tolvex.db")).toUtf8().toStdString());
        edo::LocalDatabase* database = service->database();
        if (!database->isOpen())
            appendStartupLog(QStringLiteral("база документов не прочитана: %1: %2")
                                 .arg(QString::fromStdString(service->databasePath()),
                                      QString::fromStdString(database->lastError())));

        appendStartupLog(QStringLiteral("шаг 4: контроллер и настройки интерфейса"));
        brevanta::app::EdoController edoController(std::move(service),
                                                   data.filePath(QStringLiteral("edo-config.json")));
        brevanta::app::UiSettings uiSettings(data.filePath(QStringLiteral("ui-settings.json")));
        CatalogController catalog(database);
        StockController stock(data.filePath(QStringLiteral("chz.db")), &edoController, &catalog);
        brevanta::app::UpdateSetup updateSetup;
        updateSetup.updaterExe = QStringLiteral("ulmar_edo_update");
        updateSetup.appTitle = QStringLiteral("Программа");
        updateSetup.settingsHint = QStringLiteral("«Настройки → Обновление»");
        updateSetup.releaseKeyHex = QString::fromStdString(brevanta::services::update::releaseKeyHex());
        brevanta::app::UpdateController updates(std::move(updateSetup),
                                                data.filePath(QStringLiteral("update.json")));
        brevanta::app::ScannerBridge::setLogSink(
            [](const QString& text) { logWarn(QStringLiteral("Сканер"), text); });
        // Made after the desktop keys, so that its filter sees every key first.
        brevanta::app::ScannerBridge scanner(data.filePath(QStringLiteral("scanner-profile.json")));
        // Its serial ports are listed once the window's first frame is out
        // (below), not beside the window's making.
        scanner.holdFirstListing();

        appendStartupLog(QStringLiteral("шаг 5: поднимаю QML"));
        // The window and its objects go before the controllers they show,
        // once the objects still being made ahead are finished.
        const auto windowFirst = qScopeGuard([&engine] {
            finishIncubation(*engine);
            engine.reset();
        });
        QQmlContext* root = engine->rootContext();
        root->setContextProperty(QStringLiteral("edo"), &edoController);
        root->setContextProperty(QStringLiteral("ui"), &uiSettings);
        root->setContextProperty(QStringLiteral("updates"), &updates);
        root->setContextProperty(QStringLiteral("scanner"), &scanner);
        root->setContextProperty(QStringLiteral("catalog"), &catalog);
        root->setContextProperty(QStringLiteral("stock"), &stock);
        engine->load(mainDocumentUrl());
        if (engine->rootObjects().isEmpty()) {
            showStartupError(
                QStringLiteral("Не удалось загрузить интерфейс (Main.qml). Подробности — выше в этом "
                               "же логе, строки [Qt WARNING]."));
            return -1;
        }
        if (auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst())) {
            // Emitted on the render thread; the listing begins on this one.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, &scanner, [&scanner] { scanner.beginFirstListing(); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        } else {
            scanner.beginFirstListing();
        }
        if (qEnvironmentVariableIsSet("EDO_GRAB_FILE"))
            startGrabScenario(*engine);
        exitAtFirstFrame(*engine);

        appendStartupLog(QStringLiteral("шаг 6: окно создано, запускаю цикл событий"));
#ifdef EDO_TEST_BUILD
        // Only the program built for tests: its window's thread held busy
        // at the start, as a stuck window's is.
        if (const int holdMs = qEnvironmentVariableIntValue("EDO_TEST_HOLD_WINDOW_MS"); holdMs > 0) {
            QTimer::singleShot(0, &app, [holdMs] {
                appendStartupLog(QStringLiteral("сборка для тестов: окно занято %1 мс").arg(holdMs));
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            });
        }
        // Or held inside a write to the log, as on a log whose file system
        // no longer answers.
        if (const int holdMs = qEnvironmentVariableIntValue("EDO_TEST_HOLD_LOG_MS"); holdMs > 0) {
            QTimer::singleShot(0, &app, [holdMs] {
                appendStartupLog(
                    QStringLiteral("сборка для тестов: окно занято записью в журнал %1 мс").arg(holdMs));
                const std::lock_guard<std::mutex> writing(logWriteLock());
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            });
        }
#endif
        return app.exec();
    } catch (const std::exception& e) {
        // Everything built since step 3 is gone by now, in reverse order.
        showStartupError(QStringLiteral("Клиент ЭДО не запустился: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        showStartupError(QStringLiteral("Клиент ЭДО не запустился: неизвестная ошибка."));
    }
    return -1;
}
