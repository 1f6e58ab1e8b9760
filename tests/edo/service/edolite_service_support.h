#pragma once
// Shared set-up of the service tests of counterparties, unformalized
// sending and waybills: a service over a temporary database, the fake
// provider, the scriptable operator for accounts of the kind "fake", the
// real folder and EDO Lite operators, and a loopback HTTPS stand-in for EDO
// Lite.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "edo/core/local_database.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "service_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace edolite_service_test {

using edo::testing::EdoLiteStandin;

using edo::testing::ScriptedOperator;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the service exists, so whatever operators the service makes pass
        // through this maker.
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind != "fake")
                return nullptr; // the real operators
            auto op = std::make_shared<ScriptedOperator>(&account.settings);
            // The script runs before the operator is handed over, so its answers are in place for
            // the very first call. An account without an entry gets the operator unscripted.
            if (auto setup = setups.find(account.id); setup != setups.end())
                setup->second(*op);
            // A plain pointer that owns nothing: it is good only while the returned `op` is kept
            // alive elsewhere. Making the operator again for the same id replaces the entry.
            scripted[account.id] = op.get();
            return op;
        });
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = std::make_shared<edo::testing::FakeProvider>(
            "fake", std::vector<edo::CertificateInfo>{edo::testing::makeCert("CERT-1", "7700000001")});
        service->providers() = {provider};
        service->onPinRequest = [this](const std::string&, std::string& pin) {
            // Counted and filled in even when `pinAnswer` is false, so a refusal differs only in
            // the returned value.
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
        // Refers to the element stored in the config, not to the local copy, so later changes to
        // it reach the service. Adding another account may move the elements, so finish with one
        // before adding the next.
        return service->config().accounts.back();
    }
    void addSignature(const std::string& cert = "CERT-1", const std::string& operatorId = {}) {
        edo::SignatureEntry entry;
        // The id follows from the certificate, "s-CERT-1" by default, so two calls with the same
        // certificate give two entries with the same id.
        entry.id = "s-" + cert;
        entry.cert = cert;
        entry.signer = "Иванов Иван Иванович";
        entry.operatorId = operatorId;
        service->config().signatures.push_back(entry);
    }
    // An EDO Lite account that reaches the stand-in over TLS.
    edo::OperatorAccount& addEdoLite(const std::string& id) {
        // Started by the first EDO Lite account and shared by the later ones, which all get the
        // same port.
        if (!server) {
            server = std::make_unique<edo::testing::TrustedStandin>(dir.path().string());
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
        // A separate read-only connection sees only what the service has committed. If it cannot
        // be opened, the result is an empty list, the same as for an entity without rows.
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
                    // NULL columns become empty text: a row without user and payload reads
                    // "action|id||".
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                };
                rows.push_back(text(0) + "|" + text(1) + "|" + text(2) + "|" + text(3));
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

    // Declared first and so destroyed last, after the members that use files in it.
    edo::testing::TempDir dir;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<edo::testing::FakeProvider> provider;
    // Keyed by account id; to take effect, an entry must be there before the operator is made.
    std::map<std::string, std::function<void(ScriptedOperator&)>> setups;
    std::map<std::string, ScriptedOperator*> scripted;
    std::vector<std::string> messages;
    int pinPrompts = 0;
    bool pinAnswer = true;
    std::unique_ptr<edo::testing::TrustedStandin> server;
};

} // namespace edolite_service_test
