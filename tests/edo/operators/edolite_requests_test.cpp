// What every EDO Lite request holds to: an id that goes into a path, given by
// the caller or returned by the server, stays one path segment or the
// request is not made (code 15); and no secret of an answer reaches a
// status, whatever request it came from.
#include "tests/edo/operators/edolite_test_support.h"

namespace {

using namespace edolite_test;

// Each test gets its own server and operator from the base fixture, but no session, so loggedIn()
// has to come before any call that needs one. The tests judge an operation by two results: the
// status it leaves and the requests the server has logged.
class EdoLiteRequests : public EdoLiteTest {
protected:
    // Paths keep the order of the server's log and repeat when a path was requested twice, so
    // comparing the result with a list checks the number and order of requests as well as their
    // targets.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& request : server->requests())
            out.push_back(request.path);
        return out;
    }
    // A document that would be accepted as it stands. Tests spoil one field at a time, so a
    // refusal can only come from that field. The "2LT-" prefix marks an EDO Lite box, which is
    // addressed without a search for the recipient.
    static edo::UnformalizedOutgoing letter() {
        edo::UnformalizedOutgoing d;
        d.recipientBoxId = "2LT-12ab";
        d.fileName = "a.pdf";
        d.mimeType = "application/pdf";
        d.content = edo::toBytes("%PDF-1.4");
        return d;
    }
    // Builds the prepared file by hand instead of through prepareReply, which would refuse such
    // ids itself. That way submitReplySignature has to do its own check of the id it takes apart.
    static edo::FileToSign prepared(const std::string& id) {
        edo::FileToSign file;
        file.id = id;
        file.content = edo::toBytes("reply");
        return file;
    }
};

// Each row calls one operation with an unusable id and names the expected code and requests. An id
// from the caller gives code 15 and an empty log. An id from the server can only be judged after
// the request that brought it, so those rows list that one path.
TEST_F(EdoLiteRequests, EveryRequestThatCarriesAnIdRefusesAHostileOne) {
    struct Case {
        std::string name;
        std::function<void(edo::EdoLiteOperator& op, edo::OpStatus& status)> call;
        int code;
        std::vector<std::string> requested; // what the server may have seen: only what brought the id
    };
    const std::vector<Case> cases = {
        {"document download", [](auto& op, auto& s) { op.download("../../bff-elk/profile", s); }, 15, {}},
        {"seller's title for a reply",
         [](auto& op, auto& s) {
             // The buyer's title answers the seller's document, so the id would first go into the
             // path of a download. The refusal has to come before that download.
             edo::ReplyRequest request;
             request.kind = edo::ReplyBuyerTitle;
             op.prepareReply("d1/../../x", request, s);
         },
         15,
         {}},
        {"event signature, document id",
         [](auto& op, auto& s) { op.submitReplySignature(prepared("ev|../d1|77"), edo::toBytes("S"), s); },
         15,
         {}},
        {"event signature, event id",
         [](auto& op, auto& s) { op.submitReplySignature(prepared("ev|d1|77/../78"), edo::toBytes("S"), s); },
         15,
         {}},
        {"event signature sent directly",
         [](auto& op, auto& s) { op.sendTitle("d1", "77?x=1", edo::toBytes("T"), edo::toBytes("S"), s); },
         15,
         {}},
        // '|' joins ids into the prepared file's id ("ev|document|event"):
        // such an id would name another document or event.
        {"receipt notice of a document id with '|'",
         [](auto& op, auto& s) {
             edo::ReplyRequest request;
             request.kind = edo::ReplyReceipt;
             op.prepareReply("d1|77", request, s);
         },
         15,
         {}},
        {"event signature whose ids held '|'",
         [](auto& op, auto& s) { op.submitReplySignature(prepared("ev|d1|7|78"), edo::toBytes("S"), s); },
         15,
         {}},
        {"reply file signature",
         [](auto& op, auto& s) { op.submitReplySignature(prepared("nf|f1#frag"), edo::toBytes("S"), s); },
         15,
         {}},
        {"reply file prepared",
         [](auto& op, auto& s) {
             edo::ReplyRequest request;
             request.kind = edo::ReplyBuyerTitle;
             op.prepareFileReply("f1/..", request, s);
         },
         15,
         {}},
        {"unformalized download",
         [](auto& op, auto& s) {
             std::string name;
             op.downloadFile("..", name, s);
         },
         15,
         {}},
        // Ids the server returns go into the next path as well.
        {"document id returned by the server",
         [this](auto& op, auto& s) {
             // The upload itself succeeds, and its id would become a segment of the signature
             // path, ".../outgoing-documents/<id>/signature". The code is 13 rather than 15
             // because one request has already been made; the signature request must not follow
             // it.
             server->setReply(kSendUnformalizedPath, {201, R"({"id":"../../profile/edo/invites"})"});
             op.sendUnformalized(letter(), edo::toBytes("SIG"), s);
         },
         13,
         {kSendUnformalizedPath}},
        {"event id returned by the server",
         [this](auto& op, auto& s) {
             // The event belongs to d1, the document asked about, so it is not passed over as
             // someone else's. Only its id is unusable.
             server->setReply(kUnsignedEventsPath,
                              {200, R"([{"id":"../../../bff-elk/x","type":113,"document":{"id":"d1"}}])"});
             edo::ReplyRequest request;
             request.kind = edo::ReplyReceipt;
             const edo::FileToSign file = op.prepareReply("d1", request, s);
             // An event with such an id counts as no event at all: the reply has nothing to sign
             // and the status stays 0, so this row expects no error, only that no path is built
             // from the id.
             EXPECT_TRUE(file.nothingToSign);
         },
         0,
         {kUnsignedEventsPath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tokens are set directly, without a login exchange, so the log holds only the
        // requests of the operation under test.
        loggedIn();
        // The server is shared by all rows, and without this the paths of an earlier row would be
        // counted against the next one.
        server->clearRequests();
        edo::OpStatus status;
        c.call(*op, status);
        EXPECT_EQ(status.code, c.code) << status.message;
        EXPECT_EQ(paths(), c.requested);
        // Only code 15 promises that nothing was sent, so only there must the message say so. The
        // rows with 13 and 0 did make a request.
        if (c.code == 15)
            EXPECT_NE(status.message.find("запрос не отправлен"), std::string::npos) << status.message;
    }
}

// Outside text that would reach the headers of a request: a seller's
// participant id that writes a header line into the answer's file id (and
// so into the upload's file name) stops the answer before anything is
// built or sent; a recipient's id with a line break that would become a
// header of its own, or a file type that would add a part header, stops the
// sending with code 15 and no request.
TEST_F(EdoLiteRequests, OutsideTextNeverAddsAHeaderLine) {
    const std::string kContent = "/api/v3/true-api/elk/incoming-documents/d1/content";
    // The line break is written as the character references &#13;&#10;, so the raw document has
    // none inside the attribute. It appears only once the XML is parsed, which means a check of
    // the downloaded bytes would miss it and the parsed value has to be checked.
    const std::string injected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Файл ИдФайл=\"ON_NSCHFDOPPR_2LT-B_2LT-S_20240301_x\" "
        "ВерсФорм=\"5.03\"><СвУчДокОбор ИдОтпр=\"2LT-S&#13;&#10;Content-Type: text/evil\" ИдПол=\"2LT-B\"/>"
        "<Документ Функция=\"СЧФДОП\"><СвСчФакт НомерДок=\"1\" ДатаДок=\"01.03.2024\"/></Документ></Файл>";
    loggedIn();
    server->setReply(kContent, {200, injected, "application/xml"});
    edo::ReplyRequest request;
    request.kind = edo::ReplyBuyerTitle;
    edo::OpStatus status;
    const edo::FileToSign file = op->prepareReply("d1", request, status);
    // The refusal must leave nothing that a later step could sign or send: no id, no content, no
    // entry in replyCache and no upload.
    EXPECT_EQ(status.code, 15) << status.message;
    EXPECT_TRUE(file.id.empty());
    EXPECT_TRUE(file.content.empty());
    EXPECT_TRUE(op->replyCache.empty());
    EXPECT_TRUE(server->requestsTo(kUploadUpdTitlePath).empty());

    struct Row {
        std::string name;
        edo::UnformalizedOutgoing document;
    };
    // The box id without its prefix is sent in the participant_id_edo header. The CR LF would end
    // that header and make X-Injected a separate one.
    edo::UnformalizedOutgoing headerLine = letter();
    headerLine.recipientBoxId = "2LT-12ab\r\nX-Injected: 1";
    edo::UnformalizedOutgoing partHeader = letter();
    // The file type is sent as the Content-Type of the file's part in the multipart body, so a
    // line break here would add a header to that part, not to the request.
    partHeader.mimeType = "application/pdf\r\nX-Injected: 1";
    edo::UnformalizedOutgoing quote = letter();
    // There is no line break in this one. The quote could close a quoted value and add a name
    // parameter equal to that of the recipient_id field, so refusing CR and LF alone is not
    // enough.
    quote.mimeType = "application/pdf\"; name=\"recipient_id";
    for (const Row& row :
         {Row{"recipient id", headerLine}, Row{"file type", partHeader}, Row{"quote", quote}}) {
        SCOPED_TRACE(row.name);
        server->clearRequests();
        op->sendUnformalized(row.document, edo::toBytes("SIG"), status);
        EXPECT_EQ(status.code, 15) << status.message;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the text, not merely that it contains it.
        EXPECT_EQ(status.message.rfind("Запрос не отправлен: ", 0), 0u) << status.message;
        EXPECT_TRUE(paths().empty());
    }
    // The same letter with plain values goes out with its header as given.
    server->setReply(kSendUnformalizedPath, {201, R"({"id":"555"})"});
    // Sending takes two requests, the upload and then the signature, whose path holds the id 555
    // returned by the first. Both need a reply here for the status to be 0.
    server->setReply("/bff-elk/g/edo-api/api/v1/outgoing-documents/555/signature", {200, "{}"});
    op->sendUnformalized(letter(), edo::toBytes("SIG"), status);
    EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
    const auto sent = server->requestsTo(kSendUnformalizedPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("participant_id_edo"), "12ab");
    EXPECT_EQ(sent[0].header("X-Injected"), "");
}

// Each row makes the server answer with secret members and then looks for the common word SECRET
// in every text the operator keeps for the user: message, detail and cabinetError.
TEST_F(EdoLiteRequests, NoSecretOfAnAnswerReachesAStatus) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Reply>> replies;
        std::function<void(edo::EdoLiteOperator& op, edo::OpStatus& status)> call;
        int code;
    };
    // These are bare members without braces, so they can be put into any object. Each value has
    // its own number, so a failed check shows which member got through.
    const std::string secrets =
        R"("token":"SECRET-1","access_token":"SECRET-2","authorization":"SECRET-3","pin":"SECRET-4")";
    // An error text that itself quotes a secret member: it reaches the message.
    const std::string errorWithSecret =
        R"({"error_message":"refused: {\"token\":\"SECRET-5\"}",)" + secrets + "}";
    // An error text beside secret members: the body reaches the detail.
    const std::string errorBesideSecrets = R"({"error_message":"refused",)" + secrets + "}";
    const auto login = [this](auto& op, auto& s) { op.login("AB12", provider, s); };
    // The code depends on the operation as well as on the HTTP status: a 500 gives 12 for a
    // counterparty search but 13 for a title upload, while a search refused with 400 gives 13.
    const std::vector<Case> cases = {
        {"login refused", {{kSignInPath, {401, errorWithSecret}}}, login, 10},
        {"login challenge unusable", {{kAuthKeyPath, {200, "{" + secrets + "}"}}}, login, 10},
        {"title upload",
         {{kUploadUpdTitlePath, {500, "{" + secrets + "}"}}},
         [](auto& op, auto& s) { op.sendTitle("d1", "", edo::toBytes("<t/>"), edo::toBytes("S"), s); },
         13},
        {"counterparty search refused",
         {{kInnLookupPath, {400, "{" + secrets + "}"}}},
         [](auto& op, auto& s) { op.findBoxes("7701234567", "", s); },
         13},
        {"counterparty search refused with a reason",
         {{kInnLookupPath, {400, errorWithSecret}}},
         [](auto& op, auto& s) { op.findBoxes("7701234567", "", s); },
         13},
        {"counterparty search failed",
         {{kInnLookupPath, {500, "{" + secrets + "}"}}},
         [](auto& op, auto& s) { op.findBoxes("7701234567", "", s); },
         12},
        {"cabinet search failed",
         {{kOperatorsPath, {200, R"({"items":[]})"}}, {kSuggestionsPath, {503, "{" + secrets + "}"}}},
         [](auto& op, auto& s) { op.cabinetBoxSearch("7701234567", s); },
         12},
        {"unformalized document refused",
         {{kSendUnformalizedPath, {422, errorBesideSecrets}}},
         [](auto& op, auto& s) { op.sendUnformalized(letter(), edo::toBytes("SIG"), s); },
         13},
        {"unformalized document without an id",
         {{kSendUnformalizedPath, {201, "{" + secrets + "}"}}},
         [](auto& op, auto& s) { op.sendUnformalized(letter(), edo::toBytes("SIG"), s); },
         13},
        {"unformalized signature refused",
         {{kSendUnformalizedPath, {201, R"({"id":"12345"})"}},
          {"/bff-elk/g/edo-api/api/v1/outgoing-documents/12345/signature", {400, errorBesideSecrets}}},
         [](auto& op, auto& s) { op.sendUnformalized(letter(), edo::toBytes("SIG"), s); },
         13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The normal login replies and a successful INN lookup go in first and the row's replies
        // after them, so the row's own replies win where the paths coincide.
        server->playLogin();
        server->setReply(kInnLookupPath, {200, R"({"id":"2LT-1"})"});
        for (const auto& [path, reply] : c.replies)
            server->setReply(path, reply);
        // One operator serves all rows, and a refused login may have changed its session, so the
        // tokens are set again before each call.
        loggedIn();
        edo::OpStatus status;
        c.call(*op, status);
        EXPECT_EQ(status.code, c.code) << status.message << " " << status.detail;
        EXPECT_EQ(status.message.find("SECRET"), std::string::npos) << status.message;
        EXPECT_EQ(status.detail.find("SECRET"), std::string::npos) << status.detail;
        // cabinetError is kept on the operator rather than in the status, so it needs a check of
        // its own.
        EXPECT_EQ(op->cabinetError.find("SECRET"), std::string::npos) << op->cabinetError;
        // The row's paths are turned into 404 so that its replies cannot serve a later row. This
        // also hits the login and INN paths where a row used them; the set-up at the top of the
        // loop restores those.
        server->playLogin();
        for (const auto& [path, reply] : c.replies)
            server->setReply(path, {404, R"({"message":"not found"})"});
    }
}

} // namespace
