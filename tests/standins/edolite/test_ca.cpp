/*
 * Builds a two-level certificate chain with OpenSSL: a self-signed CA and a server certificate
 * signed with the CA's key, each with its own P-256 key. makeTestCa creates all keys and
 * certificates in memory before it writes the first file. The CA's private key is not written, so
 * nothing more can be issued under that CA after the call.
 */
#include "tests/standins/edolite/test_ca.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace edo::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr newKey() {
    return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// The context gives OpenSSL both certificates; the "hash" value is computed from the subject's
// public key, so newCert sets that key first. X509_add_ext stores a copy, hence the free on
// success and failure alike.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr newCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                bool ca) {
    CertPtr cert(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Seconds from now: valid from an hour ago, which tolerates a clock slightly behind, until a
    // day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own key.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509* signer = issuer ? issuer : cert.get();
    bool ok = true;
    if (ca) {
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
             addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return CertPtr(nullptr, &X509_free);
    return cert;
}

bool writeCert(const std::string& path, X509* cert) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = PEM_write_X509(file, cert) == 1;
    // fclose stands first so that the file is closed even after a failed write; its own result
    // counts because buffered data may fail only then.
    return std::fclose(file) == 0 && ok;
}

bool writeKey(const std::string& path, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // No cipher and no passphrase: the key is stored unencrypted.
    const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(file) == 0 && ok;
}

} // namespace

TestCa makeTestCa(const std::string& folder, const std::string& name) {
    TestCa out;
    KeyPtr caKey = newKey();
    KeyPtr serverKey = newKey();
    if (!caKey || !serverKey)
        return out;
    CertPtr caCert = newCert(caKey.get(), ("Test CA " + name).c_str(), 1, nullptr, nullptr, true);
    if (!caCert)
        return out;
    CertPtr serverCert = newCert(serverKey.get(), "127.0.0.1", 2, caCert.get(), caKey.get(), false);
    if (!serverCert)
        return out;
    const std::string base = folder + "/" + name;
    if (!writeCert(base + "-ca.pem", caCert.get()) || !writeCert(base + "-server.pem", serverCert.get()) ||
        !writeKey(base + "-server.key", serverKey.get()))
        return out;
    // The paths are filled in only after all three files are written, so any failure leaves all of
    // them empty.
    out.caCertPath = base + "-ca.pem";
    out.serverCertPath = base + "-server.pem";
    out.serverKeyPath = base + "-server.key";
    return out;
}

} // namespace edo::testing
