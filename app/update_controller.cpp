/*
 * Takes the program through an update: check, download, stage, hand over to a separate updater,
 * quit. Each long step runs on a worker thread through runWorker(), uses copies of the settings it
 * needs and queues its result back to this object's thread, where onChecked(), onDownloaded() or
 * launchUpdater() moves state_ on. busy() covers the states with a step in progress and keeps a
 * second check from starting. The hand-over is saved as a pending token and versions, by which
 * readUpdaterResult() judges the outcome at the next start.
 */
#include "app/update_controller.h"

#include "app/app_log.h"
#include "app/gui_hand_over.h"
#include "edo/core/files.h"
#include "edo/core/private_files.h"
#include "edo/core/random.h"
#include "edo/core/sha256.h"
#include "services/update/package.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::app {

namespace upd = brevanta::services::update;

namespace {

const QString kTag = QStringLiteral("Обновление");

// The build's release key: 64 hexadecimal digits, or none at all.
bool isReleaseKey(const std::string& hex) {
    // The cast matters: isxdigit() is undefined for a negative char, which a byte above 0x7f can
    // be. An empty key fails on its length, so such a build has updates switched off.
    return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

QString noKeyText() {
    return QStringLiteral("Эта сборка программы не получает обновления: в ней нет ключа выпуска, которым "
                          "проверяется подпись новой версии. Новую версию ставят заново.");
}

QJsonObject readJsonObject(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// A small regular file read whole, by default without following a link;
// false when there is none to read. It is opened without waiting, so a pipe
// or a device at its name never holds the caller and counts as no file.
bool readOwnFile(const QString& path, QByteArray& bytes, edo::Links links = edo::Links::Refuse) {
    std::string read;
    if (!edo::readRegularFile(QFile::encodeName(path).toStdString(), read, 1 << 20, links))
        return false;
    bytes = QByteArray(read.data(), static_cast<qsizetype>(read.size()));
    return true;
}

// The working folder and its subfolder, each the user's alone (0700).
bool makeUpdateFolder(const QString& installDir, const QString& sub) {
    const std::string work = QFile::encodeName(installDir + QStringLiteral("/_update")).toStdString();
    return edo::makePrivateFolder(work) && edo::makePrivateFolder(work + "/" + sub.toStdString());
}

} // namespace

// The order counts: loadSettings() brings back the pending token against which readUpdaterResult()
// checks the updater's report. That report is read even in a build without a key. An empty
// installDir means the folder of the running program.
UpdateController::UpdateController(UpdateSetup&& setup, const QString& settingsPath, QObject* parent)
    : QObject(parent), updaterExe_(std::move(setup.updaterExe)), appTitle_(std::move(setup.appTitle)),
      settingsHint_(std::move(setup.settingsHint)), installVeto_(std::move(setup.installVeto)),
      releaseKey_(setup.releaseKeyHex.toStdString()), settingsPath_(settingsPath),
      installDir_(setup.installDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : QDir::fromNativeSeparators(setup.installDir)) {
    canUpdate_ = isReleaseKey(releaseKey_);
    loadSettings();
    readUpdaterResult();
    if (!canUpdate_) {
        // Said once, on the page; no check runs, at start or on the timer.
        if (state_ == QLatin1String("idle"))
            setState(QStringLiteral("nokey"), noKeyText());
        return;
    }
    // The interval is 21,600,000 ms, six hours. The timer runs whatever autoCheck_ says and the
    // handler reads the flag on each tick, so switching it needs no restart of the timer.
    autoTimer_.setInterval(6 * 60 * 60 * 1000);
    connect(&autoTimer_, &QTimer::timeout, this, &UpdateController::onAutoCheckTimer);
    autoTimer_.start();
    QTimer::singleShot(installOnStart_ ? 5000 : 60000, this, &UpdateController::onStartupTimer);
}

UpdateController::~UpdateController() {
    // A running check or download ends at once, whatever the server does
    // (its connection is shut); a staging finishes first. Results it queued
    // die with this object.
    stopping_.store(true);
    if (transferStop_)
        transferStop_->request();
    // The join is needed for two reasons: a std::thread destroyed while joinable terminates the
    // program, and the job may use this object's members until it returns.
    if (worker_.joinable())
        worker_.join();
}

void UpdateController::setFeed(const QString& feed) {
    const QString value = feed.trimmed();
    if (value == feed_)
        return;
    feed_ = value;
    saveSettings();
}

void UpdateController::setAutoCheck(bool value) {
    autoCheck_ = value;
    saveSettings();
}

void UpdateController::setInstallOnStart(bool value) {
    installOnStart_ = value;
    saveSettings();
}

bool UpdateController::busy() const {
    return state_ == QLatin1String("checking") || state_ == QLatin1String("downloading") ||
           state_ == QLatin1String("installing");
}

void UpdateController::setState(const QString& state, const QString& text) {
    state_ = state;
    stateText_ = text;
    emit stateChanged();
}

void UpdateController::loadSettings() {
    // Both files are read only when they are regular files (a link to one
    // is followed): anything else at their names counts as no file and
    // never holds the start.
    if (QByteArray bytes;
        readOwnFile(installDir_ + QStringLiteral("/update-feed.txt"), bytes, edo::Links::Follow))
        defaultFeed_ = QString::fromUtf8(bytes).trimmed();
    // The feed file in the program's folder gives the default, and an entry in the settings
    // overrides it even when empty, so a source the user cleared stays cleared after a restart.
    feed_ = defaultFeed_;
    QByteArray settings;
    if (!readOwnFile(settingsPath_, settings, edo::Links::Follow))
        return;
    const QJsonObject o = readJsonObject(settings);
    if (o.contains(QLatin1String("feed")))
        feed_ = o.value(QLatin1String("feed")).toString();
    const QJsonValue autoCheck = o.value(QLatin1String("autoCheck"));
    autoCheck_ = autoCheck.isBool() ? autoCheck.toBool() : true;
    const QJsonValue onStart = o.value(QLatin1String("installOnStart"));
    installOnStart_ = onStart.isBool() ? onStart.toBool() : false;
    failedVersion_ = o.value(QLatin1String("failedVersion")).toString();
    const QJsonObject pending = o.value(QLatin1String("pending")).toObject();
    pendingToken_ = pending.value(QLatin1String("token")).toString();
    pendingVersion_ = pending.value(QLatin1String("version")).toString();
    pendingFrom_ = pending.value(QLatin1String("from")).toString();
}

void UpdateController::saveSettings() {
    QJsonObject o;
    // Only a feed that differs from the default is written, so a user who never changed it follows
    // a later default: with A in update-feed.txt nothing is saved, and once that file says B the
    // next start uses B.
    if (feed_ != defaultFeed_)
        o.insert(QLatin1String("feed"), feed_);
    o.insert(QLatin1String("autoCheck"), autoCheck_);
    o.insert(QLatin1String("installOnStart"), installOnStart_);
    if (!failedVersion_.isEmpty())
        o.insert(QLatin1String("failedVersion"), failedVersion_);
    if (!pendingToken_.isEmpty())
        o.insert(QLatin1String("pending"), QJsonObject{{QLatin1String("token"), pendingToken_},
                                                       {QLatin1String("version"), pendingVersion_},
                                                       {QLatin1String("from"), pendingFrom_}});
    // Written beside and renamed over the old file: a crash or a full disk
    // midway keeps the old settings (and the failed version) whole. The
    // explicit flush matters: a failure while flushing the buffer is not
    // always seen by commit(), which would then put a cut file in place.
    QSaveFile file(settingsPath_);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        logWarn(kTag, QStringLiteral("не удалось сохранить ") + settingsPath_);
    else // a new file takes the umask's mode; the settings are their owner's only
        edo::makeFilePrivate(QFile::encodeName(settingsPath_).toStdString());
    emit changed();
}

// Takes in the updater's report once, at the start. A report with the pending token is accepted as
// it stands; a report with no update pending is ignored; with an update pending but no matching
// report, the running version decides.
void UpdateController::readUpdaterResult() {
    const QString path = installDir_ + QStringLiteral("/_update/result.json");
    QByteArray bytes;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat() looks at the name itself, so even a dangling link counts as present. The file is
    // read first and then unlinked whether or not it read, so a bad report does not come up again
    // at each start.
    if (::lstat(name.constData(), &st) != 0)
        return; // nothing reported (yet): a pending update stays pending
    const bool read = readOwnFile(path, bytes);
    ::unlink(name.constData());
    const QJsonObject o = read ? readJsonObject(bytes) : QJsonObject();
    const QJsonValue okValue = o.value(QLatin1String("ok"));
    const bool readable = okValue.isBool() && o.value(QLatin1String("version")).isString() &&
                          o.value(QLatin1String("from")).isString() &&
                          o.value(QLatin1String("error")).isString();
    // Only the result of the update this program handed over counts: a
    // result file planted in the folder, or left from another update,
    // changes nothing.
    const bool ours =
        readable && !pendingToken_.isEmpty() && o.value(QLatin1String("token")).toString() == pendingToken_;
    // A report without a token yields an empty string, which equals an empty pendingToken_; the
    // emptiness test above is what keeps the two from matching.
    if (ours) {
        reportUpdate(okValue.toBool(), o.value(QLatin1String("version")).toString(),
                     o.value(QLatin1String("from")).toString(), o.value(QLatin1String("error")).toString());
        return;
    }
    if (pendingToken_.isEmpty()) {
        logWarn(kTag, QStringLiteral("итог обновления в ") + path +
                          QStringLiteral(" не от обновления этой программы — не принят"));
        return;
    }
    // The update this program started left no result that reads: this
    // program's own version tells whether it was installed.
    logWarn(kTag, QStringLiteral("итог обновления не прочитан: ") + path);
    // With an update from 1.3 to 1.4 pending, running as 1.4 means success and running as 1.3
    // means failure. On success the text about the unread report still shows, in brackets after
    // the versions.
    const bool installed = currentVersion() == pendingVersion_;
    reportUpdate(installed, pendingVersion_, pendingFrom_, QStringLiteral("итог обновления не прочитан"));
}

// When the report was not read, version and from are references to pendingVersion_ and
// pendingFrom_ themselves. The text and newFailed are therefore built before the clears; used
// afterwards, both parameters would be empty.
void UpdateController::reportUpdate(bool ok, const QString& version, const QString& from,
                                    const QString& error) {
    QString text;
    QString newFailed;
    if (ok) {
        text = appTitle_ + QStringLiteral(" обновлена: ") + from + QStringLiteral(" → ") + version;
        if (!error.isEmpty())
            text += QStringLiteral(" (") + error + QStringLiteral(")");
        logInfo(kTag, text);
    } else {
        text = QStringLiteral("Обновление до ") + version + QStringLiteral(" не установилось: ") + error;
        logWarn(kTag, text);
        newFailed = version;
    }
    const bool wasPending = !pendingToken_.isEmpty();
    pendingToken_.clear();
    pendingVersion_.clear();
    pendingFrom_.clear();
    if (failedVersion_ != newFailed || wasPending) {
        failedVersion_ = newFailed;
        saveSettings();
    }
    setState(ok ? QStringLiteral("latest") : QStringLiteral("error"), text);
    // This runs within the constructor, when nobody can have connected to message yet; the delay
    // leaves time for that. With this object as the context, the call is dropped if the object is
    // gone by then.
    QTimer::singleShot(4000, this, [this, text] { emit message(text); });
}

// Tests the conditions of check() beforehand, so an unattended tick without a feed puts no error
// on the page. It leaves installAfterDownload_ alone: a version found here is downloaded and then
// waits to be installed by hand.
void UpdateController::onAutoCheckTimer() {
    if (canUpdate_ && autoCheck_ && !feed_.trimmed().isEmpty() && !busy())
        check();
}

void UpdateController::onStartupTimer() {
    if (canUpdate_ && (autoCheck_ || installOnStart_) && !feed_.trimmed().isEmpty() && !busy()) {
        // Set only when check() is certain to start, since its early returns would leave the flag
        // standing for a later manual check. Each way the chain can end clears it.
        installAfterDownload_ = installOnStart_;
        check();
    }
}

void UpdateController::check() {
    if (busy())
        return;
    if (!canUpdate_) {
        setState(QStringLiteral("nokey"), noKeyText());
        return;
    }
    if (feed_.trimmed().isEmpty()) {
        setState(QStringLiteral("error"), QStringLiteral("Источник обновлений не задан"));
        return;
    }
    setState(QStringLiteral("checking"), QStringLiteral("Проверяю обновления…"));
    // The job gets copies of the feed, version and key, because setFeed() may change feed_ on the
    // object's thread while the check runs.
    runWorker([this, feed = feed_.toStdString(), version = currentVersion().toStdString(),
               key = releaseKey_](upd::TransferStop& stop) {
        const upd::CheckResult result = upd::checkForUpdate(feed, version, key, &stop);
        queueToThreadOf(this, [this, result] { onChecked(result); });
    });
}

void UpdateController::onChecked(const upd::CheckResult& result) {
    if (!result.ok) {
        const QString error = QString::fromStdString(result.error);
        logWarn(kTag, QStringLiteral("проверка: ") + error);
        installAfterDownload_ = false;
        setState(QStringLiteral("error"), QStringLiteral("Не удалось проверить: ") + error);
        return;
    }
    manifest_ = result.manifest;
    if (result.available) {
        logInfo(kTag, QStringLiteral("доступна версия ") + availableVersion());
        startDownload();
        return;
    }
    installAfterDownload_ = false;
    setState(QStringLiteral("latest"),
             result.error.empty() ? QStringLiteral("Установлена последняя версия ") + currentVersion()
                                  : QString::fromStdString(result.error));
}

void UpdateController::startDownload() {
    const QString folder = installDir_ + QStringLiteral("/_update/download");
    if (!makeUpdateFolder(installDir_, QStringLiteral("download"))) {
        installAfterDownload_ = false;
        setState(QStringLiteral("error"), QStringLiteral("Нет прав на запись в папку программы ") +
                                              installDir_ +
                                              QStringLiteral(" — переустановите её установщиком"));
        return;
    }
    progress_ = 0;
    setState(QStringLiteral("downloading"),
             QStringLiteral("Скачиваю версию ") + availableVersion() + QStringLiteral("…"));
    // No percentage equals -1, so the first callback gets through even at 0.
    lastPercent_.store(-1);
    runWorker([this, feed = feed_.toStdString(), manifest = manifest_,
               dir = folder.toStdString()](upd::TransferStop& stop) {
        const upd::ProgressCallback progress = [this](int64_t done, int64_t total) {
            if (stopping_.load())
                return false;
            // A total below 1 gives 0 instead of a division by zero; 50 of 200 bytes gives 25.
            // Only a changed percentage is queued, so thousands of callbacks shrink to about a
            // hundred signals.
            const int percent = total < 1 ? 0 : static_cast<int>(done * 100 / total);
            if (lastPercent_.exchange(percent) == percent)
                return true;
            queueToThreadOf(this, [this, percent] {
                progress_ = percent / 100.0;
                emit stateChanged();
            });
            return true;
        };
        std::string path;
        std::string error;
        const bool ok = upd::downloadPackage(feed, manifest, dir, progress, path, error, &stop);
        queueToThreadOf(this, [this, ok, path = QString::fromStdString(path),
                               error = QString::fromStdString(error)] { onDownloaded(ok, path, error); });
    });
}

void UpdateController::onDownloaded(bool success, const QString& path, const QString& error) {
    if (!success) {
        logWarn(kTag, QStringLiteral("скачивание: ") + error);
        installAfterDownload_ = false;
        setState(QStringLiteral("error"), QStringLiteral("Обновление не скачалось: ") + error);
        return;
    }
    const QString version = availableVersion();
    packagePath_ = path;
    progress_ = 1;
    setState(QStringLiteral("ready"), QStringLiteral("Версия ") + version +
                                          QStringLiteral(" скачана и проверена. Установка — около минуты, ") +
                                          appTitle_.toLower() + QStringLiteral(" перезапустится."));
    emit message(QStringLiteral("Доступно обновление ") + version + QStringLiteral(": ") + settingsHint_);
    // A version that failed last time is not installed unattended again, which could otherwise
    // repeat the restart and the failure at each start. The package stays ready, and install()
    // called by hand does not look at failedVersion_.
    if (installAfterDownload_ && version == failedVersion_) {
        installAfterDownload_ = false;
        setState(QStringLiteral("ready"),
                 QStringLiteral("Версия ") + version +
                     QStringLiteral(" в прошлый раз не встала и сама больше не ставится. Поставить вручную — "
                                    "кнопкой ниже."));
    }
    if (installAfterDownload_)
        install();
}

void UpdateController::install() {
    installAfterDownload_ = false;
    if (state_ != QLatin1String("ready") || packagePath_.isEmpty()) {
        emit message(QStringLiteral("Сначала проверьте обновления — установить пока нечего"));
        return;
    }
    // An empty answer lets the install go on. A refusal comes before any state change, so the
    // version stays "ready" and install() can be called again.
    if (installVeto_) {
        const QString veto = installVeto_();
        if (!veto.isEmpty()) {
            emit message(QStringLiteral("Обновление не начато: ") + veto);
            return;
        }
    }
    setState(QStringLiteral("installing"),
             QStringLiteral("Готовлю установку версии ") + availableVersion() + QStringLiteral("…"));
    const QString stage = installDir_ + QStringLiteral("/_update/stage");
    const QString list = installDir_ + QStringLiteral("/_update/stage.files");
    runWorker(
        [this, package = packagePath_.toStdString(), manifest = manifest_, stage, list](upd::TransferStop&) {
            // The package is proven again: the bytes unpacked are the bytes
            // signed. The list of what was unpacked, with each file's digest,
            // lets the updater install exactly that and nothing planted beside.
            Staged staged;
            staged.stage = stage;
            staged.list = list;
            std::string error;
            std::vector<upd::StagedFile> files;
            staged.ok = upd::stageProvenPackage(package, manifest, stage.toStdString(), error, &files);
            if (staged.ok) {
                // The digest is taken from the text in memory and goes to the updater as an
                // argument, so a list altered on disk no longer matches it.
                const std::string text = upd::stageListText(files);
                staged.ok = edo::writeFileAtomic(QFile::encodeName(list).toStdString(), text, &error);
                staged.listSha256 = QString::fromStdString(edo::sha256(text));
            }
            staged.error = QString::fromStdString(error);
            queueToThreadOf(this, [this, staged] { launchUpdater(staged); });
        });
}

void UpdateController::launchUpdater(const Staged& staged) {
    if (!staged.ok) {
        logWarn(kTag, QStringLiteral("подготовка: ") + staged.error);
        setState(QStringLiteral("error"), QStringLiteral("Обновление не подготовлено: ") + staged.error);
        return;
    }
    const QString& stage = staged.stage;
    const QString running = installDir_ + QStringLiteral("/_update/") + updaterExe_;
    // QFile::copy() does not overwrite, so a copy left by an earlier update has to go first.
    QFile::remove(running);
    const QString fresh = stage + QLatin1Char('/') + updaterExe_;
    // The new version's updater is preferred, with the installed one as the fallback when the
    // package brings none. What runs is a copy in _update, neither the staged file nor the
    // installed one.
    const QString source = QFileInfo::exists(fresh) ? fresh : installDir_ + QLatin1Char('/') + updaterExe_;
    if (!QFile::copy(source, running)) {
        setState(QStringLiteral("error"), QStringLiteral("Не найден обновитель ") + updaterExe_);
        return;
    }
    QFile::setPermissions(running, QFile::permissions(source));
    const QString version = availableVersion();
    // Each hand-over gets a new token, so a report left from an earlier attempt does not pass for
    // this one.
    const QString token = QString::fromStdString(edo::randomHex(16));
    const QStringList arguments{
        QStringLiteral("--stage"),
        QDir::toNativeSeparators(stage),
        QStringLiteral("--dir"),
        QDir::toNativeSeparators(installDir_),
        QStringLiteral("--wait-pid"),
        QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--expect"),
        version,
        QStringLiteral("--from"),
        currentVersion(),
        QStringLiteral("--result"),
        QDir::toNativeSeparators(installDir_ + QStringLiteral("/_update/result.json")),
        QStringLiteral("--restart"),
        QStringLiteral("--files"),
        QDir::toNativeSeparators(staged.list),
        QStringLiteral("--files-sha256"),
        staged.listSha256,
        QStringLiteral("--token"),
        token,
    };
    // Remembered before the start: the next start trusts only a result
    // that carries this token.
    pendingToken_ = token;
    pendingVersion_ = version;
    pendingFrom_ = currentVersion();
    saveSettings();
    // When the updater does not start, the pending entry saved a moment ago is taken back; left in
    // place, it would claim an update that was never handed over.
    if (!QProcess::startDetached(running, arguments, installDir_)) {
        pendingToken_.clear();
        pendingVersion_.clear();
        pendingFrom_.clear();
        saveSettings();
        setState(QStringLiteral("error"), QStringLiteral("Обновитель не запустился"));
        return;
    }
    logInfo(kTag, QStringLiteral("ставлю ") + version + QStringLiteral(", программа закрывается"));
    emit message(appTitle_ + QStringLiteral(" закроется и через минуту запустится версией ") + version);
    // The delay leaves time for the message above to be shown, and state_ stays "installing"
    // meanwhile, so no check starts. The application is the context, so quitting does not depend
    // on this object still existing.
    QTimer::singleShot(800, QCoreApplication::instance(), &QCoreApplication::quit);
}

// Runs one job at a time. The join is needed because assigning to a joinable std::thread
// terminates the program; it is short, since callers start a job only after the previous one has
// queued its result.
void UpdateController::runWorker(std::function<void(upd::TransferStop&)> job) {
    if (worker_.joinable())
        worker_.join();
    stopping_.store(false);
    // Each job gets a fresh TransferStop, so a request made for an earlier one cannot stop it. The
    // thread and the member share ownership, and the job's reference stays valid when
    // transferStop_ is replaced.
    auto stop = std::make_shared<upd::TransferStop>();
    transferStop_ = stop;
    worker_ = std::thread([job = std::move(job), stop] { job(*stop); });
}

} // namespace brevanta::app

#include "moc_update_controller.cpp"
