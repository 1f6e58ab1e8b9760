// X.509 reading: certificates made by openssl with the GOST engine, and small
// hand-built certificates for the edge cases of names, INN and times.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto_test_support.h"
#include "edo/crypto/x509.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// Builds one single-valued relative name: a SET holding one SEQUENCE of the OID and the value. The
// value goes in as a ready DER element, so the caller chooses its string type;
// NamesVersionAndValidityEdges passes a BMPString this way.
Bytes rdn(const std::string& oid, const Bytes& value) {
    return edo::derSetOf({edo::derSequence({edo::derOid(oid), value})});
}
Bytes utf8(const std::string& s) {
    return edo::derUtf8String(s);
}

// Holds the parts of a hand-built certificate that the tests vary. Serial, issuer, algorithms, key
// and signature are fixed in buildCertificate.
struct CertParts {
    bool version = true;
    std::vector<Bytes> subject;
    // The default validity runs from 1 January 2025 to 1 January 2026, 00:00 UTC: 1767225600 -
    // 1735689600 = 31536000 seconds, or 365 days.
    Bytes validity = edo::derSequence({edo::derUtcTime(1735689600), edo::derUtcTime(1767225600)});
};

// Assembles the DER in the order X.509 prescribes: version, serial, signature algorithm, issuer,
// validity, subject and public key, then the outer algorithm and signature. The elements carry no
// names, so a reader finds most of them by position and the push order must stay. The key and
// signature bits are fillers, so a test using this can only check how the structure is read.
Bytes buildCertificate(const CertParts& p) {
    std::vector<Bytes> tbs;
    if (p.version)
        tbs.push_back(edo::derContext(0, edo::derInteger(2), true));
    tbs.push_back(edo::derInteger(0x1234));
    tbs.push_back(edo::derSequence({edo::derOid("1.2.643.7.1.1.3.2")}));
    tbs.push_back(edo::derSequence({rdn("2.5.4.3", utf8("Issuer CA"))}));
    tbs.push_back(p.validity);
    tbs.push_back(edo::derSequence(p.subject));
    tbs.push_back(
        edo::derSequence({edo::derSequence({edo::derOid("1.2.643.7.1.1.1.1")}), edo::derBitString({1, 2})}));
    return edo::derSequence({edo::derSequence(tbs), edo::derSequence({edo::derOid("1.2.643.7.1.1.3.2")}),
                             edo::derBitString({0})});
}

// The parameter is the key size in bits. It goes to makeGostIdentity and selects the expected key
// and signature algorithm OIDs.
class GostCertificates : public ::testing::TestWithParam<int> {};

TEST_P(GostCertificates, OpensslCertificateFillsEveryField) {
    // The directory must outlive the whole test, because the openssl and sha1sum commands further
    // down read the generated files again.
    TempDir dir;
    const int bits = GetParam();
    const GostIdentity id = makeGostIdentity(dir.path(), "signer", bits);
    ASSERT_FALSE(id.der.empty());

    edo::ParsedCertificate p;
    ASSERT_TRUE(edo::parseCertificate(id.der, p));
    EXPECT_EQ(p.subjectCommonName, "Иванов Иван Иванович");
    EXPECT_EQ(p.issuerCommonName, "Иванов Иван Иванович");
    EXPECT_EQ(p.organization, "ООО «Ромашка»");
    EXPECT_EQ(p.title, "Генеральный директор");
    EXPECT_EQ(p.innAttribute, "007712345678");
    EXPECT_EQ(p.innLeAttribute, "7712345678");
    // The certificate carries both INN attributes. The derived inn is the ten-digit one of the
    // organisation, while innAttribute keeps its twelve characters with the leading zeros.
    EXPECT_EQ(p.inn, "7712345678");
    EXPECT_EQ(p.kpp, "771201001");
    EXPECT_EQ(p.ogrnAttribute, "1157746123456");
    EXPECT_EQ(p.ogrn, "1157746123456");
    EXPECT_EQ(p.snils, "12345678901");
    EXPECT_EQ(p.email, "ivanov@example.ru");
    EXPECT_EQ(p.street, "ул. Ленина, д. 1");
    EXPECT_EQ(p.locality, "Москва");
    EXPECT_EQ(p.region, "77 г. Москва");
    EXPECT_EQ(p.surname, "Иванов");
    EXPECT_EQ(p.givenName, "Иван Иванович");
    EXPECT_EQ(p.keyAlgorithm, bits == 512 ? "1.2.643.7.1.1.1.2" : "1.2.643.7.1.1.1.1");
    EXPECT_EQ(p.signatureAlgorithm, bits == 512 ? "1.2.643.7.1.1.3.3" : "1.2.643.7.1.1.3.2");
    EXPECT_EQ(p.notAfter - p.notBefore, 365 * 86400);
    // The certificate is made during the test, so its start is compared with the current clock,
    // with two minutes of slack for generation time and rounding.
    EXPECT_LE(std::abs(p.notBefore - static_cast<int64_t>(time(nullptr))), 120);
    // 0x30 is the DER tag of a SEQUENCE: issuerName holds the encoded name with its header, not
    // just the contents.
    EXPECT_EQ(p.issuerName.front(), 0x30);

    std::string serial;
    ASSERT_TRUE(run("openssl x509 -noout -serial -in " + id.certPem, &serial));
    std::string ours = edo::toHex(p.serialNumber, true);
    // Leading zeros are dropped on both sides, since the two hex forms may pad differently. For a
    // string of zeros find_first_not_of returns npos, and std::min turns that into the full
    // length, so the erase stays in range.
    ours.erase(0, std::min(ours.find_first_not_of('0'), ours.size()));
    // openssl prints the serial as "serial=" and hex digits, so the text after the equals sign is
    // kept and the line ending is trimmed next.
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    serial.erase(0, std::min(serial.find_first_not_of('0'), serial.size()));
    EXPECT_EQ(ours, serial);

    std::string sum;
    ASSERT_TRUE(run("sha1sum " + dir / "signer.der", &sum));
    // sha1sum prints 40 lowercase hex digits before the file name. They are cut off and raised to
    // upper case, the form thumbprintOf returns.
    std::string expected = sum.substr(0, 40);
    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
    EXPECT_EQ(edo::thumbprintOf(id.der), expected);

    // The info must agree with the parsed certificate it was built from; the DER is passed as well
    // because the thumbprint and the stored copy come from the encoded bytes.
    const edo::CertificateInfo info = edo::certificateInfoFrom(p, id.der);
    EXPECT_EQ(info.thumbprint, expected);
    EXPECT_EQ(info.subject, p.subjectCommonName);
    EXPECT_EQ(info.issuer, p.issuerCommonName);
    EXPECT_EQ(info.inn, "7712345678");
    EXPECT_EQ(info.personInn, "007712345678");
    EXPECT_EQ(info.innLe, "7712345678");
    EXPECT_EQ(info.kpp, "771201001");
    EXPECT_EQ(info.snils, "12345678901");
    EXPECT_EQ(info.position, "Генеральный директор");
    EXPECT_EQ(info.ogrn, "1157746123456");
    EXPECT_EQ(info.ogrnip, "");
    EXPECT_EQ(info.city, "Москва");
    EXPECT_EQ(info.region, "77 г. Москва");
    EXPECT_EQ(info.street, "ул. Ленина, д. 1");
    EXPECT_EQ(info.email, "ivanov@example.ru");
    EXPECT_EQ(info.surname, "Иванов");
    EXPECT_EQ(info.givenName, "Иван Иванович");
    EXPECT_EQ(info.validFrom, p.notBefore);
    EXPECT_EQ(info.validTo, p.notAfter);
    EXPECT_EQ(info.der, id.der);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, GostCertificates, ::testing::Values(256, 512));

// The table fixes how inn and ogrn are derived. The organisation's INN (1.2.643.100.4) wins over
// 1.2.643.3.131.1.1. Without it, a twelve-digit value starting with "00" loses those zeros:
// 007712345678 gives 7712345678. The eleven-digit 00771234567 and the twelve-digit 500100732259
// stay whole. For ogrn, 1.2.643.100.5 is used when 1.2.643.100.1 is absent or empty.
TEST(X509, InnAndOgrnDerivation) {
    const struct {
        std::vector<Bytes> subject;
        std::string inn, personInn, ogrn;
    } cases[] = {
        {{rdn("1.2.643.3.131.1.1", utf8("007712345678")), rdn("1.2.643.100.4", utf8("7700000000"))},
         "7700000000",
         "007712345678",
         ""},
        {{rdn("1.2.643.3.131.1.1", utf8("007712345678"))}, "7712345678", "007712345678", ""},
        {{rdn("1.2.643.3.131.1.1", utf8("00771234567"))}, "00771234567", "00771234567", ""},
        {{rdn("1.2.643.3.131.1.1", utf8("500100732259")), rdn("1.2.643.100.5", utf8("304500116000157"))},
         "500100732259",
         "500100732259",
         "304500116000157"},
        {{rdn("1.2.643.100.1", utf8("")), rdn("1.2.643.100.5", utf8("304500116000157"))},
         "",
         "",
         "304500116000157"},
    };
    for (const auto& c : cases) {
        CertParts parts;
        parts.subject = c.subject;
        edo::ParsedCertificate p;
        ASSERT_TRUE(edo::parseCertificate(buildCertificate(parts), p));
        EXPECT_EQ(p.inn, c.inn);
        // personInn is compared with the raw attribute, so the derivation of inn must not change
        // innAttribute.
        EXPECT_EQ(p.innAttribute, c.personInn);
        EXPECT_EQ(p.ogrn, c.ogrn);
    }
}

TEST(X509, NamesVersionAndValidityEdges) {
    CertParts parts;
    parts.version = false;                         // version 1: no explicit version element
    Bytes bmp{0x1E, 0x04, 0x04, 0x2F, 0x00, 0x41}; // BMPString "ЯA"
    // The common name appears twice to show that the later one replaces the earlier.
    parts.subject = {rdn("2.5.4.3", utf8("first")), rdn("2.5.4.3", utf8("second")), rdn("2.5.4.10", bmp),
                     // a multi-valued relative name: both attributes are visited
                     edo::derSetOf({edo::derSequence({edo::derOid("2.5.4.7"), utf8("Тверь")}),
                                    edo::derSequence({edo::derOid("2.5.4.8"), utf8("69")})})};
    // The start time has the UTCTime tag but unreadable content. Parsing must still succeed and
    // leave notBefore at 0, while notAfter is read normally.
    parts.validity = edo::derSequence({edo::derTlv(0x17, {'x'}), edo::derUtcTime(1767225600)});
    edo::ParsedCertificate p;
    ASSERT_TRUE(edo::parseCertificate(buildCertificate(parts), p));
    EXPECT_EQ(p.subjectCommonName, "second");
    // The BMPString contents come through as raw bytes without conversion to UTF-8. The explicit
    // length of 4 is needed because the value contains a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(p.organization, std::string("\x04\x2F\x00\x41", 4));
    EXPECT_EQ(p.locality, "Тверь");
    EXPECT_EQ(p.region, "69");
    EXPECT_EQ(p.issuerCommonName, "Issuer CA");
    EXPECT_EQ(p.notBefore, 0);
    EXPECT_EQ(p.notAfter, 1767225600);
    EXPECT_EQ(edo::toHex(p.serialNumber, true), "1234");
    EXPECT_EQ(p.keyAlgorithm, "1.2.643.7.1.1.1.1");
}

TEST(X509, BrokenCertificatesFail) {
    CertParts parts;
    parts.subject = {rdn("2.5.4.3", utf8("cut"))};
    const Bytes whole = buildCertificate(parts);
    edo::ParsedCertificate p;
    EXPECT_TRUE(edo::parseCertificate(whole, p));
    // The outer length still announces the full certificate, so each shorter prefix has to be
    // rejected, from no bytes at all to just the last byte missing.
    for (size_t cut : {size_t(0), size_t(1), size_t(10), whole.size() / 2, whole.size() - 1}) {
        edo::ParsedCertificate q;
        EXPECT_FALSE(edo::parseCertificate(Bytes(whole.begin(), whole.begin() + cut), q)) << cut;
    }
    edo::ParsedCertificate q;
    // The outer SEQUENCE is well formed, but its first child is an INTEGER where the SEQUENCE of
    // certificate fields belongs.
    EXPECT_FALSE(edo::parseCertificate(edo::derSequence({edo::derInteger(1)}), q));
    // serial number that is not an INTEGER
    EXPECT_FALSE(edo::parseCertificate(edo::derSequence({edo::derSequence({edo::derOctetString({1})})}), q));
}

// Tag 0x17 is UTCTime with a two-digit year, 0x18 GeneralizedTime with four digits. The result 0
// stands for unreadable text, but it is also the true value of 700101000000Z, so a caller cannot
// tell these apart. The last row covers a leap day, 29 February 2024 at 12:00.
TEST(X509, Asn1Times) {
    const struct {
        uint8_t tag;
        std::string text;
        int64_t expected;
    } cases[] = {
        {0x17, "491231235959Z", 2524607999},     // 31.12.2049 23:59:59
        {0x18, "20500101000000Z", 2524608000},   // 01.01.2050
        {0x17, "2501010000Z", 1735689600},       // without seconds
        {0x17, "250101000000+0300", 1735689600}, // the offset is ignored
        {0x17, "251301000000Z", 0},              // month 13
        {0x17, "", 0},
        {0x18, "2025010100", 0},
        {0x17, "700101000000Z", 0},
        {0x17, "240229120000Z", 1709208000},
    };
    for (const auto& c : cases) {
        // Each text is wrapped in a real element first, because parseAsn1Time takes the buffer
        // together with the position that readTlv found in it.
        const Bytes e = edo::derTlv(c.tag, Bytes(c.text.begin(), c.text.end()));
        edo::Tlv t;
        ASSERT_TRUE(edo::readTlv(e, 0, t));
        EXPECT_EQ(edo::parseAsn1Time(e, t), c.expected) << c.text;
    }
}

TEST(X509, Sha1AndHex) {
    // This is the well-known SHA-1 digest of empty input. The second argument of toHex selects
    // upper or lower case digits.
    EXPECT_EQ(edo::toHex(edo::sha1({}), true), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(edo::toHex({0xAB, 0x01}, false), "ab01");
    EXPECT_EQ(edo::toHex({}, true), "");
}

} // namespace
