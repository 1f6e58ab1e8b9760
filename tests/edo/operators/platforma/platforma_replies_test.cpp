// Answers the service builds: universal messages first where they serve,
// reply documents created in the flow and downloaded for signing, answers
// to cancellation offers and unformalized documents, and the signature
// upload.
#include <fstream>

#include "edo/core/trace.h"
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

// Paths are built as this prefix, a document id and an action, for example kDocs +
// "d1/acceptance". Passed alone to count(), it stands for requests on whichever document.
const std::string kDocs = "/document/public/api/v3/documents/";

// Each test starts signed in, with one incoming flow "d1" and a request filled in except for its
// kind and reason. The tests change this request in place, so a field set for one call stays set
// for the next calls of the same test.
class PlatformaReplies : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
        server->addIncoming("d1", "<seller/>", "А-1");
        request.signerName = "Иванов Иван Иванович";
        request.signerPosition = "Кладовщик";
        request.orgName = "ООО «Тестовая организация»";
        request.orgInn = "7712345678";
        request.formatVersion = "5.03";
        // This is 10:15 UTC on 2024-03-01. The acceptance body below carries only the day,
        // "2024-03-01".
        request.date = 1709288100;
        // The trace file is set for the whole program, not for one object, so TearDown() has to
        // switch it off again or a later test would go on writing to this path.
        edo::setTraceFile(dir / "trace.log");
    }
    void TearDown() override {
        edo::setTraceFile("");
        PlatformaTest::TearDown();
    }
    // Sets only the kind and passes the rest of the shared request as it stands. The status is the
    // caller's, so one variable can serve several calls and holds the result of the last one.
    edo::FileToSign prepare(int kind, edo::OpStatus& status, const std::string& id = "d1") {
        request.kind = kind;
        return op->prepareReply(id, request, status);
    }
    std::string traced() const { return edo::testing::readText(dir / "trace.log"); }

    edo::ReplyRequest request;
};

TEST_F(PlatformaReplies, ReceiptByUniversalMessage) {
    edo::OpStatus status;
    const edo::FileToSign prepared = prepare(edo::ReplyReceipt, status);
    ASSERT_EQ(status.code, 0) << status.message;
    // A universal message is complete once it is posted. No reply document comes into being, so
    // there is neither an id nor content to sign, and the caller must skip the signature step.
    EXPECT_TRUE(prepared.nothingToSign);
    EXPECT_TRUE(prepared.id.empty());
    const auto messages = sent("POST", kDocs + "d1/universal-message");
    ASSERT_EQ(messages.size(), 1u);
    // The body is compared as text, so the order of the fields counts too. The signer's name is
    // split at its spaces into last, first and middle, and the recipient is the sender of the
    // flow.
    EXPECT_EQ(
        messages[0].body,
        R"({"sender":{"id":"PF-7712345678-0001"},"recipient":{"id":"PF-7701234566-0002"},"status":"ACK",)"
        R"("description":"Документ получен","senderPerson":{"last":"Иванов","first":"Иван",)"
        R"("middle":"Иванович"}})");
    EXPECT_EQ(messages[0].header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(count("PUT", kDocs), 0u);
}

// The buyer's title takes three steps: a PUT has the service build the document, its content is
// downloaded into prepared, and submitReplySignature() uploads the signature under the new
// document's id.
TEST_F(PlatformaReplies, BuyersTitleBuiltByTheService) {
    edo::OpStatus status;
    const edo::FileToSign prepared = prepare(edo::ReplyBuyerTitle, status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    EXPECT_FALSE(prepared.nothingToSign);
    EXPECT_TRUE(prepared.extraFiles.empty());
    const auto puts = sent("PUT", kDocs + "d1/acceptance");
    ASSERT_EQ(puts.size(), 1u);
    // The request supplies the values: format 5.03 goes with the type UtdV0503Acceptance, the date
    // is cut to the day, and the signer's name appears twice, as the receiving person and as the
    // signer.
    EXPECT_EQ(
        puts[0].body,
        R"({"type":"UtdV0503Acceptance","date":"2024-03-01","details":{"acceptanceType":"ACCEPTED",)"
        R"("operationContent":"Товары (работы, услуги) приняты без расхождений","receivingPerson":{"type":"LE",)"
        R"("name":{"last":"Иванов","first":"Иван","middle":"Иванович"},"orgName":"ООО «Тестовая организация»",)"
        R"("inn":"7712345678","position":"Кладовщик"}},"signer":{"name":{"last":"Иванов","first":"Иван",)"
        R"("middle":"Иванович"},"signingAuthorizationMethod":"ELECTRONIC_SIGNATURE"}})");
    const PlatformaStandin::Slave* slave = server->slave(prepared.id);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(edo::bytesToString(prepared.content), slave->content);
    EXPECT_EQ(count("POST", kDocs + "d1/universal-message"), 0u); // never for the buyer's title

    // Asked again while the title is NEW: the same bytes, no second PUT.
    const edo::FileToSign again = prepare(edo::ReplyBuyerTitle, status);
    // The second call finds the title already in the flow and downloads it again. Another PUT
    // would leave two titles for one document, so the count below has to stay at one.
    EXPECT_EQ(again.id, prepared.id);
    EXPECT_EQ(again.content, prepared.content);
    EXPECT_EQ(count("PUT", kDocs + "d1/acceptance"), 1u);

    // Signed: the pass is done, nothing to sign.
    op->submitReplySignature(prepared, {0x30, 0x01}, status);
    ASSERT_EQ(status.code, 0);
    const auto upload = sent("PUT", "/document/public/api/v4/documents/" + prepared.id + "/signature");
    ASSERT_EQ(upload.size(), 1u);
    // The signature travels as base64 inside JSON: the bytes 0x30 0x01 become "MAE=".
    EXPECT_EQ(upload[0].body, R"({"value":"MAE="})");
    EXPECT_EQ(upload[0].header("Content-Type"), "application/json");
    EXPECT_EQ(server->flow("d1")->status, "ACCEPTED");
    // The same call that returned content while the title was NEW now has nothing to sign, so a
    // repeated pass does not sign the title twice.
    EXPECT_TRUE(prepare(edo::ReplyBuyerTitle, status).nothingToSign);
    // A signature the service already holds (409) counts as delivered.
    op->submitReplySignature(prepared, {0x30, 0x01}, status);
    EXPECT_EQ(status.code, 0);
}

// A clarification tries the word REJECTION first, then CORRECTION, and only then the formal
// rejection document. A 401 or 403 ends the chain at once with code 10, since the service refuses
// access and not the word.
TEST_F(PlatformaReplies, RefusalRoutes) {
    struct Case {
        std::map<std::string, int> universal; // status by word
        std::vector<std::string> words;       // posted, in order
        bool formal;                          // the rejection PUT follows
        int code;
    };
    // In the third case 500 and 422 refuse both words and the PUT follows. In the last one
    // CORRECTION meets 401, so no PUT is made although both words have failed.
    const std::vector<Case> cases = {
        {{}, {"REJECTION"}, false, 0},
        {{{"REJECTION", 500}}, {"REJECTION", "CORRECTION"}, false, 0},
        {{{"REJECTION", 500}, {"CORRECTION", 422}}, {"REJECTION", "CORRECTION"}, true, 0},
        {{{"REJECTION", 403}}, {"REJECTION"}, false, 10},
        {{{"REJECTION", 500}, {"CORRECTION", 401}}, {"REJECTION", "CORRECTION"}, false, 10},
    };
    for (const Case& c : cases) {
        // Everything a case leaves behind is removed first: an answer still in the flow could be
        // taken for the reply now asked for, and old messages or requests would spoil the counts.
        server->flows.clear();
        server->addIncoming("d1", "<seller/>", "А-1");
        server->universalMessageStatus = c.universal;
        server->universalMessages.clear();
        server->clearRequests();
        // 1500 one-byte letters are over the limit, and both the message description and the
        // formal reason must come out as the first 1000.
        request.reason = std::string(1500, 'r');
        edo::OpStatus status;
        const edo::FileToSign prepared = prepare(edo::ReplyClarification, status);
        EXPECT_EQ(status.code, c.code);
        std::vector<std::string> words;
        for (const std::string& body : server->universalMessages) {
            words.push_back(edo::parseJson(body).get("status").asString());
            EXPECT_EQ(edo::parseJson(body).get("description").asString(), std::string(1000, 'r'));
        }
        EXPECT_EQ(words, c.words);
        const auto puts = sent("PUT", kDocs + "d1/rejection");
        // This check stops the test when it fails, because puts[0] is read further down for the
        // formal case.
        ASSERT_EQ(puts.size(), c.formal ? 1u : 0u);
        if (c.code == 10)
            EXPECT_EQ(status.message, "Платформа ЭДО не пустила отправить ответ.");
        if (c.formal) {
            EXPECT_EQ(edo::parseJson(puts[0].body).get("reason").asString(), std::string(1000, 'r'));
            EXPECT_FALSE(prepared.content.empty());
            // Only the formal route leaves a document to sign. The other cases end with a
            // delivered message or an error, and prepared stays without content.
            EXPECT_EQ(server->slave(prepared.id)->type, "DP_UVUTOCH");
        } else {
            EXPECT_TRUE(prepared.content.empty());
        }
    }
    // A description is cut at 1000 bytes, at a whole letter.
    server->flows.clear();
    server->addIncoming("d1", "<seller/>", "А-1");
    server->universalMessageStatus.clear();
    server->universalMessages.clear();
    // The single "x" shifts the two-byte letters so that the limit falls inside one of them. 1 +
    // 499 * 2 = 999 bytes fit whole, and the next letter would take bytes 1000 and 1001, so the
    // cut is at 999. Without the "x", 500 letters would fill 1000 exactly and prove nothing.
    request.reason = "x";
    for (int i = 0; i < 600; ++i)
        request.reason += "д";
    edo::OpStatus status;
    EXPECT_TRUE(prepare(edo::ReplyClarification, status).nothingToSign);
    ASSERT_EQ(server->universalMessages.size(), 1u);
    EXPECT_EQ(edo::parseJson(server->universalMessages[0]).get("description").asString(),
              request.reason.substr(0, 999));

    // Each refused message left one trace line, with nothing secret in it.
    const std::string lines = traced();
    // The trace file is not emptied between the cases, so this line may come from any case in
    // which REJECTION was answered with 500.
    EXPECT_NE(lines.find("Платформа ЭДО, универсальное сообщение REJECTION на d1 не принято: 500"),
              std::string::npos);
    EXPECT_EQ(lines.find("tok-"), std::string::npos);
}

TEST_F(PlatformaReplies, FormalRouteWithoutSenderOrFullName) {
    // A universal message has to name its recipient, which is the flow's sender. With no sender
    // there is nobody to address, so the receipt goes straight to the formal notification.
    server->flow("d1")->sender.clear();
    edo::OpStatus status;
    edo::FileToSign prepared = prepare(edo::ReplyReceipt, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(server->universalMessages.empty());
    const auto puts = sent("PUT", kDocs + "d1/notification");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body,
              R"({"person":{"last":"Иванов","first":"Иван","middle":"Иванович"},"position":"Кладовщик"})");
    EXPECT_EQ(server->slave(prepared.id)->type, "DP_IZVPOL");

    // A signer name that is no full name: no message, no PUT, code 13.
    for (const std::string name : {"Иванов И. И.", "Иванов", ""}) {
        // The notification PUT made above would otherwise be counted by the checks at the end of
        // the loop.
        server->clearRequests();
        request.signerName = name;
        // The flow already has a notification from the first half, so a kind without a reply there
        // is asked for.
        prepared = prepare(edo::ReplyClarification, status);
        EXPECT_EQ(status.code, 13);
        EXPECT_EQ(status.message, "ФИО подписанта нужно полностью — «Фамилия Имя Отчество», а не «" + name +
                                      "» (Настройки → ЭДО → Подписи).");
        EXPECT_EQ(status.detail, "signer=" + name);
        // The path "/" takes in every PUT, whatever its document, so the name is shown to be
        // checked before anything is changed at the service. Reading requests are not ruled out.
        EXPECT_EQ(count("PUT", "/"), 0u);
        EXPECT_EQ(count("POST", "/"), 0u);
    }
}

TEST_F(PlatformaReplies, ExistingAnswersAndFailures) {
    PlatformaStandin::Flow& flow = *server->flow("d1");
    flow.slaves.push_back({"rcpt", "DP_IZVPOL_1", "DELIVERED", kOwnBox, "", "", "", "", ""});
    settings.boxId = kOwnBox;
    edo::OpStatus status;
    // Drops the requests made by the login, so that the count below covers the one call.
    server->clearRequests();
    EXPECT_TRUE(prepare(edo::ReplyReceipt, status).nothingToSign);
    EXPECT_EQ(server->requests().size(), 1u); // the flow lookup only

    // Each case scripts the answer to the PUT that creates the title. An empty message means that
    // only the code is checked.
    struct Case {
        Reply put;
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{500, "down"}, 13, "Платформа ЭДО не сформировала титул покупателя."},
             {{200, R"({"status":"NEW"})"}, 13, "Платформа ЭДО не вернула id ответного документа."},
             {{201, R"({"id":"empty-1"})"}, 12, "Ответный документ не загружен."},
             {{201, R"({"id":"../x"})"}, 15, ""}}) {
        server->script("PUT", kDocs + "d1/acceptance", {c.put});
        const edo::FileToSign prepared = prepare(edo::ReplyBuyerTitle, status);
        EXPECT_EQ(status.code, c.code) << c.put.body;
        if (!c.message.empty())
            EXPECT_EQ(status.message, c.message);
        EXPECT_TRUE(prepared.content.empty());
    }
    // A reply that comes back empty is no answer.
    flow.slaves.push_back({"empty", "ON_NSCHFDOPPOK_1", "NEW", kOwnBox, "", "", "", "", ""});
    // The title is found in the flow, so this failure comes from the download and not from a PUT.
    const edo::FileToSign prepared = prepare(edo::ReplyBuyerTitle, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Платформа ЭДО вернула пустой ответный документ.");
    EXPECT_EQ(status.detail, "empty");
    // The id is filled in even though the call failed. A caller has to go by the status and not by
    // a non-empty id.
    EXPECT_EQ(prepared.id, "empty");
    // Refused signature uploads.
    server->script("PUT", "/document/public/api/v4/documents/", {{500, "down"}});
    op->submitReplySignature({"rcpt", {}, false, {}}, {1}, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Платформа ЭДО не приняла подпись.");
    // The detail is the HTTP status, a space and the body of the answer.
    EXPECT_EQ(status.detail, "500 down");
}

// Agreeing means signing the offer document itself, while declining goes by message first and by a
// formal rejection second. Both depend on who made the offer and whether it is already answered.
TEST_F(PlatformaReplies, CancellationOffers) {
    struct Case {
        std::string offerStatus;
        std::string offerSender;
        int kind;
        int code;
        bool nothingToSign;
        std::string message;
    };
    // An offer that already has an answer leaves nothing to sign, even when the opposite answer is
    // asked for: rows two and three agree to a REJECTED offer and decline an ACCEPTED one, both
    // with code 0. The last row has no sender, so no offer is added to the flow.
    const std::vector<Case> cases = {
        {"DELIVERED", kSellerBox, edo::ReplyCancelAccept, 0, false, ""},
        {"REJECTED", kSellerBox, edo::ReplyCancelAccept, 0, true, ""},
        {"ACCEPTED", kSellerBox, edo::ReplyCancelDecline, 0, true, ""},
        {"DELIVERED", kOwnBox, edo::ReplyCancelAccept, 13, false,
         "Аннулирование предложили мы — ответить должен контрагент."},
        {"", "", edo::ReplyCancelAccept, 13, false,
         "Предложения об аннулировании по этому документу у оператора нет."},
    };
    for (const Case& c : cases) {
        server->flows.clear();
        // The reference points into the list just cleared and refilled, so it is taken anew for
        // each case.
        PlatformaStandin::Flow& flow = server->addIncoming("d1", "<seller/>", "А-1");
        flow.status = "CANCELLATION_REQUESTED";
        if (!c.offerSender.empty())
            flow.slaves.push_back(
                {"offer", "DP_PRANNUL", c.offerStatus, c.offerSender, "ошибка", "OFFER-BYTES"});
        edo::OpStatus status;
        const edo::FileToSign prepared = prepare(c.kind, status);
        EXPECT_EQ(status.code, c.code) << c.offerStatus;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(prepared.nothingToSign, c.nothingToSign);
        if (c.code == 0 && !c.nothingToSign) {
            EXPECT_EQ(prepared.id, "offer"); // the agreement is our signature on the offer
            EXPECT_EQ(edo::bytesToString(prepared.content), "OFFER-BYTES");
        }
    }
    // Declined: a universal message "CORRECTION" on the offer; refused, the
    // formal rejection built on the offer document.
    server->flows.clear();
    PlatformaStandin::Flow& flow = server->addIncoming("d1", "<seller/>", "А-1");
    // The flow's own status is left as it was, unlike in the cases above: the offer is found among
    // the flow's documents.
    flow.slaves.push_back({"offer", "DP_PRANNUL", "DELIVERED", kSellerBox, "ошибка", "OFFER-BYTES"});
    edo::OpStatus status;
    EXPECT_TRUE(prepare(edo::ReplyCancelDecline, status).nothingToSign);
    ASSERT_EQ(server->universalMessages.size(), 1u);
    const edo::JsonValue message = edo::parseJson(server->universalMessages[0]);
    EXPECT_EQ(message.get("status").asString(), "CORRECTION");
    // No reason was given in the request, so this default text is sent. Further down the user's
    // own words replace it.
    EXPECT_EQ(message.get("description").asString(), "Не согласны с аннулированием документа");
    // The answer is addressed to the offer's id and not to "d1".
    EXPECT_EQ(count("POST", kDocs + "offer/universal-message"), 1u);

    // Makes the offer unanswered again. After the decline above, a second call could find it
    // answered and have nothing to do.
    server->flow("d1")->slaves[0].status = "DELIVERED";
    server->universalMessageStatus["CORRECTION"] = 400;
    request.reason = "Цены верные";
    const edo::FileToSign refusal = prepare(edo::ReplyCancelDecline, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(count("PUT", kDocs + "offer/rejection"), 1u);
    EXPECT_EQ(edo::parseJson(sent("PUT", kDocs + "offer/rejection")[0].body).get("reason").asString(),
              "Цены верные");
    EXPECT_FALSE(refusal.content.empty());
    op->submitReplySignature(refusal, {0x30}, status);
    // The rejection is a document of its own, yet signing it changes the state of the offer, which
    // is still the first in the list.
    EXPECT_EQ(server->flow("d1")->slaves[0].status, "REJECTED");
}

// An unformalized document gets no separate title: the recipient signs the received file itself,
// so the id to sign under is the flow's own.
TEST_F(PlatformaReplies, UnformalizedDocumentsSignedByTheRecipient) {
    PlatformaStandin::Flow& file = server->addIncoming("u1", "FILE-BYTES", "");
    file.type = "UNFORMALIZED";
    struct Case {
        std::string status;
        std::string content;
        int code;
        std::string message;
        bool nothingToSign;
    };
    // The flow's status decides first: ACCEPTED leaves nothing to sign, and REJECTED is an error
    // because the two answers exclude each other. The last row is open for signing, but there are
    // no bytes to sign.
    for (const Case& c :
         std::vector<Case>{{"DELIVERED", "FILE-BYTES", 0, "", false},
                           {"ACCEPTED", "FILE-BYTES", 0, "", true},
                           {"REJECTED", "FILE-BYTES", 13, "По документу уже отправлен отказ.", false},
                           {"DELIVERED", "", 13, "Платформа ЭДО вернула пустой файл.", false}}) {
        server->flow("u1")->status = c.status;
        server->flow("u1")->content = c.content;
        edo::OpStatus status;
        request.kind = edo::ReplyBuyerTitle;
        const edo::FileToSign prepared = op->prepareFileReply("u1", request, status);
        EXPECT_EQ(status.code, c.code) << c.status;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(prepared.nothingToSign, c.nothingToSign);
        // The id is returned in the failing cases as well, so it says nothing about success.
        EXPECT_EQ(prepared.id, "u1");
        if (c.code == 0 && !c.nothingToSign)
            EXPECT_EQ(edo::bytesToString(prepared.content), "FILE-BYTES");
    }
    // Other kinds take the route of formalized documents.
    server->flow("u1")->status = "DELIVERED";
    edo::OpStatus status;
    request.kind = edo::ReplyReceipt;
    EXPECT_TRUE(op->prepareFileReply("u1", request, status).nothingToSign);
    EXPECT_EQ(count("POST", kDocs + "u1/universal-message"), 1u);
    // Signed: the flow itself carries our signature.
    request.kind = edo::ReplyBuyerTitle;
    const edo::FileToSign prepared = op->prepareFileReply("u1", request, status);
    op->submitReplySignature(prepared, {0x30}, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(server->flow("u1")->status, "ACCEPTED");
}

} // namespace
} // namespace platforma_test
