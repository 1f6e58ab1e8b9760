// Our own documents put into the service: unformalized documents (card,
// file, signature) and program-built XML titles.
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

// Cards are posted to this path itself, and content uploads to a longer path below it. Adding "/"
// when scripting an answer therefore picks the content upload and leaves the card alone.
const std::string kCreate = "/document/public/api/v3/documents";

// The fixture holds a complete, valid document, and the tests change single fields of it. Its
// sender box stays unset, so the box in the settings is used unless a test names another.
class PlatformaSending : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
        settings.boxId = kOwnBox;
        document.recipientBoxId = "2BE-7709876543-x";
        document.fileName = "act.pdf";
        document.mimeType = "application/pdf";
        document.content = edo::toBytes("%PDF-1.4 act");
        document.topic = "Акт сверки";
    }
    edo::UnformalizedOutgoing document;
};

// Sending is three requests in a fixed order: the card, which yields the id, then the content and
// the signature, both addressed by that id.
TEST_F(PlatformaSending, CardFileAndSignature) {
    edo::OpStatus status;
    const std::string id = op->sendUnformalized(document, {0x30, 0x02}, status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    // The answer names the sender's id first: only the top-level one is the document's.
    EXPECT_EQ(id, "out-1");
    const auto cards = sent("POST", kCreate);
    // The filter also takes in longer paths, so the card and the content upload both show up here.
    // The signature goes by PUT and is not among them.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].path, "/edm-document/public/api/v3/documents");
    // The topic "Акт сверки" gets the extension of the file name "act.pdf" and becomes "Акт
    // сверки.pdf".
    EXPECT_EQ(cards[0].body,
              R"({"senderGid":"PF-7712345678-0001","recipientGid":"2BE-7709876543-x","type":"UNFORMALIZED",)"
              R"("topic":"Акт сверки.pdf","labels":["Неформализованный"],"oneWay":false})");
    EXPECT_EQ(cards[0].header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(cards[1].path, "/edm-document/public/api/v3/documents/out-1/content");
    EXPECT_EQ(cards[1].header("Content-Type"), "application/pdf");
    ASSERT_EQ(server->outgoing.size(), 1u);
    EXPECT_EQ(server->outgoing[0].content, "%PDF-1.4 act");
    // The bytes 0x30 0x02 in base64.
    EXPECT_EQ(server->outgoing[0].signature, "MAI=");

    // Unsigned: no signature request; octet-stream for an unknown type.
    server->clearRequests();
    document.mimeType.clear();
    EXPECT_EQ(op->sendUnformalized(document, {}, status), "out-2");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(sent("POST", kCreate).back().header("Content-Type"), "application/octet-stream");
    // With an empty signature the upload is left out altogether. Program-built titles behave
    // differently, as the last test shows.
    EXPECT_EQ(count("PUT", "/"), 0u);
}

// Whether the id comes back depends on how far the sending got. Without a card or its content the
// result is empty. Once the content is in, the document exists at the service, so the id is
// returned even when the signature is refused.
TEST_F(PlatformaSending, RefusalsAndTheirResults) {
    struct Case {
        std::string script; // which request is scripted
        Reply reply;
        int code;
        std::string message;
        bool id; // the id is still returned
    };
    // Not every 2xx answer counts for the content: 201 and 204 pass, 202 is a failure. A 409 to
    // the signature means the service already has it, so the result is code 0.
    const std::vector<Case> cases = {
        {"card", {500, "down"}, 13, "Платформа ЭДО не приняла карточку неформализованного документа.", false},
        {"card",
         {201, R"({"status":"DRAFT","access_token":"leak"})"},
         13,
         "Платформа ЭДО не вернула id созданного документа.",
         false},
        {"content", {202, "{}"}, 13, "Платформа ЭДО не приняла содержимое документа.", false},
        {"content", {415, "{}"}, 13, "Платформа ЭДО не принимает файлы такого типа.", false},
        {"content", {204, ""}, 0, "", true},
        {"content", {201, "{}"}, 0, "", true},
        {"signature", {500, "down"}, 13, "Платформа ЭДО не приняла подпись.", true},
        {"signature", {409, "{}"}, 0, "", true},
    };
    for (const Case& c : cases) {
        server->clearRequests();
        if (c.script == "card")
            server->script("POST", kCreate, {c.reply});
        else if (c.script == "content")
            server->script("POST", kCreate + "/", {c.reply});
        else
            server->script("PUT", "/document/public/api/v4/documents/", {c.reply});
        edo::OpStatus status;
        const std::string id = op->sendUnformalized(document, {0x30}, status);
        EXPECT_EQ(status.code, c.code) << c.script << " " << c.reply.status;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(!id.empty(), c.id) << c.script << " " << c.reply.status;
        // The second card case puts an access token into the answer, and its value must not reach
        // the detail.
        EXPECT_EQ(status.detail.find("leak"), std::string::npos);
    }
}

TEST_F(PlatformaSending, InputChecksBeforeAnyRequest) {
    // The login has already made requests. Without this the check for no requests after the loop
    // would fail.
    server->clearRequests();
    struct Case {
        std::function<void(edo::UnformalizedOutgoing&)> change;
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {[](edo::UnformalizedOutgoing& d) { d.content.clear(); }, 15,
              "Файл документа пуст — отправлять нечего."},
             {[](edo::UnformalizedOutgoing& d) { d.recipientBoxId.clear(); }, 23,
              "Не указан идентификатор получателя (GID абонента)."},
             // The file's type would break its upload's header: no
             // card is made that would stay empty.
             {[](edo::UnformalizedOutgoing& d) { d.mimeType = "application/pdf\r\nX-Injected: 1"; }, 15,
              "Запрос не отправлен: тип файла «act.pdf» содержит перевод строки, "
              "другой управляющий символ или кавычку."},
             {[&](edo::UnformalizedOutgoing&) { settings.boxId.clear(); }, 23,
              "Не известен наш абонентский ящик у Платформы ЭДО."}}) {
        // Changes to the document are made on a copy and end with the case. The last case clears
        // the box in the shared settings instead, which lasts beyond the loop, so it has to stay
        // last.
        edo::UnformalizedOutgoing changed = document;
        c.change(changed);
        edo::OpStatus status;
        EXPECT_TRUE(op->sendUnformalized(changed, {0x30}, status).empty());
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
    }
    EXPECT_TRUE(server->requests().empty());
    // The sender box of the request wins over the settings'.
    document.senderBoxId = "PF-7712345678-0099";
    edo::OpStatus status;
    op->sendUnformalized(document, {}, status);
    EXPECT_EQ(edo::parseJson(sent("POST", kCreate).front().body).get("senderGid").asString(),
              "PF-7712345678-0099");
}

// An answer may hold several ids, and the sender's can come before the document's. The top level
// is searched first, then any depth. A numeric id is returned as text, and an empty body gives an
// empty id.
TEST(PlatformaCreatedId, TopLevelIdFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"sender":{"id":"PF-1"},"id":"doc-1"})", "doc-1"},
        {R"({"sender":{"id":"PF-1"},"status":"DRAFT"})", "PF-1"}, // none at the top: the first anywhere
        {R"({"id":7})", "7"},
        {R"({"status":"DRAFT"})", ""},
        {"", ""},
    };
    for (const auto& [body, id] : cases)
        EXPECT_EQ(edo::createdDocumentId(body), id) << body;
}

TEST_F(PlatformaSending, ProgramBuiltTitles) {
    // The XML is turned into windows-1251 to match its own declaration. Its bytes are therefore
    // not valid UTF-8, and a conversion on the way would show in the comparison below.
    const edo::Bytes xml =
        edo::toBytes(edo::utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?><Файл/>"));
    edo::OpStatus status;
    op->sendTitle("ignored", "ignored", xml, {}, status);
    ASSERT_EQ(server->outgoing.size(), 1u);
    EXPECT_EQ(server->outgoing[0].card, edo::bytesToString(xml)); // no conversion
    EXPECT_EQ(server->outgoing[0].cardType, "application/xml");
    // The signature is uploaded even when empty (and this service refuses it).
    EXPECT_EQ(count("PUT", "/document/public/api/v4/documents/out-1/signature"), 1u);
    EXPECT_EQ(status.code, 13);

    // This variant returns the id, which sendTitle() does not hand back here.
    EXPECT_EQ(op->sendOutgoing(xml, {0x30}, status), "out-2");
    EXPECT_EQ(server->outgoing[1].signature, "MA==");
    server->script("PUT", "/document/public/api/v4/documents/", {{500, "down"}});
    // The document was created, but the refused signature makes the result empty.
    // sendUnformalized() returns the id in the same situation, so callers cannot treat the two
    // alike.
    EXPECT_EQ(op->sendOutgoing(xml, {0x30}, status), "");
    EXPECT_EQ(status.code, 13);
    server->script("POST", kCreate, {{400, R"({"message":"bad xml"})"}});
    op->sendTitle("", "", xml, {0x30}, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Платформа ЭДО не приняла документ.");
    // The service's own explanation is kept word for word after the HTTP status, while the message
    // stays general.
    EXPECT_EQ(status.detail, R"(400 {"message":"bad xml"})");
}

} // namespace
} // namespace platforma_test
