// The exchange configuration "edo-config.json": reading every key with its
// defaults and the endpoint rule, the written form, secrets kept out of the
// file (in the keyring when the test runs with one, EDO_SECRETS_PLACE=keyring,
// else in the 0600 fallback file), a damaged or unreadable file, failed
// saves, and the organisation's values with their setters.
#include "app/app_log.h"
#include "edo/core/records.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"

#include "tests/fakes/planted_pipe.h"
#include "tests/standins/astral/astral_standin.h"

#include <sys/stat.h>

using namespace edoctl_test;

namespace {

// The variable is read again at each call and must match exactly; unset or any other text selects
// the fallback-file branch of the tests.
bool keyringExpected() {
    return qgetenv("EDO_SECRETS_PLACE") == "keyring";
}

// The certificate of the built-in test provider, which every service finds:
// with it a connection could sign in without its token.
QString testThumbprint() {
    // The status is only an out-parameter here and is not examined; the tests rely on the list
    // having at least one certificate, since at(0) is taken without a size check.
    edo::OpStatus status;
    return QString::fromStdString(edo::makeTestProvider()->certificates(status).at(0).thumbprint);
}

// Returns the first account whose id matches. An unknown id gives an empty object, so a later
// value("apiKey") is undefined and compares unequal to a stored marker instead of stopping the
// test.
QJsonObject accountOf(const QJsonObject& root, const QString& id) {
    for (const QJsonValue& element : root.value("operators").toArray()) {
        if (element.toObject().value("id").toString() == id)
            return element.toObject();
    }
    return {};
}

// "a", "a[1]", "a[0].b": a member, an element, a member of an element.
QJsonValue valueAt(const QJsonObject& root, const QString& path) {
    // For "operators[0].inn" the parts are "operators[0]" and "inn". In the first part the bracket
    // is at 9, so the key is "operators", and mid(10) gives "0]", which loses its bracket and
    // becomes index 0.
    const QStringList parts = path.split('.');
    QJsonValue at = root;
    for (const QString& part : parts) {
        const qsizetype open = part.indexOf('[');
        const QString key = open < 0 ? part : part.left(open);
        // A step into something that is not an object, or to an absent name, gives an undefined
        // value rather than an error, so a wrong path shows up as a failed comparison in the
        // caller.
        at = at.toObject().value(key);
        if (open >= 0)
            at = at.toArray().at(part.mid(open + 1).chopped(1).toInt());
    }
    return at;
}

// The counterpart of valueAt for writing. Qt's JSON values are copies, not references into the
// tree, so every level is taken out, changed and inserted again. A name without an index must be
// the last part of the path; only an array element is descended into.
void setAt(QJsonObject& root, const QString& path, const QJsonValue& value) {
    const qsizetype dot = path.indexOf('.');
    const QString head = dot < 0 ? path : path.left(dot);
    const qsizetype open = head.indexOf('[');
    if (open < 0) {
        root.insert(head, value);
        return;
    }
    const QString key = head.left(open);
    const int index = head.mid(open + 1).chopped(1).toInt();
    QJsonArray array = root.value(key).toArray();
    // Pads with empty objects until the index exists. For "signatures[1]" with one element stored,
    // one object is appended and the new value then replaces it.
    while (array.size() <= index)
        array.append(QJsonObject{});
    if (dot < 0) {
        array[index] = value;
    } else {
        // The element is changed as a copy by the recursive call, which gets only the rest of the
        // path after the dot; without the assignment back into the array the change would be lost.
        QJsonObject element = array.at(index).toObject();
        setAt(element, path.mid(dot + 1), value);
        array[index] = element;
    }
    root.insert(key, array);
}

// The smallest account the tests use, with extra laid over it. Insert replaces an existing key, so
// a caller can also change the id, as the copied-folder test does to get its second account "a-2".
QJsonObject account(const QJsonObject& extra) {
    QJsonObject object{{"id", "a-1"}, {"kind", "edo-lite"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so nothing is
// carried over between them. Controllers mostly live in an inner block: the destructor saves, so
// the file is read only after the block has closed. Moving such a read inside the block would test
// an earlier state.
class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    // The folder has to exist first, because the log path is formed from it. The log is redirected
    // before any controller is made, so warnings written while loading land in the file that the
    // tests search.
    void init() {
        data = std::make_unique<DataFolder>();
        log = data->path("startup-error.log");
        setLogFiles({log});
        fixClock();
    }
    // Logging is detached before the folder is released, so nothing is directed at a path in a
    // folder that has been given up.
    void cleanup() {
        setLogFiles({});
        data.reset();
    }

    // Most stored values differ from the defaults, so a key that is not read shows up. Blanks
    // around the taxpayer number, a fractional orgId and list elements without an id are put in on
    // purpose to pin how loading cleans its input.
    void readsEveryKeyIntoTheServiceConfiguration() {
        data->writeConfig(
            {{"inn", " 7712345678 "},
             {"kpp", "771201001"},
             {"org", "ООО «Тестовая организация»"},
             {"signer", "Иванов"},
             {"poa", "ДОВ-1"},
             {"cert", "AB12"},
             {"provider", "capi"},
             {"exchange1c", true},
             {"exchange1cDir", data->path("1c")},
             {"exchange1cBase", "bp-2"},
             {"operatorFilter", " a-1 "},
             {"operators", QJsonArray{account({{"title", "Лайт"},
                                               {"enabled", false},
                                               {"inn", "7712345678"},
                                               {"boxId", "box"},
                                               {"subscriber", "Подписчик"},
                                               {"edoId", "2LT-1"},
                                               {"login", "user"},
                                               {"poll", 90},
                                               {"orgId", 12.9}}),
                                      QJsonObject{{"title", "без id"}}}},
             {"signatures", QJsonArray{QJsonObject{{"id", "s-1"}, {"cert", "AB12"}, {"orgId", 7}},
                                       QJsonObject{{"cert", "без id"}}}}});
        auto controller = data->make();
        // Stored with a blank on either side; loading trims it, unlike the mailbox filter below.
        QCOMPARE(controller->orgInn(), QStringLiteral("7712345678"));
        QCOMPARE(controller->orgName(), QStringLiteral("ООО «Тестовая организация»"));
        QCOMPARE(controller->signerName(), QStringLiteral("Иванов"));
        QCOMPARE(controller->powerOfAttorney(), QStringLiteral("ДОВ-1"));
        QVERIFY(controller->exchange1cEnabled());
        QCOMPARE(controller->exchange1cBase(), QStringLiteral("bp-2"));
        QCOMPARE(controller->operatorFilter(), QStringLiteral(" a-1 ")); // blanks kept
        // A reference into the service that the controller owns; it is valid only while the
        // controller lives.
        const edo::EdoServiceConfig& config = controller->service()->config();
        QCOMPARE(config.providerId, std::string("capi"));
        QCOMPARE(config.accounts.size(), size_t(1)); // the element without an id is dropped
        const edo::OperatorAccount& a = config.accounts.front();
        QCOMPARE(a.title, std::string("Лайт"));
        QVERIFY(!a.enabled);
        QCOMPARE(a.settings.poll, 90);
        // The stored 12.9 is cut to 12, not rounded to 13.
        QCOMPARE(a.orgId, int64_t(12));
        QCOMPARE(a.settings.subscriber, std::string("Подписчик"));
        QCOMPARE(config.signatures.size(), size_t(1));
        QCOMPARE(config.signatures.front().orgId, int64_t(7));
        // The stored signature has no position, so this is the default and not a value from the
        // file.
        QCOMPARE(config.signatures.front().position, std::string("Кладовщик"));
    }

    // Each row gives one stored account and the four endpoint values expected from it. The account
    // is the whole "operators" list, so the test can look at element 0.
    void endpointRule_data() {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<bool>("custom");
        // The default hosts come from the catalog, so a changed default does not break the rows;
        // the port and the base paths are written out and do have to be kept in step with it.
        const QString lite = QString::fromLatin1(edo::findOperatorKind("edo-lite").defaultHost.c_str());
        const QString platforma =
            QString::fromLatin1(edo::findOperatorKind("platforma-edo").defaultHost.c_str());
        // endpointCustom is absent, which counts as false, so mine.example, 8443 and /x are all
        // discarded together.
        QTest::newRow("not custom: the catalog endpoint, whatever was stored")
            << account({{"host", "mine.example"}, {"port", 8443}, {"basePath", "/x"}}) << lite << 443
            << "/api/v1" << false;
        // The host alone decides here: because it equals the former default, the custom flag is
        // dropped and the port goes with it, 8443 becoming 443.
        QTest::newRow("custom with a former default host: reset")
            << account({{"endpointCustom", true},
                        {"host", QString::fromLatin1(edo::kEdoLiteDefaultHost)},
                        {"port", 8443}})
            << lite << 443 << "/api/v1" << false;
        // Host and base path are also trimmed: " /v2 " is expected as "/v2".
        QTest::newRow("custom without a port: 443")
            << account({{"endpointCustom", true}, {"host", " mine.example "}, {"basePath", " /v2 "}})
            << "mine.example" << 443 << "/v2" << true;
        // The parts are filled in one by one: the missing host and base path come from the catalog
        // while the stored port 8443 stays, and the endpoint still counts as custom.
        QTest::newRow("custom without host and base path: the catalog's")
            << account({{"endpointCustom", true}, {"port", 8443}}) << lite << 8443 << "/api/v1" << true;
        // Unlike the former default host above, this one is replaced by its successor and the flag
        // stays true. The stored base path "/old" gives way as well.
        QTest::newRow("custom with the former test host of Platforma")
            << QJsonObject{{"id", "a-1"},
                           {"kind", "platforma-edo"},
                           {"endpointCustom", true},
                           {"host", "test-edo.platforma-ofd.example"},
                           {"basePath", "/old"}}
            << "test-api.edo.platforma-ofd.example" << 443 << "/edm-" << true;
        // 44.5 is not cut to 44, as a fractional orgId would be; the port falls back to 443 while
        // the custom host is kept.
        QTest::newRow("a port that is not an integer")
            << account({{"endpointCustom", true}, {"host", "mine.example"}, {"port", 44.5}}) << "mine.example"
            << 443 << "/api/v1" << true;
        // The stored host is a real catalog host of another kind, which shows that it is not taken
        // over: the row expects an empty host and base path.
        QTest::newRow("a kind the catalog does not list: the folder row")
            << QJsonObject{{"id", "a-1"}, {"kind", "unknown"}, {"host", platforma}} << "" << 443 << ""
            << false;
    }

    // The rule is checked twice, in the loaded settings and in the file written from them, so that
    // a correction made on loading is also what the next run finds. The base path is compared only
    // in the loaded settings.
    void endpointRule() {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, basePath);
        QFETCH(bool, custom);
        data->writeConfig({{"operators", QJsonArray{stored}}});
        {
            auto controller = data->make();
            const edo::OperatorSettings& s = controller->service()->config().accounts.at(0).settings;
            QCOMPARE(QString::fromStdString(s.host), host);
            QCOMPARE(s.port, port);
            QCOMPARE(QString::fromStdString(s.basePath), basePath);
            QCOMPARE(s.endpointCustom, custom);
        }
        // Read after the block, when the controller's destructor has saved.
        const QJsonObject written = data->readConfig().value("operators").toArray().at(0).toObject();
        QCOMPARE(written.value("host").toString(), host);
        QCOMPARE(written.value("port").toInt(), port);
        QCOMPARE(written.value("endpointCustom").toBool(), custom);
    }

    // The only stored element has no id and is dropped, which leaves the list empty. The account
    // "operator-1" that takes its place must be visible in the controller and also be written to
    // the file.
    void noAccountGivesTheServiceDefault() {
        data->writeConfig({{"operators", QJsonArray{QJsonObject{{"title", "x"}}}}});
        {
            auto controller = data->make();
            QCOMPARE(controller->operators().size(), 1);
            QCOMPARE(controller->operators().at(0).toMap().value("id").toString(),
                     QStringLiteral("operator-1"));
        }
        QCOMPARE(data->readConfig().value("operators").toArray().at(0).toObject().value("id").toString(),
                 QStringLiteral("operator-1"));
    }

    // Only a few keys are stored, so the complete key lists show that saving writes defaults out
    // too. QJsonObject keeps its keys sorted, which is why the expected lists are alphabetical; a
    // newly saved key has to be added at its sorted place.
    void writtenFormHasEveryKeyInOrder() {
        data->writeConfig({{"orgSignersAdopted", true},
                           {"operators", QJsonArray{account({{"orgId", 9007199254740993.0}})}},
                           {"signatures", QJsonArray{QJsonObject{{"id", "s-1"}, {"operator", "a-1"}}}}});
        { auto controller = data->make(); }
        const QByteArray bytes = readFile(data->config());
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        // orgSignersAdopted stands in this list only because the stored file had it set to true;
        // the second half of the test covers its absence.
        QCOMPARE(root.keys(),
                 QStringList({"cert", "exchange1c", "exchange1cBase", "exchange1cDir", "incoming", "inn",
                              "kpp", "operatorFilter", "operators", "org", "orgSignersAdopted", "outgoing",
                              "poa", "position", "provider", "signatures", "signer"}));
        const QJsonObject a = root.value("operators").toArray().at(0).toObject();
        // orgName only when set.
        QCOMPARE(a.keys(),
                 QStringList(
                     {"apiKey", "basePath", "boxId",        "cert", "edoId", "enabled",    "endpointCustom",
                      "host",   "id",       "incoming",     "inn",  "kind",  "kpp",        "login",
                      "orgId",  "outgoing", "partnerToken", "poll", "port",  "subscriber", "title",
                      "tls"}));
        // The stored literal is 2^53 + 1, which a double cannot hold exactly, so the digits are
        // not compared; what matters is that the id is written as a number and not as text.
        QVERIFY(a.value("orgId").isDouble());
        // The stored signature had only an id and an operator; the other five keys are added by
        // saving.
        QCOMPARE(root.value("signatures").toArray().at(0).toObject().keys(),
                 QStringList({"cert", "id", "operator", "orgId", "poa", "position", "signer"}));
        // Neither value was stored, so both are defaults that saving made explicit.
        QCOMPARE(root.value("position").toString(), QStringLiteral("Кладовщик"));
        QCOMPARE(root.value("exchange1cBase").toString(), QStringLiteral("bp30-main"));
        QVERIFY(bytes.contains("\n    \"cert\"")); // Qt's indented form

        // Saving twice without a change writes the same bytes; without the
        // flag the key is left out.
        data->writeConfig({{"operators", QJsonArray{account({{"orgName", "ООО «Ящик»"}})}}});
        { auto controller = data->make(); }
        // The first run may still turn the short stored form into the full one, so its output, and
        // not the hand-written input, is the reference for the second run.
        const QByteArray first = readFile(data->config());
        { auto controller = data->make(); }
        QCOMPARE(readFile(data->config()), first);
        QVERIFY(!QJsonDocument::fromJson(first).object().contains("orgSignersAdopted"));
        QCOMPARE(QJsonDocument::fromJson(first)
                     .object()
                     .value("operators")
                     .toArray()
                     .at(0)
                     .toObject()
                     .value("orgName"),
                 QJsonValue("ООО «Ящик»"));
    }

    // The controller saves from its own memory and does not look at what stands in the file by
    // then. The text written behind it is not even JSON, so valid JSON with the old values proves
    // that the destructor wrote the whole file.
    void savesOnDestructionEvenWhenChangedBehind() {
        data->writeConfig({{"inn", "7700000000"}, {"operators", QJsonArray{folderAccount(*data)}}});
        {
            auto controller = data->make();
            // Must happen while the controller is alive, after it has loaded the configuration;
            // written earlier, the text would be treated as a damaged file.
            writeFile(data->config(), "changed behind the controller's back");
        }
        const QJsonObject saved = data->readConfig();
        QCOMPARE(saved.value("inn").toString(), QStringLiteral("7700000000"));
        QCOMPARE(saved.value("operators").toArray().size(), 1);
    }

    // The folder "sub" does not exist beforehand. The controller is built directly here because
    // the configuration path differs from the one the shared helper uses. The file listing also
    // shows that saving leaves no second file beside the configuration.
    void missingFileIsCreatedWithItsFolder() {
        const QString path = data->path("sub/edo-config.json");
        { EdoController controller(std::make_unique<edo::EdoService>(data->database().toStdString()), path); }
        QVERIFY(QJsonDocument::fromJson(readFile(path)).isObject());
        QCOMPARE(QDir(data->path("sub")).entryList(QDir::Files), QStringList{"edo-config.json"});
    }

    // --- Secrets -------------------------------------------------------------

    void secretsNeverStandInTheFile() {
        // A file of an earlier version with plain values.
        data->writeConfig({{"operators", QJsonArray{account({{"apiKey", " plain-api-key "},
                                                             {"partnerToken", "plain-partner-token"}}),
                                                    QJsonObject{{"id", "a-2"}, {"kind", "saby-edo"}}}}});
        {
            // The plain values are accepted on loading, trimmed, and moved out of the file by the
            // save that follows. The key of "a-2" arrives through the setter instead, so both ways
            // in are covered.
            auto controller = data->make();
            const edo::OperatorSettings& s = controller->service()->config().accounts.at(0).settings;
            QCOMPARE(s.apiKey, std::string("plain-api-key"));
            QCOMPARE(s.partnerToken, std::string("plain-partner-token"));
            controller->setOperatorField("a-2", "apiKey", "second-key");
        }
        const QByteArray written = readFile(data->config());
        // The raw bytes are searched, not the parsed keys, so a secret that slipped into some
        // other value would be found as well.
        QVERIFY(!written.contains("plain-api-key"));
        QVERIFY(!written.contains("plain-partner-token"));
        QVERIFY(!written.contains("second-key"));
        const QJsonObject first =
            QJsonDocument::fromJson(written).object().value("operators").toArray().at(0).toObject();
        // In place of the text stands a marker object that names the secret; a plain string here
        // would mean the value had stayed in the file.
        QVERIFY(first.value("apiKey").isObject());
        QVERIFY(first.value("partnerToken").isObject());
        QVERIFY(!readFile(log).contains("plain-api-key"));

        const QString fallback = data->path("edo-secrets.json");
        if (keyringExpected()) {
            QVERIFY(!readFile(fallback).contains("plain-api-key"));
        } else {
            // Without a keyring the fallback file has to hold the value in readable form; what
            // limits access to it is the file mode checked next.
            QVERIFY(readFile(fallback).contains("plain-api-key"));
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(fallback).constData(), &info), 0);
            // The mask removes the file type bits, so the comparison is exact: read and write for
            // the owner, nothing for group or others.
            QCOMPARE(info.st_mode & 0777, 0600u);
            // One warning that the file stands in for the keyring.
            QCOMPARE(readFile(log).count("edo-secrets.json"), 1);
        }

        // The next run reads the values back; saving again writes the same bytes.
        {
            auto controller = data->make();
            QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey,
                     std::string("plain-api-key"));
            QCOMPARE(controller->service()->config().accounts.at(1).settings.apiKey,
                     std::string("second-key"));
            // The row handed to the interface says only whether a token is set; the values
            // themselves must not be among its keys.
            const QVariantMap row = controller->operators().at(0).toMap();
            QCOMPARE(row.value("partnerTokenSet").toBool(), true);
            QVERIFY(!row.contains("partnerToken") && !row.contains("apiKey"));
        }
        // Equal bytes also mean that the markers kept their names: a save that gave a secret a new
        // name each time would fail here.
        QCOMPARE(readFile(data->config()), written);

        // Emptied and removed: the secrets go from the layer too.
        {
            auto controller = data->make();
            // Blanks alone count as an empty value and erase the secret, as the empty apiKey in
            // the next run shows.
            controller->setOperatorField("a-1", "apiKey", "  ");
            controller->removeOperator("a-2");
        }
        {
            auto controller = data->make();
            QCOMPARE(controller->service()->config().accounts.size(), size_t(1));
            QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string());
            // Erasing one secret of an account must leave its other one alone.
            QCOMPARE(controller->service()->config().accounts.at(0).settings.partnerToken,
                     std::string("plain-partner-token"));
        }
        QVERIFY(!readFile(fallback).contains("second-key"));
        QVERIFY(!readFile(fallback).contains("plain-api-key"));
    }

    // A marker whose name is unknown to the store gives an empty token. The marker's own text must
    // not be taken for the value, or it would be sent as a token.
    void markerWithoutItsSecretReadsEmpty() {
        // Copied from another user's file: the keyring and the file of this
        // user know nothing of the name.
        data->writeConfig(
            {{"operators",
              QJsonArray{account({{"apiKey", QJsonObject{{"secret", "0123456789abcdef/a-1/apiKey"}}}})}}});
        auto controller = data->make();
        QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string());
    }

    // --- Damaged, unreadable, unwritable ---------------------------------

    void damagedFileIsCopiedAsideBeforeTheFirstSave() {
        const QByteArray damaged = "{\"operators\": [";
        writeFile(data->config(), damaged);
        // Earlier copies with the names of the next seconds are never overwritten.
        const QDateTime now = QDateTime::currentDateTime();
        // Occupies the copy's name for this second and the four after it, so the copy meets a
        // taken name even when the clock moves on between here and the controller's start.
        for (int s = 0; s < 5; ++s)
            writeFile(data->config() + ".damaged-" + now.addSecs(s).toString("yyyyMMdd-HHmmss"), "earlier");
        {
            auto controller = data->make();
            // Causes the first save, before which the damaged bytes must have been put aside; the
            // destructor then saves a second time.
            controller->setOrgInn("7712345678");
        }
        QVERIFY(data->readConfig().contains("operators"));
        const QStringList copies =
            QDir(data->dir.path()).entryList({"edo-config.json.damaged-*"}, QDir::Files);
        // The copies are told apart by content, since the exact second in the name is not known:
        // one must hold the damaged bytes, and all the others must still read "earlier".
        QStringList fresh;
        for (const QString& name : copies) {
            if (readFile(data->path(name)) == damaged)
                fresh << name;
            else
                QCOMPARE(readFile(data->path(name)), QByteArray("earlier"));
        }
        QCOMPARE(fresh.size(), 1);
        // With the plain name taken, the copy gets a number at its end instead of replacing the
        // file that was there.
        QVERIFY(fresh.front().endsWith("-2"));
        const QString text = QString::fromUtf8(readFile(log));
        // One warning for the whole run, although the run saves more than once, and it has to name
        // the copy so that the user can find it.
        QCOMPARE(text.count(QStringLiteral("[ЭДО] ВНИМАНИЕ:")), 1);
        QVERIFY(text.contains(fresh.front()));
    }

    // The counterpart of the test before: when the damaged bytes cannot be put aside, the file
    // holds the only copy of them, so saving is given up for the whole run.
    void damagedFileThatCannotBeCopiedIsNeverOverwritten() {
        // The blanks make the file longer than 4096 bytes, well beyond the 1024 allowed below, so
        // the copy cannot fit.
        const QByteArray damaged = QByteArray("{\"operators\": [") + QByteArray(4096, ' ');
        writeFile(data->config(), damaged);
        // A full disk: the copy cannot be written.
        QVERIFY(onAFullDisk(1024, [&] {
            auto controller = data->make();
            // This save and the one in the destructor both happen inside the lambda, while the
            // disk counts as full; neither may touch the file.
            controller->setOrgInn("7712345678");
            return true;
        }));
        QCOMPARE(readFile(data->config()), damaged);
        QVERIFY(QString::fromUtf8(readFile(log)).contains(QStringLiteral("не будет перезаписан")));
    }

    void unreadableFileIsNeverOverwritten_data() {
        QTest::addColumn<QString>("found");  // what stands at the name when the file is read
        QTest::addColumn<QString>("saving"); // what stands there at the first save
        QTest::addColumn<QString>("warning");
        // "%1" stands for the file's path.
        const QString unread = QStringLiteral(
            "Не удалось прочитать настройки обмена %1: не обычный файл — файл не будет перезаписан.");
        // This warning belongs to the case where reading worked but the copy failed; the other one
        // is for a name that could not be read at all.
        const QString notCopied = QStringLiteral(
            "Файл настроек обмена %1 повреждён, а его копия не сделана — файл не будет перезаписан.");
        // A pipe is neither waited for nor read: the values a writer put in
        // it are not taken.
        QTest::newRow("a folder") << "folder"
                                  << "folder" << unread;
        QTest::newRow("a pipe without a writer") << "pipe"
                                                 << "pipe" << unread;
        QTest::newRow("a pipe whose writer keeps it open") << "held pipe"
                                                           << "held pipe" << unread;
        // What stood at the name on loading says nothing about what stands there later. The
        // damaged file is read normally, and the copy made before the first save then meets a
        // pipe, which it must neither wait for nor drain.
        QTest::newRow("a damaged file that is a pipe by the first save") << "damaged"
                                                                         << "held pipe" << notCopied;
    }

    // Each row plants something at the configuration's path, starts a controller, possibly swaps
    // the object, and forces a save. Afterwards the object must be untouched, no copy may exist
    // and the log must give the reason. A controller that waited for the pipe would hang the test.
    void unreadableFileIsNeverOverwritten() {
        QFETCH(QString, found);
        QFETCH(QString, saving);
        QFETCH(QString, warning);
        // Declared outside the controller's block so that the pipe outlives the controller and its
        // last save, and can still be examined afterwards.
        std::optional<edo::testing::PlantedPipe> pipe;
        // Puts one of the four kinds at the configuration's path. Only "held pipe" gets text to
        // hold; "pipe" passes nullopt and so has no content.
        const auto plant = [&](const QString& what) {
            if (what == "folder")
                QDir().mkpath(data->config()); // a folder where the file should be
            else if (what == "damaged")
                writeFile(data->config(), "{\"inn\": ");
            else
                pipe.emplace(QFile::encodeName(data->config()).toStdString(),
                             what == "held pipe" ? std::optional<std::string>(R"({"inn": "7712345678"})")
                                                 : std::nullopt);
            QVERIFY(!pipe || pipe->planted());
        };
        plant(found);
        {
            auto controller = data->make();
            // The held pipe contains a valid taxpayer number, so an empty value here shows that
            // its content was not taken.
            QCOMPARE(controller->orgInn(), QString());
            if (saving != found) {
                // The name has to be free before the pipe can be created there.
                QVERIFY(QFile::remove(data->config()));
                plant(saving);
            }
            // Triggers the first save, after the swap; the destructor tries again at the end of
            // the block.
            controller->setOrgName(QStringLiteral("ООО «Ромашка»"));
        }
        if (saving == "folder") {
            QVERIFY(QFileInfo(data->config()).isDir());
        } else {
            QVERIFY(pipe->stillThere());
            // What is left in the pipe must equal what was put in, so not one byte was read by
            // loading, copying or saving.
            QCOMPARE(pipe->leftInIt(), pipe->held());
        }
        // All kinds of entries are listed, not just files, so a folder or pipe moved aside under
        // the copy's name would be noticed too.
        QCOMPARE(QDir(data->dir.path()).entryList({"edo-config.json.damaged-*"}, QDir::AllEntries).size(), 0);
        const QString text = QString::fromUtf8(readFile(log));
        QVERIFY2(text.contains(warning.arg(data->config())), qPrintable(text));
    }

    void failedSaveWritesOneWarningAndKeepsTheFile() {
        data->writeConfig({{"inn", "7712345678"}, {"operators", QJsonArray{folderAccount(*data)}}});
        // The controller outlives the lambda, so the destructor's save comes after the last check
        // and under normal conditions; the one warning counted below belongs to the setter's save
        // alone.
        auto controller = data->make();
        // Read after the controller was made, so that it is the state directly before the failing
        // save.
        const QByteArray before = readFile(data->config());
        QVERIFY(onAFullDisk(256, [&] {
            // Each of the 300 letters takes two bytes in UTF-8, so the name alone is 600 bytes and
            // cannot fit into the 256 allowed.
            controller->setOrgName(QString(300, QChar(u'Я')));
            return true;
        }));
        QCOMPARE(readFile(data->config()), before);
        QCOMPARE(QString::fromUtf8(readFile(log)).count(QStringLiteral("Настройки обмена не записаны")), 1);
    }

    // --- Secrets that cannot be read now ----------------------------------

    void unreadSecretKeepsItsMarkerThroughEverySave() {
        // The outage is played by emptying the fallback file, which would hide nothing when the
        // token is in the keyring.
        if (keyringExpected())
            QSKIP("the keyring answers here; its outage is walked with the real program");
        // The account's token, kept by a first run.
        QVERIFY(QDir().mkpath(data->path("astral")));
        edo::testing::AstralStandin server(data->path("astral").toStdString());
        QVERIFY(server.running());
        // The account has the test certificate as well as the token. Signing in by certificate
        // would therefore be possible, and the absence of requests further down shows that the
        // unread token is what holds the connection back.
        const QJsonObject astral{
            {"id", "astral"},        {"kind", "astral-edo"},     {"endpointCustom", true},
            {"host", "127.0.0.1"},   {"port", server.port()},    {"tls", true},
            {"basePath", "/astral"}, {"cert", testThumbprint()}, {"apiKey", "personal-9"}};
        server.personalToken = "personal-9";
        data->writeConfig({{"operators", QJsonArray{astral}}});
        { auto controller = data->make(); }
        // The marker from the first run is the reference for every later comparison in this test.
        const QJsonValue marker = accountOf(data->readConfig(), "astral").value("apiKey");
        QVERIFY(marker.isObject());
        // The value lives where this run cannot reach it (the keyring, away now).
        const QString secrets = data->path("edo-secrets.json");
        // Kept so that the store can be brought back later with the same names, to which the
        // marker still refers.
        const QByteArray kept = readFile(secrets);
        writeFile(secrets, "{}");
        // The warnings of the first run are removed, so the count below covers only the run with
        // the unread secret.
        QFile::remove(log);

        {
            auto controller = data->make();
            QSignalSpy messages(controller.get(), &EdoController::message);
            // The spy is attached only after the controller was made, so the message has to arrive
            // through the event loop; without this call it would not have been delivered yet.
            QCoreApplication::processEvents();
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.at(0).at(0).toString().contains(QStringLiteral("хранилище паролей системы")),
                     qPrintable(messages.at(0).at(0).toString()));
            QCOMPARE(QString::fromUtf8(readFile(log)).count(QStringLiteral("сейчас недоступны")), 1);
            const QVariantMap row = controller->operators().at(0).toMap();
            // Both flags are true together: the token exists but cannot be read now, which must
            // not look like an account without one.
            QVERIFY(row.value("secretUnavailable").toBool());
            QVERIFY(row.value("apiKeySet").toBool());
            // Every save keeps the marker.
            const auto markerKept = [&](const char* after) {
                const QJsonValue now = accountOf(data->readConfig(), "astral").value("apiKey");
                if (now != marker)
                    qWarning("after %s: %s", after,
                             QJsonDocument(QJsonObject{{"v", now}}).toJson().constData());
                return now == marker;
            };
            // The setters that follow reach the save by different ways. Any one that wrote the
            // empty value from memory would replace the marker, and the token could not be found
            // again once the store is back.
            controller->setOrgInn("7712345678");
            QVERIFY(markerKept("an organisation setter"));
            controller->setOperatorField("astral", "title", "Астрал, склад");
            QVERIFY(markerKept("an account field"));
            controller->addOperator("folder");
            QVERIFY(markerKept("a new account"));
            controller->setOperatorFilter("astral");
            QVERIFY(markerKept("the mailbox filter"));
            // A connection that needs the token is not attempted without it.
            controller->connectOperators();
            QVERIFY(markerKept("connecting"));
            // Not a single request is allowed, not even one that signs in with the certificate.
            QCOMPARE(server.requests().size(), size_t(0));
            // Polling may open connections by itself, so it is held to the same rule as connecting
            // by hand.
            controller->poll();
            QVERIFY(markerKept("a poll"));
            QCOMPARE(server.requests().size(), size_t(0));
        }
        QCOMPARE(accountOf(data->readConfig(), "astral").value("apiKey"), marker);

        // The store answers again: a retry reads the token and connects with it.
        writeFile(secrets, kept);
        {
            auto controller = data->make();
            QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey,
                     std::string("personal-9"));
            QVERIFY(!controller->operators().at(0).toMap().value("secretUnavailable").toBool());
        }
        // Here the store is away only while the controller loads and returns during its life.
        // Connecting has to read the token again instead of relying on the empty value from the
        // start.
        writeFile(secrets, "{}");
        {
            auto controller = data->make();
            writeFile(secrets, kept);
            controller->connectOperators();
            bool withToken = false;
            // The runs before this one sent nothing, so a request with the token must come from
            // this connection. One is enough; the others may carry different headers.
            for (const auto& request : server.requests())
                withToken = withToken || request.header("Authorization") == "Bearer personal-9";
            QVERIFY(withToken);
        }
    }

    // The limit of the rule above: a marker is kept only as long as the user has not decided about
    // the field. Erasing or replacing it must win, or an old token would come back with the store.
    void userDecisionDropsAnUnreadSecret() {
        if (keyringExpected())
            QSKIP("the keyring answers here");
        data->writeConfig(
            {{"operators", QJsonArray{account({{"apiKey", "token-1"}, {"partnerToken", "p-1"}})}}});
        { auto controller = data->make(); }
        writeFile(data->path("edo-secrets.json"), "{}");
        {
            auto controller = data->make();
            controller->setOperatorField("a-1", "apiKey", "");          // erased by the user
            controller->setOperatorField("a-1", "partnerToken", "p-2"); // replaced by the user
        }
        const QJsonObject saved = accountOf(data->readConfig(), "a-1");
        // An empty string and not the marker: the erased token is gone from the file even though
        // it could not be read at that moment.
        QCOMPARE(saved.value("apiKey"), QJsonValue(QString()));
        // A new run shows that the replacement really went to the store and is not only in the
        // memory of the controller that set it.
        auto controller = data->make();
        QCOMPARE(controller->service()->config().accounts.at(0).settings.partnerToken, std::string("p-2"));
    }

    void damagedSecretsFileLosesNothing() {
        data->writeConfig({{"operators", QJsonArray{account({{"apiKey", "token-1"}})}}});
        { auto controller = data->make(); }
        const QJsonValue marker = accountOf(data->readConfig(), "a-1").value("apiKey");
        const QString secrets = data->path("edo-secrets.json");
        const QByteArray whole = readFile(secrets);
        // With a keyring there may be no fallback file to cut in half, so a broken text is written
        // instead; otherwise the first half of the real file is used.
        const QByteArray half =
            keyringExpected() ? QByteArray("{\"a\": \"cut") : whole.left(whole.size() / 2);
        writeFile(secrets, half);
        {
            auto controller = data->make();
            // Saves the configuration while the token cannot be read, which is when the marker or
            // the damaged file could be overwritten.
            controller->setOrgInn("7712345678");
            const std::string read = controller->service()->config().accounts.at(0).settings.apiKey;
            // With a keyring the value is there; the damaged file is not needed.
            QCOMPARE(read, keyringExpected() ? std::string("token-1") : std::string());
        }
        QCOMPARE(accountOf(data->readConfig(), "a-1").value("apiKey"), marker);
        // The damaged file must stay byte for byte as it was, since the tokens might still be
        // recovered from it.
        QCOMPARE(readFile(secrets), half);
        if (!keyringExpected())
            QVERIFY(QString::fromUtf8(readFile(log)).contains(QStringLiteral("повреждён")));
        // Mended, the file gives the token back.
        writeFile(secrets, whole);
        auto controller = data->make();
        QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string("token-1"));
    }

    // The markers in a copied folder name the original's secrets, and with a keyring both folders
    // reach the same store. The copy must therefore take the values over under names of its own
    // and leave the original's entries alone, even when it removes an account.
    void copiedDataFolderNeverErasesTheOriginalsSecrets() {
        data->writeConfig({{"operators", QJsonArray{account({{"apiKey", "token-1"}}),
                                                    account({{"id", "a-2"}, {"apiKey", "token-2"}})}}});
        { auto controller = data->make(); }
        const QJsonValue original = accountOf(data->readConfig(), "a-1").value("apiKey");
        // The whole folder copied, and the copy started once.
        DataFolder copy;
        // QFile::copy does not replace an existing file, so a name that is already present in the
        // new folder is accepted as it is.
        for (const QString& name : QDir(data->dir.path()).entryList(QDir::Files))
            QVERIFY(QFile::copy(data->path(name), copy.path(name)) || QFile::exists(copy.path(name)));
        {
            auto controller = copy.make();
            QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string("token-1"));
            // Deleting the secret under the original's name here would take the token of "a-2"
            // away from the original; the last checks of the test look for that.
            controller->removeOperator("a-2"); // removed in the copy only
        }
        const QJsonValue own = accountOf(copy.readConfig(), "a-1").value("apiKey");
        QVERIFY(own.isObject());
        QVERIFY(own != original); // the copy keeps the value under its own name
        {
            // A second run of the copy reads by the new marker, which shows that the value was
            // stored under that name and not merely renamed in the file.
            auto controller = copy.make();
            QCOMPARE(controller->service()->config().accounts.size(), size_t(1));
            QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string("token-1"));
        }
        // The original still reads both of its tokens.
        auto controller = data->make();
        QCOMPARE(controller->service()->config().accounts.size(), size_t(2));
        QCOMPARE(controller->service()->config().accounts.at(0).settings.apiKey, std::string("token-1"));
        QCOMPARE(controller->service()->config().accounts.at(1).settings.apiKey, std::string("token-2"));
        // The original also keeps its old names; the copy's start did not force it to rename
        // anything.
        QCOMPARE(accountOf(data->readConfig(), "a-1").value("apiKey"), original);
    }

    // --- Values of the wrong type ------------------------------------------

    void wrongTypedValuesAreTakenOrReportedAndKept() {
        // One wrong value at one path: what is stored, what the next save should write, and
        // whether the user must be told. Values that can be converted without loss are taken
        // silently; the others are replaced by the default and reported.
        struct Case {
            const char* path;
            QJsonValue stored;
            QJsonValue saved; // undefined: not looked at
            bool reported;
        };
        // For poll the text "300" becomes the number 300 silently, while "soon" and 12.5 both fall
        // back to 120 with a report. Likewise a number where text is expected becomes its digits,
        // but true or an array does not become text.
        const std::vector<Case> cases = {
            {"inn", 7712345678.0, "7712345678", false},
            {"org", true, "", true},
            {"exchange1c", "yes", false, true},
            {"operatorFilter", 7, "7", false},
            {"operators", QJsonObject{{"id", "x"}}, QJsonValue::Undefined, true},
            {"operators[0].id", 5, "5", false},
            {"operators[0].inn", 7712345678.0, "7712345678", false},
            {"operators[0].title", QJsonArray{"x"}, "", true},
            {"operators[0].poll", "300", 300, false},
            {"operators[0].poll", "soon", 120, true},
            {"operators[0].poll", 12.5, 120, true},
            {"operators[0].orgId", "12", 12, false},
            {"operators[0].apiKey", QJsonObject{{"secret", 5}}, QJsonValue::Undefined, true},
            {"signatures", QJsonObject{{"id", "s-1"}}, QJsonArray{}, true},
            {"signatures[0].position", 5, "5", false},
            {"signatures[1]", "s-2", QJsonValue::Undefined, true},
        };
        for (const Case& c : cases) {
            const QString path = QString::fromLatin1(c.path);
            // Each case needs its own folder and log, because the checks count warnings and
            // copies. So the fixture is renewed by hand within the one test function.
            init();
            QJsonObject root{
                {"inn", "7712345678"},
                {"operators", QJsonArray{QJsonObject{{"id", "a-1"}, {"kind", "folder"}, {"title", "F"}}}},
                {"signatures", QJsonArray{QJsonObject{{"id", "s-1"}, {"cert", "AB"}}}}};
            // The rest of the configuration is valid, so exactly one value can be reported and the
            // warning must name this very path.
            setAt(root, path, c.stored);
            data->writeConfig(root);
            const QByteArray original = readFile(data->config());
            { auto controller = data->make(); }
            const QString text = QString::fromUtf8(readFile(log));
            const QStringList copies =
                QDir(data->dir.path()).entryList({"edo-config.json.damaged-*"}, QDir::Files);
            if (c.reported) {
                QVERIFY2(text.contains(path + QStringLiteral(" — ")), qPrintable(path + ": " + text));
                QCOMPARE(text.count(QStringLiteral("не прочитаны значения")), 1);
                QCOMPARE(copies.size(), 1);
                // The copy holds the file as it was before the save, so the value that was not
                // understood is not lost when its default is written.
                QCOMPARE(readFile(data->path(copies.front())), original);
            } else {
                QVERIFY2(!text.contains(QStringLiteral("не прочитаны")), qPrintable(path + ": " + text));
                // A silent conversion must not leave a copy behind, or every such file would
                // collect them without need.
                QCOMPARE(copies.size(), 0);
            }
            if (!c.saved.isUndefined())
                QVERIFY2(valueAt(data->readConfig(), path) == c.saved,
                         qPrintable(
                             path + ": " +
                             QJsonDocument(QJsonObject{{"v", valueAt(data->readConfig(), path)}}).toJson()));
            cleanup();
        }
        // Leaves the function with a fixture in place, as it was entered; the framework's own
        // cleanup follows.
        init();
    }

    void overlongTextIsRefusedAndTheFileKept() {
        // 51 * 1024 * 1024 is 53477376 letters of one byte each. The value has the right type, so
        // only its length can be the reason for refusing it.
        const QString name = QString(51 * 1024 * 1024, QLatin1Char('N'));
        data->writeConfig({{"inn", "7712345678"}, {"org", name}});
        const QByteArray original = readFile(data->config());
        {
            auto controller = data->make();
            QCOMPARE(controller->orgName(), QString());
            // The refusal concerns the one value; the others from the same file are still read.
            QCOMPARE(controller->orgInn(), QStringLiteral("7712345678"));
        }
        const QString text = QString::fromUtf8(readFile(log));
        // The warning gives the length and not the text itself; the output on failure is cut to
        // 400 characters for the same reason.
        QVERIFY2(text.contains(QStringLiteral("org — текст длиной %1 символов").arg(name.size())),
                 qPrintable(text.left(400)));
        const QStringList copies =
            QDir(data->dir.path()).entryList({"edo-config.json.damaged-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // Only the sizes are compared, which spares a failing test from printing the huge content.
        QCOMPARE(readFile(data->path(copies.front())).size(), original.size());
        // The new configuration has to be small again: the overlong text now stands only in the
        // copy.
        QVERIFY(readFile(data->config()).size() < 10000);
    }

    // --- Organisation values ---------------------------------------------

    void textSettersSaveOnlyAChange_data() {
        QTest::addColumn<QString>("property");
        // The names are those of the controller's Qt properties, so one test body can reach all
        // seven setters through the meta-object; a renamed property makes its row fail at
        // setProperty.
        for (const char* name : {"orgInn", "orgKpp", "orgName", "signerName", "powerOfAttorney",
                                 "exchange1cDir", "exchange1cBase"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void textSettersSaveOnlyAChange() {
        QFETCH(QString, property);
        data->writeConfig({{"operators", QJsonArray{folderAccount(*data)}}});
        auto controller = data->make();
        QSignalSpy changed(controller.get(), &EdoController::configChanged);
        const QByteArray name = property.toLatin1();
        // The result says only that the property exists and took the type. It is also true when
        // the setter did nothing, so the signal and the file are what show a change.
        QVERIFY(controller->setProperty(name, "value"));
        QCOMPARE(changed.size(), 1);
        // With the file gone, its reappearance is the sign of a save, which is clearer than
        // comparing contents that would be equal anyway.
        QFile::remove(data->config());
        QVERIFY(controller->setProperty(name, "value")); // the stored value: nothing
        QCOMPARE(changed.size(), 1);
        QVERIFY(!QFile::exists(data->config()));
        // The setter compares the text as given, with its blank, against the stored "value", finds
        // a difference and saves; trimming then leads to the same value as before.
        QVERIFY(controller->setProperty(name, "value ")); // trimmed to the same value, still saved
        QCOMPARE(changed.size(), 2);
        QCOMPARE(controller->property(name).toString(), QStringLiteral("value"));
        QVERIFY(QFile::exists(data->config()));
    }

    void exchangeFlagSavesOnce() {
        auto controller = data->make();
        QSignalSpy changed(controller.get(), &EdoController::configChanged);
        // The second call sets what is already set and must neither signal nor save again.
        controller->setExchange1cEnabled(true);
        controller->setExchange1cEnabled(true);
        QCOMPARE(changed.size(), 1);
        // Read while the controller still lives, so the setter itself wrote the file and not the
        // destructor.
        QVERIFY(data->readConfig().value("exchange1c").toBool());
        QCOMPARE(controller->hasOrganizations(), false);
        QVERIFY(controller->organizationFacts("a-1").isEmpty());
    }

private:
    // Made anew in init and released in cleanup; a test that needs a second folder, as the copied
    // one does, creates it locally.
    std::unique_ptr<DataFolder> data;
    // Lies in the current folder, so it is set again together with data and points to a new log in
    // each test.
    QString log;
};

// Provides main with the application object that the queued signals need. The generated moc file
// has to be included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(ConfigTest)
#include "edo_controller_config_test.moc"
