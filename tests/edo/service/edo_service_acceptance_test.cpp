// Answers through the service: the operator-built route, the program-built
// route and their failures, answers only through the document's own account,
// unsent answers kept for a later send, read-only final documents, delivery
// per sink, and the synchronisation of documents that cannot be stored.
#include "acceptance_test_support.h"

namespace edo {
namespace {

using testing::ServiceHarness;
namespace fs = std::filesystem;

TEST(OperatorRoute, ReceiptNoticeGoesBeforeTheBuyersTitle) {
    struct Case {
        std::string name;
        std::function<void(ReconciliationSession&)> change;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"as in the document", [](ReconciliationSession&) {}, "ACCEPTED"},
        {"shortage accepted as is",
         [](ReconciliationSession& s) {
             s.setFactQty(2, 9000);
             s.resolve(2, ResolutionAcceptAsIs, "", "u");
         },
         "ACCEPTED_WITH_DIFF"},
        {"remark only",
         [](ReconciliationSession& s) {
             s.setFactQty(2, 11000);
             s.resolve(2, ResolutionAcceptWithRemark, "лишняя пара", "u");
             s.setFactQty(2, 10000);
             s.scan("0104601234567893215ZZZ"); // a foreign code, kind 7
             s.resolve(0, ResolutionAcceptWithRemark, "", "u");
         },
         "ACCEPTED_WITH_DIFF"},
        {"adjustment requested",
         [](ReconciliationSession& s) {
             s.setFactQty(1, 2000);
             s.resolve(1, ResolutionRequestUkd, "", "u");
         },
         "ACCEPTED_WITH_DIFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.openAccepted();
        ReconciliationSession* session = h.service->openDocumentId() ? h.service->openSession.get() : nullptr;
        ASSERT_NE(session, nullptr);
        c.change(*session);
        OpStatus status;
        ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
        const std::vector<std::string> expected = {"prepare:0", "submit:D-1:0", "prepare:1", "submit:D-1:1"};
        std::vector<std::string> replies;
        for (const std::string& call : h.op->calls)
            if (call.rfind("prepare", 0) == 0 || call.rfind("submit", 0) == 0)
                replies.push_back(call);
        EXPECT_EQ(replies, expected);
        ASSERT_EQ(h.op->requests.size(), 2u);
        EXPECT_EQ(h.op->requests[1].result, c.result);
        EXPECT_EQ(h.op->requests[1].orgInn, "7712345678");
        EXPECT_EQ(h.op->requests[1].signerName, "Иванов Иван Иванович");
        EXPECT_EQ(h.op->requests[1].formatVersion, "5.03");
        EXPECT_EQ(h.db().outgoingTitle(id, "receipt"), toBytes("reply-0"));
        EXPECT_EQ(h.db().outgoingTitle(id, "buyer"), toBytes("reply-1"));
        EXPECT_FALSE(h.db().signature(id, "receipt").empty());
        EXPECT_EQ(h.status(id), "signed");
        EXPECT_TRUE(h.saidContaining("Документ подписан и передан."));
    }
}

TEST(OperatorRoute, FailuresAreWrappedAndTheReceiptNoticeStays) {
    {
        ServiceHarness h;
        h.useScripted();
        h.op->prepareFailKind = ReplyBuyerTitle;
        const int64_t id = h.openAccepted();
        OpStatus status;
        EXPECT_FALSE(h.service->signAndSend(status));
        EXPECT_EQ(status.code, 13);
        EXPECT_TRUE(
            h.saidContaining("Титул покупателя не сформировано: Оператор не собрал ответ. [HTTP 409]"));
        EXPECT_EQ(h.db().outgoingTitle(id, "receipt"), toBytes("reply-0"));
        EXPECT_FALSE(h.db().signature(id, "receipt").empty());
        EXPECT_EQ(h.status(id), "to_accept");
    }
    {
        ServiceHarness h;
        h.useScripted();
        h.op->submitFailId = "D-1:0";
        const int64_t id = h.openAccepted();
        OpStatus status;
        EXPECT_FALSE(h.service->signAndSend(status));
        EXPECT_EQ(status.code, 12);
        EXPECT_TRUE(h.saidContaining("Извещение о получении не отправлено: Подпись не принята. [HTTP 502]"));
        EXPECT_TRUE(h.db().outgoingTitle(id, "buyer").empty());
        EXPECT_FALSE(h.service->isDelivered(id));
    }
}

TEST(OperatorRoute, RefusingDecisionsTurnSigningIntoARefusal) {
    for (const int resolution : {ResolutionRequestCorrectedUpd, ResolutionReject}) {
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.openAccepted();
        h.service->openSession->setFactQty(2, 8000);
        h.service->openSession->resolve(2, resolution, "не та модель", "u");
        OpStatus status;
        ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
        ASSERT_EQ(h.op->requests.size(), 2u);
        EXPECT_EQ(h.op->requests[1].kind, ReplyClarification);
        EXPECT_EQ(h.op->requests[1].reason, "Носки спортивные: недостача 2 — не та модель");
        EXPECT_EQ(h.status(id), "rejected");
        EXPECT_EQ(
            h.count("SELECT COUNT(*) FROM audit_log WHERE action='rejected' AND payload='Носки спортивные: "
                    "недостача 2 — не та модель';"),
            1);
    }
}

TEST(OperatorRoute, ResendComparesThePreparedTitleWithTheStoredOne) {
    struct Case {
        std::string name;
        std::function<void(testing::ScriptedOperator&)> setUp;
        bool ok;
        int code;
        bool submitted;
    };
    const std::vector<Case> cases = {
        {"same title", [](testing::ScriptedOperator& op) { op.replyContent = toBytes("signed title"); }, true,
         0, true},
        {"another title", [](testing::ScriptedOperator& op) { op.replyContent = toBytes("other"); }, false,
         13, false},
        {"extra files",
         [](testing::ScriptedOperator& op) {
             op.replyContent = toBytes("signed title");
             op.extraFiles = {toBytes("x")};
         },
         false, 13, false},
        {"nothing to sign", [](testing::ScriptedOperator& op) { op.nothingToSign = true; }, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        h.db().saveOutgoingTitle(id, "buyer", toBytes("signed title"));
        h.db().saveSignature(id, "buyer", toBytes("cms"), "T", "S");
        c.setUp(*h.op);
        OpStatus status;
        EXPECT_EQ(h.service->resendSignature(id, status), c.ok);
        EXPECT_EQ(status.code, c.code);
        if (c.code == 13)
            EXPECT_EQ(status.message,
                      "У оператора другой титул, чем подписанный. Подпишите документ заново.");
        EXPECT_EQ(h.op->submitted.size(), c.submitted ? 1u : 0u);
        if (c.submitted)
            EXPECT_EQ(h.op->submitted[0], toBytes("cms"));
        EXPECT_EQ(h.status(id), c.ok ? "signed" : "received");
        if (c.ok) {
            EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='resent';"), 1);
            EXPECT_TRUE(h.saidContaining("Титул покупателя отправлен оператору."));
        }
    }
    ServiceHarness h;
    h.useScripted();
    OpStatus status;
    EXPECT_FALSE(h.service->resendSignature(0, status));
    EXPECT_EQ(status.message, "Документ не выбран.");
    EXPECT_FALSE(h.service->resendSignature(h.storeDocument("op-1", "D-9"), status));
    EXPECT_EQ(status.message, "Отправлять нечего: подписанного титула по этому документу нет.");
}

// An answer never leaves through another account than the document's own.
TEST(AnswerRoute, MissingOrDisabledAccountStopsEveryAnswer) {
    struct Case {
        std::string name;
        std::string account;
        bool disable;
    };
    for (const Case& c : std::vector<Case>{{"imported file", "file", false},
                                           {"account removed", "gone", false},
                                           {"account switched off", "op-2", true}}) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        OperatorAccount second;
        second.id = "op-2";
        second.kind = "scripted";
        second.enabled = !c.disable;
        h.useScripted({second});
        for (const bool refuse : {false, true}) {
            const int64_t id = h.openAccepted(c.account, refuse ? "R" : "A");
            OpStatus status;
            const bool ok = refuse ? h.service->reject("причина", status) : h.service->signAndSend(status);
            EXPECT_FALSE(ok);
            EXPECT_EQ(status.code, 23);
            EXPECT_EQ(status.message, "Оператор, через которого пришёл документ, не настроен.");
            EXPECT_EQ(h.status(id), "to_accept");
            EXPECT_TRUE(h.db().outgoingTitle(id, "buyer").empty());
            EXPECT_TRUE(h.db().outgoingTitle(id, "rejection").empty());
            EXPECT_TRUE(h.db().outgoingTitle(id, "receipt").empty());
        }
        EXPECT_TRUE(h.op->calls.empty());
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM export_log;"), 0);
    }
}

// A title that did not reach the operator stays stored and signed; nothing
// moves until it is sent again.
TEST(AnswerRoute, UnsentAnswerIsKeptAndSentAgainLater) {
    struct Case {
        std::string name;
        bool configured;
        int sendCode;
        int code;
    };
    for (const Case& c : std::vector<Case>{{"not configured", false, 0, 23}, {"send fails", true, 12, 12}}) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = false;
        h.op->configured = c.configured;
        h.op->sendCode = c.sendCode;
        const int64_t id = h.openAccepted();
        OpStatus status;
        EXPECT_FALSE(h.service->signAndSend(status));
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(h.status(id), "to_accept");
        EXPECT_TRUE(h.service->hasUnsentTitle(id));
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
        EXPECT_FALSE(h.saidContaining("Документ подписан и передан."));
        EXPECT_TRUE(h.saidContaining(c.configured ? "Титул покупателя не отправлен: "
                                                  : "Вход к оператору перед отправкой не удался: "));
        EXPECT_TRUE(fs::is_empty(h.dir.path() / "exchange"));
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='signed';"), 0);

        h.op->configured = true;
        h.op->sendCode = 0;
        ASSERT_TRUE(h.service->resendSignature(id, status)) << status.message;
        EXPECT_EQ(h.op->sentTitle, h.db().outgoingTitle(id, "buyer"));
        EXPECT_EQ(h.op->sentSignature, h.db().signature(id, "buyer"));
        EXPECT_EQ(h.status(id), "signed");
        EXPECT_TRUE(h.service->isDelivered(id));
        EXPECT_FALSE(fs::is_empty(h.dir.path() / "exchange"));
    }
}

TEST(AnswerRoute, FinalDocumentsOpenReadOnly) {
    for (const std::string final : {"signed", "rejected", "completed", "cancelled"}) {
        SCOPED_TRACE(final);
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        h.db().setDocumentStatus(id, final);
        OpStatus status;
        ReconciliationSession* session = h.service->open(id, status);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(h.status(id), final);
        const ScanResult scan = h.service->feedScan(testing::fixtureCode(1));
        EXPECT_NE(scan.code, 0);
        EXPECT_EQ(scan.message, "По документу уже дан ответ — он открыт только для просмотра.");
        session->setFactQty(1, 1000);
        h.service->saveReceipt();
        h.service->closeDocument();
        EXPECT_FALSE(h.db().loadReceipt(id).has_value());
        EXPECT_EQ(h.status(id), final);
        ASSERT_NE(h.service->open(id, status), nullptr);
        EXPECT_FALSE(h.service->signAndSend(status));
        EXPECT_EQ(status.code, 24);
        EXPECT_FALSE(h.service->reject("x", status));
        EXPECT_EQ(status.code, 24);
        EXPECT_TRUE(h.op->calls.empty());
    }
}

// A code scanned before the document was answered, scanned again once it is
// final, is not "already scanned": nothing of a final document changes, and
// the scan says reconciliation is off (code 8).
TEST(AnswerRoute, AScanIntoAFinalDocumentAnswersCheckOff) {
    for (const std::string final : {"signed", "rejected", "completed", "cancelled"}) {
        SCOPED_TRACE(final);
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        OpStatus status;
        ASSERT_NE(h.service->open(id, status), nullptr);
        ASSERT_EQ(h.service->feedScan(testing::fixtureCode(1), status).code, ScanAccepted);
        ASSERT_TRUE(status.ok()) << status.message;
        h.service->closeDocument();
        ASSERT_TRUE(h.db().setDocumentStatus(id, final));
        const auto saved = h.db().loadReceipt(id);
        ASSERT_TRUE(saved);

        ASSERT_NE(h.service->open(id, status), nullptr);
        for (const int code : {1, 2}) {
            const ScanResult scan = h.service->feedScan(testing::fixtureCode(code), status);
            EXPECT_EQ(scan.code, ScanCheckOff) << code;
            EXPECT_EQ(scan.message, "По документу уже дан ответ — он открыт только для просмотра.");
            EXPECT_TRUE(status.ok());
        }
        h.service->closeDocument();
        EXPECT_EQ(h.db().loadReceipt(id)->lines[0].scannedCodes, saved->lines[0].scannedCodes);
        EXPECT_EQ(h.status(id), final);
    }
}

// Signing refuses in a fixed order: no document, then the reconciliation
// (mapping before decisions), then the signer, before any key or operator.
TEST(AnswerRoute, ChecksBeforeSigningComeInOrder) {
    ServiceHarness h;
    h.useScripted();
    OpStatus status;
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Документ приёмки не открыт.");
    EXPECT_FALSE(h.service->reject("x", status));
    EXPECT_EQ(status.code, 24);

    const int64_t id = h.storeDocument("op-1", "D-1");
    ASSERT_NE(h.service->open(id, status), nullptr);
    ReconciliationSession& session = *h.service->openSession;
    session.setFactQty(2, 5000);
    h.service->config().signatures.clear(); // no signer either
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_EQ(status.code, 20);
    session.allowUnmapped = true;
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_EQ(status.code, 19);
    EXPECT_EQ(status.detail, "line=1");
    session.resolve(1, ResolutionAcceptAsIs, "", "u");
    session.resolve(2, ResolutionAcceptAsIs, "", "u");
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_EQ(status.code, 2);
    EXPECT_TRUE(h.op->calls.empty());
    EXPECT_EQ(h.status(id), "to_accept");
}

TEST(Delivery, FailedOneCDeliveryIsRetriedOnItsOwn) {
    ServiceHarness h;
    h.useScripted();
    const fs::path exchange = h.dir.path() / "exchange";
    fs::remove(exchange);
    const int64_t id = h.openAccepted();
    OpStatus status;
    ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
    EXPECT_TRUE(
        h.saidContaining("1С (внешняя обработка): Пакет для 1С не записан: нет доступа к каталогу обмена."));
    EXPECT_TRUE(h.db().isReceiptDelivered(id));
    EXPECT_FALSE(h.service->isDelivered(id));
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM export_log WHERE status='failed' AND receipt_id=(SELECT id FROM "
                      "receipt WHERE doc_id=" +
                      std::to_string(id) + ");"),
              1);

    fs::create_directories(exchange);
    ASSERT_TRUE(h.service->deliverSigned(id, status)) << status.message;
    EXPECT_FALSE(fs::is_empty(exchange));
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM export_log WHERE status='sent';"), 1);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='archived';"), 1); // not archived again
    EXPECT_TRUE(h.service->isDelivered(id));
    EXPECT_FALSE(h.service->deliverSigned(id, status));
    EXPECT_EQ(status.message, "Принятое по этому документу уже передано.");
}

TEST(Delivery, DeliverSignedKeepsCompletedAndAcceptsUnsavedReceiptsInFull) {
    ServiceHarness h;
    h.useScripted();
    const int64_t completed = h.storeDocument("op-1", "C");
    h.db().setDocumentStatus(completed, "completed");
    const int64_t waiting = h.storeDocument("op-1", "W");
    OpStatus status;
    ASSERT_TRUE(h.service->deliverSigned(completed, status));
    EXPECT_EQ(h.status(completed), "completed");
    ASSERT_TRUE(h.service->deliverSigned(waiting, status));
    EXPECT_EQ(h.status(waiting), "signed");
    const auto receipt = h.db().loadReceipt(waiting);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->lines[1].qtyFact, 10000);
    EXPECT_TRUE(h.saidContaining("Документ УТ-125: принятое передано в учёт."));
    EXPECT_FALSE(h.service->deliverSigned(0, status));
    EXPECT_EQ(status.message, "Документ не выбран.");

    auto second = std::make_shared<Exchange1cSink>(h.service->database(), &h.service->config().exchange);
    const size_t before = h.service->sinks().size();
    h.service->addSink(second);
    h.service->addSink(nullptr);
    EXPECT_EQ(h.service->sinks().size(), before);
    EXPECT_FALSE(h.service->exportTo("nothing", status));
    EXPECT_EQ(status.code, 21);
    EXPECT_FALSE(h.service->exportTo("1c", status));
    EXPECT_EQ(status.code, 24);
}

TEST(Synchronisation, ListsStoresOnceAndMarksAnsweredDocuments) {
    ServiceHarness h;
    h.useScripted();
    IncomingDocumentInfo first;
    first.id = "D-1";
    first.number = "УТ-125";
    IncomingDocumentInfo broken;
    broken.id = "D-2";
    broken.number = "77";
    broken.kind = 0;
    broken.seller.name = "ООО «Ромашка»";
    h.op->incoming = {first, broken};
    h.op->contents["D-2"] = toBytes("not xml");
    OpStatus status;
    EXPECT_EQ(h.service->poll(status), 1);
    EXPECT_TRUE(h.saidContaining("Документ 77 (УПД, отправитель ООО «Ромашка») не разобран: "));
    EXPECT_EQ(h.service->poll(status), 0);
    const int64_t id = h.db().documentId("op-1", "D-1");
    EXPECT_EQ(h.status(id), "received");

    h.op->incoming[0].answered = true;
    h.op->incoming[0].state = DocSigned;
    h.messages.clear();
    EXPECT_EQ(h.service->poll(status), 0);
    EXPECT_EQ(h.status(id), "signed");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='synced-signed';"), 1);
    EXPECT_TRUE(h.saidContaining(
        "Документ УТ-125: ответ по нему дан в кабинете оператора — подписан, отмечен подписанным."));
    EXPECT_TRUE(h.db().isReceiptDelivered(id));
}

// What the operator reports for a document answered here never moves its
// final local status back: signed, refused, cancelled and completed
// documents keep their word, and nothing is written about it.
TEST(Synchronisation, NeverMovesAFinalLocalStatusBack) {
    struct Case {
        std::string local;
        int32_t reported;
    };
    const Case cases[] = {
        {"signed", DocRejected},    {"rejected", DocSigned},    {"cancelled", DocSigned},
        {"cancelled", DocRejected}, {"completed", DocRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local + " <- " + docStatusName(c.reported));
        ServiceHarness h;
        h.useScripted();
        h.listOne("D-1", "УТ-125");
        OpStatus status;
        ASSERT_EQ(h.service->poll(status), 1);
        const int64_t id = h.db().documentId("op-1", "D-1");
        ASSERT_TRUE(h.db().setDocumentStatus(id, c.local));

        h.op->incoming[0].answered = true;
        h.op->incoming[0].state = c.reported;
        h.messages.clear();
        EXPECT_EQ(h.service->poll(status), 0);
        EXPECT_EQ(h.status(id), c.local);
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'synced-%';"), 0);
        EXPECT_TRUE(h.messages.empty());
    }
}

// A document the database refuses is reported once, not dropped silently,
// and is tried again at every synchronisation.
TEST(Synchronisation, DocumentThatCannotBeStoredIsReportedOnce) {
    ServiceHarness h;
    h.useScripted();
    h.listOne("D-1", "УТ-125");
    ASSERT_TRUE(h.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON edo_document BEGIN SELECT RAISE(ABORT, "
                            "'disk is full'); END;"));
    OpStatus status;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.service->poll(status), 0);
    int reported = 0;
    for (const std::string& text : h.messages)
        reported += text.rfind("Документ УТ-125: Документ не сохранён.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(std::count(h.op->calls.begin(), h.op->calls.end(), "download:D-1"), 3);
}

// An inbox file that cannot be read (here: still empty, as while another
// program writes it) is said once, not at every poll, and stored once it reads.
TEST(Synchronisation, UnreadableInboxFileIsReportedOnce) {
    ServiceHarness h;
    h.useFolder();
    const fs::path inbox = h.dir.path() / "inbox";
    testing::writeBytes((inbox / "empty.xml").string(), {});
    testing::writeBytes((inbox / "good.xml").string(), testing::sellerTitle());
    OpStatus status;
    EXPECT_EQ(h.service->poll(status), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.service->fetchRange(0, 0, true, status), 0);
    int said = 0;
    for (const std::string& text : h.messages)
        said += text.rfind("Документ id=empty.xml: Файл документа не найден.", 0) == 0;
    EXPECT_EQ(said, 1) << ::testing::PrintToString(h.messages);
    // Once the file reads, it is stored, and nothing more is said about it.
    testing::writeBytes((inbox / "empty.xml").string(), testing::sellerTitle());
    h.messages.clear();
    EXPECT_EQ(h.service->fetchRange(0, 0, true, status), 1);
    EXPECT_GT(h.db().documentId("folder-1", "empty.xml"), 0);
    EXPECT_FALSE(h.saidContaining("empty.xml")) << ::testing::PrintToString(h.messages);
}

TEST(Synchronisation, ImportKeepsTheFileNameAndItsSignature) {
    ServiceHarness h;
    const std::string path = h.dir / "files/УПД 5.xml";
    testing::writeBytes(path, testing::sellerTitle());
    testing::writeBytes(path + ".sig", toBytes("seller cms"));
    OpStatus status;
    const int64_t id = h.service->importFile(path, status);
    ASSERT_GT(id, 0) << status.message;
    EXPECT_EQ(h.db().document(id)->operatorDocId, "УПД 5.xml");
    EXPECT_EQ(h.db().document(id)->operatorId, "file");
    EXPECT_EQ(h.service->importFile(path, status), id);
    EXPECT_EQ(h.service->importFile(h.dir / "files/none.xml", status), 0);
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Файл не прочитан.");
}

} // namespace
} // namespace edo
