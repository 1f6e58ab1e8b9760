// The built-in test provider.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto_test_support.h"
#include "edo/core/dates.h"
#include "edo/core/trace.h"
#include "edo/crypto/certificate_helpers.h"
#include "edo/crypto/cms.h"
#include "edo/crypto/crypto_provider.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// Checks the built-in test provider, which works without a token: its fixed signer certificate,
// its placeholder signatures and its simple envelope format. Each test makes its own provider. The
// certificate's thumbprint links the calls, as listing returns it, signing takes it and
// verification reports it for the signer. Error codes and notes are compared exactly, because
// callers tell a refusal from an empty result by them.
TEST(TestProvider, CertificateAndTraceLines) {
    TempDir dir;
    edo::setTraceFile(dir / "trace.log");
    auto provider = edo::makeTestProvider();
    // Tracing is on only while the provider is made, so the file holds exactly the two lines of
    // that step.
    edo::setTraceFile("");
    EXPECT_EQ(readText(dir / "trace.log"),
              "[edo] makeTestProvider: собираю тестовый сертификат\n[edo] makeTestProvider: готов\n");
    EXPECT_EQ(provider->id(), "test");
    EXPECT_EQ(provider->title(), "Тестовая подпись (без СКЗИ)");
    EXPECT_TRUE(provider->available());

    edo::OpStatus status;
    // A leftover code shows that a successful call resets the status to 0.
    status.code = 9;
    const auto list = provider->certificates(status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 1u);
    const edo::CertificateInfo& c = list[0];
    EXPECT_EQ(c.subject, "Тестовый подписант");
    EXPECT_EQ(c.issuer, "Тестовый УЦ (не для боевой работы)");
    EXPECT_EQ(c.inn, "7712345678");
    EXPECT_EQ(c.organization, "ООО «Тестовая организация»");
    EXPECT_EQ(c.position, "Генеральный директор");
    EXPECT_EQ(c.ogrn, "1157746123456");
    EXPECT_FALSE(c.email.empty());
    EXPECT_EQ(c.provider, "test");
    EXPECT_EQ(c.providerName, "Тестовая подпись (без СКЗИ)");
    EXPECT_TRUE(c.hasPrivateKey);
    EXPECT_EQ(c.thumbprint, edo::thumbprintOf(c.der));
    // 31536000 seconds are 365 days; the tolerance of 5 seconds covers the time between making the
    // certificate and this check.
    EXPECT_NEAR(double(c.validTo - edo::now()), 31536000.0, 5.0);
    EXPECT_FALSE(c.isExpired());

    // The certificate itself, as the DER parser reads it.
    edo::ParsedCertificate p;
    ASSERT_TRUE(edo::parseCertificate(c.der, p));
    EXPECT_EQ(p.subjectCommonName, "Тестовый подписант");
    EXPECT_EQ(p.issuerCommonName, "Тестовый УЦ");
    // The certificate carries the ten-digit INN padded with two zeros to twelve digits, while the
    // listing above gives 7712345678.
    EXPECT_EQ(p.innAttribute, "007712345678");
    EXPECT_EQ(p.serialNumber, Bytes{1});
    EXPECT_EQ(p.signatureAlgorithm, "1.2.643.7.1.1.3.2");
    EXPECT_EQ(p.keyAlgorithm, "1.2.643.7.1.1.1.1");
    // The validity period is one day longer than the 365 days counted from now, so it starts a day
    // in the past.
    EXPECT_EQ(p.notAfter - p.notBefore, 86400 + 31536000);
}

TEST(TestProvider, SignsWithSha1PlaceholdersAndVerifiesAnyContainer) {
    auto provider = edo::makeTestProvider();
    edo::OpStatus status;
    // Neither a known thumbprint nor a PIN callback is needed to unlock.
    EXPECT_TRUE(provider->unlock("whatever", {}, status));
    const std::string thumbprint = provider->certificates(status)[0].thumbprint;

    const Bytes empty = provider->signDetached(thumbprint, {}, status);
    EXPECT_EQ(status.code, 0);
    // Empty data is signed like any other: the container holds the SHA-1 of zero bytes.
    const Bytes sha1OfNothing = edo::sha1({});
    EXPECT_NE(std::search(empty.begin(), empty.end(), sha1OfNothing.begin(), sha1OfNothing.end()),
              empty.end());

    const Bytes data{'a', 'b', 'c'};
    const Bytes attached = provider->signAttached("", data, status);
    EXPECT_NE(std::search(attached.begin(), attached.end(), data.begin(), data.end()), attached.end());

    edo::VerifyResult v = provider->verify(data, attached, status);
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.signer.thumbprint, thumbprint);
    EXPECT_EQ(v.signer.subject, "Тестовый подписант");
    EXPECT_EQ(v.signer.provider, "test");
    EXPECT_NEAR(double(v.signingTime), double(edo::now()), 5.0);
    EXPECT_EQ(v.note, "Тестовая подпись: юридической силы не имеет.");

    // Bytes that are no container give a negative result with a note, but status stays 0, as the
    // check itself did not fail.
    v = provider->verify(data, data, status);
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(v.note, "Контейнер подписи не разобран.");
    EXPECT_EQ(status.code, 0);
}

TEST(TestProvider, DecryptsOnlyItsOwnEnvelope) {
    auto provider = edo::makeTestProvider();
    edo::OpStatus status;
    // An envelope is the word TESTENV, the thumbprint and the content, with colons between them.
    const std::string prefix = "TESTENV:ABC:";
    Bytes envelope(prefix.begin(), prefix.end());
    // Empty content is a success that returns no bytes, so only the status code tells it from a
    // refusal.
    EXPECT_TRUE(provider->decrypt("ABC", envelope, status).empty());
    EXPECT_EQ(status.code, 0);
    envelope.push_back('x');
    EXPECT_EQ(provider->decrypt("ABC", envelope, status), Bytes{'x'});
    // The first has another thumbprint; the second, with 10 characters, is shorter than the
    // 12-character prefix and must be refused without reading past its end.
    for (const std::string& other : {std::string("TESTENV:ABD:x"), std::string("TESTENV:AB")}) {
        EXPECT_TRUE(provider->decrypt("ABC", Bytes(other.begin(), other.end()), status).empty());
        EXPECT_EQ(status.code, 4);
        EXPECT_EQ(status.message, "Ответ зашифрован не на этот сертификат или его ключа нет на компьютере.");
    }
}

} // namespace
