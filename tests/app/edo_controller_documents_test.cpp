// The document list, the incoming files and the boxes, and the calls over
// all connections: the folder road from the inbox to the signed answer, the
// list scoped by the chosen box before its cap, deadlines, the period load,
// importing a file, failed resends.
#include "edo/core/local_database.h"

#include "app/edo_controller_internal.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "edo/formats/upd_reader.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"

using namespace edoctl_test;

namespace {

// The shared scripted operator, for accounts of the kind "recording".
std::shared_ptr<edo::testing::ScriptedOperator> recording;

// The maker reads the global `recording` at each call and holds no copy, so a test can script
// failures or read recorded calls on the same object the service works with. Call this before
// `data->make()`, so that the maker is in place when the service first asks for an operator.
void useRecordingOperator() {
    // A fresh operator for each test, so the periods recorded and the failures scripted by a
    // former one do not carry over.
    recording = std::make_shared<edo::testing::ScriptedOperator>();
    edo::setOperatorMaker([](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
        if (account.kind != "recording")
            return nullptr;
        return recording;
    });
}

// Stores `count` copies of a plain title for an account, one second apart,
// from `first` on; returns their ids.
std::vector<int64_t> storeDocuments(edo::EdoService& service, const std::string& account, int count,
                                    int64_t first, const QString& prefix) {
    // The title is parsed once and saved `count` times, so all rows share the number N and differ
    // only in the operator's document id: the prefix "a-" gives a-0, a-1 and so on. Tests look
    // rows up by that id or by the returned database ids.
    edo::UpdDocument parsed;
    edo::OpStatus status;
    const QByteArray bytes = plainTitle(QStringLiteral("N"));
    edo::parseUpd(std::vector<uint8_t>(bytes.begin(), bytes.end()), parsed, status);
    std::vector<int64_t> ids;
    // One transaction around the loop spares SQLite a commit for each row, which tells with the
    // 10000 rows of the long list. The caller must not have a transaction open on this connection,
    // as SQLite does not nest BEGIN.
    service.database()->exec("BEGIN;");
    for (int i = 0; i < count; ++i) {
        // Moves the shared test clock and leaves it at `first + count - 1`. A test that depends on
        // the time afterwards has to set the clock again.
        testClock() = first + i;
        ids.push_back(service.database()->saveIncomingDocument(
            account, (prefix + QString::number(i)).toStdString(), parsed, {}, status));
    }
    service.database()->exec("COMMIT;");
    return ids;
}

} // namespace

// Each test writes its configuration, makes a controller over a temporary data folder and checks
// it on two sides: through what the window reads (rows, counts, notices) and through SQL on the
// database file. Controllers are locals of the tests, so they are gone before cleanup() removes
// the folder under them.
class DocumentsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and before each row of a data-driven one, so
    // every row of `deadlines` starts with its own folder and a reset clock.
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
    }
    void cleanup() {
        data.reset();
        // The maker goes before the operator it hands out, so at no moment is a maker registered
        // that would return an emptied `recording`.
        edo::setOperatorMaker({});
        recording.reset();
    }

    void folderRoadFromTheInboxToTheSignedAnswer() {
        QJsonObject config = folderConfig(*data);
        config.insert("exchange1c", true);
        config.insert("exchange1cDir", data->path("1c"));
        // The configuration has to be on disk before `make()`, and the inbox file before `poll()`.
        data->writeConfig(config);
        QDir().mkpath(data->path("1c"));
        auto controller = data->make();
        controller->setSignatureField("sign-1", "thumbprint", testThumbprint(*controller));
        Notices notices(*controller);
        writeFile(data->inbox() + "/upd-1.xml", standardTitle());

        controller->poll();
        // A poll goes on after the call returns, so its results may be read only once
        // `pollRunning()` has turned false. QTRY_VERIFY keeps the event loop turning while it
        // waits.
        QVERIFY(controller->pollRunning());
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(notices.texts, QStringList{"ЭДО: получено новых документов — 1"});
        QCOMPARE(controller->status(), QStringLiteral("Новых документов: 1"));
        QCOMPARE(controller->documents().size(), 1);
        QVariantMap row = controller->documents().front().toMap();
        // The database gives the id, so the expected row takes it from the row itself; all the
        // other values are fixed.
        const qlonglong id = row.value("id").toLongLong();
        // Marked goods: three working days to answer, Monday 10:00 to Thursday 10:00.
        const QVariantMap expected{{"id", id},
                                   {"operatorId", "folder-1"},
                                   {"operatorName", "ООО «Тестовая организация»"},
                                   {"number", "УТ-125"},
                                   {"date", "13.12.2025"},
                                   {"type", "УПД"},
                                   {"status", "received"},
                                   {"statusTitle", "Новый"},
                                   {"unsent", false},
                                   {"cancelOffer", false},
                                   {"undelivered", false},
                                   {"supplier", "ООО \"Ромашка\""},
                                   {"supplierInn", "7701234567"},
                                   {"supplierEdoId", ""},
                                   {"lines", 5},
                                   {"marking", true},
                                   {"deadline", "18.12.2025"},
                                   {"hoursLeft", 72},
                                   {"daysLeft", 3},
                                   {"urgent", false},
                                   {"overdue", false},
                                   {"isNew", true}};
        // The whole map is compared, so a key added to the row or dropped from it fails here as
        // well as a changed value. A new field of the list has to be entered in `expected`.
        QCOMPARE(row, expected);
        QCOMPARE(controller->pending(), 1);
        QCOMPARE(controller->boxes().size(), 1);
        QCOMPARE(controller->boxes().front().toMap().value("pending").toInt(), 1);

        // Opening alone moves the document from "received" to "to_accept", and the list shows it
        // without a refresh called by the test.
        controller->open(id);
        QVERIFY(controller->opened());
        QCOMPARE(controller->documents().front().toMap().value("status").toString(),
                 QStringLiteral("to_accept"));
        controller->acceptAll();
        controller->setFactQty(3, "9");
        QVariantMap line = controller->lines().at(2).toMap();
        QCOMPARE(line.value("delta").toString(), QStringLiteral("-1"));
        QVERIFY(line.value("hasDelta").toBool());
        QVERIFY(line.value("shortage").toBool());
        QCOMPARE(controller->totals().value("withDelta").toInt(), 1);
        // The shortage needs a decision and the lines need items before the signature; after these
        // two calls the controller must report itself ready. If it does not, `blocker()` gives the
        // reason in the failure message.
        controller->resolve(3, "accept_with_remark", " одной пары нет ");
        controller->createItemsForUnmapped();
        QVERIFY2(controller->readyToSign(), qPrintable(controller->blocker()));

        // Drops the notices gathered up to here, so those compared below come from the signing.
        notices.texts.clear();
        QSignalSpy outgoing(controller.get(), &EdoController::outgoingChanged);
        controller->signAndSend();
        QVERIFY(!controller->opened());
        // Only the last two notices and their order are fixed; others may come before them.
        QCOMPARE(notices.texts.mid(notices.texts.size() - 2),
                 QStringList({"Документ подписан и передан.", "Документ подписан."}));
        // The answer is named after the incoming file: upd-1.xml gives upd-1.xml.title.xml and,
        // beside it, the signature with the ending .sgn.
        QVERIFY(QFile::exists(data->outbox() + "/upd-1.xml.title.xml"));
        QVERIFY(QFile::exists(data->outbox() + "/upd-1.xml.title.sgn"));
        QVERIFY(readFile(data->outbox() + "/upd-1.xml.title.xml").size() > 100);
        // Reads the status from the database file, so the check does not rest on the controller's
        // own list.
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(id)),
                 QStringList{"signed"});
        // Asks for both outcomes, so a failed attempt before the successful one would show as a
        // second entry in the list.
        QCOMPARE(
            data->query(QStringLiteral("SELECT action FROM audit_log WHERE entity='receipt' AND entity_id=%1 "
                                       "AND action IN ('signed','sign_failed') ORDER BY id")
                            .arg(id)),
            QStringList{"signed"});
        // Exactly one receipt goes to the 1c folder set in the configuration. The notices are
        // printed on failure, since they may tell why it was not written.
        QVERIFY2(QDir(data->path("1c")).entryList({"receipt-*.json"}, QDir::Files).size() == 1,
                 qPrintable(notices.texts.join('\n')));
        row = controller->documents().front().toMap();
        QCOMPARE(row.value("status").toString(), QStringLiteral("signed"));
        // The receipt has been written to the exchange folder, so the signed document does not
        // count as undelivered. Tests that set "signed" by SQL, without a receipt, see the
        // opposite.
        QCOMPARE(row.value("undelivered").toBool(), false);
        QCOMPARE(controller->pending(), 0);
        QVERIFY(outgoing.size() >= 1);
    }

    // The status line of new documents counts the documents the polls
    // brought that still wait unopened: a refusal, an opening, an answer
    // take one off, a later poll adds its own, and the line goes with the last.
    void theNewDocumentsLineFollowsWhatWaits() {
        data->writeConfig(folderConfig(*data));
        auto controller = data->make();
        controller->setSignatureField("sign-1", "thumbprint", testThumbprint(*controller));
        // Polls and waits for the end, so each step below looks at a finished state.
        const auto poll = [&] {
            controller->poll();
            QTRY_VERIFY(!controller->pollRunning());
        };
        // Looks the id up in the current list by the document's number; 0 means that no listed row
        // has it.
        const auto idOf = [&](const QString& number) {
            for (const QVariant& row : controller->documents()) {
                if (row.toMap().value("number").toString() == number)
                    return row.toMap().value("id").toLongLong();
            }
            return qlonglong(0);
        };
        // The to-do count of documents without an answer. It differs from the status line in one
        // point: an opened document leaves the line but still waits for its answer.
        const auto waiting = [&] { return controller->todo().value("answer").toInt(); };
        for (int i = 1; i <= 3; ++i)
            writeFile(data->inbox() + QStringLiteral("/upd-%1.xml").arg(i),
                      standardTitle(QStringLiteral("N-%1").arg(i)));
        poll();
        QCOMPARE(controller->status(), QStringLiteral("Новых документов: 3"));
        QCOMPARE(waiting(), 3);

        // `status` and `waiting` are what must hold after `act` has run, not before it.
        struct Step {
            const char* what;
            std::function<void()> act;
            const char* status;
            int waiting;
        };
        // The steps build on one another and cannot be reordered. From 3 new and 3 waiting, the
        // refusal of N-1 gives 2 and 2, the opening of N-2 gives 1 and 2, the poll that brings N-4
        // gives 2 and 3, and the last refusals give an empty line and 0.
        const std::vector<Step> steps = {
            {"a refusal",
             [&] {
                 controller->open(idOf("N-1"));
                 QVERIFY(controller->reject(QStringLiteral("Не тот товар")));
                 // Closes the document only if the refusal has left it open, so the step holds for
                 // either behaviour.
                 if (controller->opened())
                     controller->close();
             },
             "Новых документов: 2", 2},
            {"an opening",
             [&] {
                 controller->open(idOf("N-2"));
                 controller->close();
             },
             "Новых документов: 1", 2},
            {"a later poll",
             [&] {
                 // Only N-4 is new to this poll. The line rises by one, from 1 to 2, which shows
                 // that the documents taken before are not counted again.
                 writeFile(data->inbox() + "/upd-4.xml", standardTitle(QStringLiteral("N-4")));
                 poll();
             },
             "Новых документов: 2", 3},
            {"the last answered",
             [&] {
                 for (const char* number : {"N-2", "N-3", "N-4"}) {
                     controller->open(idOf(QString::fromLatin1(number)));
                     QVERIFY(controller->reject(QStringLiteral("Не тот товар")));
                     if (controller->opened())
                         controller->close();
                 }
             },
             "", 0},
        };
        for (const Step& step : steps) {
            step.act();
            QCOMPARE(controller->status(), QString::fromUtf8(step.status));
            QVERIFY2(waiting() == step.waiting, step.what);
        }
    }

    // A start reads what the window's first frame shows (the waiting counts,
    // the boxes) and leaves the list, which grows with the stored documents,
    // to the first refresh.
    void startLeavesTheListToTheFirstRefresh() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a"), folderAccount(*data, "b")});
        data->writeConfig(config);
        {
            // The first controller lives only in this block. It fills the database and is
            // destroyed, so the next one starts over documents that are already stored.
            auto first = data->make();
            storeDocuments(*first->service(), "a", 3, kMonday, "a-");
            storeDocuments(*first->service(), "b", 2, kMonday, "b-");
        }
        // Of the five stored documents one is now answered: 4 wait, two in box a (3 - 1) and two
        // in box b.
        data->query(QStringLiteral("UPDATE edo_document SET status='signed' WHERE operator_doc_id='a-0'"));
        auto controller = data->make();
        // The counts below are right although the list is still unread, so they cannot have been
        // taken from the list's rows.
        QVERIFY(!controller->documentsLoaded());
        QVERIFY(controller->documents().isEmpty());
        QCOMPARE(controller->pending(), 4);
        QCOMPARE(rowOf(controller->boxes(), "id", QStringLiteral("a")).value("pending").toInt(), 2);
        QCOMPARE(rowOf(controller->boxes(), "id", QStringLiteral("b")).value("pending").toInt(), 2);

        QSignalSpy changed(controller.get(), &EdoController::documentsChanged);
        controller->refresh();
        // Five documents are read before `refresh()` returns, so the signal has already come, and
        // only once. The test of the long list below expects 0 at the same point.
        QCOMPARE(changed.count(), 1);
        QVERIFY(controller->documentsLoaded());
        QCOMPARE(controller->documents().size(), 5);
        const QVariantMap todo = controller->todo();
        QCOMPARE(todo.value("answer").toInt(), 4);
        QCOMPARE(todo.value("unsent").toInt(), 0);
        // The signed one was not handed to the catalog.
        QCOMPARE(todo.value("undelivered").toInt(), 1);

        // Asked for by the window while a poll runs, the first reading waits
        // without a word and comes when the poll has ended.
        auto busy = data->make();
        Notices notices(*busy);
        // The poll is started first on purpose: `loadDocuments()` then meets a running operation
        // and has to be put off, not refused.
        busy->poll();
        QVERIFY(busy->pollRunning());
        busy->loadDocuments();
        QVERIFY(!busy->documentsLoaded());
        QTRY_VERIFY(!busy->pollRunning());
        // The test does not ask a second time; the reading put off has to start by itself after
        // the poll.
        QTRY_VERIFY(busy->documentsLoaded());
        QCOMPARE(busy->documents().size(), 5);
        QVERIFY2(!notices.texts.contains(QStringLiteral("Подождите: выполняется предыдущая операция.")),
                 qPrintable(notices.texts.join('\n')));
    }

    // Ten thousand documents waiting for an answer are read on the list's
    // own thread: the refresh returns with the list not read yet, and the
    // list comes as documentsChanged, its tiles' rows made with it.
    void aLongListIsReadOffTheWindowsThread() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a")});
        data->writeConfig(config);
        {
            auto first = data->make();
            storeDocuments(*first->service(), "a", 10000, kMonday, "a-");
        }
        // Three signed out of 10000 leave 9997 waiting. The same three make up the "undelivered"
        // tile below, as they have no receipt.
        data->query(QStringLiteral("UPDATE edo_document SET status='signed' WHERE operator_doc_id IN "
                                   "('a-9997','a-9998','a-9999')"));
        auto controller = data->make();
        // Known right after the start, before any refresh.
        QCOMPARE(controller->pending(), 9997);
        QSignalSpy changed(controller.get(), &EdoController::documentsChanged);
        controller->refresh();
        // Read on the calling thread, the list would have raised the signal before `refresh()`
        // returned. The 0 here shows that the reading was handed over.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!controller->documentsLoaded());
        // A long limit, because the time to read ten thousand rows depends on the machine; the
        // wait ends as soon as the signal arrives.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 60000);
        QVERIFY(controller->documentsLoaded());
        QCOMPARE(controller->documents().size(), 10000);
        QCOMPARE(controller->todo().value("answer").toInt(), 9997);
        QCOMPARE(controller->tileDocuments("answer").size(), 9997);
        QCOMPARE(controller->tileDocuments("undelivered").size(), 3);
        QCOMPARE(controller->tileDocuments("unsent").size(), 0);
        // A name that is no tile gives an empty list.
        QCOMPARE(controller->tileDocuments("nothing").size(), 0);
    }

    // A refresh over a file that has not changed since the last read takes
    // the rows of that read; every change, made by this program's
    // connection or by another program, in the same second as the last
    // read, shows at the next refresh, and the refresh after it shows the
    // same.
    void aRefreshShowsEveryChangeSinceTheLastRead() {
        data->writeConfig(folderConfig(*data));
        auto controller = data->make();
        edo::EdoService& service = *controller->service();
        // Two ways to write are used below: `writer` is the connection of the program itself,
        // while `data->query` stands for another program working on the same file.
        edo::LocalDatabase& writer = *service.database();
        const std::vector<int64_t> ids = storeDocuments(service, "folder-1", 3, kMonday, "r-");
        std::vector<int64_t> files;
        for (int i = 0; i < 2; ++i) {
            edo::StoredIncomingFile file;
            file.operatorId = "folder-1";
            file.operatorDocId = "f-" + std::to_string(i);
            file.title = "Письмо " + std::to_string(i);
            file.signRequested = true;
            // Filled by the call and not used here; the returned id is what the steps need.
            bool isNew = false;
            files.push_back(writer.upsertIncomingFile(file, isNew));
        }
        // Both lookups read the controller's current list at each call, so they may be used again
        // after every refresh. A row that is not listed comes back empty.
        const auto fileRow = [&](int64_t id) {
            return rowOf(controller->incomingFiles(), "id", qlonglong(id));
        };
        const auto documentRow = [&](int64_t id) {
            return rowOf(controller->documents(), "id", qlonglong(id));
        };
        // The first read, against which the steps below make their changes. Both files ask for a
        // signature, so both are pending.
        controller->refresh();
        QCOMPARE(controller->documents().size(), 3);
        QCOMPARE(controller->incomingFiles().size(), 2);
        QCOMPARE(controller->filesPending(), 2);

        // `change` writes to the database and `shown` tells whether the controller's lists have
        // caught up; `what` names the step in the failure message.
        struct Step {
            const char* what;
            std::function<void()> change;
            std::function<bool()> shown;
        };
        const std::vector<Step> steps = {
            {"a file's title changed by another program",
             [&] {
                 // This title and the next differ in one letter of the same length in bytes, and
                 // both are written in quick succession. Neither the size of the data nor a time
                 // in whole seconds would tell the two states apart.
                 data->query(
                     QStringLiteral("UPDATE edo_file_in SET title='Письмо А' WHERE id=%1").arg(files[0]));
             },
             [&] { return fileRow(files[0]).value("title") == QStringLiteral("Письмо А"); }},
            {"the same title's last letter changed in the same second",
             [&] {
                 data->query(
                     QStringLiteral("UPDATE edo_file_in SET title='Письмо Б' WHERE id=%1").arg(files[0]));
             },
             [&] { return fileRow(files[0]).value("title") == QStringLiteral("Письмо Б"); }},
            {"a file signed through the program's own connection",
             [&] { writer.setIncomingFileStatus(files[1], "signed"); },
             [&] {
                 return fileRow(files[1]).value("statusTitle") == QStringLiteral("подписан") &&
                        controller->filesPending() == 1;
             }},
            {"a file's content downloaded",
             [&] {
                 // Four bytes are enough: the list shows only that the content is there.
                 writer.storeIncomingFileContent(files[0], {'%', 'P', 'D', 'F'}, "a.pdf");
             },
             [&] { return fileRow(files[0]).value("downloaded").toBool(); }},
            {"a document refused through the program's own connection",
             [&] { writer.setDocumentStatus(ids[0], "rejected"); },
             [&] { return documentRow(ids[0]).value("status") == QStringLiteral("rejected"); }},
            {"a document's number changed by another program",
             [&] {
                 data->query(QStringLiteral("UPDATE edo_document SET number='M' WHERE id=%1").arg(ids[1]));
             },
             [&] { return documentRow(ids[1]).value("number") == QStringLiteral("M"); }},
            {"a cancellation offered",
             [&] { writer.setSetting(edo::cancelOfferKey(ids[2]), "offer\n0\nОшибка"); },
             [&] { return documentRow(ids[2]).value("cancelOffer").toBool(); }},
            {"a document stored", [&] { storeDocuments(service, "folder-1", 1, kMonday, "late-"); },
             [&] { return controller->documents().size() == 4; }},
            {"a document deleted by another program",
             [&] { data->query(QStringLiteral("DELETE FROM edo_document WHERE id=%1").arg(ids[1])); },
             [&] { return controller->documents().size() == 3 && documentRow(ids[1]).isEmpty(); }},
        };
        // The steps run on one database in order. The count of 4 after the stored document and of
        // 3 after the deletion holds only in this sequence.
        for (const Step& step : steps) {
            step.change();
            controller->refresh();
            QVERIFY2(step.shown(), step.what);
            // Keeps both lists as the refresh after the change gave them. Nothing is written
            // before the next refresh, so it must give equal lists, whether it reads again or
            // takes the rows it has.
            const QVariantList documents = controller->documents();
            const QVariantList incoming = controller->incomingFiles();
            controller->refresh();
            QVERIFY2(step.shown(), step.what);
            QVERIFY2(controller->documents() == documents && controller->incomingFiles() == incoming,
                     step.what);
        }
    }

    // A list shown again because nothing reached the file still follows the
    // clock and the window's own writes: a box's urgent count moves when a
    // deadline of a box not shown comes within a day, a listed document's
    // hours left move with the hour, and a write committed after a refresh
    // made inside its transaction shows at the next one.
    void aListShownAgainFollowsTheClockAndLateCommits() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a"), folderAccount(*data, "b")});
        data->writeConfig(config);
        auto controller = data->make();
        edo::EdoService& service = *controller->service();
        edo::LocalDatabase& writer = *service.database();
        const std::vector<int64_t> plain = storeDocuments(service, "a", 2, kMonday, "a-");
        // A title with marked lines has a deadline: three working days on.
        edo::UpdDocument marked;
        edo::OpStatus status;
        const QByteArray bytes = standardTitle();
        edo::parseUpd(std::vector<uint8_t>(bytes.begin(), bytes.end()), marked, status);
        // Sets the clock back to Monday before saving, because the deadline is counted from the
        // time of storing. Stored at a later time, the document would not fall due at `deadline`.
        const auto storeMarked = [&](const std::string& account, const std::string& id) {
            testClock() = kMonday;
            return writer.saveIncomingDocument(account, id, marked, {}, status);
        };
        // Three days of 86400 seconds: Monday 10:00 to Thursday 10:00, with no weekend between.
        const int64_t deadline = kMonday + 3 * 86400;
        const int64_t boxB = storeMarked("b", "b-0");
        // Makes sure that the stored deadline is the one computed above, since every clock setting
        // below is counted from it.
        QCOMPARE(data->query(QStringLiteral("SELECT deadline_at FROM edo_document WHERE id=%1").arg(boxB)),
                 QStringList{QString::number(deadline)});
        const auto urgentOfB = [&] { return rowOf(controller->boxes(), "id", "b").value("urgent").toInt(); };

        // Only box a is listed from here on, so the urgent count of box b cannot come from the
        // rows of the list.
        controller->setOperatorFilter("a");
        fixClock(deadline - 2 * 86400);
        controller->refresh();
        QCOMPARE(controller->documents().size(), 2);
        QCOMPARE(urgentOfB(), 0);
        // Nothing has been written since the last refresh, so this one may show the list again
        // without reading it. The clock is moved only after it, and the next refresh has to count
        // anew: an hour before the deadline, box b has 1 urgent document.
        controller->refresh();
        fixClock(deadline - 3600);
        controller->refresh();
        QCOMPARE(urgentOfB(), 1);

        // Box b's document answered; box a gets an answered one with a deadline.
        data->query(QStringLiteral("UPDATE edo_document SET status='rejected' WHERE id=%1").arg(boxB));
        // Storing puts the clock back to Monday, so it is set again before the hours are checked.
        // An answered document is used to show that its hours go on counting too.
        const int64_t answered = storeMarked("a", "a-m");
        data->query(QStringLiteral("UPDATE edo_document SET status='signed' WHERE id=%1").arg(answered));
        const auto hoursLeft = [&] {
            return rowOf(controller->documents(), "id", qlonglong(answered)).value("hoursLeft").toInt();
        };
        fixClock(deadline - 2 * 86400);
        controller->refresh();
        // Two days before the deadline are 48 hours. An hour later, with the file unchanged, the
        // same row must show 47.
        QCOMPARE(hoursLeft(), 48);
        controller->refresh();
        fixClock(deadline - 2 * 86400 + 3600);
        controller->refresh();
        QCOMPARE(hoursLeft(), 47);

        // The refresh falls between the update and its COMMIT. Were that read taken as covering
        // the update, the next refresh would find nothing new and the old number would stay on the
        // screen.
        QVERIFY(writer.exec("BEGIN;"));
        QVERIFY(writer.exec("UPDATE edo_document SET number='Z' WHERE id=" + std::to_string(plain[0]) + ";"));
        controller->refresh();
        QVERIFY(writer.exec("COMMIT;"));
        controller->refresh();
        QCOMPARE(rowOf(controller->documents(), "id", qlonglong(plain[0])).value("number").toString(),
                 QStringLiteral("Z"));
    }

    // A read cut short by a newer one (its SQL stopped part of the way) is
    // not taken as the last read: the read after it, over the same file,
    // reads the whole list again.
    void aReadCutShortIsReadAgainWhole() {
        data->writeConfig(folderConfig(*data));
        auto controller = data->make();
        edo::EdoService& service = *controller->service();
        // 50 documents and 20 files: enough that the read can be stopped part of the way, and few
        // enough to stay below the cap of 500 asked for below.
        storeDocuments(service, "folder-1", 50, kMonday, "c-");
        for (int i = 0; i < 20; ++i) {
            edo::StoredIncomingFile file;
            file.operatorId = "folder-1";
            file.operatorDocId = "f-" + std::to_string(i);
            bool isNew = false;
            service.database()->upsertIncomingFile(file, isNew);
        }
        // `readList` is called here directly on a reader connection of its own, without the
        // controller, so the test decides when the read stops.
        const auto reader = edo::LocalDatabase::openReader(data->database().toStdString());
        QVERIFY(reader->isOpen());
        // The same inputs, `listed` included, serve both reads. If the cut read were remembered
        // there as complete, the second would come out short.
        brevanta::app::edoctl::ListInputs in;
        in.query = service.documentListQuery("", 500);
        in.at = kMonday;
        in.listed = std::make_shared<brevanta::app::edoctl::ListedDocuments>();
        // The read stops after a few steps of SQLite's machine, as a newer
        // question stops it on the list's thread.
        std::atomic<bool> cut{true};
        // SQLite calls the handler about every 50 steps of its virtual machine and interrupts the
        // running statement when it returns non-zero. The lambda captures nothing, as it has to
        // convert to a C function pointer; the flag reaches it through the void pointer.
        sqlite3_progress_handler(
            reader->handle(), 50,
            [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &cut);
        // The same flag answers `readList`'s own question, so the stopped SQL and the notice of
        // the cut agree.
        in.cutShort = [&] { return cut.load(); };
        const auto partial = brevanta::app::edoctl::readList(*reader, in);
        // Guards the test itself: if all 50 rows came through, nothing was cut and the check of
        // the second read would prove nothing.
        QVERIFY2(partial->documents.size() < 50, "the read was not cut");
        // Both the SQLite handler and `cutShort` look at this flag, so from here on the read runs
        // to its end.
        cut = false;
        const auto whole = brevanta::app::edoctl::readList(*reader, in);
        QCOMPARE(whole->documents.size(), 50);
        QCOMPARE(whole->files.size(), 20);
        // Takes the handler off the connection while `cut` still exists, as the handler holds its
        // address.
        sqlite3_progress_handler(reader->handle(), 0, nullptr, nullptr);
    }

    // Each to-do tile's rows, as the tile's rule picks them from the list.
    void tilesHoldTheRowsTheirRulePicks() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a")});
        data->writeConfig(config);
        auto controller = data->make();
        // One document for each entry of `rows` below, paired by index. A new entry there needs a
        // higher count here.
        const std::vector<int64_t> ids = storeDocuments(*controller->service(), "a", 7, kMonday, "t-");
        // `status` and `unsent` are written to the database; `tiles` names the tiles that must
        // then hold the document, none if empty.
        struct Row {
            const char* status;
            bool unsent;
            std::vector<const char*> tiles;
        };
        const Row rows[] = {
            {"received", false, {"answer"}},
            {"to_accept", false, {"answer"}},
            {"discrepancy", true, {"unsent"}}, // an unsent answer counts only as unsent
            {"signed", false, {"undelivered"}},
            {"completed", true, {"undelivered"}}, // answered: its signature is no longer unsent
            {"rejected", false, {}},
            {"cancelled", false, {}},
        };
        for (size_t i = 0; i < std::size(rows); ++i) {
            // The status is set by SQL, so a document gets any state without going through the
            // steps that lead to it.
            data->query(QStringLiteral("UPDATE edo_document SET status='%1' WHERE id=%2")
                            .arg(QLatin1String(rows[i].status))
                            .arg(ids[i]));
            // A stored signature of the buyer, with nothing entered about its sending, is how an
            // unsent answer looks in the database.
            if (rows[i].unsent)
                data->query(QStringLiteral("INSERT INTO edo_signature (doc_id, role, cms, cert_thumbprint, "
                                           "signed_at) VALUES (%1, 'buyer', x'00', 'T', 1)")
                                .arg(ids[i]));
        }
        controller->refresh();
        // The expected ids come from the table above: two for "answer", one for "unsent", two for
        // "undelivered". The rejected and the cancelled document are in no tile.
        for (const char* tile : {"answer", "unsent", "undelivered"}) {
            QStringList expected;
            for (size_t i = 0; i < std::size(rows); ++i) {
                // Wrapped in QLatin1String to compare the text; the bare `const char*` values
                // would be compared as addresses.
                if (std::find_if(rows[i].tiles.begin(), rows[i].tiles.end(), [&](const char* t) {
                        return QLatin1String(t) == QLatin1String(tile);
                    }) != rows[i].tiles.end())
                    expected << QString::number(ids[i]);
            }
            QStringList got;
            for (const QVariant& row : controller->tileDocuments(QLatin1String(tile)))
                got << QString::number(row.toMap().value("id").toLongLong());
            // The order of a tile's rows is not checked here. Both lists are sorted as text, which
            // serves the comparison as long as it is done to both.
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            QCOMPARE(got, expected);
            // The number on the tile has to match the rows it opens.
            QCOMPARE(controller->todo().value(QLatin1String(tile)).toInt(), expected.size());
        }
    }

    void listIsScopedByTheBoxBeforeItsCap() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a"), folderAccount(*data, "b")});
        data->writeConfig(config);
        auto controller = data->make();
        edo::EdoService& service = *controller->service();
        // Box b's twelve documents are older than box a's 520; the 20
        // oldest of a wait for an answer, the rest of a is answered.
        const std::vector<int64_t> b = storeDocuments(service, "b", 12, kMonday - 100000, "b-");
        // All of these are newer than those of box b. A cap of 500 applied before the box was
        // chosen would leave none of b's answered documents in the list and break the count of 12.
        const std::vector<int64_t> a = storeDocuments(service, "a", 520, kMonday, "a-");
        // `a[19]` is the twentieth document of box a; ids grow in the order of storing, so the 500
        // after it become answered and the 20 oldest go on waiting.
        data->query(QStringLiteral("UPDATE edo_document SET status='signed' WHERE operator_id='a' AND id>%1")
                        .arg(a[19]));
        // One of the twelve in box b is answered, so 11 wait there.
        data->query(QStringLiteral("UPDATE edo_document SET status='rejected' WHERE id=%1").arg(b[0]));
        // Past the last stored time, `kMonday + 519`, so no document lies in the future.
        fixClock(kMonday + 1000);

        // All twelve are listed, the refused one too: within its own box it is far below the cap.
        controller->setOperatorFilter("b");
        QCOMPARE(controller->documents().size(), 12);
        QCOMPARE(controller->pending(), 20 + 11); // the whole database
        controller->setOperatorFilter("a");
        QCOMPARE(controller->documents().size(), 520); // the newest 500 and every waiting one
        // The oldest document of box a lies outside the newest 500 and is listed only because it
        // still waits.
        QVERIFY(!rowOf(controller->documents(), "id", qlonglong(a[0])).isEmpty());
        // An empty filter means all boxes. The refused document of box b is the one left out: it
        // is neither among the newest 500 nor waiting, so 532 stored give 531 listed.
        controller->setOperatorFilter("");
        // Without a box: the 500 newest (all answered) and the 31 waiting ones.
        QCOMPARE(controller->documents().size(), 531);
        int waiting = 0;
        for (const QVariant& document : controller->documents())
            waiting += document.toMap().value("status").toString() == QLatin1String("received") ? 1 : 0;
        QCOMPARE(waiting, 31);
        // Each box keeps its own count, whichever box the list is limited to: 20 and 11 make the
        // 31 above.
        const QVariantMap boxA = rowOf(controller->boxes(), "id", "a");
        const QVariantMap boxB = rowOf(controller->boxes(), "id", "b");
        QCOMPARE(boxA.value("pending").toInt(), 20);
        QCOMPARE(boxB.value("pending").toInt(), 11);
    }

    // A negative offset puts the clock before the deadline, a positive one after it.
    void deadlines_data() {
        QTest::addColumn<int>("offset"); // now minus the deadline, seconds
        QTest::addColumn<int>("hoursLeft");
        QTest::addColumn<bool>("urgent");
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<int>("boxUrgent");
        // Hours are cut towards zero, so half an hour before the deadline and half an hour after
        // it both give 0; only `overdue` tells them apart.
        QTest::newRow("due in 30 minutes") << -1800 << 0 << true << false << 1;
        QTest::newRow("overdue by 30 minutes") << 1800 << 0 << true << true << 1;
        // At -2 hours the row is overdue and no longer urgent, while the box still counts it: the
        // box's number takes in overdue documents as well.
        QTest::newRow("overdue by 2 hours") << 7200 << -2 << false << true << 1;
        // The extra minute keeps the case clear of the exact hour: 82860 seconds are a little over
        // 23 hours and give 23.
        QTest::newRow("due in 23 hours") << -(23 * 3600 + 60) << 23 << true << false << 1;
        QTest::newRow("due in 25 hours") << -25 * 3600 << 25 << false << false << 0;
    }
    // The poll runs while the clock stands at Monday 10:00, which fixes the deadline. Only then is
    // the clock moved and the list refreshed, so the row's values come from the new time.
    void deadlines() {
        QFETCH(int, offset);
        data->writeConfig(folderConfig(*data));
        writeFile(data->inbox() + "/upd-1.xml", standardTitle());
        auto controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        const int64_t deadline = kMonday + 3 * 86400; // Thursday 10:00
        fixClock(deadline + offset);
        controller->refresh();
        const QVariantMap row = controller->documents().front().toMap();
        QTEST(row.value("hoursLeft").toInt(), "hoursLeft");
        QTEST(row.value("urgent").toBool(), "urgent");
        QTEST(row.value("overdue").toBool(), "overdue");
        QTEST(controller->boxes().front().toMap().value("urgent").toInt(), "boxUrgent");
    }

    // A title without marked lines gets no deadline. `hoursLeft` is then -1 though nothing is
    // overdue, so code that reads the row must look at `deadline` or the flags and not at the sign
    // of the hours.
    void documentWithoutDeadline() {
        data->writeConfig(folderConfig(*data));
        writeFile(data->inbox() + "/plain.xml", plainTitle("П-1"));
        auto controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        const QVariantMap row = controller->documents().front().toMap();
        QCOMPARE(row.value("deadline").toString(), QString());
        QCOMPARE(row.value("hoursLeft").toInt(), -1);
        QVERIFY(!row.value("urgent").toBool());
        QVERIFY(!row.value("overdue").toBool());
    }

    void pollThatFindsNothingOrFails() {
        useRecordingOperator();
        data->writeConfig({{"operators", QJsonArray{QJsonObject{{"id", "r"}, {"kind", "recording"}}}}});
        auto controller = data->make();
        Notices notices(*controller);
        // Set up after `make()`, so it counts only the signals that come from the polls.
        QSignalSpy documents(controller.get(), &EdoController::documentsChanged);
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(controller->status(), QString());
        QVERIFY(notices.texts.isEmpty());
        QCOMPARE(documents.size(), 1); // the lists were read again

        // Scripts the failure for the next listing: the message becomes the status line, and the
        // last text appears in brackets at the end of the notice.
        edo::setStatus(recording->listFailure, 12, "Нет связи с оператором.", "timeout");
        fixClock(kMonday + 3600); // after the failure pause of the first try
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(controller->status(), QStringLiteral("Нет связи с оператором."));
        // Only the service's own notice; the controller adds no card.
        QCOMPARE(notices.texts, QStringList{"Оператор «r»: Нет связи с оператором. [timeout]"});
        // Still the one signal of the first poll: the failed one does not have the lists read
        // again.
        QCOMPARE(documents.size(), 1);
    }

    // `lower` and `upper` are the bounds the operator must be asked with, in seconds since 1970.
    // In the rows with -1 the input is refused before any call.
    void periodLoad_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<qint64>("lower"); // -1: no call
        QTest::addColumn<qint64>("upper");
        QTest::addColumn<QString>("notice");
        // Both fields empty are allowed and ask without bounds; an absent bound is read as 0
        // below.
        QTest::newRow("no period") << ""
                                   << "" << qint64(0) << qint64(0) << "Новых документов за этот период нет.";
        // The day runs from midnight UTC to its last second, 1787788800 + 86399 = 1787875199, so
        // the end date itself belongs to the period. The spaces around the first date are dropped.
        QTest::newRow("one day") << " 27.08.2026 "
                                 << "27.08.2026" << qint64(1787788800) << qint64(1787875199)
                                 << "Новых документов за этот период нет.";
        QTest::newRow("start after end")
            << "28.08.2026"
            << "27.08.2026" << qint64(-1) << qint64(-1) << "Начало периода позже его конца.";
        // Only the form day.month.year is taken; the notice names the field at fault, here the
        // start.
        QTest::newRow("start in ISO form")
            << "2026-08-27"
            << "" << qint64(-1) << qint64(-1) << "Дата «с» не разобрана. Формат: 27.08.2026";
        QTest::newRow("end not a date")
            << ""
            << "вчера" << qint64(-1) << qint64(-1) << "Дата «по» не разобрана. Формат: 27.08.2026";
    }
    void periodLoad() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(qint64, lower);
        QFETCH(qint64, upper);
        QFETCH(QString, notice);
        useRecordingOperator();
        data->writeConfig({{"operators", QJsonArray{QJsonObject{{"id", "r"}, {"kind", "recording"}}}}});
        auto controller = data->make();
        Notices notices(*controller);
        controller->fetchRange(from, to);
        // Checked without waiting, as `fetchRange` has finished by the time it returns.
        QCOMPARE(notices.texts, QStringList{notice});
        // For refused input the only trace is the notice: the operator must not have been asked at
        // all.
        if (lower < 0) {
            QVERIFY(recording->periods.empty());
            return;
        }
        QCOMPARE(recording->periods.size(), size_t(1));
        // An empty bound and a bound of 0 look the same here, which suits the row without a
        // period.
        QCOMPARE(recording->periods.front().from.value_or(0), lower);
        QCOMPARE(recording->periods.front().to.value_or(0), upper);
        // Reached only by the periods that were asked for; there the notice also stands in the
        // status line.
        QCOMPARE(controller->status(), notice);
    }

    void importsAFileGivenAsUrl() {
        data->writeConfig(folderConfig(*data));
        auto controller = data->make();
        Notices notices(*controller);
        const QString path = data->path("Входящий УПД.xml");
        writeFile(path, standardTitle());
        // Given as a file URL with a space and Cyrillic letters in the name, so the URL has to be
        // turned back into a path before the file is read.
        controller->importFile(QUrl::fromLocalFile(path).toString());
        // A plain path with spaces around it, and no file there. It must end in a notice and leave
        // the list with the one document imported before.
        controller->importFile(" " + data->path("missing.xml") + " ");
        // The one box the clerk worked in gives way to the documents from
        // files, and that is said.
        QCOMPARE(notices.texts,
                 QStringList({"Документ загружен.",
                              "Показаны документы из файлов: загруженный документ не относится ни к одному "
                              "ящику. Вернуться к своему ящику — в переключателе вверху окна.",
                              "Документ не принят: Файл не прочитан."}));
        // The list already shows the import without a refresh here, under the operator id "file",
        // which is none of the configured boxes.
        QCOMPARE(controller->documents().size(), 1);
        QCOMPARE(controller->documents().front().toMap().value("operatorId").toString(),
                 QStringLiteral("file"));
    }

    // The document has only been received and never signed, so there is nothing to send. The
    // attempt still has to leave an entry in the log.
    void failedResendLeavesItsRow() {
        data->writeConfig(folderConfig(*data));
        writeFile(data->inbox() + "/upd-1.xml", standardTitle());
        auto controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        const qlonglong id = controller->documents().front().toMap().value("id").toLongLong();
        // Made after the poll, so the poll's own notice about the new document is not in the list
        // compared below.
        Notices notices(*controller);
        QSignalSpy outgoing(controller.get(), &EdoController::outgoingChanged);
        controller->resendSignature(id);
        QCOMPARE(notices.texts,
                 QStringList{"Отправлять нечего: подписанного титула по этому документу нет."});
        // The signal comes for the failed attempt too, and once.
        QCOMPARE(outgoing.size(), 1);
        // Action and payload are joined into one string, so one comparison checks that there is a
        // single entry and that it carries the text shown to the user.
        QCOMPARE(data->query(
                     QStringLiteral("SELECT action||'|'||payload FROM audit_log WHERE entity='receipt' AND "
                                    "entity_id=%1")
                         .arg(id)),
                 QStringList{"resend_failed|Отправлять нечего: подписанного титула по этому документу нет."});
    }

private:
    // Owns the temporary folder of the running test: made in init(), dropped in cleanup().
    std::unique_ptr<DataFolder> data;
};

// The class with Q_OBJECT is declared in this .cpp, so the output of moc is included below it and
// the class must be complete by then.
QTEST_MAIN(DocumentsTest)
#include "edo_controller_documents_test.moc"
