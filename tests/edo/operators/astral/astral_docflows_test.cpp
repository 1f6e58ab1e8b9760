// Incoming docflows of the Astral connection against the stand-in: the two
// lists with their paging, the document with the sender's signature, the
// file of an unformalized document, the print form and the docflow's state.
#include "astral_test_support.h"

namespace astral_test {
namespace {

// Shared by the query checks and the scripted answers, so both refer to the same endpoint.
const std::string kIncoming = "/api/v2/docflows/incoming";

class AstralDocflows : public AstralTest {
protected:
    void SetUp() override {
        AstralTest::SetUp();
        login();
    }
    // `n` transfer documents d0..d(n-1).
    void addDocflows(int n) {
        // The ids run in order, so the id of the last row tells where reading stopped.
        for (int i = 0; i < n; ++i)
            server->addIncoming("d" + std::to_string(i), "<xml/>", std::to_string(i));
    }
    // Gives the query strings of the list requests in sending order, which is enough to check the
    // limit, the period and the offsets together.
    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& request : sent("GET", kIncoming))
            out.push_back(request.query);
        return out;
    }
};

TEST_F(AstralDocflows, ListsRowsOfEveryType) {
    // Seven docflows go in, and each is set up to land in one list or in neither. A reference is
    // used up before the next docflow is added, because adding one could move those already
    // stored.
    auto& utd = server->addIncoming("utd", "<xml/>", "15");
    utd.status = "Signed";
    auto& ucd = server->addIncoming("ucd", "<xml/>", "16");
    ucd.primaryDocumentType = "Ucd";
    auto& other = server->addIncoming("act", "<xml/>", "17");
    other.type = "Act";
    // For this type the row's number is expected to be the name, not the "17" passed above.
    other.name = "Акт сверки";
    other.status = "Cancelled";
    // Informal docflows belong to listIncomingFiles and must not appear among the rows of
    // listIncoming.
    auto& informal = server->addIncoming("inf", "<x/>", "");
    informal.type = "Informal";
    informal.name = "Письмо.pdf";
    informal.status = "Delivered";
    auto& asked = server->addIncoming("inf2", "<x/>", "");
    asked.type = "Informal";
    // The name has no dot, so it serves as a title but gives no file name.
    asked.name = "Без точки";
    asked.status = "NeedToSignReceiptConfirmation";
    // A template is listed by neither method.
    auto& templ = server->addIncoming("tpl", "<x/>", "");
    templ.type = "Template";
    // A docflow with an empty id is left out too, since it could not be downloaded or answered
    // later.
    auto& noId = server->addIncoming("", "<x/>", "");
    noId.type = "Informal";

    edo::OpStatus status;
    const auto rows = op->listIncoming({}, status);
    ASSERT_EQ(status.code, 0) << status.message;
    // Three of the seven remain: the transfer document, the correction and the act, in the order
    // they were added.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "utd");
    EXPECT_EQ(rows[0].kind, 0);
    EXPECT_EQ(rows[0].number, "15");
    // "Signed" maps to state 3 and counts as answered, so the row no longer waits for us.
    EXPECT_EQ(rows[0].state, 3);
    EXPECT_TRUE(rows[0].answered);
    EXPECT_EQ(rows[0].date, edo::parseIsoDateTime("2024-03-01T07:15:00Z"));
    EXPECT_EQ(rows[0].seller.inn, "7701234566");
    EXPECT_EQ(rows[0].seller.kpp, "770101001");
    EXPECT_EQ(rows[0].seller.name, "ООО \"Ромашка\"");
    EXPECT_EQ(rows[0].seller.edoId, "2AE-SELLER");
    // The buyer is left blank; the sender's details go to the seller alone.
    EXPECT_TRUE(rows[0].buyer.inn.empty());
    EXPECT_EQ(rows[1].kind, 2);
    EXPECT_FALSE(rows[1].answered);
    EXPECT_EQ(rows[2].kind, 3);
    EXPECT_EQ(rows[2].number, "Акт сверки");
    // Annulled by the sender: cancelled, not an answer of ours.
    EXPECT_EQ(rows[2].state, edo::DocCancelled);
    EXPECT_FALSE(rows[2].answered);
    EXPECT_TRUE(rows[2].withdrawnBySender);

    const auto files = op->listIncomingFiles({}, status);
    // The two informal docflows remain; the one without an id is skipped here as well.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].id, "inf");
    EXPECT_EQ(files[0].title, "Письмо.pdf");
    EXPECT_EQ(files[0].fileName, "Письмо.pdf");
    EXPECT_FALSE(files[0].signRequested);
    EXPECT_EQ(files[0].state, 5);
    EXPECT_EQ(files[0].sender.edoId, "2AE-SELLER");
    EXPECT_EQ(files[1].fileName, "");
    // The status "NeedToSignReceiptConfirmation" is what sets the flag; "Delivered" on the first
    // file leaves it off.
    EXPECT_TRUE(files[1].signRequested);
    EXPECT_EQ(files[1].state, 0);

    // A bare array reads the same; malformed JSON lists nothing and fails nothing.
    server->docflowsInData = false;
    EXPECT_EQ(op->listIncoming({}, status).size(), 3u);
    // The JSON breaks off inside the first item but comes with HTTP 200. The list is empty and the
    // code stays 0, so a caller cannot tell this from a period without documents.
    server->script("GET", kIncoming, {{200, R"({"data":[{"id":)"}});
    EXPECT_TRUE(op->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 0);
}

TEST_F(AstralDocflows, CountAndPeriod) {
    struct Row {
        int32_t limit;
        std::string query;
    };
    // Zero and negative limits fall back to 100, and 1000 is cut to 500, the largest page asked
    // for. Values between, down to 1, go out as they are.
    for (const Row& row : {Row{0, "count=100"}, Row{-5, "count=100"}, Row{1000, "count=500"},
                           Row{200, "count=200"}, Row{1, "count=1"}}) {
        server->clearRequests();
        edo::ListPeriod period;
        period.limit = row.limit;
        edo::OpStatus status;
        op->listIncoming(period, status);
        ASSERT_EQ(queries().size(), 1u);
        EXPECT_EQ(queries()[0], row.query) << row.limit;
    }
    server->clearRequests();
    edo::ListPeriod period;
    // A start of 0 means "no start": the From parameter is left out instead of being sent as 1970.
    // To is still sent, with its colons encoded as %3A.
    period.from = 0;
    period.to = edo::parseIsoDateTime("2024-03-01T10:00:00Z");
    edo::OpStatus status;
    op->listIncoming(period, status);
    EXPECT_EQ(queries()[0], "count=100&To=2024-03-01T10%3A00%3A00Z");
    server->clearRequests();
    period.from = edo::parseIsoDateTime("2024-02-01T00:00:00Z");
    op->listIncoming(period, status);
    EXPECT_EQ(queries()[0], "count=100&From=2024-02-01T00%3A00%3A00Z&To=2024-03-01T10%3A00%3A00Z");
}

// A full page is followed by offset pages until a short page, a page without
// a new docflow, or 1,000 docflows.
TEST_F(AstralDocflows, WholeWindowIsPaged) {
    // 250 docflows make pages of 100, 100 and 50. The third is short, so no fourth request
    // follows. The first request carries no offset at all.
    addDocflows(250);
    edo::ListPeriod period;
    edo::OpStatus status;
    auto rows = op->listIncoming(period, status);
    EXPECT_EQ(rows.size(), 250u);
    EXPECT_EQ(queries(),
              (std::vector<std::string>{"count=100", "count=100&offset=100", "count=100&offset=200"}));
    EXPECT_EQ(rows.back().id, "d249");

    // Exactly one full page: a second request that brings nothing.
    server->docflows.resize(100);
    server->clearRequests();
    EXPECT_EQ(op->listIncoming(period, status).size(), 100u);
    EXPECT_EQ(queries().size(), 2u);

    // A server that ignores the offset: the repeated page ends the reading.
    server->clearRequests();
    // Builds a page of 100 distinct ids, same0 to same99. The comma is written before every item
    // but the first, which keeps the array valid.
    const std::string firstPage = [&] {
        std::string body = "[";
        for (int i = 0; i < 100; ++i)
            body += std::string(i ? "," : "") + R"({"id":"same)" + std::to_string(i) + R"(","type":"Utd"})";
        return body + "]";
    }();
    // Both requests get the same full page. Judged by size alone the reading would go on; it ends
    // because the second page adds no new id, and the repeated rows are not added twice.
    server->script("GET", kIncoming, {{200, firstPage}, {200, firstPage}});
    EXPECT_EQ(op->listIncoming(period, status).size(), 100u);
    EXPECT_EQ(queries().size(), 2u);

    // At most 1,000 docflows.
    server->docflows.clear();
    addDocflows(1200);
    server->clearRequests();
    // With pages of 500 the limit of 1,000 is reached after two requests. The last 200 of the
    // 1,200 docflows are not read, and d999 is the last row.
    period.limit = 500;
    rows = op->listIncoming(period, status);
    EXPECT_EQ(rows.size(), 1000u);
    EXPECT_EQ(queries().size(), 2u);
    EXPECT_EQ(rows.back().id, "d999");

    // A later page failing fails the list: nothing half-read is returned.
    server->clearRequests();
    // Back to pages of 100, so that there is a later page to fail.
    period.limit = 100;
    server->script("GET", kIncoming, {AstralStandin::pass(), {502, R"({"message":"Шлюз"})"}});
    EXPECT_TRUE(op->listIncoming(period, status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список входящих Астрал.ЭДО не получен.");
    // The detail holds the HTTP status and the raw body, while the message stays general.
    EXPECT_EQ(status.detail, R"(502 {"message":"Шлюз"})");
}

TEST_F(AstralDocflows, DownloadWithTheSendersSignature) {
    // The declared encoding is reported as it stands in the XML declaration; the next document
    // declares none and gets "utf-8".
    server->addIncoming("b64", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл/>", "1");
    auto& der = server->addIncoming("der", "<?xml version=\"1.0\"?><a/>", "2");
    // Replaces the stored signature with its raw bytes. The client has to recognise both forms and
    // return the same kind of bytes for either.
    der.senderSignature = edo::bytesToString(AstralStandin::sellerSignature("der"));
    auto& unsigned_ = server->addIncoming("none", "<a/>", "3");
    // With no signature at all the download still succeeds and returns an empty one. This differs
    // from a signature that is named but cannot be fetched, which fails the document.
    unsigned_.senderSignature.clear();

    edo::OpStatus status;
    edo::DocumentContent content = op->download("b64", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(content.encoding, "windows-1251");
    EXPECT_EQ(content.signature, AstralStandin::sellerSignature("b64")); // Base64 text decoded
    EXPECT_EQ(sent("GET", "/api/v1/docflows/documents/b64-doc")[0].header("Accept"), "*/*");
    content = op->download("der", status);
    EXPECT_EQ(content.signature, AstralStandin::sellerSignature("der")); // DER as it came
    EXPECT_EQ(content.encoding, "utf-8");
    content = op->download("none", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(edo::bytesToString(content.bytes), "<a/>");
    EXPECT_TRUE(content.signature.empty());
}

// The stand-in finds a docflow by its id without walking the list; a test
// that erases, inserts or renames docflows between requests still gets each
// docflow's own files, and a name no longer there is not found.
TEST_F(AstralDocflows, EachDownloadReachesItsOwnDocflowAfterTheListChanges) {
    // The content contains the docflow's id, so a file taken from the wrong docflow shows up at
    // once.
    const auto own = [](const std::string& id) { return "<a id=\"" + id + "\"/>"; };
    for (const std::string id : {"d0", "d1", "d2", "d3", "d4"})
        server->addIncoming(id, own(id), id);
    // Downloads each id in turn with a fresh status, so that an earlier error cannot leak into the
    // next case. For a missing id both the code and the empty bytes are checked.
    const auto check = [&](const std::vector<std::pair<std::string, bool>>& cases) {
        for (const auto& [id, present] : cases) {
            edo::OpStatus status;
            const edo::DocumentContent content = op->download(id, status);
            if (present) {
                EXPECT_EQ(status.code, 0) << id << ": " << status.message;
                EXPECT_EQ(edo::bytesToString(content.bytes), own(id)) << id;
                EXPECT_EQ(content.signature, AstralStandin::sellerSignature(id)) << id;
            } else {
                EXPECT_EQ(status.code, 12) << id;
                EXPECT_TRUE(content.bytes.empty()) << id;
            }
        }
    };
    check({{"d0", true}, {"d1", true}, {"d2", true}, {"d3", true}, {"d4", true}});

    server->docflows.erase(server->docflows.begin()); // every later one moves up
    // After the erase the list is d1, d2, d3, d4. Inserting a copy of the last at index 1 gives
    // d1, d4, d2, d3, d4, so for a moment two docflows share an id.
    server->docflows.insert(server->docflows.begin() + 1, server->docflows.back());
    server->docflows[1].id = "d9"; // a copy of d4 renamed: d4's files stay d4's
    server->docflows[1].content = own("d9");
    // The copy still carries d4's signature, so it must be replaced along with the id and the
    // content for the check to hold.
    server->docflows[1].senderSignature = edo::base64Encode(AstralStandin::sellerSignature("d9"));
    // The new name begins with the name of another docflow, so a lookup that compared only the
    // beginning could confuse d3x with d3.
    server->docflows[2].id = "d3x"; // was d2
    server->docflows[2].content = own("d3x");
    server->docflows[2].senderSignature = edo::base64Encode(AstralStandin::sellerSignature("d3x"));
    // The list is now d1, d9, d3x, d3, d4. d0 was erased and d2 renamed, so these two must not be
    // found under their old names.
    check({{"d0", false},
           {"d1", true},
           {"d9", true},
           {"d2", false},
           {"d3x", true},
           {"d3", true},
           {"d4", true}});
}

// A named signature that does not come down fails the download, so the next
// synchronisation fetches the document again.
TEST_F(AstralDocflows, SignatureThatFailsToDownloadFailsTheDocument) {
    auto& flow = server->addIncoming("d1", "<a/>", "1");
    flow.signatureMissing = true;
    edo::OpStatus status;
    const edo::DocumentContent content = op->download("d1", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл из Астрал.ЭДО не скачан.");
    // The content did arrive, yet it is withheld: returning it without its signature would look
    // like an unsigned document.
    EXPECT_TRUE(content.bytes.empty());
    EXPECT_TRUE(content.signature.empty());
}

TEST_F(AstralDocflows, DownloadFailures) {
    auto& noPrimary = server->addIncoming("d1", "", "1");
    noPrimary.senderSignature.clear();
    edo::OpStatus status;
    EXPECT_TRUE(op->download("d1", status).bytes.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Астрал.ЭДО не назвал первичный документ.");
    // rfind with position 0 tests only the start of the text, so the detail must begin with the
    // docflow's JSON; the rest of it may change freely.
    EXPECT_EQ(status.detail.rfind(R"({"id":"d1","type":"Utd")", 0), 0u) << status.detail;
    EXPECT_TRUE(op->download("missing", status).bytes.empty());
    EXPECT_EQ(status.message, "Документооборот Астрал.ЭДО не получен.");
    // The state is 0 on failure, but 0 is also a real state, as the file list above shows. Only
    // the status code separates the two.
    EXPECT_EQ(op->documentState("missing", status), 0);
    EXPECT_EQ(status.code, 12);

    // An id that would leave its path segment: code 15 and no request.
    server->clearRequests();
    // Each id contains a character with a meaning of its own in a URL: a slash, a question mark or
    // a hash. All four methods have to refuse it.
    for (const std::string hostile : {"../abonents", "d1/actions", "d1?x", "d1#x"}) {
        EXPECT_TRUE(op->download(hostile, status).bytes.empty());
        EXPECT_EQ(status.code, 15) << hostile;
        std::string name = "keep";
        EXPECT_TRUE(op->downloadFile(hostile, name, status).empty());
        EXPECT_EQ(status.code, 15) << hostile;
        EXPECT_TRUE(op->printForm(hostile, status).empty());
        EXPECT_EQ(status.code, 15);
        EXPECT_EQ(op->documentState(hostile, status), 0);
        EXPECT_EQ(status.code, 15);
    }
    // Sixteen calls were made, four methods for each of four ids, and none reached the server.
    EXPECT_TRUE(server->requests().empty());
    // An id with a blank is encoded as one segment.
    op->documentState("a b", status);
    ASSERT_EQ(server->requests().size(), 1u);
    // A blank is harmless once encoded as %20, so this id is sent, not refused. The path recorded
    // here includes the "/astral" prefix, which the paths given to sent() leave out.
    EXPECT_EQ(server->requests()[0].path, "/astral/api/v1/docflows/a%20b");
}

TEST_F(AstralDocflows, FilesPrintFormsAndStates) {
    auto& file = server->addIncoming("f1", "PDFDATA", "");
    file.type = "Informal";
    file.name = "Акт.pdf";
    auto& plain = server->addIncoming("f2", "TEXT", "");
    plain.type = "Informal";
    plain.name = "Письмо";
    edo::OpStatus status;
    std::string name = "given.bin";
    EXPECT_EQ(edo::bytesToString(op->downloadFile("f1", name, status)), "PDFDATA");
    // The name is both input and output: a docflow name with an extension replaces the caller's.
    EXPECT_EQ(name, "Акт.pdf");
    name = "given.bin";
    EXPECT_EQ(edo::bytesToString(op->downloadFile("f2", name, status)), "TEXT");
    // "Письмо" has no extension, so the caller's own file name is kept.
    EXPECT_EQ(name, "given.bin");

    EXPECT_EQ(edo::bytesToString(op->printForm("f1", status)), "%PDF-1.4 astral print form");
    // The answer is still a success with a body, but it is not a PDF. The content itself is
    // checked, so an HTML page is not handed on as a print form.
    server->docflow("f1")->pdf = "<html>not a pdf</html>";
    EXPECT_TRUE(op->printForm("f1", status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Печатная форма Астрал.ЭДО не получена.");

    server->docflow("f1")->status = "Completed";
    // "Completed" gives 5, the same state that "Delivered" gives in the file list.
    EXPECT_EQ(op->documentState("f1", status), 5);
    // No session guard: without a token the request goes out and is refused.
    op->tokens = {};
    server->clearRequests();
    EXPECT_EQ(op->documentState("f1", status), 0);
    EXPECT_EQ(status.code, 12);
    ASSERT_EQ(server->requests().size(), 1u);
    // The empty header shows that the request really went out without a token, and that code 12
    // comes from the server's refusal.
    EXPECT_EQ(server->requests()[0].header("Authorization"), "");
}

TEST_F(AstralDocflows, AwaitingAnswerAreTheReceivedOnes) {
    server->addIncoming("new", "<a/>", "1");
    // "Completed" needs nothing more from us, so this docflow must be missing from the result.
    server->addIncoming("done", "<a/>", "2").status = "Completed";
    edo::OpStatus status;
    const auto events = op->listAwaitingAnswer(status);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].documentId, "new");
    // The docflow id serves as the event id as well.
    EXPECT_EQ(events[0].eventId, "new");
    // This call asks for pages of 200 instead of the default 100.
    EXPECT_EQ(queries()[0], "count=200");
}

} // namespace
} // namespace astral_test
