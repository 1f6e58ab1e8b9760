// The marking-system token as the program keeps it: the stock controller made
// as the program makes it, over the EDO controller whose secret layer holds
// the key of the token cache (a private keyring daemon when the test runs
// with one, EDO_SECRETS_PLACE=keyring, else the 0600 file), against the
// loopback True API stand-in that checks GOST sign-ins with openssl.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"
#include "services/chz/chz_load_service.h"
#include "tests/services/chz/chz_gost_signer.h"
#include "tests/services/chz/chz_test_support.h"
#include "tests/standins/truapi/truapi_standin.h"

using brevanta::app::EdoController;
using edo::testing::GostSigner;
using edo::testing::RawDb;
using edo::testing::TrueApiStandin;

namespace {

const QString kTokenInn = QStringLiteral("7701234567");

bool keyringExpected() {
    return qgetenv("EDO_SECRETS_PLACE") == "keyring";
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class StockTokenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        keys = std::make_unique<edo::testing::TempDir>();
        gost = std::make_unique<GostSigner>(GostSigner::make(keys->path()));
        gost->signer(); // points the store provider at the test's store
    }

    void init() {
        home = std::make_unique<QTemporaryDir>();
        setLogFiles({home->filePath("startup-error.log")});
        QDir().mkpath(home->filePath("standin"));
        standin = std::make_unique<TrueApiStandin>(home->filePath("standin").toStdString());
        QVERIFY(standin->running());
        standin->setSignerCertificate(gost->identity.certPem);
        standin->setTokenReply(QDateTime::currentSecsSinceEpoch() + 7200, "");
        standin->setParticipant(kTokenInn.toStdString(), R"({"status":"ok","productGroups":["milk"]})");
    }

    void cleanup() {
        close();
        standin.reset();
        setLogFiles({});
        home.reset();
    }

    void tokenIsSignedInOnceAndKept() {
        start();
        configure();
        stock->checkLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(standin->signIns(), 1);
        QVERIFY(stock->tokenInfo().startsWith(QStringLiteral("Вход выполнен, токен до ")));
        // The next calls, a status check of a running load among them, reuse it.
        client().participant(kTokenInn.toStdString());
        client().participant(kTokenInn.toStdString());
        stock->detectGroups();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(standin->signIns(), 1);
        const std::string sealed = setting("token");
        QVERIFY(!sealed.empty());
        QVERIFY(!QString::fromUtf8(readFile(home->filePath("startup-error.log"))).contains("не сохранён"));

        // A restart of the program: the key is read back, the token opens.
        close();
        start();
        client().participant(kTokenInn.toStdString());
        QCOMPARE(standin->signIns(), 1);
        QCOMPARE(setting("token"), sealed);

        // A sealed token that was changed does not open: one new sign-in.
        close();
        {
            RawDb raw(chzPath().toStdString());
            const std::string changed =
                sealed.substr(0, sealed.size() - 4) + (sealed.back() == 'A' ? "BBBB" : "AAAA");
            QCOMPARE(raw.exec("UPDATE chz_settings SET value='" + changed + "' WHERE key='token'"),
                     std::string());
        }
        start();
        client().participant(kTokenInn.toStdString());
        client().participant(kTokenInn.toStdString());
        QCOMPARE(standin->signIns(), 2);
    }

    void keyThatCannotBeReadNowIsNotReplaced() {
        if (keyringExpected())
            QSKIP("the keyring answers here; its outage is walked with the real program");
        start();
        configure();
        stock->checkLogin();
        QTRY_VERIFY_WITH_TIMEOUT(!stock->busy(), 20000);
        QCOMPARE(standin->signIns(), 1);
        const std::string sealed = setting("token");
        close();
        // The key lives where this run cannot reach it (the keyring, away now).
        const QString secrets = home->filePath("edo-secrets.json");
        const QByteArray kept = readFile(secrets);
        QVERIFY(kept.contains("chz-token-key"));
        writeFile(secrets, "{}");
        start();
        client().participant(kTokenInn.toStdString());
        client().participant(kTokenInn.toStdString());
        QCOMPARE(standin->signIns(), 3); // signed in for each call, and said so once
        QCOMPARE(setting("token"), sealed);
        QVERIFY(!readFile(secrets).contains("chz-token-key")); // no new key made
        close();
        // The key is back: the token sealed under it opens.
        writeFile(secrets, kept);
        start();
        client().participant(kTokenInn.toStdString());
        QCOMPARE(standin->signIns(), 3);
    }

    void firstStartUnderAWideUmaskKeepsTheDatabasePrivate() {
        const mode_t previous = ::umask(022);
        start();
        configure();
        client().participant(kTokenInn.toStdString());
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(chzPath() + suffix).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        ::umask(previous);
    }

private:
    // The controllers as the program makes them, in its order.
    void start() {
        database = std::make_unique<edo::LocalDatabase>(home->filePath("edo-tolvex.db").toStdString());
        database->createSchema();
        edo = std::make_unique<EdoController>(
            std::make_unique<edo::EdoService>(home->filePath("edo-tolvex.db").toStdString()),
            home->filePath("edo-config.json"));
        catalog = std::make_unique<CatalogController>(database.get());
        stock = std::make_unique<StockController>(chzPath(), edo.get(), catalog.get());
        QVERIFY(stock->loadService());
    }
    void close() {
        stock.reset();
        catalog.reset();
        edo.reset();
        database.reset();
    }
    void configure() {
        stock->setOrgInn(kTokenInn);
        stock->setCertThumbprint(QString::fromStdString(gost->thumbprint));
        stock->loadService()->store().setSetting("base_url", standin->baseUrl());
        stock->reloadConfig();
    }
    brevanta::services::chz::ChzClient& client() { return stock->loadService()->client(); }
    std::string setting(const char* key) const { return stock->loadService()->store().setting(key, ""); }
    QString chzPath() const { return home->filePath(QStringLiteral("chz.db")); }

    std::unique_ptr<edo::testing::TempDir> keys;
    std::unique_ptr<GostSigner> gost;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<TrueApiStandin> standin;
    std::unique_ptr<edo::LocalDatabase> database;
    std::unique_ptr<EdoController> edo;
    std::unique_ptr<CatalogController> catalog;
    std::unique_ptr<StockController> stock;
};

QTEST_MAIN(StockTokenTest)
#include "stock_token_test.moc"
