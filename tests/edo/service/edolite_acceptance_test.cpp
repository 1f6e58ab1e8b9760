// The whole EDO Lite road through edo::EdoService against the loopback
// stand-in: login, a poll that stores the seller's documents, acceptance
// (event signature, then the buyer's title uploaded with a CMS signature
// over the uploaded bytes), the "already signed" answer, refusal with a
// clarification notice, cancellations, and a stored answer sent again.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "edo/core/local_database.h"
#include "edo/core/text.h"
#include "edo/core/zip.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "edo/net/http_client.h"
#include "edo/operators/operator_helpers.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "road_test_support.h"
#include "service_test_support.h"
#include "tests/edo/core/zip_bomb_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace {

using edo::testing::EdoLiteStandin;
using Reply = EdoLiteStandin::Reply;

const std::string kList = "/api/v3/true-api/elk/incoming-documents";
const std::string kEvents = "/api/v3/true-api/edo/incoming-documents/unsigned-events";
const std::string kXml = "/api/v3/true-api/edo/incoming-documents/xml/";

std::string fixture(const std::string& name) {
    return edo::testing::readText(std::string(std::getenv("EDO_FIXTURES")) + "/edolite/" + name);
}

std::string signPath(const std::string& doc) {
    return "/api/v3/true-api/edo/incoming-documents/" + doc + "/events/ev-" + doc + "/signature";
}

class EdoLiteAcceptance : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<edo::testing::TrustedStandin>(dir.path().string());
        ASSERT_TRUE(server->running());
        server->playLogin();
        server->setHandler(kList,
                           [this](const EdoLiteStandin::Request& request) { return listAnswer(request); });
        std::string events;
        for (const std::string& id : documents) {
            server->setReply(kList + "/" + id + "/content",
                             {200, fixture("seller_503.xml"), "application/xml"});
            server->setReply(kList + "/" + id, {200,
                                                edo::writeZip({{"ON_NSCHFDOPPR_" + id + ".xml.sig",
                                                                std::string("\x30\x03\x02\x01\x07", 5)}}),
                                                "application/zip"});
            server->setReply("/api/v3/true-api/edo/incoming-documents/" + id + "/events/ev-" + id +
                                 "/content",
                             {200, "NOTICE-" + id, "application/octet-stream"});
            server->setReply(signPath(id), {200, "{}"});
            events += std::string(events.empty() ? "" : ",") + R"({"id":"ev-)" + id +
                      R"(","type":113,"document":{"id":")" + id + R"("}})";
        }
        server->setReply(kEvents, {200, "[" + events + "]"});
        server->setReply(kXml + "upd/title/970", {201, "{}"});
        server->setReply(kXml + "uvtoch", {201, "{}"});
        makeService();
    }
    // Documents on the plain list, nothing on the list of unformalized files.
    Reply listAnswer(const EdoLiteStandin::Request& request) const {
        if (request.query.find("type=-1") != std::string::npos)
            return {200, R"({"items":[],"has_next_page":false})"};
        std::string items;
        for (const std::string& id : documents)
            items += std::string(items.empty() ? "" : ",") + R"({"id":")" + id +
                     R"(","type":500,"number":"А-)" + id +
                     R"(","sender":{"inn":"7701234567","name":"ООО Ромашка"}})";
        return {200, R"({"items":[)" + items + R"(],"has_next_page":false})"};
    }
    // The service over the stand-in, logged out, with one EDO Lite account.
    void makeService() {
        edo::setOperatorMaker({});
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = makeProvider();
        ASSERT_NE(provider, nullptr);
        thumbprint = edo::testing::prepareSigningService(*service, provider, messages);
        ASSERT_FALSE(thumbprint.empty());
        service->config().accounts = {edo::testing::standinAccount("lite", "edo-lite", "ЭДО Лайт",
                                                                   server->port(), "/api/v1", thumbprint)};
        service->rebuildOperators();
    }
    void TearDown() override {
        service.reset();
        server.reset();
    }
    virtual std::shared_ptr<edo::ICryptoProvider> makeProvider() { return edo::makeTestProvider(); }

    // Connects, polls and opens the stored document of that operator id.
    edo::ReconciliationSession* openStored(const std::string& operatorDocId) {
        if (!service->sessions().at(0)->loggedIn) {
            edo::OpStatus status;
            EXPECT_EQ(edo::testing::connectAndPoll(*service, status), static_cast<int>(documents.size()))
                << status.message;
        }
        id = service->database()->documentId("lite", operatorDocId);
        return edo::testing::openAcceptingAll(*service, id);
    }
    std::string documentStatus() const { return edo::testing::storedStatus(*service, id); }

    std::vector<std::string> documents{"d1", "d2", "d3", "d4"};
    edo::testing::TempDir dir;
    std::unique_ptr<edo::testing::TrustedStandin> server;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<edo::ICryptoProvider> provider;
    std::string thumbprint;
    std::vector<std::string> messages;
    int64_t id = 0;
};

std::string fromBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

// The CMS signature names the SHA-1 of exactly the bytes it was given.
void expectSignatureOver(const std::string& base64Signature, const std::string& content) {
    const std::string signature = fromBase64(base64Signature);
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(static_cast<unsigned char>(signature[0]), 0x30);
    const edo::Bytes digest = edo::sha1(edo::toBytes(content));
    EXPECT_NE(signature.find(edo::bytesToString(digest)), std::string::npos);
}

TEST_F(EdoLiteAcceptance, PollAcceptAndUpload) {
    edo::ReconciliationSession* session = openStored("d1");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(service->documents("").size(), documents.size());
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(), "signed");

    // The notice event was signed as it came, with our CMS signature.
    const auto signed_ = server->requestsTo(signPath("d1"));
    ASSERT_EQ(signed_.size(), 1u);
    expectSignatureOver(signed_[0].body, "NOTICE-d1");
    EXPECT_EQ(signed_[0].header("Authorization"), "Bearer true-token");

    // The buyer's title went up as the three-part form.
    const auto uploads = server->requestsTo(kXml + "upd/title/970");
    ASSERT_EQ(uploads.size(), 1u);
    const auto* content = uploads[0].part("content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->contentType, "application/xml");
    EXPECT_EQ(content->fileName.substr(content->fileName.size() - 4), ".xml");
    EXPECT_EQ(uploads[0].part("doc_id")->content, "d1");
    EXPECT_EQ(edo::toBytes(content->content), service->database()->outgoingTitle(id, "buyer"));
    expectSignatureOver(uploads[0].part("signature")->content, content->content);
    EXPECT_EQ(edo::base64Encode(service->database()->signature(id, "buyer")),
              uploads[0].part("signature")->content);
    // The title quotes the seller's signature taken from the archive.
    EXPECT_NE(content->content.find(edo::base64Encode({0x30, 0x03, 0x02, 0x01, 0x07})), std::string::npos);
}

TEST_F(EdoLiteAcceptance, AlreadySignedAndRefusedNotice) {
    openStored("d2");
    server->setReply(kXml + "upd/title/970",
                     {400, R"({"error_message":"Документ не может быть подписан в статусе '63'"})"});
    edo::OpStatus status;
    EXPECT_TRUE(service->signAndSend(status)) << status.message;
    EXPECT_EQ(documentStatus(), "signed");

    // A refused receipt-notice signature stops the acceptance before the title.
    service->closeDocument();
    openStored("d3");
    server->clearRequests();
    server->setReply(signPath("d3"), {409, R"({"error_message":"conflict"})"});
    EXPECT_FALSE(service->signAndSend(status));
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт не принял подпись квитанции.");
    EXPECT_TRUE(server->requestsTo(kXml + "upd/title/970").empty());
    EXPECT_NE(documentStatus(), "signed");
}

TEST_F(EdoLiteAcceptance, RefusalWithClarificationNotice) {
    openStored("d1");
    edo::OpStatus status;
    ASSERT_TRUE(service->reject("Пересорт", status)) << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(), "rejected");
    EXPECT_EQ(server->requestsTo(signPath("d1")).size(), 1u);
    const auto uploads = server->requestsTo(kXml + "uvtoch");
    ASSERT_EQ(uploads.size(), 1u);
    expectSignatureOver(uploads[0].part("signature")->content, uploads[0].part("content")->content);
    EXPECT_NE(edo::cp1251ToUtf8(uploads[0].part("content")->content).find("Пересорт"), std::string::npos);
}

TEST_F(EdoLiteAcceptance, CancellationIsAnsweredInTheCabinetOnly) {
    openStored("d1");
    service->database()->setSetting(edo::cancelOfferKey(id), "offer-1\n0\nошибка в цене");
    edo::OpStatus status;
    EXPECT_FALSE(service->answerCancellation(id, true, "", status));
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Ответ на аннулирование в ЭДО Лайт пока не поддерживается — ответьте в личном "
                              "кабинете «Честного знака».");
    EXPECT_NE(documentStatus(), "cancelled");
}

TEST_F(EdoLiteAcceptance, StoredAnswerSentAgain) {
    openStored("d4");
    server->setReply(kXml + "upd/title/970", {500, "busy"});
    edo::OpStatus status;
    EXPECT_FALSE(service->signAndSend(status));
    EXPECT_EQ(status.code, 13);
    const edo::Bytes storedTitle = service->database()->outgoingTitle(id, "buyer");
    const edo::Bytes storedSignature = service->database()->signature(id, "buyer");
    ASSERT_FALSE(storedTitle.empty());
    ASSERT_FALSE(storedSignature.empty());

    server->clearRequests();
    server->setReply(kXml + "upd/title/970", {201, "{}"});
    ASSERT_TRUE(service->resendSignature(id, status)) << status.message << " " << status.detail;
    const auto uploads = server->requestsTo(kXml + "upd/title/970");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(edo::toBytes(uploads[0].part("content")->content), storedTitle);
    EXPECT_EQ(uploads[0].part("signature")->content, edo::base64Encode(storedSignature));
    EXPECT_TRUE(server->requestsTo(kList + "/d4/content").empty());
    EXPECT_EQ(documentStatus(), "signed");
}

// A token the operator stops taking (revoked at the marking system) is
// dropped at the first refusal: a 401 on the list fails one poll, and the
// next poll signs in again, with a new token, and stores the documents.
// «Подключиться» signs in anew every time, also over a token that looks valid.
TEST_F(EdoLiteAcceptance, ARefusedTokenFailsOnePollAndTheNextSignsInAgain) {
    const std::string signIn = "/api/v3/true-api/auth/simpleSignIn";
    server->setReplies(signIn, {{200, R"({"token":"T1"})"}, {200, R"({"token":"T2"})"}});
    std::atomic<bool> revoked{false};
    server->setHandler(kList, [&](const EdoLiteStandin::Request& request) -> Reply {
        if (revoked && request.header("Authorization") == "Bearer T1")
            return {401, R"({"message":"token revoked"})"};
        return listAnswer(request);
    });
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status)) << status.message << " " << status.detail;
    ASSERT_EQ(server->requestsTo(signIn).size(), 1u);

    revoked = true;
    EXPECT_EQ(service->poll(status), 0);
    EXPECT_EQ(status.code, 11) << status.message;
    EXPECT_EQ(status.message, "Список входящих не получен.");
    const edo::OperatorSession& session = *service->sessions().at(0);
    EXPECT_FALSE(session.loggedIn);
    EXPECT_TRUE(session.token.token.empty());
    EXPECT_TRUE(service->documents("").empty());

    // The next poll (the user's refresh, which may ask for the PIN) signs in
    // once and stores what the list holds.
    EXPECT_EQ(service->fetchRange(0, 0, true, status), static_cast<int>(documents.size())) << status.message;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(server->requestsTo(signIn).size(), 2u);
    EXPECT_EQ(session.token.token, "T2");
    EXPECT_EQ(server->requestsTo(kList).back().header("Authorization"), "Bearer T2");
    EXPECT_EQ(service->documents("").size(), documents.size());

    // «Подключиться» over a token that still looks valid signs in anew.
    server->setReply(signIn, {200, R"({"token":"T3"})"});
    ASSERT_TRUE(service->connectOperators(status)) << status.message;
    EXPECT_EQ(server->requestsTo(signIn).size(), 3u);
    EXPECT_EQ(session.token.token, "T3");
}

// A document action whose token is refused fails once; the next action
// signs in again (once, not in a loop) and goes through.
TEST_F(EdoLiteAcceptance, ARefusedTokenFailsOneActionAndTheNextSignsInAgain) {
    const std::string signIn = "/api/v3/true-api/auth/simpleSignIn";
    server->setReplies(signIn, {{200, R"({"token":"T1"})"}, {200, R"({"token":"T2"})"}});
    std::atomic<bool> revoked{false};
    server->setHandler(kList + "/d1/content", [&](const EdoLiteStandin::Request& request) -> Reply {
        if (revoked && request.header("Authorization") == "Bearer T1")
            return {401, R"({"message":"token revoked"})"};
        return {200, fixture("seller_503.xml"), "application/xml"};
    });
    ASSERT_NE(openStored("d1"), nullptr);
    ASSERT_EQ(server->requestsTo(signIn).size(), 1u);

    revoked = true;
    edo::OpStatus status;
    EXPECT_FALSE(service->signAndSend(status));
    EXPECT_EQ(status.code, 11) << status.message;
    EXPECT_EQ(server->requestsTo(signIn).size(), 1u); // no sign-in within the failed action
    EXPECT_NE(documentStatus(), "signed");

    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(server->requestsTo(signIn).size(), 2u);
    EXPECT_EQ(documentStatus(), "signed");
    EXPECT_EQ(server->requestsTo(kXml + "upd/title/970").size(), 1u);
}

// The archive of a document is a bomb (the one met in the field: 40 members
// of 256 MiB over one 260 KB stream; and 40 members with a stream each). The
// refusal and the acceptance, run in a child whose address space is 2 GiB,
// end with a status and the program lives on: the refusal needs the seller's
// signature from the archive and says so, the acceptance goes on without it.
TEST_F(EdoLiteAcceptance, ArchiveBombIsAStatusNotTheEndOfTheProgram) {
    using namespace edo::testing;
    server->setReply(kList + "/d1", {200, zipBomb(kBombMembers, kBombMemberSize, true), "application/zip"});
    server->setReply(kList + "/d2", {200, zipBomb(kBombMembers, kBombMemberSize, false), "application/zip"});
    service.reset(); // the child opens the database for itself
    const int result = runWithAddressLimit(kBombAddressLimit, [&] {
        alarm(60);
        makeService();
        edo::OpStatus status;
        if (!openStored("d1"))
            return 10;
        if (service->reject("Пересорт", status) || status.code != 16)
            return 11;
        service->closeDocument();
        if (!openStored("d2"))
            return 12;
        return service->signAndSend(status) && documentStatus() == "signed" ? 0 : 13;
    });
    EXPECT_EQ(result, 0);
    // Both archives were really fetched (the stand-in runs in this process).
    EXPECT_EQ(server->requestsTo(kList + "/d1").size(), 1u);
    EXPECT_EQ(server->requestsTo(kList + "/d2").size(), 1u);
}

// A document whose content comes gzip-compressed and inflates past the
// client's cap (300 MiB of zeros in some 300 KB): the poll stores the other
// documents, says for that one that the answer was too large, with code 12,
// and stores nothing of it; the next poll tries it again.
TEST_F(EdoLiteAcceptance, AContentPastTheCapIsCode12AndNothingIsStored) {
    using namespace edo::testing;
    const uint64_t inflated = uint64_t(300) << 20;
    std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    gzip += deflatedZeros(inflated);
    const uint32_t crc = crcOfZeros(inflated);
    for (int shift = 0; shift < 32; shift += 8)
        gzip.push_back(static_cast<char>((crc >> shift) & 0xFF));
    for (int shift = 0; shift < 32; shift += 8)
        gzip.push_back(static_cast<char>((inflated >> shift) & 0xFF));
    Reply bomb{200, gzip, "application/xml"};
    bomb.headers.emplace("Content-Encoding", "gzip");
    server->setReply(kList + "/d2/content", bomb);
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status)) << status.message << " " << status.detail;
    EXPECT_EQ(service->poll(status), static_cast<int>(documents.size()) - 1) << status.message;
    EXPECT_EQ(service->database()->documentId("lite", "d2"), 0);
    EXPECT_GT(service->database()->documentId("lite", "d1"), 0);
    EXPECT_EQ(service->documents("").size(), documents.size() - 1);
    const auto said = std::find_if(messages.begin(), messages.end(), [](const std::string& text) {
        return text.find("А-d2") != std::string::npos;
    });
    ASSERT_NE(said, messages.end());
    EXPECT_NE(said->find("Документ не загружен."), std::string::npos) << *said;
    EXPECT_NE(said->find("больше 256 МиБ"), std::string::npos) << *said;
    EXPECT_EQ(said->find("не разобран"), std::string::npos) << *said;
    // The answer too large came from the marking system's route: the older
    // route is not asked in its place.
    for (const EdoLiteStandin::Request& request : server->requests())
        EXPECT_TRUE(request.path.find("/d2/content") == std::string::npos ||
                    request.path == kList + "/d2/content")
            << request.path;

    // The operator's own failure: code 12, the same clear words.
    edo::OpStatus downloaded;
    const edo::DocumentContent content = service->sessions().at(0)->op->download("d2", downloaded);
    EXPECT_EQ(downloaded.code, 12);
    EXPECT_NE(downloaded.detail.find("больше 256 МиБ"), std::string::npos) << downloaded.detail;
    EXPECT_TRUE(content.bytes.empty());

    // Once the seller's server sends the document as it is, it is stored.
    server->setReply(kList + "/d2/content", {200, fixture("seller_503.xml"), "application/xml"});
    EXPECT_EQ(service->poll(status), 1) << status.message;
    EXPECT_GT(service->database()->documentId("lite", "d2"), 0);
}

// The same acceptance signed with a GOST key of the certificate store;
// OpenSSL with the GOST engine checks both signatures against the bytes
// the stand-in received.
class EdoLiteGostAcceptance : public EdoLiteAcceptance {
protected:
    std::shared_ptr<edo::ICryptoProvider> makeProvider() override {
        return edo::testing::makeGostStoreProvider(dir.path().string(), certificate);
    }
    void TearDown() override {
        EdoLiteAcceptance::TearDown();
        unsetenv("EDO_CERT_STORE");
    }
    bool verified(const std::string& base64Signature, const std::string& content) {
        return edo::testing::opensslVerifies(dir.path().string(), fromBase64(base64Signature), content,
                                             certificate);
    }

    std::string certificate;
};

TEST_F(EdoLiteGostAcceptance, SignaturesVerifyWithOpenssl) {
    ASSERT_NE(openStored("d1"), nullptr);
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    const auto notice = server->requestsTo(signPath("d1"));
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_TRUE(verified(notice[0].body, "NOTICE-d1"));
    const auto uploads = server->requestsTo(kXml + "upd/title/970");
    ASSERT_EQ(uploads.size(), 1u);
    const std::string title = uploads[0].part("content")->content;
    EXPECT_TRUE(verified(uploads[0].part("signature")->content, title));
    // A signature over other bytes does not pass.
    EXPECT_FALSE(verified(uploads[0].part("signature")->content, title + " "));
}

} // namespace
