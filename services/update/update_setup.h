#pragma once
// What the program tells its update controller: the updater's file name,
// the program title and the settings page to name in messages, and an
// optional veto against installing now.
#include <QString>

#include <functional>

namespace brevanta::app {

struct UpdateSetup {
    QString updaterExe = QStringLiteral("ulmar_update");
    QString appTitle = QStringLiteral("Касса");
    QString settingsHint = QStringLiteral("«Настройки → Обслуживание»");
    // Returns a refusal text when installing must not start now.
    std::function<QString()> installVeto;
};

} // namespace brevanta::app
