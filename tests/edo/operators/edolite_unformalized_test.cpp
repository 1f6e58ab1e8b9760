// EDO Lite unformalized documents: the incoming list with its statuses and
// paging, the cabinet fallback, file names from Content-Disposition, and
// sending with a box id of EDO Lite or through the INN suggestions.
#include "tests/edo/operators/edolite_test_support.h"

namespace {

using namespace edolite_test;

// The cabinet's own list, which the operator turns to when the list at kIncomingListPath is
// refused. File contents lie under it in the same way, at "/<id>/content".
const std::string kFilesCabinetList = "/bff-elk/g/edo-api/api/v1/incoming-documents";

class EdoLiteFiles : public EdoLiteTest {
protected:
    // Number and topic stay empty, so the document number has to be derived from the file name.
    // counterSignature is set, and the tests see it in the request as for_approval.
    edo::UnformalizedOutgoing document(const std::string& box, const std::string& name) {
        edo::UnformalizedOutgoing d;
        d.recipientBoxId = box;
        d.fileName = name;
        d.mimeType = "application/pdf";
        d.content = edo::toBytes("%PDF-1.4");
        d.counterSignature = true;
        return d;
    }
};

// Covers how one listed item is turned into a file entry, then how pages are requested and what
// ends the paging.
TEST_F(EdoLiteFiles, ListStatusesAndPaging) {
    loggedIn();
    // With the clock at 3000000 and no start given, the period begins 30 days back: 3000000 - 30 *
    // 86400 = 408000, the created_from expected in the query below.
    edo::setClock([] { return int64_t{3000000}; });
    // The items mix forms the reader has to accept: a creation time with a fraction, a status
    // given as a string, items without a sender, an unlisted status 99, and a last item whose id
    // is empty.
    server->setReply(kIncomingListPath, {200, R"({"items":[
        {"id":"a","status":2,"number":"N1","created_at":1700000000.9,"sender":{"id":"7f3a","inn":"1","kpp":"2","name":"S"}},
        {"id":"b","status":3},{"id":"c","status":4},{"id":"d","status":5},{"id":"e","status":12},
        {"id":"f","status":"13"},{"id":"g","status":15},{"id":"h","status":99},{"id":""}],"has_next_page":true})"});
    edo::OpStatus status;
    edo::ListPeriod period;
    // A limit of 0 means no wish of the caller's, and the page size becomes 100.
    period.limit = 0;
    const auto files = op->listIncomingFiles(period, status);
    ASSERT_EQ(status.code, 0);
    // Nine items come in and eight go out: the one with an empty id is dropped, since nothing
    // could be downloaded or answered by it.
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(server->requestsTo(kIncomingListPath)[0].query,
              "type=-1&limit=100&offset=0&created_from=408000");
    // The server gives the bare id 7f3a, and the prefix is added so that the box id has the form
    // that sendUnformalized accepts.
    EXPECT_EQ(files[0].sender.edoId, "2LT-7f3a");
    EXPECT_EQ(files[0].sender.kpp, "2");
    EXPECT_EQ(files[0].title, "N1");
    // The fraction is cut off, not rounded: 1700000000.9 gives 1700000000.
    EXPECT_EQ(files[0].date, 1700000000);
    // An item without a sender must leave the box id empty. A bare "2LT-" would look like an
    // address.
    EXPECT_TRUE(files[1].sender.edoId.empty());
    struct Expected {
        bool sign;
        int32_t state;
    };
    // In the order of the items, the server's statuses are 2, 3, 4, 5, 12, "13", 15 and 99. So 2
    // and 12 give state 5 without a signature request, 3 and 13 wait for a signature, 4 gives
    // state 3, and 5 and 15 give state 4. The unknown 99 falls back to state 0 with no signature
    // requested.
    const Expected expected[] = {{false, 5}, {true, 0}, {true, 3}, {true, 4},
                                 {false, 5}, {true, 0}, {true, 4}, {false, 0}};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].signRequested, expected[i].sign) << files[i].id;
        EXPECT_EQ(files[i].state, expected[i].state) << files[i].id;
    }
    // Nine items are fewer than a page of 100: one request only.
    EXPECT_EQ(server->requestsTo(kIncomingListPath).size(), 1u);

    // Full pages with has_next_page: at most ten pages of 100, the last at offset 900.
    std::string full;
    // Builds items x0 to x99, exactly one full page. Every request gets this same page, so a total
    // of 1000 also shows that ids repeated across pages are not merged.
    for (int i = 0; i < 100; ++i)
        full += std::string(full.empty() ? "" : ",") + R"({"id":"x)" + std::to_string(i) + "\"}";
    server->clearRequests();
    server->setReply(kIncomingListPath, {200, R"({"items":[)" + full + R"(],"has_next_page":true})"});
    period.limit = 100;
    // A start given by the caller goes into the query as it is, and the 30 day default no longer
    // applies.
    period.from = 1700000000;
    EXPECT_EQ(op->listIncomingFiles(period, status).size(), 1000u);
    const auto pages = server->requestsTo(kIncomingListPath);
    ASSERT_EQ(pages.size(), 10u);
    EXPECT_EQ(pages[1].query, "type=-1&limit=100&offset=100&created_from=1700000000");
    EXPECT_EQ(pages[9].query, "type=-1&limit=100&offset=900&created_from=1700000000");
    // A full page of a smaller size asks for the next one at offset = page size.
    server->clearRequests();
    // The replies are used up in order. The first page holds 2 of 2 items, so another is
    // requested. The second holds 1 of 2 and ends the list although has_next_page is still true.
    // Together that makes 3 files.
    server->setReplies(kIncomingListPath, {{200, R"({"items":[{"id":"x"},{"id":"y"}],"has_next_page":true})"},
                                           {200, R"({"items":[{"id":"z"}],"has_next_page":true})"}});
    period.limit = 2;
    EXPECT_EQ(op->listIncomingFiles(period, status).size(), 3u);
    ASSERT_EQ(server->requestsTo(kIncomingListPath).size(), 2u);
    EXPECT_EQ(server->requestsTo(kIncomingListPath)[1].query,
              "type=-1&limit=2&offset=2&created_from=1700000000");
    server->clearRequests();
    // A limit above 100 is cut down to 100. The single item returned then ends the listing after
    // one request.
    period.limit = 250;
    server->setReply(kIncomingListPath, {200, R"({"items":[{"id":"x"}],"has_next_page":true})"});
    op->listIncomingFiles(period, status);
    EXPECT_EQ(server->requestsTo(kIncomingListPath)[0].query.rfind("type=-1&limit=100&", 0), 0u);
}

// The first half covers the list and its fallback, the second the download, where the file name is
// both given by the caller and changed by the call.
TEST_F(EdoLiteFiles, CabinetFallbackAndDownload) {
    loggedIn();
    server->setReply(kIncomingListPath, {401, "{}"});
    // The cabinet answers with a bare array, while the main list wraps its items in an object.
    // Both forms have to be read.
    server->setReply(kFilesCabinetList, {200, R"([{"id":"c1","status":4}])"});
    edo::OpStatus status;
    auto files = op->listIncomingFiles({}, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(files.size(), 1u);
    // The fallback must carry the cabinet token; the session token, "true-token" in this fixture,
    // belongs to the other interface.
    EXPECT_EQ(server->requestsTo(kFilesCabinetList)[0].header("Authorization"), "Bearer cab-token");
    // Without a cabinet token the fallback is not available, so the refusal of the main list comes
    // out as code 12.
    op->cabinetToken.clear();
    files = op->listIncomingFiles({}, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список неформализованных документов ЭДО Лайт не получен.");

    // Puts back the cabinet token cleared just above.
    loggedIn();
    Reply file{200, "DATA", "application/pdf"};
    file.headers.emplace("Content-Disposition", "attachment; filename*=UTF-8''%D0%90%D0%BA%D1%82.pdf");
    server->setReply(kIncomingListPath + "/f1/content", file);
    // The caller's own name stands until a Content-Disposition header brings a better one. Here
    // the header replaces it; the next reply has no such header, and the name then stays as it
    // was.
    std::string name = "old.bin";
    EXPECT_EQ(textOf(op->downloadFile("f1", name, status)), "DATA");
    EXPECT_EQ(name, "Акт.pdf");
    server->setReply(kIncomingListPath + "/f1/content", {200, "DATA", "application/pdf"});
    op->downloadFile("f1", name, status);
    EXPECT_EQ(name, "Акт.pdf");
    // Status 206 means partial content, so "DA" is an incomplete file and must not be returned as
    // the document. The cabinet path gives the same reply, so the fallback cannot supply the file
    // either.
    server->setReply(kIncomingListPath + "/f1/content", {206, "DA", "application/pdf"});
    server->setReply(kFilesCabinetList + "/f1/content", {206, "DA", "application/pdf"});
    EXPECT_TRUE(op->downloadFile("f1", name, status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл документа ЭДО Лайт не загружен.");
}

// The functions under test are static and need neither server nor session, so this is a plain TEST
// without the fixture.
TEST(EdoLiteDisposition, NamesAndDecoding) {
    struct Case {
        const char* value;
        const char* name;
    };
    // The name is taken from the encoded filename* form, from a quoted value with its spaces, from
    // a quoted value that never closes, or from a bare value up to the semicolon. Without a
    // filename the result is empty, which lets downloadFile keep the name it was given.
    for (const Case& c : {
             Case{"attachment; filename*=UTF-8''%D0%90%D0%BA%D1%82.pdf", "Акт.pdf"},
             Case{"attachment; filename=\"my file.pdf\"; size=3", "my file.pdf"},
             Case{"attachment; filename=\"open.pdf", "open.pdf"},
             Case{"attachment; filename=a.pdf; size=10", "a.pdf"},
             Case{"attachment", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(EdoLiteOperator::fileNameFromDisposition(c.value), c.name) << c.value;
    }
    // Incomplete or invalid escapes stay as they are and do not stop the decoding: "%4" lacks a
    // digit and "%zz" is not hexadecimal, yet the "%41" after it still becomes "A".
    EXPECT_EQ(EdoLiteOperator::percentDecode("a%4"), "a%4");
    EXPECT_EQ(EdoLiteOperator::percentDecode("%zz%41"), "%zzA");
    // A plus is an ordinary character in a file name. Only the form decoding below, switched on by
    // its second argument, reads it as a space, and there a real plus has to be written %2B.
    EXPECT_EQ(EdoLiteOperator::percentDecode("a+b"), "a+b");
    EXPECT_EQ(edo::net::percentDecode("a+b%2B", true), "a b+");
}

TEST_F(EdoLiteFiles, SendToEdoLiteBox) {
    loggedIn();
    server->setReply(kSendUnformalizedPath, {201, R"({"id":"12345"})"});
    // The path holds the id from the upload reply, so the signature can be sent only after the
    // upload has been answered.
    const std::string signPath = "/bff-elk/g/edo-api/api/v1/outgoing-documents/12345/signature";
    server->setReply(signPath, {200, "{}"});
    edo::OpStatus status;
    const std::string id =
        op->sendUnformalized(document("2LT-12ab", "акт 1.pdf"), edo::toBytes("SIG"), status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    EXPECT_EQ(id, "12345");
    // The "2LT-" prefix already tells that the box is in EDO Lite, so no search for the recipient
    // is made.
    EXPECT_TRUE(server->requestsTo(kSuggestionsPath).empty());
    const auto sent = server->requestsTo(kSendUnformalizedPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("participant_id_edo"), "12ab");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cab-token");
    EXPECT_EQ(sent[0].part("recipient_id")->content, "12ab");
    // The file name travels percent-encoded as UTF-8, with the space as %20, while the number
    // field below carries the same text unencoded.
    EXPECT_EQ(sent[0].part("content")->fileName, "%D0%B0%D0%BA%D1%82%201.pdf");
    EXPECT_EQ(sent[0].part("content")->contentType, "application/pdf");
    EXPECT_EQ(sent[0].part("content")->content, "%PDF-1.4");
    EXPECT_EQ(sent[0].part("number")->content, "акт 1");
    EXPECT_EQ(sent[0].part("for_approval")->content, "true");
    EXPECT_EQ(sent[0].part("type")->content, "-1");
    const auto signature = server->requestsTo(signPath);
    ASSERT_EQ(signature.size(), 1u);
    // The signature is the whole body of the second request, in base64 and without any wrapping.
    EXPECT_EQ(signature[0].body, edo::base64Encode(edo::toBytes("SIG")));

    // The document number: number, else topic, else the name without its extension.
    struct Numbering {
        const char* number;
        const char* topic;
        const char* file;
        const char* expected;
    };
    // The extension is cut at the last dot, so "Договор.итог.docx" gives "Договор.итог". For
    // ".pdf" the cut would leave nothing, so the name is kept whole, as is a name without a dot.
    for (const Numbering& n : {Numbering{"7", "T", "a.pdf", "7"}, Numbering{"", "T", "a.pdf", "T"},
                               Numbering{"", "", "Договор.итог.docx", "Договор.итог"},
                               Numbering{"", "", ".pdf", ".pdf"}, Numbering{"", "", "README", "README"}}) {
        edo::UnformalizedOutgoing d = document("2LT-12ab", n.file);
        d.number = n.number;
        d.topic = n.topic;
        d.counterSignature = false;
        // An empty type is sent as application/octet-stream, so the part still has a Content-Type.
        d.mimeType.clear();
        server->clearRequests();
        op->sendUnformalized(d, edo::toBytes("SIG"), status);
        // at(0) throws if nothing was sent, which fails the test plainly; indexing an empty vector
        // would be undefined.
        const auto request = server->requestsTo(kSendUnformalizedPath).at(0);
        EXPECT_EQ(request.part("number")->content, n.expected);
        EXPECT_EQ(request.part("for_approval")->content, "false");
        EXPECT_EQ(request.part("content")->contentType, "application/octet-stream");
    }

    // The signature refused after the upload: a draft stays at the operator.
    server->setReply(signPath, {400, R"({"message":"bad signature"})"});
    // The returned id is empty although the document now exists at the operator. A caller must not
    // take the empty id to mean that nothing was created, which is why the message speaks of a
    // draft.
    EXPECT_TRUE(op->sendUnformalized(document("2LT-12ab", "a.pdf"), edo::toBytes("SIG"), status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Документ создан в ЭДО Лайт черновиком, но подпись не принята: bad signature. "
                              "Подпишите его в личном кабинете «Честного знака».");
    // A 201 is not enough by itself: without an id the signature has nowhere to go, and the
    // "number" member is not taken in its place.
    server->setReply(kSendUnformalizedPath, {201, R"({"number":"1"})"});
    op->sendUnformalized(document("2LT-12ab", "a.pdf"), edo::toBytes("SIG"), status);
    EXPECT_EQ(status.message, "ЭДО Лайт не вернул номер документа.");
    server->setReply(kSendUnformalizedPath, {422, R"({"error_message":"too big"})"});
    op->sendUnformalized(document("2LT-12ab", "a.pdf"), edo::toBytes("SIG"), status);
    EXPECT_EQ(status.message, "ЭДО Лайт не принял документ: too big");
}

TEST_F(EdoLiteFiles, RecipientThroughSuggestionsAndRefusals) {
    loggedIn();
    server->setReply(kSendUnformalizedPath, {201, R"({"id":"9"})"});
    server->setReply("/bff-elk/g/edo-api/api/v1/outgoing-documents/9/signature", {200, "{}"});
    // A box of another operator is looked up by the INN in its middle part: "2BM-7701234567-abc"
    // gives the query 7701234567.
    const std::string box = "2BM-7701234567-abc";
    // Both participants share the INN and allow sending, so only the full box id tells them apart.
    // Taking the first one would send the document to p0. The second also has allow_sending as the
    // number 1, which counts as true.
    server->setReply(kSuggestionsPath, {200, R"({"items":[
        {"participant_id_edo":"2BM-7701234567-other","allow_sending":true,"participant":{"id":"p0"}},
        {"participant_id_edo":"2BM-7701234567-abc","allow_sending":1,"participant":{"id":"p1"}}]})"});
    edo::OpStatus status;
    EXPECT_EQ(op->sendUnformalized(document(box, "a.pdf"), edo::toBytes("S"), status), "9");
    EXPECT_EQ(server->requestsTo(kSuggestionsPath)[0].query, "query=7701234567&limit=10");
    const auto sent = server->requestsTo(kSendUnformalizedPath);
    // For a box found this way the two addresses differ: recipient_id holds the participant's id
    // p1, and the header holds the full box id. For an EDO Lite box both hold the bare id.
    EXPECT_EQ(sent[0].part("recipient_id")->content, "p1");
    EXPECT_EQ(sent[0].header("participant_id_edo"), box);

    struct Case {
        std::string box;
        Reply suggestions;
        int code;
        std::string message;
    };
    const std::string noRoaming = "С этим ящиком у ЭДО Лайт нет роуминга. Отправьте приглашение или выберите "
                                  "ящик контрагента в ЭДО Лайт.";
    const std::string unknown = "ЭДО Лайт не знает такого ящика получателя. Выберите ящик из поиска по ИНН.";
    const std::string unclear = "Не понять, кто получатель: выберите его ящик из поиска по ИНН.";
    // The codes separate the reasons: 13 when the search answered but gives no usable recipient,
    // 12 when the search itself failed, 15 when the box id cannot be understood. "2BM-770123456-x"
    // falls under 15 because its middle part has 9 digits, while an INN has 10 or 12; "2LT-" has
    // nothing after the prefix.
    for (const Case& c : {
             Case{box,
                  {200, R"({"items":[{"participant_id_edo":"2BM-7701234567-abc","allow_sending":false}]})"},
                  13,
                  noRoaming},
             // Sending allowed, but no participant to send to: refused, not "sent".
             Case{box,
                  {200, R"({"items":[{"participant_id_edo":"2BM-7701234567-abc","allow_sending":true}]})"},
                  13,
                  unknown},
             Case{box, {200, R"({"items":[]})"}, 13, unknown},
             Case{box, {500, "down"}, 12, "Получатель в ЭДО Лайт не найден."},
             Case{"2BM-abc", {200, "{}"}, 15, unclear},
             Case{"2BM", {200, "{}"}, 15, unclear},
             Case{"2BM-770123456-x", {200, "{}"}, 15, unclear},
             Case{"2LT-", {200, "{}"}, 15, unclear},
         }) {
        server->clearRequests();
        server->setReply(kSuggestionsPath, c.suggestions);
        EXPECT_TRUE(op->sendUnformalized(document(c.box, "a.pdf"), edo::toBytes("S"), status).empty());
        EXPECT_EQ(status.code, c.code) << c.box;
        EXPECT_EQ(status.message, c.message) << c.box;
        // Whatever the reason, the document must not be uploaded before the recipient is known, or
        // a draft would be left at the operator.
        EXPECT_TRUE(server->requestsTo(kSendUnformalizedPath).empty());
    }

    server->clearRequests();
    // A missing signature is refused up front, since an upload without one could only end as an
    // unsigned draft.
    op->sendUnformalized(document("2LT-1", "a.pdf"), {}, status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "ЭДО Лайт отправляет неформализованный документ только с подписью.");
    op->cabinetToken.clear();
    op->sendUnformalized(document("2LT-1", "a.pdf"), edo::toBytes("S"), status);
    EXPECT_EQ(status.code, 10);
    // The log was last cleared before both calls, so this covers the missing signature and the
    // missing cabinet token together: neither may reach the server at all.
    EXPECT_TRUE(server->requests().empty());
}

} // namespace
