// Answers of the Astral connection against the stand-in: docflow actions,
// the signing requests they publish, the wait for them, signatures posted
// back, the refusals of own titles and cancellation answers, and the sending
// of an unformalized document.
#include "astral_test_support.h"

namespace astral_test {
namespace {

// Drives the connection object against an in-process server and checks both sides: the status and
// file handed to the caller, and the requests the server recorded. A reply runs in two steps:
// prepareReply looks for a waiting signing request, asks for an action if there is none and polls
// until the file appears, then submitReplySignature posts the signature under that file's id.
// Tests steer the server through its docflows, signingRequests, publishAfterLooks and scripted
// answers. Recorded requests pile up until clearRequests, so a test that counts calls for a later
// step clears them first.
const std::string kRequests = "/api/v1/cryptography/requests";

// Tests start logged in with one incoming docflow, "d1", which prepare() takes as its target.
class AstralReplies : public AstralTest {
protected:
    void SetUp() override {
        AstralTest::SetUp();
        login();
        server->addIncoming("d1", "<a/>", "1");
    }
    // Kinds used here: 0 is the receipt, 1 signs, 2 rejects, 3 and 4 answer a cancellation offer.
    // The outcome comes back in status, so a caller checks it before trusting the returned file.
    edo::FileToSign prepare(int32_t kind, edo::OpStatus& status, const std::string& reason = "") {
        edo::ReplyRequest request;
        request.kind = kind;
        request.reason = reason;
        return op->prepareReply("d1", request, status);
    }
    // Counting goes by path prefix, so the count for the list path also takes in downloads such as
    // "/requests/r-title/file". Subtracting the paths with a slash after "requests" leaves the
    // list queries alone.
    size_t looks() const { return count("GET", kRequests) - count("GET", kRequests + "/"); }
};

TEST_F(AstralReplies, ActionsPublishRequestsThatAreSignedAndPosted) {
    struct Row {
        int32_t kind;
        const char* action;
        const char* fileKind;
    };
    for (const Row& row : {Row{0, "confirmReceipt", "ON_NSCHFDOPPOK_DP_IZVPOL"},
                           Row{1, "sign", "ON_NSCHFDOPPOKUP"}, Row{2, "rejection", "DP_UVUTOCH"}}) {
        SCOPED_TRACE(row.action);
        // A fresh docflow for each row, because the previous row's action and signature may have
        // changed the state and the actions on offer. Clearing the recorded requests keeps the
        // exact counts below valid per row.
        server->docflows.clear();
        server->addIncoming("d1", "<a/>", "1");
        server->clearRequests();
        // The request shows up on the second look after the action; with the one look made before
        // it, that gives the 3 expected below.
        server->publishAfterLooks = 2;
        edo::OpStatus status;
        const edo::FileToSign file = prepare(row.kind, status, row.kind == 2 ? "Цена \"не та\"" : "");
        ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
        EXPECT_FALSE(file.nothingToSign);
        EXPECT_EQ(edo::bytesToString(file.content), AstralStandin::answerFile(row.fileKind, "d1"));
        const auto puts = sent("PUT", "/api/v1/docflows/d1/actions/");
        ASSERT_EQ(puts.size(), 1u);
        // The recorded path carries the "/astral" base path, while the filters given to sent() and
        // count() leave it out.
        EXPECT_EQ(puts[0].path, std::string("/astral/api/v1/docflows/d1/actions/") + row.action);
        EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
        // The reason travels inside JSON, so its quotes must arrive escaped. The other two actions
        // still send a body, an empty object.
        EXPECT_EQ(puts[0].body, row.kind == 2 ? R"({"message":"Цена \"не та\""})" : "{}");
        // One look before the action, then looks until the request appears.
        EXPECT_EQ(looks(), 3u);

        op->submitReplySignature(file, edo::toBytes("DETACHED"), status);
        ASSERT_EQ(status.code, 0) << status.message;
        // The file's id is the signing request's id, and it alone decides where the signature is
        // posted.
        const auto posts = sent("POST", kRequests + "/" + file.id + "/sign");
        ASSERT_EQ(posts.size(), 1u);
        ASSERT_EQ(posts[0].parts.size(), 1u);
        EXPECT_EQ(posts[0].parts[0].name, "DocumentSign");
        EXPECT_EQ(posts[0].parts[0].fileName, "reply.sig");
        EXPECT_EQ(posts[0].parts[0].contentType, "application/octet-stream");
        EXPECT_EQ(posts[0].parts[0].content, "DETACHED");
    }
    // An empty reason refuses with the default text.
    server->docflows.clear();
    server->addIncoming("d1", "<a/>", "1");
    server->publishAfterLooks = 0;
    edo::OpStatus status;
    prepare(2, status);
    // An omitted reason is replaced before sending, so the counterparty doesn't get an empty
    // message.
    EXPECT_EQ(server->actionBodies.back(), R"({"message":"Документ отклонён"})");
}

TEST_F(AstralReplies, WaitingRequestIsUsedWithoutASecondAction) {
    server->publishAfterLooks = 10; // longer than the wait
    edo::OpStatus status;
    // Running out of looks is reported as code 12 with no content: the action has been accepted,
    // so this is a "try again" and not a refusal.
    EXPECT_TRUE(prepare(1, status).content.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Астрал.ЭДО ещё собирает ответный документ. Повторите через минуту — программа "
                              "подпишет тот же документ, второго не будет.");
    EXPECT_EQ(status.detail, "");
    // Exactly pollAttempts looks after the action (and one before it).
    EXPECT_EQ(looks(), 1u + op->pollAttempts);
    EXPECT_EQ(count("PUT", "/api/v1/docflows/d1/actions/sign"), 1u);

    // The request is there now: the next press takes it, with no second action.
    server->signingRequests[0].looksLeft = 0;
    // Cleared so that the zero counts below speak of the second press alone.
    server->clearRequests();
    const edo::FileToSign file = prepare(1, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(file.id, server->signingRequests[0].id);
    EXPECT_EQ(count("PUT", "/api/v1/docflows/"), 0u);
    // The look made before any action finds the request, so even the list of available actions
    // isn't fetched.
    EXPECT_EQ(count("GET", "/api/v1/docflows/d1/actions"), 0u);
}

TEST_F(AstralReplies, RequestsOfOtherKindsAndDocflowsAreSkipped) {
    // The order matters: both unsuitable requests stand before the matching one, so the lookup has
    // to pass over them to reach "r-title".
    server->signingRequests = {{"r-other", "d2", AstralStandin::answerFile("ON_NSCHFDOPPOKUP", "d2"), 0},
                               {"r-receipt", "d1", AstralStandin::answerFile("DP_IZVPOL", "d1"), 0},
                               {"r-title", "d1", AstralStandin::answerFile("ON_NSCHFDOPPOKUP", "d1"), 0}};
    edo::OpStatus status;
    const edo::FileToSign file = prepare(1, status);
    EXPECT_EQ(file.id, "r-title");
    EXPECT_EQ(count("GET", kRequests + "/r-other"), 0u); // another docflow: not downloaded
    // The docflow id is known from the list, but the kind is told from the file itself, so a
    // request of the right docflow has to be downloaded before it can be skipped.
    EXPECT_EQ(count("GET", kRequests + "/r-receipt/file"), 1u);
    EXPECT_EQ(count("PUT", "/api/v1/docflows/"), 0u);

    // A request file that does not come down stops the lookup.
    server->script("GET", kRequests + "/r-receipt/file", {{500, R"({"message":"Сбой"})"}});
    // "r-title" further down the list would have matched, yet the lookup doesn't go on past a file
    // it couldn't read. Going on could miss a waiting request and ask for a second action.
    EXPECT_TRUE(prepare(1, status).content.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл на подпись из Астрал.ЭДО не скачан.");
    server->script("GET", kRequests, {{503, "{}"}});
    prepare(1, status);
    EXPECT_EQ(status.message, "Запросы на подпись Астрал.ЭДО не получены.");
}

TEST_F(AstralReplies, NothingToSignAndActionsNotOffered) {
    edo::OpStatus status;
    // A receipt without either receipt action: nothing to sign, no PUT.
    server->docflow("d1")->actions = {"Sign"};
    edo::FileToSign file = prepare(0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(file.nothingToSign);
    // No signing request stands behind this file, so its id is made up from the docflow id and a
    // word.
    EXPECT_EQ(file.id, "d1|receipt");
    // Automatic-transactions signing stands in for the receipt.
    server->docflow("d1")->actions = {"SignAutomaticTransactions"};
    server->publishAfterLooks = 0;
    file = prepare(0, status);
    EXPECT_FALSE(file.nothingToSign);
    EXPECT_EQ(count("PUT", "/api/v1/docflows/d1/actions/signAutomaticTransactions"), 1u);

    struct Row {
        int32_t kind;
        const char* state;
        bool done;
    };
    // With neither signing nor rejection on offer, the docflow's state decides. A state that
    // already equals the wanted answer is success with nothing to sign; any other is code 13.
    // "Signed" therefore counts as done for kind 1 but not for kind 2. The same status object is
    // reused across rows, so the "Rejected" row, coming after a failure with 13, also shows that
    // prepareReply resets it.
    for (const Row& row : {Row{1, "Completed", true}, Row{1, "Signed", true}, Row{1, "Delivered", false},
                           Row{2, "Rejected", true}, Row{2, "Signed", false}}) {
        server->docflow("d1")->actions = {"ConfirmReceipt"};
        server->docflow("d1")->status = row.state;
        file = prepare(row.kind, status);
        if (row.done) {
            EXPECT_EQ(status.code, 0);
            EXPECT_TRUE(file.nothingToSign);
            EXPECT_EQ(file.id, "d1|done");
        } else {
            EXPECT_EQ(status.code, 13) << row.state;
            EXPECT_EQ(status.message, std::string("Астрал.ЭДО сейчас не даёт ") +
                                          (row.kind == 1 ? "подписать" : "отклонить") +
                                          " документ. Посмотрите его в кабинете " + edo::astralCabinetHost +
                                          ".");
            EXPECT_EQ(status.detail, "доступно: ConfirmReceipt");
        }
    }
    // With no actions at all, the detail says so in words instead of ending after the colon.
    server->docflow("d1")->actions.clear();
    server->docflow("d1")->status = "Delivered";
    prepare(1, status);
    EXPECT_EQ(status.detail, "доступно: ничего");

    // A refused action names Astral's reason.
    server->docflow("d1")->actions = {"Sign"};
    server->script("PUT", "/api/v1/docflows/d1/actions/sign",
                   {{409, R"({"message":"Нельзя","data":{"validationErrors":[{"reason":"подпись"}]}})"}});
    prepare(1, status);
    EXPECT_EQ(status.code, 13);
    // The message joins the answer's own text with the validation reasons, separated by "; ".
    EXPECT_EQ(status.message, "Астрал.ЭДО не принял команду: Нельзя; подпись");
    server->script("GET", "/api/v1/docflows/d1/actions", {{500, ""}});
    prepare(1, status);
    EXPECT_EQ(status.message, "Астрал.ЭДО не сообщил доступные действия.");
    // The scripted answer has an empty body, so the detail is the bare HTTP status.
    EXPECT_EQ(status.detail, "500");
}

// Answers to a cancellation offer are not possible here, and never reject the document.
TEST_F(AstralReplies, CancellationAnswersAreRefused) {
    // Both kinds must stop before any network call; clearing inside the loop lets the emptiness
    // check cover each kind separately.
    for (const int32_t kind : {3, 4}) {
        server->clearRequests();
        edo::OpStatus status;
        const edo::FileToSign file = prepare(kind, status, "Отказ");
        EXPECT_EQ(status.code, 24) << kind;
        EXPECT_FALSE(file.nothingToSign);
        EXPECT_TRUE(file.content.empty());
        EXPECT_TRUE(server->requests().empty());
    }
    EXPECT_TRUE(server->actionBodies.empty());
    EXPECT_EQ(server->docflow("d1")->status, "Delivered");
}

TEST_F(AstralReplies, RefusalsOfOwnTitles) {
    edo::OpStatus status;
    // Sending an own title gives 24 and sending an outgoing formalized document gives 23, both
    // without a request to the server.
    op->sendTitle("d1", "d1", edo::toBytes("<x/>"), edo::toBytes("s"), status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Астрал.ЭДО собирает ответ сам — свой титул ему не отправляют.");
    EXPECT_EQ(op->sendOutgoing(edo::toBytes("<x/>"), edo::toBytes("s"), status), "");
    EXPECT_EQ(status.code, 23);
    // A well-formed but unknown id does go out, and the server's own explanation ends up in the
    // message.
    op->submitReplySignature({"req-404", {}, false, {}}, edo::toBytes("s"), status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Астрал.ЭДО не принял подпись: Запрос на подпись не найден");
    // The id becomes part of a URL path, so one containing "../" is turned down as bad input, code
    // 15, before anything is sent.
    op->submitReplySignature({"../x", {}, false, {}}, edo::toBytes("s"), status);
    EXPECT_EQ(status.code, 15);
    // The one recorded request is the post for "req-404"; the other three calls left no trace.
    EXPECT_TRUE(server->requests().size() == 1u);
}

class AstralSending : public AstralTest {
protected:
    void SetUp() override {
        AstralTest::SetUp();
        login();
        // Links the box id "2AE-BUYER" to a contact id. Documents are addressed by box id, but the
        // service expects the contact id, so sending has to look it up.
        server->contacts = {
            {"2AE-BUYER", "11111111-2222-3333-4444-555555555555", "ООО Покупатель", "5001", "", ""}};
        document.recipientBoxId = "2AE-BUYER";
        document.fileName = "Письмо.pdf";
        document.content = edo::toBytes("%PDF-content");
        document.counterSignature = true;
    }
    // Tests change this document between sends, and the changes stay in force for the later calls
    // of the same test.
    edo::UnformalizedOutgoing document;
};

TEST_F(AstralSending, FourPartsInOrder) {
    edo::OpStatus status;
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("SIGNATURE"), status), "out-1");
    ASSERT_EQ(status.code, 0) << status.message;
    const auto posts = sent("POST", "/api/v2/docflows");
    ASSERT_EQ(posts.size(), 1u);
    const auto& parts = posts[0].parts;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "DocumentFile");
    EXPECT_EQ(parts[0].fileName, "Письмо.pdf");
    // The document has no mimeType yet, so the general binary type is used.
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(parts[0].content, "%PDF-content");
    EXPECT_EQ(parts[1].name, "SignDocumentFile");
    EXPECT_EQ(parts[1].fileName, "Письмо.pdf.sig");
    EXPECT_EQ(parts[1].content, "SIGNATURE");
    EXPECT_EQ(parts[2].name, "RecipientIds");
    // The box id set in SetUp has been replaced by the contact id found for it.
    EXPECT_EQ(parts[2].content, "11111111-2222-3333-4444-555555555555");
    // An empty file name shows that this part is a plain form field and not an attached file.
    EXPECT_EQ(parts[2].fileName, "");
    EXPECT_EQ(parts[3].name, "ResponseSignatureRequired");
    EXPECT_EQ(parts[3].content, "true");

    // A contact id is used as it stands; a content type is passed on.
    server->clearRequests();
    document.recipientBoxId = "11111111-2222-3333-4444-555555555555";
    document.mimeType = "application/pdf";
    document.counterSignature = false;
    op->sendUnformalized(document, edo::toBytes("SIGNATURE"), status);
    EXPECT_EQ(count("GET", "/api/v1/counterparties"), 0u);
    const auto again = sent("POST", "/api/v2/docflows")[0].parts;
    EXPECT_EQ(again[0].contentType, "application/pdf");
    EXPECT_EQ(again[3].content, "false");
}

TEST_F(AstralSending, SendStatusesAndRefusals) {
    edo::OpStatus status;
    struct Row {
        const char* sendStatus;
        const char* description;
        const char* message;
    };
    // A 200 answer isn't enough for success: the send status inside it decides. When a description
    // is present it follows a colon, otherwise the sentence ends with a full stop.
    for (const Row& row :
         {Row{"Loaded", "", "Астрал.ЭДО положил документ в черновики, но не отправил."},
          Row{"Loaded", "нет МЧД", "Астрал.ЭДО положил документ в черновики, но не отправил: нет МЧД"},
          Row{"IsNotSent", "", "Астрал.ЭДО не отправил документ."}}) {
        server->sendStatus = row.sendStatus;
        server->sendDescription = row.description;
        const std::string id = op->sendUnformalized(document, edo::toBytes("S"), status);
        EXPECT_EQ(status.code, 13);
        EXPECT_EQ(status.message, row.message);
        EXPECT_EQ(id, "out-" + std::to_string(server->sent)); // the docflow id all the same
        EXPECT_NE(status.detail.find("docflowId"), std::string::npos);
    }
    // "Loaded" first wins over a later element with a docflow.
    server->script(
        "POST", "/api/v2/docflows",
        {{200, R"([{"docflowId":"x1","sendStatus":"Loaded"},{"docflowId":"x2","sendStatus":"Sent"}])"},
         {200, R"([{"sendStatus":"Sent"},{"docflowId":"x3"}])"},
         {200, "[]"},
         {400, R"({"message":"Файл велик"})"}});
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "x1");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "x3");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "");
    EXPECT_EQ(status.message, "Астрал.ЭДО не вернул документооборот.");
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "");
    EXPECT_EQ(status.message, "Астрал.ЭДО не принял документ: Файл велик");

    // Unsigned, or to a counterparty without exchange: nothing is posted.
    server->clearRequests();
    // The signature is checked before the recipient is looked up: the first contacts query
    // recorded after the clearing, checked below, is already the stranger's.
    EXPECT_EQ(op->sendUnformalized(document, {}, status), "");
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message,
              "Астрал.ЭДО принимает только подписанные документы — включите «Подписать своей ЭП».");
    document.recipientBoxId = "2AE-STRANGER";
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.detail, "2AE-STRANGER");
    // An empty prefix matches any path, so this counts all POSTs since the clearing.
    EXPECT_EQ(count("POST", ""), 0u);
    EXPECT_EQ(sent("GET", "/api/v1/counterparties/contacts")[0].query, "count=20&filter=2AE-STRANGER");
    // A file name that would break its part's header: bad input, nothing posted.
    document.recipientBoxId = "2AE-BUYER";
    // The name goes inside quotes in the part's header, where its own quotes would end the value
    // early. The recipient is set back to a known one so that the name is the sole reason for the
    // refusal.
    document.fileName = "Акт \"сверки\".pdf";
    EXPECT_EQ(op->sendUnformalized(document, edo::toBytes("S"), status), "");
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(count("POST", ""), 0u);
}

} // namespace
} // namespace astral_test
