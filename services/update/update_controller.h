#pragma once
// The interface's update page, offered as "updates": keeps the update
// settings "update.json" and the program's version, and runs check,
// download and staging on one worker thread.
#include "services/update/update_setup.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace brevanta::app {

class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)

public:
    UpdateController(UpdateSetup setup, const QString& settingsPath, QObject* parent = nullptr);
    ~UpdateController() override;

    static QString currentVersion() { return QStringLiteral("0.4.1"); }

    const UpdateSetup& setup() const { return setup_; }
    QString settingsPath() const { return settingsPath_; }

signals:
    // One finished sentence about a check, a download or an installation.
    void message(const QString& text);

private:
    UpdateSetup setup_;
    QString settingsPath_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

} // namespace brevanta::app
