// The whole Saby road through edo::EdoService against the loopback stand-in,
// signed with a GOST key of the certificate store whose signatures openssl
// checks: a poll stores the seller's titles with their signatures, the
// acceptance signs exactly the files Saby prepared, the refusal carries its
// reason, cancellation answers are refused, an incoming file is answered,
// unformalized documents are sent, counterparties are found and invited;
// and failures injected into the exchange store nothing.
#include <stdlib.h>

#include <fstream>

#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "saby_test_support.h"
#include "tests/edo/service/road_test_support.h"

namespace {

using namespace saby_test;

std::string fixture(const std::string& name) {
    // An unset or an empty variable falls back to the path compiled in as EDO_TEST_FIXTURES.
    const char* root = std::getenv("EDO_FIXTURES");
    return edo::testing::readText(std::string(root && *root ? root : EDO_TEST_FIXTURES) + "/" + name);
}

// Sets no fixed clock, unlike SabyTest, so event times are worked out from edo::now(). The members
// are shared by the helpers: openStored() leaves the opened document in id, and the service's
// message callback appends to messages.
class SabyRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ca = edo::testing::makeTestCa(dir.path(), "saby");
        saby = std::make_unique<SabyStandin>(&ca);
        // Its certificate comes from the same CA, so a download from this second host passes the
        // TLS check and the tests can look at what was sent to it.
        foreign = std::make_unique<SabyStandin>(&ca);
        ASSERT_TRUE(saby->running() && foreign->running());
        edo::net::setTrustedCaFile(ca.caCertPath);

        // The signer: a GOST key in the certificate store.
        identity = edo::testing::makeGostIdentity(dir.path(), "signer", 256);
        const std::string store = dir / "store";
        ASSERT_TRUE(edo::testing::run("mkdir -p " + store + " && cp " + identity.certPem + " " + store));
        edo::testing::writePkcs8(identity.keyPem, store + "/signer.key", "");
        // Set before the provider is made and lists its certificates, so that it finds the store
        // under the temporary directory.
        setenv("EDO_CERT_STORE", store.c_str(), 1);
        provider = edo::makeCapiProvider();
        edo::OpStatus listed;
        const auto certificates = provider->certificates(listed);
        // Exactly one certificate proves that the listing saw this store and nothing else, which
        // lets the next line take the first entry as the signer's.
        ASSERT_EQ(certificates.size(), 1u) << listed.message;
        thumbprint = certificates[0].thumbprint;

        seller = fixture("edolite/seller_503.xml");
        ASSERT_FALSE(seller.empty());
        // The account check reads both: the user's name ends up in settings.subscriber, and the
        // identifier found under our own ИНН in settings.edoId.
        saby->edit([](SabyStandin::State& s) {
            s.currentUser = json(R"({"Фамилия":"Сидорова","Имя":"Анна","Отчество":"Петровна"})");
            s.counterparties["7712345678"] =
                json(R"({"Идентификатор":[{"ИдентификаторУчастника":"2BE-OURS","Основной":"Да"}]})");
        });

        // The database file lies in the test's own directory, so each test starts with no stored
        // documents.
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        service->providers() = {provider};
        service->onMessage = [this](const std::string& text) { messages.push_back(text); };
        // Answers at once, so signing cannot wait for a person to type.
        service->onPinRequest = [](const std::string&, std::string& pin) {
            pin = "0000";
            return true;
        };
        edo::EdoServiceConfig& config = service->config();
        config.ourOrganization.inn = "7712345678";
        config.ourOrganization.kpp = "771201001";
        config.ourOrganization.name = "ООО «Тестовая организация»";
        edo::SignatureEntry signer;
        signer.id = "sign-1";
        // The same thumbprint goes into the account's settings.cert below, which ties the
        // signature entry and the account to one key.
        signer.cert = thumbprint;
        signer.signer = "Иванов Иван Иванович";
        config.signatures = {signer};
        edo::OperatorAccount account;
        account.id = "saby";
        account.kind = "saby-edo";
        account.title = "Saby";
        account.settings.enabled = true;
        account.settings.host = "127.0.0.1";
        account.settings.port = saby->port();
        account.settings.tls = true;
        account.settings.basePath.clear();
        account.settings.login = "robot";
        account.settings.apiKey = "пароль-робота";
        account.settings.cert = thumbprint;
        account.settings.inn = "7712345678";
        account.settings.kpp = "771201001";
        config.accounts = {account};
        // Operators are made from config.accounts, so this follows the account's set-up; tests
        // that change the login or the operator maker have to call it again.
        service->rebuildOperators();
    }
    void TearDown() override {
        // The service goes first, while the servers its operators are connected to still run.
        service.reset();
        saby.reset();
        foreign.reset();
        edo::net::setTrustedCaFile("");
        // Removes the maker InjectedFailuresStoreNothing installs, which is global and would
        // otherwise serve the tests after it.
        edo::setOperatorMaker({});
        unsetenv("EDO_CERT_STORE");
    }

    // An incoming UPD in the feed (and readable), waiting for our approval or refusal.
    void offer(const std::string& id, SabyStandin& fileHost, bool withSignature = true) {
        const std::string file = fileHost.putFile("/disk/" + id + ".xml", seller);
        // Without a signature the link stays empty, and the poll then stores the title with no
        // seller signature, as d2 shows.
        const std::string signature =
            withSignature ? saby->putFile("/disk/" + id + ".p7s", "SELLER-SIG-" + id) : std::string();
        JsonValue document = build::document(
            id, "N-" + id, "01.03.2024", "Получен",
            {build::event("ev-" + id, build::sabyTime(edo::now() - 3600),
                          {build::attachment("upd-" + id, "ON_NSCHFDOPPR_" + id + ".xml", file, signature,
                                             {{"ВерсияФормата", "5.03"}})})});
        saby->addToFeed(document);
        JsonValue stages = JsonValue::array();
        stages.push(build::stage("st-" + id, "Утверждение", {"Утвердить", "Отклонить"}));
        document.set("Этап", stages);
        saby->setDocument(document);
    }
    // Files Saby prepares for an action, each with the bytes to sign.
    void prepares(const std::string& id, const std::string& action,
                  const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<JsonValue> attachments;
        for (const auto& [name, bytes] : files) {
            // The counter keeps paths apart when several files are prepared for one document, for
            // example /prepared/d1/1 for the notice and /prepared/d1/2 for the buyer's title.
            const std::string path = "/prepared/" + id + "/" + std::to_string(++files_);
            // "ТребуемоеДействие" marks the file as one to sign; IncomingFileAnswered covers files
            // without the mark.
            attachments.push_back(build::attachment("att-" + name, name, saby->putFile(path, bytes), "",
                                                    {{"ТребуемоеДействие", "Подписать"}}));
        }
        saby->edit([&](SabyStandin::State& s) {
            // Prepared files are found by document and action together, as in "d1|Утвердить", so
            // one document can have different files for receipt, approval and refusal.
            s.prepared[id + "|" + action] = build::preparedAction(attachments);
        });
    }

    edo::OpStatus connectAndPoll(int expected) {
        edo::OpStatus status;
        // A wrong count is reported but does not end the test, so the caller still gets the status
        // and goes on.
        EXPECT_EQ(edo::testing::connectAndPoll(*service, status), expected) << status.message;
        return status;
    }
    int64_t stored(const std::string& operatorDocId) {
        // Callers take a value above zero to mean that the document is stored.
        return service->database()->documentId("saby", operatorDocId);
    }
    edo::ReconciliationSession* openStored(const std::string& operatorDocId) {
        // Kept in the member because tests use it after opening, for the outgoing title, the
        // signature and the cancellation offer. A test that reads id must call openStored() first.
        id = stored(operatorDocId);
        return edo::testing::openAcceptingAll(*service, id);
    }
    std::string statusOf(const std::string& operatorDocId) {
        return edo::testing::storedStatus(*service, stored(operatorDocId));
    }
    // openssl accepts the detached signature over exactly these bytes.
    bool verified(const std::string& base64Signature, const std::string& content) {
        const std::string signaturePath = dir / "check.sig";
        const std::string contentPath = dir / "check.bin";
        // Each stream is a temporary, closed at the end of its statement, so both files are
        // complete on disk before openssl reads them. Every call overwrites the same two files.
        std::ofstream(signaturePath, std::ios::binary) << textOf(edo::base64Decode(base64Signature));
        std::ofstream(contentPath, std::ios::binary) << content;
        return edo::testing::opensslVerifyDetached(signaturePath, contentPath, identity.certPem);
    }
    // The files and signatures of one performed action.
    static std::vector<std::pair<std::string, std::string>> signedFiles(const JsonValue& performed) {
        std::vector<std::pair<std::string, std::string>> files;
        // Pairs each file's name with its signature in Base64, taking the first signature of each
        // attachment. The pairs keep the order of the attachments, and tests compare them by
        // index.
        for (const JsonValue& attachment : performed.get("Этап").get("Вложение").items()) {
            const JsonValue& file = attachment.get("Подпись").at(0).get("Файл");
            files.emplace_back(sabyText(file, "Имя"), sabyText(file, "ДвоичныеДанные"));
        }
        return files;
    }

    // Declared first and therefore destroyed last, after the members that use the store and the
    // database inside it.
    TempDir dir;
    edo::testing::TestCa ca;
    std::unique_ptr<SabyStandin> saby;
    std::unique_ptr<SabyStandin> foreign;
    edo::testing::GostIdentity identity;
    std::shared_ptr<edo::ICryptoProvider> provider;
    std::string thumbprint;
    // The bytes of one seller title, which offer() serves for every document whatever its id.
    std::string seller;
    std::unique_ptr<edo::EdoService> service;
    std::vector<std::string> messages;
    // Zero until openStored() sets it. StatesAtSabyMarkOnlyOurOwnAnswers has a local string of the
    // same name that hides it.
    int64_t id = 0;
    int files_ = 0;
};

TEST_F(SabyRoad, PollOpenSignAndSend) {
    offer("d1", *saby);
    // The title lies on the other host and has no signature, so this one document covers both the
    // missing signature and the download without a session.
    offer("d2", *foreign, false);
    connectAndPoll(2);
    // What the account check learned went back into the account.
    EXPECT_EQ(service->config().accounts.at(0).settings.subscriber, "Сидорова Анна Петровна");
    EXPECT_EQ(service->config().accounts.at(0).settings.edoId, "2BE-OURS");
    // The seller's signature came from the feed's link; the file on the
    // foreign host came without our session.
    EXPECT_EQ(textOf(service->database()->signature(stored("d1"), "seller")), "SELLER-SIG-d1");
    EXPECT_TRUE(service->database()->signature(stored("d2"), "seller").empty());
    // The session id may go only to Saby's own host: a link to another host must be fetched
    // without the header, or that host would receive the session.
    EXPECT_EQ(foreign->server().requestsTo("/disk/d2.xml").at(0).header("X-SBISSessionID"), "");
    EXPECT_NE(saby->server().requestsTo("/disk/d1.xml").at(0).header("X-SBISSessionID"), "");

    // Adds a receipt stage beside the approval stage, so signing has to perform two actions, the
    // receipt and then the approval.
    saby->edit([](SabyStandin::State& s) {
        JsonValue stages = JsonValue::array();
        stages.push(build::stage("svc-d1", "Извещение о получении", {"Получить"}));
        s.serviceStages["d1"] = stages;
    });
    prepares("d1", "Получить", {{"DP_IZVPOL_d1.xml", "NOTICE-d1"}});
    prepares("d1", "Утвердить",
             {{"ON_NSCHFDOPPOK_d1.xml", "BUYER-TITLE-d1"},
              {"DP_PRIRASH_d1.xml", "ACT-d1"},
              {"письмо.txt", "LETTER"}});
    ASSERT_NE(openStored("d1"), nullptr);
    // Opening may make calls of its own; from here on the list holds those of signing.
    saby->clearCalls();
    edo::OpStatus status;
    ASSERT_TRUE(service->signAndSend(status)) << status.message << " " << status.detail;
    EXPECT_EQ(statusOf("d1"), "signed");

    const auto performed = saby->read().performed;
    // The order matters as well as the count: the notice of receipt is performed[0] and the
    // approval performed[1].
    ASSERT_EQ(performed.size(), 2u);
    const auto receipt = signedFiles(performed[0]);
    ASSERT_EQ(receipt.size(), 1u);
    EXPECT_EQ(receipt[0].first, "DP_IZVPOL_d1.xml.sgn");
    EXPECT_TRUE(verified(receipt[0].second, "NOTICE-d1"));
    const auto approval = signedFiles(performed[1]);
    ASSERT_EQ(approval.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ON_NSCHFDOPPOK_d1.xml", "BUYER-TITLE-d1"},
        {"DP_PRIRASH_d1.xml", "ACT-d1"},
        {"письмо.txt", "LETTER"}};
    // The files must come back in the order Saby prepared them, each signature named after its
    // file with ".sgn" added.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(approval[i].first, expected[i].first + ".sgn");
        EXPECT_TRUE(verified(approval[i].second, expected[i].second)) << expected[i].first;
        // One added space must break the signature. This shows that it covers the exact bytes and
        // that verified() does not accept everything.
        EXPECT_FALSE(verified(approval[i].second, expected[i].second + " ")) << expected[i].first;
    }
    EXPECT_EQ(sabyText(performed[1].get("Этап").get("Действие").at(0), "Название"), "Утвердить");
    // Of the three signed files, the buyer's title is the one stored as "buyer", and its signature
    // is the first of the approval, not that of the act or the letter.
    EXPECT_EQ(textOf(service->database()->outgoingTitle(id, "buyer")), "BUYER-TITLE-d1");
    EXPECT_EQ(service->database()->signature(id, "buyer"), edo::base64Decode(approval[0].second));

    // Saby's later states: our signed document stays signed; one approved in
    // the Saby cabinet meanwhile is taken as completed.
    service->closeDocument();
    JsonValue done = json(saby->read().documents.at("d2").dump());
    done.set("Состояние", json(R"({"Название":"Выполнен"})"));
    JsonValue events = JsonValue::array();
    // Dated now, an hour later than the event d2 was offered with.
    events.push(build::event("ev-d2-done", build::sabyTime(edo::now())));
    done.set("Событие", events);
    done.set("Этап", JsonValue::array());
    saby->setDocument(done);
    saby->addToFeed(done);
    // The poll returns the number of newly stored documents. The change of d2 to "completed" is
    // not counted, so the result is 0 although a status changed.
    EXPECT_EQ(service->poll(status), 0);
    EXPECT_EQ(statusOf("d1"), "signed");
    EXPECT_EQ(statusOf("d2"), "completed");
}

// An account without login and password signs in with the signer's
// certificate: Saby seals the session to it, the store provider opens it.
TEST_F(SabyRoad, CertificateAccountConnects) {
    saby->edit([this](SabyStandin::State& s) {
        s.certificates = {{identity.der, identity.certPem, ""}};
        // Puts a line end after the session id, which the operator has to drop before using it;
        // the check for "sess-1" below depends on that.
        s.sessionTail = "\r\n";
    });
    edo::OperatorAccount& account = service->config().accounts.at(0);
    account.settings.login.clear();
    account.settings.apiKey.clear();
    // SetUp built the operator from the account with a password, so it is built again now that
    // both fields are empty.
    service->rebuildOperators();
    offer("c1", *saby);
    connectAndPoll(1);
    EXPECT_EQ(saby->callsOf("СБИС.АутентифицироватьПоСертификату").size(), 1u);
    EXPECT_TRUE(saby->callsOf("СБИС.Аутентифицировать").empty());
    // The session of a later call is compared whole, so a line end left on it would fail here.
    EXPECT_EQ(saby->callsOf("СБИС.СписокИзменений").at(0).session, "sess-1");
    EXPECT_EQ(service->config().accounts.at(0).settings.subscriber, "Сидорова Анна Петровна");
}

TEST_F(SabyRoad, RefusalCarriesTheReason) {
    offer("d3", *saby);
    prepares("d3", "Отклонить", {{"DP_UVUTOCH_d3.xml", "REFUSAL-d3"}});
    connectAndPoll(1);
    ASSERT_NE(openStored("d3"), nullptr);
    saby->clearCalls();
    edo::OpStatus status;
    ASSERT_TRUE(service->reject("Пересорт", status)) << status.message << " " << status.detail;
    // A refusal takes the same road as an approval, but its action is "Отклонить", the reason
    // travels in "Комментарий" and the stored status becomes "rejected".
    EXPECT_EQ(statusOf("d3"), "rejected");
    // No service stage: the receipt needs nothing; one action refuses.
    EXPECT_EQ(saby->callsOf("СБИС.СписокСлужебныхЭтапов").size(), 1u);
    const auto performed = saby->read().performed;
    ASSERT_EQ(performed.size(), 1u);
    const JsonValue& action = performed[0].get("Этап").get("Действие").at(0);
    EXPECT_EQ(sabyText(action, "Название"), "Отклонить");
    EXPECT_EQ(sabyText(action, "Комментарий"), "Пересорт");
    EXPECT_TRUE(verified(signedFiles(performed[0]).at(0).second, "REFUSAL-d3"));
}

// A document Saby shows as refused or annulled is never taken as signed.
TEST_F(SabyRoad, AcceptingWhatSabyRefusedIsNotSigned) {
    for (const std::string state : {"Отклонен", "Аннулирован"}) {
        SCOPED_TRACE(state);
        // The database lives through both passes, so each state needs a document of its own: r1
        // for the refused one and r2 for the annulled one.
        const std::string doc = state == "Отклонен" ? "r1" : "r2";
        offer(doc, *saby);
        prepares(doc, "Утвердить", {{"ON_NSCHFDOPPOK.xml", "TITLE"}});
        edo::OpStatus status;
        service->connectOperators(status);
        service->poll(status);
        // Changed at Saby after the poll and without another one, so the service can learn the new
        // state only by asking again when it signs.
        JsonValue changed = saby->read().documents.at(doc);
        changed.set("Состояние", json(R"({"Название":")" + state + R"("})"));
        changed.set("Этап", JsonValue::array());
        saby->setDocument(changed);
        ASSERT_NE(openStored(doc), nullptr);
        saby->clearCalls();
        // The files for "Утвердить" are prepared, so the failure comes from the document's state
        // and not from missing files.
        EXPECT_FALSE(service->signAndSend(status));
        EXPECT_EQ(status.code, 13);
        EXPECT_EQ(status.detail, state);
        // The local status stays as it was before the attempt, and no action reached Saby.
        EXPECT_EQ(statusOf(doc), "to_accept");
        EXPECT_TRUE(saby->read().performed.empty());
        service->closeDocument();
    }
}

// A poll of a hundred documents, their files and signatures included, goes
// over the one connection of the account's session (one TLS handshake, the
// sign-in's); when Saby ends that connection, the next poll's requests open
// one more, and only one.
TEST_F(SabyRoad, APollIsOneConnection) {
    for (int i = 0; i < 100; ++i)
        offer("m" + std::to_string(i), *saby);
    connectAndPoll(100);
    // Counts from the start of the server, so the sign-in, the feed, one hundred titles and one
    // hundred signatures all share this handshake.
    EXPECT_EQ(saby->server().handshakes(), 1);

    saby->server().closeConnectionAfter(1);
    edo::OpStatus status;
    // All hundred documents are already stored, so nothing new is counted; the zero status shows
    // that the lost connection did not fail the fetch.
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_GT(saby->callsOf("СБИС.СписокИзменений").size(), 1u);
    // The first handshake and one more. A new connection for each repeated request would give a
    // higher number.
    EXPECT_EQ(saby->server().handshakes(), 2);
}

// What Saby's feed says of a document still waiting for our answer: only a
// state that is our own answer, named whole, marks it answered (and says the
// answer was given in the cabinet); a document the sender annulled or
// revoked becomes cancelled and the message says so; every other state,
// the sender's signature among them, leaves it waiting.
TEST_F(SabyRoad, StatesAtSabyMarkOnlyOurOwnAnswers) {
    const std::string answered = ": ответ по нему дан в кабинете оператора — ";
    const std::string withdrawn =
        " аннулирован или отозван отправителем у оператора — отмечен аннулированным.";
    // One state at Saby, the local status it must lead to, and the end of the message the user
    // should see.
    struct Row {
        std::string state;
        std::string status;
        std::string message; // "" for none about the document
    };
    // Only whole names in this exact spelling count: "Подписан" and the lower-case "выполнен" both
    // leave the document as "received", and so does "Аннулирование запрошено", although it begins
    // like a word that cancels.
    const std::vector<Row> rows = {
        {"Выполнен", "completed", answered + "подписан, отмечен подписанным."},
        {"Выполнение завершено успешно", "completed", answered + "подписан, отмечен подписанным."},
        {"Утвержден", "completed", answered + "подписан, отмечен подписанным."},
        {"Завершен", "completed", answered + "подписан, отмечен подписанным."},
        {"Отклонен", "rejected", answered + "отказ, отмечен отклонённым."},
        {"Аннулирован", "cancelled", withdrawn},
        {"Отозван", "cancelled", withdrawn},
        {"Подписан отправителем", "received", ""},
        {"Подписан", "received", ""},
        {"Отправлен", "received", ""},
        {"Требуется уточнение", "received", ""},
        {"Аннулирование запрошено", "received", ""},
        {"Cancelled", "received", ""},
        {"Revoked", "received", ""},
        {"выполнен", "received", ""},
        {"Состояние, какого нет", "received", ""},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        offer("s" + std::to_string(i), *saby);
    connectAndPoll(static_cast<int>(rows.size()));
    // The documents' states change at Saby; the feed shows each with its
    // current state.
    saby->edit([&](SabyStandin::State& s) {
        for (auto& [documentId, document] : s.documents) {
            JsonValue state = JsonValue::object();
            state.set("Название", rows[std::stoul(documentId.substr(1))].state);
            document.set("Состояние", std::move(state));
        }
    });
    // Drops the messages of the first poll, so the counts below cover the second fetch alone.
    messages.clear();
    edo::OpStatus status;
    // The documents are known already, so the fetch changes statuses and counts no new ones.
    EXPECT_EQ(service->fetchRange(0, 0, true, status), 0);
    EXPECT_EQ(status.code, 0) << status.message;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.state);
        const std::string id = "s" + std::to_string(i);
        EXPECT_EQ(statusOf(id), row.status);
        // Messages name the document in two ways, "Документ N-s1:" for an answer and "Документ №
        // N-s1 " for a withdrawal. The colon or space after the number is part of the match, so s1
        // does not also count the messages of s10 to s15.
        const std::string label = "Документ N-" + id;
        const std::string numbered = "Документ № N-" + id;
        size_t about = 0;
        for (const std::string& message : messages)
            about += message.rfind(label + ":", 0) == 0 || message.rfind(numbered + " ", 0) == 0;
        if (row.message.empty()) {
            EXPECT_EQ(about, 0u);
        } else {
            const std::string expected = (row.status == "cancelled" ? numbered : label) + row.message;
            EXPECT_TRUE(edo::testing::anyMentions(messages, expected)) << expected;
            // Exactly one message for each changed document, in either wording.
            EXPECT_EQ(about, 1u);
        }
    }
}

TEST_F(SabyRoad, CancellationAnswersAreNotSentThroughSaby) {
    offer("d4", *saby);
    prepares("d4", "Отклонить", {{"DP_UVUTOCH_d4.xml", "REFUSAL-d4"}});
    connectAndPoll(1);
    ASSERT_NE(openStored("d4"), nullptr);
    // Writes the offer straight into the database settings, so there is something to answer
    // without an offer coming from Saby.
    service->database()->setSetting(edo::cancelOfferKey(id), "offer-1\n0\nошибка в цене");
    const std::string before = statusOf("d4");
    saby->clearCalls();
    // Accepting and declining must both be turned down with the same code and text.
    for (const bool accept : {true, false}) {
        edo::OpStatus status;
        EXPECT_FALSE(service->answerCancellation(id, accept, "нет", status));
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(
            status.message,
            "Ответ на аннулирование через Saby из программы не отправляется — ответьте в кабинете Saby.");
    }
    EXPECT_TRUE(saby->calls().empty());
    // The refused answers leave the stored status alone too.
    EXPECT_EQ(statusOf("d4"), before);
}

TEST_F(SabyRoad, IncomingFileAnswered) {
    const std::string link = saby->putFile("/disk/p1.pdf", "PDF-p1");
    JsonValue document = build::document("p1", "П-1", "04.03.2024", "Получен",
                                         {build::event("ev-p1", build::sabyTime(edo::now() - 60),
                                                       {build::attachment("a-p1", "акт.pdf", link)})});
    saby->addToFeed(document);
    saby->setDocument(document);
    // Saby marks nothing for signing on a plain file: every file of it is signed.
    saby->edit([&](SabyStandin::State& s) {
        // This attachment carries no "ТребуемоеДействие", unlike those made by prepares(), and is
        // signed all the same.
        s.prepared["p1|Утвердить"] = build::preparedAction({build::attachment("a-p1", "акт.pdf", link)});
        JsonValue stages = JsonValue::array();
        stages.push(build::stage("st-p1", "Утверждение", {"Утвердить"}));
        s.documents["p1"].set("Этап", stages);
    });
    // Plain files are not counted among the polled documents: the result is 0, yet incomingFiles()
    // returns the file.
    connectAndPoll(0);
    const auto files = service->incomingFiles(10);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].operatorDocId, "p1");
    // The stage "Утверждение" set on the document above is what asks for a signature.
    EXPECT_TRUE(files[0].signRequested);
    saby->clearCalls();
    edo::OpStatus status;
    ASSERT_TRUE(service->answerIncomingFile(files[0].id, true, "", status))
        << status.message << " " << status.detail;
    const auto performed = saby->read().performed;
    ASSERT_EQ(performed.size(), 1u);
    const auto signatures = signedFiles(performed[0]);
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_EQ(signatures[0].first, "акт.pdf.sgn");
    EXPECT_TRUE(verified(signatures[0].second, "PDF-p1"));
    // After the answer the file's own record is marked, separately from the statuses of formal
    // documents.
    EXPECT_EQ(service->database()->incomingFile(files[0].id)->status, "signed");
}

TEST_F(SabyRoad, UnformalizedDocumentsSent) {
    // Nothing is waiting in the feed; the call is here to connect the operator before sending.
    connectAndPoll(0);
    const std::string path = dir / "акт сверки.pdf";
    std::ofstream(path, std::ios::binary) << "%PDF-1.4 акт";
    edo::UnformalizedSendRequest request;
    request.file = path;
    request.recipient = "2BE-THEM";
    request.recipientName = "ООО «Ромашка»";
    request.operatorId = "saby";
    request.topic = "Акт сверки";
    edo::OpStatus status;
    const std::string sent = service->sendUnformalized(request, status);
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    const auto state = saby->read();
    ASSERT_EQ(state.written.size(), 1u);
    // The id the service returns is the one written into Saby's draft, and the sending action
    // below names it again.
    EXPECT_EQ(sabyText(state.written[0], "Идентификатор"), sent);
    const JsonValue& attachment = state.written[0].get("Вложение").at(0);
    EXPECT_EQ(textOf(edo::base64Decode(sabyText(attachment.get("Файл"), "ДвоичныеДанные"))), "%PDF-1.4 акт");
    // The signature is checked against the original content, so the file must be both sent and
    // signed byte for byte.
    EXPECT_TRUE(
        verified(sabyText(attachment.get("Подпись").at(0).get("Файл"), "ДвоичныеДанные"), "%PDF-1.4 акт"));
    EXPECT_EQ(sabyText(state.performed.at(0), "Идентификатор"), sent);

    // Written but not sent: the journal keeps Saby's words.
    saby->fail("СБИС.ВыполнитьДействие", {{500, SabyStandin::errorBody("Получатель не найден.")}});
    EXPECT_TRUE(service->sendUnformalized(request, status).empty());
    EXPECT_EQ(status.message,
              "Документ записан в черновики Saby, но не отправлен. Saby: Получатель не найден.");
    const auto journal = service->unformalizedSent(10);
    // The failed attempt has its own row beside the successful one.
    ASSERT_EQ(journal.size(), 2u);
    std::vector<std::string> states;
    for (const auto& row : journal)
        states.push_back(row.status + "|" + row.error);
    // Searched by value, so the order of the journal does not matter. A successful row has an
    // empty error, which gives "sent|".
    EXPECT_NE(
        std::find(states.begin(), states.end(),
                  "failed|Документ записан в черновики Saby, но не отправлен. Saby: Получатель не найден."),
        states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "sent|"), states.end());
}

TEST_F(SabyRoad, CounterpartiesAndInvitations) {
    // Two invitation records and one company with three boxes. 2BE-A appears in both, so its state
    // in the search has to come from its invitation.
    saby->edit([](SabyStandin::State& s) {
        s.invitations =
            json(R"([{"Идентификатор":"inv-1","Контрагент":{"ИдентификаторАЯ":"2BE-A","ИНН":"7701234567",
            "Название":"ООО А"},"Состояние":{"Код":"3"},"ТипCобытия":{"Код":"15"}},
            {"Контрагент":{"ИдентификаторАЯ":"2BE-B","ИНН":"7709876543"},"Состояние":{"Код":"7"}}])");
        s.counterparties["7701234567"] =
            json(R"({"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001","Название":"ООО А"},
            "Идентификатор":[{"ИдентификаторУчастника":"2BE-A"},{"ИдентификаторУчастника":"2BE-A2"},
            {"ИдентификаторУчастника":"2BM-A3","Роуминг":"Да"}]})");
    });
    connectAndPoll(0);
    edo::OpStatus status;
    const auto contacts = service->contacts("saby", status);
    ASSERT_EQ(status.code, 0) << status.message;
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].boxId, "2BE-A");
    EXPECT_TRUE(contacts[0].invitedUs);
    EXPECT_EQ(contacts[1].state, "ESTABLISHED");

    const auto boxes = service->findBoxes("7701234567", "", "saby", status);
    ASSERT_EQ(boxes.size(), 3u) << status.message;
    // 2BE-A has an open invitation, 2BE-A2 has none and counts as established, and 2BM-A3, marked
    // as roaming, has state "NONE" and the source "fns".
    EXPECT_EQ(boxes[0].state, "AWAIT_APPROVAL");
    EXPECT_EQ(boxes[1].state, "ESTABLISHED");
    EXPECT_EQ(boxes[2].state, "NONE");
    EXPECT_EQ(boxes[2].source, "fns");

    EXPECT_EQ(service->inviteBox("2BE-A2", "saby", status), "приглашение отправлено") << status.message;
    // The caller passed only the box id. The ИНН and КПП in the request match the company's record
    // above, and our own side is the identifier learned at connection.
    EXPECT_EQ(saby->read().invited.at(0).dump(),
              R"({"НашаОрганизация":{"ИдентификаторАЯ":"2BE-OURS"},"Контрагент":{"ИдентификаторАЯ":"2BE-A2",)"
              R"("ИНН":"7701234567","КПП":"770101001"}})");

    saby->clearCalls();
    // The contact did invite us, but answering is refused before any call goes to Saby.
    EXPECT_TRUE(service->answerInvitation("saby", contacts[0], true, status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_TRUE(saby->calls().empty());
}

TEST_F(SabyRoad, InjectedFailuresStoreNothing) {
    struct Case {
        std::string name;
        std::vector<Reply> faults;
        // Both the number fetchRange() must return and, when above zero, the sign that the
        // document is in the database.
        int stored;
        std::string message; // "" for success
    };
    // The first fault is recovered from by signing in again and repeating the call, so the
    // document is stored. The last is a valid answer that comes after 1500 ms, too late for the
    // 400 ms read time-out set below.
    const std::vector<Case> cases = {
        {"401 then 200 inside one call", {{401, "Unauthorized", "text/plain"}}, 1, ""},
        {"5xx", {{503, "busy", "text/plain"}}, 0, "Оператор «Saby»: Saby ответил ошибкой."},
        {"JSON that is no JSON",
         {{200, "<html>oops</html>", "text/html"}},
         0,
         "Оператор «Saby»: Saby ответил ошибкой."},
        {"late answer",
         {{200, R"({"jsonrpc":"2.0","result":{},"id":0})", "application/json", 1500}},
         0,
         "Оператор «Saby»: Saby недоступен."},
    };
    // The connection made for the account, with the read time-out shortened.
    edo::setOperatorMaker([](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
        auto op = std::make_shared<edo::SabyEdoOperator>(&account.settings);
        op->timeouts.read = std::chrono::milliseconds(400);
        return op;
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string document = "f" + std::to_string(i);
        // A document whose fetch failed is still in the feed. Left there, f1 would be stored
        // during a later case and upset its count.
        saby->edit([](SabyStandin::State& s) { s.feed.clear(); });
        service->rebuildOperators();
        offer(document, *saby);
        edo::OpStatus status;
        ASSERT_TRUE(service->connectOperators(status)) << status.message;
        // Set only after the sign-in has succeeded, so the fault meets the request for changes.
        saby->fail("СБИС.СписокИзменений", c.faults);
        messages.clear();
        EXPECT_EQ(service->fetchRange(0, 0, true, status), c.stored);
        EXPECT_EQ(stored(document) > 0, c.stored > 0);
        if (c.message.empty()) {
            // One sign-in from connectOperators() and a second one after the 401. The calls are
            // cleared after each case, so earlier sign-ins are not counted.
            EXPECT_EQ(saby->callsOf("СБИС.Аутентифицировать").size(), 2u);
        } else {
            ASSERT_FALSE(messages.empty());
            // Compared as a prefix, so details may follow the expected text.
            EXPECT_EQ(messages.back().rfind(c.message, 0), 0u) << messages.back();
        }
        saby->clearCalls();
        // Removes faults a case did not use up, so they cannot reach the next one.
        saby->edit([](SabyStandin::State& s) { s.faults.clear(); });
    }

    // A server whose certificate we do not trust is no connection at all.
    TempDir other;
    edo::net::setTrustedCaFile(edo::testing::makeTestCa(other.path(), "stranger").caCertPath);
    service->rebuildOperators();
    edo::OpStatus status;
    EXPECT_FALSE(service->connectOperators(status));
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Saby недоступен.");
}

} // namespace
