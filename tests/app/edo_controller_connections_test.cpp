// Operator connections, signature entries, certificates and tokens, the
// boxes and their display names, the organisation's requisites from a
// certificate, our EDO requisites for a counterparty, and the poll period.
// Certificates: the test provider's (head of an organisation, no KPP) and
// two of a certificate store made at test time (head with a KPP; an
// entrepreneur).
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

using namespace edoctl_test;

namespace {

// The extra entries go in after id and kind, and QJsonObject::insert replaces an existing key, so
// an "id" or "kind" in extra wins over the two parameters. The result is one element of the
// "operators" array of the configuration.
QJsonObject connectionAccountOf(const QString& id, const QString& kind, const QJsonObject& extra = {}) {
    QJsonObject object{{"id", id}, {"kind", kind}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Expected titles are read from the operator catalog and not typed in, so a renamed catalog entry
// does not break the tests that compare with it.
QString catalogTitle(const char* kind) {
    return QString::fromStdString(edo::findOperatorKind(kind).title);
}

} // namespace

// Qt Test runs the private slots as tests, which is why openUrl sits among the public ones: it is
// a target for QDesktopServices and must not be run as a test. The certificate store is shared by
// the whole run, while the data folder is new for each test, so a test may change its
// configuration freely but has to leave the store variable as it found it.
class ConnectionsTest : public QObject {
    Q_OBJECT

public slots:
    // The desktop's "open" of a file URL, captured.
    void openUrl(const QUrl& url) { opened << url.toString(); }

private slots:
    // Runs once, before the first test. Both certificates go into the same store directory and are
    // kept by thumbprint, which is how the tests later pick them in the controller. A failed check
    // here keeps the tests from running, since they could not find their certificates.
    void initTestCase() {
        QVERIFY(store.isValid());
        head = makeStoreCertificate(store.path(), "", "head");
        entrepreneur = makeStoreCertificate(store.path(), "", "entrepreneur", "other_subject.cnf");
        QVERIFY(!head.isEmpty() && !entrepreneur.isEmpty());
        // The variable belongs to the process, not to one controller, so controllers made by later
        // tests see it too. encodeName turns the path into the file system's 8-bit encoding, which
        // the environment needs.
        qputenv("EDO_CERT_STORE", QFile::encodeName(store.path()));
    }
    // Qt Test calls this before each test function and also before each row of a data-driven one,
    // so the rows of operatorFields and pollPeriod do not see each other's configuration.
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
    }
    // Called after a test even when one of its checks failed and returned early. The controller is
    // a local of the test function, so it is gone before the folder it works on is released.
    void cleanup() { data.reset(); }

    // Follows one controller from its default account to three accounts and back to two. Ids,
    // numbered titles and counts depend on the steps before, so a step added in the middle shifts
    // the expectations after it.
    void addingAndRemovingOperators() {
        auto controller = data->make();
        // With no account the service creates its default one.
        QCOMPARE(controller->operators().size(), 1);
        QVariantMap first = controller->operators().front().toMap();
        QCOMPARE(first.value("id").toString(), QStringLiteral("operator-1"));
        // Whether a secret is set, never its value.
        QCOMPARE(
            first.keys(),
            QStringList({"apiKeySet", "basePath", "boxId",           "boxOrgName", "cert",       "configured",
                         "edoId",     "enabled",  "endpointCustom",  "host",       "id",         "incoming",
                         "inn",       "kind",     "kindTitle",       "kpp",        "login",      "needsApi",
                         "orgId",     "outgoing", "partnerTokenSet", "port",       "secretUnavailable",
                         "subscriber", "title"}));
        QVERIFY(!controller->multiOperator());
        Notices notices(*controller);
        // With a single account the removal is refused and the user is told to switch it off
        // instead. The accounts added below are numbered from 2 because this one is still there.
        controller->removeOperator("operator-1");
        QCOMPARE(notices.texts, QStringList{"Последнее подключение удалить нельзя — его можно выключить."});

        // The spies are made after the refused removal, so the counts of one further down belong
        // to addOperator alone.
        QSignalSpy operators(controller.get(), &EdoController::operatorsChanged);
        QSignalSpy boxes(controller.get(), &EdoController::boxesChanged);
        controller->addOperator("");
        QVariantMap second = controller->operators().at(1).toMap();
        // The account just added takes its kind, title and host from the first catalog entry, so
        // the order of the catalog decides what a new connection starts as.
        const edo::OperatorCatalogEntry& kind = edo::operatorCatalog().front();
        QCOMPARE(second.value("id").toString(), QStringLiteral("operator-2"));
        QCOMPARE(second.value("kind").toString(), QString::fromStdString(kind.id));
        // The number in the title is the account's place in the list: the second account gets "
        // 2", the third " 3", whatever their kinds are. It tells apart accounts of one kind.
        QCOMPARE(second.value("title").toString(), QString::fromStdString(kind.title) + " 2");
        QCOMPARE(second.value("host").toString(), QString::fromStdString(kind.defaultHost));
        QCOMPARE(second.value("port").toInt(), 443);
        QCOMPARE(operators.size(), 1);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(controller->multiOperator());

        // A kind the catalog does not know ends up as the legacy folder kind, with no host and no
        // need of an API. It does not fall back to the first catalog entry as the account before
        // did.
        controller->addOperator(" unknown ");
        QVariantMap third = controller->operators().at(2).toMap();
        QCOMPARE(third.value("title").toString(), QStringLiteral("Папка обмена (устарело) 3"));
        QCOMPARE(third.value("kind").toString(), QStringLiteral("folder"));
        QCOMPARE(third.value("host").toString(), QString());
        QCOMPARE(third.value("needsApi").toBool(), false);

        // The filter is written to the configuration at once. It is set to operator-2 on purpose,
        // because that account is removed a few lines below.
        controller->setOperatorFilter("operator-2");
        QCOMPARE(data->readConfig().value("operatorFilter").toString(), QStringLiteral("operator-2"));
        // An id that matches no account changes nothing: three accounts before, three after.
        controller->removeOperator("nobody");
        QCOMPARE(controller->operators().size(), 3);
        controller->removeOperator("operator-2");
        // Removing the account the filter named also empties the filter, which would otherwise
        // point to an id that no longer exists.
        QCOMPARE(controller->operatorFilter(), QString());
        QCOMPARE(controller->operators().size(), 2);
        QCOMPARE(data->readConfig().value("operators").toArray().size(), 2);

        const QVariantList kinds = controller->operatorKinds();
        QCOMPARE(kinds.size(), 4);
        QCOMPARE(kinds.front().toMap().keys(), QStringList({"key", "needsApi", "subtitle", "title", "warn"}));
    }

    // Each row makes one edit of the account that operatorFields writes, which starts with the
    // title "ЭДО Лайт", orgId 7 and the catalog's endpoint. "saved" stands for both effects of a
    // real change, the written file and the signal; a row with false expects neither.
    void operatorFields_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("field"); // the operator row's key that shows the effect
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<bool>("custom");
        // The value is trimmed before it is stored: " Склад " is shown as "Склад".
        QTest::newRow("title") << "title"
                               << " Склад " << true << "title" << QVariant("Склад") << false;
        // Trimming comes before the comparison with the current value, so extra spaces around the
        // same title are no change and cause no save.
        QTest::newRow("title unchanged") << "title"
                                         << " ЭДО Лайт " << false << "title" << QVariant("ЭДО Лайт") << false;
        // A host other than the catalog's turns endpointCustom on. The flag is compared in the
        // other rows as well, where it has to stay off.
        QTest::newRow("host") << "host"
                              << " edo.example " << true << "host" << QVariant("edo.example") << true;
        QTest::newRow("host unchanged")
            << "host"
            << "api.edolite.example" << false << "host" << QVariant("api.edolite.example") << false;
        QTest::newRow("port") << "port"
                              << "8443" << true << "port" << QVariant(8443) << true;
        // 70000 is above 65535, the highest TCP port. The edit is dropped and the old 443 stays;
        // the value is not cut down to the limit.
        QTest::newRow("port out of range") << "port"
                                           << "70000" << false << "port" << QVariant(443) << false;
        QTest::newRow("port zero") << "port"
                                   << "0" << false << "port" << QVariant(443) << false;
        QTest::newRow("port not a number") << "port"
                                           << "abc" << false << "port" << QVariant(443) << false;
        QTest::newRow("port unchanged") << "port"
                                        << "443" << false << "port" << QVariant(443) << false;
        QTest::newRow("inn") << "inn"
                             << "7712345678" << true << "inn" << QVariant("7712345678") << false;
        // The key edited and the key looked at differ here: the row of the account has no
        // "apiKey", so the effect can be seen just through "apiKeySet".
        QTest::newRow("apiKey") << "apiKey"
                                << " token " << true << "apiKeySet" << QVariant(true) << false;
        QTest::newRow("partnerToken") << "partnerToken"
                                      << "p" << true << "partnerTokenSet" << QVariant(true) << false;
        QTest::newRow("orgId") << "orgId"
                               << "42" << true << "orgId" << QVariant("42") << false;
        // Unlike a bad port, a bad orgId is not refused: "x" is stored as 0 and saved. The account
        // starts with orgId 7 so that this shows as a change.
        QTest::newRow("orgId not a number") << "orgId"
                                            << "x" << true << "orgId" << QVariant("0") << false;
        QTest::newRow("kind unchanged") << "kind"
                                        << "edo-lite" << false << "kind" << QVariant("edo-lite") << false;
        // An unknown key has no field of its own to look at, so the title is checked as a sample
        // of the unchanged account.
        QTest::newRow("unknown key") << "colour"
                                     << "red" << false << "title" << QVariant("ЭДО Лайт") << false;
        // The endpoint is already the catalog's, so the reset finds nothing to change and writes
        // nothing.
        QTest::newRow("reset of a catalog endpoint") << "resetEndpoint"
                                                     << "" << false << "port" << QVariant(443) << false;
    }
    // Applies one row to a new controller and checks three things: whether the file was written,
    // whether the signal came, and what the account's row shows afterwards.
    void operatorFields() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, saved);
        QFETCH(QString, field);
        QFETCH(QVariant, shown);
        QFETCH(bool, custom);
        data->writeConfig(
            {{"operators", QJsonArray{connectionAccountOf("a", "edo-lite", {{"title", "ЭДО Лайт"}, {"orgId", 7}})}}});
        auto controller = data->make();
        // The controller has read the file by now. With the file deleted, its existence after the
        // edit proves that the edit saved, with no need to compare contents.
        QFile::remove(data->config());
        QSignalSpy operators(controller.get(), &EdoController::operatorsChanged);
        controller->setOperatorField("a", key, value);
        // The same edit for an unknown account must do nothing. In rows that save, the file exists
        // anyway, so it is the signal count of exactly 1 that would reveal a second change.
        controller->setOperatorField("nobody", key, value);
        QCOMPARE(QFile::exists(data->config()), saved);
        QCOMPARE(operators.size(), saved ? 1 : 0);
        const QVariantMap row = controller->operators().front().toMap();
        QCOMPARE(row.value(field), shown);
        QCOMPARE(row.value("endpointCustom").toBool(), custom);
    }

    // A kind change keeps what the user typed and replaces what came from the catalog. The first
    // half starts with the catalog's own title and endpoint, the second with typed ones, both on
    // the same account.
    void kindChangeAndEndpointReset() {
        data->writeConfig({{"operators", QJsonArray{connectionAccountOf("a", "edo-lite",
                                                              {{"title", catalogTitle("edo-lite")},
                                                               {"boxId", "box"},
                                                               {"edoId", "2LT"},
                                                               {"subscriber", "s"}})}}});
        auto controller = data->make();
        // The title equals the title of the old kind, so it counts as not typed and is exchanged
        // for the new kind's. "Мой ящик" further down differs from it and stays.
        controller->setOperatorField("a", "kind", "saby-edo");
        QVariantMap row = controller->operators().front().toMap();
        QCOMPARE(row.value("title").toString(), catalogTitle("saby-edo")); // followed the kind
        // The box, the EDO id and the subscriber belong to the account at the previous operator,
        // so they are emptied when the kind changes.
        QCOMPARE(row.value("boxId").toString(), QString());
        QCOMPARE(row.value("edoId").toString(), QString());
        QCOMPARE(row.value("subscriber").toString(), QString());
        QCOMPARE(row.value("host").toString(),
                 QString::fromStdString(edo::findOperatorKind("saby-edo").defaultHost));

        // A typed endpoint survives a kind change; the reset restores the catalog's.
        controller->setOperatorField("a", "title", "Мой ящик");
        controller->setOperatorField("a", "host", "edo.example");
        controller->setOperatorField("a", "port", "8443");
        // Here title, host and port all differ from the catalog's values, and the change from
        // saby-edo to astral-edo leaves the three alone.
        controller->setOperatorField("a", "kind", "astral-edo");
        row = controller->operators().front().toMap();
        QCOMPARE(row.value("title").toString(), QStringLiteral("Мой ящик"));
        QCOMPARE(row.value("host").toString(), QStringLiteral("edo.example"));
        QCOMPARE(row.value("port").toInt(), 8443);
        // The reset is an action sent through the field setter. Its value is not used, and it
        // restores host and port together, which also turns endpointCustom off.
        controller->setOperatorField("a", "resetEndpoint", "ignored");
        row = controller->operators().front().toMap();
        QCOMPARE(row.value("host").toString(),
                 QString::fromStdString(edo::findOperatorKind("astral-edo").defaultHost));
        QCOMPARE(row.value("port").toInt(), 443);
        QCOMPARE(row.value("endpointCustom").toBool(), false);
        // An Astral account without its own EDO id has none; others show the box.
        controller->setOperatorField("a", "boxId", "astral-box");
        QCOMPARE(controller->operators().front().toMap().value("edoId").toString(), QString());
        controller->setOperatorEnabled("a", false);
        QCOMPARE(controller->operators().front().toMap().value("enabled").toBool(), false);
    }

    // Takes signature entries from creation through the choice of a certificate to the removal of
    // the last one, with the status text checked at each stage. Entries are addressed by id, while
    // the checks read them by position: sign-2 comes from the file and stands first, sign-1 is
    // appended after it.
    void signatureEntries() {
        // The one stored entry is called sign-2 on purpose. An id made from the count plus one
        // would be sign-2 again; the new entry has to get the free sign-1.
        data->writeConfig({{"operators", QJsonArray{connectionAccountOf("a", "edo-lite")}},
                           {"signatures", QJsonArray{QJsonObject{{"id", "sign-2"}}}}});
        auto controller = data->make();
        QSignalSpy config(controller.get(), &EdoController::configChanged);
        controller->addSignature();
        QCOMPARE(controller->signatures().at(1).toMap().value("id").toString(), QStringLiteral("sign-1"));
        QCOMPARE(controller->signatures().at(1).toMap().value("position").toString(),
                 QStringLiteral("Кладовщик"));
        QCOMPARE(controller->signatures().front().toMap().keys(),
                 QStringList({"id", "operatorId", "orgId", "poa", "position", "signer", "thumbprint"}));
        QCOMPARE(controller->signerStatus(),
                 QStringLiteral("Ни один из выбранных сертификатов сейчас не доступен — "
                                "вставлен ли носитель?"));

        // A chosen certificate fills what is empty: signer, the default
        // position, the account's and the organisation's requisites.
        controller->setSignatureField("sign-1", "operatorId", "a");
        // The entry is tied to account "a" before the certificate is chosen, and that tie decides
        // which account receives the INN, KPP and organisation name of the certificate.
        controller->setSignatureField("sign-1", "thumbprint", head);
        // The spy has been counting since before addSignature, so the 2 covers the new entry and
        // both edits together.
        QCOMPARE(config.size(), 2);
        QVariantMap entry = controller->signatures().at(1).toMap();
        QCOMPARE(entry.value("signer").toString(), QStringLiteral("Иванов Иван Иванович"));
        // The new entry started with the default position "Кладовщик". The default counts as not
        // filled in, so the certificate's position replaces it.
        QCOMPARE(entry.value("position").toString(), QStringLiteral("Генеральный директор"));
        const QVariantMap account = controller->operators().front().toMap();
        QCOMPARE(account.value("inn").toString(), QStringLiteral("7712345678"));
        QCOMPARE(account.value("kpp").toString(), QStringLiteral("771201001"));
        QCOMPARE(account.value("boxOrgName").toString(), QStringLiteral("ООО «Ромашка»"));
        // The configuration named no organisation, so its INN and name come from the certificate
        // as well as those of the account.
        QCOMPARE(controller->orgInn(), QStringLiteral("7712345678"));
        QCOMPARE(controller->orgName(), QStringLiteral("ООО «Ромашка»"));
        QVERIFY(controller->signerReady());
        // The number is that of the entries: sign-2 is counted although no certificate has been
        // chosen for it yet.
        QCOMPARE(controller->signerStatus(), QStringLiteral("Подписей настроено: 2."));

        // A typed position survives; the same value saves nothing.
        controller->setSignatureField("sign-2", "position", " Кладовщица ");
        // The position was typed before the certificate is chosen, so this choice must leave it
        // alone, unlike that of sign-1.
        controller->setSignatureField("sign-2", "thumbprint", entrepreneur);
        QCOMPARE(controller->signatures().front().toMap().value("position").toString(),
                 QStringLiteral("Кладовщица"));
        // Deleted so that a save by one of the next three calls would bring the file back. They
        // cover a value that is equal once trimmed, an unknown field and an unknown entry.
        QFile::remove(data->config());
        controller->setSignatureField("sign-2", "position", "Кладовщица ");
        controller->setSignatureField("sign-2", "colour", "red");
        controller->setSignatureField("nobody", "signer", "x");
        QVERIFY(!QFile::exists(data->config()));
        controller->removeSignature("sign-2");
        QCOMPARE(controller->signatures().size(), 1);
        // With a single entry left the status has its own wording without a number.
        QCOMPARE(controller->signerStatus(), QStringLiteral("Подпись готова."));
        // The last one goes too: its certificate does not bring it back.
        controller->removeSignature("sign-1");
        QCOMPARE(controller->signatures().size(), 0);
        QCOMPARE(controller->signerStatus(), QStringLiteral("Подписей нет — подписать приёмку будет нечем."));
        QCOMPARE(data->readConfig().value("signatures").toArray().size(), 0);
    }

    // One refresh has to announce itself to three listeners, because the list of certificates, the
    // configuration view and the signature entries each depend on which certificates are present.
    void certificatesAndTokens() {
        auto controller = data->make();
        QSignalSpy certs(controller.get(), &EdoController::certsChanged);
        QSignalSpy config(controller.get(), &EdoController::configChanged);
        QSignalSpy signatures(controller.get(), &EdoController::signaturesChanged);
        controller->refreshCertificates();
        QCOMPARE(certs.size(), 1);
        QCOMPARE(config.size(), 1);
        QCOMPARE(signatures.size(), 1);
        // Store first, the test provider last; the keys the stock controller reads.
        QCOMPARE(controller->certificates().size(), 3);
        // Rows are looked up by thumbprint, so the order of the two store certificates does not
        // matter; the position is checked for the test provider alone.
        const QVariantMap owner = rowOf(controller->certificates(), "thumbprint", head);
        QCOMPARE(owner.value("inn").toString(), QStringLiteral("7712345678"));
        QCOMPARE(owner.value("kpp").toString(), QStringLiteral("771201001"));
        QCOMPARE(owner.value("owner").toString(), QStringLiteral("руководитель организации"));
        QCOMPARE(owner.value("provider").toString(), QStringLiteral("capi"));
        QVERIFY(owner.value("title").toString().startsWith(QStringLiteral("Иванов Иван Иванович · ИНН ")));
        QCOMPARE(owner.value("needsPoa").toBool(), false);
        QCOMPARE(owner.value("isSP").toBool(), false);
        QCOMPARE(owner.value("expired").toBool(), false);
        QVERIFY(!owner.value("validTo").toString().isEmpty());
        const QVariantMap sole = rowOf(controller->certificates(), "thumbprint", entrepreneur);
        QCOMPARE(sole.value("owner").toString(), QStringLiteral("индивидуальный предприниматель"));
        // The entrepreneur's certificate sets isSP, while the head's above leaves it off; both the
        // flag and the owner text depend on the kind of holder.
        QCOMPARE(sole.value("isSP").toBool(), true);
        QCOMPARE(controller->certificates().last().toMap().value("provider").toString(),
                 QStringLiteral("test"));
        QVERIFY(!controller->tokens().isEmpty());
        QCOMPARE(controller->tokens().front().toMap().keys(),
                 QStringList({"found", "library", "product", "vendor"}));
    }

    // The certificate folder is named and opened in the file manager; a
    // missing one is made first, the user's alone; one that cannot be made
    // is said so.
    void certificateFolderNamedAndOpened() {
        // Qt hands file URLs to openUrl from here on, so the test records what would be opened and
        // no file manager starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        // Two levels deep, so making the folder also means making its parent.
        const QString fresh = data->path("new/certstore");
        qputenv("EDO_CERT_STORE", QFile::encodeName(fresh));
        auto controller = data->make();
        Notices notices(*controller);
        QCOMPARE(controller->certificateFolder(), fresh);
        opened.clear();
        controller->openCertificateFolder();
        QCOMPARE(opened, QStringList{QUrl::fromLocalFile(fresh).toString()});
        QVERIFY(QFileInfo(fresh).isDir());
        // The bits are masked to reading by the group and by others, and the result must be empty.
        // What the owner may do is not compared, so the check holds for any owner rights.
        QCOMPARE(QFile::permissions(fresh) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(notices.texts.isEmpty());

        // A plain file stands where a parent directory would have to be. Creating the folder below
        // it fails whatever rights the user running the test has, which a write-protected
        // directory would not guarantee.
        writeFile(data->path("blocked"), "a file where the folder belongs");
        // The variable changes under a living controller, and the notice below names the new path:
        // the folder is looked up at the time of the call and not kept from construction.
        qputenv("EDO_CERT_STORE", QFile::encodeName(data->path("blocked/certstore")));
        opened.clear();
        controller->openCertificateFolder();
        QVERIFY(opened.isEmpty());
        QCOMPARE(notices.texts,
                 QStringList{"Папка сертификатов не открылась: " + data->path("blocked/certstore") +
                             ". Откройте её в файловом менеджере."});
        // The variable and the URL handler outlive this function. Later tests choose the head's
        // and the entrepreneur's certificates from the shared store, so the variable has to point
        // there again.
        qputenv("EDO_CERT_STORE", QFile::encodeName(store.path()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // The folder connection of README: the example, as README gives it, is
    // read as the legacy connection, and the screen texts README quotes for
    // it are the program's own.
    void readmeFolderConnection() {
        // EDO_FIXTURES names the fixture directory, and README.md is expected two levels above it.
        // A wrong variable gives no section and stops at the check below.
        const QString readme = QString::fromUtf8(
            readFile(qEnvironmentVariable("EDO_FIXTURES") + QStringLiteral("/../../README.md")));
        const qsizetype start =
            readme.indexOf(QStringLiteral("## The folder connection (legacy, for testing)"));
        QVERIFY2(start >= 0, "README has no section on the legacy folder connection");
        // The section ends at the next second-level heading. The search starts at start + 4, past
        // the beginning of the section's own heading.
        const QString section = readme.mid(start, readme.indexOf(QStringLiteral("\n## "), start + 4) - start);
        const qsizetype json = section.indexOf(QStringLiteral("```json\n"));
        QVERIFY(json >= 0);
        // 8 is the length of the opening fence: three backticks, "json" and the line break. With
        // the fence at 100 and the closing one at 300, the example starts at 108 and is 300 - 100
        // - 8 = 192 characters long.
        QString example = section.mid(json + 8, section.indexOf(QStringLiteral("```"), json + 8) - json - 8);
        // README's sample paths become the folders of this test. If README changed its paths,
        // nothing would be replaced and the comparison of "incoming" below would fail.
        example.replace(QStringLiteral("/home/user/edo/inbox"), data->inbox());
        example.replace(QStringLiteral("/home/user/edo/outbox"), data->outbox());
        // Written as text and not through writeConfig, so the controller has to parse the example
        // just as a reader of README would copy it.
        writeFile(data->config(), example.toUtf8());
        auto controller = data->make();
        QCOMPARE(controller->operators().size(), 1);
        const QVariantMap folder = controller->operators().first().toMap();
        QCOMPARE(folder.value("kind").toString(), QStringLiteral("folder"));
        QCOMPARE(folder.value("incoming").toString(), data->inbox());
        QCOMPARE(folder.value("needsApi").toBool(), false);
        // Not offered as a kind to choose, and it sends nothing of our own.
        for (const QVariant& kind : controller->operatorKinds())
            QVERIFY(kind.toMap().value("key").toString() != QStringLiteral("folder"));
        QCOMPARE(controller->sendAbilities(QString()).value("send").toBool(), false);
        // The texts README quotes are what the settings page shows.
        const QString kindTitle = folder.value("kindTitle").toString();
        // The title is held from two sides, by the literal here and by the quotation in README on
        // the next line, so rewording it means changing both.
        QCOMPARE(kindTitle, QStringLiteral("Папка обмена (устарело)"));
        QVERIFY(section.contains(QStringLiteral("«") + kindTitle + QStringLiteral("»")));
        // The text of the picker lives in QML, so the source file is read and searched. Matching
        // it together with its property name ensures that the words are the value of missingText
        // and not some other mention.
        const QString picker = QString::fromUtf8(readFile(
            qEnvironmentVariable("EDO_FIXTURES") + QStringLiteral("/../../ui/EdoTolvex/PickerRow.qml")));
        QVERIFY(section.contains(QStringLiteral("«выбранное недоступно»")));
        QVERIFY(picker.contains(QStringLiteral("missingText: \"выбранное недоступно\"")));
        QVERIFY(section.contains(QStringLiteral("`edo-config.json`")));
    }

    // Five accounts, each a different case of naming a box. In these cases the subscriber comes
    // first, then the organisation's name if the INN is ours, then the account's title. The second
    // half switches accounts off until one is left, which changes how that one is shown.
    void boxesAndDisplayNames() {
        data->writeConfig(
            {{"inn", "7712345678"},
             {"org", "ООО «Тестовая организация»"},
             {"operators",
              QJsonArray{
                  connectionAccountOf("lite", "edo-lite", {{"title", "Лайт"}, {"boxId", "box-1"}}),
                  connectionAccountOf("astral", "astral-edo", {{"title", "Астрал"}, {"inn", "5001"}, {"boxId", "ab"}}),
                  connectionAccountOf("saby", "saby-edo", {{"subscriber", "Подписчик"}, {"inn", "7712345678"}}),
                  connectionAccountOf("ours", "saby-edo", {{"title", "Наш"}, {"inn", "7712345678"}}),
                  connectionAccountOf("off", "saby-edo", {{"enabled", false}})}}});
        auto controller = data->make();
        // Five accounts less the disabled "off" make four boxes.
        QCOMPARE(controller->boxes().size(), 4);
        const QVariantMap lite = rowOf(controller->boxes(), "id", "lite");
        QCOMPARE(lite.value("name").toString(), QStringLiteral("Лайт")); // another INN than ours: its title
        QCOMPARE(lite.value("edoId").toString(), QStringLiteral("box-1"));
        QCOMPARE(lite.value("inn").toString(), QString()); // several enabled accounts
        QCOMPARE(lite.value("subtitle").toString(),
                 catalogTitle("edo-lite") + QStringLiteral(" · ящик box-1"));
        const QVariantMap astral = rowOf(controller->boxes(), "id", "astral");
        QCOMPARE(astral.value("name").toString(), QStringLiteral("Астрал")); // another INN: its title
        // The account has the box id "ab", yet the EDO id stays empty, while "lite" above shows
        // its box-1 there. The box id still appears in the subtitle below.
        QCOMPARE(astral.value("edoId").toString(), QString());
        QCOMPARE(astral.value("subtitle").toString(), catalogTitle("astral-edo") + " · ИНН 5001 · ящик ab");
        // Its INN is ours too, but the subscriber goes before the organisation's name.
        QCOMPARE(rowOf(controller->boxes(), "id", "saby").value("name").toString(),
                 QStringLiteral("Подписчик"));
        // The account has the title "Наш", which gives way to the organisation's name because the
        // INN matches and there is no subscriber.
        QCOMPARE(rowOf(controller->boxes(), "id", "ours").value("name").toString(),
                 QStringLiteral("ООО «Тестовая организация»")); // our INN
        QCOMPARE(controller->boxes().front().toMap().keys(),
                 QStringList(
                     {"boxId", "edoId", "id", "inn", "name", "operator", "pending", "subtitle", "urgent"}));
        // Several boxes: the chosen one, or none for all of them.
        QVERIFY(controller->currentBox().isEmpty());
        controller->setOperatorFilter("astral");
        QCOMPARE(controller->currentBox().value("id").toString(), QStringLiteral("astral"));

        // One enabled account without an INN shows the organisation's.
        controller->setOperatorEnabled("astral", false);
        controller->setOperatorEnabled("saby", false);
        controller->setOperatorEnabled("ours", false);
        // The one box left is "lite". With several boxes it showed its title "Лайт" and no INN;
        // alone, it stands for the organisation and shows its name and INN. The filter still names
        // the disabled "astral", which no longer decides the current box.
        QCOMPARE(controller->boxes().size(), 1);
        QCOMPARE(controller->currentBox().value("name").toString(),
                 QStringLiteral("ООО «Тестовая организация»"));
        QCOMPARE(controller->currentBox().value("id").toString(),
                 QStringLiteral("lite")); // whatever the filter
        QCOMPARE(controller->currentBox().value("inn").toString(), QStringLiteral("7712345678"));
    }

    // Without a second argument the certificate fills the organisation, with an account id it
    // fills that account. The steps build on each other: the INN and KPP left by one fill are the
    // starting point of the next, and they decide whether the KPP is kept.
    void organisationFromACertificate() {
        data->writeConfig({{"inn", "7712345678"},
                           {"kpp", "771299999"},
                           {"operators", QJsonArray{connectionAccountOf("a", "edo-lite", {{"title", "Лайт"}})}}});
        auto controller = data->make();
        Notices notices(*controller);
        QSignalSpy config(controller.get(), &EdoController::configChanged);
        const QString test = testThumbprint(*controller);

        // Head of the organisation without a KPP, the same INN: the KPP stays.
        QVariantMap result = controller->fillOrganizationFromCertificate(" " + test + " ");
        // The whole map is compared. The certificate brings no KPP, and keepKpp is true because
        // its INN equals the stored 7712345678, so the stored 771299999 is taken to belong to the
        // same organisation.
        QCOMPARE(result, (QVariantMap{{"ok", true},
                                      {"inn", "7712345678"},
                                      {"kpp", ""},
                                      {"name", "ООО «Тестовая организация»"},
                                      {"ogrn", "1157746123456"},
                                      {"keepKpp", true}}));
        QCOMPARE(controller->orgKpp(), QStringLiteral("771299999"));
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Реквизиты из сертификата: ООО «Тестовая организация», ИНН "
                                "7712345678. КПП в сертификате нет — проверьте его вручную."));
        // Several fields are filled, but listeners hear of it once.
        QCOMPARE(config.size(), 1);
        // The same certificate over another INN empties the KPP.
        controller->setOrgInn("5000000000");
        // The stored INN is now 5000000000 and the certificate's is 7712345678. A KPP kept from
        // another organisation would be wrong, so it is emptied.
        controller->fillOrganizationFromCertificate(test);
        QCOMPARE(controller->orgKpp(), QString());
        // An entrepreneur: the KPP is replaced.
        controller->setOrgKpp("1");
        // An entrepreneur has no KPP, so the "1" set above must not survive. The INN is a person's
        // with 12 digits, where an organisation's has 10.
        controller->fillOrganizationFromCertificate(entrepreneur);
        QCOMPARE(controller->orgInn(), QStringLiteral("500100732259"));
        QCOMPARE(controller->orgKpp(), QString());
        QVERIFY(notices.texts.last().endsWith(QStringLiteral("Проверьте их перед первым документом.")));

        // For one box: its requisites, no change of the organisation's.
        config.clear();
        result = controller->fillOrganizationFromCertificate(head, "a");
        QVERIFY(result.value("ok").toBool());
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Ящик «Лайт»: ООО «Ромашка», ИНН 7712345678, КПП 771201001."));
        // The KPP lands in the account. configChanged, which the fills of the organisation emit,
        // stays silent below.
        QCOMPARE(controller->operators().front().toMap().value("kpp").toString(),
                 QStringLiteral("771201001"));
        QCOMPARE(config.size(), 0);
        const int told = notices.texts.size();
        // For an unknown account the certificate is still read and the result is ok, but there is
        // no box to report on, so no notice is added. The count is taken before the call to show
        // that.
        QVERIFY(controller->fillOrganizationFromCertificate(head, "nobody").value("ok").toBool());
        QCOMPARE(notices.texts.size(), told);

        // A thumbprint that matches no certificate returns "ok" alone, without empty requisites
        // beside it, and the notice says what to do.
        QCOMPARE(controller->fillOrganizationFromCertificate("00"), (QVariantMap{{"ok", false}}));
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Сертификат не найден — вставьте носитель и нажмите «Обновить список»."));
    }

    // The EDO id decides whether there is a text at all; the other requisites are added as far as
    // they are known. The three accounts stand for no id, the id alone, and the full set.
    void ourEdoRequisites() {
        data->writeConfig({{"operators", QJsonArray{connectionAccountOf("none", "edo-lite"),
                                                    connectionAccountOf("bare", "edo-lite", {{"edoId", "2LT-1"}}),
                                                    connectionAccountOf("full", "edo-lite",
                                                              {{"edoId", "2LT-2"},
                                                               {"inn", "7712345678"},
                                                               {"kpp", "771201001"},
                                                               {"orgName", "ООО «Ящик»"}})}}});
        auto controller = data->make();
        // A known text is put on the clipboard first. It shows that a copy with nothing to give
        // leaves the clipboard as it was and does not empty it.
        QGuiApplication::clipboard()->setText("before");
        Notices notices(*controller);
        QCOMPARE(controller->edoRequisitesText("none"), QString());
        controller->copyEdoRequisites("none");
        QCOMPARE(
            notices.texts.last(),
            QStringLiteral(
                "Идентификатор участника ЭДО ещё не известен — нажмите «Проверить связь» у этого ящика."));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        const QString lite = catalogTitle("edo-lite");
        // Lines without data are left out altogether: with no organisation and no INN the operator
        // follows straight after the heading.
        QCOMPARE(controller->edoRequisitesText("bare"),
                 "Реквизиты для обмена электронными документами (ЭДО)\nОператор ЭДО: " + lite +
                     "\nИдентификатор участника ЭДО: 2LT-1");
        const QString full =
            "Реквизиты для обмена электронными документами (ЭДО)\nОрганизация: ООО «Ящик»\nИНН: "
            "7712345678, КПП: 771201001\nОператор ЭДО: " +
            lite + "\nИдентификатор участника ЭДО: 2LT-2";
        QCOMPARE(controller->edoRequisitesText("full"), full);
        // The copy must equal edoRequisitesText word for word, so the same string is compared for
        // both.
        controller->copyEdoRequisites("full");
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Реквизиты ЭДО скопированы — вставьте их в письмо контрагенту."));
        QCOMPARE(QGuiApplication::clipboard()->text(), full);
    }

    // The rows settle how one period is made from many accounts: disabled ones are left out, a
    // value of zero or less counts as 120, the smallest remaining one wins, and the result is not
    // below 60 seconds. With no enabled account it is 120.
    void pollPeriod_data() {
        QTest::addColumn<QJsonArray>("accounts");
        QTest::addColumn<int>("seconds");
        // The id is made from the period and the state, such as "300on" or "10off", which is
        // unique as long as a row does not repeat the same pair.
        auto account = [](bool enabled, int poll) {
            return QJsonObject{{"id", QString::number(poll) + (enabled ? "on" : "off")},
                               {"kind", "folder"},
                               {"enabled", enabled},
                               {"poll", poll}};
        };
        QTest::newRow("no account") << QJsonArray{} << 120;
        // 30 is raised to the lower limit of 60.
        QTest::newRow("one of 30") << QJsonArray{account(true, 30)} << 60;
        // 90 is the smaller of the two enabled periods. Were the disabled 10 counted, the limit
        // would turn it into 60, so the row tells the two outcomes apart.
        QTest::newRow("300, 90 and a disabled 10")
            << QJsonArray{account(true, 300), account(true, 90), account(false, 10)} << 90;
        QTest::newRow("all disabled") << QJsonArray{account(false, 70), account(false, 80)} << 120;
        // 0 becomes 120 before the smallest is sought, and 120 is less than 200. Taken as a plain
        // number, 0 would win and be raised to 60.
        QTest::newRow("0 counts as 120") << QJsonArray{account(true, 0), account(true, 200)} << 120;
        QTest::newRow("-5 counts as 120") << QJsonArray{account(true, -5)} << 120;
    }
    // The accounts are written before the controller is made, since it reads them from the
    // configuration.
    void pollPeriod() {
        QFETCH(QJsonArray, accounts);
        QFETCH(int, seconds);
        data->writeConfig({{"operators", accounts}});
        auto controller = data->make();
        // The rows give seconds and the controller gives milliseconds: 90 becomes 90000.
        QCOMPARE(controller->pollInterval(), seconds * 1000);
    }

private:
    // Lives as long as the test object and removes its directory with it, so the certificates last
    // through the whole run.
    QTemporaryDir store;
    // The thumbprints of the two store certificates, set once in initTestCase and not changed by
    // the tests.
    QString head;
    QString entrepreneur;
    // Made by init and released by cleanup, so it is valid during a test but not in initTestCase.
    std::unique_ptr<DataFolder> data;
    // Filled by openUrl. It is not reset between tests, so it has to be cleared before each action
    // whose URLs are compared.
    QStringList opened;
};

// The clipboard and QDesktopServices need a GUI application object, which this macro creates when
// the GUI module is in use. The .moc file is included below because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_MAIN(ConnectionsTest)
#include "edo_controller_connections_test.moc"
