// Provider discovery: the order of providers, its trace lines, and a second
// discovery (as when the service refreshes its list) that leaves the token
// provider working with the same certificates.
#include <gtest/gtest.h>

#include "edo/core/trace.h"
#include "edo/crypto/discovery.h"
#include "edo/crypto/x509.h"
#include "token_test_support.h"

namespace {

using edo::Bytes;
using namespace edo::testing;

// Runs provider discovery against a certificate store path, a trace file and tokens that live in a
// temporary folder, then compares the provider list and the exact trace lines. The store path,
// trace file and extra library list are settings of the whole process, so SetUp and TearDown set
// and reset them around each test. Extra libraries and token configuration have to be in place
// before discoverCryptoProviders is called, because that call loads the modules. The last test
// keeps two provider lists alive at once and goes on with the newer one.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("EDO_CERT_STORE", (dir / "store").c_str(), 1);
        edo::setTraceFile(dir / "trace.log");
    }
    // Runs while the folder still exists, since dir is destroyed only with the test object.
    // Without these resets the next test would see this test's libraries.
    void TearDown() override {
        edo::setTraceFile("");
        edo::setExtraPkcs11Libraries({});
        unsetenv("EDO_CERT_STORE");
    }
    std::vector<std::string> trace() { return traceLines(dir / "trace.log"); }

    // GoogleTest builds a new fixture object for each test, so each starts with an empty folder
    // and no old trace lines.
    TempDir dir;
    edo::OpStatus status;
};

TEST_F(Discovery, KnownLibrariesTable) {
    const auto rows = edo::knownPkcs11Libraries();
    ASSERT_EQ(rows.size(), 6u);
    const char* products[] = {"Рутокен ЭЦП 3.0", "JaCarta-2 ГОСТ", "MS_KEY K «АНГАРА»"};
    const char* vendors[] = {"Актив", "Аладдин Р.Д.", "МультиСофт Системз"};
    // Each product takes two neighbouring rows, so i / 2 maps rows 0 to 5 onto products 0, 0, 1,
    // 1, 2, 2.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].product, products[i / 2]);
        EXPECT_EQ(rows[i].vendor, vendors[i / 2]);
        EXPECT_EQ(rows[i].library.front(), '/'); // absolute paths only
    }
    // Extra entries come after the six built-in rows, at indexes 6 and 7.
    edo::setExtraPkcs11Libraries({{"Test", "Folder", dir.path()}, {"Test", "Module", gostModule()}});
    const auto more = edo::knownPkcs11Libraries();
    ASSERT_EQ(more.size(), 8u);
    EXPECT_FALSE(more[6].found); // a folder is not a library
    EXPECT_TRUE(more[7].found);
}

// Expects that none of the known token libraries is installed on the machine: a library that is
// found would add its own loading lines to the trace.
TEST_F(Discovery, StoreProviderAloneWithoutTokens) {
    const auto providers = edo::discoverCryptoProviders();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0]->id(), "capi");
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "[edo] discover: начинаю",
                           "[edo] discover: makeCapiProvider()",
                           "[edo] discover: CryptoAPI опрошен",
                           "[edo] discover: перебираю библиотеки PKCS#11",
                           "[edo] discover: готово, провайдеров: 1",
                       }));
}

// Product A skips the missing file, takes the GOST module and never tries its third row. Product B
// has a folder, which is passed over, and a library that loads but is no PKCS#11 module, so it
// gives no provider. Product C then uses the very library that was left untried for A.
TEST_F(Discovery, OneProviderPerProductInTableOrderAndRefresh) {
    const GostIdentity id = makeGostIdentity(dir.path(), "signer", 256);
    TestToken token;
    token.lines = {"cert " + id.certPem + " 01", "key " + id.keyPem + " 01"};
    token.write(dir / "token.conf");
    // Needs signer.der, which makeGostIdentity above has already written next to the PEM file.
    makeSoftHsmToken(dir / "hsm", "edo-disc", "1234", dir / "signer.der");
    ASSERT_TRUE(run("mkdir -p " + dir / "folder.so"));
    const std::string zlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    edo::setExtraPkcs11Libraries({
        {"Test", "Product A", dir / "missing.so"},
        {"Test", "Product A", gostModule()},
        {"Test", "Product A", softHsmModule()},
        {"Test", "Product B", dir / "folder.so"},
        {"Test", "Product B", zlib},
        {"Test", "Product C", softHsmModule()},
    });
    auto first = edo::discoverCryptoProviders();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]->id(), "capi");
    EXPECT_EQ(first[1]->title(), "Product A");
    EXPECT_EQ(first[2]->title(), "Product C");
    const std::string module = gostModule();
    // The whole trace is compared, so the absence of lines matters too: missing.so, folder.so and
    // SoftHSM under Product A leave none. The final count of 3 includes the store provider.
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "[edo] discover: начинаю",
                           "[edo] discover: makeCapiProvider()",
                           "[edo] discover: CryptoAPI опрошен",
                           "[edo] discover: перебираю библиотеки PKCS#11",
                           "[edo] discover: загружаю " + module + " (Product A)",
                           "[edo] pkcs11: готов Product A",
                           "[edo] discover: загружена " + module,
                           "[edo] discover: загружаю " + zlib + " (Product B)",
                           "[edo] pkcs11: в библиотеке нет C_GetFunctionList: " + zlib,
                           "[edo] discover: загружена " + zlib,
                           "[edo] discover: загружаю " + std::string(softHsmModule()) + " (Product C)",
                           "[edo] pkcs11: готов Product C",
                           "[edo] discover: загружена " + std::string(softHsmModule()),
                           "[edo] discover: готово, провайдеров: 3",
                       }));

    auto listed = first[1]->certificates(status);
    ASSERT_EQ(listed.size(), 1u);
    auto pin = [](const std::string&, std::string& out) {
        out = "4321";
        return true;
    };
    // Leaves the old provider unlocked, so the refresh below happens while a login from the first
    // list is still in place.
    ASSERT_TRUE(first[1]->unlock(listed[0].thumbprint, pin, status));

    // A refresh: the new list is made first, then the old one goes.
    auto second = edo::discoverCryptoProviders();
    // Both lists use the same modules. Destroying the old providers must not finalise a library
    // that the new ones still need; the listing, signing and SoftHSM checks below would fail if it
    // did.
    first.clear();
    ASSERT_EQ(second.size(), 3u);
    const auto again = second[1]->certificates(status);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].thumbprint, listed[0].thumbprint);
    // The new provider is unlocked on its own, with the thumbprint from its own listing.
    ASSERT_TRUE(second[1]->unlock(again[0].thumbprint, pin, status)) << status.message;
    const Bytes data{'x', 'y'};
    const Bytes sig = second[1]->signDetached(again[0].thumbprint, data, status);
    ASSERT_FALSE(sig.empty()) << status.message;
    // The data and the signature go to files because openssl takes them as paths.
    writeBytes(dir / "d.bin", data);
    writeBytes(dir / "d.sig", sig);
    std::string log;
    EXPECT_TRUE(opensslVerifyDetached(dir / "d.sig", dir / "d.bin", id.certPem, &log)) << log;
    EXPECT_EQ(second[2]->certificates(status).size(), 1u);
}

} // namespace
