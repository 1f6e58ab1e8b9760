#pragma once
// The service's side of the acceptance roads run against an operator's
// stand-in: the signing set-up of the service, and a store provider over a
// GOST key made with openssl, whose signatures openssl checks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "edo/core/local_database.h"
#include "edo/crypto/capi_provider.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "edo/service/edo_service.h"

namespace edo::testing {

inline bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Installs the provider, the test organisation and one signer profile of the
// provider's first certificate; notices go to `messages` and every PIN is
// answered. Returns that certificate's thumbprint ("" when there is none).
inline std::string prepareSigningService(EdoService& service,
                                         const std::shared_ptr<ICryptoProvider>& provider,
                                         std::vector<std::string>& messages) {
    service.providers() = {provider};
    OpStatus ignored;
    const std::vector<CertificateInfo> certificates = provider->certificates(ignored);
    if (certificates.empty())
        return {};
    service.onMessage = [&messages](const std::string& text) { messages.push_back(text); };
    service.onPinRequest = [](const std::string&, std::string& pin) {
        pin = "0000";
        return true;
    };
    EdoServiceConfig& config = service.config();
    config.ourOrganization.inn = "7712345678";
    config.ourOrganization.name = "ООО «Тестовая организация»";
    SignatureEntry signer;
    signer.id = "sign-1";
    signer.cert = certificates.front().thumbprint;
    signer.signer = "Иванов Иван Иванович";
    signer.poa = "МЧД-1";
    config.signatures = {signer};
    return signer.cert;
}

// An account of the kind that reaches a stand-in on this computer over TLS,
// signing with the certificate of that thumbprint.
inline OperatorAccount standinAccount(const std::string& id, const std::string& kind,
                                      const std::string& title, int port, const std::string& basePath,
                                      const std::string& thumbprint) {
    OperatorAccount account;
    account.id = id;
    account.kind = kind;
    account.title = title;
    account.settings.host = "127.0.0.1";
    account.settings.port = port;
    account.settings.tls = true;
    account.settings.basePath = basePath;
    account.settings.cert = thumbprint;
    return account;
}

// The store provider over a GOST key and certificate that openssl makes in
// `folder`: the store folder goes into EDO_CERT_STORE (the caller unsets it)
// and `certificate` names the PEM file for openssl's own checks. Null when
// openssl fails.
inline std::shared_ptr<ICryptoProvider> makeGostStoreProvider(const std::string& folder,
                                                              std::string& certificate) {
    const std::string store = folder + "/store";
    std::filesystem::create_directories(store);
    const std::string config = std::string(std::getenv("EDO_FIXTURES")) + "/crypto/gost_subject.cnf";
    const std::string key = folder + "/signer.key";
    certificate = folder + "/signer.pem";
    if (!runQuietly("openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out " + key) ||
        !runQuietly("openssl req -engine gost -new -x509 -config " + config + " -extensions ext -key " + key +
                    " -days 30 -out " + certificate) ||
        !runQuietly("cp " + certificate + " " + store + "/signer.pem") ||
        !runQuietly("openssl pkcs8 -engine gost -topk8 -nocrypt -in " + key + " -out " + store +
                    "/signer.key"))
        return nullptr;
    setenv("EDO_CERT_STORE", store.c_str(), 1);
    return makeCapiProvider();
}

// openssl accepts the detached signature over exactly the content, with the certificate.
inline bool opensslVerifies(const std::string& folder, const std::string& signature,
                            const std::string& content, const std::string& certificate) {
    const std::string signaturePath = folder + "/check.sig";
    const std::string contentPath = folder + "/check.bin";
    std::ofstream(signaturePath, std::ios::binary) << signature;
    std::ofstream(contentPath, std::ios::binary) << content;
    return runQuietly("openssl cms -engine gost -verify -binary -inform DER -in " + signaturePath +
                      " -content " + contentPath + " -CAfile " + certificate + " -out /dev/null");
}

// Connects every operator (expecting success) and polls once; returns what
// the poll stored, its status left in `status`.
inline int connectAndPoll(EdoService& service, OpStatus& status) {
    EXPECT_TRUE(service.connectOperators(status)) << status.message << " " << status.detail;
    return service.poll(status);
}

// Connects and polls once, expecting both to succeed; returns what the poll stored.
inline int connectAndPollCleanly(EdoService& service) {
    OpStatus status;
    const int stored = connectAndPoll(service, status);
    EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
    return stored;
}

// The status of the stored document ("" when there is none).
inline std::string storedStatus(EdoService& service, int64_t id) {
    const auto stored = service.database()->document(id);
    return stored ? stored->status : std::string();
}

// Opens the stored document with its counterparty unchecked and every line
// accepted as written; null when it would not open.
inline ReconciliationSession* openAcceptingAll(EdoService& service, int64_t id) {
    EXPECT_GT(id, 0);
    const auto stored = service.database()->document(id);
    if (stored)
        service.database()->setCheckMode(stored->counterparty, CheckNone);
    OpStatus status;
    ReconciliationSession* session = service.open(id, status);
    EXPECT_NE(session, nullptr) << status.message;
    if (session) {
        for (const ReceiptLine& line : session->lines)
            session->setFactQty(line.lineNo, line.qtyDoc);
        session->allowUnmapped = true;
    }
    return session;
}

// The test provider's CMS names the SHA-1 of exactly the bytes it signed.
inline bool testCmsCovers(const std::string& content, const Bytes& signature) {
    const Bytes digest = sha1(toBytes(content));
    return !signature.empty() && signature[0] == 0x30 &&
           std::search(signature.begin(), signature.end(), digest.begin(), digest.end()) != signature.end();
}

// One of the notices contains `part`.
inline bool anyMentions(const std::vector<std::string>& messages, const std::string& part) {
    return std::any_of(messages.begin(), messages.end(),
                       [&part](const std::string& m) { return m.find(part) != std::string::npos; });
}

} // namespace edo::testing
