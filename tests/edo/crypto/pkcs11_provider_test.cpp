// The token provider over real PKCS#11 modules: SoftHSM2 for listing, login
// and the paths without GOST, the GOST test module for signing.
#include <gtest/gtest.h>

#include "edo/core/trace.h"
#include "edo/crypto/pkcs11_provider.h"
#include "edo/crypto/x509.h"
#include "token_test_support.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// Drives the token provider through listing, unlocking, signing and verifying, and checks the
// status code and message of each outcome. The working order is certificates, then unlock, then a
// signature with the same thumbprint; several checks leave that order on purpose to pin down the
// error codes. Pin supplies the PIN callback: it hands out value, returns answer and records the
// prompt. The callback holds a pointer to its Pin, so the Pin has to outlive it. Each signing test
// writes its own token configuration and then makes a provider.
struct Pin {
    std::string value;
    bool answer = true;
    int asked = 0;
    std::string prompt;
    edo::PinCallback callback() {
        return [this](const std::string& p, std::string& out) {
            ++asked;
            prompt = p;
            out = value;
            return answer;
        };
    }
};

// The folder and the three identities are made once for the suite, since each identity takes three
// openssl runs. Tests share them, so files written into dir have names of their own or are
// overwritten; only status is new for each test.
class TokenProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        a256 = new GostIdentity(makeGostIdentity(dir->path(), "a256", 256));
        b512 = new GostIdentity(makeGostIdentity(dir->path(), "b512", 512));
        other = new GostIdentity(makeGostIdentity(dir->path(), "other", 256, "other_subject.cnf"));
        // Only the certificate of a256 goes onto the SoftHSM token, without a key.
        makeSoftHsmToken(dir->path() + "/hsm", "edo-test", "1234", dir->path() + "/a256.der");
    }
    // The identities hold just paths and bytes, while deleting dir removes the files themselves,
    // so nothing may use those paths after this.
    static void TearDownTestSuite() {
        delete a256;
        delete b512;
        delete other;
        delete dir;
    }
    static std::string thumb(const GostIdentity& id) { return edo::thumbprintOf(id.der); }

    static TempDir* dir;
    static GostIdentity* a256;
    static GostIdentity* b512;
    static GostIdentity* other;
    edo::OpStatus status;
};
TempDir* TokenProvider::dir = nullptr;
GostIdentity* TokenProvider::a256 = nullptr;
GostIdentity* TokenProvider::b512 = nullptr;
GostIdentity* TokenProvider::other = nullptr;

// Walks one provider through its states: not listed, listed, failed logins, unlocked. Each step
// relies on the state left by the one before, so the order of the checks matters.
TEST_F(TokenProvider, SoftHsmListsLogsInAndHasNoGostDigest) {
    auto provider = edo::makePkcs11Provider(softHsmModule(), "SoftHSM");
    ASSERT_TRUE(provider->available());
    EXPECT_EQ(provider->id(), "pkcs11");
    EXPECT_EQ(provider->title(), "SoftHSM");

    Pin pin{"1234"};
    EXPECT_FALSE(provider->unlock(thumb(*a256), pin.callback(), status)); // not listed yet
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "Сертификат не найден на подключённых токенах.");

    const auto list = provider->certificates(status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].thumbprint, thumb(*a256));
    EXPECT_EQ(list[0].token, "edo-test"); // blank padding removed
    EXPECT_EQ(list[0].provider, "pkcs11");
    EXPECT_EQ(list[0].providerName, "SoftHSM");
    // The flag is set although the token holds only a certificate, so it does not prove that a key
    // exists; a missing key shows up when signing.
    EXPECT_TRUE(list[0].hasPrivateKey);
    EXPECT_EQ(list[0].inn, "7712345678");

    Pin wrong{"0000"};
    EXPECT_FALSE(provider->unlock(thumb(*a256), wrong.callback(), status));
    EXPECT_EQ(status.code, 6);
    EXPECT_EQ(status.message, "Неверный PIN-код.");
    // 160 is 0xA0, the PKCS#11 code CKR_PIN_INCORRECT, passed on in decimal.
    EXPECT_EQ(status.detail, "CK_RV=160");
    EXPECT_EQ(wrong.prompt, "Введите PIN-код токена «SoftHSM»");

    // Having no callback at all and a callback that returns false both count as a cancelled login,
    // code 5, unlike a wrong PIN, which is code 6.
    EXPECT_FALSE(provider->unlock(thumb(*a256), {}, status));
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(status.message, "Подписание отменено: PIN не введён.");
    // The right PIN is still written to the output, so the returned false alone stops the login.
    pin.answer = false;
    EXPECT_FALSE(provider->unlock(thumb(*a256), pin.callback(), status));
    EXPECT_EQ(status.code, 5);

    // None of the failed attempts may leave the certificate unlocked.
    EXPECT_TRUE(provider->signDetached(thumb(*a256), {1}, status).empty());
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(status.message, "Контейнер не разблокирован.");

    pin.answer = true;
    ASSERT_TRUE(provider->unlock(thumb(*a256), pin.callback(), status)) << status.detail;
    // The token has neither the GOST digest nor a private key; the digest is the one reported, as
    // code 7 rather than code 2.
    EXPECT_TRUE(provider->signDetached(thumb(*a256), {1}, status).empty());
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(status.message, "Токен не поддерживает ГОСТ Р 34.11-2012.");

    EXPECT_TRUE(provider->decrypt(thumb(*a256), {1}, status).empty());
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.message,
              "Расшифровка ключом токена не поддерживается — нужен сертификат с ключом в папке сертификатов "
              "программы.");
}

TEST_F(TokenProvider, GostModuleSignaturesPassOpensslVerify) {
    TestToken token;
    // The last field is the object id that ties a certificate to its key: 01 for the 256-bit pair,
    // 02 for the 512-bit one.
    token.lines = {"cert " + a256->certPem + " 01", "key " + a256->keyPem + " 01",
                   "cert " + b512->certPem + " 02", "key " + b512->keyPem + " 02"};
    // Has to come before the provider is made, because it sets the environment variable that tells
    // the module which file to read.
    token.write(*dir / "token.conf");
    auto provider = edo::makePkcs11Provider(gostModule(), "ГОСТ-токен");
    ASSERT_TRUE(provider->available());
    ASSERT_EQ(provider->certificates(status).size(), 2u);
    const std::string text = "<Файл/>";
    const Bytes data(text.begin(), text.end());
    writeBytes(*dir / "token-data.xml", data);
    for (const GostIdentity* id : {a256, b512}) {
        Pin pin{"4321"};
        ASSERT_TRUE(provider->unlock(thumb(*id), pin.callback(), status)) << status.detail;
        const Bytes sig = provider->signDetached(thumb(*id), data, status);
        ASSERT_FALSE(sig.empty()) << status.message;
        writeBytes(*dir / "token.sig", sig);
        std::string log;
        // The certificate is self-signed, so it also serves as the CA file.
        EXPECT_TRUE(opensslVerifyDetached(*dir / "token.sig", *dir / "token-data.xml", id->certPem, &log))
            << log;
        // The digest follows the key size: the OID ending in 2.2 is the 256-bit GOST R 34.11-2012
        // hash and the one ending in 2.3 the 512-bit one.
        const Bytes oid = edo::derOid(id == b512 ? "1.2.643.7.1.1.2.3" : "1.2.643.7.1.1.2.2");
        // Looks for the encoded OID as plain bytes anywhere in the container, without parsing it.
        EXPECT_NE(std::search(sig.begin(), sig.end(), oid.begin(), oid.end()), sig.end());

        const Bytes attached = provider->signAttached(thumb(*id), data, status);
        writeBytes(*dir / "token-attached.sig", attached);
        // The signed data is inside this container, so the command has no -content, unlike the
        // detached check.
        EXPECT_TRUE(run("openssl cms -engine gost -verify -binary -inform DER -in " +
                            *dir / "token-attached.sig" + " -CAfile " + id->certPem + " -out /dev/null",
                        &log))
            << log;

        const edo::VerifyResult v = provider->verify(data, sig, status);
        // Not valid even though openssl accepts the same signature: this provider examines only
        // the make-up of the container, as its note says. Code 0 tells that the examination itself
        // went through, so callers have to read valid and status separately.
        EXPECT_FALSE(v.valid);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(v.signer.thumbprint, thumb(*id));
        EXPECT_EQ(v.signer.subject, "Иванов Иван Иванович");
        EXPECT_GT(v.signingTime, 0);
        // rfind with position 0 tests for a prefix, so the rest of the note may change freely.
        EXPECT_EQ(v.note.rfind("Через PKCS#11 доступна проверка состава контейнера", 0), 0u);
    }
    // The session belongs to the certificate unlocked last.
    EXPECT_TRUE(provider->signDetached(thumb(*a256), data, status).empty());
    EXPECT_EQ(status.code, 5);
    // The XML text stands in the place of the signature and is no CMS container.
    EXPECT_EQ(provider->verify(data, data, status).note, "Контейнер подписи не разобран.");
}

// Without CKA_ID the key is matched by its public key: never the first key
// the token happens to find, and no key at all gives code 2.
TEST_F(TokenProvider, KeyWithoutIdIsMatchedByPublicKey) {
    TestToken token;
    // The dash leaves the id out. The key of b512 stands before that of a256, so taking the first
    // key would give a signature that openssl rejects, and the certificate of other has no key at
    // all.
    token.lines = {"cert " + a256->certPem + " -", "cert " + other->certPem + " -",
                   "key " + b512->keyPem + " -", "key " + a256->keyPem + " -"};
    token.write(*dir / "token-noid.conf");
    auto provider = edo::makePkcs11Provider(gostModule(), "ГОСТ-токен");
    ASSERT_EQ(provider->certificates(status).size(), 2u);
    Pin pin{"4321"};
    ASSERT_TRUE(provider->unlock(thumb(*a256), pin.callback(), status));
    const Bytes data{'d'};
    const Bytes sig = provider->signDetached(thumb(*a256), data, status);
    ASSERT_FALSE(sig.empty()) << status.message;
    writeBytes(*dir / "noid.bin", data);
    writeBytes(*dir / "noid.sig", sig);
    std::string log;
    EXPECT_TRUE(opensslVerifyDetached(*dir / "noid.sig", *dir / "noid.bin", a256->certPem, &log)) << log;

    // The login still succeeds, since the PIN opens the token and not one key; the missing key is
    // noticed only when signing.
    ASSERT_TRUE(provider->unlock(thumb(*other), pin.callback(), status));
    EXPECT_TRUE(provider->signDetached(thumb(*other), data, status).empty());
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "На токене нет закрытого ключа для этого сертификата.");
}

// A bare file name, a path with no file and a real library without the PKCS#11 entry point all
// look the same to the caller. Only the trace line tells a failed load from a missing
// C_GetFunctionList.
TEST_F(TokenProvider, LibrariesThatCannotBeUsed) {
    TempDir traceDir;
    edo::setTraceFile(traceDir / "trace.log");
    const struct {
        std::string library;
        std::string line;
    } cases[] = {
        {"libsofthsm2.so", "[edo] pkcs11: библиотека не загрузилась: libsofthsm2.so"},
        {"/nonexistent/lib.so", "[edo] pkcs11: библиотека не загрузилась: /nonexistent/lib.so"},
        {"/usr/lib/x86_64-linux-gnu/libz.so.1",
         "[edo] pkcs11: в библиотеке нет C_GetFunctionList: /usr/lib/x86_64-linux-gnu/libz.so.1"},
    };
    for (const auto& c : cases) {
        auto provider = edo::makePkcs11Provider(c.library, "X");
        EXPECT_FALSE(provider->available());
        EXPECT_TRUE(provider->certificates(status).empty());
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(status.message, "Библиотека токена не загрузилась: X");
        EXPECT_EQ(status.detail, c.library);
        EXPECT_FALSE(provider->unlock("AA", {}, status));
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(status.message, "Токен недоступен.");
        // Signing asks first whether the certificate is unlocked, so it gives code 5 here and not
        // the code 1 of the other calls.
        EXPECT_TRUE(provider->signDetached("AA", {1}, status).empty());
        EXPECT_EQ(status.code, 5);
        // Comparing the last line also shows that the failed calls above add nothing to the trace
        // after the load error.
        EXPECT_EQ(traceLines(traceDir / "trace.log").back(), c.line);
    }
    // traceDir is removed at the end of this test, so the trace must not go on pointing into it.
    edo::setTraceFile("");
}

// One library, two provider objects: initialised once, finalised with its last user.
TEST_F(TokenProvider, SharedLibraryIsFinalisedWithItsLastUser) {
    TestToken token;
    token.lines = {"cert " + a256->certPem + " 01", "key " + a256->keyPem + " 01"};
    token.write(*dir / "token-shared.conf");
    // The test holds its own reference, so the counters outlive the providers.
    void* keep = dlopen(gostModule(), RTLD_NOW);
    // The counters live in the module and testModuleCounter returns 0 when it is not loaded, so
    // without this reference the check after the last provider would have nothing to read.
    ASSERT_NE(keep, nullptr);
    auto first = edo::makePkcs11Provider(gostModule(), "ГОСТ-токен");
    // Taken once the first provider exists. The checks below compare differences, so calls counted
    // earlier do not matter.
    const unsigned long inits = testModuleCounter("TestToken_InitializeCalls");
    const unsigned long finals = testModuleCounter("TestToken_FinalizeCalls");
    auto second = edo::makePkcs11Provider(gostModule(), "ГОСТ-токен");
    EXPECT_TRUE(second->available());
    EXPECT_EQ(testModuleCounter("TestToken_InitializeCalls"), inits);
    first.reset();
    // Dropping one of two users must not finalise the library; listing, unlocking and signing
    // through the other one prove that it still works.
    EXPECT_EQ(testModuleCounter("TestToken_FinalizeCalls"), finals);
    ASSERT_EQ(second->certificates(status).size(), 1u);
    Pin pin{"4321"};
    ASSERT_TRUE(second->unlock(thumb(*a256), pin.callback(), status));
    EXPECT_FALSE(second->signDetached(thumb(*a256), {1}, status).empty()) << status.message;
    second.reset();
    // The last user is gone, so exactly one finalise call is added.
    EXPECT_EQ(testModuleCounter("TestToken_FinalizeCalls"), finals + 1);
    // A new user initialises it again.
    auto third = edo::makePkcs11Provider(gostModule(), "ГОСТ-токен");
    EXPECT_EQ(testModuleCounter("TestToken_InitializeCalls"), inits + 1);
    third.reset();
    dlclose(keep);
}

} // namespace
