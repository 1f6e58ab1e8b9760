// The store provider over a certificate store folder made at test time:
// listing, PIN handling, GOST signatures that openssl accepts, verification
// and decryption of openssl's GOST envelopes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "crypto_test_support.h"
#include "edo/core/dates.h"
#include "edo/crypto/capi_provider.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/crypto/x509.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// SetUp encrypts the locked key with this same constant that the callback later returns. The
// Cyrillic letters take two bytes each in UTF-8, so the PIN must pass through byte for byte.
const char* const kPin = "пароль-1234";

// A PIN answerer that counts its prompts.
struct PinAnswer {
    // Tests initialise this struct by position, as in {true, kPin}, so answer and pin must stay
    // the first two members in this order.
    bool answer = true;
    std::string pin;
    int asked = 0;
    std::string lastPrompt;
    // The callback captures this, so the PinAnswer must outlive it. In return, changing answer or
    // pin between calls takes effect at once, and callbacks made from one object share one
    // counter.
    edo::PinCallback callback() {
        return [this](const std::string& prompt, std::string& out) {
            ++asked;
            lastPrompt = prompt;
            out = pin;
            return answer;
        };
    }
};

// Certificates and keys are costly to make, so they are created once per suite, while each test
// gets its own store folder and provider. Tests may therefore rename or overwrite store files and
// leave unlocked keys behind without touching one another.
class StoreProvider : public ::testing::Test {
protected:
    // StoreSigning inherits this as well, so it runs once for each suite. Teardown leaves the
    // pointers dangling, and the next suite's setup assigns all four again before a test reads
    // them.
    static void SetUpTestSuite() {
        dir = new TempDir();
        plain = new GostIdentity(makeGostIdentity(dir->path(), "plain", 256));
        locked = new GostIdentity(makeGostIdentity(dir->path(), "locked", 512));
        // A separate subject gives this identity another name and INN, so a result that names the
        // wrong signer shows up.
        stranger = new GostIdentity(makeGostIdentity(dir->path(), "stranger", 256, "other_subject.cnf"));
    }
    static void TearDownTestSuite() {
        delete plain;
        delete locked;
        delete stranger;
        delete dir;
    }

    void SetUp() override {
        // The counter rises before use, giving store-1, store-2 and so on. It is static because
        // gtest builds a new fixture object for each test.
        store = *dir / ("store-" + std::to_string(++counter));
        ASSERT_TRUE(run("mkdir -p '" + store + "'"));
        // 256-bit: PEM certificate, unencrypted PEM key.
        ASSERT_TRUE(run("cp " + plain->certPem + " '" + store + "/plain.pem'"));
        // A key belongs to a certificate through the shared file stem, here plain.pem and
        // plain.key.
        writePkcs8(plain->keyPem, store + "/plain.key", "");
        // 512-bit: DER certificate, DER key encrypted with the PIN.
        writeBytes(store + "/locked.cer", locked->der);
        writePkcs8(locked->keyPem, store + "/locked.key", kPin, true);
        // Not listed: a certificate without a key, and a file that is no certificate.
        ASSERT_TRUE(run("cp " + stranger->certPem + " '" + store + "/nokey.crt'"));
        // The junk certificate has a key file beside it, so it can be left out of the list only
        // for its contents and not for a missing key.
        writeBytes(store + "/junk.cer", Bytes{'j', 'u', 'n', 'k'});
        writeBytes(store + "/junk.key", Bytes{'k'});
        // The variable is set before the provider is made, so the provider sees this folder
        // whether it reads the path on creation or later. setenv copies the string.
        setenv("EDO_CERT_STORE", store.c_str(), 1);
        provider = edo::makeCapiProvider();
    }
    void TearDown() override { unsetenv("EDO_CERT_STORE"); }

    static std::string thumb(const GostIdentity& id) { return edo::thumbprintOf(id.der); }

    static TempDir* dir;
    static GostIdentity* plain;
    static GostIdentity* locked;
    static GostIdentity* stranger;
    static int counter;
    std::string store;
    std::shared_ptr<edo::ICryptoProvider> provider;
    // Calls within one test share this status, so every check of it must directly follow the call
    // it is about.
    edo::OpStatus status;
};

TempDir* StoreProvider::dir = nullptr;
GostIdentity* StoreProvider::plain = nullptr;
GostIdentity* StoreProvider::locked = nullptr;
GostIdentity* StoreProvider::stranger = nullptr;
int StoreProvider::counter = 0;

TEST_F(StoreProvider, ListsCertificatesWithKeys) {
    EXPECT_EQ(provider->id(), "capi");
    EXPECT_EQ(provider->title(), "Папка сертификатов");
    EXPECT_TRUE(provider->available());
    const auto list = provider->certificates(status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 2u);
    // SetUp writes plain.pem first, yet locked.cer is expected first, which tells name order from
    // creation order.
    EXPECT_EQ(list[0].thumbprint, thumb(*locked)); // file-name order
    EXPECT_EQ(list[1].thumbprint, thumb(*plain));
    for (const auto& c : list) {
        EXPECT_EQ(c.provider, "capi");
        EXPECT_FALSE(c.providerName.empty());
        EXPECT_TRUE(c.token.empty());
        // This holds for the locked certificate too: a key counts as present before any PIN has
        // been entered.
        EXPECT_TRUE(c.hasPrivateKey);
        EXPECT_EQ(c.inn, "7712345678");
        EXPECT_EQ(c.kpp, "771201001");
    }
    EXPECT_EQ(list[1].der, plain->der);
}

TEST_F(StoreProvider, WithoutStore) {
    writeBytes(*dir / "a-file", Bytes{'x'});
    // A path below a regular file cannot be opened or created by any user, root included, so the
    // failure does not depend on the account that runs the tests.
    setenv("EDO_CERT_STORE", (*dir / "a-file/store").c_str(), 1);
    // A new provider is needed because the fixture's one was made while the variable still named a
    // good folder.
    auto none = edo::makeCapiProvider();
    EXPECT_FALSE(none->available());
    EXPECT_TRUE(none->certificates(status).empty());
    EXPECT_EQ(status.code, 1);
    // The folder is named, and why it did not open is said in words.
    EXPECT_EQ(status.message, "Папка сертификатов " + (*dir / "a-file/store") + " недоступна.");
    EXPECT_EQ(status.detail, "папка сертификатов не открывается: нет прав или на её месте файл");
    EXPECT_FALSE(none->unlock("AB", {}, status));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "Сертификат не найден в папке сертификатов.");
    EXPECT_EQ(status.detail, "AB");
    // An empty result is how signing and decryption report failure; the reason is in status. The
    // code matches unlock's, but the message is worded differently.
    EXPECT_TRUE(none->signDetached("AB", {1}, status).empty());
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "Сертификат не найден.");
    EXPECT_TRUE(none->decrypt("AB", {1}, status).empty());
    EXPECT_EQ(status.code, 2);
}

TEST_F(StoreProvider, UnlockAsksOnlyForLockedKeys) {
    PinAnswer answer;
    EXPECT_TRUE(provider->unlock(thumb(*plain), answer.callback(), status));
    EXPECT_EQ(answer.asked, 0);

    // The stranger's certificate is in the store as nokey.crt, but without a key it counts as not
    // found, code 2, and not as a key that failed to open, code 6.
    EXPECT_FALSE(provider->unlock(thumb(*stranger), answer.callback(), status));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.detail, thumb(*stranger));

    answer.pin = "wrong";
    EXPECT_FALSE(provider->unlock(thumb(*locked), answer.callback(), status));
    // One prompt in total: the plain and the keyless certificate asked nothing, and a wrong PIN is
    // not asked for again within the same call.
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(answer.lastPrompt, "Введите PIN носителя для сертификата " + thumb(*locked));
    EXPECT_EQ(status.code, 6);
    EXPECT_EQ(status.message, "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.");
    // The cause in words; the number only in the trace.
    EXPECT_EQ(status.detail, "неверный PIN-код (пароль ключа)");

    answer.answer = false; // cancelled
    EXPECT_FALSE(provider->unlock(thumb(*locked), answer.callback(), status));
    EXPECT_EQ(status.code, 6);
    answer.answer = true;
    answer.pin = ""; // an empty PIN counts as not entered
    EXPECT_FALSE(provider->unlock(thumb(*locked), answer.callback(), status));
    EXPECT_EQ(status.code, 6);
    // With no callback there is nobody to ask, and the call must fail with the same code as a
    // refused PIN.
    EXPECT_FALSE(provider->unlock(thumb(*locked), {}, status));
    EXPECT_EQ(status.code, 6);

    answer.pin = kPin;
    EXPECT_TRUE(provider->unlock(thumb(*locked), answer.callback(), status));
    EXPECT_EQ(status.code, 0);
    // The refused attempts raised the counter too, so the test compares with a snapshot and not
    // with a fixed number.
    const int asked = answer.asked;
    EXPECT_TRUE(provider->unlock(thumb(*locked), answer.callback(), status));
    EXPECT_EQ(answer.asked, asked); // the second unlock asks nothing
}

// StoreProvider already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base. False picks the 256-bit
// plain key, true the 512-bit locked one.
class StoreSigning : public StoreProvider, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreSigning, SignaturesPassOpensslVerify) {
    const bool is512 = GetParam();
    const GostIdentity& id = is512 ? *locked : *plain;
    PinAnswer answer{true, kPin};
    ASSERT_TRUE(provider->unlock(thumb(id), answer.callback(), status)) << status.message;
    const std::string text = "<Файл>документ</Файл>";
    const Bytes data(text.begin(), text.end());
    const Bytes sig = provider->signDetached(thumb(id), data, status);
    ASSERT_FALSE(sig.empty()) << status.message << " " << status.detail;
    writeBytes(*dir / "data.xml", data);
    writeBytes(*dir / "data.sig", sig);
    std::string log;
    EXPECT_TRUE(opensslVerifyDetached(*dir / "data.sig", *dir / "data.xml", id.certPem, &log)) << log;

    // The digest follows the key: GOST R 34.11-2012 with 512 or 256 bits.
    const Bytes digestOid = edo::derOid(is512 ? "1.2.643.7.1.1.2.3" : "1.2.643.7.1.1.2.2");
    // The needle is the whole encoded OID, tag and length included, so it can be found in the
    // message without parsing it.
    EXPECT_NE(std::search(sig.begin(), sig.end(), digestOid.begin(), digestOid.end()), sig.end());
    // This value takes only the certificate, so the same form of certificate hash is expected for
    // both key sizes, unlike the message digest.
    const Bytes certV2 = edo::signingCertificateV2Value(id.der);
    EXPECT_NE(std::search(sig.begin(), sig.end(), certV2.begin(), certV2.end()), sig.end());

    edo::VerifyResult v = provider->verify(data, sig, status);
    EXPECT_TRUE(v.valid) << v.note;
    EXPECT_EQ(v.signer.thumbprint, thumb(id));
    EXPECT_EQ(v.signer.subject, "Иванов Иван Иванович");
    EXPECT_EQ(v.signer.inn, "7712345678");
    EXPECT_GT(v.signer.validTo, 0);
    // The time is stamped during signing and compared with a later reading of the clock, hence the
    // tolerance of 60 seconds.
    EXPECT_NEAR(double(v.signingTime), double(edo::now()), 60.0);
    EXPECT_TRUE(v.note.empty());

    const Bytes changed{'x'};
    v = provider->verify(changed, sig, status);
    EXPECT_FALSE(v.valid);
    // A bad signature is a result and not a failed operation: status stays 0, valid is false, and
    // the signer is still filled in so that the caller can name them.
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(v.note, "Подпись не прошла проверку: данные изменены после подписи.");
    EXPECT_EQ(v.signer.thumbprint, thumb(id));

    // Empty content is the edge case for an attached signature. openssl gets no separate content
    // file here, so the message itself must carry the zero-length content.
    const Bytes attached = provider->signAttached(thumb(id), {}, status);
    ASSERT_FALSE(attached.empty());
    writeBytes(*dir / "attached.sig", attached);
    EXPECT_TRUE(run("openssl cms -engine gost -verify -binary -inform DER -in " + *dir / "attached.sig" +
                        " -CAfile " + id.certPem + " -out /dev/null",
                    &log))
        << log;
}

INSTANTIATE_TEST_SUITE_P(KeySizes, StoreSigning, ::testing::Values(false, true));

TEST_F(StoreProvider, LockedKeyDoesNotSignUntilUnlocked) {
    // signDetached takes no PIN callback, so it cannot prompt. A locked key has to go through
    // unlock first, on the same provider.
    EXPECT_TRUE(provider->signDetached(thumb(*locked), {1}, status).empty());
    EXPECT_EQ(status.code, 6);
    EXPECT_EQ(status.message, "Подпись не создана. Проверьте, вставлен ли носитель и верен ли PIN.");
    EXPECT_EQ(status.detail,
              "нет закрытого ключа сертификата: рядом с файлом сертификата нет файла .key с тем же "
              "именем, или в нём ключ другого сертификата");
    EXPECT_TRUE(provider->signDetached(thumb(*stranger), {1}, status).empty());
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "Сертификат не найден.");
}

TEST_F(StoreProvider, VerifiesOpensslSignature) {
    writeBytes(*dir / "v.txt", Bytes{'o', 'k'});
    std::string log;
    ASSERT_TRUE(run("openssl cms -engine gost -sign -binary -in " + *dir / "v.txt" + " -signer " +
                        stranger->certPem + " -inkey " + stranger->keyPem + " -outform DER -out " +
                        *dir / "v.sig",
                    &log))
        << log;
    // verify receives no thumbprint. openssl puts the signer's certificate into the message by
    // default, and the signer needs no private key in the store.
    const edo::VerifyResult v = provider->verify({'o', 'k'}, readBytes(*dir / "v.sig"), status);
    EXPECT_TRUE(v.valid) << v.note;
    EXPECT_EQ(v.signer.subject, "Петров Пётр");
    EXPECT_EQ(v.signer.inn, "500100732259");
    // These two bytes are an empty SEQUENCE: well-formed DER, but no CMS message. The note differs
    // from the one for changed data, and the signing time stays zero.
    const edo::VerifyResult junk = provider->verify({'o', 'k'}, {0x30, 0x00}, status);
    EXPECT_FALSE(junk.valid);
    EXPECT_EQ(junk.signingTime, 0);
    EXPECT_EQ(junk.note, "Подпись не прошла проверку: сертификат или сообщение не разобраны.");
}

TEST_F(StoreProvider, DecryptsGostEnvelopes) {
    const std::string secret = "ответ оператора";
    writeBytes(*dir / "secret.txt", Bytes(secret.begin(), secret.end()));
    // Each call overwrites env.der, so the lambda returns the bytes and the tests keep those. It
    // uses EXPECT_TRUE because ASSERT_TRUE returns void and would not compile in a lambda that
    // returns Bytes.
    auto envelope = [&](const GostIdentity& to) {
        std::string log;
        EXPECT_TRUE(run("openssl cms -engine gost -encrypt -binary -gost89 -in " + *dir / "secret.txt" +
                            " -outform DER -out " + *dir / "env.der " + to.certPem,
                        &log))
            << log;
        return readBytes(*dir / "env.der");
    };
    EXPECT_EQ(provider->decrypt(thumb(*plain), envelope(*plain), status),
              Bytes(secret.begin(), secret.end()));
    EXPECT_EQ(status.code, 0);

    const Bytes forStranger = envelope(*stranger);
    EXPECT_TRUE(provider->decrypt(thumb(*plain), forStranger, status).empty());
    EXPECT_EQ(status.code, 4);
    EXPECT_EQ(status.message, "Ответ зашифрован не на этот сертификат или его ключа нет на компьютере.");
    EXPECT_EQ(status.detail, "сообщение зашифровано не на сертификат из папки сертификатов");

    EXPECT_TRUE(provider->decrypt(thumb(*plain), {}, status).empty());
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Пустое зашифрованное сообщение.");

    // The recipient is in the store but its key is still locked, which gives code 7, while a
    // foreign recipient gives code 4. The same bytes decrypt after unlock, so the key was the only
    // obstacle.
    const Bytes forLocked = envelope(*locked);
    EXPECT_TRUE(provider->decrypt(thumb(*locked), forLocked, status).empty());
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(status.message,
              "Не удалось расшифровать ответ. Проверьте, вставлен ли носитель и верен ли PIN.");
    PinAnswer answer{true, kPin};
    ASSERT_TRUE(provider->unlock(thumb(*locked), answer.callback(), status));
    EXPECT_EQ(provider->decrypt(thumb(*locked), forLocked, status), Bytes(secret.begin(), secret.end()));
}

TEST_F(StoreProvider, FindsCertificateAddedAfterListing) {
    // Listing first lets the provider load the folder in its old state. The later unlock and
    // signing use the same provider with no new listing, so a stale list would make them fail.
    EXPECT_EQ(provider->certificates(status).size(), 2u);
    // The rename gives the certificate the stem of the key written next; as nokey.crt it would not
    // pair with stranger.key.
    ASSERT_TRUE(run("mv '" + store + "/nokey.crt' '" + store + "/stranger.crt'"));
    writePkcs8(stranger->keyPem, store + "/stranger.key", "");
    PinAnswer answer;
    EXPECT_TRUE(provider->unlock(thumb(*stranger), answer.callback(), status)) << status.message;
    EXPECT_FALSE(provider->signDetached(thumb(*stranger), {1, 2, 3}, status).empty());
}

TEST_F(StoreProvider, KeyOfAnotherCertificateDoesNotOpen) {
    // Both keys are 256-bit, so the size cannot tell them apart; the provider has to match the key
    // against the certificate.
    writePkcs8(stranger->keyPem, store + "/plain.key", ""); // the wrong key beside the certificate
    auto fresh = edo::makeCapiProvider();
    EXPECT_FALSE(fresh->unlock(thumb(*plain), {}, status));
    // A key file is present here, so the code is 6; a certificate with no key file at all gives 2.
    EXPECT_EQ(status.code, 6);
    EXPECT_TRUE(fresh->signDetached(thumb(*plain), {1}, status).empty());
    EXPECT_EQ(status.code, 6);
}

TEST(StoreProviderValue, SigningCertificateV2Encoding) {
    const Bytes v = edo::signingCertificateV2Value({});
    ASSERT_EQ(v.size(), 40u);
    // The lengths nest around a 32-byte hash: 0x20 is the hash, 0x22 adds its two-byte header,
    // 0x24 and 0x26 add one SEQUENCE header each, and the outermost header makes 40. No hash
    // algorithm is named, which in this structure means SHA-256.
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 8), (Bytes{0x30, 0x26, 0x30, 0x24, 0x30, 0x22, 0x04, 0x20}));
    EXPECT_EQ(edo::toHex(Bytes(v.begin() + 8, v.end()), false),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
