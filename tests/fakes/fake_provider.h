#pragma once
// The one fake signing provider of the tests. It lists the certificates the
// test gives (or those of the built-in test provider, whose real GOST
// signatures it then passes on), asks for the PIN through the callback and
// checks it, and signs by a rule the test picks. It can be told to refuse the
// key, to fail every signature, or to stop signing after a number of
// signatures, with an error or with a signature that comes back empty.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/crypto/crypto_provider.h"

namespace edo::testing {

class FakeProvider : public ICryptoProvider {
public:
    explicit FakeProvider(std::string id = "fake", std::vector<CertificateInfo> certs = {});

    // A fake in front of the built-in test provider: its id, certificate and
    // real signatures, with the switches below.
    static std::shared_ptr<FakeProvider> overTestProvider();
    // Signs by putting "SIG:" in front of the data and opens the key without a PIN.
    static std::shared_ptr<FakeProvider> prefixing(std::string id = "stub");

    std::string id() const override { return id_; }
    std::string title() const override { return "Fake " + id_; }
    bool available() const override { return isAvailable; }
    std::vector<CertificateInfo> certificates(OpStatus& status) override;
    bool unlock(const std::string& thumbprint, PinCallback pin, OpStatus& status) override;
    Bytes signDetached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override;
    Bytes signAttached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override;
    VerifyResult verify(const Bytes& data, const Bytes& signature, OpStatus& status) override;
    Bytes decrypt(const std::string& thumbprint, const Bytes& envelope, OpStatus& status) override;

    // What the test sets.
    bool isAvailable = true;
    bool askPin = true; // false: the key opens without asking
    std::string expectedPin = "1234";
    bool refuseKey = false;      // the key stays shut, as if the PIN was cancelled
    int failCode = 0;            // every signature fails with this code
    int signaturesLeft = -1;     // after so many signatures signing stops; -1: never
    bool emptySignature = false; // ... with success and no bytes instead of code 7
    // The signature of the data when no real provider stands behind the fake;
    // the default is the one byte 0x30.
    std::function<Bytes(const Bytes& data)> makeSignature;

    // What happened.
    std::vector<std::string> unlocked;    // thumbprints asked to open
    int calls = 0;                        // signatures asked for
    std::vector<std::string> signedTexts; // data of the signatures made

private:
    Bytes sign(const std::string& thumbprint, const Bytes& data, bool detached, OpStatus& status);

    std::string id_;
    std::vector<CertificateInfo> certs_;
    std::shared_ptr<ICryptoProvider> inner_;
};

// A certificate record with a thumbprint, an INN and an organisation.
CertificateInfo makeCert(const std::string& thumbprint, const std::string& inn = {},
                         const std::string& organization = "ООО «Ромашка»");

} // namespace edo::testing
