#pragma once
// A service over a real database in a temporary folder, with the test
// signing provider, and an operator whose lists, contents and reply answers
// the test scripts and whose calls it records in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"
#include "edo/operators/operator_defaults.h"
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

class ScriptedOperator : public QuietOperator {
public:
    OperatorInfo info() override { return {"scripted", "Scripted", "", false}; }
    bool isConfigured() override { return configured; }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod&, OpStatus& status) override {
        status.clear();
        calls.push_back("list");
        return incoming;
    }
    DocumentContent download(const std::string& id, OpStatus& status) override {
        status.clear();
        calls.push_back("download:" + id);
        DocumentContent content;
        content.bytes = contents.count(id) ? contents[id] : sellerTitle();
        return content;
    }
    void sendTitle(const std::string& id, const std::string&, const Bytes& title, const Bytes& signature,
                   OpStatus& status) override {
        status.clear();
        calls.push_back("sendTitle:" + id);
        sentTitle = title;
        sentSignature = signature;
        if (sendCode)
            setStatus(status, sendCode, "Оператор не принял титул.", "HTTP 500");
    }
    bool buildsReplies() override { return builds; }
    FileToSign prepareReply(const std::string& id, const ReplyRequest& request, OpStatus& status) override {
        status.clear();
        calls.push_back("prepare:" + std::to_string(request.kind));
        requests.push_back(request);
        if (prepareFailKind == request.kind) {
            setStatus(status, 13, "Оператор не собрал ответ.", "HTTP 409");
            return {};
        }
        FileToSign file;
        file.id = id + ":" + std::to_string(request.kind);
        file.content = replyContent.empty() ? toBytes("reply-" + std::to_string(request.kind)) : replyContent;
        file.nothingToSign = nothingToSign;
        file.extraFiles = extraFiles;
        return file;
    }
    void submitReplySignature(const FileToSign& file, const Bytes& signature, OpStatus& status) override {
        status.clear();
        calls.push_back("submit:" + file.id);
        submitted.push_back(signature);
        if (submitFailId == file.id)
            setStatus(status, 12, "Подпись не принята.", "HTTP 502");
    }
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod&, OpStatus& status) override {
        status.clear();
        if (filesCode)
            setStatus(status, filesCode, "Список файлов не получен.", "");
        return files;
    }
    Bytes downloadFile(const std::string& id, std::string& fileName, OpStatus& status) override {
        status.clear();
        calls.push_back("downloadFile:" + id);
        if (!online) {
            setStatus(status, 12, "Нет связи с оператором.", "");
            return {};
        }
        if (fileNames.count(id))
            fileName = fileNames[id];
        return fileContents[id];
    }
    FileToSign prepareFileReply(const std::string& id, const ReplyRequest& request,
                                OpStatus& status) override {
        status.clear();
        calls.push_back("prepareFile:" + std::to_string(request.kind));
        requests.push_back(request);
        if (prepareFailKind == request.kind) {
            setStatus(status, 13, "Оператор не собрал ответ.", "");
            return {};
        }
        FileToSign file;
        file.id = id + ":" + std::to_string(request.kind);
        file.content = toBytes("file-reply-" + std::to_string(request.kind));
        file.nothingToSign = nothingToSign;
        return file;
    }

    bool configured = true;
    bool builds = true;
    bool online = true;
    bool nothingToSign = false;
    int sendCode = 0;
    int filesCode = 0;
    int prepareFailKind = -1;
    std::string submitFailId;
    Bytes replyContent;
    std::vector<Bytes> extraFiles;
    std::vector<IncomingDocumentInfo> incoming;
    std::map<std::string, Bytes> contents;
    std::vector<IncomingFileInfo> files;
    std::map<std::string, Bytes> fileContents;
    std::map<std::string, std::string> fileNames;

    std::vector<std::string> calls;
    std::vector<ReplyRequest> requests;
    std::vector<Bytes> submitted;
    Bytes sentTitle;
    Bytes sentSignature;
};

// One service over a fresh database, its folders and its notices.
class ServiceHarness {
public:
    ServiceHarness() : ServiceHarness(fs::path()) {}
    // Over the data folder `shared` instead of a fresh one, so that two
    // harnesses (two programs) can work on one folder.
    explicit ServiceHarness(const fs::path& shared) : root(shared.empty() ? dir.path() : shared) {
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
        signer.cert = testThumbprint();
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
