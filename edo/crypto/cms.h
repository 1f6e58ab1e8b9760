#pragma once
// CMS SignedData (RFC 5652) with GOST algorithms, built from digests and a
// signature value computed elsewhere (token or test provider), and the reader
// that finds the signer's certificate and signing time in a message.
#include <cstdint>
#include <string>

#include "edo/crypto/der.h"
#include "edo/crypto/x509.h"

namespace edo {

struct CmsSignInput {
    Bytes certificate;
    Bytes messageDigest;
    Bytes signature;
    std::string digestAlgorithm = "1.2.643.7.1.1.2.2";
    std::string signatureAlgorithm = "1.2.643.7.1.1.1.1";
    int64_t signingTime = 0; // 0 or less: the current time at build
    Bytes certificateHash;   // empty: no signingCertificateV2 attribute
};

// The signed attributes as a SET OF (tag 0x31): the bytes whose digest is signed.
Bytes buildSignedAttributes(const CmsSignInput& input);
Bytes buildSignerInfo(const CmsSignInput& input, const ParsedCertificate& certificate);
Bytes buildSignedData(const CmsSignInput& input, const Bytes& encapContentInfo, const Bytes& signerInfo);
Bytes buildCmsAttached(const CmsSignInput& input, const Bytes& content);
Bytes buildCmsDetached(const CmsSignInput& input);

// First certificate and, when the first signer has one, the signing time.
// True when a certificate was found.
bool readCmsSigner(const Bytes& message, Bytes& certificate, int64_t& signingTime);

} // namespace edo
