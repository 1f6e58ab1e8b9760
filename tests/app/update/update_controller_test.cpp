// The update controller in-process against folder feeds written here and
// signed with keys made here: settings, the check-download-ready road, the
// failure texts, the failed-version guard, the veto and the updater's result
// read at start. The hand-over to a running updater is shown across real
// processes by the update cycle test.
#include "app/app_log.h"
#include "app/update_controller.h"
#include "edo/core/sha256.h"
#include "tests/fakes/disk_faults.h"
#include "tests/services/update/release_feed.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/updater/child_process.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using brevanta::app::UpdateController;
using brevanta::app::UpdateSetup;
using edo::testing::exists;
using edo::testing::readFile;
using edo::testing::writeFile;

class UpdateControllerTest : public QObject {
    Q_OBJECT

private:
    std::string root_;
    std::unique_ptr<edo::testing::ReleaseKey> key_;
    std::string package_;

    std::string dir() const { return root_ + "/program"; }
    std::string feed() const { return root_ + "/feed"; }
    QString settings() const { return QString::fromStdString(root_ + "/data/update.json"); }
    std::string appLog() const { return root_ + "/app.log"; }

    // A feed offering `version` as p.zip.
    void publish(const std::string& version, const std::string& minVersion = {}) {
        fs::remove_all(feed());
        edo::testing::writeFeed(
            feed(), *key_, edo::testing::manifestFor(version, "p.zip", package_, "Что-то новое", minVersion),
            "p.zip", package_);
    }

    std::unique_ptr<UpdateController> make(std::function<QString()> veto = {}, const QString& key = {}) {
        UpdateSetup setup;
        setup.installDir = QString::fromStdString(dir());
        // "none": a build without a release key.
        setup.releaseKeyHex = key == QLatin1String("none") ? QString()
                              : key.isEmpty()              ? QString::fromStdString(key_->publicHex())
                                                           : key;
        setup.installVeto = std::move(veto);
        return std::make_unique<UpdateController>(std::move(setup), settings());
    }

    QJsonObject savedSettings() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(settings().toStdString())))
            .object();
    }

    // Checks and waits until the controller leaves the busy states.
    static void checkAndWait(UpdateController& c) {
        c.check();
        QTRY_VERIFY_WITH_TIMEOUT(!c.busy(), 20000);
    }

private slots:
    void init() {
        root_ = edo::testing::makeTempFolder("update-controller");
        QVERIFY(!root_.empty());
        fs::create_directories(dir());
        fs::create_directories(root_ + "/data");
        key_ = std::make_unique<edo::testing::ReleaseKey>();
        package_ = edo::testing::packageOf({{"ulmar_edo", "program 0.5.0"}, {"readme.txt", "новое"}});
        setLogFiles({QString::fromStdString(appLog())});
    }

    void cleanup() {
        setLogFiles({});
        fs::remove_all(root_);
    }

    void startsWithDefaultsAndDoesNothingWithoutAFeed() {
        auto c = make();
        QCOMPARE(c->feed(), QString());
        QCOMPARE(c->autoCheck(), true);
        QCOMPARE(c->installOnStart(), false);
        QCOMPARE(c->state(), QStringLiteral("idle"));
        QCOMPARE(c->stateText(), QString());
        QCOMPARE(c->installDir(), QString::fromStdString(dir()));
        QCOMPARE(UpdateController::currentVersion(), QStringLiteral("0.4.1"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onStartupTimer"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onAutoCheckTimer"));
        QCOMPARE(c->state(), QStringLiteral("idle"));
        QVERIFY(!exists(settings().toStdString()));
    }

    // A build without a release key checks nothing, by hand, at start or on
    // the six-hour timer: it says once that it takes no update, and the feed
    // is never read.
    void aBuildWithoutAReleaseKeyChecksNothing() {
        publish("0.5.0");
        writeFile(dir() + "/update-feed.txt", feed());
        auto c = make({}, QStringLiteral("none"));
        QVERIFY(!c->canUpdate());
        QCOMPARE(c->state(), QStringLiteral("nokey"));
        QCOMPARE(c->stateText(),
                 QStringLiteral("Эта сборка программы не получает обновления: в ней нет ключа "
                                "выпуска, которым проверяется подпись новой версии. Новую "
                                "версию ставят заново."));
        QSignalSpy states(c.get(), &UpdateController::stateChanged);
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onStartupTimer"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onAutoCheckTimer"));
        QCOMPARE(states.count(), 0);
        c->check();
        QCOMPARE(c->state(), QStringLiteral("nokey"));
        QVERIFY(!c->busy());
        QTest::qWait(200);
        QVERIFY(!exists(dir() + "/_update"));
        QVERIFY(!QString::fromStdString(readFile(appLog())).contains(QStringLiteral("проверка")));
        // Any other text than 64 hexadecimal digits is no key either.
        for (const QString& key : {QStringLiteral("abc"), QString(64, QLatin1Char('g'))})
            QVERIFY2(!make({}, key)->canUpdate(), qPrintable(key));
        QVERIFY(make()->canUpdate());
    }

    void feedSettingIsSavedOnlyWhenItDiffersFromTheDefault() {
        writeFile(dir() + "/update-feed.txt", "  \\\\server\\upd \r\n");
        {
            auto c = make();
            QCOMPARE(c->feed(), QStringLiteral("\\\\server\\upd"));
            QSignalSpy changed(c.get(), &UpdateController::changed);
            c->setFeed(QStringLiteral(" https://h/upd "));
            QCOMPARE(c->feed(), QStringLiteral("https://h/upd"));
            QCOMPARE(savedSettings().value("feed").toString(), QStringLiteral("https://h/upd"));
            c->setFeed(QStringLiteral("https://h/upd")); // the same: nothing happens
            QCOMPARE(changed.count(), 1);
            c->setFeed(QStringLiteral("\\\\server\\upd")); // back to the default: the key goes
            QVERIFY(!savedSettings().contains("feed"));
            c->setAutoCheck(true); // saved even without a change
            QCOMPARE(changed.count(), 3);
            c->setInstallOnStart(true);
            c->setFeed(QString()); // empty while a default exists: written, and it wins
            QCOMPARE(savedSettings().value("feed"), QJsonValue(QString()));
            QCOMPARE(savedSettings().value("installOnStart"), QJsonValue(true));
            QCOMPARE(savedSettings().value("autoCheck"), QJsonValue(true));
            QVERIFY(!savedSettings().contains("failedVersion"));
        }
        auto again = make();
        QCOMPARE(again->feed(), QString());
        QCOMPARE(again->installOnStart(), true);
    }

    void settingsFileValuesOfTheWrongKindFallBack() {
        writeFile(settings().toStdString(),
                  "{\"feed\": 5, \"autoCheck\": \"no\", \"installOnStart\": 1, \"failedVersion\": [1]}");
        auto c = make();
        QCOMPARE(c->feed(), QString());
        QCOMPARE(c->autoCheck(), true);
        QCOMPARE(c->installOnStart(), false);
        writeFile(settings().toStdString(), "not json");
        writeFile(dir() + "/update-feed.txt", "/default/feed");
        auto d = make();
        QCOMPARE(d->feed(), QStringLiteral("/default/feed"));
    }

    void blankFeedAnswersThatNoFeedIsSet() {
        writeFile(settings().toStdString(), "{\"feed\": \"   \"}");
        auto c = make();
        QCOMPARE(c->feed(), QStringLiteral("   "));
        c->check();
        QCOMPARE(c->state(), QStringLiteral("error"));
        QCOMPARE(c->stateText(), QStringLiteral("Источник обновлений не задан"));
    }

    void checkFindsDownloadsAndOffersTheNewVersion() {
        publish("0.5.0");
        auto c = make();
        c->setFeed(QString::fromStdString(feed()));
        QStringList states;
        QList<double> progress;
        connect(c.get(), &UpdateController::stateChanged, this, [&] {
            if (states.isEmpty() || states.last() != c->state())
                states << c->state();
            progress << c->progress();
        });
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->check();
        c->check(); // busy: ignored
        QCOMPARE(c->busy(), true);
        QCOMPARE(c->stateText(), QStringLiteral("Проверяю обновления…"));
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("ready"), 20000);
        QCOMPARE(states, (QStringList{"checking", "downloading", "ready"}));
        QCOMPARE(progress.first(), 0.0);
        QVERIFY(progress.contains(1.0));
        QCOMPARE(c->progress(), 1.0);
        QCOMPARE(c->availableVersion(), QStringLiteral("0.5.0"));
        QCOMPARE(c->notes(), QStringLiteral("Что-то новое"));
        QCOMPARE(c->stateText(), QStringLiteral("Версия 0.5.0 скачана и проверена. Установка — около минуты, "
                                                "касса перезапустится."));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Доступно обновление 0.5.0: «Настройки → Обслуживание»"));
        QCOMPARE(readFile(dir() + "/_update/download/p.zip"), package_);
        QVERIFY(QString::fromStdString(readFile(appLog())).contains("[Обновление] доступна версия 0.5.0"));

        // A new check while ready takes the proven package again, even with
        // the package gone from the feed.
        fs::remove(feed() + "/p.zip");
        states.clear();
        checkAndWait(*c);
        QCOMPARE(states, (QStringList{"checking", "downloading", "ready"}));
    }

    void nothingNewerOrAGateEndsInLatest() {
        auto c = make();
        c->setFeed(QString::fromStdString(feed()));
        publish("0.4.1");
        checkAndWait(*c);
        QCOMPARE(c->state(), QStringLiteral("latest"));
        QCOMPARE(c->stateText(), QStringLiteral("Установлена последняя версия 0.4.1"));
        publish("0.5.0", "0.4.5");
        checkAndWait(*c);
        QCOMPARE(c->state(), QStringLiteral("latest"));
        QCOMPARE(c->stateText(), QStringLiteral("версия 0.5.0 ставится только поверх 0.4.5 и новее — нужна "
                                                "промежуточная установка"));
        QVERIFY(!exists(dir() + "/_update"));
    }

    void failuresEndInErrorAndAllowANewCheck() {
        struct Case {
            const char* name;
            std::function<void()> prepare;
            bool keyless;
            QString text;
            QString logLine;
        };
        const QString noWrite = QStringLiteral("Нет прав на запись в папку программы ") +
                                QString::fromStdString(dir()) +
                                QStringLiteral(" — переустановите её установщиком");
        const QList<Case> cases{
            {"no manifest", [this] { fs::remove_all(feed()); }, false,
             "Не удалось проверить: в папке обновлений нет файла manifest.json",
             "[Обновление] ВНИМАНИЕ: проверка: в папке обновлений нет файла manifest.json"},
            {"no package",
             [this] {
                 publish("0.5.0");
                 fs::remove(feed() + "/p.zip");
             },
             false, "Обновление не скачалось: в папке обновлений нет пакета p.zip",
             "[Обновление] ВНИМАНИЕ: скачивание: в папке обновлений нет пакета p.zip"},
            {"unwritable program folder",
             [this] {
                 publish("0.5.0");
                 writeFile(dir() + "/_update", "a file where the folder belongs");
             },
             false,
             noWrite,
             {}},
        };
        for (const Case& k : cases) {
            fs::remove_all(dir());
            fs::create_directories(dir());
            k.prepare();
            auto c = make({}, k.keyless ? QStringLiteral("none") : QString());
            c->setFeed(QString::fromStdString(feed()));
            checkAndWait(*c);
            QVERIFY2(c->state() == QStringLiteral("error"), k.name);
            QCOMPARE(c->stateText(), k.text);
            if (!k.logLine.isEmpty())
                QVERIFY2(QString::fromStdString(readFile(appLog())).contains(k.logLine), k.name);
            // A new check is accepted after any failure.
            fs::remove_all(dir() + "/_update");
            publish("0.5.0");
            if (k.keyless)
                c = make();
            checkAndWait(*c);
            QCOMPARE(c->state(), QStringLiteral("ready"));
        }
    }

    void destroyedDuringADownloadLeavesNoFile() {
        // A web feed that answers the package late: the controller goes while
        // the transfer waits, and the transfer ends at its first report.
        edo::testing::EdoLiteStandin server;
        QVERIFY(server.running());
        const std::string manifest = edo::testing::manifestFor("0.5.0", "p.zip", package_);
        using Reply = edo::testing::EdoLiteStandin::Reply;
        server.setReply("/manifest.json", Reply{200, manifest, "application/json", 0, {}});
        server.setReply("/manifest.sig", Reply{200, key_->signHex(manifest), "text/plain", 0, {}});
        server.setReply("/p.zip", Reply{200, package_, "application/zip", 1500, {}});
        auto c = make();
        c->setFeed(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        c->check();
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("downloading"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/p.zip").size(), size_t(1), 20000);
        c.reset();
        QVERIFY(!exists(dir() + "/_update/download/p.zip"));
        QVERIFY(!exists(dir() + "/_update/download/p.zip.part"));
    }

    void installOutsideReadyOnlyAsksForACheck() {
        auto c = make();
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->install();
        c->setFeed(QString::fromStdString(feed()));
        publish("0.4.1");
        checkAndWait(*c);
        c->install();
        QCOMPARE(c->state(), QStringLiteral("latest"));
        QCOMPARE(messages.count(), 2);
        for (const QList<QVariant>& m : messages)
            QCOMPARE(m.at(0).toString(),
                     QStringLiteral("Сначала проверьте обновления — установить пока нечего"));
    }

    void vetoKeepsTheReadyState() {
        publish("0.5.0");
        auto c = make([] { return QStringLiteral("идёт продажа"); });
        c->setFeed(QString::fromStdString(feed()));
        checkAndWait(*c);
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->install();
        QCOMPARE(c->state(), QStringLiteral("ready"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Обновление не начато: идёт продажа"));
        QVERIFY(!exists(dir() + "/_update/stage"));
    }

    void failedVersionIsNotInstalledAtStartButByTheButton() {
        publish("0.5.0");
        writeFile(settings().toStdString(),
                  "{\"feed\": \"" + feed() + "\", \"installOnStart\": true, \"failedVersion\": \"0.5.0\"}");
        auto c = make();
        QStringList states;
        connect(c.get(), &UpdateController::stateChanged, this, [&] {
            if (states.isEmpty() || states.last() != c->state())
                states << c->state();
        });
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onStartupTimer"));
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("ready"), 20000);
        QTest::qWait(200);
        QCOMPARE(states, (QStringList{"checking", "downloading", "ready"}));
        QCOMPARE(c->stateText(),
                 QStringLiteral("Версия 0.5.0 в прошлый раз не встала и сама больше не ставится. "
                                "Поставить вручную — кнопкой ниже."));
        // The button installs all the same: staging runs; no updater is at
        // hand here, which is the first failure after the staging.
        c->install();
        QCOMPARE(c->state(), QStringLiteral("installing"));
        QCOMPARE(c->stateText(), QStringLiteral("Готовлю установку версии 0.5.0…"));
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("error"), 20000);
        QCOMPARE(c->stateText(), QStringLiteral("Не найден обновитель ulmar_update"));
        QCOMPARE(readFile(dir() + "/_update/stage/readme.txt"), "новое");

        // Another version than the failed one installs by itself at start.
        publish("0.5.1");
        auto d = make();
        QVERIFY(QMetaObject::invokeMethod(d.get(), "onStartupTimer"));
        QTRY_COMPARE_WITH_TIMEOUT(d->stateText(), QStringLiteral("Не найден обновитель ulmar_update"), 20000);
    }

    void stagingAndHandOverFailuresSayWhy() {
        publish("0.5.0");
        auto c = make();
        c->setFeed(QString::fromStdString(feed()));
        checkAndWait(*c);
        // The downloaded package changed since its proof.
        const std::string downloaded = dir() + "/_update/download/p.zip";
        std::string changed = package_;
        changed[changed.size() - 30] ^= 1;
        writeFile(downloaded, changed);
        c->install();
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("error"), 20000);
        QCOMPARE(c->stateText(),
                 QStringLiteral("Обновление не подготовлено: SHA-256 пакета не сходится с манифестом"));
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] ВНИМАНИЕ: подготовка: SHA-256 пакета не сходится с манифестом"));
        QVERIFY(!exists(dir() + "/_update/stage"));
        // Only "ready" installs, even with a package at hand.
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->install();
        QCOMPARE(c->state(), QStringLiteral("error"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Сначала проверьте обновления — установить пока нечего"));

        // An updater that cannot run (no permission to execute).
        writeFile(downloaded, package_);
        writeFile(dir() + "/ulmar_update", "#!/bin/sh\nexit 0\n", 0644);
        checkAndWait(*c);
        c->install();
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("error"), 20000);
        QCOMPARE(c->stateText(), QStringLiteral("Обновитель не запустился"));
        QCOMPARE(readFile(dir() + "/_update/ulmar_update"), "#!/bin/sh\nexit 0\n");
    }

    void updaterResultIsReportedOnceAndRemembersTheFailedVersion() {
        struct Case {
            std::string result;
            QString state, text, failed;
        };
        const QList<Case> cases{
            {"{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"сломано\\nсовсем\"}\n",
             "error", "Обновление до 0.5.0 не установилось: сломано\nсовсем", "0.5.0"},
            {"{\"ok\":true,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"\"}\n", "latest",
             "Касса обновлена: 0.4.1 → 0.5.0", ""},
            {"{\"ok\":false,\"version\":\"0.5.1\",\"from\":\"0.4.1\",\"error\":\"x\"}\n", "error",
             "Обновление до 0.5.1 не установилось: x", "0.5.1"},
            {"not json at all", "error", "Обновление до  не установилось: ", ""},
            {"{\"ok\":\"true\",\"version\":5}", "error", "Обновление до  не установилось: ", ""},
        };
        for (const Case& k : cases) {
            writeFile(dir() + "/_update/result.json", k.result);
            auto c = make();
            QCOMPARE(c->state(), k.state);
            QCOMPARE(c->stateText(), k.text);
            QVERIFY(!exists(dir() + "/_update/result.json"));
            QCOMPARE(savedSettings().value("failedVersion").toString(), k.failed);
        }
        // The notice follows 4 s after the start.
        writeFile(dir() + "/_update/result.json", cases[1].result);
        auto c = make();
        QSignalSpy messages(c.get(), &UpdateController::message);
        QVERIFY(messages.wait(6000));
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Касса обновлена: 0.4.1 → 0.5.0"));
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] Касса обновлена: 0.4.1 → 0.5.0"));
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] ВНИМАНИЕ: Обновление до 0.5.1 не установилось: x"));
    }

    void settingsThatCannotBeSavedAreLoggedAndLeaveTheOldFile() {
        // The settings path is a folder: nothing can replace it.
        fs::create_directories(settings().toStdString());
        auto c = make();
        QSignalSpy changed(c.get(), &UpdateController::changed);
        c->setAutoCheck(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] ВНИМАНИЕ: не удалось сохранить " + settings()));
        QVERIFY(fs::is_directory(settings().toStdString()));
    }

    void settingsWriteThatFailsMidwayKeepsTheOldFile() {
        const std::string old =
            "{\"failedVersion\": \"0.5.0\", \"installOnStart\": true, \"autoCheck\": false}";
        writeFile(settings().toStdString(), old);
        auto c = make();
        // A disk that takes no more than 16 bytes per file.
        QVERIFY(edo::testing::runWithFileSizeLimit(16, [&] {
            c->setAutoCheck(true);
            return true;
        }));
        QCOMPARE(QString::fromStdString(readFile(settings().toStdString())), QString::fromStdString(old));
        QCOMPARE(make()->installOnStart(), true);
    }
};

QTEST_GUILESS_MAIN(UpdateControllerTest)
#include "update_controller_test.moc"
