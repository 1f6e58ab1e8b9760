// The stock controller against a real chz.db, the loopback True API
// stand-in and GOST keys made at test time: settings and fallbacks, the
// signer, login and group detection on the operation thread, queued loads,
// the screen's queries, exports read back, the hand-over to the catalog, and
// a chz.db that does not open.
#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app_log.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "edo/core/local_database.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_store.h"
#include "services/chz/token_seal.h"
#include "stock_test_support.h"
#include "tests/fakes/fake_organisation.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/services/chz/chz_gost_signer.h"
#include "tests/standins/truapi/truapi_standin.h"

using brevanta::services::chz::ChzClient;
using brevanta::services::chz::ChzCodeRow;
using brevanta::services::chz::ChzOsuRow;
using edo::testing::FakeOrganisation;
using edo::testing::GostSigner;
using edo::testing::RawDb;
using edo::testing::TrueApiStandin;
using edo::testing::UrlCatcher;
using edo::testing::VirtualClock;
using edo::testing::zipOf;
using Fault = TrueApiStandin::Fault;

namespace {

const QString kInn = QStringLiteral("7701234567");
// The first line of each report's CSV; the rows that the tests write below it follow this order of
// columns.
const std::string kHeader = "requestedCis,gtin,status,productName\n";

// Builds a code with just the fields that the tests look at. The others keep their defaults and
// come out as empty cells in the export. The default status is the one that the screen shows as "В
// обороте".
ChzCodeRow code(const std::string& cis, const std::string& gtin, const std::string& name = "",
                const std::string& status = "INTRODUCED") {
    ChzCodeRow row;
    row.cis = cis;
    row.gtin = gtin;
    row.name = name;
    row.status = status;
    return row;
}

} // namespace

class StockControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first init, because the key and certificate made here serve all the
    // tests.
    void initTestCase() {
        keys = std::make_unique<edo::testing::TempDir>();
        gost = std::make_unique<GostSigner>(GostSigner::make(keys->path()));
        gost->signer(); // points the store provider at the test's store
        // While nothing is due the load worker looks at its queue again every
        // 30 s. On a clock whose waits pass at once that idle loop ran the
        // clock about 15,000 times faster than real time, past the two-hour
        // token of the stand-in within a second of idling (sooner on a busy
        // machine): the token shown as expired, sign-ins repeated from both
        // threads. Such waits now last until the worker is woken; a load's
        // shorter waits (its spacing, a status asked again after 20 s) still
        // pass at once.
        clock->holdWaitsLongerThan(std::chrono::seconds(25));
    }

    void init() {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        // Sends the application log to a file in this test's home, which readLog() reads back; a
        // new home for each test keeps one test's lines out of another's.
        setLogFiles({logPath()});
        database = std::make_unique<edo::LocalDatabase>(home->filePath("edo-tolvex.db").toStdString());
        database->createSchema();
        catalog = std::make_unique<CatalogController>(database.get());
        QDir().mkpath(home->filePath("standin"));
        standin = std::make_unique<TrueApiStandin>(home->filePath("standin").toStdString());
        QVERIFY(standin->running());
        standin->setSignerCertificate(gost->identity.certPem);
        // The token lives for 7200 seconds, two hours, counted on the virtual clock. The
        // controller gets the same clock, so real time plays no part in whether the token is still
        // valid.
        standin->setTokenReply(clock->wallSeconds() + 7200, "");
    }

    void cleanup() {
        stock.reset();
        standin.reset();
        catalog.reset();
        database.reset();
        home.reset();
    }

    void settingsAndTheirFallbacks() {
        make();
        QCOMPARE(stock->configured(), false);
        QCOMPARE(stock->effectiveInn(), QString());
        QCOMPARE(stock->contour(), QStringLiteral("бой"));

        // The certificate of the first signature entry that has one, and
        // that certificate's INN.
        organisation->certs = {QVariantMap{{"thumbprint", "T1"}, {"inn", "500100732259"}, {"title", "ООО"}},
                               QVariantMap{{"thumbprint", "T2"}, {"inn", "7707083893"}}};
        // The first entry has no thumbprint and is passed over, so T2 is taken. T1 comes first in
        // the list of certificates, which shows that the order of the signature entries decides.
        organisation->setSignatures({QVariantMap{{"thumbprint", ""}}, QVariantMap{{"thumbprint", "T2"}},
                                     QVariantMap{{"thumbprint", "T1"}}});
        QCOMPARE(stock->effectiveCert(), QStringLiteral("T2"));
        QCOMPARE(stock->effectiveInn(), QStringLiteral("7707083893"));
        QCOMPARE(stock->configured(), true);
        QCOMPARE(config().inn, std::string("7707083893"));

        // The organisation's own INN goes before the one in the certificate, and its blanks are
        // dropped.
        organisation->setInn(QStringLiteral(" 500100732259 "));
        QCOMPARE(stock->effectiveInn(), QStringLiteral("500100732259"));
        QCOMPARE(config().inn, std::string("500100732259"));

        QSignalSpy changed(stock.get(), &StockController::configChanged);
        // An INN stored in the stock's own settings goes before both other sources. It is stored
        // trimmed.
        stock->setOrgInn(QStringLiteral("  7701234567 "));
        QCOMPARE(setting("inn"), std::string("7701234567"));
        QCOMPARE(changed.count(), 1);
        // Trimmed, this equals what is stored, so no second signal is sent.
        stock->setOrgInn(QStringLiteral("7701234567 "));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config().inn, std::string("7701234567"));
        // A thumbprint set here likewise wins over the signature entries, which would give T2.
        stock->setCertThumbprint(QStringLiteral(" T1 "));
        QCOMPARE(stock->effectiveCert(), QStringLiteral("T1"));
        QCOMPARE(changed.count(), 2);
    }

    void contourBaseUrlAndInnOnLogin() {
        make();
        struct Case {
            const char* contour;
            const char* baseUrl;
            const char* innOnLogin;
            std::string expectedUrl;
            bool expectedInnOnLogin;
        };
        // The contour must be exactly "песочница" to choose the sandbox: a capital letter or a
        // leading blank gives production. A base URL that is not empty wins over either. The INN
        // goes with the login only for exactly "1"; "true", " 1" and "yes" do not count.
        const std::vector<Case> cases = {
            {"песочница", "", "1", ChzClient::kSandboxBaseUrl, true},
            {"Песочница", "", "true", ChzClient::kProductionBaseUrl, false},
            {" песочница", "", " 1", ChzClient::kProductionBaseUrl, false},
            {"бой", "", "yes", ChzClient::kProductionBaseUrl, false},
            {"песочница", "https://127.0.0.1:1/api/v3/true-api", "", "https://127.0.0.1:1/api/v3/true-api",
             false},
            {"бой", "https://127.0.0.1:2/x", "", "https://127.0.0.1:2/x", false},
        };
        for (const Case& c : cases) {
            // Writes the settings straight into the file while the controller has it open. The
            // setter trims what it gets, so the padded words could not be stored through it.
            RawDb raw(chzPath().toStdString());
            raw.exec(std::string("INSERT OR REPLACE INTO chz_settings VALUES ('contour','") + c.contour +
                     "'),('base_url','" + c.baseUrl + "'),('inn_on_login','" + c.innOnLogin + "')");
            // The rows were changed behind the controller, and its client goes on with the old
            // configuration until this call.
            stock->reloadConfig();
            QCOMPARE(config().baseUrl, c.expectedUrl);
            QCOMPARE(config().innOnLogin, c.expectedInnOnLogin);
        }
        // A padded "бой" differs from the stored word: stored again, trimmed,
        // and the client rebuilt.
        QSignalSpy changed(stock.get(), &StockController::configChanged);
        stock->setContour(QStringLiteral(" бой"));
        QCOMPARE(setting("contour"), std::string("бой"));
        QCOMPARE(changed.count(), 1);
        stock->setContour(QStringLiteral("бой"));
        QCOMPARE(changed.count(), 1);
    }

    void productGroupSelection() {
        make();
        stock->setGroupSelected("milk", true);
        stock->setGroupSelected("water", true);
        // Selecting a group again moves it to the end instead of listing it twice: "milk,water"
        // becomes "water,milk".
        stock->setGroupSelected("milk", true);
        QCOMPARE(setting("groups"), std::string("water,milk"));
        // A list such as no setter would leave: an empty entry, a double and an unknown group.
        // Taking milk out removes both of its entries and the empty one, and keeps the unknown
        // group.
        stock->loadService()->store().setSetting("groups", "milk,water,,milk,x-group");
        stock->setGroupSelected("milk", false);
        QCOMPARE(setting("groups"), std::string("water,x-group"));
        const QVariantList groups = stock->groups();
        // The 48 groups that the program knows and one more row for the stored x-group. It comes
        // last and is named by its code, so that the user can still see it and clear it.
        QCOMPARE(groups.size(), 49);
        QCOMPARE(groups.first().toMap().value("code").toString(), QStringLiteral("lp"));
        QCOMPARE(groups.first().toMap().value("name").toString(), QStringLiteral("Лёгкая промышленность"));
        QCOMPARE(groups.first().toMap().value("selected").toBool(), false);
        const QVariantMap extra = groups.last().toMap();
        QCOMPARE(extra.value("name").toString(), QStringLiteral("x-group — группа ГИС МТ"));
        QCOMPARE(extra.value("selected").toBool(), true);
        int selected = 0;
        for (const QVariant& row : groups)
            selected += row.toMap().value("selected").toBool();
        QCOMPARE(selected, 2);
    }

    void loginAndTokenInfo() {
        make();
        QSignalSpy messages(stock.get(), &StockController::message);
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход в ГИС МТ ещё не выполнен"));
        // Without an INN the check is refused within the call and no operation is started.
        stock->checkLogin();
        QCOMPARE(lastMessage(messages), QStringLiteral("Укажите ИНН организации"));

        configure();
        QSignalSpy busy(stock.get(), &StockController::busyChanged);
        stock->checkLogin();
        QCOMPARE(lastMessage(messages), QStringLiteral("Вход в ГИС МТ…"));
        // The busy state is set before checkLogin returns, so a second press cannot slip in before
        // the thread starts.
        QVERIFY(stock->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(lastMessage(messages), QStringLiteral("Вход в ГИС МТ выполнен"));
        // One signal for the start and one for the end.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(standin->signIns(), 1);
        // The load worker idles a while meanwhile, as in a program left open
        // on the stock screen: the token stays live.
        QTest::qWait(1000);
        const int64_t till = stock->loadService()->client().tokenTill();
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход выполнен, токен до ") +
                                         QDateTime::fromSecsSinceEpoch(till).toString("dd.MM.yyyy HH:mm"));
        // The stored token is sealed. That it opens with tokenKey shows that the controller used
        // the key handed to it by make().
        QVERIFY(brevanta::services::chz::openToken(tokenKey, setting("token")).has_value());
        // The application log keeps levels 1 to 3 under "ЧЗ", never the
        // request lines of level 0.
        const QString log = readLog();
        QVERIFY2(log.contains(QStringLiteral("[ЧЗ] Вход в ГИС МТ выполнен, токен JWT до ")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("→ GET")));

        // A stored expiry that does not read never escapes the property.
        stock->loadService()->store().setSetting("token_till", "никогда");
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход в ГИС МТ ещё не выполнен"));
        // A token one second past its end counts as no sign-in at all.
        stock->loadService()->store().setSetting("token_till", std::to_string(clock->wallSeconds() - 1));
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход в ГИС МТ ещё не выполнен"));
    }

    void loginWithoutCertificate() {
        make();
        // The INN is needed to get past the first check; the certificate is the only thing left
        // out, both here and in the organisation's settings.
        stock->setOrgInn(kInn);
        stock->loadService()->store().setSetting("base_url", standin->baseUrl());
        stock->reloadConfig();
        QSignalSpy messages(stock.get(), &StockController::message);
        stock->checkLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        const QString expected =
            QStringLiteral("Вход в ГИС МТ: Подпись не создана: Не выбран сертификат: «Остатки ЧЗ → "
                           "Подключение» или подпись в настройках ЭДО.");
        QCOMPARE(lastMessage(messages), expected);
        QVERIFY(readLog().contains(QStringLiteral("[ЧЗ] ВНИМАНИЕ: ") + expected));
        QCOMPARE(standin->signIns(), 0);
        // The reason stays beside the button once its notice has gone,
        // until a setting it used changes or a check succeeds.
        const QString failed =
            QStringLiteral("Вход в ГИС МТ не выполнен: Подпись не создана: Не выбран "
                           "сертификат: «Остатки ЧЗ → Подключение» или подпись в настройках ЭДО.");
        QCOMPARE(stock->tokenInfo(), failed);
        QVERIFY(stock->loginFailed());
        // Reading the same settings again changes nothing that the sign-in used, so the reason
        // must stay.
        stock->reloadConfig();
        QCOMPARE(stock->tokenInfo(), failed);
        // Another certificate makes the old reason out of date, so it goes at once, before any new
        // attempt.
        stock->setCertThumbprint(QString::fromStdString(gost->thumbprint));
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход в ГИС МТ ещё не выполнен"));
        QVERIFY(!stock->loginFailed());
        // Brings the failure back, so that the second half can show the other way for it to go: a
        // check that succeeds.
        stock->setCertThumbprint(QString());
        stock->checkLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(stock->tokenInfo(), failed);
        stock->setCertThumbprint(QString::fromStdString(gost->thumbprint));
        stock->checkLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(lastMessage(messages), QStringLiteral("Вход в ГИС МТ выполнен"));
        QVERIFY2(stock->tokenInfo().startsWith(QStringLiteral("Вход выполнен, токен до ")),
                 qPrintable(stock->tokenInfo()));
        QVERIFY(!stock->loginFailed());
    }

    void signatureOfTheChallengeVerifies() {
        make();
        std::string error;
        QCOMPARE(stock->signChallenge("", "x", error), std::string());
        QCOMPARE(
            error,
            std::string("Не выбран сертификат: «Остатки ЧЗ → Подключение» или подпись в настройках ЭДО."));
        // Cleared so that the text found after the next call can only have come from that call.
        error.clear();
        // A thumbprint that is not empty but belongs to no certificate in the test's store: the
        // signature stays empty and the error says why.
        QCOMPARE(stock->signChallenge("00FF00FF", "x", error), std::string());
        QVERIFY(!error.empty());
        const std::string signature = stock->signChallenge(gost->thumbprint, "challenge-42", error);
        QVERIFY(!signature.empty());
        const std::string dir = home->path().toStdString();
        edo::testing::writeBytes(dir + "/sig.der", edo::base64Decode(signature));
        std::string log;
        // No separate content is given to openssl, so the signed text has to be inside the
        // signature, and it is written out for the comparison below. The test's own certificate
        // serves as the trusted root. The binary flag keeps openssl from changing line ends.
        QVERIFY2(edo::testing::run("openssl cms -engine gost -verify -binary -inform DER -in " + dir +
                                       "/sig.der -CAfile " + gost->identity.certPem + " -out " + dir +
                                       "/content",
                                   &log),
                 log.c_str());
        QCOMPARE(edo::testing::readText(dir + "/content"), std::string("challenge-42"));
    }

    // The operation thread and the load worker sign in at once: every
    // signature is made, none is lost to the other (a fresh controller, so
    // both find the certificate and open its key at the same time).
    void signaturesAtOnceAreAllMade() {
        make();
        constexpr int kThreads = 4;
        constexpr int kEach = 3;
        // Both lists get their full size before the threads start. Each thread writes only to its
        // own places, so no lock is needed and nothing is moved in memory meanwhile.
        std::vector<std::string> errors(kThreads * kEach);
        std::vector<std::string> signatures(kThreads * kEach);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                // Spins until all four threads are here, so that the first signatures start as
                // nearly together as possible.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kEach; ++i) {
                    // Gives each signature a place of its own: thread 2 with i = 1 writes to 2 * 3
                    // + 1 = 7.
                    const int slot = t * kEach + i;
                    signatures[slot] = stock->signChallenge(
                        gost->thumbprint, "challenge-" + std::to_string(slot), errors[slot]);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Checked only after all the threads are joined. A failed QVERIFY2 returns from the
        // function, and destroying a thread that is still joinable would end the program.
        for (size_t slot = 0; slot < signatures.size(); ++slot) {
            QVERIFY2(!signatures[slot].empty(), errors[slot].c_str());
            QVERIFY2(errors[slot].empty(), errors[slot].c_str());
        }
    }

    void groupDetection() {
        make();
        configure();
        QSignalSpy messages(stock.get(), &StockController::message);
        standin->addFaults("/participants/" + kInn.toStdString(), {{404, ""}});
        // A selection made beforehand, to show that a failed detection and an empty answer both
        // leave it as it was.
        stock->loadService()->store().setSetting("groups", "beer");
        stock->detectGroups();
        QCOMPARE(lastMessage(messages), QStringLiteral("Товарные группы организации…"));
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(lastMessage(messages),
                 QStringLiteral("Товарные группы организации: ГИС МТ не знает участника с ИНН 7701234567"));
        QCOMPARE(setting("groups"), std::string("beer"));

        standin->setParticipant(kInn.toStdString(), R"({"status":"ok","productGroups":[]})");
        stock->detectGroups();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(lastMessage(messages), QStringLiteral("ГИС МТ не вернул товарных групп организации"));
        QCOMPARE(setting("groups"), std::string("beer"));

        // While one detection runs, another and a login are refused, and the
        // running one still stores what it found.
        standin->setParticipant(kInn.toStdString(),
                                R"({"status":"ok","productGroups":["milk","water","new-one"]})");
        // The answer is held for 1.5 seconds, so that the two presses below fall into the running
        // detection.
        standin->addFaults(
            "/participants/" + kInn.toStdString(),
            {{.status = 200, .body = R"({"productGroups":["milk","water","new-one"]})", .holdMs = 1500}});
        stock->detectGroups();
        QTRY_VERIFY_WITH_TIMEOUT(standin->countTo("/participants/" + kInn.toStdString()) == 3, 20000);
        stock->detectGroups();
        QCOMPARE(lastMessage(messages), QStringLiteral("Подождите: выполняется предыдущая операция"));
        stock->checkLogin();
        QCOMPARE(lastMessage(messages), QStringLiteral("Подождите: выполняется предыдущая операция"));
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        // Known groups are told by name and an unknown one by its code. The stored list takes the
        // order of the answer and replaces "beer".
        QCOMPARE(lastMessage(messages),
                 QStringLiteral("Группы организации: Молочная продукция, Упакованная вода, new-one"));
        QCOMPARE(setting("groups"), std::string("milk,water,new-one"));
    }

    void loadsThroughTheController() {
        make();
        QSignalSpy messages(stock.get(), &StockController::message);
        // The settings are checked in a fixed order, INN, certificate, groups, and each press
        // names only the first that is missing. The test fills them in one by one.
        stock->loadFromChz();
        QCOMPARE(lastMessage(messages), QStringLiteral("Укажите ИНН организации («Подключение»)"));
        stock->setOrgInn(kInn);
        stock->loadFromChz();
        QCOMPARE(lastMessage(messages), QStringLiteral("Выберите сертификат для входа в ГИС МТ"));
        configure();
        stock->loadFromChz();
        QCOMPARE(lastMessage(messages),
                 QStringLiteral("Отметьте товарные группы или нажмите «Определить по ИНН»"));

        // One of the loaded GTINs is already in the catalog, so that the rows below show both
        // values of inCatalog.
        catalog->save({{"name", "Молоко из каталога"}, {"gtin", "04600000000017"}});
        // Three codes of two GTINs: C1 and C2 share one, C3 has the other. The last status is one
        // that the program has no text for.
        standin->setReport("8", zipOf({{"r.csv", kHeader + "C1,4600000000017,INTRODUCED,Молоко\n"
                                                           "C2,4600000000017,APPLIED,Молоко\n"
                                                           "C3,4600000000024,ODD_STATUS,Кефир\n"}}));
        // The balance carries no names, so the name by which osuRows is searched further down has
        // to come from the product card. The amounts 5 and 2.5 add up to the 7.5 of the summary.
        standin->setBalance({{"4600000000031", "", 5}, {"4600000000048", "P1", 2.5}});
        standin->setProductCard("04600000000031", R"({"gtin":"04600000000031","name":"Вода"})");
        stock->setGroupSelected("milk", true);
        QSignalSpy loadsChanged(stock.get(), &StockController::loadsChanged);
        QSignalSpy stockChanged(stock.get(), &StockController::stockChanged);
        // The sign-in comes first, on the operation thread; the promise after it.
        // The worker waits, so that the second press finds the loads queued.
        stock->loadService()->stop();
        // Stopping the service also holds its client. It is let go again, because the sign-in on
        // the operation thread uses the same client.
        stock->loadService()->client().resume();
        stock->loadFromChz();
        QCOMPARE(lastMessage(messages), QStringLiteral("Загрузка остатков из ЧЗ…"));
        QTRY_COMPARE_WITH_TIMEOUT(
            lastMessage(messages),
            QStringLiteral("Загрузка поставлена: ГИС МТ готовит выгрузку, это может занять до получаса"),
            20000);
        QTRY_VERIFY(loadsChanged.count() >= 1);
        // Taken after the first press, so that the check below proves a further signal from the
        // second one.
        const int before = loadsChanged.count();
        stock->loadFromChz();
        QTRY_COMPARE_WITH_TIMEOUT(lastMessage(messages), QStringLiteral("Загрузка уже идёт"), 20000);
        QTRY_VERIFY(loadsChanged.count() > before);
        stock->loadService()->start();
        // Two loads at the end, the group and the balance: the second press added none.
        QTRY_VERIFY_WITH_TIMEOUT(loadsShownEnded(2), 60000);
        QTRY_VERIFY(stockChanged.count() > 0);

        const QVariantList loads = stock->loads();
        QCOMPARE(loads.size(), 2);
        // The newest load comes first, and the balance was queued after the group.
        const QVariantMap osu = loads.at(0).toMap();
        QCOMPARE(osu.value("kind").toString(), QStringLiteral("Баланс ОСУ"));
        QCOMPARE(osu.value("state").toString(), QStringLiteral("готово"));
        QCOMPARE(osu.value("rows").toLongLong(), 2);
        QCOMPARE(osu.value("running").toBool(), false);
        const QVariantMap milk = loads.at(1).toMap();
        QCOMPARE(milk.value("kind").toString(), QStringLiteral("Молочная продукция"));
        QCOMPARE(milk.value("text").toString(), QStringLiteral("Загружено кодов: 3"));
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$")
                    .match(milk.value("updatedAt").toString())
                    .hasMatch());

        // An empty group and a search of blanks both mean no filter.
        const QVariantMap page = stock->stockRows(QString(), QStringLiteral("  "), 0);
        QCOMPARE(page.value("total").toInt(), 2);
        const QVariantList rows = page.value("rows").toList();
        QCOMPARE(rows.at(0).toMap().value("gtin").toString(), QStringLiteral("04600000000017"));
        QCOMPARE(rows.at(0).toMap().value("pgName").toString(), QStringLiteral("Молочная продукция"));
        QCOMPARE(rows.at(0).toMap().value("inCatalog").toBool(), true);
        // Both codes count, although one is in circulation and the other only applied.
        QCOMPARE(rows.at(0).toMap().value("codes").toInt(), 2);
        QCOMPARE(rows.at(1).toMap().value("inCatalog").toBool(), false);
        // Past the end there are no rows, yet the total stays 2, so the screen can still tell how
        // many there are.
        QCOMPARE(stock->stockRows(QString(), QString(), 5).value("rows").toList().size(), 0);
        QCOMPARE(stock->stockRows(QString(), QString(), 5).value("total").toInt(), 2);

        const QVariantList codes = stock->codesOfGtin(QStringLiteral("04600000000017"));
        QCOMPARE(codes.size(), 2);
        QCOMPARE(codes.at(0).toMap().value("statusText").toString(), QStringLiteral("В обороте"));
        QCOMPARE(codes.at(1).toMap().value("statusText").toString(), QStringLiteral("Нанесён"));
        // A status without a text of its own is shown as it came.
        QCOMPARE(
            stock->codesOfGtin(QStringLiteral("04600000000024")).at(0).toMap().value("statusText").toString(),
            QStringLiteral("ODD_STATUS"));
        QTRY_COMPARE_WITH_TIMEOUT(stock->stockGroups().size(), 1, 20000);
        const QVariantMap group = stock->stockGroups().at(0).toMap();
        QCOMPARE(group.value("name").toString(), QStringLiteral("Молочная продукция"));
        QCOMPARE(group.value("codes").toInt(), 3);
        QCOMPARE(group.value("loadedAt").toString().size(), 16);
        QCOMPARE(stock->osuSummary().value("gtins").toInt(), 2);
        // 5 + 2.5, summed over the two GTINs.
        QCOMPARE(stock->osuSummary().value("qty").toDouble(), 7.5);
        QCOMPARE(stock->osuRows(QStringLiteral("Вода")).size(), 1);

        // Canceling a queued load (the worker held still, so that it waits).
        stock->loadService()->stop();
        stock->loadService()->client().resume();
        stock->loadFromChz();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        // Waits for the queued load to show. If the sign-in had failed instead, the output would
        // give the last message as the reason.
        QTRY_VERIFY2_WITH_TIMEOUT(stock->loading(), qPrintable(lastMessage(messages)), 20000);
        const qlonglong newest = stock->loads().at(0).toMap().value("id").toLongLong();
        stock->cancelLoad(newest);
        QTRY_COMPARE_WITH_TIMEOUT(stock->loads().at(0).toMap().value("state").toString(),
                                  QStringLiteral("отменено"), 20000);
        QCOMPARE(stock->loads().at(0).toMap().value("running").toBool(), false);
        // The first press signed in; every later press and load used its
        // token, which still lives.
        QCOMPARE(standin->signIns(), 1);
        QVERIFY(stock->loadService()->client().tokenTill() > clock->wallSeconds());
    }

    // The screen's reads never wait for the store's own connections: while
    // one thread holds the store's read connection and another a replacement
    // on its writing one, the rows, the codes and the properties still answer,
    // and within the call.
    void theScreensReadsNeverWaitForTheStoresLocks() {
        make();
        // With the worker stopped, only this test's threads hold the store's connections.
        stock->loadService()->stop();
        auto& store = stock->loadService()->store();
        // Three codes of two GTINs: the rows must give a total of 2, and the first GTIN two codes.
        store.replaceGroupCodes("milk",
                                {{"C1", "4600000000017"}, {"C2", "4600000000017"}, {"C3", "4600000000024"}});
        // With false only the group's load is queued, without the balance, so one load is expected
        // below.
        store.enqueueLoads({"milk"}, false);

        std::mutex mutex;
        std::condition_variable cv;
        bool holding = false;
        bool release = false;
        std::atomic<bool> released{false};
        auto holdUntilReleased = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            cv.notify_all();
            // The wait ends after a minute at the latest, so that a read which does block is freed
            // in the end. The flag set after it then tells the test that the locks had been let go
            // before the answers were checked.
            cv.wait_for(lock, std::chrono::minutes(1), [&] { return release; });
            released = true;
        };
        std::thread reader([&] {
            // The callback stops inside the first row and so keeps the read connection in use.
            // Returning false ends the reading there.
            store.forEachStockRow("", [&](const brevanta::services::chz::ChzStockRow&) {
                holdUntilReleased();
                return false;
            });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return holding; });
            // Cleared, so that the same flag can report the second holder too.
            holding = false;
        }
        std::thread writer([&] {
            // The replacement stays open, with a code already added, while its thread waits, and
            // so keeps the writing connection busy.
            brevanta::services::chz::ChzGroupReplace replace(store, "water");
            replace.add({"W1", "4610000000001"});
            holdUntilReleased();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return holding; });
        }

        // The holders let go however this test ends.
        struct LetGo {
            std::function<void()> step;
            // Runs on every way out, including the early return of a failed check. Without it the
            // threads would be destroyed unjoined, which ends the program. It is declared after
            // the threads, the mutex and the condition, so it is destroyed before them.
            ~LetGo() { step(); }
        } letGo{[&] {
            {
                // The lock has its own block because a holder needs the mutex to wake up: joining
                // while still holding it would never end.
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
                cv.notify_all();
            }
            reader.join();
            writer.join();
        }};

        // Every answer comes while the locks are held: within the call, or
        // later (a slow machine), the rows and codes with their signals and
        // the properties in the view read next.
        QSignalSpy rows(stock.get(), &StockController::stockRowsReady);
        QSignalSpy codes(stock.get(), &StockController::codesOfGtinReady);
        stock->requestStockRows(QString(), QString(), 0);
        stock->requestCodesOfGtin(QStringLiteral("04600000000017"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stock->stockGroups().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(stock->loads().size() == 1 && stock->loading(), 20000);
        // All the answers are in. The holders must still be waiting at this point, or the answers
        // prove nothing.
        QVERIFY2(!released, "a read waited for the store's locks");
        // Still one: the request was not answered a second time while the other checks waited.
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.at(0).at(0).toMap().value("total").toInt(), 2);
        QCOMPARE(codes.count(), 1);
        QCOMPARE(codes.at(0).at(1).toList().size(), 2);
    }

    // A load that cannot sign in is not promised: the notice says why,
    // nothing is queued and nothing retries in the background.
    void aLoadIsPromisedOnlyAfterASignIn() {
        struct Case {
            const char* name;
            std::function<void()> prepare;
            QString reason;
        };
        // One case fails at the connection and the other already at the signature, so both reasons
        // must find their way into the same notice.
        const Case cases[] = {
            {"no answer",
             [this] {
                 stock->loadService()->store().setSetting("base_url", "http://127.0.0.1:9");
                 stock->reloadConfig();
             },
             QStringLiteral("Нет связи с ГИС МТ")},
            {"no signature",
             [this] { stock->setCertThumbprint(QStringLiteral("0000000000000000000000000000000000000000")); },
             QStringLiteral("Подпись не создана: ")},
        };
        for (const Case& c : cases) {
            cleanup();
            init();
            make();
            configure();
            stock->setGroupSelected("milk", true);
            // Comes after configure(), because it spoils one of the settings made there.
            c.prepare();
            QSignalSpy messages(stock.get(), &StockController::message);
            stock->loadFromChz();
            QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
            const QString text = lastMessage(messages);
            QVERIFY2(text.startsWith(
                         QStringLiteral("Загрузка остатков из ЧЗ: вход в ГИС МТ не выполнен, загрузка не "
                                        "начата: ") +
                         c.reason),
                     qPrintable(QString("%1: %2").arg(c.name, text)));
            QVERIFY2(!text.contains(QStringLiteral("Загрузка поставлена")), c.name);
            // No load was queued, so there is nothing that the worker could try again later.
            QVERIFY2(stock->loads().isEmpty(), c.name);
            QVERIFY2(!stock->loading(), c.name);
        }
    }

    // A stopped load is queued again from its card, through the same sign-in;
    // a running or finished one is left alone.
    void aStoppedLoadIsRepeated() {
        make();
        configure();
        standin->setReport("8", zipOf({{"r.csv", kHeader + "C1,4600000000017,INTRODUCED,Молоко\n"}}));
        stock->loadService()->stop(); // the queue stays as written below
        auto& store = stock->loadService()->store();
        // With true the balance is queued as well, which gives two identifiers: the group's load
        // first, then the balance.
        const std::vector<int64_t> ids = store.enqueueLoads({"milk"}, true);
        QCOMPARE(ids.size(), 2u);
        brevanta::services::chz::ChzLoad failed;
        QVERIFY(store.loadById(ids[0], failed));
        // The failure is written by hand, which spares the test a real one with all its repeats.
        failed.state = "error";
        failed.text = "Вход в ГИС МТ не выполнен: Нет связи с ГИС МТ (после 10 повторов)";
        store.updateLoad(failed);
        QSignalSpy messages(stock.get(), &StockController::message);
        // The balance load is still queued: repeating it adds nothing.
        stock->retryLoad(ids[1]);
        // Checked straight after the call: a refused repeat gives no notice, not even a busy one.
        QCOMPARE(messages.count(), 0);
        stock->loadService()->start();
        stock->retryLoad(ids[0]);
        QTRY_COMPARE_WITH_TIMEOUT(
            lastMessage(messages),
            QStringLiteral("Загрузка поставлена: ГИС МТ готовит выгрузку, это может занять до получаса"),
            20000);
        // Three loads: the failed one, the balance that was still queued, and the repeat. An
        // "error" state counts as ended.
        QTRY_VERIFY_WITH_TIMEOUT(loadsShownEnded(3), 60000);
        const QVariantList loads = stock->loads();
        QCOMPARE(loads.size(), 3);
        const QVariantMap again = loads.at(0).toMap();
        QCOMPARE(again.value("kind").toString(), QStringLiteral("Молочная продукция"));
        QCOMPARE(again.value("state").toString(), QStringLiteral("готово"));
        // The failed one stays as it was, for the record.
        QVERIFY(store.loadById(ids[0], failed));
        QCOMPARE(failed.state, std::string("error"));
    }

    void exportsReadBackWithoutLimits() {
        make();
        UrlCatcher opened;
        QSignalSpy messages(stock.get(), &StockController::message);
        for (const QString kind : {"goods", "codes", "osu"}) {
            // With nothing loaded, each kind returns an empty path and leaves no file behind, not
            // even a hidden one, as the folder check after the loop shows.
            QCOMPARE(stock->exportStock(kind, QString()), QString());
            QCOMPARE(lastMessage(messages),
                     QStringLiteral("Выгружать нечего: сначала загрузите остатки из ЧЗ"));
        }
        QCOMPARE(QDir(StockController::exportFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);

        auto& store = stock->loadService()->store();
        std::vector<ChzCodeRow> milk;
        // More than the 5000 codes that the screen shows. They are numbered from M10000, so that
        // their order as text is also their order by number.
        for (int i = 0; i < 5100; ++i)
            milk.push_back(code("M" + std::to_string(10000 + i), "4600000000017", "Молоко"));
        // This GTIN is in both groups, with a different code in each. An export that joined the
        // two by GTIN alone would write these codes twice.
        milk.push_back(code("SHARED-M", "4600000000099", "Общий"));
        store.replaceGroupCodes("milk", milk);
        store.replaceGroupCodes("water", {code("SHARED-W", "4600000000099", "Общий", "APPLIED")});
        std::vector<ChzOsuRow> balance;
        // More than the 2000 lines of the screen, with amounts that run from 0.5 to 9.5 and then
        // start again.
        for (int i = 0; i < 2100; ++i)
            balance.push_back({std::to_string(4600000100000 + i), "", double(i % 10) + 0.5, 1, 2, 3});
        store.replaceOsu(balance);
        catalog->save({{"name", "Общий"}, {"gtin", "04600000000099"}});

        const QString goods = stock->exportStock(QStringLiteral("goods"), QString());
        QVERIFY(!goods.isEmpty());
        // Three rows from two GTINs: the shared one has a row for each of its groups.
        QCOMPARE(lastMessage(messages), QStringLiteral("Выгружено строк: 3 — ") + goods);
        // A digit right after the beginning shows that with an empty group no group code gets into
        // the name.
        QVERIFY(QFileInfo(goods).fileName().startsWith(QStringLiteral("остатки-чз-2")));
        QCOMPARE(opened.urls.last(), QUrl::fromLocalFile(StockController::exportFolder()));
        const QList<QStringList> goodsSheet = edo::testing::readSheet(goods);
        QCOMPARE(goodsSheet.at(0), QStringList({"GTIN", "Наименование", "Товарная группа", "Кодов на остатке",
                                                "В номенклатуре"}));
        QCOMPARE(goodsSheet.at(1),
                 QStringList({"04600000000017", "Молоко", "Молочная продукция", "5100", "нет"}));
        QVERIFY(goodsSheet.contains(QStringList({"04600000000099", "Общий", "Упакованная вода", "1", "да"})));

        // Every code, past the 5000 of the screen; a GTIN listed in two
        // groups gives each group's codes once.
        const QString codes = stock->exportStock(QStringLiteral("codes"), QString());
        QCOMPARE(lastMessage(messages), QStringLiteral("Выгружено строк: 5102 — ") + codes);
        const QList<QStringList> codesSheet = edo::testing::readSheet(codes);
        // 5100 + 2 codes and the line of headings.
        QCOMPARE(codesSheet.size(), 5103);
        QCOMPARE(codesSheet.at(0).size(), 11);
        QCOMPARE(codesSheet.at(1).mid(0, 5),
                 QStringList({"M10000", "04600000000017", "Молоко", "Молочная продукция", "В обороте"}));
        int shared = 0;
        for (const QStringList& row : codesSheet)
            shared += row.at(0).startsWith(QStringLiteral("SHARED"));
        QCOMPARE(shared, 2);
        QVERIFY(codesSheet.contains(QStringList(
            {"SHARED-W", "04600000000099", "Общий", "Упакованная вода", "Нанесён", "", "", "", "", "", ""})));

        const QString milkOnly = stock->exportStock(QStringLiteral("codes"), QStringLiteral("milk"));
        QVERIFY(QFileInfo(milkOnly).fileName().startsWith(QStringLiteral("остатки-чз-коды-milk-")));
        // 5101 codes of this group and the headings; the shared code of the other group is left
        // out.
        QCOMPARE(edo::testing::readSheet(milkOnly).size(), 5102);

        // The balance, past the 2000 lines of the screen; the group is not used.
        const QString osu = stock->exportStock(QStringLiteral("osu"), QStringLiteral("milk"));
        QVERIFY(QFileInfo(osu).fileName().startsWith(QStringLiteral("остатки-чз-осу-2")));
        const QList<QStringList> osuSheet = edo::testing::readSheet(osu);
        QCOMPARE(osuSheet.size(), 2101);
        // The largest amount comes first. In the order of the GTINs this would be 0.5.
        QCOMPARE(osuSheet.at(1).at(4), QStringLiteral("9.5"));
        QCOMPARE(osuSheet.at(1).at(5), QStringLiteral("1"));
        QCOMPARE(osuSheet.at(1).at(8).size(), 16);
        // A bare value, not a text, so that a spreadsheet can calculate with it.
        QVERIFY(edo::testing::sheetXml(osu).contains(QStringLiteral("<v>9.5</v>")));
        // Four files and no temporary ones.
        QCOMPARE(QDir(StockController::exportFolder()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    void stockIntoTheCatalog() {
        make();
        QSignalSpy messages(stock.get(), &StockController::message);
        QSignalSpy stockChanged(stock.get(), &StockController::stockChanged);
        // Nothing is loaded yet: the answer is a message alone, and the screen is not told to read
        // again.
        stock->addToCatalog(QString());
        QCOMPARE(lastMessage(messages), QStringLiteral("Остатков нет: сначала загрузите их из ЧЗ"));
        QCOMPARE(stockChanged.count(), 0);
        // One code with a name, one without, and one without a GTIN. The last cannot become a
        // catalog item, so two are added.
        stock->loadService()->store().replaceGroupCodes(
            "milk", {code("C1", "4600000000017", "Молоко"), code("C2", "4600000000024"), code("C3", "")});
        stock->addToCatalog(QStringLiteral("milk"));
        QCOMPARE(lastMessage(messages), QStringLiteral("В номенклатуру добавлено товаров: 2"));
        // The signal is needed although the stock itself did not change: its rows show whether an
        // item is in the catalog.
        QCOMPARE(stockChanged.count(), 1);
        QCOMPARE(catalog->item(catalog->refByGtin("04600000000024")).value("name").toString(),
                 QStringLiteral("Товар 04600000000024"));
        for (const QVariant& row : stock->stockRows(QString(), QString(), 0).value("rows").toList()) {
            const QVariantMap map = row.toMap();
            // Only the row without a GTIN stays outside the catalog.
            QCOMPARE(map.value("inCatalog").toBool(), !map.value("gtin").toString().isEmpty());
        }
        stock->addToCatalog(QString());
        QCOMPARE(lastMessage(messages), QStringLiteral("Все товары с остатков уже есть в номенклатуре"));
        // The signal comes even when nothing new was added, unlike the case of an empty stock
        // above.
        QCOMPARE(stockChanged.count(), 2);
    }

    void aDatabaseThatDoesNotOpenSwitchesTheStockOff() {
        const QByteArray garbage = QByteArray(8192, 'g') + "это не база";
        {
            // Written and closed, by the end of this block, before make() opens the file, so that
            // the controller finds all the bytes in place.
            QFile file(chzPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        make();
        // There is no load service in this state, so the helpers config() and setting(), which go
        // through it, must not be used in this test.
        QVERIFY(!stock->loadService());
        const QString expected =
            QStringLiteral("Остатки ЧЗ отключены: база %1 не открылась (chz sql: file is not a "
                           "database). Файл оставлен как есть.")
                .arg(chzPath());
        QCOMPARE(stock->storeError(), expected);
        QVERIFY(readLog().contains(QStringLiteral("[ЧЗ] ОШИБКА: ") + expected));
        QCOMPARE(stock->orgInn(), QString());
        QCOMPARE(stock->contour(), QStringLiteral("бой"));
        // Only the groups that the program knows, since no stored list can add to them.
        QCOMPARE(stock->groups().size(), 48);
        QCOMPARE(stock->tokenInfo(), QStringLiteral("Вход в ГИС МТ ещё не выполнен"));
        QCOMPARE(stock->loads().size(), 0);
        QCOMPARE(stock->loading(), false);
        QCOMPARE(stock->stockRows(QString(), QString(), 0).value("total").toInt(), 0);
        QCOMPARE(stock->codesOfGtin(QStringLiteral("04600000000017")).size(), 0);

        QSignalSpy messages(stock.get(), &StockController::message);
        // Each of these must answer within the call and with the same single message, rather than
        // do nothing or reach for the service that is not there.
        const std::vector<std::function<void()>> actions = {
            [&] { stock->checkLogin(); },
            [&] { stock->detectGroups(); },
            [&] { stock->loadFromChz(); },
            [&] { stock->cancelLoad(1); },
            [&] { stock->setGroupSelected("milk", true); },
            [&] { stock->exportStock("goods", QString()); },
            [&] { stock->addToCatalog(QString()); },
            [&] { stock->setOrgInn(kInn); },
        };
        for (const auto& action : actions) {
            const int before = messages.count();
            action();
            QCOMPARE(messages.count(), before + 1);
            QCOMPARE(lastMessage(messages), expected);
        }
        QFile file(chzPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the same: neither the failed opening nor the actions wrote to the file.
        QCOMPARE(file.readAll(), garbage);
    }

    void aStoreFailureNeverEscapes() {
        make();
        stock->setOrgInn(kInn);
        // Stops the worker, which would otherwise read the dropped tables too and add failures of
        // its own to the log.
        stock->loadService()->stop();
        RawDb raw(chzPath().toStdString());
        // The tables go through a second connection, so the controller learns of it only when its
        // next read fails.
        QCOMPARE(raw.exec("DROP TABLE chz_loads; DROP TABLE chz_codes;"), std::string());
        // Read three times, so that the check of the log below can show that the repeated failure
        // is written once.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(stock->loads().size(), 0);
        QCOMPARE(stock->loading(), false);
        QCOMPARE(stock->stockGroups().size(), 0);
        QCOMPARE(stock->stockRows(QString(), QString(), 0).value("total").toInt(), 0);
        QSignalSpy messages(stock.get(), &StockController::message);
        stock->exportStock(QStringLiteral("codes"), QString());
        QVERIFY2(lastMessage(messages).startsWith(QStringLiteral("Остатки не прочитаны: база остатков ЧЗ ")),
                 qPrintable(lastMessage(messages)));
        // Logged, once per distinct failure. A read that missed its frame is
        // answered later, through the event loop, and logs then.
        QTRY_COMPARE_WITH_TIMEOUT(readLog().count(QStringLiteral("FROM chz_loads ORDER BY id DESC")), 1,
                                  20000);
    }

    void destroyingDuringALoginDoesNotWaitForIt() {
        make();
        configure();
        // The answer is held for a minute, far longer than destroying the controller may take.
        standin->addFaults("/auth/key", {{.status = 200, .body = "{}", .holdMs = 60000}});
        stock->checkLogin();
        // The request must have arrived, otherwise the controller could go before its sign-in had
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(standin->countTo("/auth/key") == 1, 20000);
        const int answered = standin->answered();
        stock.reset();
        // The count has not moved, so the destructor returned before the held answer was sent.
        QCOMPARE(standin->answered(), answered);
    }

private:
    // Called by the tests and not by init, so that a test can put its own chz.db in place first.
    // It needs the catalog that init has made.
    void make() {
        auto source = std::make_unique<FakeOrganisation>();
        // Kept before the ownership moves into the controller. The pointer is good only as long as
        // this stock controller lives, and tests use it to change the organisation's data.
        organisation = source.get();
        StockEnvironment environment;
        environment.organisation = std::move(source);
        // Gives the same key whatever the argument is, so that the test can open the stored token
        // itself.
        environment.tokenKey = [this](bool) { return tokenKey; };
        environment.clock = clock;
        stock = std::make_unique<StockController>(chzPath(), std::move(environment), catalog.get());
    }
    // INN, the test's certificate and the stand-in as the True API.
    void configure() {
        stock->setOrgInn(kInn);
        stock->setCertThumbprint(QString::fromStdString(gost->thumbprint));
        // Written straight into the store, past the setters, so the client takes it up only with
        // the reload that follows.
        stock->loadService()->store().setSetting("base_url", standin->baseUrl());
        stock->reloadConfig();
    }
    // Needs a load service, so it is only for tests whose database has opened.
    ChzClient::Config config() const { return stock->loadService()->client().configSnapshot(); }
    // Whether the screen shows that many loads, none queued or running. The
    // screen's reads answer within a frame or later: until a later answer
    // comes, the view before it is shown, so a test waits for this.
    bool loadsShownEnded(int count) const { return stock->loads().size() == count && !stock->loading(); }
    // Reads from the store and not from the controller's properties, so a test sees what was
    // really saved. A missing key gives an empty string.
    std::string setting(const char* key) const { return stock->loadService()->store().setting(key, ""); }
    QString chzPath() const { return home->filePath(QStringLiteral("chz.db")); }
    QString logPath() const { return home->filePath(QStringLiteral("startup-error.log")); }
    // A log that was not written yet reads as empty, so that a search in it simply finds nothing.
    QString readLog() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Gives an empty string before the first signal, so it can be called at any time.
    static QString lastMessage(const QSignalSpy& spy) {
        return spy.isEmpty() ? QString() : spy.last().at(0).toString();
    }

    std::unique_ptr<edo::testing::TempDir> keys;
    std::unique_ptr<GostSigner> gost;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<edo::LocalDatabase> database;
    std::unique_ptr<CatalogController> catalog;
    std::unique_ptr<TrueApiStandin> standin;
    // Shared with each controller that make() builds. It is not reset between tests, so init
    // counts the token's end from wherever the clock stands by then.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::string tokenKey = brevanta::services::chz::makeTokenKey();
    // Does not own the object; the controller does.
    FakeOrganisation* organisation = nullptr;
    std::unique_ptr<StockController> stock;
};

QTEST_MAIN(StockControllerTest)
#include "stock_controller_test.moc"
