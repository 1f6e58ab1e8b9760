// The certificate store layer on its own: where the store lies, what it
// lists, and the error numbers of key acquisition and signing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/store/cert_store.h"
#include "platform/store/gost_engine.h"
#include "tests/edo/crypto/crypto_test_support.h"

namespace {

namespace ps = platform::store;
using namespace edo::testing;

// Clears the named variables for the life of the object and puts the old state back on
// destruction, also when an ASSERT leaves the test early. Without it a variable set by the
// developer or by another test would decide the folder checked here.
struct EnvGuard {
    explicit EnvGuard(std::vector<std::string> names) : names(std::move(names)) {
        // The loop must go through the member: the parameter of the same name has already been
        // moved from.
        for (const auto& n : this->names) {
            const char* v = std::getenv(n.c_str());
            // The flag tells an unset variable from one set to the empty string, so the destructor
            // can choose between setenv and unsetenv.
            saved.emplace_back(v != nullptr, v ? v : "");
            unsetenv(n.c_str());
        }
    }
    ~EnvGuard() {
        for (size_t i = 0; i < names.size(); ++i)
            if (saved[i].first)
                setenv(names[i].c_str(), saved[i].second.c_str(), 1);
            else
                unsetenv(names[i].c_str());
    }
    std::vector<std::string> names;
    // Parallel to `names`: entry i holds the state of names[i].
    std::vector<std::pair<bool, std::string>> saved;
};

// The variables are set from the weakest to the strongest and none is cleared in between, so each
// check proves that the new one wins over those before it. The first three get a subfolder
// appended, while EDO_CERT_STORE is taken as the folder itself.
TEST(CertStore, FolderResolution) {
    EnvGuard guard({"EDO_CERT_STORE", "EDO_DATA_DIR", "XDG_DATA_HOME", "HOME"});
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(ps::storeFolder(), "/home/u/.local/share/Ulmar/Улмар ЭДО/certstore");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(ps::storeFolder(), "/data/Ulmar/Улмар ЭДО/certstore");
    setenv("EDO_DATA_DIR", "/edo", 1);
    EXPECT_EQ(ps::storeFolder(), "/edo/certstore");
    setenv("EDO_CERT_STORE", "/store", 1);
    EXPECT_EQ(ps::storeFolder(), "/store");
}

TEST(CertStore, OpensAndCreatesAPrivateFolder) {
    ASSERT_TRUE(ps::ensureGostEngine());
    TempDir dir;
    auto store = ps::CertStore::open(dir / "a/b/certstore");
    ASSERT_NE(store, nullptr);
    struct stat st {};
    ASSERT_EQ(stat((dir / "a/b/certstore").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A plain file in the place of a parent folder makes creation impossible, and open answers
    // with null.
    writeBytes(dir / "file", {1});
    EXPECT_EQ(ps::CertStore::open(dir / "file/certstore"), nullptr);
}

TEST(CertStore, ListsCertificatesAndKeyLinks) {
    TempDir dir;
    const GostIdentity id = makeGostIdentity(dir.path(), "id", 256);
    const std::string folder = dir / "store";
    auto store = ps::CertStore::open(folder);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(
        run("cp " + id.certPem + " " + folder + "/b.PEM && cp " + id.keyPem + " " + folder + "/b.key"));
    writeBytes(folder + "/a.der", id.der);
    writeBytes(folder + "/c.txt", id.der); // not a certificate file name
    writeBytes(folder + "/d.cer", {0x30}); // not a certificate
    // The folder e.key has the name a key file would have, beside a valid certificate e.crt.
    ASSERT_TRUE(run("mkdir " + folder + "/e.key && cp " + id.certPem + " " + folder + "/e.crt"));
    const auto list = store->enumerate();
    ASSERT_EQ(list.size(), 3u);
    // The list comes sorted by name, although b was written before a. The extension is matched
    // without regard to case (b.PEM) and is cut from the name.
    EXPECT_EQ(list[0].name, "a");
    EXPECT_TRUE(list[0].keyPath.empty());
    EXPECT_EQ(list[1].name, "b");
    EXPECT_EQ(list[1].keyPath, folder + "/b.key");
    EXPECT_FALSE(list[1].providerName.empty());
    EXPECT_EQ(list[1].der, id.der); // PEM read back as the same DER
    EXPECT_EQ(list[2].name, "e");
    EXPECT_TRUE(list[2].keyPath.empty()); // a folder is no key
}

// The steps build on each other: the store remembers the last PIN given for the key, so each error
// depends on the calls before it. The order is no PIN, a wrong PIN, then the right one.
TEST(CertStore, KeyAcquisitionErrors) {
    TempDir dir;
    const GostIdentity id = makeGostIdentity(dir.path(), "id", 256);
    const std::string folder = dir / "store";
    auto store = ps::CertStore::open(folder);
    ASSERT_NE(store, nullptr);
    writeBytes(folder + "/k.cer", id.der);
    writePkcs8(id.keyPem, folder + "/k.key", "secret");
    const ps::StoreCertificate cert = store->enumerate().at(0);
    ps::KeyHandle handle;
    unsigned spec = 0;
    // Starts as true so that the check below proves a failed call sets it to false.
    bool free = true;
    EXPECT_FALSE(store->acquireCertificatePrivateKey(cert, ps::kAcquireSilent, handle, spec, free));
    EXPECT_EQ(ps::lastError(), ps::kNteSilentContext);
    EXPECT_FALSE(free);
    // The same missing PIN gives another error without the silent flag.
    EXPECT_FALSE(store->acquireCertificatePrivateKey(cert, ps::kAcquireCache, handle, spec, free));
    EXPECT_EQ(ps::lastError(), ps::kScardWCardNotAuthenticated);
    // The container opens without a PIN; this handle is what setKeyPin needs.
    ASSERT_TRUE(store->acquireKeyContainer(cert, handle, spec));
    EXPECT_EQ(spec, ps::kAtKeyExchange);
    // Even the right PIN is refused under an unknown parameter number.
    EXPECT_FALSE(store->setKeyPin(handle, 7, "secret"));
    EXPECT_EQ(ps::lastError(), ps::kErrorInvalidParameter);
    EXPECT_FALSE(store->setKeyPin(handle, ps::kPpKeyExchangePin, "wrong"));
    EXPECT_EQ(ps::lastError(), ps::kScardWWrongChv);
    // The wrong PIN was kept: the error is now the wrong PIN, no longer the missing one.
    EXPECT_FALSE(store->acquireCertificatePrivateKey(cert, ps::kAcquireCache, handle, spec, free));
    EXPECT_EQ(ps::lastError(), ps::kScardWWrongChv);

    ps::SignParameters p;
    p.certificate = cert;
    p.hashOid = "1.2.643.7.1.1.2.2";
    size_t size = 0;
    ASSERT_TRUE(store->signMessage(p, true, {1, 2}, nullptr, size)); // the size query needs no key
    edo::testing::Bytes out(size);
    EXPECT_FALSE(store->signMessage(p, true, {1, 2}, &out, size));
    EXPECT_EQ(ps::lastError(), ps::kNteBadKeyset);

    ASSERT_TRUE(store->setKeyPin(handle, ps::kPpKeyExchangePin, "secret"));
    EXPECT_TRUE(store->acquireCertificatePrivateKey(cert, ps::kAcquireSilent, handle, spec, free));
    size = 0;
    ASSERT_TRUE(store->signMessage(p, true, {1, 2}, nullptr, size));
    // The size query gives an upper bound; the signing call then writes the true length into
    // `size`, which may be smaller.
    const size_t bound = size;
    out.assign(bound, 0);
    ASSERT_TRUE(store->signMessage(p, true, {1, 2}, &out, size));
    EXPECT_LE(size, bound);
    // On input the size is the room in the buffer, and 10 bytes cannot hold the message.
    size_t tiny = 10;
    edo::testing::Bytes small(10);
    EXPECT_FALSE(store->signMessage(p, true, {1, 2}, &small, tiny));
    EXPECT_EQ(ps::lastError(), ps::kErrorMoreData);

    p.hashOid = "1.2.3.4";
    // An unknown hash is already refused at the size query, before a key is touched.
    EXPECT_FALSE(store->signMessage(p, true, {1}, nullptr, size));
    EXPECT_EQ(ps::lastError(), ps::kNteBadAlgId);
}

} // namespace
