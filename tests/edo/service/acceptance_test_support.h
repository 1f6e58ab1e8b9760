#pragma once
// A service over a real database in a temporary folder, with the test
// signing provider, and the scriptable operator whose lists, contents and
// reply answers the test sets and whose calls it records in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/edo_service.h"
#include "edo/service/exchange_1c_sink.h"
#include "edo/service/operator_factory.h"
#include "edo/service/reconciliation.h"
#include "service_test_support.h"

namespace edo::testing {

namespace fs = std::filesystem;

inline std::string fixturePath(const std::string& name) {
    return std::string(std::getenv("EDO_FIXTURES")) + "/service/acceptance/" + name;
}

inline std::vector<uint8_t> sellerTitle() {
    return readFile(fixturePath("seller_title.xml"));
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string testThumbprint() {
    OpStatus ignored;
    return makeTestProvider()->certificates(ignored).front().thumbprint;
}

// Marking codes of line 1 of the seller title fixture.
inline std::string fixtureCode(int n) {
    return "0104601234567893215Abc" + std::to_string(n);
}

// One service over a fresh database, its folders and its notices.
class ServiceHarness {
public:
    ServiceHarness() : ServiceHarness(fs::path()) {}
    // Over the data folder `shared` instead of a fresh one, so that two
    // harnesses (two programs) can work on one folder.
    explicit ServiceHarness(const fs::path& shared) : root(shared.empty() ? dir.path() : shared) {
        op->defaultContent = sellerTitle();
        for (const char* folder : {"inbox", "outbox", "exchange", "files"})
            fs::create_directories(root / folder);
        service = std::make_unique<EdoService>((root / "edo-tolvex.db").string());
        service->onMessage = [this](const std::string& text) { messages.push_back(text); };
        service->onPinRequest = [](const std::string&, std::string& pin) {
            pin = "0000";
            return true;
        };
        EdoServiceConfig& config = service->config();
        config.ourOrganization.inn = "7712345678";
        config.ourOrganization.kpp = "771201001";
        config.ourOrganization.name = "ООО «Тестовая организация»";
        config.providerId = "test";
        SignatureEntry signer;
        signer.id = "sign-1";
        signer.cert = serviceTestThumbprint();
        signer.signer = "Иванов Иван Иванович";
        signer.position = "Кладовщик";
        config.signatures = {signer};
        config.exchange.enabled = true;
        config.exchange.exchangeFolder = (root / "exchange").string();
        config.exchange.organizationRef = "org-1";
        config.exchange.warehouseRef = "wh-1";
        service->addSink(std::make_shared<Exchange1cSink>(service->database(), &service->config().exchange));
    }

    ~ServiceHarness() { setOperatorMaker({}); }

    OperatorAccount folderAccount(const std::string& id = "folder-1") const {
        OperatorAccount account;
        account.id = id;
        account.kind = "folder";
        account.title = "Папка";
        account.incoming = (root / "inbox").string();
        account.outgoing = (root / "outbox").string();
        return account;
    }

    // Accounts of kind "scripted" get the scripted operator.
    void useScripted(std::vector<OperatorAccount> extra = {}) {
        setOperatorMaker([this](OperatorAccount& account) -> std::shared_ptr<IEdoOperator> {
            if (account.kind != "scripted")
                return {};
            return op;
        });
        OperatorAccount account;
        account.id = "op-1";
        account.kind = "scripted";
        account.title = "Оператор";
        std::vector<OperatorAccount> accounts{account};
        accounts.insert(accounts.end(), extra.begin(), extra.end());
        service->config().accounts = accounts;
        service->rebuildOperators();
    }

    void useFolder() {
        service->config().accounts = {folderAccount()};
        service->rebuildOperators();
    }

    // The seller title fixture received through the folder account: the
    // document's id, 0 when the poll did not take it.
    int64_t receiveSellerTitle() {
        useFolder();
        writeBytes(dir / "inbox/upd-1.xml", sellerTitle());
        OpStatus status;
        EXPECT_EQ(service->poll(status), 1) << status.message;
        const std::vector<StoredDocument> listed = service->documents("");
        return listed.empty() ? 0 : listed.front().id;
    }

    LocalDatabase& db() { return *service->database(); }

    int count(const std::string& sql) {
        Statement select(db().handle(), sql);
        return select.step() ? static_cast<int>(select.columnInt64(0)) : -1;
    }

    std::string status(int64_t id) {
        const auto document = db().document(id);
        return document ? document->status : std::string();
    }

    // Stores the fixture document for an account directly.
    int64_t storeDocument(const std::string& accountId, const std::string& operatorDocId) {
        UpdDocument parsed;
        OpStatus status;
        EXPECT_TRUE(parseUpd(sellerTitle(), parsed, status)) << status.message;
        return db().saveIncomingDocument(accountId, operatorDocId, parsed, {}, status);
    }

    // Opens the stored fixture document accepted in full, allowed to be
    // signed without mapping to our catalog.
    int64_t openAccepted(const std::string& accountId = "op-1", const std::string& operatorDocId = "D-1") {
        const int64_t id = storeDocument(accountId, operatorDocId);
        OpStatus status;
        ReconciliationSession* session = service->open(id, status);
        EXPECT_NE(session, nullptr) << status.message;
        if (session) {
            session->allowUnmapped = true;
            session->acceptAll();
        }
        return id;
    }

    // Signing through the fake in front of the built-in test provider, so
    // that a test can make its key refuse or its signatures fail.
    std::shared_ptr<FakeProvider> useSwitchableProvider() {
        auto provider = FakeProvider::overTestProvider();
        service->providers() = {provider};
        // The test certificate is made when its provider is, so a provider made
        // a second later has another thumbprint: the signer follows it.
        OpStatus ignored;
        for (SignatureEntry& entry : service->config().signatures)
            entry.cert = provider->certificates(ignored).front().thumbprint;
        return provider;
    }

    // The thumbprint of the test certificate of the service's own provider.
    std::string serviceTestThumbprint() const {
        OpStatus ignored;
        for (const auto& provider : service->providers()) {
            if (provider && provider->id() == "test")
                return provider->certificates(ignored).front().thumbprint;
        }
        return testThumbprint();
    }

    // The operator lists one incoming document from now on.
    void listOne(const std::string& operatorDocId, const std::string& number) {
        IncomingDocumentInfo entry;
        entry.id = operatorDocId;
        entry.number = number;
        op->incoming = {entry};
    }

    // What the operator was handed with a signature: reply submissions,
    // program-built titles and unformalized documents.
    int handedOver() const {
        return static_cast<int>(
            std::count_if(op->calls.begin(), op->calls.end(), [](const std::string& call) {
                return call.rfind("submit:", 0) == 0 || call.rfind("sendTitle:", 0) == 0 ||
                       call.rfind("sendUnformalized:", 0) == 0;
            }));
    }

    bool saidContaining(const std::string& part) const {
        for (const std::string& text : messages) {
            if (text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    TempDir dir;
    fs::path root; // the data folder: dir, or the shared one
    std::unique_ptr<EdoService> service;
    std::shared_ptr<ScriptedOperator> op = std::make_shared<ScriptedOperator>();
    std::vector<std::string> messages;
};

} // namespace edo::testing
