#pragma once
// What the host program tells its update controller: the updater's file name,
// how messages name the program and its update settings, an optional veto
// against installing now, and the release key that proves manifests.
#include <QString>

#include <functional>

namespace brevanta::app {

struct UpdateSetup {
    QString updaterExe = QStringLiteral("ulmar_update");
    QString appTitle = QStringLiteral("Касса");
    QString settingsHint = QStringLiteral("«Настройки → Обслуживание»");
    // Returns a refusal text when installing must not start now.
    std::function<QString()> installVeto;
    // 64 hexadecimal digits of the Ed25519 key; empty: no update is ever taken.
    QString releaseKeyHex;
    // The program folder; empty means the folder of the running program.
    // Tests give a folder of their own.
    QString installDir;
};

} // namespace brevanta::app
