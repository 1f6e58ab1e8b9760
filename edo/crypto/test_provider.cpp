// The built-in test provider: one self-made certificate and SHA-1 values in
// place of GOST hashes and signatures, so that the whole exchange can be tried
// without a token or a cryptographic provider. Its signatures have no legal force.
#include "edo/core/dates.h"
#include "edo/core/trace.h"
#include "edo/crypto/cms.h"
#include "edo/crypto/crypto_provider.h"

namespace edo {
namespace {

const char* const kTitle = "Тестовая подпись (без СКЗИ)";

// Copies the characters without the terminating zero, so the DER lengths computed from the result
// count the text alone.
Bytes asciiBytes(const char* text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// Builds the certificate from the inside out, because a DER element states the length of its
// content ahead of it. The fields follow the X.509 order, which parseCertificate relies on, as it
// finds them by position and not by name. The key and signature bits are fixed texts, so nothing
// here needs a key pair.
Bytes buildTestCertificate(int64_t when) {
    // Used twice below: X.509 repeats the signature algorithm inside the signed part and after it,
    // and the two must agree.
    const Bytes sigAlg = derSequence({derOid("1.2.643.7.1.1.3.2")});
    const Bytes issuer =
        derSequence({derSetOf({derSequence({derOid("2.5.4.3"), derUtf8String("Тестовый УЦ")})})});
    // From one day (86400 s) before `when` to 365 days (31536000 s) after it, so the certificate
    // is already valid when it is built.
    const Bytes validity = derSequence({derUtcTime(when - 86400), derUtcTime(when + 31536000)});
    // The INN attribute is twelve characters wide, so a ten-digit INN is padded with "00".
    // parseCertificate cuts "007712345678" back to "7712345678", the value certificates() reports.
    const Bytes subject = derSequence({
        derSetOf({derSequence({derOid("2.5.4.3"), derUtf8String("Тестовый подписант")})}),
        derSetOf({derSequence({derOid("1.2.643.3.131.1.1"), derUtf8String("007712345678")})}),
    });
    const Bytes spki = derSequence(
        {derSequence({derOid("1.2.643.7.1.1.1.1")}), derBitString(asciiBytes("test-public-key"))});
    // The version is wrapped in context tag 0, and the value 2 means X.509 v3. The serial number 1
    // follows it.
    const Bytes tbs = derSequence(
        {derContext(0, derInteger(2), true), derInteger(1), sigAlg, issuer, validity, subject, spki});
    return derSequence({tbs, sigAlg, derBitString(asciiBytes("test-signature"))});
}

class TestProvider final : public ICryptoProvider {
public:
    // Built once and kept, so the thumbprint stays the same for the life of the provider. The
    // validity dates are part of the hashed bytes, so a provider created at another time can have
    // another thumbprint.
    TestProvider() : certificate(buildTestCertificate(now())) {}

    std::string id() const override { return "test"; }
    std::string title() const override { return kTitle; }
    bool available() const override { return true; }

    std::vector<CertificateInfo> certificates(OpStatus& status) override {
        status.clear();
        const int64_t when = now();
        CertificateInfo info;
        info.thumbprint = thumbprintOf(certificate);
        info.subject = "Тестовый подписант";
        info.issuer = "Тестовый УЦ (не для боевой работы)";
        info.inn = "7712345678";
        info.organization = "ООО «Тестовая организация»";
        info.position = "Генеральный директор";
        info.ogrn = "1157746123456";
        info.email = "test-signer@example.invalid";
        info.validFrom = when - 86400;
        info.validTo = when + 31536000;
        info.provider = "test";
        info.providerName = kTitle;
        info.hasPrivateKey = true;
        info.der = certificate;
        return {info};
    }

    // There is no key store to open, so the PIN callback is not called and success is immediate.
    bool unlock(const std::string&, PinCallback, OpStatus& status) override {
        status.clear();
        return true;
    }

    Bytes signDetached(const std::string&, const Bytes& data, OpStatus& status) override {
        status.clear();
        return buildCmsDetached(signInput(data));
    }

    Bytes signAttached(const std::string&, const Bytes& data, OpStatus& status) override {
        status.clear();
        return buildCmsAttached(signInput(data), data);
    }

    VerifyResult verify(const Bytes&, const Bytes& signature, OpStatus& status) override {
        status.clear();
        VerifyResult result;
        Bytes cert;
        // A container that cannot be read is reported through the note, while the status stays
        // clear.
        if (!readCmsSigner(signature, cert, result.signingTime)) {
            result.note = "Контейнер подписи не разобран.";
            return result;
        }
        result.valid = true;
        result.signer.subject = "Тестовый подписант";
        result.signer.provider = "test";
        result.signer.thumbprint = thumbprintOf(cert);
        result.note = "Тестовая подпись: юридической силы не имеет.";
        return result;
    }

    // A test envelope is "TESTENV:", the thumbprint, a colon and then the plain content. With a
    // 40-character thumbprint the prefix takes 8 + 40 + 1 = 49 bytes, so a 60-byte envelope yields
    // 11. An envelope of the prefix alone yields an empty result with a clear status; only the
    // status tells that from a mismatch.
    Bytes decrypt(const std::string& thumbprint, const Bytes& envelope, OpStatus& status) override {
        status.clear();
        const std::string prefix = "TESTENV:" + thumbprint + ":";
        // The size test must come first, because std::equal reads as many envelope bytes as the
        // prefix has.
        if (envelope.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), envelope.begin(),
                                                           [](char a, uint8_t b) { return uint8_t(a) == b; }))
            return Bytes(envelope.begin() + static_cast<ptrdiff_t>(prefix.size()), envelope.end());
        setStatus(status, CodeCertificateMismatch,
                  "Ответ зашифрован не на этот сертификат или его ключа нет на компьютере.", "");
        return {};
    }

private:
    CmsSignInput signInput(const Bytes& data) const {
        CmsSignInput input;
        input.certificate = certificate;
        input.messageDigest = sha1(data);
        input.signingTime = now();
        input.certificateHash = sha1(certificate);
        // Computed last: the hash covers the signed attributes, built from the digest, time and
        // certificate hash filled in above. The data enters it only through messageDigest.
        input.signature = sha1(buildSignedAttributes(input));
        return input;
    }

    Bytes certificate;
};

} // namespace

std::shared_ptr<ICryptoProvider> makeTestProvider() {
    trace("makeTestProvider: собираю тестовый сертификат");
    auto provider = std::make_shared<TestProvider>();
    trace("makeTestProvider: готов");
    return provider;
}

} // namespace edo
