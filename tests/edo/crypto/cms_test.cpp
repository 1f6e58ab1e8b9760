// CMS SignedData building and reading: fixed encodings, messages that openssl
// accepts when the signature comes from the GOST engine, and openssl's own
// messages read back.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto_test_support.h"
#include "edo/core/dates.h"
#include "edo/crypto/cms.h"
#include "platform/store/gost_engine.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// The GOST digests are found by name only after the engine is loaded, so a caller must run
// ensureGostEngine first. The buffer starts at the largest digest size and is cut to the length
// written, 32 or 64 bytes.
Bytes gostDigest(const Bytes& data, int bits) {
    const EVP_MD* md = EVP_get_digestbyname(bits == 512 ? "md_gost12_512" : "md_gost12_256");
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
}

// Signs raw data: EVP_DigestSign does the hashing itself, so callers pass the encoded attributes
// and not their digest. An empty result means that signing could not start, and the caller has to
// check for it.
Bytes gostSign(const std::string& keyPem, const Bytes& data, int bits) {
    const Bytes pem = readBytes(keyPem);
    // The BIO reads from pem without copying it, so pem has to live until the key has been parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(key, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_get_digestbyname(bits == 512 ? "md_gost12_512" : "md_gost12_256");
    size_t n = 0;
    Bytes sig;
    // The call with a null output buffer only reports the largest signature size in n; the second
    // call signs and sets n to the actual length.
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) == 1) {
        sig.resize(n);
        EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()), 1);
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

// Fixed filler bytes for encoding tests; nothing here verifies cryptographically. The certificate
// is a bare nested SEQUENCE, so tests that build and read a whole message put in a real one.
edo::CmsSignInput sampleInput(size_t digestSize, bool withCertHash) {
    edo::CmsSignInput input;
    edo::ParsedCertificate unused;
    input.certificate = edo::derSequence({edo::derSequence({edo::derInteger(5)})});
    input.messageDigest = Bytes(digestSize, 0x11);
    input.signature = Bytes(64, 0x22);
    input.signingTime = 1735689600;
    if (withCertHash)
        input.certificateHash = Bytes(digestSize, 0x33);
    return input;
}

// The attributes of a signed-attribute SET, in encoding order, by OID.
std::vector<std::string> attributeOids(const Bytes& set) {
    std::vector<std::string> oids;
    edo::Tlv outer;
    EXPECT_TRUE(edo::readTlv(set, 0, outer));
    // offset and length describe the content of an element without its header, so offset plus
    // length is where the next sibling starts. The OID is the first child of each attribute.
    for (uint64_t pos = outer.offset; pos < outer.offset + outer.length;) {
        edo::Tlv attr, oid;
        EXPECT_TRUE(edo::readTlv(set, pos, attr));
        EXPECT_TRUE(edo::readTlv(set, attr.offset, oid));
        oids.push_back(edo::oidToText(set, oid));
        pos = attr.offset + attr.length;
    }
    return oids;
}

// An empty needle is found in every non-empty haystack, so callers must search for real bytes.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Cms, SignedAttributesFixedEncodingAndOrder) {
    const Bytes contentType{0x30, 0x18, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03,
                            0x31, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // DER sorts a SET OF by encoded bytes, so signing time precedes message digest although its
    // OID is higher. With a 32-byte digest the length bytes are 0x18, 0x1C, 0x2F and 0x43 in the
    // expected order. The 20- and 64-byte sizes change the last two but keep the order.
    for (size_t size : {20u, 32u, 64u}) {
        const Bytes attrs = edo::buildSignedAttributes(sampleInput(size, true));
        EXPECT_EQ(attrs[0], 0x31);
        edo::Tlv set;
        ASSERT_TRUE(edo::readTlv(attrs, 0, set));
        EXPECT_EQ(Bytes(attrs.begin() + set.offset, attrs.begin() + set.offset + 26), contentType) << size;
        EXPECT_EQ(attributeOids(attrs),
                  (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5",
                                            "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.16.2.47"}))
            << size;
    }
    EXPECT_EQ(attributeOids(edo::buildSignedAttributes(sampleInput(32, false))).size(), 3u);
    // signingCertificateV2 names the digest algorithm and carries the certificate hash.
    const Bytes v2 = edo::derSequence({edo::derSequence({edo::derSequence(
        {edo::derSequence({edo::derOid("1.2.643.7.1.1.2.2")}), edo::derOctetString(Bytes(32, 0x33))})})});
    EXPECT_TRUE(contains(edo::buildSignedAttributes(sampleInput(32, true)), v2));
}

TEST(Cms, SigningTimeIsTheInputsOrNow) {
    edo::CmsSignInput input = sampleInput(32, false);
    // With a set signing time the encoding is repeatable. This matters because the attributes are
    // built once for signing and again inside the message.
    EXPECT_EQ(edo::buildSignedAttributes(input), edo::buildSignedAttributes(input));
    EXPECT_TRUE(contains(edo::buildSignedAttributes(input), edo::derUtcTime(1735689600)));
    edo::setClock([] { return int64_t(1767225600); });
    // Zero means that no time was given, and the builder then reads the clock.
    input.signingTime = 0;
    EXPECT_TRUE(contains(edo::buildSignedAttributes(input), edo::derUtcTime(1767225600)));
    edo::setClock({});
}

TEST(Cms, MessageLayout) {
    TempDir dir;
    const GostIdentity id = makeGostIdentity(dir.path(), "signer", 256);
    edo::CmsSignInput input = sampleInput(32, true);
    input.certificate = id.der;
    const Bytes detached = edo::buildCmsDetached(input);
    EXPECT_EQ(detached, edo::buildCmsDetached(input));
    // The length 0x0B covers the content type OID and nothing else: a detached message has no
    // content field at all.
    const Bytes encap{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    EXPECT_TRUE(contains(detached, encap));
    Bytes signedAttrs = edo::buildSignedAttributes(input);
    EXPECT_FALSE(contains(detached, signedAttrs));
    // Attributes are signed as a SET, tag 0x31, but stored in the message under the context tag
    // 0xA0. Only this first byte differs, so the signature has to be made over the SET form.
    signedAttrs[0] = 0xA0;
    EXPECT_TRUE(contains(detached, signedAttrs));
    EXPECT_TRUE(contains(detached, edo::derContext(0, id.der, true)));

    const Bytes attachedEmpty = edo::buildCmsAttached(input, {});
    // Empty attached content is still present as a zero-length OCTET STRING, the closing 04 00,
    // which keeps it distinct from detached content.
    const Bytes emptyEncap{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                           0x01, 0x07, 0x01, 0xA0, 0x02, 0x04, 0x00};
    EXPECT_TRUE(contains(attachedEmpty, emptyEncap));

    Bytes cert;
    int64_t when = 0;
    ASSERT_TRUE(edo::readCmsSigner(detached, cert, when));
    EXPECT_EQ(cert, id.der);
    EXPECT_EQ(when, 1735689600);
}

class GostCms : public ::testing::TestWithParam<int> {};

// Our builder around a signature from the GOST engine is accepted by openssl;
// the same message over changed data is not.
TEST_P(GostCms, DetachedMessagePassesOpensslVerify) {
    // This must come before the digest and signing helpers, which look up their algorithms by
    // name.
    ASSERT_TRUE(platform::store::ensureGostEngine());
    const int bits = GetParam();
    TempDir dir;
    const GostIdentity id = makeGostIdentity(dir.path(), "signer", bits);
    const std::string text = "<x>документ</x>";
    const Bytes data(text.begin(), text.end());
    writeBytes(dir / "data.xml", data);

    edo::CmsSignInput input;
    // The input's default algorithms are for 256 bits, so only the 512-bit case replaces them.
    if (bits == 512) {
        input.digestAlgorithm = "1.2.643.7.1.1.2.3";
        input.signatureAlgorithm = "1.2.643.7.1.1.1.2";
    }
    input.certificate = id.der;
    input.messageDigest = gostDigest(data, bits);
    input.certificateHash = gostDigest(id.der, bits);
    // The time is fixed here once. Left at zero, it would be read from the clock both for signing
    // and for building the message, and a change of second between them would break the signature.
    input.signingTime = edo::now();
    // The signature covers the attributes, so all other fields must be filled in before this step.
    input.signature = gostSign(id.keyPem, edo::buildSignedAttributes(input), bits);
    ASSERT_FALSE(input.signature.empty());
    writeBytes(dir / "data.sig", edo::buildCmsDetached(input));
    std::string log;
    EXPECT_TRUE(opensslVerifyDetached(dir / "data.sig", dir / "data.xml", id.certPem, &log)) << log;

    writeBytes(dir / "changed.xml", Bytes{'<', 'y', '/', '>'});
    EXPECT_FALSE(opensslVerifyDetached(dir / "data.sig", dir / "changed.xml", id.certPem));

    // The same signature serves the attached form, because the signed attributes hold the digest
    // of the data and do not depend on where the data is kept.
    writeBytes(dir / "attached.sig", edo::buildCmsAttached(input, data));
    EXPECT_TRUE(run("openssl cms -engine gost -verify -binary -inform DER -in " + dir / "attached.sig" +
                        " -CAfile " + id.certPem + " -out " + dir / "out.xml",
                    &log))
        << log;
    EXPECT_EQ(readBytes(dir / "out.xml"), data);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, GostCms, ::testing::Values(256, 512));

TEST(Cms, ReadsOpensslSignedMessages) {
    TempDir dir;
    const GostIdentity id = makeGostIdentity(dir.path(), "signer", 256);
    writeBytes(dir / "data.txt", Bytes{'h', 'i'});
    // openssl signs detached by default and -nodetach embeds the content; the reader has to find
    // the certificate and the time in both layouts.
    for (const char* mode : {"", " -nodetach"}) {
        std::string log;
        ASSERT_TRUE(run("openssl cms -engine gost -sign -binary -in " + dir / "data.txt" + " -signer " +
                            id.certPem + " -inkey " + id.keyPem + " -outform DER -out " + dir / "s.der" +
                            mode,
                        &log))
            << log;
        Bytes cert;
        int64_t when = 0;
        ASSERT_TRUE(edo::readCmsSigner(readBytes(dir / "s.der"), cert, when)) << mode;
        EXPECT_EQ(cert, id.der);
        // The time comes from a separate openssl process, so it is compared with the system clock
        // and allowed to differ by up to two minutes.
        EXPECT_LE(std::abs(when - static_cast<int64_t>(time(nullptr))), 120);
    }
}

TEST(Cms, ReaderEdgeCases) {
    const Bytes cert = edo::derSequence({edo::derSequence({edo::derInteger(1)})});
    const Bytes time = edo::derAttribute("1.2.840.113549.1.9.5", edo::derUtcTime(1735689600));
    // The signer info holds just a version and the optional attributes. The reader accepts it, so
    // it does not need the signature or the signer identifier to be present.
    auto signerInfo = [&](bool withAttrs) {
        std::vector<Bytes> parts{edo::derInteger(1)};
        if (withAttrs)
            parts.push_back(edo::derContext(0, time, true));
        return edo::derSequence(parts);
    };
    auto message = [&](bool withCert, bool withAttrs) {
        std::vector<Bytes> sd{edo::derInteger(1), edo::derSetOf({edo::derSequence({edo::derOid("1.2.3")})}),
                              edo::derSequence({edo::derOid("1.2.840.113549.1.7.1")})};
        if (withCert)
            sd.push_back(edo::derContext(0, cert, true));
        sd.push_back(edo::derSetOf({signerInfo(withAttrs)}));
        return edo::derSequence(
            {edo::derOid("1.2.840.113549.1.7.2"), edo::derContext(0, edo::derSequence(sd), true)});
    };
    Bytes out;
    int64_t when = 0;
    EXPECT_FALSE(edo::readCmsSigner(message(false, true), out, when));
    EXPECT_EQ(when, 1735689600); // the time is written even without a certificate
    // The 7 is a marker: when the message carries no signing time, the call succeeds and leaves
    // the caller's value as it was.
    when = 7;
    EXPECT_TRUE(edo::readCmsSigner(message(true, false), out, when));
    EXPECT_EQ(when, 7);
    EXPECT_EQ(out, cert);
    for (const Bytes& junk :
         {Bytes{}, Bytes{0x30, 0x00}, Bytes{0x04, 0x01, 0x00}, edo::derSequence({edo::derOid("1.2")})}) {
        // Fresh variables for each input keep an earlier result from hiding a write; on failure
        // the certificate must stay empty.
        Bytes c;
        int64_t t = 0;
        EXPECT_FALSE(edo::readCmsSigner(junk, c, t));
        EXPECT_TRUE(c.empty());
    }
}

} // namespace
