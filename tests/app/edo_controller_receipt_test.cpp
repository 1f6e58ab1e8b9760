// The opened document through the controller: its records, edits, the
// accepted quantity as typed, item mapping, the signing answers with their
// failure rows, documents answered already, refusals, and the printed form
// with its file. A folder account and the built-in test provider sign.
#include "edo/core/item_catalog.h"
#include "edo/service/operator_factory.h"
#include "edo/service/reconciliation.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"


#include <sqlite3.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace edoctl_test;

namespace {

// The full text expected for a document that has its answer. answeredDocumentOpensForViewing
// compares it whole with blocker(), with status() and with the notices of three refused calls, so
// a change of wording in the controller has to be made here too.
const QString kReadOnly = QStringLiteral("По документу уже дан ответ — он открыт только для просмотра.");

// Looks a line up by its own number, not by its place in the list: numbers start at 1 while
// lineAt() counts from 0. An unknown number gives an empty map, whose fields then read as an empty
// string, 0 or false.
QVariantMap lineNo(const EdoController& controller, int no) {
    for (const QVariant& line : controller.lines()) {
        if (line.toMap().value("no").toInt() == no)
            return line.toMap();
    }
    return {};
}

// The shared scripted operator for accounts of the kind "replying": it
// lists two documents, each with a cancellation offer of the seller, builds
// the replies itself and has not reported any transfer to the marking
// system yet.
std::shared_ptr<edo::testing::ScriptedOperator> replyingOperator() {
    // Shared ownership lets the test keep its own pointer while the controller uses the operator,
    // and count the requests it received afterwards.
    auto op = std::make_shared<edo::testing::ScriptedOperator>();
    for (const char* id : {"r-1", "r-2"}) {
        edo::IncomingDocumentInfo entry;
        entry.id = id;
        entry.kind = 0;
        // The offer id is derived from the document id, "offer-r-1" for "r-1", so the two offers
        // stay distinct. A non-empty offer is what the header later shows as cancelOffer together
        // with the reason.
        entry.cancelOfferId = std::string("offer-") + id;
        entry.cancelReason = "Пересорт";
        op->incoming.push_back(entry);
        // The title is stored under the same id the listing names, so a listed document and its
        // content belong together. The Qt byte array is copied byte by byte into the vector the
        // operator keeps.
        const QByteArray bytes = plainTitle(QString::fromLatin1(id));
        op->contents[id] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    return op;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each test and
// each row of a data-driven one, so no test builds on the documents of another. A slot ending in
// _data only supplies rows. The helpers further down are plain private methods and are therefore
// not run as tests.
class ReceiptTest : public QObject {
    Q_OBJECT

private slots:
    // The order matters: the folder must exist before its configuration can be written, the
    // configuration is written before the controller is made from it, and the thumbprint is asked
    // of the finished controller, so the signature field can be filled last only.
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
        data->writeConfig(folderConfig(*data));
        controller = data->make();
        controller->setSignatureField("sign-1", "thumbprint", testThumbprint(*controller));
    }
    // The controller goes first because its inbox, outbox and database lie in the data folder.
    // TMPDIR may point inside that folder after privateTemporaryFolder(), so it is taken back as
    // well; where it was not set, removing it does nothing.
    void cleanup() {
        controller.reset();
        data.reset();
        qunsetenv("TMPDIR");
    }

    // Walks one document through its whole life on the screen: open, scan, accept, edit, scan
    // again, close. The steps build on each other, for instance the last accepted scan must still
    // be there after close(), so they cannot be reordered freely.
    void recordsOfTheOpenedDocument() {
        const qlonglong id = receive(standardTitle());
        QSignalSpy receipt(controller.get(), &EdoController::receiptChanged);
        controller->open(id);
        // Opening must announce the receipt once, not once per record: a screen bound to the
        // signal would otherwise redraw for each part of the document.
        QCOMPARE(receipt.size(), 1);
        const QVariantMap header = controller->header();
        QCOMPARE(header.value("number").toString(), QStringLiteral("УТ-125"));
        QCOMPARE(header.value("date").toString(), QStringLiteral("13.12.2025"));
        QCOMPARE(header.value("type").toString(), QStringLiteral("УПД"));
        QCOMPARE(header.value("sellerInn").toString(),
                 QStringLiteral("ООО \"Ромашка\" · ИНН 7701234567 / КПП 770101001"));
        QCOMPARE(header.value("sellerAddr").toString(), QStringLiteral("г. Москва, ул. Мясницкая, д. 10"));
        QCOMPARE(header.value("buyerInn").toString(),
                 QStringLiteral("ООО «Тестовая организация» · ИНН 7712345678 / КПП 771201001"));
        QVERIFY(header.value("contract").toString().contains(QStringLiteral("17/2025")));
        // The total is the sum of the five lines with tax: 9000.00 + 2400.00 + 1100.00 + 500.00 +
        // 330.00 = 13330.00. The printed form shows the same amounts line by line.
        QCOMPARE(header.value("total").toString(), QStringLiteral("13330.00"));
        QCOMPARE(header.value("markedLines").toInt(), 3);
        QCOMPARE(header.value("status").toString(), QStringLiteral("to_accept"));
        QCOMPARE(header.value("statusTitle").toString(), QStringLiteral("Приёмка начата"));
        QCOMPARE(header.value("docId").toLongLong(), id);
        QCOMPARE(header.value("cancelOffer").toBool(), false);

        struct Expected {
            int no;
            const char* marks;
            bool marked, service, volumeSort;
            int expected;
        };
        for (const Expected& e :
             {Expected{1, "0/3", true, false, false, 3}, Expected{2, "0/2 упак.", true, false, false, 2},
              Expected{3, "не мк.", false, false, false, 0}, Expected{4, "не мк.", false, true, false, 0},
              Expected{5, "без кодов", true, false, true, 0}}) {
            const QVariantMap line = lineNo(*controller, e.no);
            QCOMPARE(line.value("marksText").toString(), QString::fromUtf8(e.marks));
            QCOMPARE(line.value("marked").toBool(), e.marked);
            QCOMPARE(line.value("service").toBool(), e.service);
            QCOMPARE(line.value("volumeSort").toBool(), e.volumeSort);
            QCOMPARE(line.value("expected").toInt(), e.expected);
        }
        QCOMPARE(lineNo(*controller, 3).value("qtyDoc").toString(), QStringLiteral("10"));
        QCOMPARE(lineNo(*controller, 3).value("price").toString(), QStringLiteral("100.00"));

        // Two of three codes scanned; a code that is not in the document.
        QSignalSpy scanned(controller.get(), &EdoController::scanned);
        Notices notices(*controller);
        QVERIFY(controller->wantsScan());
        QVERIFY(controller->feedScan("0104601234567893215Abc1"));
        QVERIFY(controller->feedScan("0104601234567893215Abc2"));
        QCOMPARE(lineNo(*controller, 1).value("marksText").toString(), QStringLiteral("2/3"));
        // The result of feedScan() says that the scan was taken, not that it matched: it is true
        // here although the code is not in the document. The mismatch shows in lastScan() and in a
        // notice, and the signal counts all three scans.
        QVERIFY(controller->feedScan("0104601234567893215Zzz9"));
        QCOMPARE(scanned.size(), 3);
        QCOMPARE(controller->lastScan().value("ok").toBool(), false);
        QCOMPARE(notices.texts.size(), 1); // only the refused scan is told
        QCOMPARE(controller->lastScan().value("message").toString(), notices.texts.front());

        // Totals follow the accepted quantities.
        controller->acceptAll();
        controller->setFactQty(3, "9");
        // A typed quantity makes its own line's record again and keeps the
        // others: every record is what a whole rebuild makes.
        const QVariantList edited = controller->lines();
        QCOMPARE(lineNo(*controller, 3).value("qtyFact").toString(), QStringLiteral("9"));
        // Setting the mode to the value it already has alters no data but makes the records anew.
        // Comparing them with the list taken before shows that the single-line update after the
        // edit left nothing stale.
        controller->setCheckMode(controller->checkMode());
        QCOMPARE(edited, controller->lines());
        QCOMPARE(controller->lineCount(), 5);
        QCOMPARE(controller->lineAt(2), controller->lines().at(2).toMap());
        // Five lines have the indexes 0 to 4, so 5 is just past the end and must give an empty
        // record instead of failing.
        QCOMPARE(controller->lineAt(5), QVariantMap());
        QCOMPARE(controller->discrepancyCount(), static_cast<int>(controller->discrepancies().size()));
        const QVariantMap totals = controller->totals();
        QCOMPARE(totals.value("doc").toString(), QStringLiteral("13330.00"));
        QCOMPARE(totals.value("withDelta").toInt(), 1);
        QCOMPARE(totals.value("lines").toInt(), 5);

        // The edits took the refused scan off; a scan that counted stays.
        QVERIFY(controller->lastScan().isEmpty());
        QVERIFY(controller->feedScan("0104601234567893215Abc3"));
        controller->setFactQty(3, "10");
        QCOMPARE(controller->lastScan().value("ok").toBool(), true);

        // Closing empties the records but keeps the last scan.
        controller->close();
        QVERIFY(!controller->opened());
        QVERIFY(controller->lines().isEmpty());
        QVERIFY(controller->header().isEmpty());
        QVERIFY(!controller->readyToSign());
        QCOMPARE(controller->blocker(), QString());
        QCOMPARE(controller->signableUnmapped(), 0);
        QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
        QVERIFY(!controller->lastScan().isEmpty());
        // This code was accepted earlier while the document was open. With nothing open the scan
        // is not taken at all, and the result is false.
        QVERIFY(!controller->feedScan("0104601234567893215Abc2"));
    }

    void checkModeAndScansWithoutReconciliation() {
        openReceived(standardTitle());
        controller->setCheckMode("FULL"); // only the exact lower-case words count
        QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
        // Blanks around the word are dropped, but letter case is not evened out: " full " is taken
        // while "FULL" above left the mode at "sampling".
        controller->setCheckMode(" full ");
        QCOMPARE(controller->checkMode(), QStringLiteral("full"));
        controller->setFactQty(3, "5");
        QVERIFY(controller->optionsFor(4).isEmpty());  // a line without a discrepancy
        QVERIFY(!controller->optionsFor(3).isEmpty()); // 5 of 10: a shortage
        // With what the decision makes of the answer (a refusal, a remark).
        QCOMPARE(controller->optionsFor(3).front().toMap().keys(),
                 QStringList({"consequence", "key", "recommended", "refuses", "remarked", "title"}));
        // In this mode scans are not wanted, and one that arrives all the same is dropped
        // silently: feedScan() is false, no signal is sent and the user is told nothing.
        controller->setCheckMode("none");
        QVERIFY(!controller->wantsScan());
        QSignalSpy scanned(controller.get(), &EdoController::scanned);
        Notices notices(*controller);
        QVERIFY(!controller->feedScan("0104601234567893215Abc1"));
        QCOMPARE(scanned.size(), 0);
        QVERIFY(notices.texts.isEmpty());
    }

    void signingBlockers() {
        openReceived(standardTitle());
        controller->acceptAll();
        for (int no : {1, 2, 3})
            controller->createItemForLine(no);
        // Line 5 unmapped, nothing undecided; line 4 is a service.
        QVERIFY(!controller->readyToSign());
        QCOMPARE(controller->blocker(),
                 QStringLiteral("Строка 5 («Сахар») не сопоставлена с вашей номенклатурой."));
        QCOMPARE(controller->signableUnmapped(), 1);
        QCOMPARE(controller->unmappedCount(), 1);
        controller->setFactQty(3, "9");
        QCOMPARE(controller->signableUnmapped(), 0);
        QCOMPARE(controller->blocker(),
                 QStringLiteral("Строка 5 («Сахар») не сопоставлена с вашей номенклатурой."));
        controller->createItemForLine(5);
        QVERIFY(controller->blocker().startsWith(QStringLiteral("Не принято решение по расхождению: ")));
        controller->resolve(3, "accept_as_is", "");
        QVERIFY(controller->readyToSign());
        QCOMPARE(controller->blocker(), QString());
    }

    void acceptedQuantityAsTyped_data() {
        // The first column is the text as the user types it, the second the quantity the line must
        // then show. An empty second column marks input that has to be refused, so "0" is an
        // accepted quantity and not a refusal.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fact"); // empty: refused
        QTest::newRow("whole") << "12"
                               << "12";
        QTest::newRow("comma") << " 1,5 "
                               << "1.5";
        QTest::newRow("point") << "2.25"
                               << "2.25";
        QTest::newRow("blanks inside") << "1 234,5"
                                       << "1234.5";
        QTest::newRow("no-break space") << QString("1") + QChar(0x00A0) + "000"
                                        << "1000";
        // Quantities are kept to three decimals and half is rounded up: 0,0005 becomes 0.001,
        // while 0,0004 in the next row becomes 0 and is still accepted.
        QTest::newRow("fourth decimal rounds up") << "0,0005"
                                                  << "0.001";
        QTest::newRow("fourth decimal rounds down") << "0,0004"
                                                    << "0";
        QTest::newRow("separator last") << "2."
                                        << "2";
        QTest::newRow("separator first") << ",5"
                                         << "0.5";
        QTest::newRow("letters") << "abc"
                                 << "";
        QTest::newRow("negative") << "-1"
                                  << "";
        // A sign is refused in either direction, as are letters, units and exponents: after blanks
        // are dropped only digits and one separator may remain.
        QTest::newRow("plus sign") << "+5"
                                   << "";
        QTest::newRow("two separators") << "1,2,3"
                                        << "";
        QTest::newRow("units after the number") << "12шт"
                                                << "";
        QTest::newRow("exponent") << "1e3"
                                  << "";
        QTest::newRow("empty") << "  "
                               << "";
        // Twenty digits are more than a 64-bit integer can hold. The input must be refused as
        // unreadable, not wrapped round or cut to some other quantity.
        QTest::newRow("beyond the range") << "99999999999999999999"
                                          << "";
    }
    void acceptedQuantityAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, fact);
        // Line 5 is counted in kilograms: fractions are allowed.
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        // A known quantity is set first, so that a refused input can be told from an accepted one:
        // after a refusal the line must still show 7. The notices are collected only after this
        // step and so belong to the typed text alone.
        controller->setFactQty(5, "7");
        Notices notices(*controller);
        controller->setFactQty(5, typed);
        if (fact.isEmpty()) {
            // The message quotes the text without its outer blanks, so the row of two blanks is
            // told with nothing between the quotation marks. A refusal gives exactly one notice.
            QCOMPARE(notices.texts,
                     QStringList{
                         QStringLiteral("Количество не разобрано: «%1». Введите число, например 12 или 1,5.")
                             .arg(typed.trimmed())});
            fact = QStringLiteral("7");
        } else {
            QVERIFY(notices.texts.isEmpty());
        }
        QCOMPARE(lineNo(*controller, 5).value("qtyFact").toString(), fact);
        // What was saved comes back when the document is opened again.
        controller->close();
        // Closing and opening again reads the line back from what was stored, so this also shows
        // that a refused input did not overwrite the 7 and that a rounded one was saved as
        // rounded.
        controller->open(id);
        QCOMPARE(lineNo(*controller, 5).value("qtyFact").toString(), fact);
    }

    // Signs a document, opens it again and tries each kind of change on it. The records, the
    // stored quantities and the number of audit rows are taken beforehand, so a silent change
    // shows up both on the screen and in the database.
    void answeredDocumentOpensForViewing() {
        const qlonglong id = receive(standardTitle());
        signDocument(id);
        controller->open(id);
        QCOMPARE(controller->header().value("status").toString(), QStringLiteral("signed"));
        QVERIFY(!controller->readyToSign());
        QCOMPARE(controller->blocker(), kReadOnly);
        const QVariantList lines = controller->lines();
        const QStringList stored = data->query("SELECT qty_fact FROM receipt_line ORDER BY id");
        const int auditRows = data->query("SELECT id FROM audit_log").size();

        // Edits change nothing.
        controller->setFactQty(3, "1");
        controller->acceptAll();
        controller->resolve(3, "reject", "нет");
        controller->mapLine(3, "999", "Чужая позиция");
        controller->createItemsForUnmapped();
        controller->setCheckMode("none");
        QCOMPARE(controller->lines(), lines);
        QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
        QCOMPARE(data->query("SELECT qty_fact FROM receipt_line ORDER BY id"), stored);

        // Answers are refused before the service is asked: no failure row.
        QSignalSpy outgoing(controller.get(), &EdoController::outgoingChanged);
        Notices notices(*controller);
        // Each of the three calls ends in the same text as a notice and as the status. No outgoing
        // signal and no new audit row may follow, because a refusal at this point is not a failed
        // attempt to answer.
        controller->signAndSend();
        controller->signWithoutMapping();
        controller->reject("Не тот товар");
        QCOMPARE(notices.texts, QStringList({kReadOnly, kReadOnly, kReadOnly}));
        QCOMPARE(controller->status(), kReadOnly);
        QCOMPARE(outgoing.size(), 0);
        QCOMPARE(data->query("SELECT id FROM audit_log").size(), auditRows);
        QVERIFY(controller->opened());

        // Sending the stored title again stays possible.
        QFile::remove(data->outbox() + "/upd.xml.title.xml");
        controller->resendSignature(id);
        QCOMPARE(notices.texts.last(), QStringLiteral("Титул покупателя отправлен оператору."));
        QVERIFY(QFile::exists(data->outbox() + "/upd.xml.title.xml"));
    }

    // Goes through three failed signings in one document: a missing mapping, an undecided
    // discrepancy and a missing certificate. The first two are things for the user to finish and
    // leave no trace, while the third was a real attempt to sign and is recorded and announced.
    void failureRows() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        QSignalSpy outgoing(controller.get(), &EdoController::outgoingChanged);
        Notices notices(*controller);

        // Code 20, an unmapped line: no row.
        controller->acceptAll();
        controller->signAndSend();
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Строка 1 («Кроссовки беговые») не сопоставлена с вашей "
                                "номенклатурой."));
        QCOMPARE(controller->status(), notices.texts.last());
        // Code 19, an undecided discrepancy: no row.
        controller->createItemsForUnmapped();
        controller->setFactQty(3, "9");
        controller->signAndSend();
        QVERIFY(notices.texts.last().startsWith(QStringLiteral("Не принято решение по расхождению: ")));
        QCOMPARE(outgoing.size(), 0);
        QVERIFY(failures(id).isEmpty());

        // Code 2, the signature's certificate is not there: a row, its
        // detail cut to 600 bytes, never inside a character.
        controller->resolve(3, "accept_as_is", "");
        // The lengths are chosen so that the limit falls inside a character. "A" takes 1 byte and
        // each Я takes 2 in UTF-8: 299 of them end at byte 599, and the 300th would fill bytes 600
        // and 601. The detail must therefore end after 299 letters, at 599 bytes and not at 600.
        const QString missing = QStringLiteral("A") + QString(350, QChar(u'Я'));
        controller->setSignatureField("sign-1", "thumbprint", missing);
        controller->signAndSend();
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Выбранный сертификат не найден. Вставлен ли носитель?"));
        QCOMPARE(outgoing.size(), 1);
        QCOMPARE(failures(id),
                 QStringList{
                     QStringLiteral("sign_failed|Выбранный сертификат не найден. Вставлен ли носитель? [A") +
                     QString(299, QChar(u'Я')) + "]"});
        // A failed signing must leave the document open with its decisions, so that the user can
        // choose another certificate and try again.
        QVERIFY(controller->opened());
        QCOMPARE(controller->status(), notices.texts.last());
    }

    void signingWithoutMapping() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        controller->acceptAll();
        controller->createItemForLine(5);
        QCOMPARE(controller->unmappedCount(), 3);
        // A failed signing clears the allowance again.
        controller->setSignatureField("sign-1", "thumbprint", "00");
        Notices notices(*controller);
        controller->signWithoutMapping();
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Выбранный сертификат не найден. Вставлен ли носитель?"));
        controller->setSignatureField("sign-1", "thumbprint", testThumbprint(*controller));
        // The certificate is right again, so the missing mapping is the only thing that can stop
        // this plain signing. Had the allowance outlived the failed attempt, the document would go
        // out unmapped without the user asking for it.
        controller->signAndSend();
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Строка 1 («Кроссовки беговые») не сопоставлена с вашей "
                                "номенклатурой."));

        controller->signWithoutMapping();
        // Signed, then the promised cards are made for the unmapped lines.
        QCOMPARE(notices.texts.mid(notices.texts.size() - 2),
                 QStringList({"Документ подписан без сопоставления номенклатуры.", "Заведено карточек: 3"}));
        QVERIFY(!controller->opened());
        QCOMPARE(
            data->query(QStringLiteral("SELECT payload FROM audit_log WHERE action='signed_unmapped' AND "
                                       "entity_id=%1")
                            .arg(id)),
            QStringList{"без сопоставления строк: 3"});
    }

    // There are two ways to a refusal: reject() with a reason, and signAndSend() when a decision
    // on a line calls for it. Both must end with the document stored as "rejected" and the notice
    // of clarification.
    void refusals() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        Notices notices(*controller);
        // A blank reason: nothing is asked of the service.
        controller->reject(" \t ");
        QCOMPARE(notices.texts, QStringList{"Напишите причину отказа — её увидит поставщик."});
        QVERIFY(controller->opened());
        QCOMPARE(QDir(data->outbox()).entryList(QDir::Files), QStringList());

        controller->reject(" Не тот товар ");
        QCOMPARE(notices.texts.mid(1), QStringList({"Отправлено уведомление об уточнении.",
                                                    "Отправлено уведомление об уточнении."}));
        QVERIFY(!controller->opened());
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(id)),
                 QStringList{"rejected"});

        // A signing whose decisions call for a refusal ends in a notice of
        // clarification and says so.
        const qlonglong second = receive(plainTitle("П-2"), "second.xml");
        controller->open(second);
        controller->createItemsForUnmapped();
        controller->setFactQty(1, "5");
        controller->resolve(1, "reject", "половины нет");
        // The list is emptied so that the check for a missing "signed" notice speaks of this
        // signing alone.
        notices.texts.clear();
        controller->signAndSend();
        QCOMPARE(notices.texts.last(), QStringLiteral("Отправлено уведомление об уточнении."));
        QVERIFY(!notices.texts.contains(QStringLiteral("Документ подписан.")));
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(second)),
                 QStringList{"rejected"});
    }

    // What signing sends is named before it is asked for: the answer record
    // follows the decisions as the signing does, the options say which of
    // them refuse the document, and an answered document offers none.
    void theAnswerIsNamedBeforeSigning() {
        const qlonglong id = receive(plainTitle("П-1"));
        controller->open(id);
        controller->createItemsForUnmapped();
        QVERIFY2(controller->answer().isEmpty(), "nothing accepted yet: the shortage is undecided");
        controller->acceptAll();
        QCOMPARE(controller->answer(),
                 (QVariantMap{{"kind", "accept"},
                              {"text", "Будет отправлено подтверждение приёмки без замечаний."}}));

        // 5 of 10 leaves a shortage of 5 without a decision, so the acceptance named a moment ago
        // no longer holds and the answer is empty again.
        controller->setFactQty(1, "5");
        QVERIFY(controller->answer().isEmpty());
        QStringList refusing, remarked;
        for (const QVariant& option : controller->optionsFor(1)) {
            const QVariantMap map = option.toMap();
            if (map.value("refuses").toBool())
                refusing << map.value("key").toString();
            if (map.value("remarked").toBool())
                remarked << map.value("key").toString();
        }
        // A refusing option also carries its remark: request_corrected_upd is in both lists,
        // request_ukd in the second alone. The two flags must therefore be read separately and not
        // as alternatives.
        QCOMPARE(refusing, QStringList{"request_corrected_upd"});
        QCOMPARE(remarked, QStringList({"request_ukd", "request_corrected_upd"}));

        controller->resolve(1, "request_ukd", "бой");
        QCOMPARE(
            controller->answer(),
            (QVariantMap{{"kind", "remarks"},
                         {"text", "Будет отправлено подтверждение приёмки с замечаниями: Носки спортивные: "
                                  "недостача 5 — бой; принято не по документу строк: 1"}}));
        // A later decision on the same line replaces the earlier one. The answer turns from
        // remarks into a refusal, and the count of lines accepted otherwise than by the document
        // drops out of the text.
        controller->resolve(1, "request_corrected_upd", "бой");
        QCOMPARE(controller->answer(),
                 (QVariantMap{
                     {"kind", "refuse"},
                     {"text", "Будет отправлен отказ с уточнением: Носки спортивные: недостача 5 — бой"}}));
        // Signed as named: a refusal.
        Notices notices(*controller);
        controller->signAndSend();
        QCOMPARE(notices.texts.last(), QStringLiteral("Отправлено уведомление об уточнении."));
        QVERIFY(controller->answer().isEmpty());
        controller->open(id);
        QVERIFY2(controller->answer().isEmpty(), "an answered document sends nothing more");
    }

    // Calls that do not apply to a document from a folder account or that name an unknown
    // receiver. Each must come back with an explanation, and the document must still be open at
    // the end.
    void otherAnswers() {
        openReceived(standardTitle());
        Notices notices(*controller);
        const QVariantMap transfer = controller->chzTransfer();
        QCOMPARE(transfer.value("ok").toBool(), false);
        QVERIFY(!transfer.value("error").toString().isEmpty());
        // The receiver is found in spite of the blanks around its name, while the notice repeats
        // the name as given; hence the two blanks after the colon in the expected text.
        controller->exportTo(" archive ");
        controller->exportTo("nowhere");
        QCOMPARE(notices.texts, QStringList({"Передано:  archive ", "Приёмник не найден: nowhere"}));
        controller->answerCancellation(false, "нет");
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Предложения об аннулировании от контрагента по этому документу нет."));
        QVERIFY(controller->opened());
    }

    void cancellationAnswersAndTransferState() {
        auto op = replyingOperator();
        // The maker answers for the kind "replying" and gives null for any other. It is set before
        // the new controller is made, because the account is only then read from the
        // configuration.
        edo::setOperatorMaker([op](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            return account.kind == "replying" ? op : nullptr;
        });
        // The thumbprint has to be asked of the controller that still exists, so the configuration
        // is built before the reset. The old controller is then gone before the file is rewritten,
        // and the new one starts with the operator account in it.
        QJsonObject config = folderConfig(*data, testThumbprint(*controller));
        config.insert("operators", QJsonArray{QJsonObject{{"id", "r"}, {"kind", "replying"}}});
        controller.reset();
        data->writeConfig(config);
        controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(controller->documents().size(), 2);
        QVERIFY(controller->documents().front().toMap().value("cancelOffer").toBool());
        const qlonglong first = controller->documents().at(1).toMap().value("id").toLongLong();
        const qlonglong second = controller->documents().at(0).toMap().value("id").toLongLong();
        Notices notices(*controller);

        controller->open(first);
        QCOMPARE(controller->header().value("cancelOffer").toBool(), true);
        QCOMPARE(controller->header().value("cancelReason").toString(), QStringLiteral("Пересорт"));
        // Not reported yet: told as such, no notice.
        const QVariantMap transfer = controller->chzTransfer();
        QCOMPARE(transfer, (QVariantMap{{"ok", true},
                                        {"state", ""},
                                        {"title", "Сведений о передаче в Честный знак пока нет"},
                                        {"receiptId", ""},
                                        {"details", ""},
                                        {"updated", ""}}));
        QVERIFY(notices.texts.isEmpty());

        // Declining keeps the document open; agreeing closes it.
        controller->answerCancellation(false, " не согласны ");
        QCOMPARE(notices.texts.last(), QStringLiteral("Отказ в аннулировании отправлен."));
        QVERIFY(controller->opened());
        QCOMPARE(controller->header().value("cancelOffer").toBool(), false);
        controller->open(second);
        controller->answerCancellation(true, "");
        QCOMPARE(notices.texts.last(), QStringLiteral("Согласие на аннулирование отправлено."));
        QVERIFY(!controller->opened());
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(second)),
                 QStringList{"cancelled"});
        // One request for the refusal and one for the consent; asking for the transfer state does
        // not add to them.
        QCOMPARE(op->requests.size(), 2u);
        // The maker is set by a free function and not on the controller, so it would outlive this
        // test. An empty one is put back for the tests that follow.
        edo::setOperatorMaker({});
    }

    // --- Item mapping ---------------------------------------------------------

    void mappingLines() {
        openReceived(standardTitle());
        Notices notices(*controller);
        QVERIFY(controller->catalogWritable());
        // A search of blanks finds nothing instead of listing the whole catalog.
        QVERIFY(controller->searchItems("   ").isEmpty());
        controller->mapLine(3, "  ", "x");
        QCOMPARE(notices.texts.last(), QStringLiteral("Не выбрана позиция справочника."));

        edo::OpStatus status;
        edo::CatalogItem socks;
        socks.name = "Носки мужские";
        socks.sku = "S-1";
        // The price is held in hundredths: 9900 is shown as "99.00" in the record found below.
        socks.price = 9900;
        const std::string ref = controller->service()->itemCatalog()->createItem(socks, status);
        const QVariantList found = controller->searchItems(" Носки ");
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.front().toMap(), (QVariantMap{{"ref", QString::fromStdString(ref)},
                                                     {"name", "Носки мужские"},
                                                     {"sku", "S-1"},
                                                     {"gtin", ""},
                                                     {"price", "99.00"},
                                                     {"confidence", 0.4},
                                                     {"reason", "по наименованию"}}));
        // Two inputs are put right here. The blanks around the name are dropped in the line's
        // record, though the notice repeats them, and a ratio of -2 makes no sense for units and
        // is stored as 1.0.
        controller->mapLine(3, QString::fromStdString(ref), " Носки мужские ", -2);
        QCOMPARE(notices.texts.last(), QStringLiteral("Строка 3 сопоставлена:  Носки мужские "));
        QCOMPARE(lineNo(*controller, 3).value("item").toString(), QStringLiteral("Носки мужские"));
        QCOMPARE(data->query("SELECT unit_ratio FROM supplier_item_map WHERE supplier_sku='SOCK-1'"),
                 QStringList{"1.0"});
        // A remembered mapping is offered for the line.
        QCOMPARE(controller->itemCandidates(3).front().toMap().value("reason").toString(),
                 QStringLiteral("по сохранённому соответствию"));
        // A number no line has: saved, rebuilt and told all the same.
        QSignalSpy receipt(controller.get(), &EdoController::receiptChanged);
        // The document has five lines. The call must not fail or be swallowed for number 42: the
        // receipt is announced once and the notice is given as for a line that exists.
        controller->mapLine(42, QString::fromStdString(ref), "Носки");
        QCOMPARE(receipt.size(), 1);
        QCOMPARE(notices.texts.last(), QStringLiteral("Строка 42 сопоставлена: Носки"));
    }

    void creatingItemsForUnmappedLines() {
        openReceived(standardTitle());
        controller->mapLine(3, "1", "x");
        controller->mapLine(5, "1", "x");
        // Line 1's GTIN is in the catalog already; line 2's is not.
        edo::OpStatus status;
        edo::CatalogItem shoes;
        shoes.name = "Кроссовки (справочник)";
        shoes.gtin = "04601234567893";
        controller->service()->itemCatalog()->createItem(shoes, status);
        Notices notices(*controller);
        controller->createItemsForUnmapped();
        // One summary for the whole pass, no notice per line.
        QCOMPARE(notices.texts, QStringList({"Заведено карточек: 1, привязано к уже заведённым: 1"}));
        QCOMPARE(lineNo(*controller, 1).value("item").toString(), QStringLiteral("Кроссовки (справочник)"));
        // A second pass finds nothing left to bind and must say so; it makes no second card for
        // the same line.
        controller->createItemsForUnmapped();
        QCOMPARE(notices.texts.last(), QStringLiteral("Все строки уже сопоставлены."));
        // The new item carries the document line's requisites.
        const QString ref = lineNo(*controller, 2).value("item").toString();
        // The columns are joined into one string to compare them at once. In SQLite joining with
        // NULL gives NULL, so the match also shows that none of these columns was left unset.
        QCOMPARE(data->query(
                     "SELECT name||'|'||sku||'|'||gtin||'|'||unit_okei||'|'||vat_rate||'|'||is_marked FROM "
                     "item WHERE name='Куртка зимняя'"),
                 QStringList{"Куртка зимняя|JK-1|04601234567800|796|20%|1"});
        QVERIFY(!ref.isEmpty());
    }

    // A document is read off the window's thread: the window's events go on
    // while it is read, the controller says it is busy meanwhile and refuses
    // other calls as in any other wait, and then shows the document. What
    // the screen asks while the document is taken over (its bindings, on the
    // change of the receipt) is answered, not refused; and busy ends only
    // once the document is shown, so what waits for it sees the document.
    // All of it holds as well when the read is done before the window's
    // thread looks for it (the window is then given its turn all the same).
    void theWindowTurnsWhileADocumentIsRead_data() {
        // How long the window's thread waits for the read before it starts to turn its events.
        // With 0 it turns at once; with 60000 the read is over within the wait, and the events
        // must get their turn nevertheless.
        QTest::addColumn<int>("waitMs");
        QTest::newRow("read while the window turns") << 0;
        QTest::newRow("read before the window looked") << 60000;
    }

    void theWindowTurnsWhileADocumentIsRead() {
        QFETCH(int, waitMs);
        controller->setOpenReadWait(waitMs);
        // 300 lines make the read long enough to matter and give a number that cannot be confused
        // with the five lines of the other document.
        const qlonglong large = receive(largeTitle(300, QStringLiteral("L-7")), QStringLiteral("large.xml"));
        const qlonglong other = receive(standardTitle());
        QVERIFY(large > 0 && other > 0);
        Notices notices(*controller);
        QList<bool> busy;
        QList<int> linesWhenIdle;
        // The slot runs at the very moment busy changes, so it sees what a waiting caller would
        // see. When busy ends it notes the line count, or -1 if nothing is open; the single 300
        // expected below means that the document was already in place.
        connect(controller.get(), &EdoController::busyChanged, this, [&] {
            busy << controller->busy();
            if (!controller->busy())
                linesWhenIdle << (controller->opened() ? controller->lineCount() : -1);
        });
        QList<int> unmappedShown;
        QList<bool> openedShown;
        // Stands for the screen's bindings, which ask for values from within the signal. If such a
        // question were refused as a call during a wait, the counts would be wrong and the list of
        // notices would hold more than the one from the second open().
        connect(controller.get(), &EdoController::receiptChanged, this, [&] {
            unmappedShown << controller->unmappedCount();
            openedShown << controller->opened();
        });
        // Both start with the value that fails the test, so the checks below pass only if the
        // queued call really ran and found no document open yet.
        bool turned = false;
        bool openDuring = true;
        // The call is queued, not made: it can run only when open() itself turns the window's
        // events. That is how the test gets a second open() into the middle of the first one
        // without a thread of its own.
        QMetaObject::invokeMethod(
            controller.get(),
            [&] {
                turned = true;
                openDuring = controller->opened();
                controller->open(other); // refused: the first is being read
            },
            Qt::QueuedConnection);
        // What the opening records is written on the reading thread: the
        // window's connection writes nothing.
        sqlite3* windowConnection = controller->service()->database()->handle();
        // sqlite3_total_changes() counts the rows changed through this one connection. Writes made
        // through another connection do not show in it, so an equal count before and after means
        // that the window's thread wrote nothing while opening.
        const int changesBefore = sqlite3_total_changes(windowConnection);
        controller->open(large);
        QCOMPARE(sqlite3_total_changes(windowConnection), changesBefore);
        QVERIFY(turned);
        QVERIFY(!openDuring);
        // Exactly one start and one end: the refused second open() must not switch busy off while
        // the first document is still being read.
        QCOMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(linesWhenIdle, QList<int>{300});
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Подождите: выполняется предыдущая операция.")});
        QVERIFY(controller->opened());
        QVERIFY(!unmappedShown.isEmpty());
        QCOMPARE(unmappedShown.last(), controller->unmappedCount());
        QCOMPARE(unmappedShown.last(), 300);
        QCOMPARE(openedShown.last(), true);
        QCOMPARE(controller->header().value("number").toString(), QStringLiteral("L-7"));
        QCOMPARE(controller->lineCount(), 300);
        QCOMPARE(lineNo(*controller, 300).value("name").toString(), QStringLiteral("Товар 300"));
        QCOMPARE(controller->header().value("status").toString(), QStringLiteral("to_accept"));
    }

    // A line's record is made when the screen first asks for it; a change of
    // the document makes the records it touched again, whether or not they
    // were asked for before it.
    void aLineIsRecordedWhenAskedFor() {
        openReceived(largeTitle(300, QStringLiteral("L-9")));
        QCOMPARE(controller->lineCount(), 300);
        QVERIFY(controller->lineAt(-1).isEmpty());
        QVERIFY(controller->lineAt(300).isEmpty());
        // The last line is asked for first, before its neighbours: a record must not depend on the
        // earlier ones having been made. Indexes 4 and 0 follow, so these three have records
        // before the edits, while index 5 has none.
        QCOMPARE(controller->lineAt(299).value("name").toString(), QStringLiteral("Товар 300"));
        QCOMPARE(controller->lineAt(4).value("qtyFact").toString(), QStringLiteral("0"));
        QCOMPARE(controller->lineAt(0).value("qtyFact").toString(), QStringLiteral("0"));
        QCOMPARE(controller->discrepancyCount(), 300);
        QVERIFY(controller->discrepancyAt(300).isEmpty());
        const QVariantMap shortBefore = controller->discrepancyAt(4);
        QCOMPARE(shortBefore.value("lineNo").toInt(), 5);
        QVERIFY(!shortBefore.value("options").toList().isEmpty());
        // Typed on line 5: as many discrepancies, its own told anew.
        controller->setFactQty(5, "7");
        QCOMPARE(controller->discrepancyCount(), 300);
        QCOMPARE(controller->discrepancyAt(4).value("lineNo").toInt(), 5);
        QVERIFY(controller->discrepancyAt(4).value("summary") != shortBefore.value("summary"));
        // A step makes a change and then looks at one index. The steps run in order on the same
        // document, so a later one starts from the quantities the earlier ones left.
        struct Step {
            const char* what;
            std::function<void()> change;
            int index;
            QString qtyFact;
        };
        const std::vector<Step> steps{
            {"one line typed", [&] { controller->setFactQty(5, "7"); }, 4, "7"},
            {"its neighbour, never asked for", [] {}, 5, "0"},
            {"every line accepted", [&] { controller->acceptAll(); }, 0, "10"},
            {"a line asked for before, typed again", [&] { controller->setFactQty(5, "3"); }, 4, "3"},
        };
        for (const Step& step : steps) {
            step.change();
            const QVariantMap line = controller->lineAt(step.index);
            // Number and quantity are checked together, so a record made for the wrong line is
            // caught too. The message carries the step's name, which a plain comparison inside the
            // loop would not show.
            QVERIFY2(line.value("qtyFact").toString() == step.qtyFact &&
                         line.value("no").toInt() == step.index + 1,
                     qPrintable(QStringLiteral("%1: line %2 shows %3")
                                    .arg(step.what)
                                    .arg(line.value("no").toInt())
                                    .arg(line.value("qtyFact").toString())));
        }
        // Every line accepted, then line 5 short again: its discrepancy is
        // the only one left, told as it is now.
        const QVariantList left = controller->discrepancies();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].toMap().value("lineNo").toInt(), 5);
        QVERIFY(left[0].toMap().value("summary").toString() != shortBefore.value("summary").toString());
        QCOMPARE(controller->discrepancyAt(0), left[0].toMap());
        const QVariantList all = controller->lines();
        QCOMPARE(all.size(), 300);
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(all[i].toMap().value("no").toInt(), i + 1);
        QCOMPARE(all[4].toMap().value("qtyFact").toString(), QStringLiteral("3"));
        QCOMPARE(all[299].toMap().value("qtyFact").toString(), QStringLiteral("10"));
    }

    void itemFromALineWithoutRequisites() {
        // The unit and the tax rate are left out of the title line. The card must still be
        // complete, and the values expected below are the ones it gets by default.
        const QString line = goodsLine(1, QStringLiteral("Гвозди"), {}, "3", "1.00", "3.00", {}, "3.00", {});
        openReceived(titleOf("Г-1", "13.12.2025", {line}, "3.00"));
        controller->createItemForLine(1);
        QCOMPARE(
            data->query("SELECT unit_okei||'|'||vat_rate||'|'||country_code||'|'||is_marked FROM item WHERE "
                        "name='Гвозди'"),
            QStringList{"796|20|643|0"});
    }

    // A card made for a line the seller left without a name is named by the
    // line's GTIN, else by where the line came from; the line is bound under
    // that name, by itself and in the pass over every unmapped line.
    void cardForANamelessLine() {
        const QStringList lines{goodsLine(1, {}, "796", "1", "1.00", "1.00", {}, "1.00",
                                          QStringLiteral(" ГТИН=\"04601234567893\"")),
                                goodsLine(2, {}, "796", "1", "1.00", "1.00", {}, "1.00", {}),
                                goodsLine(3, {}, "796", "1", "1.00", "1.00", {}, "1.00", {})};
        openReceived(titleOf("Б-7", "13.12.2025", lines, "3.00"));
        QCOMPARE(lineNo(*controller, 2).value("name").toString(), QString());
        const QString second =
            QStringLiteral("Товар строки 2 документа № Б-7 от 13.12.2025 (ООО \"Ромашка\")");
        Notices notices(*controller);
        controller->createItemForLine(2);
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Строка 2 сопоставлена: ") + second});
        QCOMPARE(lineNo(*controller, 2).value("item").toString(), second);
        controller->createItemsForUnmapped();
        QTRY_VERIFY(!controller->batchRunning());
        QCOMPARE(
            data->query("SELECT name FROM item ORDER BY id"),
            (QStringList{second, QStringLiteral("Товар 04601234567893"),
                         QStringLiteral("Товар строки 3 документа № Б-7 от 13.12.2025 (ООО \"Ромашка\")")}));
        QCOMPARE(lineNo(*controller, 1).value("item").toString(), QStringLiteral("Товар 04601234567893"));
    }

    // --- Printed form -----------------------------------------------------------

    void printedForm() {
        Notices notices(*controller);
        // With nothing open both calls give an empty string, but only openPrintForm() tells the
        // user, which is why a single notice is expected.
        QCOMPARE(controller->printForm(), QString());
        QCOMPARE(controller->openPrintForm(), QString());
        QCOMPARE(notices.texts, QStringList{"Документ не открыт — печатать нечего."});

        openReceived(standardTitle());
        controller->acceptAll();
        controller->setFactQty(3, "9");
        QString page = controller->printForm();
        // The page is split at its footer. The footer holds the time of printing and is checked by
        // pattern, while everything before it is compared character by character.
        const int footer = page.indexOf(QStringLiteral("<p class=\"sub\">Печатная форма сформирована"));
        QVERIFY(footer > 0);
        QVERIFY(
            QRegularExpression(QStringLiteral("кассой «Улмар» \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\. "))
                .match(page.mid(footer))
                .hasMatch());
        const QString td =
            QStringLiteral("<td style=\"padding:4px 6px;border:1px solid #999;text-align:%1\">%2</td>");
        // Builds one table row the way the page does, with the name on the left and the six other
        // cells on the right. The array of alignments and the cells passed in must both have seven
        // entries.
        auto row = [&](const QStringList& cells) {
            const char* aligns[] = {"right", "left", "right", "right", "right", "right", "right"};
            QString text = QStringLiteral("<tr>");
            for (int i = 0; i < 7; ++i)
                text += td.arg(QLatin1String(aligns[i]), cells[i]);
            return text + QStringLiteral("</tr>");
        };
        const QString expected =
            QStringLiteral(
                "<html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;font-size:12px;"
                "color:#000;background:#fff;margin:24px}h1{font-size:16px;margin:0 0 4px}table{border-"
                "collapse:collapse;width:100%;margin-top:10px}th{padding:4px 6px;border:1px solid #999;"
                "background:#eee;text-align:left}.sub{color:#444;margin:2px 0}.tot{margin-top:10px;"
                "font-weight:bold}</style></head><body><h1>УПД № УТ-125 от 13.12.2025</h1><p "
                "class=\"sub\"><b>Продавец:</b> ООО &quot;Ромашка&quot; · ИНН 7701234567 / КПП "
                "770101001</p><p class=\"sub\">г. Москва, ул. Мясницкая, д. 10</p><p class=\"sub\"><b>"
                "Покупатель:</b> ООО «Тестовая организация» · ИНН 7712345678 / КПП 771201001</p><p "
                "class=\"sub\"><b>Основание:</b> ") +
            controller->header().value("contract").toString().toHtmlEscaped() +
            QStringLiteral(
                "</p><table><tr><th>№</th><th>Наименование</th><th>Кол-во</th><th>Цена</th><th>НДС</th>"
                "<th>Сумма с НДС</th><th>Принято</th></tr>") +
            row({"1", "Кроссовки беговые", "3", "2500.00", "20%", "9000.00", "3"}) +
            row({"2", "Куртка зимняя", "2", "1000.00", "20%", "2400.00", "2"}) +
            row({"3", "Носки спортивные", "10", "100.00", "10%", "1100.00", "9"}) +
            row({"4", "Доставка", "—", "500.00", "без НДС", "500.00", "услуга"}) +
            row({"5", "Сахар", "5", "60.00", "10%", "330.00", "5"}) +
            QStringLiteral(
                "</table><p class=\"tot\">Итого по документу: 13330.00 &#8381;</p><p class=\"tot\">"
                "Расхождения</p><ul><li>Носки спортивные: недостача 1 — решение НЕ принято</li></ul>");
        QCOMPARE(page.left(footer), expected);
        QVERIFY(page.endsWith(QStringLiteral("</body></html>")));

        // No number, no date, a name with markup, no discrepancy block.
        openReceived(titleOf({}, {},
                             {goodsLine(1, "<b>Жирный</b>", "796", "1", "1.00", "1.00", "20%", "1.20", {})},
                             "1.20", false),
                     "bare.xml");
        controller->acceptAll();
        page = controller->printForm();
        QVERIFY(page.contains(QStringLiteral("<h1>УПД № б/н от —</h1>")));
        QVERIFY(page.contains(QStringLiteral("&lt;b&gt;Жирный&lt;/b&gt;")));
        QVERIFY(!page.contains(QStringLiteral("Расхождения")));
        QVERIFY(!page.contains(QStringLiteral("Основание")));
    }

    void printFileInAFolderOfTheUsersOwn() {
        privateTemporaryFolder();
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/ulmar-edo");
        const QString expected = folder + QStringLiteral("/ulmar-edo-%1.html").arg(id);
        // The name is made from the document's id, so printing the same document again meets the
        // same file. It is removed here so that the first print has to create it.
        QFile::remove(expected);
        // A folder left open earlier is closed.
        QVERIFY(QDir().mkpath(folder));
        // The folder is deliberately opened to other users' reading. openPrintForm() has to bring
        // it back to 0700 even though it finds the folder already there, and that is checked
        // below.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        Notices notices(*controller);
        QCOMPARE(controller->openPrintForm(), expected);
        QCOMPARE(QString::fromUtf8(readFile(expected)).left(40), controller->printForm().left(40));
        // The offscreen platform opens no documents: the path is told instead.
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Печатная форма сохранена: ") + expected});
        // lstat() looks at the entry itself and does not go through a link, so the mode read is
        // that of the folder and not of something it may point to.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        // Printing again replaces the same file.
        writeFile(expected, "old");
        QCOMPARE(controller->openPrintForm(), expected);
        QVERIFY(readFile(expected).startsWith("<html>"));

        // A full disk: nothing replaced, and said.
        const QByteArray before = readFile(expected);
        // The operands are evaluated from left to right, so the printing runs before its notice is
        // read. A write that fails must give an empty path and name the file, and the page printed
        // before must stay as it was, down to the last byte.
        QVERIFY(onAFullDisk(100, [&] {
            return controller->openPrintForm().isEmpty() &&
                   notices.texts.last() == QStringLiteral("Не удалось записать ") + expected;
        }));
        QCOMPARE(readFile(expected), before);
    }

    // A link planted where the forms go is never written through: the form
    // goes to a fresh folder of the user's own instead, and still prints.
    void printFolderTakenByALinkIsNotFollowed() {
        privateTemporaryFolder();
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/ulmar-edo");
        // The real folder must be out of the way before a link can take its name.
        QDir(folder).removeRecursively();
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), folder));
        Notices notices(*controller);
        const QString result = controller->openPrintForm();
        // For a link this removes the link and not the folder behind it. It is done before the
        // checks, so that a failing check does not leave the link in place.
        QFile::remove(folder);
        QVERIFY(!result.isEmpty());
        // The replacement lies in the temporary folder under a name that starts with the same
        // prefix. QDir::tempPath() follows TMPDIR on Unix, so it stays within this test's own data
        // folder.
        QVERIFY2(result.startsWith(QDir::tempPath() + QStringLiteral("/ulmar-edo-")), qPrintable(result));
        QVERIFY(readFile(result).startsWith("<html>"));
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Печатная форма сохранена: ") + result});
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    }

private:
    // The temporary and runtime folders of this test alone: the print
    // folder is per user.
    void privateTemporaryFolder() {
        // Both folders are made inside the data folder and disappear with it. It must be called
        // before the first printing, since the place of the forms is derived from these variables.
        QDir().mkpath(data->path("tmp"));
        qputenv("TMPDIR", QFile::encodeName(data->path("tmp")));
        QDir().mkpath(data->path("runtime"));
        ::chmod(QFile::encodeName(data->path("runtime")).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(data->path("runtime")));
    }

    // The title polled from the inbox; the document's id.
    qlonglong receive(const QByteArray& title, const QString& name = QStringLiteral("upd.xml")) {
        // Puts the title into the inbox as a file, polls, and finds the document by the file name,
        // which a folder account uses as the operator's id. Two documents in one test therefore
        // need two names.
        writeFile(data->inbox() + "/" + name, title);
        controller->poll();
        // Polling goes on after poll() returns, so the events are turned until it ends, for ten
        // seconds at most. The result is 0 when the time runs out or no document carries the name.
        if (!QTest::qWaitFor([&] { return !controller->pollRunning(); }, 10000))
            return 0;
        for (const QVariant& row : controller->documents()) {
            const qlonglong id = row.toMap().value("id").toLongLong();
            if (data->query(QStringLiteral("SELECT operator_doc_id FROM edo_document WHERE id=%1").arg(id)) ==
                QStringList{name})
                return id;
        }
        return 0;
    }

    void openReceived(const QByteArray& title, const QString& name = QStringLiteral("upd.xml")) {
        const qlonglong id = receive(title, name);
        controller->open(id);
    }

    // Accepts everything and makes the missing cards first, because signing is refused while a
    // discrepancy is undecided or a line has no item. A check that fails in here returns from this
    // helper alone; the calling test goes on but counts as failed.
    void signDocument(qlonglong id) {
        controller->open(id);
        controller->acceptAll();
        controller->createItemsForUnmapped();
        controller->signAndSend();
        QVERIFY(!controller->opened());
    }

    // Gives "action|payload" for each audit row of the document whose action ends in "failed". The
    // percent sign before that word is left alone by arg(), which replaces only a percent sign
    // followed by a number.
    QStringList failures(qlonglong id) const {
        return data->query(
            QStringLiteral("SELECT action||'|'||payload FROM audit_log WHERE entity='receipt' AND "
                           "entity_id=%1 AND action LIKE '%failed'")
                .arg(id));
    }

    // Declared before the controller, so it is destroyed after it: members go in reverse order,
    // which matches the order cleanup() keeps.
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
};

// Supplies main() with the application object whose events the waits above turn. The generated
// file is included below it because a class with Q_OBJECT that is defined in a source file needs
// its meta-object code in the same unit.
QTEST_MAIN(ReceiptTest)
#include "edo_controller_receipt_test.moc"
