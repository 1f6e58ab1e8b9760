#pragma once
// The user's personal certificate store and its GOST cryptographic provider on
// Linux: a folder of certificates (DER or PEM), each with its PKCS#8 private
// key beside it under the same name and the extension ".key". A key encrypted
// with a passphrase needs a PIN, and the passphrase is the PIN; an unencrypted
// key opens silently. Signing, verifying and decrypting go through OpenSSL 3
// with the GOST engine. Every failing call leaves its error number for
// lastError(), with the values the Windows platform gives for the same cause.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::store {

using Bytes = std::vector<uint8_t>;

// Error numbers.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kNteBadData = 0x80090005;
inline constexpr uint32_t kNteBadSignature = 0x80090006;
inline constexpr uint32_t kNteBadAlgId = 0x80090008;
inline constexpr uint32_t kNteBadKeyset = 0x80090016;
inline constexpr uint32_t kNteFail = 0x80090020;
inline constexpr uint32_t kNteSilentContext = 0x80090022;
inline constexpr uint32_t kCryptEHashValue = 0x80091007;
inline constexpr uint32_t kCryptESignerNotFound = 0x8009100E;
inline constexpr uint32_t kCryptEUnexpectedMsgType = 0x8009100A;
inline constexpr uint32_t kCryptENoDecryptCert = 0x8009200C;
inline constexpr uint32_t kCryptEAsn1BadTag = 0x8009310B;
inline constexpr uint32_t kScardWWrongChv = 0x8010006B;
inline constexpr uint32_t kScardWCardNotAuthenticated = 0x8010006F;

// Key specifications and PIN parameters as the platform numbers them.
inline constexpr unsigned kAtKeyExchange = 1;
inline constexpr unsigned kAtSignature = 2;
inline constexpr unsigned kPpKeyExchangePin = 32;
inline constexpr unsigned kPpSignaturePin = 33;

// Acquisition flags.
inline constexpr unsigned kAcquireCache = 0x1;
inline constexpr unsigned kAcquireSilent = 0x40;

uint32_t lastError();

// The cause of an error number in words, for the person who has to mend it;
// the number itself belongs in the log.
std::string errorText(uint32_t error);

// The store folder: EDO_CERT_STORE, else "certstore" in the data folder
// (EDO_DATA_DIR, else the user's application-data folder of the program).
std::string storeFolder();

// One certificate of the store, as enumeration gives it.
struct StoreCertificate {
    Bytes der;
    std::string name;         // file name without extension
    std::string keyPath;      // empty when no private key lies beside it
    std::string providerName; // name of the provider that holds the key
};

// A handle on a key container of the store. It stays valid while the store lives.
struct KeyHandle {
    std::string container; // the key file
};

struct SignParameters {
    StoreCertificate certificate;           // the signing certificate and its key link
    std::string hashOid;                    // dotted OID of the digest
    std::vector<Bytes> messageCertificates; // certificates that travel in the message
    std::string attributeOid;               // one authenticated attribute
    Bytes attributeValue;                   // its one value (DER)
};

class CertStore {
public:
    ~CertStore();
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;

    // Opens the store folder, creating it (private to the user) when missing.
    // Null when it cannot be opened or the GOST engine is missing.
    static std::unique_ptr<CertStore> openPersonal();
    static std::unique_ptr<CertStore> open(const std::string& folder);

    const std::string& folder() const { return folder_; }

    // Every certificate file of the folder that reads, in file-name order.
    std::vector<StoreCertificate> enumerate() const;

    // The private key of a certificate. With kAcquireSilent it succeeds only
    // when the key opens without a PIN or its PIN was given before in this
    // process; without it the same holds, since the layer has no PIN window of
    // its own. callerMustFree is always false: handles belong to the store.
    bool acquireCertificatePrivateKey(const StoreCertificate& certificate, unsigned flags, KeyHandle& handle,
                                      unsigned& keySpec, bool& callerMustFree);
    // The key container of a certificate, locked or not: what a PIN is given to.
    bool acquireKeyContainer(const StoreCertificate& certificate, KeyHandle& handle, unsigned& keySpec);
    // Opens the container's key with the PIN (kPpKeyExchangePin or
    // kPpSignaturePin) and keeps it open for the life of the store.
    bool setKeyPin(const KeyHandle& handle, unsigned parameter, const std::string& pin);
    void releaseContext(const KeyHandle&) {}

    // CMS SignedData by the certificate's key, two-call style: with out null
    // only the size is given. The message carries the message certificates and
    // the authenticated attribute besides contentType, signingTime and
    // messageDigest.
    bool signMessage(const SignParameters& parameters, bool detached, const Bytes& data, Bytes* out,
                     size_t& size);
    // Checks a detached CMS signature; the signer's certificate is looked up in
    // the message and in the store. No chain or revocation test.
    bool verifyDetachedMessageSignature(const Bytes& data, const Bytes& signature, Bytes* signerCertificate);
    // Decrypts a CMS EnvelopedData with the key of a store certificate it is
    // addressed to, two-call style.
    bool decryptMessage(const Bytes& envelope, Bytes* out, size_t& size);

private:
    explicit CertStore(std::string folder);
    struct OpenKey;
    OpenKey* openKeyOf(const std::string& container, bool silentOnly);

    std::string folder_;
    std::map<std::string, std::shared_ptr<OpenKey>> openKeys_; // by key file
    std::map<std::string, bool> pinRejected_;                  // last PIN given was wrong
};

} // namespace platform::store
