// EDO Lite replies: the receipt notice signed as the event comes and its
// answer examined, the buyer's title and clarification notice built,
// cached for the same request only and uploaded as a three-part form, the
// "already signed" rule, cancellations refused, and unformalized replies.
#include "edo/core/zip.h"
#include "tests/edo/operators/edolite_test_support.h"

namespace {

using namespace edolite_test;

const std::string kReplyContent = "/api/v3/true-api/elk/incoming-documents/d1/content";
const std::string kReplyArchive = "/api/v3/true-api/elk/incoming-documents/d1";
const std::string kReplySign = "/api/v3/true-api/edo/incoming-documents/d1/events/77/signature";
const std::string kReplyUploadCorrected = "/api/v3/true-api/edo/incoming-documents/xml/updi/title/970";
const std::string kReplyUploadUvtoch = "/api/v3/true-api/edo/incoming-documents/xml/uvtoch";

// The refusal that means the document is signed already. Receipts and buyer's titles treat it as
// success, so repeating a submit after a lost answer does no harm; a clarification notice does
// not.
const std::string kAlreadySigned = R"({"error_message":"Документ не может быть подписан в статусе '62'"})";

class EdoLiteReplies : public EdoLiteTest {
protected:
    // Gives each test a session, an account INN, the seller's document and its archive with a
    // signature, so that a buyer's title can be built without further setup. Tests replace single
    // replies afterwards.
    void SetUp() override {
        EdoLiteTest::SetUp();
        loggedIn();
        settings.inn = "7700000001";
        server->setReply(kReplyContent, {200, fixture("seller_503.xml"), "application/xml"});
        server->setReply(
            kReplyArchive,
            {200,
             edo::writeZip({{"ON_NSCHFDOPPR_1.xml", "<x/>"},
                            {"ON_NSCHFDOPPR_1.xml.sig", std::string("\x30\x03\x02\x01\x01", 5)}}),
             "application/zip"});
    }
    // Makes a request with fixed values, so two calls with the same arguments are equal; the cache
    // tests depend on that. The buyer's INN is left empty, and a reason is filled in just for a
    // clarification.
    static edo::ReplyRequest request(int32_t kind, const std::string& result = "ACCEPTED") {
        edo::ReplyRequest r;
        r.kind = kind;
        r.result = result;
        r.date = 1709280000;
        r.signerName = "Иванов Иван Иванович";
        r.signerPosition = "Кладовщик";
        r.orgName = "ООО Покупатель";
        r.reason = kind == edo::ReplyClarification ? "Пересорт" : "";
        return r;
    }
};

// Follows a receipt through both steps: prepareReply fetches the notice bytes to be signed, and
// submitReplySignature posts the signature to the event's own path.
TEST_F(EdoLiteReplies, ReceiptNoticeSignedAndAnswerExamined) {
    edo::OpStatus status;
    server->setReply(kUnsignedEventsPath, {200, R"([{"id":"5","type":114,"document":{"id":"d1"}}])"});
    edo::FileToSign file = op->prepareReply("d1", request(edo::ReplyReceipt), status);
    EXPECT_EQ(status.code, 0);
    // The sole event is of type 114, which is not one to be signed. That is a normal outcome with
    // code 0, so callers must look at nothingToSign and not just at the status.
    EXPECT_TRUE(file.nothingToSign);
    EXPECT_TRUE(file.id.empty());

    server->setReply(kUnsignedEventsPath, {200, R"([{"id":"77","type":113,"document":{"id":"d1"}}])"});
    server->setReply("/api/v3/true-api/edo/incoming-documents/d1/events/77/content", {200, "NOTICE"});
    file = op->prepareReply("d1", request(edo::ReplyReceipt), status);
    // The id carries the document and the event, which is what the submit needs to find its path.
    EXPECT_EQ(file.id, "ev|d1|77");
    EXPECT_EQ(textOf(file.content), "NOTICE");

    struct Case {
        Reply answer;
        int code;
    };
    // Besides 200 and 204, a 400 with the "already signed" text counts as success, while 409 and
    // 500 give 13. The same file is submitted in each round, so a receipt is not used up by
    // submitting it.
    for (const Case& c : {Case{{200, "{}"}, 0}, Case{{204, ""}, 0}, Case{{400, kAlreadySigned}, 0},
                          Case{{409, R"({"error_message":"conflict"})"}, 13}, Case{{500, "boom"}, 13}}) {
        server->clearRequests();
        server->setReply(kReplySign, c.answer);
        op->submitReplySignature(file, edo::toBytes("SIGNATURE"), status);
        EXPECT_EQ(status.code, c.code) << c.answer.status;
        if (c.code) {
            EXPECT_EQ(status.message, "ЭДО Лайт не принял подпись квитанции.");
            EXPECT_EQ(status.detail.rfind(std::to_string(c.answer.status) + " ", 0), 0u);
        }
        const auto posted = server->requestsTo(kReplySign);
        ASSERT_EQ(posted.size(), 1u);
        // The signature travels as base64 text in the body, and the Content-encoding header says
        // so.
        EXPECT_EQ(posted[0].body, edo::base64Encode(edo::toBytes("SIGNATURE")));
        EXPECT_EQ(posted[0].header("Content-Type"), "text/plain");
        EXPECT_EQ(posted[0].header("Content-encoding"), "base64");
        EXPECT_EQ(posted[0].header("Authorization"), "Bearer true-token");
    }
}

// A built title is kept under its id together with the request it was made for. An equal request
// gets the stored bytes; a different one replaces them.
TEST_F(EdoLiteReplies, BuyerTitleCachedOnlyForTheSameRequest) {
    edo::OpStatus status;
    const edo::FileToSign first = op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(first.id, "title|d1");
    EXPECT_FALSE(first.content.empty());
    EXPECT_EQ(op->replyCache.at("title|d1").uploadPath, "upd/title/970");
    // The INN of the account stands in for the request's empty one.
    EXPECT_NE(edo::cp1251ToUtf8(first.content).find("7700000001"), std::string::npos);
    EXPECT_EQ(server->requestsTo(kReplyContent).size(), 1u);

    // The same request again: nothing is fetched, the same bytes come back.
    const edo::FileToSign again = op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    // The bytes have to be identical, because a signature made over the first copy would not fit a
    // document built anew.
    EXPECT_EQ(again.content, first.content);
    EXPECT_EQ(server->requestsTo(kReplyContent).size(), 1u);

    // Another result or another date builds anew.
    edo::ReplyRequest changed = request(edo::ReplyBuyerTitle, "ACCEPTED_WITH_DIFF");
    changed.remarks = "Недостача 1 шт.";
    const edo::FileToSign rebuilt = op->prepareReply("d1", changed, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_NE(rebuilt.content, first.content);
    // The count is cumulative: one download for the first build, none for the repeat, one for the
    // changed request.
    EXPECT_EQ(server->requestsTo(kReplyContent).size(), 2u);
    // The rebuilt title took the place of the old one under the same key, so the earlier bytes can
    // no longer be uploaded.
    EXPECT_EQ(op->replyCache.size(), 1u);
    EXPECT_EQ(op->replyCache.at("title|d1").xml, rebuilt.content);

    // A clarification notice is a second entry of its own.
    const edo::FileToSign notice = op->prepareReply("d1", request(edo::ReplyClarification), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(notice.id, "uvtoch|d1");
    EXPECT_EQ(op->replyCache.size(), 2u);
    EXPECT_EQ(op->replyCache.at("uvtoch|d1").uploadPath, "uvtoch");
}

// Follows a cache entry through its life: a refused upload keeps it for another try, while an
// accepted or "already signed" one removes it.
TEST_F(EdoLiteReplies, UploadFormAlreadySignedAndFailures) {
    edo::OpStatus status;
    const edo::FileToSign title = op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0);
    // Copied now because a successful submit erases the entry, and the uploaded file name is
    // compared after that.
    const std::string fileId = op->replyCache.at("title|d1").fileId;

    // A refusal naming status '5' keeps the entry and gives the same bytes again.
    server->setReply(kUploadUpdTitlePath,
                     {400, R"({"error_message":"Документ не может быть подписан в статусе '5'"})"});
    op->submitReplySignature(title, edo::toBytes("SIG"), status);
    // The wording matches the "already signed" answer except for the status, '5' instead of '62'.
    // The status number decides, not the phrase around it.
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт не принял титул покупателя.");
    EXPECT_EQ(status.detail.rfind("400 {\"error_message\"", 0), 0u);
    // Keeping the bytes after a refusal means that a signature already made can be sent again.
    EXPECT_EQ(op->prepareReply("d1", request(edo::ReplyBuyerTitle), status).content, title.content);

    server->setReply(kUploadUpdTitlePath, {201, "{}"});
    server->clearRequests();
    op->submitReplySignature(title, edo::toBytes("SIG"), status);
    EXPECT_EQ(status.code, 0);
    const auto uploads = server->requestsTo(kUploadUpdTitlePath);
    ASSERT_EQ(uploads.size(), 1u);
    // The uploaded bytes must equal those handed out for signing. The file name is the stored
    // fileId with .xml added; doc_id is a plain field without a file name, and the signature is
    // base64 text.
    const auto* content = uploads[0].part("content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->content, textOf(title.content));
    EXPECT_EQ(content->fileName, fileId + ".xml");
    EXPECT_EQ(content->contentType, "application/xml");
    ASSERT_NE(uploads[0].part("doc_id"), nullptr);
    EXPECT_EQ(uploads[0].part("doc_id")->content, "d1");
    EXPECT_TRUE(uploads[0].part("doc_id")->fileName.empty());
    ASSERT_NE(uploads[0].part("signature"), nullptr);
    EXPECT_EQ(uploads[0].part("signature")->content, edo::base64Encode(edo::toBytes("SIG")));
    EXPECT_EQ(uploads[0].parts.size(), 3u);
    // The entry is gone: a second submit finds nothing.
    op->submitReplySignature(title, edo::toBytes("SIG"), status);
    // The FileToSign still holds its bytes, but without a cache entry the submit is refused with
    // 24 and the document has to be prepared again.
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Ответ для подписи не найден — подпишите документ заново.");

    // Already signed counts for a buyer's title, not for a clarification notice.
    op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    server->setReply(kUploadUpdTitlePath, {400, kAlreadySigned});
    // The old title object works again because the submit looks up the entry by id, and the
    // prepare above has just put one back under "title|d1".
    op->submitReplySignature(title, edo::toBytes("SIG"), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op->replyCache.count("title|d1"), 0u);
    const edo::FileToSign notice = op->prepareReply("d1", request(edo::ReplyClarification), status);
    server->setReply(kReplyUploadUvtoch, {400, kAlreadySigned});
    op->submitReplySignature(notice, edo::toBytes("SIG"), status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт не принял уведомление об уточнении.");
}

// The seller's document decides the upload path: a corrected one goes to updi instead of upd. It
// also limits the results allowed, as "NOT_ACCEPTED" is refused with 16.
TEST_F(EdoLiteReplies, CorrectedDocumentAndBuilderRefusal) {
    server->setReply(kReplyContent, {200, fixture("seller_503_corrected.xml"), "application/xml"});
    edo::OpStatus status;
    op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(op->replyCache.at("title|d1").uploadPath, "updi/title/970");
    // Emptied so that the check below can show that a refused build stores nothing.
    op->replyCache.clear();
    const edo::FileToSign refused =
        op->prepareReply("d1", request(edo::ReplyBuyerTitle, "NOT_ACCEPTED"), status);
    EXPECT_EQ(status.code, 16);
    EXPECT_EQ(status.message, "Исправленный УПД нельзя подписать с итогом «не приняты» — отклоните его.");
    EXPECT_TRUE(refused.content.empty());
    EXPECT_TRUE(op->replyCache.empty());

    server->setReply(kReplyContent, {404, "{}"});
    op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    // With nothing cached the seller's document has to be fetched, so its 404 surfaces as code 12.
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Накладная продавца не получена у ЭДО Лайт.");
}

// Covers the operations refused outright with 24, then sendTitle, which takes one of two routes:
// an empty event id uploads the form, while a given one posts a signature for that event.
TEST_F(EdoLiteReplies, CancellationsOutgoingAndDirectTitles) {
    edo::OpStatus status;
    for (const int32_t kind : {edo::ReplyCancelAccept, edo::ReplyCancelDecline}) {
        op->prepareReply("d1", request(kind), status);
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(status.message, "Ответ на аннулирование в ЭДО Лайт пока не поддерживается — ответьте в "
                                  "личном кабинете «Честного знака».");
    }
    EXPECT_TRUE(op->sendOutgoing({}, {}, status).empty());
    EXPECT_EQ(status.code, 24);

    server->setReply(kUploadUpdTitlePath, {202, "{}"});
    op->sendTitle("d1", "", edo::toBytes("<t/>"), edo::toBytes("S"), status);
    // A 202 is not enough for the uploaded form, although the event signature below accepts the
    // same status.
    EXPECT_EQ(status.code, 13);
    // No prepared entry stands behind a direct title, so there is no fileId and a fixed name is
    // used.
    EXPECT_EQ(server->requestsTo(kUploadUpdTitlePath).back().part("content")->fileName, "title.xml");
    server->setReply(kReplySign, {202, "{}"});
    op->sendTitle("d1", "77", edo::toBytes("<t/>"), edo::toBytes("S"), status);
    EXPECT_EQ(status.code, 0);
    server->setReply(kReplySign, {500, "{}"});
    op->sendTitle("d1", "77", edo::toBytes("<t/>"), edo::toBytes("S"), status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.detail, "500");
}

// Replying to an unformalized file uses two sessions: the file itself is read through True API,
// but its signature goes to the cabinet with the cabinet's token. The bytes to sign are the file
// as received.
TEST_F(EdoLiteReplies, UnformalizedFileReplies) {
    const std::string filePath = "/api/v3/true-api/elk/incoming-documents/f1/content";
    const std::string signPath = "/bff-elk/g/edo-api/api/v1/incoming-documents/f1/signature";
    server->setReply(filePath, {200, "FILE", "application/pdf"});
    edo::OpStatus status;
    edo::ReplyRequest sign;
    sign.kind = edo::ReplyBuyerTitle;
    const edo::FileToSign file = op->prepareFileReply("f1", sign, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(file.id, "nf|f1");
    EXPECT_EQ(textOf(file.content), "FILE");

    server->setReply(signPath, {204, ""});
    op->submitReplySignature(file, edo::toBytes("S"), status);
    EXPECT_EQ(status.code, 0);
    const auto posted = server->requestsTo(signPath);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].header("Content-Encoding"), "base64");
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer cab-token");
    EXPECT_EQ(posted[0].body, edo::base64Encode(edo::toBytes("S")));
    server->setReply(signPath, {403, "denied"});
    // The same file can be submitted again after a success, as no cache entry is used up here.
    op->submitReplySignature(file, edo::toBytes("S"), status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.detail, "403 denied");

    server->setReply(filePath, {200, ""});
    op->prepareFileReply("f1", sign, status);
    // An empty body with status 200 is treated as an error, so the user is not asked to sign
    // nothing.
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт вернул пустой файл.");

    // The file reply is still the empty one, which would give 13. Getting 10 shows that the
    // cabinet session is checked before the file's content.
    op->cabinetToken.clear();
    const edo::FileToSign none = op->prepareFileReply("f1", sign, status);
    EXPECT_EQ(status.code, 10);
    EXPECT_TRUE(none.id.empty());
}

} // namespace
