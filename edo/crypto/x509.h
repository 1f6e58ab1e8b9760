#pragma once
// Reading X.509 certificates: the owner's names and Russian registration
// numbers, validity, and what a CMS signer needs (issuer name, serial number).
// Only the TBSCertificate up to the public-key algorithm is read; nothing is
// verified cryptographically.
#include <cstdint>
#include <functional>
#include <string>

#include "edo/core/records.h"
#include "edo/crypto/der.h"

namespace edo {

struct ParsedCertificate {
    std::string subjectCommonName;
    std::string issuerCommonName;
    std::string inn; // legal-entity INN, else INN, after the "00" cut
    std::string kpp;
    std::string snils;
    std::string organization;
    std::string title;
    std::string ogrn; // OGRN, else OGRNIP
    std::string innAttribute;
    std::string innLeAttribute;
    std::string ogrnAttribute;
    std::string ogrnipAttribute;
    std::string email;
    std::string surname;
    std::string givenName;
    std::string street;
    std::string locality;
    std::string region;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    Bytes serialNumber; // content bytes of the INTEGER as they stand
    Bytes issuerName;   // the whole issuer Name element
    std::string signatureAlgorithm;
    std::string keyAlgorithm;
};

bool parseCertificate(const Bytes& der, ParsedCertificate& out);

// Calls back once per attribute of a Name, in encoding order.
void walkName(const Bytes& data, const Tlv& name,
              const std::function<void(const std::string& oid, const std::string& value)>& callback);

// UTCTime or GeneralizedTime as Unix seconds (UTC); 0 when unreadable.
int64_t parseAsn1Time(const Bytes& data, const Tlv& tlv);

Bytes sha1(const Bytes& data);
std::string toHex(const Bytes& data, bool upperCase);

// Upper-case hex SHA-1 of the DER: the key by which a certificate is named.
std::string thumbprintOf(const Bytes& der);

// A certificate record filled from a parsed certificate; the provider's own
// fields (provider, providerName, token, hasPrivateKey) are left at defaults.
CertificateInfo certificateInfoFrom(const ParsedCertificate& parsed, const Bytes& der);

// The signer as a signature check reports it: subject and issuer names,
// INN, end of validity and thumbprint; every other field left at its default.
CertificateInfo signerInfoOf(const Bytes& der);

// The subjectPublicKey BIT STRING content (without the unused-bits byte), or
// empty when the certificate has none that reads.
Bytes subjectPublicKeyOf(const Bytes& der);

// GOST R 34.10-2012 key algorithm with a 512-bit key.
inline constexpr const char* kGost2012Key512Oid = "1.2.643.7.1.1.1.2";
inline constexpr const char* kGost2012Key256Oid = "1.2.643.7.1.1.1.1";
inline constexpr const char* kGost2012Digest256Oid = "1.2.643.7.1.1.2.2";
inline constexpr const char* kGost2012Digest512Oid = "1.2.643.7.1.1.2.3";

} // namespace edo
