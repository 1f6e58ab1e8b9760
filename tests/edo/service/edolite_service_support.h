#pragma once
// Shared set-up of the service tests of counterparties, unformalized
// sending and waybills: a service over a temporary database, a fake
// provider, a scripted operator of the kind "fake", the real folder and EDO
// Lite operators, and a loopback HTTPS stand-in for EDO Lite.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "edo/core/local_database.h"
#include "edo/operators/operator_helpers.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "service_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace edolite_service_test {

using edo::testing::EdoLiteStandin;

// An operator whose answers to the counterparty, sending and waybill
// operations the test sets; `failure` (when its code is not 0) is reported
// by every one of them.
class ScriptedOperator : public edo::testing::FakeOperator {
public:
    using FakeOperator::FakeOperator;

    std::vector<edo::CounterpartyContact> contacts(edo::OpStatus& status) override {
        report(status);
        return contactList;
    }
    std::vector<edo::CounterpartyBox> findBoxes(const std::string& inn, const std::string&,
                                                edo::OpStatus& status) override {
        calls.push_back("findBoxes " + inn);
        report(status);
        return status.code ? std::vector<edo::CounterpartyBox>{} : boxes;
    }
    std::string invite(const std::string& boxId, edo::OpStatus& status) override {
        calls.push_back("invite " + boxId);
        report(status);
        return status.code ? std::string() : answerText;
    }
    std::string answerInvitation(const edo::CounterpartyContact& contact, bool accept,
                                 edo::OpStatus& status) override {
        calls.push_back(std::string(accept ? "accept " : "decline ") + contact.boxId);
        report(status);
        return status.code ? std::string() : answerText;
    }
    std::string sendUnformalized(const edo::UnformalizedOutgoing& document, const edo::Bytes& signature,
                                 edo::OpStatus& status) override {
        lastSent = document;
        lastSignature = signature;
        calls.push_back("send " + document.fileName);
        report(status);
        return status.code ? std::string() : sentId;
    }
    std::vector<edo::TransportWaybill> listWaybills(edo::OpStatus& status) override {
        report(status);
        return status.code ? std::vector<edo::TransportWaybill>{} : waybills;
    }
    edo::FileToSign prepareWaybillTitle(const std::string& waybillId, bool accept,
                                        const edo::ReplyRequest& request, edo::OpStatus& status) override {
        calls.push_back(std::string("prepare ") + (accept ? "accept " : "refuse ") + waybillId);
        lastRequest = request;
        report(status);
        return prepared;
    }
    void submitReplySignature(const edo::FileToSign& file, const edo::Bytes& signature,
                              edo::OpStatus& status) override {
        calls.push_back("submit " + file.id);
        lastSignature = signature;
        status.clear();
        if (submitCode)
            edo::setStatus(status, submitCode, "Оператор не принял подпись.", "");
    }
    edo::Bytes waybillPrintForm(const std::string& waybillId, edo::OpStatus& status) override {
        calls.push_back("pdf " + waybillId);
        report(status);
        return status.code ? edo::Bytes{} : pdf;
    }

    edo::OpStatus failure;
    int submitCode = 0;
    std::vector<edo::CounterpartyContact> contactList;
    std::vector<edo::CounterpartyBox> boxes;
    std::string answerText = "Готово.";
    std::string sentId = "doc-1";
    std::vector<edo::TransportWaybill> waybills;
    edo::FileToSign prepared;
    edo::Bytes pdf;
    edo::UnformalizedOutgoing lastSent;
    edo::Bytes lastSignature;
    edo::ReplyRequest lastRequest;
    std::vector<std::string> calls;

private:
    void report(edo::OpStatus& status) const { status = failure; }
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "fake")
                return nullptr; // the real operators
            auto op = std::make_shared<ScriptedOperator>(&account.settings);
            if (auto setup = setups.find(account.id); setup != setups.end())
                setup->second(*op);
            scripted[account.id] = op.get();
            return op;
        });
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = std::make_shared<edo::testing::FakeProvider>(
            "fake", std::vector<edo::CertificateInfo>{edo::testing::makeCert("CERT-1", "7700000001")});
        service->providers() = {provider};
        service->onPinRequest = [this](const std::string&, std::string& pin) {
            ++pinPrompts;
            pin = "1234";
            return pinAnswer;
        };
        service->onMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    void TearDown() override {
        service.reset();
        server.reset();
        edo::setOperatorMaker({});
        edo::setTrustedCaFile("");
        edo::setClock({});
    }

    edo::OperatorAccount& addAccount(const std::string& id, const std::string& kind,
                                     const std::string& title = {}, bool enabled = true) {
        edo::OperatorAccount account;
        account.id = id;
        account.kind = kind;
        account.title = title;
        account.enabled = enabled;
        account.settings.cert = "CERT-1";
        if (kind == "folder") {
            account.incoming = dir / (id + "-in");
            account.outgoing = dir / (id + "-out");
        }
        service->config().accounts.push_back(account);
        return service->config().accounts.back();
    }
    void addSignature(const std::string& cert = "CERT-1", const std::string& operatorId = {}) {
        edo::SignatureEntry entry;
        entry.id = "s-" + cert;
        entry.cert = cert;
        entry.signer = "Иванов Иван Иванович";
        entry.operatorId = operatorId;
        service->config().signatures.push_back(entry);
    }
    // An EDO Lite account that reaches the stand-in over TLS.
    edo::OperatorAccount& addEdoLite(const std::string& id) {
        if (!server) {
            ca = edo::testing::makeTestCa(dir.path().string(), "main");
            server = std::make_unique<EdoLiteStandin>(ca.serverCertPath, ca.serverKeyPath);
            edo::setTrustedCaFile(ca.caCertPath);
            server->playLogin();
        }
        edo::OperatorAccount& account = addAccount(id, "edo-lite", "ЭДО Лайт");
        account.settings.host = "127.0.0.1";
        account.settings.port = server->port();
        account.settings.tls = true;
        account.settings.basePath = "/api/v1";
        return account;
    }
    void build() { service->rebuildOperators(); }

    // "action|entity id|user|payload" of every audit row of the entity, in order.
    std::vector<std::string> auditRows(const std::string& entity) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((dir / "edo-tolvex.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(
                db, "SELECT action, entity_id, user, payload FROM audit_log WHERE entity=?1 ORDER BY id", -1,
                &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, entity.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                auto text = [stmt](int i) {
                    const unsigned char* t = sqlite3_column_text(stmt, i);
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                };
                rows.push_back(text(0) + "|" + text(1) + "|" + text(2) + "|" + text(3));
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

    edo::testing::TempDir dir;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<edo::testing::FakeProvider> provider;
    std::map<std::string, std::function<void(ScriptedOperator&)>> setups;
    std::map<std::string, ScriptedOperator*> scripted;
    std::vector<std::string> messages;
    int pinPrompts = 0;
    bool pinAnswer = true;
    edo::testing::TestCa ca;
    std::unique_ptr<EdoLiteStandin> server;
};

} // namespace edolite_service_test
