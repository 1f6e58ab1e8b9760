#pragma once
// The interface's self-update object "updates": keeps the update settings
// ("update.json"), checks the feed on a timer or on request, downloads a
// newer package in the background, stages it on request, hands over to the
// updater program and quits; at the next start it reports the updater's
// result. Check, download and staging run one at a time on a worker thread;
// everything else runs on the GUI thread.
#include "app/update_setup.h"
#include "services/update/update_check.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace brevanta::app {

class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString feed READ feed WRITE setFeed NOTIFY changed)
    Q_PROPERTY(bool autoCheck READ autoCheck WRITE setAutoCheck NOTIFY changed)
    Q_PROPERTY(bool installOnStart READ installOnStart WRITE setInstallOnStart NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY stateChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString installDir READ installDir CONSTANT)
    // False in a build without a release key: no manifest can be proven, so
    // nothing is checked and the page says so once (state "nokey").
    Q_PROPERTY(bool canUpdate READ canUpdate CONSTANT)

public:
    UpdateController(UpdateSetup&& setup, const QString& settingsPath, QObject* parent = nullptr);
    ~UpdateController() override;

    // The version of this program, kept in a unit of its own.
    static QString currentVersion();

    QString feed() const { return feed_; }
    void setFeed(const QString& feed);
    bool autoCheck() const { return autoCheck_; }
    void setAutoCheck(bool value);
    bool installOnStart() const { return installOnStart_; }
    void setInstallOnStart(bool value);
    QString state() const { return state_; }
    QString stateText() const { return stateText_; }
    QString availableVersion() const { return QString::fromStdString(manifest_.version); }
    QString notes() const { return QString::fromStdString(manifest_.notes); }
    double progress() const { return progress_; }
    bool busy() const;
    QString installDir() const { return installDir_; }
    bool canUpdate() const { return canUpdate_; }

    Q_INVOKABLE void check();
    Q_INVOKABLE void install();

signals:
    void changed();
    void stateChanged();
    void message(const QString& text);

private slots:
    void onAutoCheckTimer();
    void onStartupTimer();

private:
    void loadSettings();
    void saveSettings();
    void readUpdaterResult();
    void startDownload();
    void runWorker(std::function<void(services::update::TransferStop&)> job);
    void onChecked(const services::update::CheckResult& result);
    void onDownloaded(bool success, const QString& path, const QString& error);
    // After the staging: the stage and the list of its files with the
    // list's SHA-256, which the updater proves the stage against.
    struct Staged {
        bool ok = false;
        QString error;
        QString stage;
        QString list;
        QString listSha256;
    };
    void launchUpdater(const Staged& staged);
    // Reports the outcome of the last update: from its result, or, when that
    // does not read or is not the result of the update this program
    // started, from this program's own version (`error` then says so, also
    // beside a success).
    void reportUpdate(bool ok, const QString& version, const QString& from, const QString& error);
    void setState(const QString& state, const QString& text);

    QString updaterExe_;
    QString appTitle_;
    QString settingsHint_;
    std::function<QString()> installVeto_;
    std::string releaseKey_;
    bool canUpdate_ = false;
    QString settingsPath_;
    QString installDir_;
    QString feed_;
    QString defaultFeed_;
    bool autoCheck_ = true;
    bool installOnStart_ = false;
    bool installAfterDownload_ = false;
    QString failedVersion_;
    // The update handed to the updater and not yet reported: the token its
    // result must carry, the version it installs and the version it
    // replaces (kept in "update.json" as "pending").
    QString pendingToken_;
    QString pendingVersion_;
    QString pendingFrom_;
    QString state_ = QStringLiteral("idle");
    QString stateText_;
    double progress_ = 0;
    services::update::Manifest manifest_;
    QString packagePath_;
    QTimer autoTimer_;
    std::atomic<int> lastPercent_{-1};
    std::atomic<bool> stopping_{false};
    // Ends the web requests of the running job at once (see the destructor).
    std::shared_ptr<services::update::TransferStop> transferStop_;
    std::thread worker_;
};

} // namespace brevanta::app
