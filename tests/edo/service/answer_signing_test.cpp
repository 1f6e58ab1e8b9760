// Every kind of answer goes through the one signing step: a signature that
// comes back empty, although the provider reports success, stops the answer
// with code 7 before anything of it leaves the program. An answer whose
// sending fails is not recorded as given.
#include "acceptance_test_support.h"

namespace edo {
namespace {

using testing::ServiceHarness;

int64_t storeIncomingFile(ServiceHarness& h) {
    StoredIncomingFile row;
    row.operatorId = "op-1";
    row.operatorDocId = "F-1";
    row.title = "Договор";
    row.status = "received";
    bool isNew = false;
    return h.db().upsertIncomingFile(row, isNew);
}

struct AnswerKind {
    std::string name;
    bool operatorBuilds;
    int goodSignatures; // signatures made before the one that comes back empty
    // Gives the answer; the document id is the open fixture document.
    std::function<bool(ServiceHarness& h, int64_t id, OpStatus& status)> answer;
    // The state that must not have moved.
    std::function<void(ServiceHarness& h, int64_t id)> unchanged;
};

void documentNotAnswered(ServiceHarness& h, int64_t id) {
    EXPECT_EQ(h.status(id), "to_accept");
    EXPECT_FALSE(h.db().isReceiptDelivered(id));
    EXPECT_FALSE(h.service->hasUnsentTitle(id));
}

TEST(AnswerSignature, AnEmptySignatureStopsEveryKindOfAnswer) {
    const auto accept = [](ServiceHarness& h, int64_t, OpStatus& status) {
        return h.service->signAndSend(status);
    };
    const auto refuse = [](ServiceHarness& h, int64_t, OpStatus& status) {
        return h.service->reject("Пересорт", status);
    };
    const auto offerCancellation = [](ServiceHarness& h, int64_t id) {
        h.db().setSetting(cancelOfferKey(id), "offer-1\n0\nошибка в цене");
    };
    const std::vector<AnswerKind> kinds = {
        {"acceptance built by the operator: its receipt notice", true, 0, accept, documentNotAnswered},
        {"acceptance built by the operator: its buyer's title", true, 1, accept, documentNotAnswered},
        {"acceptance built by the program", false, 0, accept, documentNotAnswered},
        {"refusal built by the operator", true, 0, refuse, documentNotAnswered},
        {"refusal built by the program", false, 0, refuse, documentNotAnswered},
        {"agreement to cancel", true, 0,
         [&](ServiceHarness& h, int64_t id, OpStatus& status) {
             offerCancellation(h, id);
             return h.service->answerCancellation(id, true, "", status);
         },
         [](ServiceHarness& h, int64_t id) {
             EXPECT_EQ(h.status(id), "to_accept");
             EXPECT_TRUE(h.service->cancellationOffer(id).offered);
         }},
        {"refusal to cancel", true, 0,
         [&](ServiceHarness& h, int64_t id, OpStatus& status) {
             offerCancellation(h, id);
             return h.service->answerCancellation(id, false, "Товар принят", status);
         },
         [](ServiceHarness& h, int64_t id) { EXPECT_TRUE(h.service->cancellationOffer(id).offered); }},
        {"signature of an incoming file", true, 0,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             return h.service->answerIncomingFile(storeIncomingFile(h), true, "", status);
         },
         [](ServiceHarness& h, int64_t) {
             EXPECT_EQ(h.db().listIncomingFiles(10).at(0).status, "received");
         }},
        {"refusal of an incoming file", true, 0,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             return h.service->answerIncomingFile(storeIncomingFile(h), false, "Не наш", status);
         },
         [](ServiceHarness& h, int64_t) {
             EXPECT_EQ(h.db().listIncomingFiles(10).at(0).status, "received");
         }},
        {"consignee's title of a waybill", true, 0,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             h.op->prepared.id = "etrn:w1";
             h.op->prepared.content = toBytes("consignee title");
             TransportWaybill waybill;
             waybill.id = "w1";
             return h.service->answerTransport("op-1", waybill, true, "", status);
         },
         [](ServiceHarness& h, int64_t) {
             EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE entity='etrn' AND action='accepted';"),
                       0);
         }},
        {"unformalized document", true, 0,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             const std::string file = h.dir / "files/Письмо.pdf";
             testing::writeBytes(file, toBytes("%PDF-1.4 body"));
             UnformalizedSendRequest request;
             request.file = file;
             request.operatorId = "op-1";
             request.recipient = "2BM-7701234567-x";
             return !h.service->sendUnformalized(request, status).empty();
         },
         [](ServiceHarness& h, int64_t) {
             EXPECT_TRUE(h.service->unformalizedSent(10).empty());
             EXPECT_TRUE(h.op->lastSent.fileName.empty());
         }},
    };
    for (const AnswerKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = kind.operatorBuilds;
        auto provider = h.useSwitchableProvider();
        const int64_t id = h.openAccepted();
        provider->signaturesLeft = kind.goodSignatures;
        provider->emptySignature = true;
        OpStatus status;
        EXPECT_FALSE(kind.answer(h, id, status));
        EXPECT_EQ(status.code, 7);
        EXPECT_EQ(status.message, "Подпись не создана.");
        // Only what was signed before the empty signature reached the operator.
        EXPECT_EQ(h.handedOver(), kind.goodSignatures);
        for (const Bytes& signature : h.op->submitted)
            EXPECT_FALSE(signature.empty());
        kind.unchanged(h, id);
        EXPECT_FALSE(h.saidContaining("Документ подписан и передан."));
        EXPECT_FALSE(h.saidContaining("Отправлено уведомление об уточнении."));
    }
}

// Every key opened for an answer asks its PIN saying what will be sent, and
// names the certificate by its owner: a thumbprint tells a person nothing.
TEST(AnswerPin, EveryPromptSaysWhatWillBeSent) {
    const std::string document = "УПД № УТ-125 от 13.12.2025, ООО \"Ромашка\".\n";
    struct Case {
        std::string name;
        bool operatorBuilds;
        std::function<bool(ServiceHarness& h, int64_t id, OpStatus& status)> answer;
        std::string says; // the beginning of the prompt
    };
    const auto offerCancellation = [](ServiceHarness& h, int64_t id) {
        h.db().setSetting(cancelOfferKey(id), "offer-1\n0\nошибка в цене");
    };
    const std::vector<Case> cases = {
        {"acceptance", false,
         [](ServiceHarness& h, int64_t, OpStatus& status) { return h.service->signAndSend(status); },
         document + "Будет отправлено подтверждение приёмки без замечаний."},
        {"acceptance with remarks", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             h.service->openSession->setFactQty(1, 2000);
             h.service->openSession->resolve(1, ResolutionRequestUkd, "бой", "u");
             return h.service->signAndSend(status);
         },
         document + "Будет отправлено подтверждение приёмки с замечаниями: Кроссовки беговые: недостача 1 — "
                    "бой; принято не по документу строк: 1."},
        {"refusal decided on a discrepancy", false,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             h.service->openSession->setFactQty(1, 2000);
             h.service->openSession->resolve(1, ResolutionRequestCorrectedUpd, "бой", "u");
             return h.service->signAndSend(status);
         },
         document + "Будет отправлен отказ с уточнением: Кроссовки беговые: недостача 1 — бой."},
        {"refusal", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) { return h.service->reject("Пересорт", status); },
         document + "Будет отправлен отказ с уточнением: Пересорт."},
        // A reason cut for the prompt ends with its "…", not with "….".
        {"refusal with a long reason", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             return h.service->reject(std::string(300, 'x'), status);
         },
         document + "Будет отправлен отказ с уточнением: " + std::string(200, 'x') + "…"},
        {"agreement to cancel", true,
         [&](ServiceHarness& h, int64_t id, OpStatus& status) {
             offerCancellation(h, id);
             return h.service->answerCancellation(id, true, "", status);
         },
         document + "Будет отправлено согласие на аннулирование документа."},
        {"refusal to cancel", true,
         [&](ServiceHarness& h, int64_t id, OpStatus& status) {
             offerCancellation(h, id);
             return h.service->answerCancellation(id, false, "Товар принят", status);
         },
         document + "Будет отправлен отказ в аннулировании: Товар принят."},
        {"refusal of an incoming file", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             return h.service->answerIncomingFile(storeIncomingFile(h), false, "Не наш", status);
         },
         "Документ «Договор».\nБудет отправлен отказ в подписи: Не наш."},
        {"consignee's title of a waybill", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             h.op->prepared.id = "etrn:w1";
             h.op->prepared.content = toBytes("consignee title");
             TransportWaybill waybill;
             waybill.id = "w1";
             waybill.number = "ТН-7";
             return h.service->answerTransport("op-1", waybill, true, "", status);
         },
         "Транспортная накладная № ТН-7.\nБудет отправлен титул грузополучателя: груз принят."},
        {"unformalized document", true,
         [](ServiceHarness& h, int64_t, OpStatus& status) {
             const std::string file = h.dir / "files/Письмо.pdf";
             testing::writeBytes(file, toBytes("%PDF-1.4 body"));
             UnformalizedSendRequest request;
             request.file = file;
             request.operatorId = "op-1";
             request.recipient = "2BM-7701234567-x";
             request.sign = true;
             return !h.service->sendUnformalized(request, status).empty();
         },
         "Будет подписан и отправлен документ «Письмо.pdf»."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = c.operatorBuilds;
        CertificateInfo certificate = testing::makeCert("CERT-PIN", "7712345678", "ООО «Ромашка»");
        certificate.subject = "Иванов Иван Иванович";
        auto provider =
            std::make_shared<testing::FakeProvider>("fake", std::vector<CertificateInfo>{certificate});
        h.service->providers() = {provider};
        h.service->config().providerId = "fake";
        h.service->config().signatures.front().cert = "CERT-PIN";
        std::vector<std::string> prompts;
        h.service->onPinRequest = [&prompts](const std::string& prompt, std::string& pin) {
            prompts.push_back(prompt);
            pin = "1234";
            return true;
        };
        const int64_t id = h.openAccepted();
        OpStatus status;
        EXPECT_TRUE(c.answer(h, id, status)) << status.message;
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts.front(), c.says + "\nСертификат: Иванов Иван Иванович, ООО «Ромашка».\nPIN для.");
    }
}

// The refusal did not reach the operator: the document is not marked
// refused, no journal row says so, and the user is told it was not sent.
TEST(AnswerSending, ARefusalWhoseSendingFailsIsNotRecordedAsRejected) {
    struct Case {
        std::string name;
        bool operatorBuilds;
        std::string notice;
    };
    const Case cases[] = {
        {"built by the program", false,
         "Уведомление об уточнении не отправлено: Оператор не принял титул. [HTTP 500]"},
        {"built by the operator", true,
         "Уведомление об уточнении не отправлено: Подпись не принята. [HTTP 502]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        h.op->builds = c.operatorBuilds;
        h.op->sendCode = 12;
        h.op->submitFailId = "D-1:2";
        const int64_t id = h.openAccepted();
        OpStatus status;
        EXPECT_FALSE(h.service->reject("Пересорт", status));
        EXPECT_EQ(status.code, 12);
        EXPECT_EQ(h.status(id), "to_accept");
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='rejected';"), 0);
        EXPECT_TRUE(h.saidContaining(c.notice));
        EXPECT_FALSE(h.saidContaining("Отправлено уведомление об уточнении."));
    }
}

// A stored answer sent again that does not get through leaves the document
// where it was: not signed, no "resent" row, the answer still waiting.
TEST(AnswerSending, AResendWhoseSendingFailsLeavesTheStatus) {
    for (const bool operatorBuilds : {false, true}) {
        SCOPED_TRACE(operatorBuilds ? "built by the operator" : "built by the program");
        ServiceHarness h;
        h.useScripted();
        h.op->builds = operatorBuilds;
        h.op->replyContent = toBytes("buyer title");
        h.op->sendCode = 12;
        h.op->submitFailId = "D-1:1";
        const int64_t id = h.openAccepted();
        OpStatus status;
        ASSERT_FALSE(h.service->signAndSend(status));
        ASSERT_TRUE(h.service->hasUnsentTitle(id));
        h.messages.clear();

        EXPECT_FALSE(h.service->resendSignature(id, status));
        EXPECT_EQ(status.code, 12);
        EXPECT_EQ(h.status(id), "to_accept");
        EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE action='resent';"), 0);
        EXPECT_TRUE(h.service->hasUnsentTitle(id));
        EXPECT_FALSE(h.db().isReceiptDelivered(id));
        EXPECT_TRUE(h.saidContaining("Повторная отправка титула не удалась: "));
        EXPECT_FALSE(h.saidContaining("Титул покупателя отправлен оператору."));
    }
}

} // namespace
} // namespace edo
