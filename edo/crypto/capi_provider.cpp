// The provider over the user's personal certificate store (the certificate
// folder): lists the certificates that have a private key, opens a key with
// the PIN, and lets the platform's GOST layer sign, verify and decrypt CMS
// messages. A failure's cause reaches the user in words; its number goes to
// the trace.
#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <set>

#include "edo/core/trace.h"
#include "edo/crypto/capi_provider.h"
#include "edo/crypto/cms.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"
#include "platform/store/cert_store.h"

namespace edo {
namespace {

namespace ps = platform::store;
using Context = std::shared_ptr<ps::StoreCertificate>;

// The cause of the store's last error in words; the number goes to the trace
// with the step that failed.
std::string lastCause(const char* step) {
    // The number is read first, because building the string and tracing may make calls that
    // replace the store's last error.
    const uint32_t error = ps::lastError();
    trace(std::string("хранилище сертификатов: ") + step + ", код " + std::to_string(error));
    return ps::errorText(error);
}

// For callers that saved the number themselves, either to branch on it or because other calls run
// before the text is needed; lastCause would read the store's error too late there.
std::string causeOf(const char* step, uint32_t error) {
    trace(std::string("хранилище сертификатов: ") + step + ", код " + std::to_string(error));
    return ps::errorText(error);
}

// Certificates are addressed by thumbprint throughout. certificates() rebuilds the cache, the
// other operations look up through findCertificate(), and unlock() records opened keys in a set
// that certificates() prunes. Failures come back through OpStatus with an empty or false result,
// except in verify(), which describes them in its result.
class CapiProvider final : public ICryptoProvider {
public:
    // A folder that does not open is no exception: store stays null, and the cause is put into
    // words now, while the last error still belongs to the opening.
    CapiProvider() : store(ps::CertStore::openPersonal()) {
        if (!store)
            openFailure = lastCause("папка не открыта");
    }

    std::string id() const override { return "capi"; }
    std::string title() const override { return "Папка сертификатов"; }
    bool available() const override { return store != nullptr; }

    // Reads the folder anew on every call and replaces the cache, so certificates added or removed
    // since the last call are noticed here.
    std::vector<CertificateInfo> certificates(OpStatus& status) override {
        status.clear();
        std::vector<CertificateInfo> list;
        if (!store) {
            setStatus(status, CodeProviderUnavailable,
                      "Папка сертификатов " + ps::storeFolder() + " недоступна.", openFailure);
            return list;
        }
        // Built beside the old cache, so that both are at hand for reusing contexts and for
        // finding the thumbprints that are gone.
        std::map<std::string, Context> fresh;
        for (ps::StoreCertificate& entry : store->enumerate()) {
            if (entry.keyPath.empty())
                continue; // no link to a private-key container
            ParsedCertificate parsed;
            // An entry that does not parse is left out without a status, so one bad certificate
            // does not hide the others.
            if (!parseCertificate(entry.der, parsed))
                continue;
            // Everything needed from entry is taken before the move below, which may leave it
            // empty.
            CertificateInfo info = certificateInfoFrom(parsed, entry.der);
            info.provider = "capi";
            info.providerName = providerNameOf(entry);
            info.hasPrivateKey = true;
            // A certificate already known keeps its earlier context object, the one unlock()
            // worked on; only a new one takes over the entry just read.
            auto old = cache.find(info.thumbprint);
            fresh[info.thumbprint] =
                old != cache.end() ? old->second : std::make_shared<ps::StoreCertificate>(std::move(entry));
            list.push_back(std::move(info));
        }
        // A certificate that vanished loses its unlocked mark, so if it returns after this
        // listing, unlock() goes through the key again.
        for (const auto& [thumbprint, context] : cache)
            if (!fresh.count(thumbprint))
                unlocked.erase(thumbprint);
        cache = std::move(fresh);
        return list;
    }

    // Tries the cheapest way first: a key already marked, then a silent opening, then the PIN from
    // the callback, then an acquisition without the silent flag. A null store needs no check here,
    // since findCertificate() then finds nothing and the method returns early.
    bool unlock(const std::string& thumbprint, PinCallback pin, OpStatus& status) override {
        status.clear();
        Context cert = findCertificate(thumbprint);
        if (!cert) {
            setStatus(status, CodeNoCertificate, "Сертификат не найден в папке сертификатов.", thumbprint);
            return false;
        }
        if (unlocked.count(thumbprint))
            return true;
        ps::KeyHandle handle;
        unsigned keySpec = 0;
        bool mustFree = false;
        // A probe that shows whether the key opens without interaction. Its handle is released
        // when the call says so, and the key is acquired again with the cache flag.
        if (store->acquireCertificatePrivateKey(*cert, ps::kAcquireSilent, handle, keySpec, mustFree)) {
            if (mustFree)
                store->releaseContext(handle);
            if (store->acquireCertificatePrivateKey(*cert, ps::kAcquireCache, handle, keySpec, mustFree)) {
                unlocked.insert(thumbprint);
                return true;
            }
        }
        // A cancelled, empty or refused PIN is not yet a failure: control falls through to the
        // last acquisition below, and its error is the one reported.
        if (pin) {
            std::string entered;
            if (pin("Введите PIN носителя для сертификата " + thumbprint, entered) && !entered.empty()) {
                // The PIN goes to the key container; the key is acquired after it.
                bool accepted = false;
                // The PIN parameter depends on the kind of key in the container, so a key
                // specification other than these two is not given a PIN at all.
                if (store->acquireKeyContainer(*cert, handle, keySpec) &&
                    (keySpec == ps::kAtKeyExchange || keySpec == ps::kAtSignature))
                    accepted = store->setKeyPin(
                        handle, keySpec == ps::kAtKeyExchange ? ps::kPpKeyExchangePin : ps::kPpSignaturePin,
                        entered);
                std::fill(entered.begin(), entered.end(), '\0');
                if (accepted) {
                    unlocked.insert(thumbprint);
                    return true;
                }
            }
        }
        if (!store->acquireCertificatePrivateKey(*cert, ps::kAcquireCache, handle, keySpec, mustFree)) {
            setStatus(status, CodeKeyNotOpened,
                      "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.",
                      lastCause("ключ не открыт"));
            return false;
        }
        unlocked.insert(thumbprint);
        return true;
    }

    Bytes signDetached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override {
        return sign(thumbprint, data, true, status);
    }

    Bytes signAttached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override {
        return sign(thumbprint, data, false, status);
    }

    // An invalid signature leaves status clear; the outcome is in result.valid and the reason in
    // result.note. Signer and signing time are filled in where they can be read, even when the
    // check failed.
    VerifyResult verify(const Bytes& data, const Bytes& signature, OpStatus& status) override {
        status.clear();
        VerifyResult result;
        Bytes signerDer;
        bool valid = false;
        // Stands as the cause when there is no store to ask, so the note still has a reason.
        uint32_t error = ps::kNteBadAlgId;
        if (store) {
            valid = store->verifyDetachedMessageSignature(data, signature, &signerDer);
            // Saved at once, because reading the signer and the signing time comes before the note
            // is composed.
            error = ps::lastError();
        }
        result.valid = valid;
        if (!signerDer.empty())
            result.signer = signerInfoOf(signerDer);
        Bytes cert;
        int64_t when = 0;
        readCmsSigner(signature, cert, when);
        result.signingTime = when;
        if (!valid)
            result.note = "Подпись не прошла проверку: " + causeOf("проверка подписи", error) + ".";
        return result;
    }

    // The thumbprint only decides whether to go on; decryptMessage() receives the envelope alone.
    // An empty result may also be an empty message, so callers tell failure by status.
    Bytes decrypt(const std::string& thumbprint, const Bytes& envelope, OpStatus& status) override {
        status.clear();
        Context cert = store ? findCertificate(thumbprint) : nullptr;
        if (!cert) {
            setStatus(status, CodeNoCertificate, "Сертификат не найден.", "");
            return {};
        }
        if (envelope.empty()) {
            setStatus(status, CodeBadInput, "Пустое зашифрованное сообщение.", "");
            return {};
        }
        // The first call has no buffer and only obtains the size; the second fills a buffer of
        // that size, and the result is then cut to the size finally reported.
        size_t size = 0;
        if (!store->decryptMessage(envelope, nullptr, size)) {
            const uint32_t error = ps::lastError();
            if (error == ps::kCryptENoDecryptCert)
                setStatus(status, CodeCertificateMismatch,
                          "Ответ зашифрован не на этот сертификат или его ключа нет на компьютере.",
                          causeOf("расшифровка", error));
            else
                setStatus(status, CodeSigningFailed,
                          "Не удалось расшифровать ответ. Проверьте, вставлен ли носитель и верен ли PIN.",
                          causeOf("расшифровка", error));
            return {};
        }
        Bytes plain(size, 0);
        if (!store->decryptMessage(envelope, &plain, size)) {
            setStatus(status, CodeSigningFailed,
                      "Не удалось расшифровать ответ. Проверьте, вставлен ли носитель и верен ли PIN.",
                      lastCause("расшифровка"));
            return {};
        }
        plain.resize(size);
        return plain;
    }

private:
    static std::string providerNameOf(const ps::StoreCertificate& cert) {
        return cert.providerName.empty() ? std::string("Папка сертификатов") : cert.providerName;
    }

    // A miss triggers one fresh listing, so a thumbprint never listed before can still be found.
    // The listing's status is dropped, leaving the caller to word the failure.
    Context findCertificate(const std::string& thumbprint) {
        auto it = cache.find(thumbprint);
        if (it != cache.end())
            return it->second;
        OpStatus ignored;
        certificates(ignored);
        it = cache.find(thumbprint);
        return it != cache.end() ? it->second : nullptr;
    }

    // Shared by both signing methods, which differ only in the detached flag. It does not consult
    // the unlocked set; a key that cannot be used shows up as an error of signMessage().
    Bytes sign(const std::string& thumbprint, const Bytes& data, bool detached, OpStatus& status) {
        status.clear();
        Context cert = store ? findCertificate(thumbprint) : nullptr;
        if (!cert) {
            setStatus(status, CodeNoCertificate, "Сертификат не найден.", "");
            return {};
        }
        ps::SignParameters parameters;
        parameters.certificate = *cert;
        ParsedCertificate parsed;
        parseCertificate(cert->der, parsed);
        // The digest follows the key length: a key algorithm containing the 512-bit OID gets the
        // 512-bit digest, anything else the 256-bit one.
        parameters.hashOid = parsed.keyAlgorithm.find(kGost2012Key512Oid) != std::string::npos
                                 ? kGost2012Digest512Oid
                                 : kGost2012Digest256Oid;
        parameters.messageCertificates = {cert->der};
        // The signing-certificate-v2 attribute, which ties the signature to this certificate by
        // its hash.
        parameters.attributeOid = "1.2.840.113549.1.9.16.2.47";
        parameters.attributeValue = signingCertificateV2Value(cert->der);

        size_t size = 0;
        if (!store->signMessage(parameters, detached, data, nullptr, size)) {
            setStatus(status, CodeSigningFailed, "Подпись не создана.", lastCause("подпись"));
            return {};
        }
        Bytes message(size, 0);
        if (!store->signMessage(parameters, detached, data, &message, size)) {
            // Kept in a variable because it selects the message and is then traced; only a missing
            // key set is reported as a key that did not open.
            const uint32_t error = ps::lastError();
            if (error == ps::kNteSilentContext)
                setStatus(
                    status, CodeSigningFailed,
                    "Подпись не создана: ключ открыт в режиме без взаимодействия. Переоткройте программу.",
                    causeOf("подпись", error));
            else if (error == ps::kNteBadKeyset)
                setStatus(status, CodeKeyNotOpened,
                          "Подпись не создана. Проверьте, вставлен ли носитель и верен ли PIN.",
                          causeOf("подпись", error));
            else
                setStatus(status, CodeSigningFailed,
                          "Подпись не создана. Проверьте, вставлен ли носитель и верен ли PIN.",
                          causeOf("подпись", error));
            return {};
        }
        message.resize(size);
        return message;
    }

    std::unique_ptr<ps::CertStore> store;
    std::string openFailure; // why the store did not open, in words
    // By thumbprint, as of the last listing. Shared ownership keeps a context alive for a caller
    // while the map is replaced.
    std::map<std::string, Context> cache;
    // Thumbprints whose key opened or whose PIN was accepted; unlock() returns at once for them.
    std::set<std::string> unlocked;
};

} // namespace

// Three nested sequences around the hash: the attribute value, its list of certificates, and the
// single entry. With a 32-byte hash the octet string takes 34 bytes and the sequences bring it to
// 36, 38 and 40.
Bytes signingCertificateV2Value(const Bytes& certificateDer) {
    // ESSCertIDv2 with certHash only: an absent hashAlgorithm means SHA-256.
    Bytes hash(SHA256_DIGEST_LENGTH);
    SHA256(certificateDer.data(), certificateDer.size(), hash.data());
    return derSequence({derSequence({derSequence({derOctetString(hash)})})});
}

// Returns an object even when the folder did not open; available() tells the difference.
std::shared_ptr<ICryptoProvider> makeCapiProvider() {
    return std::make_shared<CapiProvider>();
}

} // namespace edo
