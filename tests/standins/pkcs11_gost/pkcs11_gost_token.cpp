// Test token module. Its one token is described by the file that the
// environment variable EDO_TEST_TOKEN_CONF names, one item per line:
//   label <token label>
//   pin <user PIN>
//   cert <path of a DER or PEM certificate> [<CKA_ID in hex> | -]
//   key <path of a PEM private key> [<CKA_ID in hex> | -]
// Private keys are visible only after login and carry CKA_PUBLIC_KEY_INFO.
// The counters C_Initialize/C_Finalize calls are exported for tests.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pkcs11/cryptoki.h"
#include "platform/store/gost_engine.h"

// C linkage keeps the name unmangled and default visibility keeps it exported under hidden-symbol
// builds, so that a loader finds it by name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<uint8_t>;

// A certificate fills `value`; a private key fills `key` and `publicKeyInfo`. The key pointer is
// owned through the `objects` map and released by clearObjects, so a copy of an Object must not
// free it.
struct Object {
    CK_OBJECT_CLASS cls;
    Bytes value; // certificate DER
    Bytes id;
    bool hasId = false;
    Bytes publicKeyInfo;
    EVP_PKEY* key = nullptr;
};

// Search, digest and signing are tracked apart, so one session can have all three under way.
// `finding`, a non-null `digest` and a non-zero `signKey` mark each as active.
struct Session {
    bool rw = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPos = 0;
    bool finding = false;
    const EVP_MD* digest = nullptr;
    CK_OBJECT_HANDLE signKey = 0;
};

// This state is shared by the whole module and has no lock, so calls from several threads must not
// overlap.
bool initialized = false;
// Login belongs to the token and not to a session: logging in through one session opens the
// private keys to every other.
bool loggedIn = false;
std::string label;
std::string pin;
std::map<CK_OBJECT_HANDLE, Object> objects;
std::map<CK_SESSION_HANDLE, Session> sessions;
// Not set back by tFinalize, so a handle from before a restart does not name a new session.
CK_SESSION_HANDLE nextSession = 1;
unsigned long initializeCalls = 0;
unsigned long finalizeCalls = 0;
const CK_SLOT_ID kSlot = 1;

// A file that cannot be opened gives an empty result, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes two digits at a time: "0a1F" gives the bytes 10 and 31. A single digit left at the end is
// ignored.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Keys are freed before the map drops their pointers. EVP_PKEY_free accepts null, so certificates
// need no check.
void clearObjects() {
    for (auto& [handle, object] : objects)
        EVP_PKEY_free(object.key);
    objects.clear();
}

void loadConfiguration() {
    const char* path = std::getenv("EDO_TEST_TOKEN_CONF");
    if (!path)
        return;
    std::ifstream in(path);
    std::string line;
    // Handles start at 1 and follow the order of the cert and key lines; 0 stays free to mean "no
    // key" in Session.
    CK_OBJECT_HANDLE next = 1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "label") {
            // The label is the rest of the line, inner blanks included, while the PIN below is a
            // single word.
            std::getline(words >> std::ws, label);
        } else if (kind == "pin") {
            words >> pin;
        } else if (kind == "cert" || kind == "key") {
            std::string file, id;
            words >> file >> id;
            Object object;
            // A missing third word and "-" both leave the object without a CKA_ID, which differs
            // from an empty one.
            object.hasId = !id.empty() && id != "-";
            if (object.hasId)
                object.id = fromHex(id);
            const Bytes bytes = readFile(file);
            // The BIO reads `bytes` in place, so the buffer has to outlive it.
            BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
            if (kind == "cert") {
                object.cls = CKO_CERTIFICATE;
                X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
                if (!cert) {
                    // The PEM attempt has consumed the BIO, so the DER attempt starts again from
                    // the buffer itself.
                    const unsigned char* p = bytes.data();
                    cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
                }
                if (cert) {
                    unsigned char* der = nullptr;
                    // Encoding again makes CKA_VALUE DER whichever format the file had. With `der`
                    // null, OpenSSL allocates the output, which is why it is freed below.
                    const int n = i2d_X509(cert, &der);
                    object.value.assign(der, der + n);
                    OPENSSL_free(der);
                    X509_free(cert);
                }
            } else {
                object.cls = CKO_PRIVATE_KEY;
                object.key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
                if (object.key) {
                    unsigned char* der = nullptr;
                    // i2d_PUBKEY writes a SubjectPublicKeyInfo structure, the form that
                    // CKA_PUBLIC_KEY_INFO carries.
                    const int n = i2d_PUBKEY(object.key, &der);
                    if (n > 0)
                        object.publicKeyInfo.assign(der, der + n);
                    OPENSSL_free(der);
                }
            }
            BIO_free(bio);
            // The object is added even when its file could not be parsed: such a certificate has
            // an empty value, and such a key is refused by tSignInit.
            objects[next++] = std::move(object);
        }
    }
    // Failed parsing attempts leave entries in OpenSSL's error queue, which the host program may
    // share and could mistake for its own errors.
    ERR_clear_error();
}

// Applied to searches and to attribute reads alike, so a key handle kept from before a logout
// cannot be read after it.
bool visible(const Object& object) {
    return object.cls != CKO_PRIVATE_KEY || loggedIn;
}

// The pointer stays valid while other sessions come and go, since std::map does not move its
// elements.
Session* sessionOf(CK_SESSION_HANDLE handle) {
    auto it = sessions.find(handle);
    return it == sessions.end() ? nullptr : &it->second;
}

// Serves both steps of the usual PKCS #11 exchange: a null pValue asks for the size, a second call
// fetches the bytes. A 32-byte value for a 16-byte buffer copies nothing and marks the length as
// unavailable.
CK_RV copyOut(CK_ATTRIBUTE& attr, const void* data, size_t size) {
    if (!attr.pValue) {
        attr.ulValueLen = size;
        return CKR_OK;
    }
    if (attr.ulValueLen < size) {
        attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(attr.pValue, data, size);
    attr.ulValueLen = size;
    return CKR_OK;
}

CK_RV notSupported() {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV tInitialize(void*) {
    if (initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Counted after the state check, so a refused second call does not show in the counter.
    ++initializeCalls;
    // The GOST engine comes before the configuration, because the keys and certificates read there
    // may need its algorithms.
    platform::store::ensureGostEngine();
    loadConfiguration();
    initialized = true;
    return CKR_OK;
}

CK_RV tFinalize(void*) {
    if (!initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    ++finalizeCalls;
    // The configuration is read again by the next tInitialize, which would otherwise overwrite key
    // pointers still owned here.
    clearObjects();
    sessions.clear();
    loggedIn = false;
    initialized = false;
    return CKR_OK;
}

CK_RV tGetFunctionList(CK_FUNCTION_LIST** list);

CK_RV tGetSlotList(CK_BBOOL, CK_SLOT_ID* slots, CK_ULONG* count) {
    if (!initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    // With a null `slots` only the count is asked for.
    if (slots) {
        if (*count < 1) {
            *count = 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        slots[0] = kSlot;
    }
    *count = 1;
    return CKR_OK;
}

CK_RV tGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    if (!initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot)
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    // PKCS #11 labels are padded with blanks and have no terminating zero: "abc" becomes three
    // letters and 29 blanks, and a label over 32 bytes is cut.
    std::memset(info->label, ' ', sizeof info->label);
    std::memcpy(info->label, label.data(), std::min(label.size(), sizeof info->label));
    info->flags = CKF_TOKEN_INITIALIZED;
    return CKR_OK;
}

CK_RV tOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* handle) {
    if (!initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlot)
        return CKR_SLOT_ID_INVALID;
    Session session;
    session.rw = (flags & CKF_RW_SESSION) != 0;
    *handle = nextSession++;
    sessions[*handle] = session;
    return CKR_OK;
}

CK_RV tCloseSession(CK_SESSION_HANDLE handle) {
    if (!sessions.erase(handle))
        return CKR_SESSION_HANDLE_INVALID;
    // Closing the last session logs the user out, as PKCS #11 requires; closing an earlier one
    // leaves the login in place.
    if (sessions.empty())
        loggedIn = false;
    return CKR_OK;
}

CK_RV tLogin(CK_SESSION_HANDLE handle, CK_USER_TYPE, CK_BYTE* p, CK_ULONG n) {
    if (!sessionOf(handle))
        return CKR_SESSION_HANDLE_INVALID;
    if (loggedIn)
        return CKR_USER_ALREADY_LOGGED_IN;
    // The PIN comes with a length and no terminating zero. A wrong one changes no state, so there
    // is no limit on attempts.
    if (std::string(reinterpret_cast<const char*>(p), n) != pin)
        return CKR_PIN_INCORRECT;
    loggedIn = true;
    return CKR_OK;
}

CK_RV tLogout(CK_SESSION_HANDLE handle) {
    if (!sessionOf(handle))
        return CKR_SESSION_HANDLE_INVALID;
    if (!loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    loggedIn = false;
    return CKR_OK;
}

CK_RV tGetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle, CK_ATTRIBUTE* tmpl,
                         CK_ULONG count) {
    if (!sessionOf(handle))
        return CKR_SESSION_HANDLE_INVALID;
    auto it = objects.find(objectHandle);
    if (it == objects.end() || !visible(it->second))
        return CKR_OBJECT_HANDLE_INVALID;
    const Object& object = it->second;
    CK_RV result = CKR_OK;
    // One failing attribute does not stop the loop, so the caller still gets the others. With
    // several failures the code of the last one is returned.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attr = tmpl[i];
        CK_RV rv = CKR_OK;
        if (attr.type == CKA_CLASS)
            rv = copyOut(attr, &object.cls, sizeof object.cls);
        else if (attr.type == CKA_VALUE && object.cls == CKO_CERTIFICATE)
            rv = copyOut(attr, object.value.data(), object.value.size());
        else if (attr.type == CKA_ID && object.hasId)
            rv = copyOut(attr, object.id.data(), object.id.size());
        else if (attr.type == CKA_PUBLIC_KEY_INFO && object.cls == CKO_PRIVATE_KEY &&
                 !object.publicKeyInfo.empty())
            rv = copyOut(attr, object.publicKeyInfo.data(), object.publicKeyInfo.size());
        else {
            // Asking a private key for CKA_VALUE ends up here too, so the key material is not
            // given out.
            attr.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
        if (rv != CKR_OK)
            result = rv;
    }
    return result;
}

// All entries of the template have to match, so an empty template matches every object. An
// attribute type other than class and id matches nothing rather than being ignored.
bool matches(const Object& object, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& attr = tmpl[i];
        if (attr.type == CKA_CLASS) {
            if (attr.ulValueLen != sizeof(CK_OBJECT_CLASS) ||
                *static_cast<const CK_OBJECT_CLASS*>(attr.pValue) != object.cls)
                return false;
        } else if (attr.type == CKA_ID) {
            const auto* p = static_cast<const uint8_t*>(attr.pValue);
            if (!object.hasId || Bytes(p, p + attr.ulValueLen) != object.id)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

CK_RV tFindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // A search stays active until tFindObjectsFinal, even when it found nothing or its results are
    // used up.
    if (s->finding)
        return CKR_OPERATION_ACTIVE;
    s->found.clear();
    s->foundPos = 0;
    // The handles are collected now, so a login during the search does not add private keys to it;
    // they need a new search.
    for (const auto& [objectHandle, object] : objects)
        if (visible(object) && matches(object, tmpl, count))
            s->found.push_back(objectHandle);
    s->finding = true;
    return CKR_OK;
}

CK_RV tFindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* out, CK_ULONG max, CK_ULONG* count) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    // The position is kept between calls: five matches fetched with a `max` of 2 come as 2, 2 and
    // 1, and then a count of 0 tells the caller to stop.
    while (*count < max && s->foundPos < s->found.size())
        out[(*count)++] = s->found[s->foundPos++];
    return CKR_OK;
}

CK_RV tFindObjectsFinal(CK_SESSION_HANDLE handle) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    s->finding = false;
    return CKR_OK;
}

CK_RV tDigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (mechanism->mechanism == CKM_GOSTR3411_12_256)
        s->digest = EVP_get_digestbyname("md_gost12_256");
    else if (mechanism->mechanism == CKM_GOSTR3411_12_512)
        s->digest = EVP_get_digestbyname("md_gost12_512");
    else
        return CKR_MECHANISM_INVALID;
    // The lookup gives null when OpenSSL does not know the GOST digest, for example without the
    // engine; the caller then sees an unsupported mechanism.
    return s->digest ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV tDigest(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG length, CK_BYTE* digest,
              CK_ULONG* digestLength) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->digest)
        return CKR_OPERATION_NOT_INITIALIZED;
    const CK_ULONG size = static_cast<CK_ULONG>(EVP_MD_get_size(s->digest));
    // A size query, like a buffer that is too small, leaves the digest active so that the caller
    // can repeat the call.
    if (!digest) {
        *digestLength = size;
        return CKR_OK;
    }
    if (*digestLength < size) {
        *digestLength = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    unsigned int n = 0;
    const int ok = EVP_Digest(data, length, digest, &n, s->digest, nullptr);
    // The operation ends here whether hashing worked or not; the next tDigest needs a new
    // tDigestInit.
    s->digest = nullptr;
    *digestLength = n;
    return ok ? CKR_OK : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV tSignInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!loggedIn)
        return CKR_USER_NOT_LOGGED_IN;
    auto it = objects.find(key);
    if (it == objects.end() || it->second.cls != CKO_PRIVATE_KEY || !it->second.key)
        return CKR_KEY_HANDLE_INVALID;
    // The key size decides the one mechanism accepted: a 256-bit key takes CKM_GOSTR3410, a
    // 512-bit key CKM_GOSTR3410_512.
    const int bits = EVP_PKEY_get_bits(it->second.key);
    const CK_MECHANISM_TYPE wanted = bits > 256 ? CKM_GOSTR3410_512 : CKM_GOSTR3410;
    if (mechanism->mechanism != wanted)
        return CKR_MECHANISM_INVALID;
    s->signKey = key;
    return CKR_OK;
}

CK_RV tSign(CK_SESSION_HANDLE handle, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature,
            CK_ULONG* signatureLength) {
    Session* s = sessionOf(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->signKey)
        return CKR_OPERATION_NOT_INITIALIZED;
    EVP_PKEY* key = objects[s->signKey].key;
    // The input is a finished hash and not the message: 32 bytes for a 256-bit key, 64 for a
    // 512-bit one.
    const size_t hashSize = EVP_PKEY_get_bits(key) > 256 ? 64 : 32;
    if (length != hashSize) {
        // A wrong length ends the operation, so the caller has to start again with tSignInit.
        s->signKey = 0;
        return CKR_DATA_LEN_RANGE;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;
    // With a null output EVP_PKEY_sign only reports the signature size in `n`, which the two
    // checks below need before anything is written.
    if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, nullptr, &n, data, length) == 1) {
        // The early returns for a size query and a short buffer keep `signKey`, so the next call
        // can still sign.
        if (!signature) {
            *signatureLength = n;
            EVP_PKEY_CTX_free(ctx);
            return CKR_OK;
        }
        if (*signatureLength < n) {
            *signatureLength = n;
            EVP_PKEY_CTX_free(ctx);
            return CKR_BUFFER_TOO_SMALL;
        }
        if (EVP_PKEY_sign(ctx, signature, &n, data, length) == 1) {
            *signatureLength = n;
            rv = CKR_OK;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    // After a real signing attempt the operation is over, successful or not.
    s->signKey = 0;
    return rv;
}

CK_FUNCTION_LIST makeList() {
    CK_FUNCTION_LIST list;
    // Treats the function pointers, which follow one another from C_Initialize on, as an array of
    // 68 and points each at the stub. This must precede the assignments below: an entry not
    // replaced there then returns CKR_FUNCTION_NOT_SUPPORTED instead of being an uninitialised
    // pointer.
    CK_UNUSED_FUNCTION* slots = reinterpret_cast<CK_UNUSED_FUNCTION*>(&list.C_Initialize);
    for (size_t i = 0; i < 68; ++i)
        slots[i] = reinterpret_cast<CK_UNUSED_FUNCTION>(&notSupported);
    list.version = {2, 40};
    list.C_Initialize = tInitialize;
    list.C_Finalize = tFinalize;
    list.C_GetFunctionList = tGetFunctionList;
    list.C_GetSlotList = tGetSlotList;
    list.C_GetTokenInfo = tGetTokenInfo;
    list.C_OpenSession = tOpenSession;
    list.C_CloseSession = tCloseSession;
    list.C_Login = tLogin;
    list.C_Logout = tLogout;
    list.C_GetAttributeValue = tGetAttributeValue;
    list.C_FindObjectsInit = tFindObjectsInit;
    list.C_FindObjects = tFindObjects;
    list.C_FindObjectsFinal = tFindObjectsFinal;
    list.C_DigestInit = tDigestInit;
    list.C_Digest = tDigest;
    list.C_SignInit = tSignInit;
    list.C_Sign = tSign;
    return list;
}

// Built when the module is loaded, since a caller needs the list to reach C_Initialize at all.
// Callers receive a pointer to this object, so it has to live as long as the module.
CK_FUNCTION_LIST functionList = makeList();

CK_RV tGetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &functionList;
    return CKR_OK;
}

} // namespace

// The standard entry point that a PKCS #11 caller looks up by name; the other functions are
// reached through the list it returns.
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return tGetFunctionList(list);
}

// Counters for tests of the module's life cycle.
EXPORT unsigned long TestToken_InitializeCalls() {
    return initializeCalls;
}
EXPORT unsigned long TestToken_FinalizeCalls() {
    return finalizeCalls;
}
