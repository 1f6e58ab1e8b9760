/*
 * Keeps certificates and private keys as files in one folder and signs, verifies and decrypts CMS
 * messages with them through OpenSSL. enumerate() turns files into StoreCertificate entries whose
 * keyPath ties a certificate to its key; the other calls find the open key by that path in
 * openKeys_. A passphrase-protected key must first go through acquireKeyContainer() and
 * setKeyPin(), because openKeyOf() tries files without a passphrase. A public call that returns
 * false or null records its cause with fail(). The maps of open keys and rejected PINs have no
 * lock, so calls on one store must not overlap.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/store/cert_store.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/store/gost_engine.h"

namespace platform::store {
namespace {

thread_local uint32_t lastErrorValue = 0;

// The error is kept per thread, so lastError() must be asked on the thread that made the failing
// call. A later success does not reset it. Emptying OpenSSL's queue keeps this failure from being
// taken for the cause of the next one.
bool fail(uint32_t error) {
    lastErrorValue = error;
    ERR_clear_error();
    return false;
}

const size_t kMaxFileSize = 1 << 20; // certificates and keys are a few kilobytes
const char* const kProviderName = "ГОСТ Р 34.10-2012 (OpenSSL)";

// The stat comes before the open, because opening a FIFO would block. A file of exactly 1048576
// bytes still passes, and an empty one succeeds with empty bytes.
bool readFile(const std::string& path, Bytes& bytes) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxFileSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isPem(const Bytes& bytes) {
    // The marker may stand anywhere, since PEM files can carry text before it. sizeof counts the
    // closing zero, so 11 - 1 leaves the 10 characters to search for.
    static const char marker[] = "-----BEGIN";
    return std::search(bytes.begin(), bytes.end(), marker, marker + sizeof marker - 1) != bytes.end();
}

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct CmsDeleter {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
// Frees the certificates along with the stack, so the stack must be the owner of whatever is
// pushed.
struct X509StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// The BIO reads the vector's memory in place, so the vector must outlive it unchanged. An empty
// vector may have a null data(), which BIO_new_mem_buf refuses; a non-null pointer with length 0
// gives an empty BIO instead.
BioPtr memoryBio(const Bytes& bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<int>(bytes.size())));
}

X509Ptr readCertificate(const Bytes& bytes) {
    if (bytes.empty())
        return nullptr;
    // Of a PEM file the first certificate is taken and the rest ignored, while a DER file must be
    // one certificate to its last byte.
    if (isPem(bytes)) {
        BioPtr bio = memoryBio(bytes);
        return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    // d2i_X509 moves p past what it parsed. With 900 bytes parsed out of 901, p stops one short of
    // the end and the certificate is refused.
    const unsigned char* p = bytes.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (cert && p != bytes.data() + bytes.size())
        return nullptr; // trailing bytes: not one certificate
    return cert;
}

Bytes derOf(X509* cert) {
    // Given a null buffer, i2d_X509 allocates one itself, which has to go back through
    // OPENSSL_free after the copy.
    unsigned char* buffer = nullptr;
    const int length = i2d_X509(cert, &buffer);
    if (length <= 0)
        return {};
    Bytes der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

// OpenSSL takes the returned number as the passphrase length, so no closing zero is copied. A
// passphrase longer than size is refused, not cut. The callback is needed even when there is no
// passphrase: without one, OpenSSL's default asks on the terminal.
int passphraseCallback(char* buffer, int size, int, void* user) {
    if (!user)
        return -1; // no passphrase offered: an encrypted key does not open
    const char* pass = static_cast<const char*>(user);
    const int length = static_cast<int>(std::strlen(pass));
    if (length > size)
        return -1;
    std::memcpy(buffer, pass, static_cast<size_t>(length));
    return length;
}

// Reads a PKCS#8 key, PEM or DER, plain or encrypted; null when it does not open
// (encrypted and no or a wrong passphrase, or not a key).
EVP_PKEY* loadKey(const Bytes& file, const char* passphrase) {
    BioPtr bio = memoryBio(file);
    EVP_PKEY* key = nullptr;
    if (isPem(file)) {
        // The callback runs only for an encrypted key, so a plain key opens with any passphrase or
        // none. It only reads through the pointer, which is why const can be cast away.
        key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback, const_cast<char*>(passphrase));
    } else {
        // This call reads encrypted DER. A plain DER key fails here and gets a second try, on a
        // new BIO because the first has already been read from.
        key = d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passphraseCallback, const_cast<char*>(passphrase));
        if (!key) {
            BioPtr again = memoryBio(file);
            key = d2i_PrivateKey_bio(again.get(), nullptr);
        }
    }
    // The first attempt leaves errors in the queue even when the second succeeds. The key returned
    // belongs to the caller.
    ERR_clear_error();
    return key;
}

std::string homeDataFolder() {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. With neither
    // variable usable the result is /tmp/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

// Creates every missing folder of the path, private to the user.
bool makeFolders(const std::string& path) {
    // For /a/b the loop makes /a at pos 2 and /a/b at pos 4; starting at 1 skips the root. EEXIST
    // is accepted for a plain file too, so the stat at the end decides whether the path is a
    // folder. Folders that were there before keep their mode.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Owns one EVP_PKEY and frees it when the last shared_ptr goes. Being defined here, it keeps
// OpenSSL types out of the header.
struct CertStore::OpenKey {
    explicit OpenKey(EVP_PKEY* k) : key(k) {}
    ~OpenKey() { EVP_PKEY_free(key); }
    EVP_PKEY* key;
};

uint32_t lastError() {
    return lastErrorValue;
}

std::string errorText(uint32_t error) {
    switch (error) {
    case kErrorFileNotFound:
        return "файл не найден";
    case kErrorAccessDenied:
        return "папка сертификатов не открывается: нет прав или на её месте файл";
    case kErrorInvalidParameter:
        return "неверный параметр вызова";
    case kErrorMoreData:
        return "результат не поместился в отведённое место";
    case kNteBadData:
        return "сообщение повреждено или зашифровано другим ключом";
    case kNteBadSignature:
        return "подпись не соответствует данным";
    case kNteBadAlgId:
        return "алгоритмы ГОСТ недоступны: не загружен модуль ГОСТ для OpenSSL (пакет "
               "libengine-gost-openssl)";
    case kNteBadKeyset:
        return "нет закрытого ключа сертификата: рядом с файлом сертификата нет файла .key с тем же именем, "
               "или в нём ключ другого сертификата";
    case kNteFail:
        return "внутренняя ошибка криптографии OpenSSL";
    case kNteSilentContext:
        return "ключ защищён PIN-кодом, а PIN не введён";
    case kCryptEHashValue:
        return "данные изменены после подписи";
    case kCryptESignerNotFound:
        return "в подписи нет сведений о подписанте";
    case kCryptEUnexpectedMsgType:
        return "сообщение не того вида";
    case kCryptENoDecryptCert:
        return "сообщение зашифровано не на сертификат из папки сертификатов";
    case kCryptEAsn1BadTag:
        return "сертификат или сообщение не разобраны";
    case kScardWWrongChv:
        return "неверный PIN-код (пароль ключа)";
    case kScardWCardNotAuthenticated:
        return "ключ защищён PIN-кодом, а PIN не введён";
    // Also reached for 0, the value a thread has before its first failure.
    default:
        return "ошибка хранилища сертификатов";
    }
}

std::string storeFolder() {
    // A variable that is set but empty counts as unset, so the next source is tried.
    if (const char* env = std::getenv("EDO_CERT_STORE"); env && *env)
        return env;
    if (const char* data = std::getenv("EDO_DATA_DIR"); data && *data)
        return std::string(data) + "/certstore";
    return homeDataFolder() + "/Ulmar/Улмар ЭДО/certstore";
}

CertStore::CertStore(std::string folder) : folder_(std::move(folder)) {}
CertStore::~CertStore() = default;

std::unique_ptr<CertStore> CertStore::openPersonal() {
    return open(storeFolder());
}

std::unique_ptr<CertStore> CertStore::open(const std::string& folder) {
    // The engine is checked before the folder is touched, so a machine without it gets no empty
    // store folder.
    if (!ensureGostEngine()) {
        fail(kNteBadAlgId);
        return nullptr;
    }
    // Listing the folder needs R_OK and reaching its files needs X_OK. Write access is not asked
    // for, as the store writes no files there.
    if (folder.empty() || !makeFolders(folder) || access(folder.c_str(), R_OK | X_OK) != 0) {
        fail(kErrorAccessDenied);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CertStore>(new CertStore(folder));
}

std::vector<StoreCertificate> CertStore::enumerate() const {
    // Names are collected and sorted first because readdir gives them in no set order. The sort
    // goes by bytes, so B.cer comes before a.cer. A folder that cannot be opened gives an empty
    // list.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (dirent* entry = readdir(dir))
            names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<StoreCertificate> result;
    for (const std::string& fileName : names) {
        // work.2.CER gives the extension cer, the name work.2 and the key file work.2.key. A name
        // whose only dot comes first, such as .pem, is skipped.
        const auto dot = fileName.rfind('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        std::string ext = fileName.substr(dot + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != "cer" && ext != "crt" && ext != "der" && ext != "pem")
            continue;
        Bytes bytes;
        if (!readFile(folder_ + "/" + fileName, bytes))
            continue;
        X509Ptr cert = readCertificate(bytes);
        if (!cert)
            continue;
        StoreCertificate entry;
        // A DER file has just been found to hold exactly one certificate, so its bytes serve as
        // they are. PEM is encoded anew, because signMessage() and others expect der to be binary.
        entry.der = isPem(bytes) ? derOf(cert.get()) : bytes;
        entry.name = fileName.substr(0, dot);
        const std::string keyPath = folder_ + "/" + entry.name + ".key";
        // Only the presence of the key file is tested. Whether it fits the certificate shows when
        // acquireCertificatePrivateKey() or signMessage() opens it.
        if (isRegularFile(keyPath)) {
            entry.keyPath = keyPath;
            entry.providerName = kProviderName;
        }
        result.push_back(std::move(entry));
    }
    ERR_clear_error();
    return result;
}

// The pointer returned belongs to openKeys_, whose entries are never removed, so it stays good
// while the store lives. Once a key has opened, later changes to its file are not seen. A failure
// is not remembered and sets no error, so the caller has to call fail().
CertStore::OpenKey* CertStore::openKeyOf(const std::string& container, bool) {
    auto it = openKeys_.find(container);
    if (it != openKeys_.end())
        return it->second.get();
    Bytes file;
    if (!readFile(container, file))
        return nullptr;
    EVP_PKEY* key = loadKey(file, nullptr);
    if (!key)
        return nullptr;
    auto open = std::make_shared<OpenKey>(key);
    openKeys_[container] = open;
    return open.get();
}

bool CertStore::acquireCertificatePrivateKey(const StoreCertificate& certificate, unsigned flags,
                                             KeyHandle& handle, unsigned& keySpec, bool& callerMustFree) {
    callerMustFree = false;
    if (certificate.keyPath.empty() || !isRegularFile(certificate.keyPath))
        return fail(kNteBadKeyset);
    OpenKey* open = openKeyOf(certificate.keyPath, (flags & kAcquireSilent) != 0);
    // Without kAcquireSilent, pinRejected_ tells a wrong PIN given earlier from a PIN never given.
    // Looking up a path that is not in the map adds false, which reads the same as no entry.
    if (!open) {
        if (flags & kAcquireSilent)
            return fail(kNteSilentContext);
        return fail(pinRejected_[certificate.keyPath] ? kScardWWrongChv : kScardWCardNotAuthenticated);
    }
    X509Ptr cert = readCertificate(certificate.der);
    if (!cert || X509_check_private_key(cert.get(), open->key) != 1)
        return fail(kNteBadKeyset); // the key beside the certificate is not its key
    handle.container = certificate.keyPath;
    keySpec = kAtKeyExchange;
    ERR_clear_error();
    return true;
}

// Opens nothing, so it works on a locked key. For such a key the order is this call, setKeyPin()
// with the handle, then acquireCertificatePrivateKey().
bool CertStore::acquireKeyContainer(const StoreCertificate& certificate, KeyHandle& handle,
                                    unsigned& keySpec) {
    if (certificate.keyPath.empty() || !isRegularFile(certificate.keyPath))
        return fail(kNteBadKeyset);
    handle.container = certificate.keyPath;
    keySpec = kAtKeyExchange;
    return true;
}

bool CertStore::setKeyPin(const KeyHandle& handle, unsigned parameter, const std::string& pin) {
    // Both parameters lead to the same result, since a key file holds one key for both uses.
    if (parameter != kPpKeyExchangePin && parameter != kPpSignaturePin)
        return fail(kErrorInvalidParameter);
    // A key that is already open needs no PIN, so the one given is not compared with anything.
    if (openKeys_.count(handle.container))
        return true;
    Bytes file;
    if (!readFile(handle.container, file))
        return fail(kNteBadKeyset);
    EVP_PKEY* key = loadKey(file, pin.c_str());
    // Whatever does not open counts as a wrong PIN, even a file that holds no key.
    if (!key) {
        pinRejected_[handle.container] = true;
        return fail(kScardWWrongChv);
    }
    pinRejected_.erase(handle.container);
    openKeys_[handle.container] = std::make_shared<OpenKey>(key);
    return true;
}

bool CertStore::signMessage(const SignParameters& parameters, bool detached, const Bytes& data, Bytes* out,
                            size_t& size) {
    const StoreCertificate& signer = parameters.certificate;
    X509Ptr cert = readCertificate(signer.der);
    if (!cert)
        return fail(kCryptEAsn1BadTag);
    // The 1 lets only dotted numbers through, not algorithm names. The digest is looked up before
    // the size query is answered, so an unknown algorithm is already reported there.
    ASN1_OBJECT* hashObject = OBJ_txt2obj(parameters.hashOid.c_str(), 1);
    const EVP_MD* md = hashObject ? EVP_get_digestbyobj(hashObject) : nullptr;
    ASN1_OBJECT_free(hashObject);
    if (!md)
        return fail(kNteBadAlgId);
    // For a detached signature with a 1000-byte signer certificate, a 50-byte attribute and one
    // 1000-byte message certificate, size becomes 2000 + 50 + 2048 + 1008 = 5106.
    if (!out) {
        // The size query needs no key: an upper bound of the message size.
        size = (detached ? 0 : data.size()) + signer.der.size() * 2 + parameters.attributeValue.size() + 2048;
        for (const Bytes& der : parameters.messageCertificates)
            size += der.size() + 8;
        return true;
    }
    if (signer.keyPath.empty())
        return fail(kNteBadKeyset);
    OpenKey* open = openKeyOf(signer.keyPath, false);
    if (!open || X509_check_private_key(cert.get(), open->key) != 1)
        return fail(kNteBadKeyset);

    // CMS_PARTIAL keeps the message open until CMS_final(), so certificates and the attribute can
    // still be added. CMS_NOCERTS stops the signer's certificate from going in by itself: it
    // travels only if messageCertificates lists it. CMS_BINARY keeps line ends as they are;
    // otherwise the signature would cover translated bytes.
    const unsigned flags =
        CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_NOCERTS | (detached ? CMS_DETACHED : 0);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return fail(kNteFail);
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), open->key, md, flags);
    if (!si)
        return fail(kNteBadKeyset);
    for (const Bytes& der : parameters.messageCertificates) {
        X509Ptr extra = readCertificate(der);
        if (!extra || !CMS_add1_cert(cms.get(), extra.get()))
            return fail(kCryptEAsn1BadTag);
    }
    // The signature covers this attribute, so it must be added before CMS_final(). V_ASN1_SEQUENCE
    // takes the whole DER value, its own tag and length included.
    if (!parameters.attributeOid.empty() &&
        !CMS_signed_add1_attr_by_txt(si, parameters.attributeOid.c_str(), V_ASN1_SEQUENCE,
                                     parameters.attributeValue.data(),
                                     static_cast<int>(parameters.attributeValue.size())))
        return fail(kErrorInvalidParameter);
    BioPtr content = memoryBio(data);
    if (!CMS_final(cms.get(), content.get(), nullptr, flags))
        return fail(kNteBadKeyset);
    unsigned char* buffer = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &buffer);
    if (length <= 0)
        return fail(kNteFail);
    Bytes message(buffer, buffer + length);
    OPENSSL_free(buffer);
    ERR_clear_error();
    // Both the room stated in size and the vector's real length must hold the message; otherwise
    // size returns what is needed. The vector is not shortened: with 5106 bytes of room and a
    // message of 3000, size becomes 3000 and the caller has to cut off the rest.
    if (size < message.size() || out->size() < message.size()) {
        size = message.size();
        return fail(kErrorMoreData);
    }
    std::copy(message.begin(), message.end(), out->begin());
    size = message.size();
    return true;
}

bool CertStore::verifyDetachedMessageSignature(const Bytes& data, const Bytes& signature,
                                               Bytes* signerCertificate) {
    const unsigned char* p = signature.data();
    CmsPtr cms(signature.empty() ? nullptr
                                 : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
    if (!cms)
        return fail(kCryptEAsn1BadTag);
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return fail(kCryptEUnexpectedMsgType);
    X509StackPtr storeCerts(sk_X509_new_null());
    // release() hands the certificate to the stack, whose deleter frees it; if cert kept it as
    // well, it would be freed twice.
    for (const StoreCertificate& entry : enumerate())
        if (X509Ptr cert = readCertificate(entry.der))
            sk_X509_push(storeCerts.get(), cert.release());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) == 0)
        return fail(kCryptESignerNotFound);
    // Ties signers to their certificates, looking in the store's first and then in the message's
    // own. Before this the signer read below would be null.
    CMS_set1_signers_certs(cms.get(), storeCerts.get(), 0);
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, &signer, nullptr, nullptr);
    if (!signer)
        return fail(kCryptESignerNotFound);
    // Filled before the check, so the caller gets the first signer's certificate even when the
    // signature then fails.
    if (signerCertificate)
        *signerCertificate = derOf(signer);
    std::unique_ptr<X509_STORE, StoreDeleter> trust(X509_STORE_new());
    BioPtr content = memoryBio(data);
    // CMS_verify wants every signer to pass, not just the first one reported above. trust can stay
    // empty because CMS_NO_SIGNER_CERT_VERIFY skips the chain.
    if (CMS_verify(cms.get(), storeCerts.get(), trust.get(), content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1) {
        ERR_clear_error();
        return true;
    }
    // Has to be read before fail() empties the queue. The last error is the one CMS_verify adds on
    // top, and it is CMS_R_CONTENT_VERIFY_ERROR when the data no longer gives the signed digest.
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    if (reason == CMS_R_CONTENT_VERIFY_ERROR)
        return fail(kCryptEHashValue);
    if (reason == CMS_R_VERIFICATION_FAILURE)
        return fail(kNteBadSignature);
    if (reason == CMS_R_UNKNOWN_DIGEST_ALGORITHM)
        return fail(kNteBadAlgId);
    return fail(kNteBadSignature);
}

bool CertStore::decryptMessage(const Bytes& envelope, Bytes* out, size_t& size) {
    const unsigned char* p = envelope.data();
    CmsPtr cms(envelope.empty() ? nullptr
                                : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(envelope.size())));
    if (!cms)
        return fail(kCryptEAsn1BadTag);
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
        return fail(kCryptEUnexpectedMsgType);
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(cms.get());
    const StoreCertificate* match = nullptr;
    X509Ptr matchCert;
    // match points into this vector, so it must live until the key has been opened.
    const std::vector<StoreCertificate> entries = enumerate();
    for (const StoreCertificate& entry : entries) {
        if (entry.keyPath.empty())
            continue;
        X509Ptr cert = readCertificate(entry.der);
        if (!cert)
            continue;
        // The comparison calls return 0 for a match. A transport recipient names one certificate
        // while an agreement recipient can list several, hence the inner loop. The first matching
        // certificate in file-name order wins.
        for (int i = 0; recipients && i < sk_CMS_RecipientInfo_num(recipients) && !match; ++i) {
            CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(recipients, i);
            if (CMS_RecipientInfo_type(ri) == CMS_RECIPINFO_TRANS) {
                if (CMS_RecipientInfo_ktri_cert_cmp(ri, cert.get()) == 0)
                    match = &entry;
            } else if (CMS_RecipientInfo_type(ri) == CMS_RECIPINFO_AGREE) {
                STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(ri);
                for (int k = 0; keys && k < sk_CMS_RecipientEncryptedKey_num(keys); ++k)
                    if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, k),
                                                           cert.get()) == 0)
                        match = &entry;
            }
        }
        if (match) {
            // cert ends with this pass of the loop, so it is moved out for CMS_decrypt.
            matchCert = std::move(cert);
            break;
        }
    }
    if (!match)
        return fail(kCryptENoDecryptCert);
    OpenKey* open = openKeyOf(match->keyPath, false);
    if (!open)
        return fail(kNteBadKeyset);
    // The message is decrypted even when out is null, since the exact size is known only
    // afterwards. A size query therefore needs an open key here, unlike in signMessage().
    BioPtr plain(BIO_new(BIO_s_mem()));
    if (CMS_decrypt(cms.get(), open->key, matchCert.get(), nullptr, plain.get(), CMS_BINARY) != 1)
        return fail(kNteBadData);
    char* bytes = nullptr;
    // bytes points into the BIO's own memory, so it is not freed here and plain must outlive the
    // copy.
    const long length = BIO_get_mem_data(plain.get(), &bytes);
    ERR_clear_error();
    if (out) {
        if (size < static_cast<size_t>(length) || out->size() < static_cast<size_t>(length)) {
            size = static_cast<size_t>(length);
            return fail(kErrorMoreData);
        }
        std::copy(bytes, bytes + length, out->begin());
    }
    size = static_cast<size_t>(length);
    return true;
}

} // namespace platform::store
