// A keyring that does not answer at one start loses nothing: three starts of
// the program's controllers on one data folder, with the private keyring,
// without any session bus, and with the keyring again. The access token of
// an account and the key of the marking-system token cache live in the
// keyring; the walk runs only inside the keyring wrapper.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/services/chz/chz_gost_signer.h"
#include "tests/services/chz/chz_test_support.h"
#include "tests/standins/astral/astral_standin.h"
#include "tests/standins/truapi/truapi_standin.h"

using edo::testing::AstralStandin;
using edo::testing::GostSigner;
using edo::testing::TrueApiStandin;

namespace {

const char* const kInn = "7701234567";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SecretsWalkTest : public QObject {
    Q_OBJECT

private slots:
    void keyringAwayForOneStart() {
        if (qgetenv("EDO_SECRETS_PLACE") != "keyring")
            QSKIP("needs the private keyring (run through the keyring wrapper)");
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(!bus.isEmpty());
        edo::testing::TempDir keys;
        const GostSigner gost = GostSigner::make(keys.path());
        gost.signer(); // the store provider of the child reads EDO_CERT_STORE
        QTemporaryDir home;
        const QString data = home.filePath("data");
        QDir().mkpath(data);
        QDir().mkpath(home.filePath("truapi"));
        QDir().mkpath(home.filePath("astral"));
        TrueApiStandin trueApi(home.filePath("truapi").toStdString());
        trueApi.setSignerCertificate(gost.identity.certPem);
        trueApi.setTokenReply(QDateTime::currentSecsSinceEpoch() + 7200, "");
        trueApi.setParticipant(kInn, R"({"status":"ok"})");
        AstralStandin astral(home.filePath("astral").toStdString());
        astral.personalToken = "personal-9";
        const QString bundle = home.filePath("ca-bundle.pem");
        {
            QFile out(bundle);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(readFile(QString::fromStdString(trueApi.ca().caCertPath)));
            out.write(readFile(QString::fromStdString(astral.ca().caCertPath)));
        }
        // A configuration of an earlier version: the token in the clear.
        const QJsonObject account{{"id", "astral"},        {"kind", "astral-edo"},  {"endpointCustom", true},
                                  {"host", "127.0.0.1"},   {"port", astral.port()}, {"tls", true},
                                  {"basePath", "/astral"}, {"apiKey", "personal-9"}};
        {
            QFile out(data + "/edo-config.json");
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QJsonDocument(QJsonObject{{"operators", QJsonArray{account}}}).toJson());
        }
        const auto start = [&](bool withBus, bool login = false) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DBUS_SESSION_BUS_ADDRESS",
                       withBus ? QString::fromUtf8(bus)
                               : QStringLiteral("unix:path=/nonexistent/edo-test-bus"));
            child.setProcessEnvironment(env);
            QStringList args{data, bundle, QString::fromStdString(trueApi.baseUrl()), kInn,
                             QString::fromStdString(gost.thumbprint)};
            if (login)
                args << QStringLiteral("login");
            child.start(QStringLiteral(EDO_WALK_START), args);
            if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
                return QByteArray("crashed");
            if (child.exitCode() != 0)
                qWarning("%s", child.readAllStandardError().constData());
            return QByteArray::number(child.exitCode());
        };
        const auto marker = [&] {
            return QJsonDocument::fromJson(readFile(data + "/edo-config.json"))
                .object()
                .value("operators")
                .toArray()
                .at(0)
                .toObject()
                .value("apiKey");
        };
        const auto bearers = [&] {
            int found = 0;
            for (const auto& request : astral.requests())
                found += request.header("Authorization") == "Bearer personal-9" ? 1 : 0;
            return found;
        };

        // 1: with the keyring. The token moves into it; the key is made there.
        QCOMPARE(start(true, true), QByteArray("0"));
        const QJsonValue kept = marker();
        QVERIFY(kept.isObject());
        QVERIFY(bearers() > 0);
        QCOMPARE(trueApi.signIns(), 1);
        QVERIFY(!readFile(data + "/edo-secrets.json").contains("personal-9"));
        const int usedOnce = bearers();

        // 2: no bus at all. Nothing is lost, nothing is tried without the token.
        QFile::remove(data + "/startup-error.log");
        QCOMPARE(start(false), QByteArray("0"));
        QCOMPARE(marker(), kept);
        QCOMPARE(bearers(), usedOnce);
        const QString said = QString::fromUtf8(readFile(data + "/startup-error.log"));
        QVERIFY2(said.contains(QStringLiteral("хранилище паролей системы не ответило")), qPrintable(said));
        QCOMPARE(said.count(QStringLiteral("сейчас недоступны")), 1);
        QCOMPARE(trueApi.signIns(), 2); // no key now: a sign-in of its own, the cache left as it was

        // 3: the keyring again. The token works, the cached sign-in opens.
        QCOMPARE(start(true), QByteArray("0"));
        QCOMPARE(marker(), kept);
        QVERIFY(bearers() > usedOnce);
        QCOMPARE(trueApi.signIns(), 2);
    }
};

QTEST_GUILESS_MAIN(SecretsWalkTest)
#include "secrets_walk_test.moc"
