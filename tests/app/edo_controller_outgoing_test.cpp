// Sending unformalized documents, the outgoing journal and the counterparty
// members of the controller: the checks of a send in their order, sends
// against the EDO Lite stand-in (refused and accepted), the journal rows
// built from a real database, the journal read once per change, and the
// mailbox search, invitations and contacts book through the scripted
// operator and the EDO Lite stand-in.
#include "edo/net/http_client.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_edolite.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

#include <QDateTime>

using namespace edoctl_test;
using edo::testing::EdoLiteStandin;
using edo::testing::ScriptedOperator;

namespace {

// The certificate store is made with this PIN and answerPins replies with it, so the two uses must
// agree or no signature or login in these tests can open the key.
const QString kOutgoingPin = QStringLiteral("2468");
// The two EDO Lite tests script different replies for this path: an empty item list for a
// recipient nobody knows, and one participant for a search by INN.
const std::string kSuggestions = "/bff-elk/g/edo-api/api/v1/participants/suggestions";
const std::string kSendNf = "/bff-elk/g/edo-api/api/v1/web/outgoing-documents/nf";

// An invitedBy equal to the box's own id means that the other side sent the invitation.
// findBoxesRules uses this for "2BE-inv", while "2BE-wait" leaves it empty and is shown as waiting
// for an answer.
edo::CounterpartyBox box(const std::string& id, const std::string& state, const std::string& invitedBy = {}) {
    edo::CounterpartyBox b;
    b.id = id;
    b.operatorName = "Оператор";
    b.name = "ООО Бета";
    b.state = state;
    b.invitedBy = invitedBy;
    return b;
}

// The name also forms the box id, so "A" gives "2BM-A". A time of 0 stands for unknown and comes
// out as an empty date in the rows, which contactsOrderAndTitles checks.
edo::CounterpartyContact contact(const std::string& name, const std::string& state, bool invitedUs = false,
                                 int64_t at = 0) {
    edo::CounterpartyContact c;
    c.boxId = "2BM-" + name;
    c.name = name;
    c.state = state;
    c.invitedUs = invitedUs;
    c.at = at;
    return c;
}

} // namespace

// Qt Test runs initTestCase once and wraps each test slot in init and cleanup, so the certificate
// store is shared while the data folder, script and controller are fresh. A test sets its script,
// calls startScripted or startEdoLite, and then drives the controller, reaching the operator
// behind it through ops.
class OutgoingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        // Made once for the whole class and then named by thumbprint in each configuration. The
        // environment variable must point at the same folder before a controller looks for the
        // certificate.
        thumbprint = makeStoreCertificate(root.filePath("store"), kOutgoingPin);
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(root.filePath("store")));
        // The maker replaces the construction of Platforma accounts only. For other kinds it
        // returns an empty pointer, and the folder and EDO Lite tests still get their own
        // connections, so an empty result leaves the choice to the factory.
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "platforma-edo")
                return {};
            auto made = std::make_shared<ScriptedOperator>(&account.settings);
            made->descriptor = {"platforma-edo", "Платформа ЭДО", "", true};
            // Our own box id comes from the account settings, so startScripted("2BM-ourbox")
            // reaches the operator this way and a call without an argument leaves it empty. The
            // rule about boxes of the same operator depends on it.
            made->learnedBoxId = account.settings.boxId;
            // The script runs while the operator is being made, so a test has to assign it before
            // startScripted. Later changes go straight to the object kept in ops.
            if (script)
                script(*made);
            // Sharing ownership with the controller lets a test change failure, boxes or
            // contactList between two calls and read what was recorded. A second operator made for
            // the same account id would replace the first here.
            ops[account.id] = made;
            return made;
        });
    }
    // The maker captures this, so it is taken out before the test object goes away.
    void cleanupTestCase() { edo::setOperatorMaker({}); }
    void init() {
        // The clock is fixed before any controller exists, so that the times it records and the
        // dates the tests expect do not depend on the day of the run.
        fixClock();
        data = std::make_unique<DataFolder>();
        // Without this reset the script of one test would also shape the operator made in the
        // next.
        script = {};
    }
    void cleanup() {
        controller.reset();
        server.reset();
        data.reset();
        ops.clear();
        edo::net::setTrustedCaFile("");
    }

    // --- Sending -------------------------------------------------------------

    void canSendFileByExtension() {
        startScripted();
        const QString pdf = data->path("Договор.pdf");
        writeFile(pdf, "%PDF-1.4");
        // The only dot is in the folder name. Taking everything after the last dot of the whole
        // path would give "2/README" as an extension, so the check has to look at the file name
        // alone.
        const QString folderWithDot = data->path("v1.2/README");
        struct Case {
            QString path;
            bool expected;
        };
        // The check goes by extension and not by presence: the JPG is not created by the test and
        // still passes. That case also covers upper case and outer spaces, and the second case a
        // file URL in place of a path.
        const Case cases[] = {{pdf, true},
                              {QUrl::fromLocalFile(pdf).toString(), true},
                              {QStringLiteral("  /tmp/СКАН.JPG "), true},
                              {folderWithDot, false},
                              {QStringLiteral("/tmp/program.exe"), false},
                              {QStringLiteral("   "), false},
                              {QString(), false}};
        for (const Case& c : cases)
            QVERIFY2(controller->canSendFile(c.path) == c.expected, qPrintable(c.path));
    }

    // Each refusal is one message, nothing sent, the status line untouched;
    // the file is checked first, then the date, then the recipient.
    void sendChecksInOrder() {
        startScripted();
        const QString pdf = data->path("Акт.pdf");
        writeFile(pdf, "%PDF-1.4");
        struct Case {
            QVariantMap request;
            QString message;
        };
        // Several cases break more than one rule, which is what proves the order. A missing file
        // is reported although no recipient is given, and so is a bad date. "3.2.2026" is refused
        // while "03.02.2026" gets past the date check, so day and month need two digits.
        const Case cases[] = {
            {{{"recipient", ""}}, "Укажите файл документа."},
            {{{"file", "   "}, {"recipient", "2BM-1"}}, "Укажите файл документа."},
            {{{"file", data->path("нет.pdf")}}, "Файл не найден: " + data->path("нет.pdf")},
            {{{"file", QUrl::fromLocalFile(data->path("нет.pdf")).toString()}},
             "Файл не найден: " + data->path("нет.pdf")},
            {{{"file", pdf}, {"date", "3.2.2026"}}, "Дата документа не разобрана. Формат: 27.08.2026"},
            {{{"file", pdf}, {"date", "2026-02-03"}}, "Дата документа не разобрана. Формат: 27.08.2026"},
            {{{"file", pdf}, {"date", "03.02.2026"}, {"recipient", "  "}},
             "Не указан получатель: нужен идентификатор абонента ЭДО (GID)."},
        };
        Notices notices(*controller);
        for (const Case& c : cases) {
            notices.texts.clear();
            // The spies are made anew for each case, so their counts start at zero. No journal
            // signal may come even for a refusal, because a request that fails these checks was
            // never a send.
            QSignalSpy statusSpy(controller.get(), &EdoController::statusChanged);
            QSignalSpy journalSpy(controller.get(), &EdoController::outgoingChanged);
            controller->sendUnformalized(c.request);
            QCOMPARE(notices.texts, QStringList{c.message});
            QCOMPARE(statusSpy.count(), 0);
            QCOMPARE(journalSpy.count(), 0);
        }
        // lastSent keeps its default value until the operator is given a document, so an empty
        // file name after all the cases shows that none of them got that far.
        QVERIFY(ops.at("box")->lastSent.fileName.empty());
        QVERIFY(controller->unformalizedSent().isEmpty());
    }

    // What the form gives is what the operator is asked for: the flags
    // default to true, a blank label becomes the default label, the date
    // is read as a day.
    void sendPassesTheForm() {
        startScripted();
        const QString pdf = data->path("Акт сверки.pdf");
        writeFile(pdf, "%PDF-1.4");
        Notices notices(*controller);
        // The request leaves out "sign" and "counterSignature" to exercise their defaults, and the
        // spaces around the recipient and topic must be trimmed before the operator sees them: "
        // 2BM-77 " arrives as "2BM-77".
        controller->sendUnformalized({{"file", QUrl::fromLocalFile(pdf).toString()},
                                      {"recipient", " 2BM-77 "},
                                      {"recipientName", "ООО Бета"},
                                      {"topic", " Акт "},
                                      {"number", "42"},
                                      {"date", "03.02.2026"},
                                      {"label", "   "}});
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ отправлен и подписан. № у оператора: doc-1"));
        // This is a reference into the scripted operator and not a copy, so the fields have to be
        // checked before the next send overwrites them.
        const edo::UnformalizedOutgoing& sent = ops.at("box")->lastSent;
        QCOMPARE(QString::fromStdString(sent.recipientBoxId), QStringLiteral("2BM-77"));
        QCOMPARE(QString::fromStdString(sent.label), QStringLiteral("Неформализованный"));
        QCOMPARE(QString::fromStdString(sent.topic), QStringLiteral("Акт"));
        QVERIFY(sent.counterSignature);
        QCOMPARE(sent.date, edo::parseDate("03.02.2026"));

        // The second request gives only what is required and turns both flags off. The missing
        // topic serves the later check that the file name is shown in its place.
        controller->sendUnformalized(
            {{"file", pdf}, {"recipient", "2BM-77"}, {"sign", false}, {"counterSignature", false}});
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Документ отправлен без подписи. № у оператора: doc-1"));
        QVERIFY(!ops.at("box")->lastSent.counterSignature);
        // The latest send comes first: row 0 is the unsigned one without a topic, row 1 the signed
        // one with the topic "Акт".
        const QVariantList sentRows = controller->unformalizedSent();
        QCOMPARE(sentRows.size(), 2);
        QCOMPARE(sentRows[0].toMap().value("signed").toBool(), false);
        QCOMPARE(sentRows[1].toMap().value("signed").toBool(), true);
        QCOMPARE(sentRows[1].toMap().value("topic").toString(), QStringLiteral("Акт"));
        QCOMPARE(sentRows[1].toMap().value("date").toString(), QStringLiteral("03.02.2026"));
        // No subject: the file name stands in for it in both lists.
        QCOMPARE(sentRows[0].toMap().value("topic").toString(), QStringLiteral("Акт сверки.pdf"));
        QCOMPARE(controller->outgoing().first().toMap().value("title").toString(),
                 QStringLiteral("Акт сверки.pdf"));
    }

    // Against the EDO Lite stand-in: a send the operator refuses is still
    // journaled as failed in both lists; an accepted one goes out signed.
    void refusedAndAcceptedSendsAgainstEdoLite() {
        startEdoLite();
        const QString pdf = data->path("Договор.pdf");
        writeFile(pdf, "%PDF-1.4 договор");
        // The participant search finds nobody and no reply has been set yet for the sending path,
        // so the first send cannot succeed. Only the start of the notice is compared, since the
        // rest is the reason given for the refusal.
        server->setReply(kSuggestions, {200, R"({"items":[]})"});
        Notices notices(*controller);
        QSignalSpy sentSpy(controller.get(), &EdoController::unformalizedChanged);
        controller->sendUnformalized(
            {{"file", pdf}, {"recipient", "2BM-7701234567-x"}, {"topic", "Договор"}});
        QVERIFY(notices.texts.last().startsWith(QStringLiteral("Документ не отправлен: ")));
        // A failed send also changes the list of sent documents, so the signal has to come exactly
        // once. Otherwise a view would not show the failed row.
        QCOMPARE(sentSpy.count(), 1);
        QVERIFY(controller->status().isEmpty());
        QVariantMap failed = controller->unformalizedSent().value(0).toMap();
        QCOMPARE(failed.value("ok").toBool(), false);
        QVERIFY(!failed.value("error").toString().isEmpty());
        QVariantMap row = controller->outgoing().value(0).toMap();
        QCOMPARE(row.value("kind").toString(), QStringLiteral("file"));
        QCOMPARE(row.value("kindTitle").toString(), QStringLiteral("Свой документ"));
        QCOMPARE(row.value("ok").toBool(), false);
        QCOMPARE(row.value("error").toString(), failed.value("error").toString());
        // With neither a name nor an INN for the recipient, the journal puts the box id given in
        // the request into the INN column.
        QCOMPARE(row.value("partyInn").toString(), QStringLiteral("2BM-7701234567-x"));

        // Sending takes two steps at this operator: the document is created first, and the id from
        // that reply, 555, then forms the path to which the signature is posted. The replies must
        // agree on the id or the signature request would miss its reply.
        server->setReply(kSendNf, {201, R"({"id":"555"})"});
        server->setReply("/bff-elk/g/edo-api/api/v1/outgoing-documents/555/signature", {200, "{}"});
        controller->sendUnformalized({{"file", pdf}, {"recipient", "2LT-12ab"}});
        QCOMPARE(notices.texts.last(), QStringLiteral("Документ отправлен и подписан. № у оператора: 555"));
        // Exactly one request shows both that the signature was sent and that it was not repeated.
        QCOMPARE(server->requestsTo("/bff-elk/g/edo-api/api/v1/outgoing-documents/555/signature").size(), 1u);
        row = controller->outgoing().value(0).toMap();
        QCOMPARE(row.value("ok").toBool(), true);
        QCOMPARE(row.value("error").toString(), QString());
        QCOMPARE(controller->unformalizedSent().value(0).toMap().value("docId").toString(),
                 QStringLiteral("555"));
    }

    // A connection that cannot take a send, a search or an invitation says so
    // before any login or signature: no PIN is asked, nothing is written to
    // the journal, and the refusal is one notice.
    void nothingIsSignedThatCannotGo() {
        const QString pdf = data->path("Договор.pdf");
        writeFile(pdf, "%PDF-1.4 договор");
        struct Case {
            const char* name;
            bool edoLite;
            // The action takes the controller as an argument because the controller is rebuilt for
            // each case, after this table has been filled.
            std::function<void(EdoController&)> act;
            QString notice;
        };
        const Case cases[] = {
            {"folder: a signed send", false,
             [&](EdoController& c) {
                 c.sendUnformalized({{"file", pdf}, {"recipient", "2BM-1"}});
             },
             "Документ не отправлен: Этот оператор ЭДО не умеет отправлять неформализованные документы."},
            {"folder: an unsigned send", false,
             [&](EdoController& c) {
                 c.sendUnformalized({{"file", pdf}, {"recipient", "2BM-1"}, {"sign", false}});
             },
             "Документ не отправлен: Этот оператор ЭДО не умеет отправлять неформализованные документы."},
            {"folder: a box search", false, [](EdoController& c) { c.findBoxes("7701234567", ""); },
             "Поиск не удался: Этот оператор не ищет ящики контрагентов."},
            {"folder: an invitation", false, [](EdoController& c) { c.inviteBox("2BM-1"); },
             "Приглашение не отправлено: Этот оператор не рассылает приглашения к обмену."},
            // Said once: the connection's reason, not the reason and again the
            // same reason after "not received".
            {"folder: the contacts book", false, [](EdoController& c) { c.contacts(); },
             "Список контрагентов: Этот оператор не показывает список контрагентов."},
            {"EDO Lite: an unsigned send", true,
             [&](EdoController& c) {
                 c.sendUnformalized({{"file", pdf}, {"recipient", "2LT-1"}, {"sign", false}});
             },
             "Документ не отправлен: ЭДО Лайт (ЦРПТ) отправляет неформализованный документ только с подписью "
             "— "
             "включите «Подписать своей ЭП»."},
        };
        for (const Case& c : cases) {
            // The controller of the previous case is dropped before its server and before the
            // configuration is rewritten. Resetting the server also matters for the folder cases,
            // since a null server is what skips the check of requests below.
            controller.reset();
            server.reset();
            if (c.edoLite) {
                // Not logged in: a login would open the key and ask for its PIN.
                const QJsonObject lite = serveEdoLite(*data, "unsigned", thumbprint, ca, server);
                QVERIFY(server->running());
                QJsonObject config = folderConfig(*data, thumbprint, QString());
                config.insert("operators", QJsonArray{lite});
                data->writeConfig(config);
            } else {
                data->writeConfig(folderConfig(*data, thumbprint, QString()));
            }
            controller = data->make();
            int pins = 0;
            // If a PIN is asked for after all, the call is not left waiting: the request is
            // counted and then cancelled on the next turn of the event loop. The test then fails
            // on the count and does not hang.
            connect(controller.get(), &EdoController::pinRequested, controller.get(), [&pins, this] {
                ++pins;
                QTimer::singleShot(0, controller.get(), [this] { controller->cancelPin(); });
            });
            Notices notices(*controller);
            c.act(*controller);
            // The whole list is compared, so a second notice with the same reason fails the case
            // just as a wrong text does.
            QVERIFY2(notices.texts == QStringList{c.notice}, qPrintable(notices.texts.join(" | ")));
            QVERIFY2(pins == 0, c.name);
            QVERIFY2(controller->unformalizedSent().isEmpty(), c.name);
            // The folder connection delivers by writing files, so its outbox is checked on disk as
            // well as the journal.
            QVERIFY2(QDir(data->outbox()).entryList(QDir::Files).isEmpty(), c.name);
            // An empty request list for EDO Lite rules out the login too, and not only the
            // document.
            if (server)
                QVERIFY2(server->requests().empty(), c.name);
        }
    }

    // What the send form is told of each connection before it asks anything.
    void sendAbilitiesOfEachConnection() {
        struct Case {
            const char* name;
            QJsonArray operators;
            QString operatorId;
            QVariantMap expected;
        };
        const QJsonObject lite{{"id", "lite"},    {"kind", "edo-lite"},  {"title", "ЭДО Лайт"},
                               {"enabled", true}, {"host", "127.0.0.1"}, {"cert", thumbprint}};
        const QJsonObject platforma{{"id", "box"},
                                    {"kind", "platforma-edo"},
                                    {"title", "Платформа"},
                                    {"enabled", true},
                                    {"cert", thumbprint}};
        // A copy of the Platforma account that differs only in its id and in being disabled, so
        // any difference in the result comes from the disabled flag.
        QJsonObject off = platforma;
        off.insert("id", "off");
        off.insert("enabled", false);
        // With no id given, the answer is known only if a single enabled connection is left. Two
        // enabled ones give known = false, while a disabled one beside the folder does not count
        // and the folder is chosen. Naming the disabled account gives known = false as well.
        const Case cases[] = {
            {"folder",
             QJsonArray{folderAccount(*data)},
             "",
             {{"known", true},
              {"send", false},
              {"sendUnsigned", false},
              {"search", false},
              {"note", "Подключение «Папка обмена» не отправляет неформализованные документы и не ищет ящики "
                       "контрагентов. Свои документы уходят через подключение к оператору ЭДО."},
              {"unsignedNote", ""}}},
            {"EDO Lite",
             QJsonArray{lite},
             "lite",
             {{"known", true},
              {"send", true},
              {"sendUnsigned", false},
              {"search", true},
              {"note", ""},
              {"unsignedNote", "Подключение «ЭДО Лайт» отправляет документ только с подписью — включите "
                               "«Подписать своей ЭП»."}}},
            {"Platforma",
             QJsonArray{platforma},
             "",
             {{"known", true}, {"send", true}, {"sendUnsigned", true}, {"search", true}, {"note", ""}}},
            {"two boxes, none chosen", QJsonArray{platforma, folderAccount(*data)}, "", {{"known", false}}},
            {"two boxes, the folder chosen",
             QJsonArray{platforma, folderAccount(*data)},
             "folder-1",
             {{"known", true}, {"send", false}}},
            {"a disabled one and the folder",
             QJsonArray{off, folderAccount(*data)},
             "",
             {{"known", true}, {"send", false}}},
            {"a disabled one named", QJsonArray{off, folderAccount(*data)}, "off", {{"known", false}}},
        };
        for (const Case& c : cases) {
            controller.reset();
            QJsonObject config = folderConfig(*data, thumbprint, QString());
            config.insert("operators", c.operators);
            data->writeConfig(config);
            controller = data->make();
            const QVariantMap offers = controller->sendAbilities(c.operatorId);
            // Only the keys listed for a case are compared, so a case may name just the values
            // that matter to it, and keys added later do not break the others.
            for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
                QVERIFY2(
                    offers.value(it.key()) == it.value(),
                    qPrintable(
                        QString("%1: %2 = %3").arg(c.name, it.key(), offers.value(it.key()).toString())));
        }
    }

    // --- The journal -----------------------------------------------------------

    void journalRowsOfAnswersFilesAndInvitations() {
        startScripted();
        const QString at = QString::number(kMonday);
        const QString dated = QString::number(edo::parseDate("03.02.2026"));
        // The second counterparty has no name, so its INN 7709999999 must appear as the party. The
        // second document below likewise has neither number nor date, which leaves its title
        // empty.
        data->query(
            "INSERT INTO counterparty(id,inn,kpp,name,created_at) VALUES (1,'7701234567','','ООО Ромашка',0),"
            "(2,'7709999999','','',0);");
        data->query("INSERT INTO edo_document(id,operator_id,operator_doc_id,type,direction,number,doc_date,"
                    "counterparty_id,status,received_at,raw_xml) VALUES "
                    "(1,'box','d1','upd','in','42'," +
                    dated +
                    ",1,'new',0,x'00'),"
                    "(2,'box','d2','upd','in','',0,2,'new',0,x'00');");
        // This signature and the 'signed' audit line describe the same act on document 1 and must
        // give one row, not two. One signature and five audit lines are inserted, and five rows
        // are expected.
        data->query("INSERT INTO edo_signature(doc_id,role,cms,cert_thumbprint,signed_at) VALUES "
                    "(1,'buyer',x'3082',''," +
                    at + ");");
        // The payload column has a different meaning for each action: the reason for 'rejected',
        // the operator's error for 'reject_failed' and 'sign_failed', and the invited box for
        // 'invite'. The 'sign_failed' line has time 0, so it sorts last and shows no time.
        data->query("INSERT INTO audit_log(entity,entity_id,action,user,payload,at) VALUES "
                    "('receipt',1,'signed','кассир',''," +
                    at +
                    "),"
                    "('receipt',1,'rejected','кассир','Пересорт'," +
                    at +
                    "),"
                    "('receipt',2,'reject_failed','кассир','Оператор не принял'," +
                    at +
                    "),"
                    "('receipt',2,'sign_failed','кассир','Нет связи',0),"
                    "('invite',0,'sent','кассир','2BE-55'," +
                    at + ");");
        // The rows were inserted behind the controller's back, so it has to be told to read the
        // journal again.
        controller->refresh();
        const QVariantList rows = controller->outgoing();
        QCOMPARE(rows.size(), 5);
        // Newest first: time, then row id.
        const QVariantMap invite = rows[0].toMap();
        QCOMPARE(invite.value("kindTitle").toString(), QStringLiteral("Приглашение к обмену"));
        QCOMPARE(invite.value("party").toString(), QStringLiteral("2BE-55"));
        QCOMPARE(invite.value("title").toString(), QStringLiteral("Приглашение к обмену"));
        // An invitation belongs to no document (its entity id is 0), so there is no account from
        // which to take the operator's title and nothing that could be sent again.
        QCOMPARE(invite.value("operator").toString(), QString());
        QCOMPARE(invite.value("canResend").toBool(), false);
        const QVariantMap rejectFailed = rows[1].toMap();
        QCOMPARE(rejectFailed.value("kindTitle").toString(), QStringLiteral("Отказ — не отправлен"));
        QCOMPARE(rejectFailed.value("error").toString(), QStringLiteral("Оператор не принял"));
        // For a failed refusal the payload must land in the error and not in the reason. The
        // successful one below is the reverse: a reason and no error.
        QCOMPARE(rejectFailed.value("reason").toString(), QString());
        QCOMPARE(rejectFailed.value("title").toString(), QString()); // no number
        QCOMPARE(rejectFailed.value("party").toString(), QStringLiteral("7709999999"));
        const QVariantMap rejected = rows[2].toMap();
        QCOMPARE(rejected.value("kindTitle").toString(), QStringLiteral("Уведомление об уточнении"));
        QCOMPARE(rejected.value("reason").toString(), QStringLiteral("Пересорт"));
        QCOMPARE(rejected.value("error").toString(), QString());
        const QVariantMap signedRow = rows[3].toMap();
        QCOMPARE(signedRow.value("kindTitle").toString(), QStringLiteral("Титул покупателя"));
        QCOMPARE(signedRow.value("title").toString(), QStringLiteral("upd № 42 от 03.02.2026"));
        QCOMPARE(signedRow.value("party").toString(), QStringLiteral("ООО Ромашка"));
        QCOMPARE(signedRow.value("partyInn").toString(), QStringLiteral("7701234567"));
        // The database holds only the account id "box"; the title shown comes from the configured
        // account. Only this row, a buyer's title that was signed, is expected to offer sending
        // again among those checked.
        QCOMPARE(signedRow.value("operator").toString(), QStringLiteral("Платформа"));
        QCOMPARE(signedRow.value("docId").toLongLong(), 1);
        QCOMPARE(signedRow.value("canResend").toBool(), true);
        // The expected text is built through local time as well, so the check holds in any time
        // zone.
        QCOMPARE(signedRow.value("at").toString(),
                 QDateTime::fromSecsSinceEpoch(kMonday).toLocalTime().toString("dd.MM.yyyy HH:mm"));
        const QVariantMap signFailed = rows[4].toMap();
        QCOMPARE(signFailed.value("kindTitle").toString(), QStringLiteral("Титул покупателя — не отправлен"));
        QCOMPARE(signFailed.value("at").toString(), QString());
        QCOMPARE(signFailed.value("canResend").toBool(), false);
    }

    // The journal is read from the database once after each change signal,
    // not at every read.
    void journalReadOncePerChange() {
        startScripted();
        // These first reads matter although the lists are empty: they fill what the controller
        // keeps, so the later inserts can show that it is not read again.
        QCOMPARE(controller->outgoing().size(), 0);
        QCOMPARE(controller->unformalizedSent().size(), 0);
        data->query("INSERT INTO audit_log(entity,entity_id,action,user,payload,at) VALUES "
                    "('invite',0,'sent','кассир','2BE-1',1);");
        // The direct insert raises no signal, so the old, empty list must still be returned.
        // Reading the database each time would give 1 here.
        QCOMPARE(controller->outgoing().size(), 0);
        controller->refresh();
        QCOMPARE(controller->outgoing().size(), 1);
        data->query(
            "INSERT INTO edo_unformalized_out(operator_id,operator_doc_id,recipient_edo_id,recipient_name,"
            "file_name,mime_type,topic,number,doc_date,signed,cert_thumbprint,status,error,sent_at) "
            "VALUES ('box','x','2BM-1','','a.pdf','application/pdf','','',0,0,'','sent','',1);");
        QCOMPARE(controller->unformalizedSent().size(), 0);
        // The signal is emitted by hand, without any send, to show that the signal itself makes
        // the kept list stale.
        emit controller->unformalizedChanged();
        QCOMPARE(controller->unformalizedSent().size(), 1);
    }

    // --- Counterparties --------------------------------------------------------

    void findBoxesRules() {
        script = [](ScriptedOperator& op) {
            // "2BM-own2" shares the prefix 2BM with our box and is ready despite the state NONE.
            // "2BM-est" shares it too but keeps the title of an established exchange. "2B" is
            // shorter than a prefix and must count as a stranger, not as a match.
            op.boxes = {box("2BM-own2", "NONE"),
                        box("2BM-est", "ESTABLISHED"),
                        box("2BE-inv", "AWAIT_APPROVAL", "2BE-inv"),
                        box("2BE-wait", "AWAIT_APPROVAL"),
                        box("2BE-brk", "BROKEN"),
                        box("2BE-none", "NONE"),
                        box("2BE-rej", "REJECTED"),
                        box("2B", "NONE")};
        };
        startScripted("2BM-ourbox");
        QSignalSpy statusSpy(controller.get(), &EdoController::statusChanged);
        const QVariantList rows =
            controller->findBoxes(QStringLiteral("  7701234567 "), QStringLiteral(" 770101001 "));
        // Two changes: the status line is set for the time of the search and cleared afterwards,
        // which the empty status confirms.
        QCOMPARE(statusSpy.count(), 2);
        QVERIFY(controller->status().isEmpty());
        QCOMPARE(ops.at("box")->calls.back(), std::string("findBoxes:7701234567"));
        struct Expected {
            QString title;
            bool ready, canInvite, invitedUs;
        };
        // The rows keep the operator's order, so they are matched by index. A box that waits for
        // an answer cannot be invited again, while a broken or rejected one can. REJECTED has no
        // title of its own in a search and is shown as it stands, unlike in the contacts book.
        const Expected expected[] = {{"тот же оператор — обмен не нужен", true, false, false},
                                     {"обмен настроен", true, false, false},
                                     {"нас пригласили — примите", false, true, true},
                                     {"ждём ответа на приглашение", false, false, false},
                                     {"обмен разорван", false, true, false},
                                     {"обмена нет", false, true, false},
                                     {"REJECTED", false, true, false},
                                     {"обмена нет", false, true, false}};
        QCOMPARE(rows.size(), 8);
        for (int i = 0; i < rows.size(); ++i) {
            const QVariantMap row = rows[i].toMap();
            QCOMPARE(row.value("linkTitle").toString(), expected[i].title);
            QCOMPARE(row.value("ready").toBool(), expected[i].ready);
            QCOMPARE(row.value("canInvite").toBool(), expected[i].canInvite);
            QCOMPARE(row.value("invitedUs").toBool(), expected[i].invitedUs);
            QVERIFY(!row.contains("inn"));
        }
    }

    void findBoxesWithoutOwnBoxAndAfterFailures() {
        // The same kind of box as "2BM-own2" above, but our own id is unknown here. Without it the
        // prefixes cannot be compared, so the box is not taken for one of the same operator.
        script = [](ScriptedOperator& op) { op.boxes = {box("2BM-1", "NONE")}; };
        startScripted();
        Notices notices(*controller);
        QCOMPARE(controller->findBoxes("7701234567", "").value(0).toMap().value("linkTitle").toString(),
                 QStringLiteral("обмена нет"));
        // A failed search that still returns boxes shows them and says so.
        ops.at("box")->failure = {13, "Оператор не ответил.", ""};
        ops.at("box")->boxesDespiteFailure = true;
        ops.at("box")->boxes = {box("2BM-1", "NONE"), box("2BE-2", "NONE")};
        QCOMPARE(controller->findBoxes("7701234567", "").size(), 2);
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Ящики найдены, но состояние обмена не получено: Оператор не ответил."));
        // The failure set above stays in force, so the search now both fails and returns nothing,
        // which leads to a different message from a failure that still has boxes to show.
        ops.at("box")->boxes.clear();
        // The operator's refusal is told once, by the service, with the INN.
        const qsizetype before = notices.texts.size();
        QVERIFY(controller->findBoxes("7701234567", "").isEmpty());
        QCOMPARE(notices.texts.mid(before),
                 QStringList{QStringLiteral("Поиск ящиков по ИНН 7701234567: Оператор не ответил.")});
        // With the failure gone, an empty result is an ordinary answer and the notice says what to
        // do next. The INN has 12 digits here, so the longer form is also seen to pass the check.
        ops.at("box")->failure = {};
        QVERIFY(controller->findBoxes("770123456789", "").isEmpty());
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("По ИНН 770123456789 ящиков ЭДО не найдено ни у Платформы, ни в реестре ФНС. "
                                "Узнайте идентификатор у контрагента."));
    }

    // An INN that is not 10 or 12 digits after trimming is no request.
    void findBoxesInnCheck() {
        startScripted();
        // The operator may already have been called while the controller was set up, so the count
        // is compared with this starting value and not with zero.
        const size_t calls = ops.at("box")->calls.size();
        Notices notices(*controller);
        // The cases are 11 digits, nothing, only spaces, and two strings of the right length 10
        // that are not all digits. The last shows that a space inside the number is not removed,
        // although outer spaces are.
        for (const QString& inn : {QStringLiteral("77012345678"), QStringLiteral(""), QStringLiteral("   "),
                                   QStringLiteral("77012345ab"), QStringLiteral("7701 23456")}) {
            notices.texts.clear();
            QSignalSpy statusSpy(controller.get(), &EdoController::statusChanged);
            QVERIFY(controller->findBoxes(inn, "").isEmpty());
            QCOMPARE(notices.texts, QStringList{"ИНН — 10 цифр у организации или 12 у ИП."});
            QCOMPARE(statusSpy.count(), 0);
        }
        QCOMPARE(ops.at("box")->calls.size(), calls);
    }

    void contactsOrderAndTitles() {
        script = [](ScriptedOperator& op) {
            op.contactList = {contact("A", "ESTABLISHED", false, kMonday),
                              contact("B", "AWAIT_APPROVAL", true),
                              contact("C", "AWAIT_APPROVAL"),
                              contact("D", "BROKEN"),
                              contact("E", "ESTABLISHED"),
                              contact("F", "NONE"),
                              contact("G", "REJECTED")};
        };
        startScripted();
        const QVariantList rows = controller->contacts();
        QStringList order, titles;
        for (const QVariant& row : rows) {
            order << row.toMap().value("name").toString();
            titles << row.toMap().value("linkTitle").toString();
        }
        // Entries that wait for an answer come first, those inviting us ahead of those we wait
        // for. Then come the established ones, and after them the broken and the remaining states.
        QCOMPARE(order, (QStringList{"B", "C", "A", "E", "D", "F", "G"}));
        QCOMPARE(titles, (QStringList{"приглашает нас", "ждём ответа", "обмен настроен", "обмен настроен",
                                      "обмен разорван", "NONE", "приглашение отклонено"}));
        QCOMPARE(rows[2].toMap().value("at").toString(), QStringLiteral("15.12.2025"));
        QCOMPARE(rows[0].toMap().value("at").toString(), QString());

        // A failed list with entries still shows them; without entries, nothing.
        Notices notices(*controller);
        ops.at("box")->failure = {12, "Нет связи с оператором.", "timeout"};
        // The third field of a failure is a detail, added in square brackets when it is filled.
        // Failures scripted with an empty detail in other tests show the message alone.
        const QStringList failed{QStringLiteral("Список контрагентов: Нет связи с оператором. [timeout]")};
        QCOMPARE(controller->contacts().size(), 7);
        QCOMPARE(notices.texts, failed);
        notices.texts.clear();
        ops.at("box")->contactList.clear();
        QCOMPARE(controller->contacts().size(), 0);
        QCOMPARE(notices.texts, failed);
    }

    // The book also names whoever sent documents to the box, once, after
    // the operator's entries; one the operator lists is not named twice. A
    // connection that lists nobody still shows them.
    void contactsNameTheSendersOfDocuments() {
        script = [](ScriptedOperator& op) {
            // The listed name differs from the one in the documents, "ООО \"Ромашка\"", but the
            // INN is the same. The two are therefore recognised as one party by INN, not by name.
            edo::CounterpartyContact listed = contact("Ромашка", "ESTABLISHED");
            listed.inn = "7701234567";
            op.contactList = {listed};
            QByteArray beta = plainTitle(QStringLiteral("N-2"), QStringLiteral("13.12.2025"),
                                         QStringLiteral("Носки"), QStringLiteral("ООО \"Бета\""));
            // The replacement must find this exact attribute in the sample title. If the sample's
            // INN changed, nothing would be replaced, both senders would share one INN and the
            // count of two rows below would fail.
            beta.replace("ИННЮЛ=\"7701234567\"", "ИННЮЛ=\"7709999999\"");
            const std::pair<const char*, QByteArray> documents[] = {
                {"d-1", plainTitle(QStringLiteral("N-1"))}, {"d-2", beta}, {"d-3", beta}};
            // A document needs both an entry in the incoming list and its content under the same
            // id. Three documents come from two senders: d-1 from the listed one, d-2 and d-3 from
            // the other, so only one row is added.
            for (const auto& [id, bytes] : documents) {
                edo::IncomingDocumentInfo entry;
                entry.id = id;
                op.incoming.push_back(entry);
                op.contents[id] = edo::Bytes(bytes.begin(), bytes.end());
            }
        };
        startScripted();
        controller->fetchRange({}, {});
        QCOMPARE(controller->documents().size(), 3);
        QVariantList rows = controller->contacts();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toMap().value("name").toString(), QStringLiteral("Ромашка"));
        const QVariantMap sender = rows[1].toMap();
        QCOMPARE(sender.value("name").toString(), QStringLiteral("ООО \"Бета\""));
        QCOMPARE(sender.value("inn").toString(), QStringLiteral("7709999999"));
        QCOMPARE(sender.value("linkTitle").toString(), QStringLiteral("от него приходили документы"));
        // The day is not the document's own date, which was given as 13.12.2025 when the title was
        // built.
        QCOMPARE(sender.value("at").toString(), QStringLiteral("15.12.2025"));
        QCOMPARE(sender.value("invitedUs").toBool(), false);

        Notices notices(*controller);
        ops.at("box")->failure = {12, "Нет связи с оператором.", "timeout"};
        // With the operator's list empty, nothing covers the sender of d-1 any more, so both
        // senders are named, each as written in the documents.
        ops.at("box")->contactList.clear();
        rows = controller->contacts();
        QCOMPARE(notices.texts,
                 QStringList{QStringLiteral("Список контрагентов: Нет связи с оператором. [timeout]")});
        QStringList names;
        for (const QVariant& row : rows)
            names << row.toMap().value("name").toString();
        QCOMPARE(names, (QStringList{"ООО \"Бета\"", "ООО \"Ромашка\""}));
    }

    void invitationsAndAnswers() {
        startScripted();
        ScriptedOperator& op = *ops.at("box");
        Notices notices(*controller);
        QSignalSpy statusSpy(controller.get(), &EdoController::statusChanged);
        // A blank id is dropped silently: no notice and no change of status, unlike a blank INN in
        // a search, which gets a message.
        controller->inviteBox(QStringLiteral("   "));
        QVERIFY(notices.texts.isEmpty());
        QCOMPARE(statusSpy.count(), 0);

        controller->inviteBox(QStringLiteral(" 2BE-9 "));
        QCOMPARE(op.calls.back(), std::string("invite:2BE-9"));
        QCOMPARE(notices.texts.last(), QStringLiteral("Готово."));

        // The map stands for a row handed back from the contacts book, so keys that are not
        // needed, such as "extra", must do no harm. The box id is trimmed here as well, and true
        // means accepting.
        controller->answerInvitation({{"gid", " 2BE-9 "}, {"name", "ООО Бета"}, {"extra", 1}}, true);
        QCOMPARE(op.calls.back(), std::string("accept:2BE-9"));
        QCOMPARE(notices.texts.last(), QStringLiteral("Готово."));
        // The failure stays set for both calls that follow. The operator's text is the same, but
        // the beginning of the notice tells a failed answer from a failed invitation.
        op.failure = {13, "Приглашение уже отозвано.", ""};
        controller->answerInvitation({{"gid", "2BE-9"}, {"invitedUs", true}}, false);
        QCOMPARE(notices.texts.last(), QStringLiteral("Не получилось: Приглашение уже отозвано."));
        controller->inviteBox(QStringLiteral("2BE-9"));
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Приглашение не отправлено: Приглашение уже отозвано."));
        QVERIFY(controller->status().isEmpty());
    }

    // The EDO Lite stand-in: a box it allows sending to is ready; invitations
    // are answered only in its cabinet.
    void counterpartiesAgainstEdoLite() {
        startEdoLite();
        // The box id is put together from two fields of the reply: prefix "2LT" and participant id
        // "4f2c" give "2LT-4f2c".
        server->setReply(kSuggestions,
                         {200, R"({"items":[{"participant":{"inn":"7701234567","name":"ООО Альфа"},)"
                               R"("participant_id_edo":"4f2c","prefix_edo_id":"2LT"}]})"});
        Notices notices(*controller);
        const QVariantList rows = controller->findBoxes("7701234567", "");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toMap().value("gid").toString(), QStringLiteral("2LT-4f2c"));
        QCOMPARE(rows[0].toMap().value("linkTitle").toString(), QStringLiteral("обмен настроен"));
        QVERIFY(rows[0].toMap().value("ready").toBool());
        QCOMPARE(notices.texts.first(), QStringLiteral("Ящики по ИНН 7701234567: найдено 1."));

        // The book is gathered from two replies. "2BM-a" is in both the invitations and the
        // roaming applications and must be listed once, so three entries give two rows.
        server->setReply("/bff-elk/v1/profile/edo/invites",
                         {200, R"({"edoIdEdoLite":"9a1","edoInvites":[{"edoId":"2BM-a","name":"А"}]})"});
        server->setReply("/bff-elk/g/edo/roaming/api/roaming-applications",
                         {200, R"([{"participantEdoId":"2BM-a"},{"participantEdoId":"2BE-b"}])"});
        const QVariantList book = controller->contacts();
        QCOMPARE(book.size(), 2);
        // A row of the book is passed back unchanged, which ties the two methods together:
        // contacts must put into a row the keys that answerInvitation reads.
        controller->answerInvitation(book[0].toMap(), true);
        QVERIFY(notices.texts.last().startsWith(QStringLiteral("Не получилось: ")));
    }

private:
    // One Platforma account over the scripted operator, with our box id.
    void startScripted(const QString& ownBox = {}) {
        QJsonObject account{{"id", "box"},     {"kind", "platforma-edo"}, {"title", "Платформа"},
                            {"enabled", true}, {"cert", thumbprint},      {"poll", 300}};
        // Without an id the key is left out altogether, which is the state of an account that does
        // not know its box.
        if (!ownBox.isEmpty())
            account.insert("boxId", ownBox);
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{account});
        data->writeConfig(config);
        // The maker has to have run by the time the controller is returned, since the tests use
        // ops.at("box") right away. The check at the end catches a missing operator here.
        controller = data->make();
        answerPins(*controller, kOutgoingPin);
        QVERIFY(ops.count("box"));
    }

    void startEdoLite() {
        const QJsonObject lite = serveEdoLite(*data, "outgoing", thumbprint, ca, server);
        QVERIFY(server->running());
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", QJsonArray{lite});
        data->writeConfig(config);
        controller = data->make();
        answerPins(*controller, kOutgoingPin);
        controller->connectOperators();
        QCOMPARE(controller->status(), QStringLiteral("Связь с операторами есть."));
    }

    // Lives as long as the test object, because the certificate store inside it serves all the
    // tests; the data folder below is replaced for each one.
    QTemporaryDir root;
    QString thumbprint;
    std::function<void(ScriptedOperator&)> script;
    std::map<std::string, std::shared_ptr<ScriptedOperator>> ops;
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
    edo::testing::TestCa ca;
    std::unique_ptr<EdoLiteStandin> server;
};

// The test class is declared in a source file and not in a header, so the code moc generates for
// it is included below, after the full class definition.
QTEST_MAIN(OutgoingTest)
#include "edo_controller_outgoing_test.moc"
