// The whole Platforma road through edo::EdoService against the stand-in:
// login and poll, acceptance (receipt by universal message, the buyer's
// title built by the service, downloaded, signed over exactly those bytes
// and uploaded), refusal, cancellations, unformalized documents both ways,
// counterparties and invitations, a waybill, the title transfer and the
// print form; failures injected into the poll; and the same acceptance
// signed with a GOST key of the certificate store, checked by openssl.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "edo/core/local_database.h"
#include "edo/core/text.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "platforma_test_support.h"
#include "tests/edo/service/road_test_support.h"

namespace platforma_test {
namespace {

const int64_t kNow = 1709294400; // 2024-03-01T12:00:00Z
const std::string kServiceDocs = "/document/public/api/v3/documents/";
const std::string kSignatures = "/document/public/api/v4/documents/";

std::string fixture(const std::string& name) {
    return edo::testing::readText(std::string(std::getenv("EDO_FIXTURES")) + "/" + name);
}

class PlatformaRoad : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return kNow; });
        server = std::make_unique<PlatformaStandin>(dir.path().string());
        ASSERT_TRUE(server->running());
        server->memberships = {{kOwnBox, "ООО «Тестовая организация»", "1001", ""}};
        seller = fixture("edolite/seller_503.xml");
        for (const std::string id : {"d1", "d2", "d3"})
            server->addIncoming(id, seller, "А-" + id);

        edo::setOperatorMaker({});
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = makeProvider();
        ASSERT_NE(provider, nullptr);
        thumbprint = edo::testing::prepareSigningService(*service, provider, messages);
        ASSERT_FALSE(thumbprint.empty());
        service->config().accounts = {edo::testing::standinAccount("pf", "platforma-edo", "Платформа",
                                                                   server->port(), "/edm-", thumbprint)};
        service->rebuildOperators();
    }
    void TearDown() override {
        service.reset();
        server.reset();
        edo::setPlatformaTimeouts({});
        edo::setClock({});
    }
    virtual std::shared_ptr<edo::ICryptoProvider> makeProvider() { return edo::makeTestProvider(); }

    int connectAndPoll() { return edo::testing::connectAndPollCleanly(*service); }
    int64_t storedId(const std::string& operatorDocId) const {
        return service->database()->documentId("pf", operatorDocId);
    }
    std::string documentStatus(int64_t id) const { return edo::testing::storedStatus(*service, id); }
    // Opens the stored document with everything accepted as written.
    int64_t open(const std::string& operatorDocId) {
        const int64_t id = storedId(operatorDocId);
        edo::testing::openAcceptingAll(*service, id);
        return id;
    }
    // The signature uploaded for a document, as the service received it.
    edo::Bytes uploadedSignature(const std::string& documentId) const {
        const auto uploads = server->requests("PUT", kSignatures + documentId + "/signature");
        EXPECT_EQ(uploads.size(), 1u) << documentId;
        return uploads.empty() ? edo::Bytes{}
                               : edo::base64Decode(edo::parseJson(uploads[0].body).get("value").asString());
    }
    static bool verifies(const std::string& content, const edo::Bytes& signature) {
        return edo::testing::testCmsCovers(content, signature);
    }
    bool said(const std::string& part) const { return edo::testing::anyMentions(messages, part); }

    edo::testing::TempDir dir;
    std::unique_ptr<PlatformaStandin> server;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<edo::ICryptoProvider> provider;
    std::string thumbprint;
    std::string seller;
    std::vector<std::string> messages;
};

TEST_F(PlatformaRoad, PollOpenSignAndSend) {
    EXPECT_EQ(connectAndPoll(), 3);
    const int64_t id = storedId("d1");
    ASSERT_GT(id, 0);
    // The seller's title is stored with the sender's signature.
    EXPECT_EQ(edo::bytesToString(service->database()->signature(id, "seller")), "SELLER-SIGNATURE-d1");
    // The service learnt our box at login.
    EXPECT_EQ(service->config().accounts[0].settings.boxId, kOwnBox);

    open("d1");
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(id), "signed");

    // The receipt went as a universal message that needs no signature.
    ASSERT_EQ(server->universalMessages.size(), 1u);
    EXPECT_EQ(edo::parseJson(server->universalMessages[0]).get("status").asString(), "ACK");
    // The buyer's title was built by the service from this body.
    const auto acceptance = server->requests("PUT", kServiceDocs + "d1/acceptance");
    ASSERT_EQ(acceptance.size(), 1u);
    EXPECT_EQ(
        acceptance[0].body,
        R"({"type":"UtdV0503Acceptance","date":"2024-03-01","details":{"acceptanceType":"ACCEPTED",)"
        R"("operationContent":"Товары (работы, услуги) приняты без расхождений","receivingPerson":{"type":"LE",)"
        R"("name":{"last":"Иванов","first":"Иван","middle":"Иванович"},"orgName":"ООО «Тестовая организация»",)"
        R"("inn":"7712345678","position":"Кладовщик"}},"signer":{"name":{"last":"Иванов","first":"Иван",)"
        R"("middle":"Иванович"},"signingAuthorizationMethod":"ELECTRONIC_SIGNATURE"}})");
    // ... downloaded, stored, signed over exactly those bytes, and uploaded.
    const PlatformaStandin::Flow* flow = server->flow("d1");
    ASSERT_EQ(flow->slaves.size(), 1u);
    const PlatformaStandin::Slave& title = flow->slaves[0];
    EXPECT_EQ(edo::bytesToString(service->database()->outgoingTitle(id, "buyer")), title.content);
    const edo::Bytes signature = uploadedSignature(title.id);
    EXPECT_EQ(signature, service->database()->signature(id, "buyer"));
    EXPECT_TRUE(verifies(title.content, signature));
    EXPECT_FALSE(verifies(title.content + " ", signature));
    EXPECT_EQ(title.status, "SIGNED");
    EXPECT_EQ(flow->status, "ACCEPTED");

    // A later poll stores nothing new and leaves the answer as it is.
    status.clear();
    EXPECT_EQ(service->poll(status), 0);
    EXPECT_EQ(documentStatus(id), "signed");
}

TEST_F(PlatformaRoad, RefusalThroughTheFormalRoute) {
    connectAndPoll();
    const int64_t id = open("d2");
    server->universalMessageStatus = {{"REJECTION", 500}, {"CORRECTION", 422}};
    edo::OpStatus status;
    ASSERT_TRUE(service->reject("Пересорт: вместо молока кефир", status))
        << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(id), "rejected");
    std::vector<std::string> words;
    for (const std::string& body : server->universalMessages)
        words.push_back(edo::parseJson(body).get("status").asString());
    EXPECT_EQ(words, (std::vector<std::string>{"ACK", "REJECTION", "CORRECTION"}));
    const auto rejection = server->requests("PUT", kServiceDocs + "d2/rejection");
    ASSERT_EQ(rejection.size(), 1u);
    EXPECT_EQ(edo::parseJson(rejection[0].body).get("reason").asString(), "Пересорт: вместо молока кефир");
    const PlatformaStandin::Slave& notice = server->flow("d2")->slaves.back();
    EXPECT_EQ(notice.type, "DP_UVUTOCH");
    EXPECT_TRUE(verifies(notice.content, uploadedSignature(notice.id)));
    EXPECT_EQ(server->flow("d2")->status, "REJECTED");
}

TEST_F(PlatformaRoad, CancellationOffersAndTheFlowsState) {
    connectAndPoll();
    // Both counterparties offer to cancel; the next poll stores the offers.
    for (const std::string id : {"d1", "d2"}) {
        PlatformaStandin::Flow& flow = *server->flow(id);
        flow.statusBeforeOffer = flow.status;
        flow.status = "CANCELLATION_REQUESTED";
        flow.slaves.push_back(
            {"offer-" + id, "DP_PRANNUL", "DELIVERED", kSellerBox, "Ошибка в цене", "OFFER-" + id});
    }
    edo::OpStatus status;
    service->fetchRange(0, 0, true, status);
    const int64_t first = storedId("d1");
    const int64_t second = storedId("d2");
    ASSERT_TRUE(service->cancellationOffer(first).offered);
    EXPECT_EQ(service->cancellationOffer(first).reason, "Ошибка в цене");
    EXPECT_FALSE(service->cancellationOffer(first).byUs);

    // Agreement: our signature over the offer itself.
    open("d1");
    ASSERT_TRUE(service->answerCancellation(first, true, "", status))
        << status.message << " " << status.detail;
    EXPECT_TRUE(verifies("OFFER-d1", uploadedSignature("offer-d1")));
    EXPECT_EQ(server->flow("d1")->status, "CANCELLED");
    EXPECT_EQ(documentStatus(first), "cancelled");
    service->closeDocument();

    // Refusal: the universal message refused, a rejection built on the offer.
    server->universalMessageStatus = {{"CORRECTION", 400}};
    open("d2");
    ASSERT_TRUE(service->answerCancellation(second, false, "Цены верные", status)) << status.message;
    const auto rejection = server->requests("PUT", kServiceDocs + "offer-d2/rejection");
    ASSERT_EQ(rejection.size(), 1u);
    EXPECT_EQ(edo::parseJson(rejection[0].body).get("reason").asString(), "Цены верные");
    EXPECT_EQ(server->flow("d2")->slaves[0].status, "REJECTED");
    EXPECT_EQ(server->flow("d2")->status, "DELIVERED");
    service->closeDocument();

    // A poll applies what the operator says of a flow: cancelled there, cancelled here.
    server->flow("d3")->status = "CANCELLED";
    service->fetchRange(0, 0, true, status);
    EXPECT_EQ(documentStatus(storedId("d3")), "cancelled");
    EXPECT_FALSE(service->cancellationOffer(second).offered);
}

TEST_F(PlatformaRoad, UnformalizedDocumentsBothWays) {
    PlatformaStandin::Flow& incoming = server->addIncoming("u1", "%PDF-1.4 акт сверки", "");
    incoming.type = "UNFORMALIZED";
    incoming.topic = "Акт сверки.pdf";
    incoming.extra.clear();
    connectAndPoll();
    const std::vector<edo::StoredIncomingFile> files = service->incomingFiles(10);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].title, "Акт сверки.pdf");
    EXPECT_TRUE(files[0].signRequested);
    edo::OpStatus status;
    ASSERT_TRUE(service->answerIncomingFile(files[0].id, true, "", status))
        << status.message << " " << status.detail;
    EXPECT_TRUE(verifies("%PDF-1.4 акт сверки", uploadedSignature("u1")));
    EXPECT_EQ(server->flow("u1")->status, "ACCEPTED");

    // Sending: a content upload answered 202 fails, 204 passes.
    const std::string file = dir / "письмо.pdf";
    std::ofstream(file, std::ios::binary) << "%PDF-1.4 письмо";
    edo::UnformalizedSendRequest request;
    request.file = file;
    request.recipient = "2BE-7709876543-1";
    request.operatorId = "pf";
    request.topic = "Письмо";
    server->contentUploadStatus = 202;
    EXPECT_EQ(service->sendUnformalized(request, status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Платформа ЭДО не приняла содержимое документа.");
    server->contentUploadStatus = 204;
    EXPECT_EQ(service->sendUnformalized(request, status), "out-2");
    EXPECT_EQ(status.code, 0) << status.message;
    const PlatformaStandin::Outgoing& sent = server->outgoing.back();
    EXPECT_EQ(sent.content, "%PDF-1.4 письмо");
    EXPECT_EQ(edo::parseJson(sent.card).get("topic").asString(), "Письмо.pdf");
    EXPECT_TRUE(verifies(sent.content, edo::base64Decode(sent.signature)));
    const auto journal = service->unformalizedSent(10);
    ASSERT_EQ(journal.size(), 2u);
}

TEST_F(PlatformaRoad, CounterpartiesAndInvitations) {
    connectAndPoll();
    server->addSubscriber(
        {"PF-7701234566-0002", "2002", "7701234566", "770101001", "", "\"ООО Ромашка\"", false});
    server->sharedSubscribers = {
        R"({"gid":"2BE-7701234566-1","details":{"inn":"7701234566","name":"Ромашка в СБИС"}})"};
    edo::OpStatus status;
    const std::vector<edo::CounterpartyBox> boxes = service->findBoxes("7701234566", "", "pf", status);
    ASSERT_EQ(boxes.size(), 2u) << status.message;
    EXPECT_EQ(boxes[1].source, "fns");
    EXPECT_EQ(service->inviteBox("2BE-7701234566-1", "pf", status),
              "Приглашение к обмену отправлено — ждём, когда контрагент его примет.");
    const std::vector<edo::CounterpartyContact> book = service->contacts("pf", status);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].boxId, "2BE-7701234566-1");
    EXPECT_EQ(book[0].state, "AWAIT_APPROVAL");
    EXPECT_EQ(book[0].name, "");
    EXPECT_EQ(service->answerInvitation("pf", book[0], false, status), "Отказ от обмена отправлен.");
    EXPECT_EQ(server->contacts[0].status, "BROKEN");
}

TEST_F(PlatformaRoad, WaybillTitleTransferAndPrintForms) {
    server->waybills.push_back(
        {"w1", R"({"id":"w1","number":"ТН-1","status":"CARGO_ON_WAY","shipperId":"2002"})"});
    server->addSubscriber({"PF-7701234566-0002", "2002", "7701234566", "", "", "\"ООО Ромашка\"", false});
    connectAndPoll();
    edo::OpStatus status;
    const std::vector<edo::TransportWaybill> waybills = service->transportDocs(status);
    ASSERT_EQ(waybills.size(), 1u) << status.message;
    EXPECT_EQ(waybills[0].accountId, "pf");
    EXPECT_EQ(waybills[0].shipper, "ООО Ромашка");
    ASSERT_TRUE(service->answerTransport("pf", waybills[0], true, "", status))
        << status.message << status.detail;
    EXPECT_NE(server->waybills[0].titleData.find("принят от перевозчика"), std::string::npos);
    EXPECT_TRUE(verifies(server->waybills[0].title, edo::toBytes(server->waybills[0].signature)));
    const std::string pdf = service->transportPdf("pf", "w1", "ТН-1", dir / "Накладные", status);
    ASSERT_FALSE(pdf.empty()) << status.message;
    EXPECT_EQ(edo::testing::readText(pdf), "%PDF-1.7 waybill");

    const int64_t id = storedId("d1");
    server->titleTransfers["d1"] =
        R"([{"status":"SENT","updated":"2024-03-01T11:00:00Z","externalId":"chz-1"}])";
    const edo::TitleTransferState transfer = service->chzTransfer(id, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(transfer.title, "Честный знак обрабатывает документ");
    EXPECT_EQ(transfer.receiptId, "chz-1");
    EXPECT_EQ(edo::bytesToString(service->openOperatorPrintForm(id, status)), "%PDF-1.4 stand-in print form");
}

// A poll of a hundred documents goes over the one connection of the
// account's session (one TLS handshake, the sign-in's); when the service
// ends that connection, the next request opens one more, and only one.
TEST_F(PlatformaRoad, APollIsOneConnection) {
    for (int i = 0; i < 97; ++i)
        server->addIncoming("m" + std::to_string(i), seller, "М-" + std::to_string(i));
    EXPECT_EQ(connectAndPoll(), 100);
    EXPECT_EQ(server->handshakes(), 1);

    server->closeConnectionAfter(1);
    for (int i = 0; i < 3; ++i)
        server->addIncoming("n" + std::to_string(i), seller, "Н-" + std::to_string(i));
    edo::OpStatus status;
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 3);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(server->handshakes(), 2);
}

// A poll stopped through its switch while a document's download waits on the
// server: the download in flight is cut and nothing more is asked for, also
// though the documents are downloaded on a thread of their own. What was
// downloaded before stays stored; the waiting document is not stored.
TEST_F(PlatformaRoad, AStoppedPollCutsTheDownloadInFlightAndAsksNothingMore) {
    // Without the cut the download would end with its read time-out, and the
    // next documents would be asked for after it.
    edo::PlatformaTimeouts shortened;
    shortened.operatorClient.read = std::chrono::milliseconds(3000);
    edo::setPlatformaTimeouts(shortened);
    server->script("GET", kServiceDocs + "d2/content", {{200, seller, "application/xml", 600000}});
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status)) << status.message;
    auto contentRequests = [&] {
        size_t asked = 0;
        for (const std::string id : {"d1", "d2", "d3"})
            asked += server->requests("GET", kServiceDocs + id + "/content").size();
        return asked;
    };
    auto stopSwitch = std::make_shared<edo::net::StopSwitch>();
    int stored = -1;
    std::thread poll([&] {
        const edo::net::StopScope scope(stopSwitch);
        edo::OpStatus polled;
        stored = service->poll(polled);
    });
    for (int i = 0; i < 3000 && server->requests("GET", kServiceDocs + "d2/content").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waiting = server->requests("GET", kServiceDocs + "d2/content").size() == 1;
    const size_t askedBeforeStop = contentRequests();
    stopSwitch->stop();
    poll.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(contentRequests(), askedBeforeStop);
    EXPECT_EQ(storedId("d2"), 0);
    EXPECT_EQ(stored, static_cast<int>(service->documents("").size()));
    EXPECT_EQ(stored, static_cast<int>(askedBeforeStop) - 1);
}

// Failures injected into the poll: nothing is stored from a failed list, the
// next poll stores everything.
TEST_F(PlatformaRoad, FailedPollsStoreNothing) {
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status));
    const std::string flows = "/document/public/api/v3/document-flows";
    server->script("GET", flows, {{401, R"({"message":"token expired","access_token":"leak"})"}});
    EXPECT_EQ(service->poll(status), 0);
    EXPECT_TRUE(said("Список документов не получен."));
    EXPECT_FALSE(said("leak"));
    EXPECT_TRUE(service->documents("").empty());

    // A late answer: cut off, nothing stored.
    edo::PlatformaTimeouts shortened;
    shortened.operatorClient.read = std::chrono::milliseconds(200);
    edo::setPlatformaTimeouts(shortened);
    server->script("GET", flows, {{200, "[]", "application/json", 800}});
    messages.clear();
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_TRUE(said("нет соединения (соединение оборвалось при чтении ответа)"));
    EXPECT_TRUE(service->documents("").empty());
    edo::setPlatformaTimeouts({});

    // Malformed JSON lists nothing and fails nothing.
    server->script("GET", flows, {{200, R"({"content":[,,)"}});
    messages.clear();
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_EQ(status.code, 0);
    // A 5xx with a long body: its first 400 bytes, masked, in the notice.
    server->script("GET", flows,
                   {{503, R"({"refresh_token":"r-1","message":")" + std::string(1000, 'x') + "\"}"}});
    messages.clear();
    service->fetchRange(0, 0, true, status);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find(R"([503 {"refresh_token":"***","message":"xxx)"), std::string::npos);
    EXPECT_FALSE(said("r-1"));

    // The next poll stores them all.
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 3);
}

// The same acceptance signed with a GOST key of the certificate store; the
// signature that reached the service verifies with openssl against the
// title the service built.
class PlatformaGostRoad : public PlatformaRoad {
protected:
    std::shared_ptr<edo::ICryptoProvider> makeProvider() override {
        return edo::testing::makeGostStoreProvider(dir.path().string(), certificate);
    }
    void TearDown() override {
        PlatformaRoad::TearDown();
        unsetenv("EDO_CERT_STORE");
    }
    std::string certificate;
};

TEST_F(PlatformaGostRoad, SignaturesVerifyWithOpenssl) {
    // The real clock: the certificate made now must be valid when signing.
    edo::setClock({});
    for (PlatformaStandin::Flow& flow : server->flows)
        flow.created = edo::formatIsoUtc(edo::now() - 3600);
    connectAndPoll();
    open("d1");
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    const PlatformaStandin::Slave& title = server->flow("d1")->slaves.at(0);
    const std::string uploaded = edo::bytesToString(uploadedSignature(title.id));
    const std::string folder = dir.path().string();
    EXPECT_TRUE(edo::testing::opensslVerifies(folder, uploaded, title.content, certificate));
    // Any other bytes do not verify.
    EXPECT_FALSE(edo::testing::opensslVerifies(folder, uploaded, title.content + " ", certificate));
    // The login document was signed with the same key, attached.
    ASSERT_FALSE(server->loginDocuments.empty());
    EXPECT_EQ(server->loginDocuments[0].substr(0, 6), R"({"ts":)");
}

} // namespace
} // namespace platforma_test
