// One service call at a time: the PIN bridge with a store key that needs a
// PIN (given, wrong, empty, cancelled) and what happens while it waits, the
// background poll against a loopback EDO Lite stand-in that answers late
// (the event loop turns, members refuse, scans queue, notices keep their
// order, the controller may be destroyed meanwhile), ids learned by a login
// saved at once, and an unchanged field that keeps a login alive.
#include "edo/crypto/discovery.h"
#include "edo/net/http_client.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_edolite.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

using namespace edoctl_test;
using edo::testing::EdoLiteStandin;

namespace {

const QString kBusyPin = QStringLiteral("1234");
const QString kWait = QStringLiteral("Подождите: выполняется предыдущая операция.");
const std::string kList = "/api/v3/true-api/elk/incoming-documents";
const std::string kAuthKey = "/api/v3/true-api/auth/key";

// Answers the next PIN request once the nested wait runs, after `during`.
void answerPin(EdoController& controller, std::function<void()> during, std::function<void()> answer) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&controller, &EdoController::pinRequested, [=](const QString&) {
        QObject::disconnect(*connection);
        QTimer::singleShot(0, [=] {
            if (during)
                during();
            answer();
        });
    });
}

} // namespace

class BusyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(store.isValid());
        thumbprint = makeStoreCertificate(store.path(), kBusyPin);
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(store.path()));
        // A PKCS#11 token (the GOST test module) with a certificate of its own.
        tokenThumbprint = makeStoreCertificate(token.path(), QString(), "token");
        QVERIFY(!tokenThumbprint.isEmpty());
        const QString conf = token.filePath("token.conf");
        writeFile(conf, QStringLiteral("label GOST test token\npin 4321\ncert %1 01\nkey %2 01\n")
                            .arg(token.filePath("token.pem"), token.filePath("token.key"))
                            .toUtf8());
        qputenv("EDO_TEST_TOKEN_CONF", QFile::encodeName(conf));
        edo::setExtraPkcs11Libraries({{"Test", "GOST test token", EDO_TEST_TOKEN_MODULE}});
    }
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
    }
    void cleanup() {
        controller.reset();
        server.reset();
        data.reset();
        edo::setOperatorMaker({});
        edo::net::setTrustedCaFile("");
    }

    // --- The PIN bridge ---------------------------------------------------

    void pinPaths_data() {
        QTest::addColumn<QString>("answer"); // "cancel" cancels
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("failureRow");
        QTest::newRow("provided") << kBusyPin << true << "Документ подписан." << false;
        QTest::newRow("wrong") << "0000" << false
                               << "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN."
                               << true;
        // A refused prompt is the user's choice: no failed answer is recorded,
        // and the signing is said to be cancelled, once and in no words of a
        // failure (the key that did not open for want of the PIN).
        QTest::newRow("empty") << "" << false << "Подпись отменена." << false;
        QTest::newRow("cancelled") << "cancel" << false << "Подпись отменена." << false;
    }
    void pinPaths() {
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, notice);
        QFETCH(bool, failureRow);
        const qlonglong id = openForSigning();
        QSignalSpy prompts(controller.get(), &EdoController::pinRequested);
        QSignalSpy answered(controller.get(), &EdoController::pinAnswered);
        answerPin(*controller, {}, [&] {
            if (answer == QLatin1String("cancel"))
                controller->cancelPin();
            else
                controller->providePin(answer);
        });
        Notices notices(*controller);
        controller->signAndSend();
        QCOMPARE(prompts.size(), 1);
        // The prompt names the document, what goes out and whose key it is:
        // the owner, never the thumbprint.
        QCOMPARE(
            prompts.front().front().toString(),
            QStringLiteral("УПД № УТ-125 от 13.12.2025, ООО \"Ромашка\".\nБудет отправлено подтверждение "
                           "приёмки без замечаний.\nСертификат: Иванов Иван Иванович, ООО «Ромашка».\n"
                           "Введите PIN носителя для сертификата."));
        QCOMPARE(answered.size(), 1);
        QCOMPARE(notices.texts.last(), notice);
        if (!failureRow && !accepted)
            QCOMPARE(notices.texts, QStringList{notice});
        QCOMPARE(controller->opened(), !accepted);
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(id)).value(0),
                 QString::fromLatin1(accepted ? "signed" : "to_accept"));
        QCOMPARE(
            data->query(QStringLiteral("SELECT action FROM audit_log WHERE action='sign_failed'")).size(),
            failureRow ? 1 : 0);
        if (accepted) {
            // A real GOST signature over the title in the outbox.
            const QString title = data->outbox() + "/upd.xml.title.xml";
            QVERIFY(run("openssl", {"cms", "-engine", "gost", "-verify", "-binary", "-inform", "DER", "-in",
                                    data->outbox() + "/upd.xml.title.sgn", "-content", title, "-CAfile",
                                    store.path() + "/signer.pem", "-out", "/dev/null"}));
        }
        // Without a waiting request both answers do nothing.
        controller->providePin("1234");
        controller->cancelPin();
        QCOMPARE(answered.size(), 1);
    }

    void refusedTokenPinWritesNoFailureRow() {
        data->writeConfig(folderConfig(*data, tokenThumbprint, QString()));
        writeFile(data->inbox() + "/upd.xml", standardTitle());
        controller = data->make();
        QVERIFY(!rowOf(controller->certificates(), "thumbprint", tokenThumbprint).isEmpty());
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        controller->open(controller->documents().value(0).toMap().value("id").toLongLong());
        controller->acceptAll();
        controller->createItemsForUnmapped();
        QSignalSpy outgoing(controller.get(), &EdoController::outgoingChanged);
        Notices notices(*controller);
        answerPin(*controller, {}, [&] { controller->cancelPin(); });
        controller->signAndSend();
        // Code 5: the PIN was not entered; no failed answer is recorded, and
        // the signing is said to be cancelled, once.
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Подпись отменена.")});
        QCOMPARE(outgoing.size(), 0);
        QCOMPARE(data->query("SELECT action FROM audit_log WHERE action LIKE '%failed'"), QStringList());
        // The token's PIN signs.
        answerPin(*controller, {}, [&] { controller->providePin("4321"); });
        controller->signAndSend();
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ подписан."));
    }

    void whileAPinIsAwaited() {
        const qlonglong id = openForSigning();
        Notices notices(*controller);
        QSignalSpy scanned(controller.get(), &EdoController::scanned);
        bool tickedWhileWaiting = false;
        QString header;
        answerPin(
            *controller,
            [&] {
                // A tick finds the call waiting and is skipped.
                controller->pollTimer().start(1);
                QTest::qWait(30);
                tickedWhileWaiting = controller->pollRunning();
                controller->pollTimer().start(3600 * 1000);
                // Other calls are refused at once; properties answer. The
                // printed form, which the call in progress may be changing,
                // is empty, without a notice: a query only answers.
                controller->open(id);
                controller->setOrgName("Другая");
                QCOMPARE(controller->printForm(), QString());
                header = controller->header().value("number").toString();
                QVERIFY(controller->opened());
                QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
                // A scan is queued for later.
                QVERIFY(controller->wantsScan());
                QVERIFY(controller->feedScan("0104601234567893215Abc1"));
                QCOMPARE(scanned.size(), 0);
            },
            [&] { controller->providePin("0000"); });
        controller->signAndSend();
        QVERIFY(!tickedWhileWaiting);
        QCOMPARE(header, QStringLiteral("УТ-125"));
        QCOMPARE(controller->orgName(), QStringLiteral("ООО «Тестовая организация»"));
        QCOMPARE(notices.texts,
                 QStringList({kWait, kWait,
                              "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен "
                              "ли PIN."}));
        // The queued scan was fed after the call, in a turn of its own, to the
        // document still open.
        QCOMPARE(scanned.size(), 0);
        QTRY_COMPARE(scanned.size(), 1);
        QCOMPARE(controller->lastScan().value("ok").toBool(), true);
        QVERIFY(controller->lines().front().toMap().value("marksText").toString().startsWith("1/3"));
    }

    void scansThatNoDocumentTook() {
        const qlonglong id = openForSigning();
        Q_UNUSED(id);
        Notices notices(*controller);
        answerPin(
            *controller,
            [&] {
                controller->feedScan("0104601234567893215Abc1");
                controller->feedScan("0104601234567893215Abc2");
            },
            [&] { controller->providePin(kBusyPin); });
        controller->signAndSend(); // signed and closed: no document takes the scans
        QVERIFY(!controller->opened());
        // Told apart from the signing, in a turn of their own.
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ подписан."));
        QTRY_COMPARE(
            notices.texts.last(),
            QStringLiteral("Сканы во время операции не учтены: 2 — нет открытого документа со сверкой."));
        QCOMPARE(notices.texts.count(QStringLiteral("Документ подписан.")), 1);
    }

    // --- The background poll ------------------------------------------------

    void slowPollLeavesTheWindowAlive() {
        connectEdoLite();
        writeFile(data->inbox() + "/good.xml", standardTitle());
        writeFile(data->inbox() + "/broken.xml", "<Файл>");
        server->setReply(kList, {200, R"({"items":[],"has_next_page":false})", "application/json", 2000});
        Notices notices(*controller);
        QSignalSpy documents(controller.get(), &EdoController::documentsChanged);
        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start(10);

        controller->poll();
        QVERIFY(controller->pollRunning());
        QTRY_VERIFY(ticks >= 20); // the event loop turns while the operator answers
        QVERIFY(controller->pollRunning());
        controller->open(1);
        controller->refresh();
        controller->poll();
        QCOMPARE(controller->orgInn(), QStringLiteral("7712345678"));
        QVERIFY(!controller->opened());
        QVERIFY(controller->feedScan("scan-1"));
        QVERIFY(controller->feedScan("scan-2"));
        QCOMPARE(documents.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->pollRunning(), 20000);

        // The worker's notice first, then the controller's outcome, then, in
        // a turn of their own, the scans that came meanwhile.
        QTRY_COMPARE(notices.texts.size(), 6);
        QCOMPARE(notices.texts.mid(0, 3), QStringList({kWait, kWait, kWait}));
        const QStringList after = notices.texts.mid(3);
        QCOMPARE(after.size(), 3);
        QVERIFY2(after[0].startsWith(QStringLiteral("Документ id=broken.xml")), qPrintable(after[0]));
        QCOMPARE(after[1], QStringLiteral("ЭДО: получено новых документов — 1"));
        QCOMPARE(after[2], QStringLiteral(
                               "Сканы во время операции не учтены: 2 — нет открытого документа со сверкой."));
        QCOMPARE(documents.size(), 1);
        QCOMPARE(controller->documents().size(), 1);
    }

    void destroyedMidPoll() {
        connectEdoLite();
        server->setReply(kList, {200, R"({"items":[],"has_next_page":false})", "application/json", 2000});
        controller->setOrgKpp("771201001");
        QFile::remove(data->config());
        int emitted = 0;
        QObject::connect(controller.get(), &EdoController::message, [&] { ++emitted; });
        QObject::connect(controller.get(), &EdoController::documentsChanged, [&] { ++emitted; });
        QObject::connect(controller.get(), &EdoController::loginNeededChanged, [&] { ++emitted; });
        QObject::connect(controller.get(), &EdoController::statusChanged, [&] { ++emitted; });
        controller->poll();
        QTest::qWait(200);
        QVERIFY(controller->pollRunning());
        controller.reset(); // waits for the poll, saves, emits nothing
        QCOMPARE(emitted, 0);
        QCOMPARE(data->readConfig().value("kpp").toString(), QStringLiteral("771201001"));
        QTest::qWait(50); // nothing queued for the gone controller runs
        QCOMPARE(emitted, 0);
    }

    void unchangedFieldsKeepTheLogin() {
        connectEdoLite();
        const size_t logins = server->requestsTo(kAuthKey).size();
        QVERIFY(logins >= 1);
        QSignalSpy operators(controller.get(), &EdoController::operatorsChanged);
        controller->setOperatorField("lite", "host", " 127.0.0.1 ");
        controller->setOperatorField("lite", "title", "ЭДО Лайт ");
        controller->setOperatorField("lite", "port", QString::number(server->port()));
        controller->setOperatorField("lite", "cert", thumbprint);
        QCOMPARE(operators.size(), 0);
        controller->poll();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->pollRunning(), 20000);
        QCOMPARE(server->requestsTo(kAuthKey).size(), logins);
        QVERIFY(!controller->needsLogin());

        // A real change rebuilds the sessions: the poll finds the login gone
        // and, asking no PIN, tells that a login is needed.
        QSignalSpy prompts(controller.get(), &EdoController::pinRequested);
        controller->setOperatorField("lite", "title", "Лайт");
        QCOMPARE(operators.size(), 1);
        controller->poll();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->pollRunning(), 20000);
        QCOMPARE(prompts.size(), 0);
        QVERIFY(controller->needsLogin());
        QCOMPARE(controller->loginHint(),
                 QStringLiteral("Нужен вход по сертификату: Лайт. Носитель спросит PIN один "
                                "раз — до конца сеанса работы кассы."));
    }

    void learnedIdsAreSavedAtOnce() {
        edo::setOperatorMaker([](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "learning")
                return nullptr;
            // Its login teaches the account a box and an EDO id.
            auto op = std::make_shared<edo::testing::ScriptedOperator>(&account.settings);
            op->learnedBoxId = "box-9";
            op->learnedEdoId = "2LT-9";
            return op;
        });
        data->writeConfig({{"operators", QJsonArray{QJsonObject{{"id", "l"}, {"kind", "learning"}}}}});
        controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        // In the file now, not only when the program ends.
        const QJsonObject account = data->readConfig().value("operators").toArray().at(0).toObject();
        QCOMPARE(account.value("boxId").toString(), QStringLiteral("box-9"));
        QCOMPARE(account.value("edoId").toString(), QStringLiteral("2LT-9"));
        QCOMPARE(controller->operators().front().toMap().value("boxId").toString(), QStringLiteral("box-9"));
    }

private:
    // A folder account, the store certificate as the signature and a
    // document polled and opened, every line mapped and accepted.
    qlonglong openForSigning() {
        data->writeConfig(folderConfig(*data, thumbprint, QString()));
        writeFile(data->inbox() + "/upd.xml", standardTitle());
        controller = data->make();
        controller->poll();
        if (!QTest::qWaitFor([&] { return !controller->pollRunning(); }, 10000))
            return 0;
        const qlonglong id = controller->documents().value(0).toMap().value("id").toLongLong();
        controller->open(id);
        controller->acceptAll();
        controller->createItemsForUnmapped();
        return id;
    }

    // An EDO Lite account over TLS on the loopback stand-in, logged in with
    // the store key (its PIN given), and the folder account beside it.
    void connectEdoLite() {
        const QJsonObject lite = serveEdoLite(*data, "main", thumbprint, ca, server);
        QVERIFY(server->running());
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{lite, folderAccount(*data)});
        data->writeConfig(config);
        controller = data->make();
        answerPin(*controller, {}, [&] { controller->providePin(kBusyPin); });
        controller->connectOperators();
        QCOMPARE(controller->status(), QStringLiteral("Связь с операторами есть."));
    }

    QTemporaryDir store;
    QTemporaryDir token;
    QString thumbprint;
    QString tokenThumbprint;
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
    edo::testing::TestCa ca;
    std::unique_ptr<EdoLiteStandin> server;
};

QTEST_MAIN(BusyTest)
#include "edo_controller_busy_test.moc"
