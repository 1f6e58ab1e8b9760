// Sending unformalized documents through the service: the content-type
// table, refusals before any login, signing or not, the journal and audit
// rows of sent and failed attempts, and the EDO Lite operator that refuses
// a recipient it cannot resolve.
#include <fstream>

#include "edolite_service_support.h"

namespace {

using namespace edolite_service_test;

class UnformalizedTest : public edolite_service_test::ServiceTest {
protected:
    std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    edo::UnformalizedSendRequest request(const std::string& file) {
        edo::UnformalizedSendRequest r;
        r.file = file;
        r.recipient = "2BM-7701234567-x";
        r.recipientName = "ООО Альфа";
        r.number = "17";
        r.date = 1700000000;
        return r;
    }
};

TEST(MimeTypes, Table) {
    struct Case {
        const char* name;
        const char* type;
    };
    for (const Case& c : {
             Case{"REPORT.PDF", "application/pdf"},
             Case{"a.xml", "application/xml"},
             Case{"t.txt", "text/plain"},
             Case{"t.CSV", "text/csv"},
             Case{"p.htm", "text/html"},
             Case{"p.html", "text/html"},
             Case{"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
             Case{"s.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
             Case{"o.odt", "application/vnd.oasis.opendocument.text"},
             Case{"i.JPEG", "image/jpeg"},
             Case{"i.tif", "image/tiff"},
             Case{"a.7z", "application/x-7z-compressed"},
             Case{"s.p7s", "application/pkcs7-signature"},
             Case{"s.sig", "application/pkcs7-signature"},
             Case{"/home/u/dir.v2/Акт сверки.pdf", "application/pdf"},
             Case{"archive.tar.gz", ""},
             Case{"Makefile", ""},
             Case{"name.", ""},
             Case{"photo.heic", ""},
             Case{"/home/u/dir.v2/README", ""},
         }) {
        EXPECT_EQ(edo::mimeTypeForFile(c.name), c.type) << c.name;
    }
}

TEST_F(UnformalizedTest, RefusedBeforeAnyLogin) {
    addAccount("a", "fake");
    build();
    edo::OpStatus status;
    EXPECT_TRUE(service->sendUnformalized(request(writeFile("empty.heic", "")), status).empty());
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Файл не прочитан или пуст — отправлять нечего.");
    service->sendUnformalized(request(dir / "missing.pdf"), status);
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.detail, dir / "missing.pdf");
    service->sendUnformalized(request(writeFile("photo.heic", "x")), status);
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Оператор не принимает файлы с таким расширением.");
    EXPECT_EQ(status.detail, "photo.heic");
    EXPECT_TRUE(scripted.at("a")->logins.empty());
    EXPECT_TRUE(scripted.at("a")->calls.empty());
    EXPECT_TRUE(service->unformalizedSent(0).empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(UnformalizedTest, UnsignedSignedAndFailedSends) {
    addAccount("a", "fake");
    // The fake login writes the box id it "learned" into the account.
    setups["a"] = [](ScriptedOperator& op) { op.learnedBoxId = "2VO-own"; };
    build();
    const std::string file = writeFile("Письмо.pdf", "%PDF-1.4 body");
    edo::OpStatus status;

    // Unsigned: no signer profile needed, empty signature, topic = file name.
    edo::UnformalizedSendRequest unsigned_ = request(file);
    unsigned_.sign = false;
    EXPECT_EQ(service->sendUnformalized(unsigned_, status), "doc-1");
    ASSERT_EQ(status.code, 0) << status.message;
    ScriptedOperator& op = *scripted.at("a");
    EXPECT_TRUE(op.lastSignature.empty());
    EXPECT_EQ(op.lastSent.senderBoxId, "2VO-own");
    EXPECT_EQ(op.lastSent.recipientBoxId, "2BM-7701234567-x");
    EXPECT_EQ(op.lastSent.fileName, "Письмо.pdf");
    EXPECT_EQ(op.lastSent.mimeType, "application/pdf");
    EXPECT_EQ(std::string(op.lastSent.content.begin(), op.lastSent.content.end()), "%PDF-1.4 body");
    EXPECT_EQ(messages.back(), "Неформализованный документ отправлен: Письмо.pdf (без подписи)");

    // Signed without a profile: code 2, nothing sent or journaled.
    op.calls.clear();
    service->sendUnformalized(request(file), status);
    EXPECT_EQ(status.code, 2);
    EXPECT_TRUE(op.calls.empty());
    addSignature();
    pinAnswer = false;
    service->sendUnformalized(request(file), status);
    EXPECT_EQ(status.code, 5);
    EXPECT_TRUE(op.calls.empty());
    pinAnswer = true;
    EXPECT_EQ(service->sendUnformalized(request(file), status), "doc-1");
    EXPECT_EQ(op.lastSignature, edo::Bytes{0x30});
    EXPECT_EQ(messages.back(), "Неформализованный документ отправлен: Письмо.pdf (подписан)");

    // An operator failure: one "failed" row, one audit row, one message.
    const size_t before = messages.size();
    op.failure = {13, "Ящик не найден.", "404"};
    EXPECT_TRUE(service->sendUnformalized(request(file), status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.detail, "404");
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back(), "Неформализованный документ не отправлен: Ящик не найден. [404]");

    const auto rows = service->unformalizedSent(0);
    ASSERT_EQ(rows.size(), 3u);
    // Newest first.
    EXPECT_EQ(rows[0].status, "failed");
    EXPECT_EQ(rows[0].error, "Ящик не найден.");
    EXPECT_FALSE(rows[0].isSigned);
    EXPECT_EQ(rows[0].certThumbprint, "CERT-1");
    EXPECT_EQ(rows[1].status, "sent");
    EXPECT_TRUE(rows[1].isSigned);
    EXPECT_EQ(rows[1].operatorDocId, "doc-1");
    EXPECT_EQ(rows[2].status, "sent");
    EXPECT_FALSE(rows[2].isSigned);
    EXPECT_TRUE(rows[2].certThumbprint.empty());
    EXPECT_EQ(rows[2].topic, "Письмо.pdf");
    EXPECT_EQ(rows[2].number, "17");
    EXPECT_EQ(rows[2].docDate, 1700000000);
    EXPECT_EQ(rows[2].recipientName, "ООО Альфа");
    EXPECT_EQ(rows[2].operatorId, "a");
    const auto audit = auditRows("unformalized");
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[2], "failed|" + std::to_string(rows[0].id) + "|кассир|Письмо.pdf → 2BM-7701234567-x");
    EXPECT_EQ(audit[0].rfind("sent|", 0), 0u);
}

TEST_F(UnformalizedTest, EdoLiteWithoutResolvedRecipientIsJournaledFailed) {
    addEdoLite("lite");
    addSignature();
    build();
    const std::string file = writeFile("Акт.pdf", "%PDF-1.4");
    edo::OpStatus status;
    edo::UnformalizedSendRequest bare = request(file);
    bare.recipient = "2LT-";
    EXPECT_TRUE(service->sendUnformalized(bare, status).empty());
    EXPECT_EQ(status.code, 15);
    server->setReply("/bff-elk/g/edo-api/api/v1/participants/suggestions",
                     {200, R"({"items":[{"participant_id_edo":"2BM-7701234567-x","allow_sending":true}]})"});
    EXPECT_TRUE(service->sendUnformalized(request(file), status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_TRUE(server->requestsTo("/bff-elk/g/edo-api/api/v1/web/outgoing-documents/nf").empty());
    const auto rows = service->unformalizedSent(10);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, "failed");
        EXPECT_FALSE(row.error.empty());
        EXPECT_TRUE(row.operatorDocId.empty());
    }

    // A box of EDO Lite itself goes out with the signature.
    server->setReply("/bff-elk/g/edo-api/api/v1/web/outgoing-documents/nf", {201, R"({"id":"555"})"});
    server->setReply("/bff-elk/g/edo-api/api/v1/outgoing-documents/555/signature", {200, "{}"});
    edo::UnformalizedSendRequest lite = request(file);
    lite.recipient = "2LT-12ab";
    EXPECT_EQ(service->sendUnformalized(lite, status), "555");
    EXPECT_EQ(service->unformalizedSent(10).front().status, "sent");
}

} // namespace
