// A document database that stops taking writes, through every action of the
// service: an answer whose title or signature cannot be stored is not sent;
// an answer already sent stays a success and the missing record is reported;
// a receipt save that fails reaches the caller and loses nothing; the archive
// does not claim a delivery it could not record; synchronisation says what it
// could not store once. Writes fail for real: a trigger that aborts, or
// another connection holding the write lock.
#include "acceptance_test_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "edo/service/archive_sink.h"

namespace edo {
namespace {

using testing::ServiceHarness;
namespace fs = std::filesystem;

const char* const kFault = "disk is full";
const char* const kNotRecorded = "Отправлено оператору, но в базу программы не записано: ";

// Makes every write of one kind fail with kFault from now on.
void refuse(ServiceHarness& h, const std::string& name, const std::string& when) {
    ASSERT_TRUE(h.db().exec("CREATE TRIGGER " + name + " " + when + " BEGIN SELECT RAISE(ABORT, '" + kFault +
                            "'); END;"))
        << h.db().lastError();
}

void allow(ServiceHarness& h, const std::string& name) {
    ASSERT_TRUE(h.db().exec("DROP TRIGGER " + name + ";")) << h.db().lastError();
}

int said(const ServiceHarness& h, const std::string& start) {
    return static_cast<int>(std::count_if(h.messages.begin(), h.messages.end(), [&](const std::string& text) {
        return text.rfind(start, 0) == 0;
    }));
}

// Another connection to the same file that holds the write lock until it is
// released; the service's connection gives up after a short wait.
class WriteLock {
public:
    explicit WriteLock(ServiceHarness& h) {
        sqlite3_busy_timeout(h.db().handle(), 30);
        EXPECT_EQ(sqlite3_open_v2((h.dir / "edo-tolvex.db").c_str(), &other_, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLock() { release(); }
    void release() {
        if (!other_)
            return;
        sqlite3_exec(other_, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other_);
        other_ = nullptr;
    }

private:
    sqlite3* other_ = nullptr;
};

// ---- Before sending ---------------------------------------------------------

TEST(BeforeSending, AnswerWhoseTitleOrSignatureCannotBeStoredIsNotSent) {
    struct Case {
        std::string name;
        bool operatorBuilds;
        bool refuseAnswer; // reject instead of signAndSend
        std::string table;
        std::string what; // the record named in the message
    };
    const std::vector<Case> cases = {
        {"operator-built acceptance, title", true, false, "edo_outgoing_title", "«Извещение о получении»"},
        {"operator-built acceptance, signature", true, false, "edo_signature",
         "подпись «Извещение о получении»"},
        {"operator-built refusal, signature", true, true, "edo_signature", "подпись «Извещение о получении»"},
        {"program-built acceptance, title", false, false, "edo_outgoing_title", "«Титул покупателя»"},
        {"program-built acceptance, signature", false, false, "edo_signature", "подпись «Титул покупателя»"},
        {"program-built refusal, title", false, true, "edo_outgoing_title", "«Уведомление об уточнении»"},
        {"program-built refusal, signature", false, true, "edo_signature",
         "подпись «Уведомление об уточнении»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = c.operatorBuilds;
        const int64_t id = h.openAccepted();
        h.service->openSession->scan(testing::fixtureCode(1));
        OpStatus status;
        ASSERT_TRUE(h.service->saveReceipt(status)) << status.message;
        const auto savedBefore = h.db().loadReceipt(id);
        ASSERT_TRUE(savedBefore);
        refuse(h, "refuse", "BEFORE INSERT ON " + c.table);

        const bool ok =
            c.refuseAnswer ? h.service->reject("пересорт", status) : h.service->signAndSend(status);
        EXPECT_FALSE(ok);
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(status.message, "Не удалось записать в базу программы " + c.what +
                                      ". Ничего не отправлено — повторите, когда база станет доступна.");
        EXPECT_NE(status.detail.find(kFault), std::string::npos) << status.detail;
        EXPECT_EQ(h.handedOver(), 0);
        EXPECT_EQ(h.status(id), "to_accept");
        EXPECT_FALSE(h.service->hasUnsentTitle(id));
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
        EXPECT_TRUE(fs::is_empty(h.dir.path() / "exchange"));
        EXPECT_FALSE(h.saidContaining("Документ подписан и передан."));
        EXPECT_FALSE(h.saidContaining("Отправлено уведомление об уточнении."));
        const auto savedAfter = h.db().loadReceipt(id);
        ASSERT_TRUE(savedAfter);
        EXPECT_EQ(savedAfter->lines[0].scannedCodes.size(), savedBefore->lines[0].scannedCodes.size());

        // Once the database takes writes again the same answer goes out.
        allow(h, "refuse");
        ASSERT_TRUE(c.refuseAnswer ? h.service->reject("пересорт", status) : h.service->signAndSend(status))
            << status.message;
        EXPECT_EQ(h.status(id), c.refuseAnswer ? "rejected" : "signed");
    }
}

TEST(BeforeSending, CancellationAnswerWhoseTitleCannotBeStoredIsNotSent) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    ASSERT_TRUE(h.db().setSetting(cancelOfferKey(id), "offer-1\n0\nцена"));
    OpStatus status;
    ASSERT_NE(h.service->open(id, status), nullptr);
    refuse(h, "refuse", "BEFORE INSERT ON edo_signature");
    EXPECT_FALSE(h.service->answerCancellation(id, true, "", status));
    EXPECT_EQ(status.code, 24);
    EXPECT_NE(status.message.find("«Согласие на аннулирование»"), std::string::npos) << status.message;
    EXPECT_EQ(h.handedOver(), 0);
    EXPECT_TRUE(h.service->cancellationOffer(id).offered); // can be answered again
    EXPECT_EQ(h.status(id), "to_accept");
}

// A real lock rather than a trigger: the title cannot be stored while another
// connection writes, and the signing goes through once it has finished.
TEST(BeforeSending, LockedDatabaseStopsSigningUntilItIsFree) {
    ServiceHarness h;
    h.useScripted();
    h.op->builds = false;
    const int64_t id = h.openAccepted();
    OpStatus status;
    {
        WriteLock lock(h);
        EXPECT_FALSE(h.service->signAndSend(status));
        EXPECT_EQ(status.code, 24);
        EXPECT_NE(status.detail.find("locked"), std::string::npos) << status.detail;
        EXPECT_EQ(h.handedOver(), 0);
        EXPECT_TRUE(h.db().outgoingTitle(id, "buyer").empty());
    }
    ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
    EXPECT_EQ(h.handedOver(), 1);
    EXPECT_EQ(h.op->sentTitle, h.db().outgoingTitle(id, "buyer"));
    EXPECT_EQ(h.op->sentSignature, h.db().signature(id, "buyer"));
    EXPECT_EQ(h.status(id), "signed");
}

// ---- After sending ----------------------------------------------------------

// Every status and audit write fails once the answer is out: the action is
// still a success (so nothing invites a second sending), the answer went out
// once, what was stored before sending stays, and the user is told what the
// database is missing.
TEST(AfterSending, SentAnswerStaysASuccessAndTheMissingRecordIsReported) {
    struct Case {
        std::string name;
        std::function<void(ServiceHarness&)> prepare;
        std::function<bool(ServiceHarness&, OpStatus&)> act;
        std::string notice; // prefix of the "not recorded" notice
        std::string role;   // the stored answer that must stay, if any
    };
    const auto recordFile = [](ServiceHarness& h) {
        StoredIncomingFile row;
        row.operatorId = "op-1";
        row.operatorDocId = "F-1";
        row.title = "Договор";
        row.status = "received";
        bool isNew = false;
        EXPECT_GT(h.db().upsertIncomingFile(row, isNew), 0);
    };
    const auto fileId = [](ServiceHarness& h) { return h.service->incomingFiles(0).front().id; };
    const std::vector<Case> cases = {
        {"operator-built acceptance", [](ServiceHarness& h) { h.openAccepted(); },
         [](ServiceHarness& h, OpStatus& s) { return h.service->signAndSend(s); },
         "Титул покупателя: ", "buyer"},
        {"program-built acceptance",
         [](ServiceHarness& h) {
             h.op->builds = false;
             h.openAccepted();
         },
         [](ServiceHarness& h, OpStatus& s) { return h.service->signAndSend(s); },
         "Титул покупателя: ", "buyer"},
        {"operator-built refusal", [](ServiceHarness& h) { h.openAccepted(); },
         [](ServiceHarness& h, OpStatus& s) { return h.service->reject("пересорт", s); },
         "Уведомление об уточнении: ", "rejection"},
        {"program-built refusal",
         [](ServiceHarness& h) {
             h.op->builds = false;
             h.openAccepted();
         },
         [](ServiceHarness& h, OpStatus& s) { return h.service->reject("пересорт", s); },
         "Уведомление об уточнении: ", "rejection"},
        {"resend",
         [](ServiceHarness& h) {
             h.op->builds = false;
             h.op->sendCode = 12;
             h.openAccepted();
             OpStatus first;
             EXPECT_FALSE(h.service->signAndSend(first));
             h.op->sendCode = 0;
             h.op->calls.clear();
         },
         [](ServiceHarness& h, OpStatus& s) {
             return h.service->resendSignature(h.service->openDocumentId(), s);
         },
         "Титул покупателя: ", "buyer"},
        {"agreement to cancel",
         [](ServiceHarness& h) {
             const int64_t id = h.openAccepted();
             EXPECT_TRUE(h.db().setSetting(cancelOfferKey(id), "offer-1\n0\nцена"));
         },
         [](ServiceHarness& h, OpStatus& s) {
             return h.service->answerCancellation(h.service->openDocumentId(), true, "", s);
         },
         "Согласие на аннулирование: ", "cancel_accept"},
        {"signed incoming file", recordFile,
         [&](ServiceHarness& h, OpStatus& s) {
             return h.service->answerIncomingFile(fileId(h), true, "", s);
         },
         "Файл «Договор»: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        c.prepare(h);
        const int64_t id = h.service->openDocumentId();
        const std::string statusBefore = id > 0 ? h.status(id) : std::string();
        refuse(h, "no_status", "BEFORE UPDATE OF status ON edo_document");
        refuse(h, "no_file_status", "BEFORE UPDATE OF status ON edo_file_in");
        refuse(h, "no_audit", "BEFORE INSERT ON audit_log");
        // The claim of the document is taken before anything is sent; what
        // fails here is every write after the sending.
        refuse(h, "no_setting", "BEFORE INSERT ON setting WHEN NEW.key NOT LIKE 'answer_claim:%'");
        h.messages.clear();
        OpStatus status;
        ASSERT_TRUE(c.act(h, status)) << status.message;
        EXPECT_EQ(status.code, 0);
        EXPECT_GE(h.handedOver(), 1);
        EXPECT_EQ(said(h, c.notice + kNotRecorded), 1) << ::testing::PrintToString(h.messages);
        EXPECT_TRUE(h.saidContaining(std::string("[") + kFault + "]"));
        EXPECT_TRUE(h.saidContaining("Не отвечайте повторно") || h.saidContaining("Не отправляйте повторно"));
        if (id > 0)
            EXPECT_EQ(h.status(id), statusBefore);
        else
            EXPECT_EQ(h.service->incomingFiles(0).front().status, "received");
        if (!c.role.empty()) {
            EXPECT_FALSE(h.db().outgoingTitle(id, c.role).empty());
            EXPECT_FALSE(h.db().signature(id, c.role).empty());
        }
    }
}

// The operator-built acceptance records its status, but the archive cannot
// record the receipt: the answer is a success, the delivery is not claimed,
// and a later delivery completes it.
TEST(AfterSending, ArchiveThatCannotRecordLeavesTheReceiptUndelivered) {
    for (const bool operatorBuilds : {true, false}) {
        SCOPED_TRACE(operatorBuilds ? "operator-built" : "program-built");
        ServiceHarness h;
        h.useScripted();
        h.op->builds = operatorBuilds;
        const int64_t id = h.openAccepted();
        refuse(h, "no_archive", "BEFORE UPDATE OF state ON receipt WHEN NEW.state = 'signed'");
        OpStatus status;
        ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
        EXPECT_EQ(h.handedOver(), operatorBuilds ? 2 : 1);
        EXPECT_TRUE(h.saidContaining("Архив программы: Принятое не записано в архив программы"));
        // The answer went out: the document is signed and does not look unsent.
        EXPECT_EQ(h.status(id), "signed");
        EXPECT_FALSE(h.service->hasUnsentTitle(id));
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
        EXPECT_FALSE(h.service->isDelivered(id));
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action IN ('archived','delivered');"), 0);

        EXPECT_FALSE(h.service->deliverSigned(id, status));
        EXPECT_EQ(status.code, 21);
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='delivered';"), 0);
        EXPECT_FALSE(h.db().isReceiptDelivered(id));

        allow(h, "no_archive");
        ASSERT_TRUE(h.service->deliverSigned(id, status)) << status.message;
        EXPECT_TRUE(h.service->isDelivered(id));
        EXPECT_EQ(h.db().loadReceipt(id)->lines.size(), h.service->openSession->lines.size());
    }
}

// ---- The open receipt -------------------------------------------------------

TEST(OpenReceipt, FailedSaveIsReportedAndTheNextSaveWritesEverything) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    OpStatus status;
    ASSERT_NE(h.service->open(id, status), nullptr);
    ASSERT_TRUE(h.service->saveReceipt(status));

    // A scan while the codes cannot be written: the scan itself is taken,
    // its save is reported to the caller, and the stored receipt stays as it
    // was.
    refuse(h, "no_receipt", "BEFORE UPDATE ON receipt");
    OpStatus saved;
    h.service->feedScan(testing::fixtureCode(1), saved);
    EXPECT_EQ(h.service->openSession->lines[0].scannedCodes.size(), 1u);
    EXPECT_EQ(saved.code, 24);
    EXPECT_EQ(saved.message, "Приёмка не сохранена в базе программы: последние изменения есть только на "
                             "экране. Не закрывайте документ, пока сохранение не пройдёт.");
    EXPECT_NE(saved.detail.find(kFault), std::string::npos);
    EXPECT_TRUE(h.db().loadReceipt(id)->lines[0].scannedCodes.empty());

    // Without a status to fill, the same failure becomes a notice.
    h.messages.clear();
    h.service->feedScan(testing::fixtureCode(2));
    EXPECT_EQ(said(h, "Приёмка не сохранена в базе программы"), 1);

    // A quantity changed by the controller, saved with a status.
    h.service->openSession->setFactQty(2, 7000);
    EXPECT_FALSE(h.service->saveReceipt(status));
    EXPECT_EQ(status.code, 24);

    // The database takes writes again: one save stores every change made
    // meanwhile, and reopening the document brings all of it back.
    allow(h, "no_receipt");
    ASSERT_TRUE(h.service->saveReceipt(status)) << status.message;
    h.service->closeDocument();
    ReconciliationSession* reopened = h.service->open(id, status);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->lines[0].scannedCodes.size(), 2u);
    EXPECT_EQ(reopened->lines[1].qtyFact, 7000);
}

TEST(OpenReceipt, LockedDatabaseIsReportedForEveryScan) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    OpStatus status;
    ASSERT_NE(h.service->open(id, status), nullptr);
    {
        WriteLock lock(h);
        for (int n = 1; n <= 2; ++n) {
            OpStatus saved;
            h.service->feedScan(testing::fixtureCode(n), saved);
            EXPECT_EQ(saved.code, 24);
            EXPECT_NE(saved.detail.find("locked"), std::string::npos) << saved.detail;
        }
        // Closing with unsaved changes says so instead of dropping them quietly.
        h.messages.clear();
        h.service->closeDocument();
        EXPECT_EQ(said(h, "Приёмка не сохранена в базе программы"), 1);
    }
    EXPECT_FALSE(h.db().loadReceipt(id).has_value());
}

// ---- Sinks ------------------------------------------------------------------

TEST(Sinks, ArchiveAndOneCReportWritesTheyCouldNotMake) {
    {
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        refuse(h, "no_signed", "BEFORE UPDATE OF state ON receipt WHEN NEW.state = 'signed'");
        ArchiveSink archive(h.service->database());
        archive.bindDocument(id);
        ReceiptSnapshot snapshot;
        snapshot.receiptId = std::to_string(id);
        OpStatus status;
        archive.deliver(snapshot, status);
        EXPECT_EQ(status.code, 21);
        EXPECT_NE(status.detail.find(kFault), std::string::npos);
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
        EXPECT_EQ(h.status(id), "received");

        allow(h, "no_signed");
        refuse(h, "no_audit", "BEFORE INSERT ON audit_log WHEN NEW.action = 'archived'");
        archive.deliver(snapshot, status);
        EXPECT_EQ(status.code, 21);
        EXPECT_EQ(status.message,
                  "Принятое записано в архив программы, но запись журнала об этом не сделана.");
        EXPECT_TRUE(h.db().isReceiptDelivered(id)); // the receipt itself is recorded
    }
    {
        // The 1C package is written but its log row is refused: the delivery
        // is reported and not counted as done, so it can be repeated.
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        refuse(h, "no_log", "BEFORE INSERT ON export_log WHEN NEW.status = 'sent'");
        OpStatus status;
        ASSERT_TRUE(h.service->deliverSigned(id, status)) << status.message;
        EXPECT_TRUE(h.saidContaining("Пакет для 1С записан, но не отмечен в журнале обмена программы."));
        EXPECT_TRUE(h.db().isReceiptDelivered(id));
        EXPECT_FALSE(h.service->isDelivered(id));
        allow(h, "no_log");
        ASSERT_TRUE(h.service->deliverSigned(id, status)) << status.message;
        EXPECT_TRUE(h.service->isDelivered(id));
        EXPECT_EQ(std::distance(fs::directory_iterator(h.dir.path() / "exchange"), fs::directory_iterator()),
                  1);
    }
}

// ---- Synchronisation --------------------------------------------------------

TEST(Synchronisation, WhatCannotBeStoredIsSaidOnceAndTriedAgain) {
    ServiceHarness h;
    h.useScripted();
    h.listOne("D-1", "УТ-125");
    IncomingFileInfo file;
    file.id = "F-1";
    file.title = "Акт";
    h.op->files = {file};
    OpStatus status;
    ASSERT_EQ(h.service->poll(status), 1);
    const int64_t id = h.db().documentId("op-1", "D-1");
    ASSERT_GT(id, 0);

    // Answered at the operator, and a cancellation offered, while the
    // database refuses both marks; a new incoming file cannot be stored.
    h.op->incoming[0].answered = true;
    h.op->incoming[0].state = DocSigned;
    h.op->incoming[0].cancelOfferId = "offer-1";
    IncomingFileInfo second;
    second.id = "F-2";
    second.title = "Письмо";
    h.op->files.push_back(second);
    refuse(h, "no_status", "BEFORE UPDATE OF status ON edo_document");
    refuse(h, "no_offer", "BEFORE INSERT ON setting WHEN NEW.key LIKE 'cancel_offer:%'");
    refuse(h, "no_file", "BEFORE INSERT ON edo_file_in");
    h.messages.clear();
    for (int i = 0; i < 3; ++i)
        h.service->poll(status);
    EXPECT_EQ(said(h,
                   "Документ УТ-125: Ответ по нему уже дан у оператора, но отметить это в базе программы не "
                   "удалось"),
              1);
    EXPECT_EQ(said(h, "Документ № УТ-125: Предложение об аннулировании не записано в базу программы"), 1);
    EXPECT_EQ(said(h, "Входящий файл «Письмо»: Файл не сохранён в базе программы"), 1);
    EXPECT_FALSE(h.saidContaining("отмечен подписанным"));
    EXPECT_FALSE(h.saidContaining("Контрагент предлагает аннулировать"));
    EXPECT_FALSE(h.db().isReceiptDelivered(id)); // nothing delivered for an unmarked document

    allow(h, "no_status");
    allow(h, "no_offer");
    allow(h, "no_file");
    h.messages.clear();
    h.service->poll(status);
    EXPECT_EQ(h.status(id), "signed");
    EXPECT_TRUE(h.service->cancellationOffer(id).offered);
    EXPECT_TRUE(h.saidContaining("отмечен подписанным"));
    EXPECT_TRUE(h.saidContaining("Контрагент предлагает аннулировать документ № УТ-125"));
    EXPECT_TRUE(h.saidContaining("Входящий файл: «Письмо»"));
    EXPECT_TRUE(h.db().isReceiptDelivered(id));
}

// ---- A poll stores its new documents a batch at a time ----------------------

void listMany(ServiceHarness& h, int count) {
    h.op->incoming.clear();
    for (int i = 0; i < count; ++i) {
        IncomingDocumentInfo entry;
        entry.id = "D-" + std::to_string(i);
        entry.number = "N-" + std::to_string(i);
        h.op->incoming.push_back(entry);
    }
}

int storedDocuments(ServiceHarness& h) {
    return h.count("SELECT COUNT(*) FROM edo_document;");
}

int commitHook(void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
}

TEST(Synchronisation, OneHundredNewDocumentsTakeAFewCommitsNotOneEach) {
    ServiceHarness h;
    h.useScripted();
    listMany(h, 100);
    int commits = 0;
    sqlite3_commit_hook(h.db().handle(), commitHook, &commits);
    OpStatus status;
    EXPECT_EQ(h.service->poll(status), 100) << status.message;
    sqlite3_commit_hook(h.db().handle(), nullptr, nullptr);
    EXPECT_EQ(std::count(h.op->calls.begin(), h.op->calls.end(), "repeat listing"), 0);
    EXPECT_EQ(storedDocuments(h), 100);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='received';"), 100);
    EXPECT_GE(commits, 1);
    EXPECT_LE(commits, 5);
}

// New documents are downloaded ahead of their reading and storing: in a
// listing longer than a batch, among documents stored before and documents
// that cannot be read, each document stored keeps its own content, each is
// downloaded once in the listing's order, and one that cannot be read is
// said and left.
TEST(Synchronisation, EachDocumentDownloadedAheadKeepsItsOwnContent) {
    ServiceHarness h;
    h.useScripted();
    const int count = 450;
    const std::vector<uint8_t> title = h.op->defaultContent;
    auto contentOf = [&](int i) {
        if (i % 7 == 3)
            return toBytes("not a title " + std::to_string(i));
        std::vector<uint8_t> bytes = title;
        const std::vector<uint8_t> mark = toBytes("<!-- D-" + std::to_string(i) + " -->\n");
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        return bytes;
    };
    for (int i = 0; i < count; ++i)
        h.op->contents["D-" + std::to_string(i)] = contentOf(i);

    // Every fifth is stored by an earlier poll of its own.
    listMany(h, count);
    std::vector<IncomingDocumentInfo> everything = h.op->incoming;
    std::vector<IncomingDocumentInfo> earlier;
    for (int i = 0; i < count; i += 5)
        earlier.push_back(everything[static_cast<size_t>(i)]);
    h.op->incoming = earlier;
    OpStatus status;
    const int before = h.service->poll(status);
    EXPECT_GT(before, 0) << status.message;

    h.op->incoming = everything;
    h.op->calls.clear();
    h.messages.clear();
    int fresh = 0;
    int unreadable = 0;
    std::vector<std::string> downloads;
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 0 && i % 7 != 3)
            continue;
        downloads.push_back("download:D-" + std::to_string(i));
        (i % 7 == 3 ? unreadable : fresh) += 1;
    }
    EXPECT_EQ(h.service->poll(status), fresh) << status.message;
    std::vector<std::string> asked;
    for (const std::string& call : h.op->calls) {
        if (call.rfind("download:", 0) == 0)
            asked.push_back(call);
    }
    EXPECT_EQ(asked, downloads);
    EXPECT_EQ(static_cast<int>(std::count_if(
                  h.messages.begin(), h.messages.end(),
                  [](const std::string& text) { return text.find("не разобран") != std::string::npos; })),
              unreadable);
    EXPECT_EQ(storedDocuments(h), before + fresh);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const int64_t id = h.db().documentId("op-1", "D-" + std::to_string(i));
        if (i % 7 == 3) {
            EXPECT_EQ(id, 0);
            continue;
        }
        ASSERT_GT(id, 0);
        std::vector<uint8_t> xml;
        std::string encoding;
        ASSERT_TRUE(h.db().documentXml(id, xml, encoding));
        EXPECT_EQ(xml, contentOf(i));
    }
}

// A write that fails in the middle of a batch: the documents that were not
// stored are said once and stored by the next poll, every document stored is
// counted exactly once, and none is stored twice or half.
TEST(Synchronisation, AFailureInTheMiddleOfABatchLosesNothing) {
    struct Case {
        const char* name;
        // Makes the 38th document fail; gives back how many the failing poll
        // still stores, or -1 where that depends on the size of a batch.
        std::function<int(ServiceHarness&)> fault;
        std::function<void(ServiceHarness&)> heal;
    };
    std::unique_ptr<WriteLock> lock;
    const std::vector<Case> cases = {
        {"one document refused",
         [](ServiceHarness& h) {
             refuse(h, "no_doc", "BEFORE INSERT ON edo_document WHEN NEW.operator_doc_id='D-37'");
             return 99;
         },
         [](ServiceHarness& h) { allow(h, "no_doc"); }},
        // SQLite rolls the whole transaction back, as it does on a full disk:
        // the batch holding the document is lost, a later one is not.
        {"transaction rolled back",
         [](ServiceHarness& h) {
             EXPECT_TRUE(
                 h.db().exec("CREATE TRIGGER lost BEFORE INSERT ON edo_document WHEN "
                             "NEW.operator_doc_id='D-37' BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); "
                             "END;"))
                 << h.db().lastError();
             return -1;
         },
         [](ServiceHarness& h) { allow(h, "lost"); }},
        {"database held by another program",
         [&lock](ServiceHarness& h) {
             lock = std::make_unique<WriteLock>(h);
             return 0;
         },
         [&lock](ServiceHarness&) { lock.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        listMany(h, 100);
        const int expected = c.fault(h);
        h.messages.clear();
        OpStatus status;
        const int stillStored = h.service->poll(status);
        if (expected >= 0)
            EXPECT_EQ(stillStored, expected);
        else
            EXPECT_LE(stillStored, 100 - 38);
        EXPECT_EQ(storedDocuments(h), stillStored);
        EXPECT_EQ(h.db().documentId("op-1", "D-37"), 0);
        EXPECT_EQ(said(h, "Документ N-37: "), 1);
        // A connection that moves through a feed lists them again.
        EXPECT_EQ(std::count(h.op->calls.begin(), h.op->calls.end(), "repeat listing"), 1);
        const int missing = 100 - stillStored;
        EXPECT_EQ(static_cast<int>(std::count_if(
                      h.messages.begin(), h.messages.end(),
                      [](const std::string& text) { return text.find("не сохранён") != std::string::npos; })),
                  missing);
        // Said once: a second poll against the same fault says nothing new.
        // Where the fault takes a whole batch with it, the second poll's
        // batches may be cut elsewhere (their size follows how fast the
        // network answers), so the documents that were lost only beside the
        // faulty one may be stored now; the faulty one never is.
        h.messages.clear();
        const int second = h.service->poll(status);
        if (expected >= 0)
            EXPECT_EQ(second, 0);
        else
            EXPECT_LE(second, missing - 1);
        EXPECT_EQ(storedDocuments(h), stillStored + second);
        EXPECT_EQ(h.db().documentId("op-1", "D-37"), 0);
        EXPECT_TRUE(h.messages.empty()) << h.messages.front();

        c.heal(h);
        EXPECT_EQ(h.service->poll(status), missing - second);
        EXPECT_EQ(storedDocuments(h), 100);
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='received';"), 100);
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM edo_signature WHERE role='seller';"),
                  h.count("SELECT COUNT(*) FROM edo_signature WHERE role='seller' AND doc_id IN "
                          "(SELECT id FROM edo_document);"));
        EXPECT_EQ(h.service->poll(status), 0);
    }
}

} // namespace
} // namespace edo
