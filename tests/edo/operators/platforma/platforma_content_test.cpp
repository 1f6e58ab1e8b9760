// One document's content, the sender's signature, files, the print form,
// the document's state and the title transfer to the marking system.
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

// Paths passed to script, sent and count start with /document, while the recorded request paths
// start with /edm-document. Content is read from v3 and signatures and print forms from v4, so the
// two prefixes can't be merged.
const std::string kDocuments = "/document/public/api/v3/documents/";
const std::string kSignature = "/document/public/api/v4/documents/";

class PlatformaContent : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
        // Set after login, so that every test here runs with a known box of ours and none depends
        // on it being looked up.
        settings.boxId = kOwnBox;
    }
};

// One download makes two requests, first the XML content, then the signature as JSON. The encoding
// comes from the XML declaration, in lower case, with either kind of quotes, and is utf-8 when the
// declaration names none. The bytes come back exactly as sent: the declaration is read but nothing
// is converted.
TEST_F(PlatformaContent, DocumentWithTheSendersSignature) {
    struct Case {
        std::string declaration;
        std::string encoding;
    };
    for (const Case& c :
         std::vector<Case>{{R"(<?xml version="1.0" encoding="Windows-1251"?>)", "windows-1251"},
                           {R"(<?xml version="1.0" encoding='UTF-8'?>)", "utf-8"},
                           {R"(<?xml version="1.0"?>)", "utf-8"}}) {
        // Each case registers the same id d1, so the previous flow has to go first.
        server->flows.clear();
        server->addIncoming("d1", c.declaration + "<Файл/>", "1");
        edo::OpStatus status;
        const edo::DocumentContent content = op->download("d1", status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(edo::bytesToString(content.bytes), c.declaration + "<Файл/>");
        EXPECT_EQ(content.encoding, c.encoding);
        EXPECT_EQ(edo::bytesToString(content.signature), "SELLER-SIGNATURE-d1");
    }
    const auto requests = server->requests();
    // The request log is not cleared in this test, so the checks count back from its end. The
    // assertion stops the test before size() - 2 could wrap round on a shorter log.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].path, "/edm-document/public/api/v3/documents/d1/content");
    EXPECT_EQ(requests[requests.size() - 2].header("Accept"), "application/xml");
    EXPECT_EQ(requests.back().path, "/edm-document/public/api/v4/documents/d1/signature");
    EXPECT_EQ(requests.back().header("Accept"), "application/json");
}

// A missing signature (404) or an empty value is a valid outcome and the document is delivered
// without one. With any other failure shown here the content already received is dropped too, so a
// caller never gets a document whose signature is merely late.
TEST_F(PlatformaContent, SendersSignatureOutcomes) {
    server->addIncoming("d1", "<x/>", "1");
    // None of the five bytes is zero, which matters because building a string from a literal stops
    // at the first zero byte. In the replies below "_" replaces "/" in one form and a line break
    // splits the other, and both must give these same bytes.
    const std::string bytes = "\x30\x82\xFB\xFF\x01";
    struct Case {
        Reply reply; // status 0: the stand-in's own answer
        int code;
        std::string signature;
    };
    const std::vector<Case> cases = {
        // URL-safe alphabet and line breaks read as the standard form.
        {{200, R"({"value":"MIL7_wE="})"}, 0, bytes},
        {{200, "{\"value\":\"MIL7\\n/wE=\"}"}, 0, bytes},
        {{200, R"({"value":""})"}, 0, ""},
        {{404, R"({"message":"none"})"}, 0, ""},
        // Anything else leaves the document for the next exchange.
        {{500, R"({"message":"busy"})"}, 12, ""},
        {{401, ""}, 12, ""},
        {{403, ""}, 12, ""},
    };
    for (const Case& c : cases) {
        // Only the signature request is scripted. The content request still gets the server's
        // normal answer for d1, so each outcome below is caused by the signature alone.
        server->script("GET", kSignature + "d1/signature", {c.reply});
        edo::OpStatus status;
        const edo::DocumentContent content = op->download("d1", status);
        EXPECT_EQ(status.code, c.code) << c.reply.status;
        EXPECT_EQ(edo::bytesToString(content.signature), c.signature);
        if (c.code == 0) {
            EXPECT_EQ(edo::bytesToString(content.bytes), "<x/>");
        } else {
            // The content request succeeded here; the bytes are empty because the signature
            // failure discards them.
            EXPECT_TRUE(content.bytes.empty());
            EXPECT_EQ(status.message,
                      "Подпись отправителя не загружена — документ будет загружен при следующем "
                      "обмене.");
        }
    }
    // When the content itself fails, the message is a different one and the detail holds the HTTP
    // status, a space and the reply body.
    server->script("GET", kDocuments + "d1/content", {{404, R"({"message":"gone"})"}});
    edo::OpStatus status;
    // The loop above has left signature requests in the log. Without clearing them the zero count
    // below could not hold.
    server->clearRequests();
    EXPECT_TRUE(op->download("d1", status).bytes.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Документ не загружен.");
    EXPECT_EQ(status.detail, R"(404 {"message":"gone"})");
    EXPECT_EQ(count("GET", kSignature), 0u); // no second request
}

// Every id that goes into a path stays one path segment: anything else is
// refused before a request is made.
TEST_F(PlatformaContent, HostileIdsNeverReachAPath) {
    // Drops the login traffic, so that anything in the log at the end was sent by one of the calls
    // under test.
    server->clearRequests();
    for (const std::string id : {"../secret", "a/b", "a?b", "a#b", ".."}) {
        // The lambdas hold id by reference and run within the same pass of the loop, while that
        // string is alive. The invitation ids get a 2BE- prefix because a PF- box is answered with
        // the same-operator text before any path is built, which would hide the check. The "etrn:"
        // prefix shows that the part after it is checked as well.
        const std::vector<std::pair<std::string, std::function<void(edo::OpStatus&)>>> calls = {
            {"download", [&](edo::OpStatus& s) { op->download(id, s); }},
            {"downloadFile",
             [&](edo::OpStatus& s) {
                 std::string name;
                 op->downloadFile(id, name, s);
             }},
            {"printForm", [&](edo::OpStatus& s) { op->printForm(id, s); }},
            {"titleTransferStatus", [&](edo::OpStatus& s) { op->titleTransferStatus(id, s); }},
            {"submitReplySignature",
             [&](edo::OpStatus& s) {
                 op->submitReplySignature({id, {}, false, {}}, {1}, s);
             }},
            {"waybill signature",
             [&](edo::OpStatus& s) {
                 op->submitReplySignature({"etrn:" + id, {}, false, {}}, {1}, s);
             }},
            {"waybillPrintForm", [&](edo::OpStatus& s) { op->waybillPrintForm(id, s); }},
            {"prepareWaybillTitle", [&](edo::OpStatus& s) { op->prepareWaybillTitle(id, true, {}, s); }},
            {"invite", [&](edo::OpStatus& s) { op->invite("2BE-" + id, s); }},
            {"answerInvitation", [&](edo::OpStatus& s) { op->answerInvitation({"2BE-" + id}, false, s); }},
        };
        for (const auto& [name, call] : calls) {
            edo::OpStatus status;
            call(status);
            // Code 15 means that the argument was refused, unlike 12, which reports a failed
            // exchange with the server.
            EXPECT_EQ(status.code, 15) << name << " " << id;
        }
    }
    // Reports each leaked request by method and path, which says more than a failed count would.
    for (const auto& request : server->requests())
        ADD_FAILURE() << "sent: " << request.method << " " << request.path;
}

TEST_F(PlatformaContent, FilesAndReplies) {
    // The reference stays tied to the server's flow, so changing file.content further down changes
    // what the next download returns. Adding another flow in between could leave it dangling,
    // depending on the container.
    PlatformaStandin::Flow& file = server->addIncoming("u1", "", "");
    file.type = "UNFORMALIZED";
    std::string name = "as stored.pdf";
    edo::OpStatus status;
    // Empty bytes can mean an empty file or a failure, and only the status code tells them apart.
    // The caller's name is left as it was when the reply brings no other.
    EXPECT_TRUE(op->downloadFile("u1", name, status).empty()); // an empty file is no failure here
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(name, "as stored.pdf");
    // A file may be of any kind, so the request accepts everything, while the XML download asks
    // for application/xml at the same kind of path.
    EXPECT_EQ(sent("GET", kDocuments + "u1/content").back().header("Accept"), "*/*");
    file.content = "%PDF-1.4 act";
    EXPECT_EQ(edo::bytesToString(op->downloadFile("u1", name, status)), "%PDF-1.4 act");
    EXPECT_TRUE(op->downloadFile("missing", name, status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл документа не загружен.");
    // The previous call has left code 12 here. Clearing it makes sure the next check sees the code
    // set by replyDocumentContent.
    status.clear();
    EXPECT_TRUE(op->replyDocumentContent("missing", status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Ответный документ не загружен.");
}

// A print form is judged by its first bytes and not by its content type: a body of just "%PDF"
// passes, while "%PD" is refused even when labelled application/pdf. A refused body gives code 13,
// a failed request gives 12.
TEST_F(PlatformaContent, PrintForm) {
    server->addIncoming("d1", "<x/>", "1");
    struct Case {
        Reply reply;
        int code;
        std::string message;
        std::string detail;
    };
    // Longer than the 200 bytes kept in the detail: 6 + 300 + 7 = 313, so the expected detail is
    // the opening tag and 194 letters.
    const std::string html = "<html>" + std::string(300, 'h') + "</html>";
    for (const Case& c : std::vector<Case>{
             {PlatformaStandin::pass(), 0, "", ""},
             {{200, "%PDF", "application/pdf"}, 0, "", ""},
             {{200, html, "text/html"},
              13,
              "Оператор вернул не PDF вместо печатной формы.",
              html.substr(0, 200)},
             {{200, "%PD", "application/pdf"}, 13, "Оператор вернул не PDF вместо печатной формы.", "%PD"},
             {{404, ""}, 12, "Печатная форма оператора не получена.", "404"}}) {
        server->script("GET", kSignature + "d1/watermarked-content", {c.reply});
        edo::OpStatus status;
        const edo::Bytes pdf = op->printForm("d1", status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, c.detail);
        // The result is empty exactly when the code is not zero, so a refused body is never handed
        // on as a PDF.
        EXPECT_EQ(pdf.empty(), c.code != 0);
    }
    EXPECT_EQ(sent("GET", kSignature + "d1/watermarked-content").back().header("Accept"),
              "application/pdf, */*");
}

// Zero is returned both for a status such as CANCELLATION_REQUESTED and for a document the server
// does not know. Neither is an error, so a caller can't tell the two apart by the code.
TEST_F(PlatformaContent, DocumentState) {
    server->addIncoming("d1", "<x/>", "1").status = "REJECTED";
    server->addIncoming("d2", "<x/>", "2").status = "CANCELLATION_REQUESTED";
    edo::OpStatus status;
    EXPECT_EQ(op->documentState("d1", status), 4);
    EXPECT_EQ(op->documentState("d2", status), 0);
    // Filled with old values to prove that a successful call resets code, message and detail.
    status = {12, "old", "old"};
    EXPECT_EQ(op->documentState("unknown", status), 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(status.message.empty() && status.detail.empty());
}

// The newest element of the answer decides the state. Its time is "updated", or "instant" when
// that is absent, and the list may stand alone or under "data". A failed transfer leads to a
// second request for the reason.
TEST_F(PlatformaContent, TitleTransfers) {
    struct Case {
        std::string answer; // "" : 404
        std::string details;
        edo::TitleTransferState state;
    };
    // The order of elements does not matter when times differ: in the third case the first
    // element, of 3 March, beats the second, of 2 March. Titles are matched by exact case, so
    // "successful" is its own title. The details are the description if there is one, otherwise
    // the whole JSON with the login masked.
    const std::vector<Case> cases = {
        {"", "", {}},
        {"[]", "", {}},
        {R"([{"status":"SENT","updated":"2024-03-02T10:00:00Z","externalId":"e1"},)"
         R"({"status":"SUCCESSFUL","updated":"2024-03-03T09:00:00Z","externalId":"e2"}])",
         "",
         {"SUCCESSFUL", "Права перешли в Честном знаке", "e2", "", "2024-03-03T09:00:00Z"}},
        {R"([{"status":"SUCCESSFUL","updated":"2024-03-03T09:00:00Z"},{"status":"SENT","instant":"2024-03-02"}])",
         "",
         {"SUCCESSFUL", "Права перешли в Честном знаке", "", "", "2024-03-03T09:00:00Z"}},
        // Equal keys: the later element wins.
        {R"({"data":[{"status":"SENT","instant":"2024-03-03"},{"status":"successful","instant":"2024-03-03"}]})",
         "",
         {"successful", "successful", "", "", "2024-03-03"}},
        {R"([{"id":"t-9","status":"FAILED","updated":"2024-03-03"}])",
         R"({"description":"Код не в обороте"})",
         {"FAILED", "Честный знак нашёл ошибки — права не перешли", "", "Код не в обороте", "2024-03-03"}},
        {R"([{"status":"FAILED_TO_SEND","updated":"2024-03-03"}])",
         R"({"code":7,"login":"x"})",
         {"FAILED_TO_SEND", "Документ не отправлен в Честный знак", "", R"({"code":7,"login":"***"})",
          "2024-03-03"}},
    };
    for (const Case& c : cases) {
        server->titleTransfers.clear();
        server->transferDetails.clear();
        if (!c.answer.empty())
            server->titleTransfers["d 1"] = c.answer;
        // Stored under both ids because the FAILED element carries its own id, t-9, while the
        // FAILED_TO_SEND element has none and leaves only the document's id to ask by.
        if (!c.details.empty()) {
            server->transferDetails["t-9"] = c.details;
            server->transferDetails["d 1"] = c.details;
        }
        server->clearRequests();
        edo::OpStatus status;
        const edo::TitleTransferState state = op->titleTransferStatus("d 1", status);
        EXPECT_EQ(status.code, 0) << c.answer;
        EXPECT_EQ(state.state, c.state.state) << c.answer;
        EXPECT_EQ(state.title, c.state.title);
        EXPECT_EQ(state.receiptId, c.state.receiptId);
        EXPECT_EQ(state.details, c.state.details) << c.answer;
        EXPECT_EQ(state.updated, c.state.updated);
        // The first request is the list. The space in "d 1" is a legal character in an id and must
        // arrive percent-encoded as %20.
        EXPECT_EQ(sent("GET", "/crpt/").front().path,
                  "/edm-crpt/public/api/v3/true-label/title-transfers/d%201");
        // Only the two failed cases have details, and only they may cost a second request.
        EXPECT_EQ(count("GET", "/crpt/"), c.details.empty() ? 1u : 2u);
    }
    // A 404 above meant that there is no transfer yet and left code 0, but a 500 leaves the state
    // unknown and is reported.
    server->script("GET", "/crpt/", {{500, "down"}});
    edo::OpStatus status;
    EXPECT_TRUE(op->titleTransferStatus("d 1", status).state.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Состояние передачи в Честный знак не получено.");
    // A failed details request is no failure.
    server->titleTransfers["d 1"] = R"([{"status":"FAILED","updated":"x"}])";
    // Removes the reason left by the last case, so the details request finds nothing. The state
    // must still come back, and the code 12 from the previous call must be reset to 0.
    server->transferDetails.clear();
    EXPECT_EQ(op->titleTransferStatus("d 1", status).state, "FAILED");
    EXPECT_EQ(status.code, 0);
}

} // namespace
} // namespace platforma_test
