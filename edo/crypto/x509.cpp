/*
 * Walks the DER of a certificate with readTlv and turns it into a ParsedCertificate, then into the
 * records shown to callers. A Tlv's offset points at the content, so the offset itself leads to
 * the first child and offset + length to the next sibling; all navigation rests on these two
 * steps. Elements are recognised by their position in the TBSCertificate, so the order of reads
 * must follow the X.509 layout. Thumbprints are hashed from the raw DER and do not depend on the
 * parsing. The functions share no state.
 */
#include "edo/crypto/x509.h"

#include <openssl/sha.h>

namespace edo {
namespace {

// Reads a group of decimal digits from its leading digits; none gives 0.
int readNumber(const std::string& text, size_t from, size_t count) {
    // Stops at the first non-digit or at the end of the text, so a short field gives what was read
    // so far: "7Z" gives 7.
    int v = 0;
    for (size_t i = from; i < from + count && i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            break;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Copies the content bytes as they stand, with no conversion between string types or encodings.
// The caller must make sure that the element lies within the data.
std::string contentText(const Bytes& data, const Tlv& tlv) {
    return std::string(data.begin() + static_cast<ptrdiff_t>(tlv.offset),
                       data.begin() + static_cast<ptrdiff_t>(tlv.offset + tlv.length));
}

// Steps into the TBSCertificate and reads its first element after the
// optional version: the serial number; false when the structure does not read.
bool readFirstTbsElement(const Bytes& der, Tlv& el) {
    Tlv cert, tbs;
    if (!readTlv(der, 0, cert) || cert.tag != 0x30)
        return false;
    if (!readTlv(der, cert.offset, tbs) || tbs.tag != 0x30)
        return false;
    if (!readTlv(der, tbs.offset, el))
        return false;
    // Tag 0xA0 is the explicit version, which version 1 certificates omit because it is the
    // default. The position of the next element is computed from `el` before the call overwrites
    // it.
    if (el.tag == 0xA0)
        return readTlv(der, el.offset + el.length, el);
    return true;
}

// Steps into the TBSCertificate and over the elements up to the subject
// public key info; false when the structure does not read.
bool findSubjectPublicKeyInfo(const Bytes& der, Tlv& spki) {
    Tlv el;
    if (!readFirstTbsElement(der, el))
        return false;
    uint64_t pos = 0;
    // serial, signature, issuer, validity, subject
    for (int i = 0; i < 5; ++i) {
        // On the first pass `el` already holds the serial number, so nothing is read. The other
        // four passes read and step over one element each, which leaves `pos` at the key info.
        if (i > 0 && !readTlv(der, pos, el))
            return false;
        pos = el.offset + el.length;
    }
    return readTlv(der, pos, spki) && spki.tag == 0x30;
}

} // namespace

// A Name is a sequence of sets, each holding one or more pairs of OID and value, hence the two
// nested loops. An unreadable set ends the walk, while an unreadable pair ends only its own set.
// Callbacks made before that point stand, so the caller may receive a part of the name and is not
// told so.
void walkName(const Bytes& data, const Tlv& name,
              const std::function<void(const std::string& oid, const std::string& value)>& callback) {
    const uint64_t n = data.size();
    uint64_t pos = name.offset;
    const uint64_t end = name.offset + name.length;
    while (pos < end) {
        Tlv rdn;
        if (!readTlv(data, pos, rdn) || rdn.offset + rdn.length > n)
            return;
        uint64_t inner = rdn.offset;
        const uint64_t rdnEnd = rdn.offset + rdn.length;
        while (inner < rdnEnd) {
            Tlv atv;
            if (!readTlv(data, inner, atv) || atv.offset + atv.length > n)
                break;
            Tlv oid, value;
            // The value's tag is not checked, since names use several string types. A pair that
            // does not start with an OID is passed over.
            if (readTlv(data, atv.offset, oid) && oid.tag == 0x06 &&
                readTlv(data, oid.offset + oid.length, value)) {
                callback(oidToText(data, oid), contentText(data, value));
            }
            inner = atv.offset + atv.length;
        }
        // Continues from the end of the set, wherever the inner loop stopped.
        pos = rdnEnd;
    }
}

int64_t parseAsn1Time(const Bytes& data, const Tlv& tlv) {
    if (tlv.length == 0 || tlv.offset + tlv.length > data.size())
        return 0;
    const std::string text = contentText(data, tlv);
    int year, month, day, hour, minute, second = 0;
    // UTCTime has a two-digit year: 49 becomes 2049 and 50 becomes 1950. The seconds may be
    // absent, as in the 11-character "2403011200Z", and then stay 0.
    if (tlv.tag == 0x17 && text.size() > 10) {
        year = readNumber(text, 0, 2);
        year += year < 50 ? 2000 : 1900;
        month = readNumber(text, 2, 2);
        day = readNumber(text, 4, 2);
        hour = readNumber(text, 6, 2);
        minute = readNumber(text, 8, 2);
        if (text.size() >= 13)
            second = readNumber(text, 10, 2);
    } else {
        // Any other tag is read as GeneralizedTime with a four-digit year. A UTCTime of ten
        // characters or fewer also lands here and is turned away by the length.
        if (text.size() < 13)
            return 0;
        year = readNumber(text, 0, 4);
        month = readNumber(text, 4, 2);
        day = readNumber(text, 6, 2);
        hour = readNumber(text, 8, 2);
        minute = readNumber(text, 10, 2);
        second = readNumber(text, 12, 2);
    }
    // Also keeps the index into `before` within the table.
    if (month < 1 || month > 12)
        return 0;
    // Days of a common year that precede each month; the leap day is added separately from March
    // on.
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t days = 0;
    for (int64_t y = 1970; y < year; ++y)
        days += isLeap(y) ? 366 : 365;
    days += before[month - 1];
    if (month > 2 && isLeap(year))
        days += 1;
    // Days count from 1, hence the subtraction. For "240301120000Z" the years 1970 to 2023 give
    // 19723 days, January and February 59 and the leap day 1, in all 19783; with 12 hours added
    // the result is 1709294400.
    days += day - 1;
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

// Fails only when the serial number, signature algorithm, issuer, validity or subject element
// cannot be read. Unreadable algorithm OIDs or dates leave their fields untouched, and so do
// missing name attributes. Pass a fresh `out`, or old values remain; after a failure it may be
// partly filled.
bool parseCertificate(const Bytes& der, ParsedCertificate& out) {
    Tlv el;
    if (!readFirstTbsElement(der, el) || el.tag != 0x02)
        return false;
    out.serialNumber.assign(der.begin() + static_cast<ptrdiff_t>(el.offset),
                            der.begin() + static_cast<ptrdiff_t>(el.offset + el.length));
    uint64_t pos = el.offset + el.length;

    if (!readTlv(der, pos, el))
        return false;
    Tlv inner;
    if (readTlv(der, el.offset, inner) && inner.tag == 0x06)
        out.signatureAlgorithm = oidToText(der, inner);
    pos = el.offset + el.length;

    Tlv issuer;
    if (!readTlv(der, pos, issuer))
        return false;
    // Starts at `pos`, where the tag stands, and not at issuer.offset, so that the tag and length
    // bytes are kept with the content.
    out.issuerName.assign(der.begin() + static_cast<ptrdiff_t>(pos),
                          der.begin() + static_cast<ptrdiff_t>(issuer.offset + issuer.length));
    walkName(der, issuer, [&](const std::string& oid, const std::string& value) {
        if (oid == "2.5.4.3")
            out.issuerCommonName = value;
    });
    pos = issuer.offset + issuer.length;

    Tlv validity;
    if (!readTlv(der, pos, validity))
        return false;
    Tlv t1, t2;
    if (readTlv(der, validity.offset, t1)) {
        out.notBefore = parseAsn1Time(der, t1);
        if (readTlv(der, t1.offset + t1.length, t2))
            out.notAfter = parseAsn1Time(der, t2);
    }
    pos = validity.offset + validity.length;

    Tlv subject;
    if (!readTlv(der, pos, subject))
        return false;
    // When an attribute occurs more than once, the last one wins.
    walkName(der, subject, [&](const std::string& oid, const std::string& value) {
        if (oid == "2.5.4.3")
            out.subjectCommonName = value;
        else if (oid == "2.5.4.10")
            out.organization = value;
        else if (oid == "2.5.4.12")
            out.title = value;
        else if (oid == "1.2.643.3.131.1.1")
            out.innAttribute = value;
        else if (oid == "1.2.643.100.4")
            out.innLeAttribute = value;
        else if (oid == "1.2.643.100.3")
            out.snils = value;
        else if (oid == "1.2.643.3.141.1.2")
            out.kpp = value;
        else if (oid == "1.2.643.100.1")
            out.ogrnAttribute = value;
        else if (oid == "1.2.643.100.5")
            out.ogrnipAttribute = value;
        else if (oid == "1.2.840.113549.1.9.1")
            out.email = value;
        else if (oid == "2.5.4.4")
            out.surname = value;
        else if (oid == "2.5.4.42")
            out.givenName = value;
        else if (oid == "2.5.4.9")
            out.street = value;
        else if (oid == "2.5.4.7")
            out.locality = value;
        else if (oid == "2.5.4.8")
            out.region = value;
    });
    // An organisation's certificate can carry both its own INN and that of the person; the
    // organisation's is preferred. Both originals stay in their own fields.
    out.inn = !out.innLeAttribute.empty() ? out.innLeAttribute : out.innAttribute;
    out.ogrn = !out.ogrnAttribute.empty() ? out.ogrnAttribute : out.ogrnipAttribute;
    pos = subject.offset + subject.length;

    // The key algorithm is optional: if it does not read, the field stays empty and parsing still
    // succeeds.
    Tlv spki, alg, oid;
    if (readTlv(der, pos, spki) && spki.tag == 0x30 && readTlv(der, spki.offset, alg) &&
        readTlv(der, alg.offset, oid) && oid.tag == 0x06)
        out.keyAlgorithm = oidToText(der, oid);

    // A ten-digit INN may come padded to twelve: "007712345678" becomes "7712345678". A
    // twelve-digit INN with another beginning is kept whole, and innAttribute keeps the padded
    // form.
    if (out.inn.size() == 12 && out.inn.compare(0, 2, "00") == 0)
        out.inn = out.inn.substr(2);
    return true;
}

Bytes sha1(const Bytes& data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

// The high half of each byte goes first, so 0x3F gives "3F". A 20-byte SHA-1 therefore becomes 40
// characters.
std::string toHex(const Bytes& data, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t b : data) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::string thumbprintOf(const Bytes& der) {
    return toHex(sha1(der), true);
}

// The result of the parse is not examined: for a certificate that does not read, the names, INN
// and date hold whatever was reached, and the thumbprint is filled all the same.
CertificateInfo signerInfoOf(const Bytes& der) {
    ParsedCertificate parsed;
    parseCertificate(der, parsed);
    CertificateInfo signer;
    signer.subject = parsed.subjectCommonName;
    signer.issuer = parsed.issuerCommonName;
    signer.inn = parsed.inn;
    signer.validTo = parsed.notAfter;
    signer.thumbprint = thumbprintOf(der);
    return signer;
}

// `parsed` must come from the same `der`; this is not checked. personInn takes the attribute as
// written, so it can still have the "00" that `inn` has lost.
CertificateInfo certificateInfoFrom(const ParsedCertificate& parsed, const Bytes& der) {
    CertificateInfo info;
    info.thumbprint = thumbprintOf(der);
    info.subject = parsed.subjectCommonName;
    info.issuer = parsed.issuerCommonName;
    info.inn = parsed.inn;
    info.kpp = parsed.kpp;
    info.snils = parsed.snils;
    info.organization = parsed.organization;
    info.position = parsed.title;
    info.ogrn = parsed.ogrn;
    info.personInn = parsed.innAttribute;
    info.innLe = parsed.innLeAttribute;
    info.ogrnip = parsed.ogrnipAttribute;
    info.email = parsed.email;
    info.surname = parsed.surname;
    info.givenName = parsed.givenName;
    info.street = parsed.street;
    info.city = parsed.locality;
    info.region = parsed.region;
    info.validFrom = parsed.notBefore;
    info.validTo = parsed.notAfter;
    info.der = der;
    return info;
}

Bytes subjectPublicKeyOf(const Bytes& der) {
    Tlv spki, alg, key;
    if (!findSubjectPublicKeyInfo(der, spki))
        return {};
    // The key follows the algorithm as a BIT STRING (tag 0x03). Its first content byte counts the
    // unused bits, so a length of at least 1 is required before that byte is skipped.
    if (!readTlv(der, spki.offset, alg) || !readTlv(der, alg.offset + alg.length, key) || key.tag != 0x03 ||
        key.length < 1)
        return {};
    return Bytes(der.begin() + static_cast<ptrdiff_t>(key.offset + 1),
                 der.begin() + static_cast<ptrdiff_t>(key.offset + key.length));
}

} // namespace edo
