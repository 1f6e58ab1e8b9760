// The PKCS#11 token provider: lists the certificates of every token of one
// vendor library, logs in with a PIN and signs on the token. The token hashes
// and signs the signed attributes; the CMS around them is built here.
#include "edo/crypto/pkcs11_provider.h"

#include <map>

#include "edo/core/dates.h"
#include "edo/core/trace.h"
#include "edo/crypto/cms.h"
#include "platform/pkcs11/pkcs11_module.h"

namespace edo {
namespace {

using platform::pkcs11::LoadOutcome;
using platform::pkcs11::Module;

// The mechanisms tell the token what to compute and the OIDs tell the message's reader what was
// computed, so the four values must change together.
struct KeyAlgorithms {
    CK_MECHANISM_TYPE digestMechanism;
    CK_MECHANISM_TYPE signMechanism;
    const char* digestOid;
    const char* signatureOid;
};

// The digest and signature follow the certificate's key: 256 or 512 bits.
KeyAlgorithms algorithmsFor(const ParsedCertificate& certificate) {
    if (certificate.keyAlgorithm == kGost2012Key512Oid)
        return {CKM_GOSTR3411_12_512, CKM_GOSTR3410_512, kGost2012Digest512Oid, kGost2012Key512Oid};
    return {CKM_GOSTR3411_12_256, CKM_GOSTR3410, kGost2012Digest256Oid, kGost2012Key256Oid};
}

// The subjectPublicKey of a DER SubjectPublicKeyInfo, without the unused-bits byte.
Bytes publicKeyOfInfo(const Bytes& info) {
    // Steps over the algorithm identifier to the BIT STRING. A length of at least one is needed
    // because the first content byte is dropped; anything malformed gives an empty result.
    Tlv spki, alg, key;
    if (!readTlv(info, 0, spki) || spki.tag != 0x30 || !readTlv(info, spki.offset, alg) ||
        !readTlv(info, alg.offset + alg.length, key) || key.tag != 0x03 || key.length < 1)
        return {};
    return Bytes(info.begin() + static_cast<ptrdiff_t>(key.offset + 1),
                 info.begin() + static_cast<ptrdiff_t>(key.offset + key.length));
}

// Calls build on one another: certificates() fills the maps that unlock() and signing look up by
// thumbprint, unlock() opens and logs in the one session, and signing uses that session. An object
// that failed to load stays usable as an object but reports itself unavailable.
class Pkcs11Provider final : public ICryptoProvider {
public:
    Pkcs11Provider(std::string libraryPath, std::string productTitle)
        : library(std::move(libraryPath)), title_(std::move(productTitle)) {
        LoadOutcome outcome;
        CK_RV initRv = CKR_OK;
        module = platform::pkcs11::loadModule(library, outcome, initRv);
        switch (outcome) {
        case LoadOutcome::NotLoaded:
            trace("pkcs11: библиотека не загрузилась: " + library);
            return;
        case LoadOutcome::NoGetFunctionList:
            trace("pkcs11: в библиотеке нет C_GetFunctionList: " + library);
            return;
        case LoadOutcome::GetFunctionListFailed:
            trace("pkcs11: C_GetFunctionList не отработал, носитель пропущен: " + library);
            // functions is still null at this point, so available() stays false after the module
            // is dropped.
            module.reset();
            return;
        case LoadOutcome::InitializeFailed:
            // The function table is kept, but initialized stays false, and available() requires
            // both.
            functions = module->functions();
            trace("pkcs11: C_Initialize вернул код " + std::to_string(initRv) + ", носитель пропущен");
            return;
        case LoadOutcome::Ready:
            functions = module->functions();
            initialized = true;
            trace("pkcs11: готов " + title_);
            return;
        }
    }

    ~Pkcs11Provider() override {
        // Must come before the module is released: closing the session calls through functions,
        // which points into the library.
        closeSession();
        // The module finalises the library when its last user lets it go.
        module.reset();
    }

    std::string id() const override { return "pkcs11"; }
    std::string title() const override { return title_; }
    bool available() const override { return functions != nullptr && initialized; }

    std::vector<CertificateInfo> certificates(OpStatus& status) override {
        status.clear();
        std::vector<CertificateInfo> list;
        if (!available()) {
            setStatus(status, CodeProviderUnavailable, "Библиотека токена не загрузилась: " + title_,
                      library);
            return list;
        }
        CK_ULONG count = 0;
        // The first argument limits the list to slots with a token present, and the null list asks
        // only for their number. No token is not an error: the list is empty and the status stays
        // clear.
        if (functions->C_GetSlotList(1, nullptr, &count) != CKR_OK || count == 0)
            return list;
        std::vector<CK_SLOT_ID> slots(count);
        if (functions->C_GetSlotList(1, slots.data(), &count) != CKR_OK)
            return list;
        // A token may be removed between the two calls, so the list shrinks to the count the
        // second call reported.
        slots.resize(std::min<size_t>(count, slots.size()));
        for (CK_SLOT_ID slot : slots) {
            std::string label;
            CK_TOKEN_INFO info{};
            if (functions->C_GetTokenInfo(slot, &info) == CKR_OK) {
                // The label is a fixed-width field padded with blanks and without a terminator, so
                // its whole width is copied and the padding cut off.
                label.assign(reinterpret_cast<const char*>(info.label), sizeof info.label);
                while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
                    label.pop_back();
            }
            CK_SESSION_HANDLE listing = 0;
            // Listing uses its own read-only session without a login, so no PIN is asked for and
            // an unlocked signing session stays open. A slot that refuses is skipped and the
            // remaining tokens are still listed.
            if (functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &listing) != CKR_OK)
                continue;
            for (const auto& [handle, der] : findCertificates(listing)) {
                ParsedCertificate parsed;
                // A certificate that does not parse is left out of the list, though
                // findCertificates has already stored its bytes.
                if (!parseCertificate(der, parsed))
                    continue;
                CertificateInfo record = certificateInfoFrom(parsed, der);
                record.provider = "pkcs11";
                record.providerName = title_;
                record.token = label;
                // Set without looking for the key, since private keys are normally hidden before
                // login; signRaw does the real search.
                record.hasPrivateKey = true;
                // Remembers which token holds the certificate, so unlock() can open the right
                // slot. If two tokens hold the same certificate, the later slot replaces the
                // earlier one.
                slotByThumbprint[record.thumbprint] = slot;
                list.push_back(std::move(record));
            }
            functions->C_CloseSession(listing);
        }
        return list;
    }

    bool unlock(const std::string& thumbprint, PinCallback callback, OpStatus& status) override {
        status.clear();
        PinCallback pinCallback = std::move(callback); // released on every path below
        if (!available()) {
            setStatus(status, CodeProviderUnavailable, "Токен недоступен.", library);
            return false;
        }
        // Succeeds only for certificates seen by an earlier certificates() call.
        auto slot = slotByThumbprint.find(thumbprint);
        if (slot == slotByThumbprint.end()) {
            setStatus(status, CodeNoCertificate, "Сертификат не найден на подключённых токенах.", "");
            return false;
        }
        // There is one signing session at a time: unlocking a certificate drops the previous
        // login, even if the steps below then fail.
        closeSession();
        if (functions->C_OpenSession(slot->second, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                     &session) != CKR_OK) {
            // Zero means no session, so closeSession() will not pass a failed handle to the
            // library.
            session = 0;
            setStatus(status, CodeProviderUnavailable, "Не удалось открыть сессию с токеном.", "");
            return false;
        }
        std::string pin;
        // The session is opened before the prompt, so the user is not asked for a PIN when the
        // token cannot be reached. An absent callback counts as a cancel.
        if (!pinCallback || !pinCallback("Введите PIN-код токена «" + title_ + "»", pin)) {
            closeSession();
            setStatus(status, CodePinCancelled, "Подписание отменено: PIN не введён.", "");
            return false;
        }
        const CK_RV rv = functions->C_Login(session, CKU_USER, reinterpret_cast<CK_BYTE*>(pin.data()),
                                            static_cast<CK_ULONG>(pin.size()));
        // Overwrites the PIN before the login result is examined, so both outcomes pass through
        // it. The volatile pointer keeps the compiler from dropping writes to a string that is not
        // read again.
        volatile char* wipe = pin.data();
        for (size_t i = 0; i < pin.size(); ++i)
            wipe[i] = 0;
        // Login state belongs to the token and is shared by the application's sessions on it, so
        // an existing login makes this session able to use the key too.
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            unlockedThumbprint = thumbprint;
            return true;
        }
        // Also clears unlockedThumbprint, so signing after a failed login is refused by signRaw.
        closeSession();
        if (rv == CKR_PIN_INCORRECT)
            setStatus(status, CodeKeyNotOpened, "Неверный PIN-код.", "CK_RV=" + std::to_string(rv));
        else
            setStatus(status, CodeSigningFailed, "Токен отказал во входе.", "CK_RV=" + std::to_string(rv));
        return false;
    }

    Bytes signDetached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override {
        CmsSignInput input;
        if (!signRaw(thumbprint, data, input, status))
            return {};
        // The message is built after the token has finished; input already holds the signature and
        // the attribute values it covers.
        return buildCmsDetached(input);
    }

    Bytes signAttached(const std::string& thumbprint, const Bytes& data, OpStatus& status) override {
        CmsSignInput input;
        if (!signRaw(thumbprint, data, input, status))
            return {};
        return buildCmsAttached(input, data);
    }

    VerifyResult verify(const Bytes&, const Bytes& signature, OpStatus& status) override {
        status.clear();
        VerifyResult result;
        Bytes cert;
        // Only the container is read and the document bytes are ignored. result.valid keeps its
        // default false on both paths, and the note tells the user why.
        if (!readCmsSigner(signature, cert, result.signingTime)) {
            result.note = "Контейнер подписи не разобран.";
            return result;
        }
        result.signer = signerInfoOf(cert);
        result.note =
            "Через PKCS#11 доступна проверка состава контейнера, но не самой подписи: полностью подпись "
            "проверяется сертификатом из папки сертификатов программы.";
        return result;
    }

    Bytes decrypt(const std::string&, const Bytes&, OpStatus& status) override {
        status.clear();
        setStatus(
            status, CodeProviderUnavailable,
            "Расшифровка ключом токена не поддерживается — нужен сертификат с ключом в папке сертификатов "
            "программы.",
            "");
        return {};
    }

private:
    void closeSession() {
        // Logout has to precede closing, because it needs a live session handle. With no library
        // or no session only the fields are reset, so repeated calls do no harm.
        if (functions && session) {
            functions->C_Logout(session);
            functions->C_CloseSession(session);
        }
        session = 0;
        unlockedThumbprint.clear();
    }

    // Length query, then fetch; false when either call fails.
    bool readAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value) {
        CK_ATTRIBUTE attr{type, nullptr, 0};
        // With a null buffer the library reports just the size. It may also mark the attribute as
        // unavailable through a special length value, which must not be used as a size.
        if (functions->C_GetAttributeValue(s, object, &attr, 1) != CKR_OK ||
            attr.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return false;
        value.assign(attr.ulValueLen, 0);
        attr.pValue = value.data();
        if (functions->C_GetAttributeValue(s, object, &attr, 1) != CKR_OK)
            return false;
        // The second call may report fewer bytes than the first, and the tail of zeros is cut off.
        // An empty attribute still returns true with an empty value.
        value.resize(std::min<size_t>(attr.ulValueLen, value.size()));
        return true;
    }

    // Besides returning the certificates, it fills certificateByThumbprint and keyIdByThumbprint,
    // on which signing depends.
    std::vector<std::pair<CK_OBJECT_HANDLE, Bytes>> findCertificates(CK_SESSION_HANDLE s) {
        std::vector<std::pair<CK_OBJECT_HANDLE, Bytes>> found;
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
        if (functions->C_FindObjectsInit(s, &tmpl, 1) != CKR_OK)
            return found;
        for (;;) {
            CK_OBJECT_HANDLE handles[64];
            CK_ULONG count = 0;
            if (functions->C_FindObjects(s, handles, 64, &count) != CKR_OK || count == 0)
                break;
            count = std::min<CK_ULONG>(count, 64);
            for (CK_ULONG i = 0; i < count; ++i) {
                Bytes der;
                // An unreadable certificate is skipped without ending the search.
                if (!readAttribute(s, handles[i], CKA_VALUE, der))
                    continue;
                found.emplace_back(handles[i], der);
                const std::string thumbprint = thumbprintOf(der);
                Bytes keyId;
                // When the identifier cannot be read no entry is written here, and findPrivateKey
                // may then compare public keys instead.
                if (readAttribute(s, handles[i], CKA_ID, keyId))
                    keyIdByThumbprint[thumbprint] = keyId;
                certificateByThumbprint[thumbprint] = der;
            }
            // A batch that is not full means the search has run out: with 70 certificates the
            // first call gives 64, the second 6, and no third is made.
            if (count < 64)
                break;
        }
        // A session can run one object search at a time, so this one has to be ended before the
        // next can start.
        functions->C_FindObjectsFinal(s);
        return found;
    }

    // The private key of the certificate: by CKA_ID when the certificate has
    // one, otherwise the key whose public key equals the certificate's. Never
    // just the first key of the token.
    CK_OBJECT_HANDLE findPrivateKey(const std::string& thumbprint) {
        // Runs on the logged-in session, since private keys are normally invisible without a
        // login. Zero means that no key was found.
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        std::vector<CK_ATTRIBUTE> tmpl{{CKA_CLASS, &cls, sizeof cls}};
        auto id = keyIdByThumbprint.find(thumbprint);
        // An identifier that is present but empty counts as missing; as a search template it would
        // not point to this certificate's key.
        const bool byId = id != keyIdByThumbprint.end() && !id->second.empty();
        if (byId)
            tmpl.push_back({CKA_ID, id->second.data(), static_cast<CK_ULONG>(id->second.size())});
        if (functions->C_FindObjectsInit(session, tmpl.data(), static_cast<CK_ULONG>(tmpl.size())) != CKR_OK)
            return 0;
        // An identifier that matches no key ends the search with zero; public keys are not
        // compared in that case.
        if (byId) {
            CK_OBJECT_HANDLE key = 0;
            CK_ULONG count = 0;
            if (functions->C_FindObjects(session, &key, 1, &count) != CKR_OK || count == 0)
                key = 0;
            functions->C_FindObjectsFinal(session);
            return key;
        }
        std::vector<CK_OBJECT_HANDLE> keys;
        for (;;) {
            CK_OBJECT_HANDLE batch[64];
            CK_ULONG count = 0;
            if (functions->C_FindObjects(session, batch, 64, &count) != CKR_OK || count == 0)
                break;
            count = std::min<CK_ULONG>(count, 64);
            keys.insert(keys.end(), batch, batch + count);
            if (count < 64)
                break;
        }
        // Handles are collected first and the search closed, so the attribute reads below run
        // outside it.
        functions->C_FindObjectsFinal(session);
        const Bytes wanted = subjectPublicKeyOf(certificateByThumbprint[thumbprint]);
        // Without this check, a key whose public part cannot be parsed would also give an empty
        // value and compare equal.
        if (wanted.empty())
            return 0;
        for (CK_OBJECT_HANDLE key : keys) {
            Bytes info;
            // A key that does not expose its public key information is passed over, not taken as a
            // match.
            if (readAttribute(session, key, CKA_PUBLIC_KEY_INFO, info) && publicKeyOfInfo(info) == wanted)
                return key;
        }
        return 0;
    }

    // An empty result means failure with the status already filled in; callers test only for
    // emptiness. The session must be open.
    Bytes digest(const Bytes& data, CK_MECHANISM_TYPE mechanismType, OpStatus& status) {
        CK_MECHANISM mechanism{mechanismType, nullptr, 0};
        if (functions->C_DigestInit(session, &mechanism) != CKR_OK) {
            setStatus(status, CodeSigningFailed, "Токен не поддерживает ГОСТ Р 34.11-2012.", "");
            return {};
        }
        // 64 bytes hold the longer, 512-bit digest; a 256-bit one reports 32 and the buffer is cut
        // to that.
        Bytes hash(64, 0);
        CK_ULONG length = 64;
        // The library takes a non-const pointer, so it is given a copy.
        Bytes input = data;
        if (functions->C_Digest(session, input.data(), static_cast<CK_ULONG>(input.size()), hash.data(),
                                &length) != CKR_OK) {
            setStatus(status, CodeSigningFailed, "Токен не посчитал хеш документа.", "");
            return {};
        }
        hash.resize(std::min<size_t>(length, hash.size()));
        return hash;
    }

    // Fills input in the order the signature needs: algorithms, document digest, time and
    // certificate hash, then the digest of the attributes built from them, and the signature last.
    // On false, input may be partly filled and must not be turned into a message.
    bool signRaw(const std::string& thumbprint, const Bytes& data, CmsSignInput& input, OpStatus& status) {
        status.clear();
        // An empty thumbprint equals the cleared unlockedThumbprint, so the session has to be
        // tested as well.
        if (thumbprint != unlockedThumbprint || session == 0) {
            setStatus(status, CodePinCancelled, "Контейнер не разблокирован.", "");
            return false;
        }
        auto cert = certificateByThumbprint.find(thumbprint);
        if (cert == certificateByThumbprint.end() || cert->second.empty()) {
            setStatus(status, CodeNoCertificate, "Сертификат не прочитан с токена.", "");
            return false;
        }
        ParsedCertificate parsed;
        parseCertificate(cert->second, parsed);
        const KeyAlgorithms algorithms = algorithmsFor(parsed);
        input.digestAlgorithm = algorithms.digestOid;
        input.signatureAlgorithm = algorithms.signatureOid;

        const Bytes hash = digest(data, algorithms.digestMechanism, status);
        if (hash.empty())
            return false;
        input.certificate = cert->second;
        input.messageDigest = hash;
        // Fixed once here because the attributes are encoded twice, below for the digest and again
        // when the message is built. Left at zero, the second encoding could carry a later second
        // and no longer match the signature.
        input.signingTime = now();
        // A certificate hash the token cannot give fails the signature rather
        // than leaving the signingCertificateV2 attribute out silently.
        input.certificateHash = digest(cert->second, algorithms.digestMechanism, status);
        if (input.certificateHash.empty())
            return false;
        // The token signs the digest of the attributes, not of the document; the document is bound
        // through messageDigest inside them.
        const Bytes attributesHash = digest(buildSignedAttributes(input), algorithms.digestMechanism, status);
        if (attributesHash.empty())
            return false;
        const CK_OBJECT_HANDLE key = findPrivateKey(thumbprint);
        if (key == 0) {
            setStatus(status, CodeNoCertificate, "На токене нет закрытого ключа для этого сертификата.", "");
            return false;
        }
        // This mechanism signs a ready digest and does no hashing itself, which is why
        // attributesHash is computed beforehand.
        CK_MECHANISM mechanism{algorithms.signMechanism, nullptr, 0};
        if (functions->C_SignInit(session, &mechanism, key) != CKR_OK) {
            setStatus(status, CodeSigningFailed, "Токен не принял механизм подписи ГОСТ.", "");
            return false;
        }
        // A signature is twice the key size: 128 bytes for a 512-bit key and 64 for a 256-bit one,
        // so the larger is reserved and then cut to the reported length.
        Bytes signature(128, 0);
        CK_ULONG length = 128;
        Bytes toSign = attributesHash;
        const CK_RV rv = functions->C_Sign(session, toSign.data(), static_cast<CK_ULONG>(toSign.size()),
                                           signature.data(), &length);
        if (rv != CKR_OK) {
            setStatus(status, CodeSigningFailed, "Токен отказал в подписи.", "CK_RV=" + std::to_string(rv));
            return false;
        }
        signature.resize(std::min<size_t>(length, signature.size()));
        input.signature = signature;
        return true;
    }

    std::string library;
    std::string title_;
    std::shared_ptr<Module> module;
    // Points into the loaded library and is valid only while module is held.
    CK_FUNCTION_LIST* functions = nullptr;
    bool initialized = false;
    // The signing session; zero when none is open. Listing sessions are not kept here.
    CK_SESSION_HANDLE session = 0;
    // The certificate whose unlock succeeded on the current session; cleared together with it.
    std::string unlockedThumbprint;
    std::map<std::string, CK_SLOT_ID> slotByThumbprint;
    // DER as read from the token, used to build messages and to match public keys.
    std::map<std::string, Bytes> certificateByThumbprint;
    std::map<std::string, Bytes> keyIdByThumbprint;
};

} // namespace

// Returns an object even when the library did not load, so the caller has to check available().
std::shared_ptr<ICryptoProvider> makePkcs11Provider(const std::string& library, const std::string& title) {
    return std::make_shared<Pkcs11Provider>(library, title);
}

} // namespace edo
