// The whole Astral road through edo::EdoService against the stand-in: login
// and poll with the sender's signature, acceptance (receipt through
// "ConfirmReceipt", the buyer's title through "Sign", each signing request
// found after its action, signed over exactly its file and posted back),
// the wait for a request, refusal, cancellation answers, unformalized
// documents both ways, counterparties and invitations; failures injected
// into the poll; and the acceptance signed with a GOST key of the
// certificate store, checked by openssl against the request's file.
#include <algorithm>
#include <fstream>

#include "astral_test_support.h"
#include "edo/core/local_database.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "tests/edo/service/road_test_support.h"

namespace astral_test {
namespace {

const std::string kServiceRequests = "/api/v1/cryptography/requests";

std::string fixture(const std::string& name) {
    return edo::testing::readText(std::string(std::getenv("EDO_FIXTURES")) + "/" + name);
}

class AstralRoad : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return kNow; });
        server = std::make_unique<AstralStandin>(dir.path().string());
        ASSERT_TRUE(server->running());
        server->abonents = {{kOwnBox, kOwnGid, "ООО «Тестовая организация»", "", kOwnInn, ""}};
        seller = fixture("edolite/seller_503.xml");
        for (const std::string id : {"d1", "d2", "d3"})
            server->addIncoming(id, seller, "А-" + id);

        // The connection of the account, with a short wait for signing requests.
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "astral-edo")
                return nullptr;
            auto made = std::make_shared<edo::AstralEdoOperator>(&account.settings);
            made->pollAttempts = 3;
            made->pollIntervalMs = 5;
            connection = made;
            return made;
        });
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = makeProvider();
        ASSERT_NE(provider, nullptr);
        thumbprint = edo::testing::prepareSigningService(*service, provider, messages);
        ASSERT_FALSE(thumbprint.empty());
        edo::OperatorAccount account =
            edo::testing::standinAccount("as", "astral-edo", "Астрал", server->port(), "/astral", thumbprint);
        account.settings.inn = kOwnInn;
        service->config().accounts = {account};
        service->rebuildOperators();
    }
    void TearDown() override {
        service.reset();
        server.reset();
        edo::setOperatorMaker({});
        edo::setAstralTimeouts({});
        edo::setClock({});
    }
    virtual std::shared_ptr<edo::ICryptoProvider> makeProvider() { return edo::makeTestProvider(); }

    int connectAndPoll() { return edo::testing::connectAndPollCleanly(*service); }
    int64_t storedId(const std::string& operatorDocId) const {
        return service->database()->documentId("as", operatorDocId);
    }
    std::string documentStatus(int64_t id) const { return edo::testing::storedStatus(*service, id); }
    int64_t open(const std::string& operatorDocId) {
        const int64_t id = storedId(operatorDocId);
        edo::testing::openAcceptingAll(*service, id);
        return id;
    }
    // The signature posted to a signing request.
    std::string posted(const std::string& requestId) const {
        const auto it = server->postedSignatures.find(requestId);
        return it == server->postedSignatures.end() ? std::string() : it->second;
    }
    // The request ids that received a signature, in the order of the posts.
    std::vector<std::string> signedRequests() const {
        std::vector<std::string> ids;
        for (const auto& request : server->requests("POST", kServiceRequests + "/")) {
            const std::string path = request.path.substr(request.path.find("/requests/") + 10);
            ids.push_back(path.substr(0, path.find('/')));
        }
        return ids;
    }
    static bool verifies(const std::string& content, const std::string& signatureText) {
        return edo::testing::testCmsCovers(content, edo::toBytes(signatureText));
    }
    bool said(const std::string& part) const { return edo::testing::anyMentions(messages, part); }

    edo::testing::TempDir dir;
    std::unique_ptr<AstralStandin> server;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<edo::ICryptoProvider> provider;
    std::weak_ptr<edo::AstralEdoOperator> connection;
    std::string thumbprint;
    std::string seller;
    std::vector<std::string> messages;
};

TEST_F(AstralRoad, PollOpenSignAndSend) {
    EXPECT_EQ(connectAndPoll(), 3);
    const int64_t id = storedId("d1");
    ASSERT_GT(id, 0);
    // The seller's title is stored with the decoded sender's signature.
    EXPECT_EQ(service->database()->signature(id, "seller"), AstralStandin::sellerSignature("d1"));
    EXPECT_EQ(service->config().accounts[0].settings.boxId, kOwnBox);

    open("d1");
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(id), "signed");
    // The receipt through "ConfirmReceipt", the title through "Sign".
    std::vector<std::string> actions;
    for (const auto& put : server->requests("PUT", "/api/v1/docflows/d1/actions/"))
        actions.push_back(put.path.substr(put.path.rfind('/') + 1));
    EXPECT_EQ(actions, (std::vector<std::string>{"confirmReceipt", "sign"}));
    // Each request signed over exactly its file and posted as "DocumentSign".
    const std::vector<std::string> requests = signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string receipt = AstralStandin::answerFile("ON_NSCHFDOPPOK_DP_IZVPOL", "d1");
    const std::string title = AstralStandin::answerFile("ON_NSCHFDOPPOKUP", "d1");
    EXPECT_TRUE(verifies(receipt, posted(requests[0])));
    EXPECT_TRUE(verifies(title, posted(requests[1])));
    EXPECT_FALSE(verifies(title + " ", posted(requests[1])));
    EXPECT_EQ(edo::bytesToString(service->database()->outgoingTitle(id, "buyer")), title);
    EXPECT_EQ(edo::bytesToString(service->database()->signature(id, "buyer")), posted(requests[1]));
    EXPECT_EQ(server->requests("POST", kServiceRequests + "/")[0].parts.at(0).name, "DocumentSign");
    EXPECT_EQ(server->docflow("d1")->status, "Signed");

    // A later poll applies the docflow's status.
    server->docflow("d1")->status = "Completed";
    server->docflow("d2")->status = "Rejected";
    status.clear();
    service->fetchRange(0, 0, true, status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(documentStatus(storedId("d2")), "rejected");
}

TEST_F(AstralRoad, ReceiptWithoutActionAndTheWaitForARequest) {
    connectAndPoll();
    // Neither receipt action: nothing to sign for the receipt; the title's
    // request takes longer than the wait.
    server->docflow("d2")->actions = {"Sign", "Reject"};
    server->publishAfterLooks = 10;
    const int64_t id = open("d2");
    edo::OpStatus status;
    EXPECT_FALSE(service->signAndSend(status));
    EXPECT_EQ(status.code, 12);
    EXPECT_NE(status.message.find("Астрал.ЭДО ещё собирает ответный документ."), std::string::npos)
        << status.message;
    EXPECT_EQ(server->requests("PUT", "/api/v1/docflows/d2/actions/confirmReceipt").size(), 0u);
    EXPECT_EQ(server->requests("PUT", "/api/v1/docflows/d2/actions/sign").size(), 1u);
    // One look for each answer before its action, and exactly pollAttempts after the title's.
    const size_t looks = server->requests("GET", kServiceRequests).size() -
                         server->requests("GET", kServiceRequests + "/").size();
    EXPECT_EQ(looks, 2u + 3u);
    EXPECT_NE(documentStatus(id), "signed");

    // Published now: the next press signs it without a second action.
    server->signingRequests[0].looksLeft = 0;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(server->requests("PUT", "/api/v1/docflows/d2/actions/sign").size(), 1u);
    EXPECT_EQ(signedRequests().size(), 1u);
    EXPECT_EQ(documentStatus(id), "signed");
}

TEST_F(AstralRoad, RefusalAndCancellationAnswers) {
    connectAndPoll();
    const int64_t id = open("d3");
    edo::OpStatus status;
    ASSERT_TRUE(service->reject("Пересорт: вместо молока кефир", status))
        << status.message << " " << status.detail;
    EXPECT_EQ(documentStatus(id), "rejected");
    ASSERT_FALSE(server->actionBodies.empty());
    EXPECT_EQ(server->actionBodies.back(), R"({"message":"Пересорт: вместо молока кефир"})");
    EXPECT_EQ(server->docflow("d3")->status, "Rejected");
    const std::vector<std::string> requests = signedRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(verifies(AstralStandin::answerFile("DP_UVUTOCH", "d3"), posted(requests.back())));
    service->closeDocument();

    // Cancellation answers are not possible here and send nothing, also
    // when the counterparty's offer is on record: the answer is given in
    // the cabinet.
    open("d1");
    ASSERT_TRUE(
        service->database()->setSetting(edo::cancelOfferKey(storedId("d1")), "offer-1\n0\nОшибка в цене"));
    server->clearRequests();
    const size_t bodies = server->actionBodies.size();
    EXPECT_FALSE(service->answerCancellation(storedId("d1"), false, "Цены верные", status));
    EXPECT_EQ(status.code, 24) << status.message;
    EXPECT_NE(status.message.find("ответьте в кабинете"), std::string::npos) << status.message;
    EXPECT_EQ(server->actionBodies.size(), bodies);
    EXPECT_TRUE(server->requests("PUT", "").empty());
    EXPECT_TRUE(server->requests("POST", "").empty());
    EXPECT_EQ(server->docflow("d1")->status, "Delivered");
}

// What Astral.EDO lists for a document still waiting for our answer: only a
// status word that is our own answer marks it answered (and says the answer
// was given in the cabinet); a document the sender annulled or revoked
// becomes cancelled and the message says so; every other word leaves it
// waiting.
TEST_F(AstralRoad, StatusesAtTheOperatorMarkOnlyOurOwnAnswers) {
    const std::string answered = ": ответ по нему дан в кабинете оператора — ";
    const std::string withdrawn =
        " аннулирован или отозван отправителем у оператора — отмечен аннулированным.";
    struct Row {
        std::string word;
        std::string status;
        std::string message; // "" for none about the document
    };
    const std::vector<Row> rows = {
        {"Signed", "signed", answered + "подписан, отмечен подписанным."},
        {"Completed", "completed", answered + "подписан, отмечен подписанным."},
        {"Rejected", "rejected", answered + "отказ, отмечен отклонённым."},
        {"Cancelled", "cancelled", withdrawn},
        {"Revoked", "cancelled", withdrawn},
        {"Delivered", "received", ""},
        {"ResponseSignatureRequired", "received", ""},
        {"Аннулирован", "received", ""},
        {"Подписан отправителем", "received", ""},
        {"Отправлен", "received", ""},
        {"signed", "received", ""},
        {"SomethingNew", "received", ""},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        server->addIncoming("s" + std::to_string(i), seller, "S-" + std::to_string(i));
    connectAndPoll();
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(documentStatus(storedId("s" + std::to_string(i))), "received");
        server->docflow("s" + std::to_string(i))->status = rows[i].word;
    }
    messages.clear();
    edo::OpStatus status;
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_EQ(status.code, 0) << status.message;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.word);
        EXPECT_EQ(documentStatus(storedId("s" + std::to_string(i))), row.status);
        const std::string label = "Документ S-" + std::to_string(i);
        const std::string numbered = "Документ № S-" + std::to_string(i);
        size_t about = 0;
        for (const std::string& message : messages)
            about += message.rfind(label + ":", 0) == 0 || message.rfind(numbered + " ", 0) == 0;
        if (row.message.empty()) {
            EXPECT_EQ(about, 0u);
        } else {
            const std::string expected = (row.status == "cancelled" ? numbered : label) + row.message;
            EXPECT_TRUE(said(expected)) << expected;
            EXPECT_EQ(about, 1u);
        }
    }
}

// A poll of a hundred documents goes over the one kept connection of the
// account's session, which the sign-in opened; when the service ends that
// connection, the next request opens one more, and only one.
TEST_F(AstralRoad, APollIsOneConnection) {
    for (int i = 0; i < 97; ++i)
        server->addIncoming("m" + std::to_string(i), seller, "М-" + std::to_string(i));
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status)) << status.message;
    const int connected = server->handshakes();
    EXPECT_EQ(service->poll(status), 100);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(server->handshakes(), connected);

    server->closeConnectionAfter(1);
    for (int i = 0; i < 3; ++i)
        server->addIncoming("n" + std::to_string(i), seller, "Н-" + std::to_string(i));
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 3);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(server->handshakes(), connected + 1);
}

TEST_F(AstralRoad, UnformalizedDocumentsBothWays) {
    AstralStandin::Docflow& incoming = server->addIncoming("u1", "%PDF-1.4 акт сверки", "");
    incoming.type = "Informal";
    incoming.name = "Акт сверки.pdf";
    incoming.status = "ResponseSignatureRequired";
    connectAndPoll();
    const std::vector<edo::StoredIncomingFile> files = service->incomingFiles(10);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].title, "Акт сверки.pdf");
    EXPECT_TRUE(files[0].signRequested);
    edo::OpStatus status;
    ASSERT_TRUE(service->answerIncomingFile(files[0].id, true, "", status))
        << status.message << " " << status.detail;
    // The receipt and the answer, each through its action.
    const std::vector<std::string> requests = signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(verifies(AstralStandin::answerFile("ON_NSCHFDOPPOK_DP_IZVPOL", "u1"), posted(requests[0])));
    EXPECT_TRUE(verifies(AstralStandin::answerFile("ON_NSCHFDOPPOKUP", "u1"), posted(requests[1])));

    // Sending: four parts in order; "Loaded" is code 13 and names the docflow all the same.
    server->contacts = {
        {"2AE-BUYER", "11111111-2222-3333-4444-555555555555", "ООО Покупатель", "5001", "", ""}};
    const std::string file = dir / "письмо.pdf";
    std::ofstream(file, std::ios::binary) << "%PDF-1.4 письмо";
    edo::UnformalizedSendRequest request;
    request.file = file;
    request.recipient = "2AE-BUYER";
    request.operatorId = "as";
    request.topic = "Письмо";
    EXPECT_EQ(service->sendUnformalized(request, status), "out-1");
    EXPECT_EQ(status.code, 0) << status.message;
    const auto posts = server->requests("POST", "/api/v2/docflows");
    ASSERT_EQ(posts.size(), 1u);
    std::vector<std::string> names;
    for (const auto& part : posts[0].parts)
        names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DocumentFile", "SignDocumentFile", "RecipientIds",
                                               "ResponseSignatureRequired"}));
    EXPECT_EQ(posts[0].parts[0].content, "%PDF-1.4 письмо");
    EXPECT_EQ(posts[0].parts[0].contentType, "application/pdf");
    EXPECT_TRUE(verifies("%PDF-1.4 письмо", posts[0].parts[1].content));
    server->sendStatus = "Loaded";
    EXPECT_EQ(service->sendUnformalized(request, status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Астрал.ЭДО положил документ в черновики, но не отправил.");
}

TEST_F(AstralRoad, CounterpartiesAndInvitations) {
    connectAndPoll();
    server->contacts = {{"2AE-A", "c-a", "ООО А", "1001", "", ""}};
    server->incomingInvitations = {{"in-1", {"2AE-B", "", "ООО Б", "1002", "", ""}, "", ""}};
    server->outgoingInvitations = {{"out-1", {"2BM-C", "", "ООО В", "1003", "", ""}, "Rejected", ""}};
    server->globalIds["1002"] = {"2AE-B"};
    edo::OpStatus status;
    std::vector<edo::CounterpartyContact> book = service->contacts("as", status);
    ASSERT_EQ(book.size(), 3u) << status.message;
    std::vector<std::string> states;
    for (const auto& contact : book)
        states.push_back(contact.boxId + ":" + contact.state);
    EXPECT_EQ(states,
              (std::vector<std::string>{"2AE-A:ESTABLISHED", "2AE-B:AWAIT_APPROVAL", "2BM-C:REJECTED"}));

    const auto boxes = service->findBoxes("1002", "", "as", status);
    ASSERT_EQ(boxes.size(), 1u) << status.message;
    EXPECT_EQ(boxes[0].state, "AWAIT_APPROVAL");
    EXPECT_EQ(boxes[0].invitedBy, "2AE-B");
    // Inviting a counterparty that invited us accepts its invitation.
    EXPECT_EQ(service->inviteBox("2AE-B", "as", status),
              "Приглашение принято — можно обмениваться документами.");
    EXPECT_TRUE(server->invitationBodies.empty());
    EXPECT_EQ(service->inviteBox("2AE-NEW", "as", status),
              "Приглашение к обмену отправлено — ждём, когда контрагент его примет.");
    EXPECT_EQ(server->invitationBodies.size(), 1u);

    server->incomingInvitations = {{"in-2", {"2AE-D", "", "ООО Г", "", "", ""}, "", ""}};
    book = service->contacts("as", status);
    const auto invitation = std::find_if(book.begin(), book.end(), [](const auto& c) { return c.invitedUs; });
    ASSERT_NE(invitation, book.end());
    EXPECT_EQ(service->answerInvitation("as", *invitation, false, status), "Приглашение отклонено.");
    EXPECT_EQ(server->requests("PUT", "/api/v1/invitations/in-2/rejection").size(), 1u);
}

// Failures injected into the poll: nothing is stored from a failed list, the
// next poll stores everything.
TEST_F(AstralRoad, FailedPollsStoreNothing) {
    edo::OpStatus status;
    ASSERT_TRUE(service->connectOperators(status)) << status.message;
    const std::string incoming = "/api/v2/docflows/incoming";
    server->script("GET", incoming, {{401, R"({"message":"Токен истёк","accessToken":"leak"})"}});
    EXPECT_EQ(service->poll(status), 0);
    EXPECT_TRUE(said("Список входящих Астрал.ЭДО не получен."));
    EXPECT_FALSE(said("leak"));
    EXPECT_TRUE(service->documents("").empty());

    // A late answer: cut off, nothing stored.
    edo::AstralTimeouts shortened;
    shortened.client.read = std::chrono::milliseconds(200);
    edo::setAstralTimeouts(shortened);
    server->script("GET", incoming, {{200, "[]", "application/json", 800}});
    messages.clear();
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_TRUE(said("Список входящих Астрал.ЭДО не получен."));
    EXPECT_TRUE(service->documents("").empty());
    edo::setAstralTimeouts({});

    // Malformed JSON lists nothing and fails nothing.
    server->script("GET", incoming, {{200, R"({"data":[,,)"}});
    messages.clear();
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    // A 5xx with Astral's error body: its first 400 bytes, masked, in the notice.
    server->script("GET", incoming,
                   {{503, R"({"refreshToken":"r-1","message":")" + std::string(1000, 'x') + "\"}"}});
    messages.clear();
    service->fetchRange(0, 0, true, status);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find(R"(503 {"refreshToken":"***","message":"xxx)"), std::string::npos)
        << messages.back();
    EXPECT_FALSE(said("r-1"));
    // A signature that does not come down: that document waits for the next poll.
    server->docflow("d2")->signatureMissing = true;
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 2);
    EXPECT_EQ(storedId("d2"), 0);
    server->docflow("d2")->signatureMissing = false;
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 1);
    EXPECT_EQ(service->database()->signature(storedId("d2"), "seller"), AstralStandin::sellerSignature("d2"));
}

// The same acceptance signed with a GOST key of the certificate store; the
// signatures posted to the signing requests verify with openssl against the
// requests' files.
class AstralGostRoad : public AstralRoad {
protected:
    std::shared_ptr<edo::ICryptoProvider> makeProvider() override {
        return edo::testing::makeGostStoreProvider(dir.path().string(), certificate);
    }
    void TearDown() override {
        AstralRoad::TearDown();
        unsetenv("EDO_CERT_STORE");
    }
    std::string certificate;
};

TEST_F(AstralGostRoad, SignaturesVerifyWithOpenssl) {
    // The real clock: the certificate made now must be valid when signing.
    edo::setClock({});
    connectAndPoll();
    open("d1");
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    const std::vector<std::string> requests = signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string folder = dir.path().string();
    const std::string title = AstralStandin::answerFile("ON_NSCHFDOPPOKUP", "d1");
    EXPECT_TRUE(edo::testing::opensslVerifies(folder, posted(requests[1]), title, certificate));
    EXPECT_TRUE(edo::testing::opensslVerifies(folder, posted(requests[0]),
                                              AstralStandin::answerFile("ON_NSCHFDOPPOK_DP_IZVPOL", "d1"),
                                              certificate));
    // Any other bytes do not verify.
    EXPECT_FALSE(edo::testing::opensslVerifies(folder, posted(requests[1]), title + " ", certificate));
    // The login challenge was signed attached with the same key.
    ASSERT_FALSE(server->signedChallenges.empty());
    EXPECT_NE(server->signedChallenges[0].find(server->challenge), std::string::npos);
}

} // namespace
} // namespace astral_test
