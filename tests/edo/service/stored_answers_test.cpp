// Stored answers and receipts: a stored answer sent again carries the
// signature made over exactly the stored title, an acceptance is never sent
// for a document that was refused or cancelled, scans of goods the document
// does not list survive closing the document, and an extra file whose
// signature comes back empty stops the answer.
#include "acceptance_test_support.h"

namespace edo {
namespace {

using testing::ServiceHarness;

// A first acceptance is signed but not delivered; the user then changes the
// receipt and signs again, and that second signing fails. The newest stored
// title is then unsigned: sending it again with the earlier signature would
// hand the seller a signature over other bytes.
struct SecondSigning {
    std::string name;
    bool operatorBuilds;
    bool refuseKey; // else the signature of the second title fails
    bool emptySignature;
};

void resendAfterAFailedSecondSigning(const SecondSigning& c) {
    ServiceHarness h;
    h.useScripted();
    auto provider = h.useSwitchableProvider();
    h.op->builds = c.operatorBuilds;
    h.op->sendCode = 12;
    h.op->submitFailId = "D-1:1";
    h.op->replyContent = toBytes("first title");
    const int64_t id = h.openAccepted();
    OpStatus status;
    ASSERT_FALSE(h.service->signAndSend(status));
    ASSERT_FALSE(h.db().outgoingTitle(id, "buyer").empty());
    ASSERT_FALSE(h.db().signature(id, "buyer").empty());
    ASSERT_TRUE(h.service->hasUnsentTitle(id));

    ReconciliationSession& session = *h.service->openSession;
    ASSERT_TRUE(session.setFactQty(2, 9000));
    ASSERT_TRUE(session.resolve(2, ResolutionAcceptAsIs, "", "u"));
    h.op->replyContent = toBytes("second title");
    provider->refuseKey = c.refuseKey;
    // The operator-built acceptance signs its receipt notice first.
    provider->signaturesLeft = c.operatorBuilds ? 1 : 0;
    provider->emptySignature = c.emptySignature;
    // The operator takes whatever it is given now: only the signing stops the answer.
    h.op->sendCode = 0;
    h.op->submitFailId.clear();
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_NE(status.code, 0);
    const Bytes secondTitle = h.db().outgoingTitle(id, "buyer");
    ASSERT_FALSE(secondTitle.empty());
    EXPECT_NE(secondTitle, toBytes("first title"));

    provider->refuseKey = false;
    provider->signaturesLeft = -1;
    h.op->submitted.clear();
    h.op->sentTitle.clear();
    h.op->sentSignature.clear();
    // The newest title carries no signature: there is nothing signed to
    // send again, and the user signs anew.
    EXPECT_FALSE(h.service->hasUnsentTitle(id));
    EXPECT_FALSE(h.service->resendSignature(id, status));
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Отправлять нечего: подписанного титула по этому документу нет.");
    EXPECT_TRUE(h.op->submitted.empty());
    EXPECT_TRUE(h.op->sentSignature.empty());
    EXPECT_EQ(h.status(id), "to_accept");

    // Signing again sends the new title with its own signature.
    ASSERT_TRUE(h.service->signAndSend(status)) << status.message;
    EXPECT_EQ(h.status(id), "signed");
    if (!c.operatorBuilds) {
        EXPECT_EQ(h.op->sentTitle, h.db().outgoingTitle(id, "buyer"));
        EXPECT_EQ(h.op->sentSignature, h.db().signature(id, "buyer"));
    } else {
        ASSERT_FALSE(h.op->submitted.empty());
        EXPECT_EQ(h.op->submitted.back(), h.db().signature(id, "buyer"));
    }
}

TEST(StoredAnswer, ResendNeverPairsATitleWithTheSignatureOfAnEarlierOne) {
    const std::vector<SecondSigning> cases = {
        {"program-built, key refused", false, true, false},
        {"program-built, signing fails", false, false, false},
        {"program-built, empty signature", false, false, true},
        {"operator-built, signing fails", true, false, false},
    };
    for (const SecondSigning& c : cases) {
        SCOPED_TRACE(c.name);
        resendAfterAFailedSecondSigning(c);
    }
}

// After a refusal has gone out, the acceptance signed earlier but never
// delivered must not follow it: the document stays refused.
TEST(StoredAnswer, NoAcceptanceIsResentForARefusedOrCancelledDocument) {
    for (const std::string final : {"rejected", "cancelled"}) {
        SCOPED_TRACE(final);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = false;
        h.op->sendCode = 12;
        const int64_t id = h.openAccepted();
        OpStatus status;
        ASSERT_FALSE(h.service->signAndSend(status));
        ASSERT_FALSE(h.db().signature(id, "buyer").empty());
        h.op->sendCode = 0;
        if (final == "rejected") {
            ASSERT_TRUE(h.service->reject("Пересорт", status)) << status.message;
        } else {
            ASSERT_TRUE(h.db().setDocumentStatus(id, final));
        }
        ASSERT_EQ(h.status(id), final);
        h.op->sentTitle.clear();
        h.op->sentSignature.clear();
        const size_t calls = h.op->calls.size();

        // Nothing offers the stored acceptance any more, and sending it is refused.
        EXPECT_FALSE(h.service->hasUnsentTitle(id));
        EXPECT_FALSE(h.service->resendSignature(id, status));
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(h.op->calls.size(), calls);
        EXPECT_TRUE(h.op->sentSignature.empty());
        EXPECT_EQ(h.status(id), final);
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='resent';"), 0);
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
    }
}

// Goods that came but are not in the document: the scans and the decision
// taken on them come back after closing and opening the document again, so
// a refusal decided on them cannot turn into an acceptance.
TEST(ReopenedReceipt, ForeignScansAndTheirDecisionSurviveReopening) {
    ServiceHarness h;
    h.useScripted();
    const int64_t id = h.storeDocument("op-1", "D-1");
    OpStatus status;
    ASSERT_NE(h.service->open(id, status), nullptr) << status.message;
    const std::string foreign = "0104601234567992215Xyz9";
    const ScanResult scan = h.service->feedScan(foreign, status);
    EXPECT_EQ(scan.code, 3);
    ASSERT_TRUE(status.ok()) << status.message;
    ReconciliationSession* session = h.service->openSession.get();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->resolve(0, 5, "Чужой товар", "кассир"));
    ASSERT_TRUE(h.service->saveReceipt(status)) << status.message;
    h.service->closeDocument();

    session = h.service->open(id, status);
    ASSERT_NE(session, nullptr) << status.message;
    EXPECT_EQ(session->foreignCodes, std::vector<std::string>{foreign});
    bool found = false;
    for (const Discrepancy& item : session->discrepancies) {
        if (item.lineNo == 0 && item.kind == 7) {
            found = true;
            EXPECT_EQ(item.resolution, 5);
            EXPECT_EQ(item.reason, "Чужой товар");
        }
    }
    EXPECT_TRUE(found);
}

// An operator's reply that comes with extra files: an empty signature of one
// of them stops the answer instead of being submitted as if it were signed.
TEST(AnswerSignature, EmptySignatureOfAnExtraFileStopsTheAnswer) {
    ServiceHarness h;
    h.useScripted();
    auto provider = h.useSwitchableProvider();
    h.op->builds = true;
    h.op->extraFiles = {toBytes("extra file")};
    provider->signaturesLeft = 1; // the reply itself is signed, its extra file is not
    provider->emptySignature = true;
    const int64_t id = h.openAccepted();
    OpStatus status;
    EXPECT_FALSE(h.service->signAndSend(status));
    EXPECT_EQ(status.code, 7);
    EXPECT_NE(h.status(id), "signed");
    EXPECT_FALSE(h.db().isReceiptDelivered(id));
}

} // namespace
} // namespace edo
