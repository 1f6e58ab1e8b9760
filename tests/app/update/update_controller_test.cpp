// The update controller in-process against folder feeds written here and
// signed with keys made here: settings, the check-download-ready road, the
// failure texts, the failed-version guard, the veto and the updater's result
// read at start. The hand-over to a running updater is shown across real
// processes by the update cycle test.
#include "app/app_log.h"
#include "app/update_controller.h"
#include "edo/core/sha256.h"
#include "services/update/feed.h"
#include "tests/fakes/disk_faults.h"
#include "tests/services/update/release_feed.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/update/hostile_feed.h"
#include "tests/updater/child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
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

// Each test starts from what init() builds: a new temp root, a new release key and a small
// package. Controllers come from make(), and within one test they share the program folder and the
// settings file, so a second make() stands for the next start of the program and sees what the
// first one saved.
class UpdateControllerTest : public QObject {
    Q_OBJECT

private:
    // Holds the program folder, the feed, the settings and the log side by side, so cleanup() can
    // remove them with one call.
    std::string root_;
    // make() and publish() use this pointer without a check, so init() must have filled it first.
    // Feeds are signed with this key, and make() passes its public half unless told otherwise.
    std::unique_ptr<edo::testing::ReleaseKey> key_;
    // The bytes of the zip that publish() serves; tests also compare the downloaded file with
    // them.
    std::string package_;

    // The program folder given as installDir. The controller works in its _update subfolder and
    // takes the default feed from update-feed.txt here.
    std::string dir() const { return root_ + "/program"; }
    std::string feed() const { return root_ + "/feed"; }
    // Lies outside the program folder, so a test can remove and rebuild dir() without losing the
    // settings.
    QString settings() const { return QString::fromStdString(root_ + "/data/update.json"); }
    std::string appLog() const { return root_ + "/app.log"; }

    // A feed offering `version` as p.zip.
    void publish(const std::string& version, const std::string& minVersion = {}) {
        // A second publish in the same test must not leave the package or signature of the earlier
        // one beside the new manifest.
        fs::remove_all(feed());
        // The package content stays the same whatever the version: publish("0.5.1") still carries
        // the file "program 0.5.0". What counts as newer is decided by the manifest.
        edo::testing::writeFeed(
            feed(), *key_, edo::testing::manifestFor(version, "p.zip", package_, "Что-то новое", minVersion),
            "p.zip", package_);
    }

    // An empty key means the one that signs the feeds, "none" means no key, and other text is
    // passed on as it is, such as "abc" for a malformed key. The updater name and the settings
    // hint are left at the defaults of UpdateSetup, which is why the expected texts here speak of
    // ulmar_update and «Настройки → Обслуживание».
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

    // Reads the file itself instead of asking a controller, so a value counts as saved when it is
    // on disk. Text that does not parse as a JSON object gives an empty object, and contains() is
    // then false for every key.
    QJsonObject savedSettings() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(settings().toStdString())))
            .object();
    }

    // Checks and waits until the controller leaves the busy states.
    static void checkAndWait(UpdateController& c) {
        // check() has to be busy before it returns, or the wait below would see an idle controller
        // and end at once. A timeout leaves just this helper; the caller goes on to its own
        // comparison of the state.
        c.check();
        QTRY_VERIFY_WITH_TIMEOUT(!c.busy(), 20000);
    }

private slots:
    // Qt Test calls this before each test function. The folder comes first because every other
    // path is built from root_.
    void init() {
        root_ = edo::testing::makeTempFolder("update-controller");
        // With an empty root_ the paths would start at the root of the file system, for example
        // "/program", and cleanup() would not know what to remove.
        QVERIFY(!root_.empty());
        fs::create_directories(dir());
        fs::create_directories(root_ + "/data");
        key_ = std::make_unique<edo::testing::ReleaseKey>();
        // The staging tests look for these two names and contents again, in the stage folder and
        // in its list of digests, so a change here has to be made there too.
        package_ = edo::testing::packageOf({{"ulmar_edo", "program 0.5.0"}, {"readme.txt", "новое"}});
        setLogFiles({QString::fromStdString(appLog())});
    }

    // Runs after a failed test as well. The log is detached first, so nothing is written into the
    // folder while it is being removed.
    void cleanup() {
        setLogFiles({});
        fs::remove_all(root_);
    }

    // Both timer slots are called by name instead of waiting for their time. invokeMethod returns
    // false when no such slot exists, so renaming one fails the test instead of quietly skipping
    // the step.
    void startsWithDefaultsAndDoesNothingWithoutAFeed() {
        auto c = make();
        QCOMPARE(c->feed(), QString());
        QCOMPARE(c->autoCheck(), true);
        QCOMPARE(c->installOnStart(), false);
        QCOMPARE(c->state(), QStringLiteral("idle"));
        QCOMPARE(c->stateText(), QString());
        QCOMPARE(c->installDir(), QString::fromStdString(dir()));
        // The other tests are built around this number: 0.5.0 is newer, 0.4.1 is the same, and
        // 0.4.5 is a minimum this program does not reach. When the program's version moves, those
        // versions and the expected texts move with it.
        QCOMPARE(UpdateController::currentVersion(), QStringLiteral("0.4.1"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onStartupTimer"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onAutoCheckTimer"));
        QCOMPARE(c->state(), QStringLiteral("idle"));
        // Starting and letting the timers fire writes no settings; the file appears with the first
        // save.
        QVERIFY(!exists(settings().toStdString()));
    }

    // A build without a release key checks nothing, by hand, at start or on
    // the six-hour timer: it says once that it takes no update, and the feed
    // is never read.
    void aBuildWithoutAReleaseKeyChecksNothing() {
        // The feed is valid, signed and newer, and it is set as the default below, so the missing
        // key is the one reason left for doing nothing.
        publish("0.5.0");
        writeFile(dir() + "/update-feed.txt", feed());
        auto c = make({}, QStringLiteral("none"));
        QVERIFY(!c->canUpdate());
        QCOMPARE(c->state(), QStringLiteral("nokey"));
        QCOMPARE(c->stateText(),
                 QStringLiteral("Эта сборка программы не получает обновления: в ней нет ключа "
                                "выпуска, которым проверяется подпись новой версии. Новую "
                                "версию ставят заново."));
        // Attached after the construction, so the count covers the two timer slots alone. The
        // check by hand comes after the comparison and may signal.
        QSignalSpy states(c.get(), &UpdateController::stateChanged);
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onStartupTimer"));
        QVERIFY(QMetaObject::invokeMethod(c.get(), "onAutoCheckTimer"));
        QCOMPARE(states.count(), 0);
        c->check();
        QCOMPARE(c->state(), QStringLiteral("nokey"));
        QVERIFY(!c->busy());
        // Gives a worker started by mistake the time to create _update or write a log line before
        // both are looked for.
        QTest::qWait(200);
        QVERIFY(!exists(dir() + "/_update"));
        QVERIFY(!QString::fromStdString(readFile(appLog())).contains(QStringLiteral("проверка")));
        // Any other text than 64 hexadecimal digits is no key either.
        for (const QString& key : {QStringLiteral("abc"), QString(64, QLatin1Char('g'))})
            QVERIFY2(!make({}, key)->canUpdate(), qPrintable(key));
        // "abc" has valid digits but the wrong length, and the 64 letters g have the right length
        // but no valid digit. The feed's own key is accepted in the same folder, so the refusals
        // come from the key and not from the surroundings.
        QVERIFY(make()->canUpdate());
    }

    // Walks through the saved states of the feed: different from the default it is written, equal
    // to the default its key is removed, and empty over an existing default it is written as an
    // empty string.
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
            // The three signals are the first setFeed, the return to the default and setAutoCheck.
            // Repeating the same feed added none.
            QCOMPARE(changed.count(), 3);
            c->setInstallOnStart(true);
            c->setFeed(QString()); // empty while a default exists: written, and it wins
            // Compared as a JSON value on purpose: a missing key would be undefined and differ
            // from an empty string, while toString() would give the same empty text for both.
            QCOMPARE(savedSettings().value("feed"), QJsonValue(QString()));
            QCOMPARE(savedSettings().value("installOnStart"), QJsonValue(true));
            QCOMPARE(savedSettings().value("autoCheck"), QJsonValue(true));
            QVERIFY(!savedSettings().contains("failedVersion"));
        }
        // update-feed.txt is still there, so the empty feed read here shows that the saved value
        // beats the default after a restart.
        auto again = make();
        QCOMPARE(again->feed(), QString());
        QCOMPARE(again->installOnStart(), true);
    }

    void settingsFileValuesOfTheWrongKindFallBack() {
        // The file parses, but each value has the wrong type; even the number 1 is not taken as
        // true for installOnStart. Each setting falls back by itself, and with no update-feed.txt
        // yet the feed becomes empty.
        writeFile(settings().toStdString(),
                  "{\"feed\": 5, \"autoCheck\": \"no\", \"installOnStart\": 1, \"failedVersion\": [1]}");
        auto c = make();
        QCOMPARE(c->feed(), QString());
        QCOMPARE(c->autoCheck(), true);
        QCOMPARE(c->installOnStart(), false);
        writeFile(settings().toStdString(), "not json");
        // With settings that do not parse at all, the default feed still applies, just as if
        // nothing had been saved.
        writeFile(dir() + "/update-feed.txt", "/default/feed");
        auto d = make();
        QCOMPARE(d->feed(), QStringLiteral("/default/feed"));
    }

    void blankFeedAnswersThatNoFeedIsSet() {
        // Written straight to the file because setFeed trims its argument. A feed read from the
        // file keeps its blanks, and check() is what treats it as not set.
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
        // The signal also comes for progress within one state, so a state is noted when it differs
        // from the last one, while the progress is noted on every signal.
        connect(c.get(), &UpdateController::stateChanged, this, [&] {
            if (states.isEmpty() || states.last() != c->state())
                states << c->state();
            progress << c->progress();
        });
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->check();
        c->check(); // busy: ignored
        // Read before the event loop runs again, so this proves that check() enters the busy state
        // itself and the second call found it there.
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
        // The offer is announced once for the whole check, not again for each progress step.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Доступно обновление 0.5.0: «Настройки → Обслуживание»"));
        QCOMPARE(readFile(dir() + "/_update/download/p.zip"), package_);
        QVERIFY(QString::fromStdString(readFile(appLog())).contains("[Обновление] доступна версия 0.5.0"));
        // The working folders are the user's alone.
        for (const char* folder : {"/_update", "/_update/download"})
            QCOMPARE(fs::status(dir() + folder).permissions(), fs::perms::owner_all);

        // A new check while ready takes the proven package again, even with
        // the package gone from the feed.
        fs::remove(feed() + "/p.zip");
        // The list is emptied so that it shows the second check alone. That check passes through
        // "downloading" again, although the package now comes from the program's own folder.
        states.clear();
        checkAndWait(*c);
        QCOMPARE(states, (QStringList{"checking", "downloading", "ready"}));
    }

    void nothingNewerOrAGateEndsInLatest() {
        auto c = make();
        c->setFeed(QString::fromStdString(feed()));
        // The same version as the running one, so there is nothing to offer.
        publish("0.4.1");
        checkAndWait(*c);
        QCOMPARE(c->state(), QStringLiteral("latest"));
        QCOMPARE(c->stateText(), QStringLiteral("Установлена последняя версия 0.4.1"));
        // 0.5.0 is newer than 0.4.1, but its manifest asks for at least 0.4.5. The check ends in
        // "latest", not "error", and the text names the step in between.
        publish("0.5.0", "0.4.5");
        checkAndWait(*c);
        QCOMPARE(c->state(), QStringLiteral("latest"));
        QCOMPARE(c->stateText(), QStringLiteral("версия 0.5.0 ставится только поверх 0.4.5 и новее — нужна "
                                                "промежуточная установка"));
        // Neither answer leads to a download, so the working folder is not created.
        QVERIFY(!exists(dir() + "/_update"));
    }

    void failuresEndInErrorAndAllowANewCheck() {
        // prepare spoils the feed or the program folder just before the controller is made. An
        // empty logLine skips the comparison with the log.
        struct Case {
            const char* name;
            std::function<void()> prepare;
            bool keyless;
            QString text;
            QString logLine;
        };
        // Built before the list because the message contains the path of this test's own program
        // folder.
        const QString noWrite = QStringLiteral("Нет прав на запись в папку программы ") +
                                QString::fromStdString(dir()) +
                                QStringLiteral(" — переустановите её установщиком");
        // The lambdas run inside the loop, not here, so the damage of one case does not disturb
        // the cases before it.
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
                 // A plain file at this path keeps the controller from creating its working folder
                 // there. Unlike removed write rights, this also stops a test run as root.
                 writeFile(dir() + "/_update", "a file where the folder belongs");
             },
             false,
             noWrite,
             {}},
        };
        for (const Case& k : cases) {
            // The round before ended in "ready" with p.zip in _update/download. Left there, it
            // could be taken again and hide that the feed has no package.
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
            // Repairs the feed for all cases. The same controller then has to reach "ready", so no
            // failure may leave it stuck.
            publish("0.5.0");
            if (k.keyless)
                c = make();
            checkAndWait(*c);
            QCOMPARE(c->state(), QStringLiteral("ready"));
        }
    }

    // Closing the program during a download never waits on the server: a
    // feed that sends a byte now and then, or nothing after the head, is
    // left at once, and no file stays.
    void destroyedDuringADownloadEndsItAtOnce() {
        edo::testing::HostileFeed server;
        QVERIFY(server.running());
        const std::string manifest = edo::testing::manifestFor("0.5.0", "p.zip", package_);
        using Stream = edo::testing::HostileFeed::Stream;
        // Both sizes are the real length of the package; the stall set below keeps its bytes from
        // arriving.
        Stream silent{static_cast<int64_t>(package_.size()), static_cast<int64_t>(package_.size())};
        silent.stall = true;
        const QList<QPair<QString, Stream>> feeds{{QStringLiteral("/trickle/"), Stream{-1, -1, 1, 100}},
                                                  {QStringLiteral("/silent/"), silent}};
        for (const auto& [base, stream] : feeds) {
            const std::string b = base.toStdString();
            // Manifest and signature are served whole and valid, so the check passes and the
            // controller gets held up in the package download.
            server.setFile(b + "manifest.json", manifest);
            server.setFile(b + "manifest.sig", key_->signHex(manifest));
            server.setStream(b + "p.zip", stream);
            auto c = make();
            c->setFeed(QString::fromStdString(server.address()) + base);
            c->check();
            QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("downloading"), 20000);
            // The state can change before the request reaches the server, so the request itself is
            // awaited too. Each feed has its own path, so its count starts at zero.
            QTRY_COMPARE_WITH_TIMEOUT(server.requests(b + "p.zip"), 1, 20000);
            QTest::qWait(300);
            QElapsedTimer destroying;
            destroying.start();
            // The destructor runs inside this call, so the clock measures how long closing the
            // program would take.
            c.reset();
            const qint64 took = destroying.elapsed();
            qInfo("%s: the controller was gone %lld ms after it was told", qPrintable(base), took);
            QVERIFY2(took < 5000, qPrintable(QString::number(took)));
            // Looked for right after the destructor, without a wait: the worker must have removed
            // its partial file before the controller is gone.
            QVERIFY(!exists(dir() + "/_update/download/p.zip"));
            QVERIFY(!exists(dir() + "/_update/download/p.zip.part"));
        }
    }

    // A check or a download against a feed that trickles ends at its
    // deadline by itself, in the error state: the worker is free for the
    // next check, not held until the program closes.
    void aTransferThatNeverEndsEndsAtItsDeadline() {
        namespace upd = brevanta::services::update;
        // These deadlines apply beyond a single controller. They are shortened here so the test
        // ends in seconds, and the guard below puts the defaults back even when a comparison
        // leaves the function early.
        upd::FeedDeadlines deadlines;
        deadlines.file = std::chrono::milliseconds(1500);
        deadlines.packageBase = std::chrono::milliseconds(1000);
        deadlines.packageBytesPerSecond = 1 << 20;
        upd::setFeedDeadlinesForTests(deadlines);
        const auto restore = qScopeGuard([] { upd::setFeedDeadlinesForTests({}); });
        edo::testing::HostileFeed server;
        QVERIFY(server.running());
        const std::string manifest = edo::testing::manifestFor("0.5.0", "p.zip", package_);
        const edo::testing::HostileFeed::Stream trickle{-1, -1, 1, 100};
        // Under /m/ the manifest itself trickles, so the check fails. Under /p/ the manifest and
        // signature arrive whole and the package trickles, so the download fails. The two texts
        // differ in their beginning accordingly.
        server.setStream("/m/manifest.json", trickle);
        server.setFile("/p/manifest.json", manifest);
        server.setFile("/p/manifest.sig", key_->signHex(manifest));
        server.setStream("/p/p.zip", trickle);
        // The seconds in this text follow from the deadlines set above; the 1500 ms for a file
        // show as 2 с. Changing those values means changing this text.
        const QString cut = QStringLiteral("сервер не ответил целиком за 2 с — запрос прерван");
        const QList<QPair<QString, QString>> cases{
            {QStringLiteral("/m/"),
             QStringLiteral("Не удалось проверить: нет связи с сервером обновлений: ") + cut},
            {QStringLiteral("/p/"), QStringLiteral("Обновление не скачалось: скачивание оборвалось: ") + cut},
        };
        for (const auto& [base, text] : cases) {
            auto c = make();
            c->setFeed(QString::fromStdString(server.address()) + base);
            QElapsedTimer clock;
            clock.start();
            c->check();
            // Well above the deadlines, so a transfer that is not cut off fails here instead of
            // holding up the whole run.
            QTRY_VERIFY_WITH_TIMEOUT(!c->busy(), 15000);
            qInfo("%s: ended after %lld ms", qPrintable(base), clock.elapsed());
            QCOMPARE(c->state(), QStringLiteral("error"));
            QCOMPARE(c->stateText(), text);
            QVERIFY(!exists(dir() + "/_update/download/p.zip.part"));
        }
    }

    void installOutsideReadyOnlyAsksForACheck() {
        auto c = make();
        QSignalSpy messages(c.get(), &UpdateController::message);
        // The first call comes in "idle" with no feed set, the second after a check that ended in
        // "latest". Both are answered by a message and leave the state alone.
        c->install();
        c->setFeed(QString::fromStdString(feed()));
        publish("0.4.1");
        checkAndWait(*c);
        c->install();
        QCOMPARE(c->state(), QStringLiteral("latest"));
        // The check between the two calls adds no message, because an answer of "latest" is not
        // announced.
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
        // Attached after the check, so the notice about the available version is not counted and
        // the one message left is the refusal.
        QSignalSpy messages(c.get(), &UpdateController::message);
        c->install();
        QCOMPARE(c->state(), QStringLiteral("ready"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Обновление не начато: идёт продажа"));
        // The veto is asked before any staging, so a refused install leaves nothing to clear away
        // and the button can be pressed again.
        QVERIFY(!exists(dir() + "/_update/stage"));
    }

    void failedVersionIsNotInstalledAtStartButByTheButton() {
        publish("0.5.0");
        // A feed and installOnStart are both set, so the failed version is the one thing that
        // keeps this start from installing.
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
        // An unwanted install would begin shortly after "ready"; this wait lets it show up as
        // "installing" in the list compared below.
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
        // The stage is complete by the time the updater is looked for, and it stays in place after
        // this failure.
        QCOMPARE(readFile(dir() + "/_update/stage/readme.txt"), "новое");

        // Another version than the failed one installs by itself at start.
        publish("0.5.1");
        // Built while the saved failedVersion is still 0.5.0, so the comparison runs against 0.5.1
        // and does not match.
        auto d = make();
        QVERIFY(QMetaObject::invokeMethod(d.get(), "onStartupTimer"));
        // Waits for the text and not for "ready", which is just passed through. Nobody called
        // install(), so reaching the missing updater proves that the start did.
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
        // Flips one bit and keeps the length, so a comparison of sizes would not notice it; the
        // digest does. The package is therefore proven again at the install, not just after the
        // download.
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
        // Mode 0644 has no execute bit: the updater is found and copied, but starting it fails.
        writeFile(dir() + "/ulmar_update", "#!/bin/sh\nexit 0\n", 0644);
        checkAndWait(*c);
        c->install();
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QStringLiteral("error"), 20000);
        QCOMPARE(c->stateText(), QStringLiteral("Обновитель не запустился"));
        // The updater is copied into _update and started from there, so the copy exists even
        // though the start failed.
        QCOMPARE(readFile(dir() + "/_update/ulmar_update"), "#!/bin/sh\nexit 0\n");
        // Nothing was handed over, so nothing is awaited at the next start.
        QVERIFY(!savedSettings().contains("pending"));
        // What the updater would have proven the stage against: each staged
        // file with its digest.
        QCOMPARE(QString::fromStdString(readFile(dir() + "/_update/stage.files")),
                 QString::fromStdString(edo::sha256("program 0.5.0") + "  ulmar_edo\n" +
                                        edo::sha256("новое") + "  readme.txt\n"));
    }

    // The update this program handed over, as the hand-over remembers it.
    void pend(const std::string& token, const std::string& version = "0.5.0",
              const std::string& from = "0.4.1") {
        // Replaces the whole settings file, so a feed or failed version from an earlier step is
        // gone. Qt Test does not run this slot as a test because it takes a parameter without a
        // default.
        writeFile(settings().toStdString(), "{\"pending\": {\"token\": \"" + token + "\", \"version\": \"" +
                                                version + "\", \"from\": \"" + from + "\"}}");
    }

    void updaterResultIsReportedOnceAndRemembersTheFailedVersion() {
        struct Case {
            std::string result;
            QString state, text, failed;
        };
        // In the last case the result names 0.5.1 while 0.5.0 was pending. With the right token
        // the result's own version is the one reported and remembered as failed.
        const QList<Case> cases{
            {"{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"сломано\\nсовсем\","
             "\"token\":\"t1\"}\n",
             "error", "Обновление до 0.5.0 не установилось: сломано\nсовсем", "0.5.0"},
            {"{\"ok\":true,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"\",\"token\":\"t1\"}\n",
             "latest", "Касса обновлена: 0.4.1 → 0.5.0", ""},
            {"{\"ok\":false,\"version\":\"0.5.1\",\"from\":\"0.4.1\",\"error\":\"x\",\"token\":\"t1\"}\n",
             "error", "Обновление до 0.5.1 не установилось: x", "0.5.1"},
        };
        for (const Case& k : cases) {
            pend("t1");
            writeFile(dir() + "/_update/result.json", k.result);
            auto c = make();
            // The result is read in the constructor, so the state is already there without running
            // the event loop.
            QCOMPARE(c->state(), k.state);
            QCOMPARE(c->stateText(), k.text);
            // Removing the file and the pending entry keeps the next start from reporting the same
            // result again.
            QVERIFY(!exists(dir() + "/_update/result.json"));
            QCOMPARE(savedSettings().value("failedVersion").toString(), k.failed);
            QVERIFY(!savedSettings().contains("pending"));
        }
        // The notice follows 4 s after the start.
        pend("t1");
        writeFile(dir() + "/_update/result.json", cases[1].result);
        auto c = make();
        QSignalSpy messages(c.get(), &UpdateController::message);
        QVERIFY(messages.wait(6000));
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Касса обновлена: 0.4.1 → 0.5.0"));
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] Касса обновлена: 0.4.1 → 0.5.0"));
        // This line was logged by the last round of the loop above, since the log is kept for the
        // whole test.
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] ВНИМАНИЕ: Обновление до 0.5.1 не установилось: x"));
    }

    // Only the result of the update this program handed over counts. One
    // that does not read, or is another update's, says so, and this
    // program's own version tells whether the update it expected arrived.
    void resultIsTrustedOnlyWithTheTokenOfItsUpdate() {
        // A well-formed failure with token t1. Its error text must not appear in any case below,
        // as none of them may accept it.
        const std::string good =
            "{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"чужой\",\"token\":\"t1\"}\n";
        // Names the version from the pending entry, not from the result, which cannot be relied on
        // here.
        const QString unread =
            QStringLiteral("Обновление до 0.5.0 не установилось: итог обновления не прочитан");
        struct Case {
            const char* name;
            std::string pending; // token; empty: none
            std::string pendingVersion;
            std::function<void(const std::string&)> result; // writes result.json at the path
            QString state, text, failed;
        };
        // Without a pending update the result is dropped and the older failed version 0.4.9 stays.
        // With one, the pending version is compared with the running 0.4.1: expecting 0.5.0 means
        // a failure, expecting 0.4.1 means it arrived.
        const QList<Case> cases{
            {"no update was handed over", "", "0.5.0", [&](const std::string& p) { writeFile(p, good); },
             "idle", "", "0.4.9"},
            {"another update's token", "t2", "0.5.0", [&](const std::string& p) { writeFile(p, good); },
             "error", unread, "0.5.0"},
            {"no token at all", "t1", "0.5.0",
             [&](const std::string& p) {
                 // Claims success but has no token, so the claim is ignored and the update to
                 // 0.5.0 counts as failed.
                 writeFile(p, "{\"ok\":true,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"\"}\n");
             },
             "error", unread, "0.5.0"},
            {"empty (a full disk)", "t1", "0.5.0", [&](const std::string& p) { writeFile(p, ""); }, "error",
             unread, "0.5.0"},
            {"cut short", "t1", "0.5.0", [&](const std::string& p) { writeFile(p, good.substr(0, 40)); },
             "error", unread, "0.5.0"},
            {"a link to a good result", "t1", "0.5.0",
             [&](const std::string& p) {
                 // The content and its token would be accepted in a plain file; it is refused
                 // because result.json is a link.
                 writeFile(root_ + "/elsewhere.json", good);
                 fs::create_symlink(root_ + "/elsewhere.json", p);
             },
             "error", unread, "0.5.0"},
            // The expected version runs: installed, though the result did not read.
            {"unread, and this is the expected version", "t1", "0.4.1",
             [&](const std::string& p) { writeFile(p, "{"); }, "latest",
             "Касса обновлена: 0.4.0 → 0.4.1 (итог обновления не прочитан)", ""},
        };
        for (const Case& k : cases) {
            // Also needed for the link case: creating a symlink throws when something already
            // exists at the path.
            fs::remove_all(dir() + "/_update");
            fs::create_directories(dir() + "/_update");
            // Each round starts with 0.4.9 as the failed version, so the outcome shows whether it
            // was kept, replaced by 0.5.0 or cleared.
            writeFile(settings().toStdString(),
                      "{\"failedVersion\": \"0.4.9\"" +
                          (k.pending.empty()
                               ? std::string()
                               : ", \"pending\": {\"token\": \"" + k.pending + "\", \"version\": \"" +
                                     k.pendingVersion + "\", \"from\": \"0.4.0\"}") +
                          "}");
            k.result(dir() + "/_update/result.json");
            auto c = make();
            QVERIFY2(c->state() == k.state, k.name);
            QCOMPARE(c->stateText(), k.text);
            // symlink_status looks at the link itself. A plain exists() follows it and would judge
            // by the target.
            QVERIFY2(!fs::exists(fs::symlink_status(dir() + "/_update/result.json")), k.name);
            QCOMPARE(savedSettings().value("failedVersion").toString(), k.failed);
            QVERIFY2(!savedSettings().contains("pending"), k.name);
        }
        // The target of the planted link is untouched.
        QCOMPARE(readFile(root_ + "/elsewhere.json"), good);
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("не от обновления этой программы — не принят"));

        // No result yet: the handed-over update stays pending.
        fs::remove_all(dir() + "/_update");
        // A missing result differs from an unreadable one: the updater may still be at work, so
        // the token has to survive for a later start.
        pend("t3");
        auto c = make();
        QCOMPARE(c->state(), QStringLiteral("idle"));
        QCOMPARE(savedSettings().value("pending").toObject().value("token").toString(), QStringLiteral("t3"));
    }

    void settingsThatCannotBeSavedAreLoggedAndLeaveTheOldFile() {
        // The settings path is a folder: nothing can replace it.
        fs::create_directories(settings().toStdString());
        auto c = make();
        QSignalSpy changed(c.get(), &UpdateController::changed);
        c->setAutoCheck(false);
        // The new value applies and is signalled even though saving failed; the failure goes to
        // the log.
        QCOMPARE(changed.count(), 1);
        QVERIFY(QString::fromStdString(readFile(appLog()))
                    .contains("[Обновление] ВНИМАНИЕ: не удалось сохранить " + settings()));
        QVERIFY(fs::is_directory(settings().toStdString()));
    }

    void settingsWriteThatFailsMidwayKeepsTheOldFile() {
        // Longer than the 16 bytes allowed below, and with autoCheck false, so a save that got
        // through in part or whole would change the text.
        const std::string old =
            "{\"failedVersion\": \"0.5.0\", \"installOnStart\": true, \"autoCheck\": false}";
        writeFile(settings().toStdString(), old);
        auto c = make();
        // A disk that takes no more than 16 bytes per file.
        QVERIFY(edo::testing::runWithFileSizeLimit(16, [&] {
            c->setAutoCheck(true);
            return true;
        }));
        // The whole text is compared, so a truncated or half-written file would show. That works
        // when the new content does not go straight over the old file.
        QCOMPARE(QString::fromStdString(readFile(settings().toStdString())), QString::fromStdString(old));
        QCOMPARE(make()->installOnStart(), true);
    }
};

// Supplies a main() with a QCoreApplication, which the signals, timers and waits above need, but
// no GUI. The class sits in a .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(UpdateControllerTest)
#include "update_controller_test.moc"
