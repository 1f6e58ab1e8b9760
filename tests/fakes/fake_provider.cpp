/*
 * Stands in for a signing provider: it lists fixed certificates, opens a key and signs, and logs
 * what it was asked. Both public signing methods run through sign(), which applies the failure
 * switches before a signature is made. With a provider in inner_, opening, signing, verifying and
 * decrypting are passed on to it; without one, signatures come from makeSignature and the other
 * answers are empty. Opening a key leaves no mark that signing looks at, so a test can sign
 * without unlocking.
 */
#include "tests/fakes/fake_provider.h"

namespace edo::testing {

FakeProvider::FakeProvider(std::string id, std::vector<CertificateInfo> certs)
    : id_(std::move(id)), certs_(std::move(certs)) {}

std::shared_ptr<FakeProvider> FakeProvider::overTestProvider() {
    std::shared_ptr<ICryptoProvider> inner = makeTestProvider();
    OpStatus ignored;
    // The id and certificates are read here, while inner still holds the provider; the next line
    // moves it away.
    auto fake = std::make_shared<FakeProvider>(inner->id(), inner->certificates(ignored));
    fake->inner_ = std::move(inner);
    return fake;
}

std::shared_ptr<FakeProvider> FakeProvider::prefixing(std::string id) {
    auto fake = std::make_shared<FakeProvider>(std::move(id));
    fake->askPin = false;
    fake->makeSignature = [](const Bytes& data) {
        Bytes out{'S', 'I', 'G', ':'};
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    return fake;
}

std::vector<CertificateInfo> FakeProvider::certificates(OpStatus& status) {
    status.clear();
    return certs_;
}

// The thumbprint is logged before any decision, so unlocked counts refused attempts too. refuseKey
// is tested ahead of inner_, which lets a test refuse a key that the real provider would open.
bool FakeProvider::unlock(const std::string& thumbprint, PinCallback pin, OpStatus& status) {
    status.clear();
    unlocked.push_back(thumbprint);
    if (refuseKey) {
        setStatus(status, CodePinCancelled, "Подписание отменено: PIN не введён.", "");
        return false;
    }
    if (inner_)
        return inner_->unlock(thumbprint, pin, status);
    if (!askPin)
        return true;
    std::string entered;
    // A missing callback counts as a cancelled PIN, while a wrong PIN gives a different code
    // below.
    if (!pin || !pin("PIN для " + thumbprint, entered)) {
        setStatus(status, CodePinCancelled, "Подписание отменено: PIN не введён.", "");
        return false;
    }
    if (entered != expectedPin) {
        setStatus(status, CodeKeyNotOpened,
                  "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.", "");
        return false;
    }
    return true;
}

// failCode comes first, so such a failure uses up none of signaturesLeft. With signaturesLeft = 2,
// two calls sign and bring it to 0 and the third returns no bytes: calls is then 3 and signedTexts
// holds 2 entries. A negative count is never lowered.
Bytes FakeProvider::sign(const std::string& thumbprint, const Bytes& data, bool detached, OpStatus& status) {
    status.clear();
    ++calls;
    if (failCode != 0) {
        setStatus(status, failCode, "Подписание отменено: PIN не введён.", "");
        return {};
    }
    if (signaturesLeft == 0) {
        if (!emptySignature)
            setStatus(status, CodeSigningFailed, "Подпись не создана.", "");
        return {};
    }
    if (signaturesLeft > 0)
        --signaturesLeft;
    signedTexts.emplace_back(data.begin(), data.end());
    if (inner_)
        return detached ? inner_->signDetached(thumbprint, data, status)
                        : inner_->signAttached(thumbprint, data, status);
    return makeSignature ? makeSignature(data) : Bytes{0x30};
}

Bytes FakeProvider::signDetached(const std::string& thumbprint, const Bytes& data, OpStatus& status) {
    return sign(thumbprint, data, true, status);
}

Bytes FakeProvider::signAttached(const std::string& thumbprint, const Bytes& data, OpStatus& status) {
    return sign(thumbprint, data, false, status);
}

VerifyResult FakeProvider::verify(const Bytes& data, const Bytes& signature, OpStatus& status) {
    if (inner_)
        return inner_->verify(data, signature, status);
    status.clear();
    return {};
}

Bytes FakeProvider::decrypt(const std::string& thumbprint, const Bytes& envelope, OpStatus& status) {
    if (inner_)
        return inner_->decrypt(thumbprint, envelope, status);
    status.clear();
    return {};
}

CertificateInfo makeCert(const std::string& thumbprint, const std::string& inn,
                         const std::string& organization) {
    CertificateInfo cert;
    cert.thumbprint = thumbprint;
    cert.inn = inn;
    cert.organization = organization;
    cert.subject = "CN=" + thumbprint;
    cert.hasPrivateKey = true;
    return cert;
}

} // namespace edo::testing
