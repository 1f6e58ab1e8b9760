// The secret layer against a real keyring daemon on a private bus (run
// through the keyring wrapper, EDO_SECRETS_PLACE=keyring), and against no
// bus at all, where the 0600 file stands in (EDO_SECRETS_PLACE=file).
#include "platform/secrets/secret_store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/disk_faults.h"
#include "tests/fakes/planted_pipe.h"

#include <sys/stat.h>

using platform::secrets::SecretStore;

namespace {

bool keyringExpected() {
    return qgetenv("EDO_SECRETS_PLACE") == "keyring";
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        file = dir->filePath("edo-secrets.json");
        warnings.clear();
        // Each test case has a service of its own in the shared keyring.
        service = QStringLiteral("ulmar-edo-test-%1").arg(++serial);
    }

    void keepsReplacesAndErasesByName() {
        SecretStore store(service, file, [this](const QString& text) { warnings << text; });
        QString error;
        QVERIFY2(store.store("operator-1/apiKey", "токен-1 с пробелом", &error), qPrintable(error));
        QVERIFY(store.store("operator-2/apiKey", "token-2"));
        QCOMPARE(store.read("operator-1/apiKey").value_or("-"), QStringLiteral("токен-1 с пробелом"));
        QVERIFY(store.store("operator-1/apiKey", "token-1b"));
        QCOMPARE(store.read("operator-1/apiKey").value_or("-"), QStringLiteral("token-1b"));
        QVERIFY(!store.read("operator-3/apiKey").has_value());

        // An empty value erases, like erase() itself; the other name stays.
        QVERIFY(store.store("operator-1/apiKey", ""));
        QVERIFY(!store.read("operator-1/apiKey").has_value());
        QVERIFY(store.erase("operator-2/apiKey"));
        QVERIFY(!store.read("operator-2/apiKey").has_value());
        QVERIFY(store.erase("never-stored"));
    }

    void keepsTheValueWhereItSays() {
        SecretStore store(service, file, [this](const QString& text) { warnings << text; });
        QVERIFY(store.store("operator-1/partnerToken", "partner-secret"));
        QVERIFY(store.store("operator-2/partnerToken", "second-secret"));
        // A second store, as in the next run of the program, finds the value.
        SecretStore later(service, file);
        QCOMPARE(later.read("operator-1/partnerToken").value_or("-"), QStringLiteral("partner-secret"));
        if (keyringExpected()) {
            QVERIFY(!store.usingFile());
            QVERIFY(!contentOf(file).contains("partner-secret"));
            QVERIFY(warnings.isEmpty());
        } else {
            QVERIFY(store.usingFile());
            QVERIFY(contentOf(file).contains("partner-secret"));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0600u);
            // One warning for the whole run, naming the file.
            QCOMPARE(warnings.size(), 1);
            QVERIFY(warnings.front().contains(file));
        }
    }

    void valueLeftInTheFileIsStillRead() {
        // A run without a keyring left the value in the file.
        QFile seed(file);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(R"({"operator-1/apiKey":"from-file","other":"stays"})");
        seed.close();
        SecretStore store(service, file);
        QCOMPARE(store.read("operator-1/apiKey").value_or("-"), QStringLiteral("from-file"));
        QVERIFY(store.store("operator-1/apiKey", "new-value"));
        QCOMPARE(store.read("operator-1/apiKey").value_or("-"), QStringLiteral("new-value"));
        const QJsonObject left = QJsonDocument::fromJson(contentOf(file)).object();
        QCOMPARE(left.value("other").toString(), QStringLiteral("stays"));
        if (keyringExpected())
            QVERIFY(!left.contains("operator-1/apiKey")); // the keyring holds it now
    }

    void damagedFileIsReportedAndKept() {
        if (keyringExpected())
            QSKIP("the keyring answers; the file is not written");
        QFile seed(file);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write("{\"operator-1/apiKey\": \"cut");
        seed.close();
        SecretStore store(service, file);
        QString error;
        QVERIFY(!store.store("operator-2/apiKey", "value", &error));
        QVERIFY(error.contains(QStringLiteral("повреждён")));
        QVERIFY(!store.read("operator-1/apiKey", &error).has_value());
        QCOMPARE(contentOf(file), QByteArray("{\"operator-1/apiKey\": \"cut"));
    }

    void aPipeAtTheFilesNameIsNeverWaitedFor_data() {
        QTest::addColumn<bool>("writer");
        QTest::newRow("no writer") << false;
        QTest::newRow("a writer keeps it open") << true;
    }

    // A pipe at the file's name counts as a file that does not read: it is
    // neither waited for nor read, what a writer put in it is not taken,
    // and nothing is written into it or over it.
    void aPipeAtTheFilesNameIsNeverWaitedFor() {
        QFETCH(bool, writer);
        const edo::testing::PlantedPipe pipe(
            QFile::encodeName(file).toStdString(),
            writer ? std::optional<std::string>(R"({"operator-1/apiKey":"from-pipe"})") : std::nullopt);
        QVERIFY(pipe.planted());
        SecretStore store(service, file);
        const SecretStore::Lookup piped = store.lookup("operator-1/apiKey");
        QCOMPARE(piped.found, SecretStore::Found::Unavailable);
        QCOMPARE(piped.error, QStringLiteral("файл секретов %1 не читается: не обычный файл").arg(file));
        QString error;
        const bool stored = store.store("operator-2/apiKey", "value", &error);
        if (keyringExpected()) {
            QVERIFY2(stored, qPrintable(error));
        } else {
            QVERIFY(!stored);
            QCOMPARE(error, piped.error);
        }
        QVERIFY(pipe.stillThere());
        QCOMPARE(pipe.leftInIt(), pipe.held());
    }

    void unanswerableIsNotEmpty() {
        // Only a store that answered "no such name" gives Missing; a keyring
        // that did not answer, or a file that does not read, gives
        // Unavailable, whatever else is known.
        using Found = SecretStore::Found;
        SecretStore store(service, file);
        QVERIFY(store.store("kept", "value"));
        QCOMPARE(store.lookup("kept").found, Found::Value);
        const SecretStore::Lookup absent = store.lookup("never-stored");
        QCOMPARE(absent.found, keyringExpected() ? Found::Missing : Found::Unavailable);
        if (!keyringExpected())
            QVERIFY2(absent.error.contains(QStringLiteral("хранилище паролей системы не ответило")),
                     qPrintable(absent.error));

        // A damaged file: what it may hold cannot be told.
        const QByteArray damaged = "{\"never-stored\": \"cut";
        QFile seed(file);
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(damaged);
        seed.close();
        SecretStore later(service, file);
        const SecretStore::Lookup cut = later.lookup("never-stored");
        QCOMPARE(cut.found, Found::Unavailable);
        QVERIFY(cut.error.contains(QStringLiteral("повреждён")));
        // The keyring's own value is still read.
        QCOMPARE(later.lookup("kept").found, keyringExpected() ? Found::Value : Found::Unavailable);
        QCOMPARE(contentOf(file), damaged);
    }

    void valueKeptInTheFileIsNewerThanTheKeyrings() {
        if (!keyringExpected())
            QSKIP("needs a keyring that answers");
        // A run with the keyring kept "old"; a run without it kept "new" in the file.
        SecretStore first(service, file);
        QVERIFY(first.store("name", "old"));
        QFile seed(file);
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(R"({"name":"new","other":"stays"})");
        seed.close();
        SecretStore later(service, file);
        QCOMPARE(later.read("name").value_or("-"), QStringLiteral("new"));
        // It moved into the keyring, and out of the file.
        const QJsonObject left = QJsonDocument::fromJson(contentOf(file)).object();
        QVERIFY(!left.contains("name"));
        QCOMPARE(left.value("other").toString(), QStringLiteral("stays"));
        SecretStore third(service, file);
        QCOMPARE(third.read("name").value_or("-"), QStringLiteral("new"));
    }

    void fileThatCannotBeWrittenFails() {
        if (keyringExpected())
            QSKIP("the keyring answers; the file is not written");
        QFile blocker(dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where a folder is needed
        blocker.close();
        SecretStore store(service, dir->filePath("blocker/edo-secrets.json"));
        QString error;
        QVERIFY(!store.store("name", "value", &error));
        QVERIFY(!error.isEmpty());
    }

    void fullDiskKeepsTheOldFile() {
        if (keyringExpected())
            QSKIP("the keyring answers; the file is not written");
        SecretStore store(service, file);
        QVERIFY(store.store("small", "1"));
        const QByteArray before = contentOf(file);
        QVERIFY(edo::testing::runWithFileSizeLimit(64, [&] {
            QString error;
            return !store.store("large", QString(200, QLatin1Char('x')), &error) && !error.isEmpty();
        }));
        QCOMPARE(contentOf(file), before);
        QCOMPARE(store.read("small").value_or("-"), QStringLiteral("1"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
    QString service;
    QStringList warnings;
    int serial = 0;
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "secret_store_test.moc"
