// A small host of the update controller for the update cycle test: it runs
// from a program folder of the test, proves manifests with the test's key
// and prints every state it passes through.
//
//   update_client <key hex> <settings path> <log path> install
//       checks at once and installs what it finds (the button);
//   update_client <key hex> <settings path> <log path> start
//       waits for the start-up check (install at start) and ends at "ready".
// Exit codes: 0 quit by the controller after the hand-over, 3 an error or
// nothing to install, 4 ready without installing.
#include "app/app_log.h"
#include "app/update_controller.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[4]);
    setLogFiles({QString::fromLocal8Bit(argv[3])});
    brevanta::app::UpdateSetup setup;
    setup.updaterExe = QStringLiteral("ulmar_edo_update");
    setup.appTitle = QStringLiteral("Программа");
    setup.settingsHint = QStringLiteral("«Настройки → Обновление»");
    setup.releaseKeyHex = QString::fromLocal8Bit(argv[1]);
    brevanta::app::UpdateController updates(std::move(setup), QString::fromLocal8Bit(argv[2]));
    QString last;
    QString lastLine;
    QObject::connect(&updates, &brevanta::app::UpdateController::stateChanged, &app, [&] {
        const QString line = updates.state() + QStringLiteral(" | ") + updates.stateText();
        if (line == lastLine)
            return; // a progress step
        const bool newState = updates.state() != last;
        lastLine = line;
        last = updates.state();
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        if (!newState)
            return;
        if (last == QLatin1String("error") || last == QLatin1String("latest"))
            QCoreApplication::exit(3);
        if (last == QLatin1String("ready")) {
            if (mode == QLatin1String("install"))
                QTimer::singleShot(0, &updates, &brevanta::app::UpdateController::install);
            else
                QTimer::singleShot(500, &app, [] { QCoreApplication::exit(4); });
        }
    });
    if (mode == QLatin1String("install"))
        QTimer::singleShot(0, &updates, &brevanta::app::UpdateController::check);
    return app.exec();
}
