// Feeds and the whole check on folder feeds written here: the feed text, the
// reading of files, and every outcome of checkForUpdate.
#include "services/update/feed.h"
#include "services/update/update_check.h"
#include "tests/services/update/release_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace upd = brevanta::services::update;
using edo::testing::ReleaseKey;

namespace {

TEST(UpdateFeed, TextDecidesTheKindAndTheAddressParts) {
    // host and base are compared only when url is true, so the rows for folders leave them empty.
    struct Case {
        std::string text, trimmed;
        bool url;
        std::string host, base;
    };
    // Trimming keeps letter case, and the scheme matches in any case. The split falls at the first
    // slash after the authority, and base ends in exactly one slash: "/upd" gives "/upd/",
    // "/upd/edo/" stays as it is, and an address without a path gives "/".
    const std::vector<Case> cases{
        {"  HTTPS://upd.example:8443/upd \t\r\n", "HTTPS://upd.example:8443/upd", true,
         "HTTPS://upd.example:8443", "/upd/"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9", true, "http://127.0.0.1:9", "/"},
        {"https://h/upd/edo/", "https://h/upd/edo/", true, "https://h", "/upd/edo/"},
        {"HtTp://h/a", "HtTp://h/a", true, "HtTp://h", "/a/"},
        {"\\\\server\\share\\upd", "\\\\server\\share\\upd", false, "", ""},
        {"/media/usb/upd", "/media/usb/upd", false, "", ""},
        {"ftp://h/upd", "ftp://h/upd", false, "", ""},
        {"httpx://h", "httpx://h", false, "", ""},
        {"\xc2\xa0/x\xc2\xa0", "\xc2\xa0/x\xc2\xa0", false, "", ""}, // bytes from 0x80 up are no blank
        {" \t\v\f ", "", false, "", ""},
    };
    for (const Case& c : cases) {
        const upd::Feed feed(c.text);
        EXPECT_EQ(feed.text(), c.trimmed) << c.text;
        EXPECT_EQ(feed.isEmpty(), c.trimmed.empty()) << c.text;
        EXPECT_EQ(feed.isUrl(), c.url) << c.text;
        if (c.url) {
            std::string host, base;
            feed.splitUrl(host, base);
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(base, c.base) << c.text;
        }
    }
}

// gtest builds a new fixture object for each test, so folder, key and package are not shared
// between tests.
class UpdateFolderFeed : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("update-feed");
        // A fatal failure here skips the test body. With an empty root_ the body would work on
        // "/feed" at the top of the file system.
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(key_.valid());
        package_ = edo::testing::packageOf({{"ulmar_edo", "program 0.5.0"}});
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string root_;
    ReleaseKey key_;
    std::string package_;
};

TEST_F(UpdateFolderFeed, FetchReadsRawBytesOrNamesTheMissingFile) {
    // The explicit length keeps the zero byte: without it the string would end after "a". The CR
    // LF pair shows up any newline translation on reading.
    const std::string bytes("a\0b\r\n", 5);
    edo::testing::writeFile(root_ + "/feed/manifest.json", bytes);
    // The name exists but is a folder, so a check for mere existence would not be enough to give
    // the missing-file error below.
    fs::create_directories(root_ + "/feed/folder.json");
    // Filled beforehand so that the comparison proves fetch replaces the old content and does not
    // append to it.
    std::string got = "old";
    std::string error;
    EXPECT_TRUE(upd::Feed(" " + root_ + "/feed ").fetch("manifest.json", got, error));
    EXPECT_EQ(got, bytes);
    EXPECT_FALSE(upd::Feed(root_ + "/feed").fetch("manifest.sig", got, error));
    EXPECT_EQ(error, "в папке обновлений нет файла manifest.sig");
    EXPECT_FALSE(upd::Feed(root_ + "/feed").fetch("folder.json", got, error));
    EXPECT_EQ(error, "в папке обновлений нет файла folder.json");
    EXPECT_FALSE(upd::Feed(" \n").fetch("manifest.json", got, error));
    EXPECT_EQ(error, "источник обновлений не задан");
}

TEST_F(UpdateFolderFeed, CheckGivesEveryOutcome) {
    const std::string feed = root_ + "/feed";
    // The text carries both versions of the gated manifest: 0.5.0 is the release, 0.4.5 the
    // minimum given as the last argument of manifestFor.
    const std::string gate =
        "версия 0.5.0 ставится только поверх 0.4.5 и новее — нужна промежуточная установка";
    const std::string notSigned = "подпись манифеста не сходится — выпуск не от «Улмара» или изменён";
    struct Case {
        std::string name;
        std::string manifest;  // empty: no manifest.json
        std::string signature; // "sign": signed by the key; "none": no manifest.sig
        std::string current;
        std::string keyHex;
        // ok means the check itself went through, available that the release can be installed. A
        // refusing gate gives ok without available and still fills error.
        bool ok, available;
        std::string error;
    };
    // p.zip is only named and measured here, not written to the feed, so the check has to succeed
    // without the package.
    const std::string m050 = edo::testing::manifestFor("0.5.0", "p.zip", package_);
    const std::string gated = edo::testing::manifestFor("0.5.0", "p.zip", package_, "n", "0.4.5");
    const std::string pub = key_.publicHex();
    const ReleaseKey other;
    // "older" needs parts compared as numbers: 0.10 is above 0.5.0 because 10 > 5, while plain
    // text order would say the opposite. The gate's minimum is inclusive, so 0.4.5 passes.
    const std::vector<Case> cases{
        {"newer", m050, "sign", "0.4.1", pub, true, true, ""},
        {"same", m050, "sign", "0.5.0", pub, true, false, ""},
        {"older", m050, "sign", "0.10", pub, true, false, ""},
        {"gate refuses", gated, "sign", "0.4.1", pub, true, false, gate},
        {"gate passes", gated, "sign", "0.4.5", pub, true, true, ""},
        {"no manifest", "", "none", "0.4.1", pub, false, false, "в папке обновлений нет файла manifest.json"},
        {"no signature", m050, "none", "0.4.1", pub, false, false,
         "в папке обновлений нет файла manifest.sig"},
        {"broken signature", m050, "abc", "0.4.1", pub, false, false, "подпись манифеста повреждена"},
        {"keyless build", m050, "sign", "0.4.1", "", false, false, "в программе нет ключа выпуска"},
        {"other key", m050, "sign", "0.4.1", other.publicHex(), false, false, notSigned},
        // Signed nonsense: the proof holds, the parsing refuses.
        {"signed nonsense", "{\"product\":\"x\"}", "sign", "0.4.1", pub, false, false,
         "манифест не от «Улмар ЭДО»"},
    };
    for (const Case& c : cases) {
        // Rows without a manifest or signature depend on this: a file left by the previous row
        // would change their outcome.
        fs::remove_all(feed);
        fs::create_directories(feed);
        if (!c.manifest.empty())
            edo::testing::writeFile(feed + "/manifest.json", c.manifest);
        // The signature covers the manifest text exactly as written above. The newline after the
        // hex digits must not spoil verification.
        if (c.signature == "sign")
            edo::testing::writeFile(feed + "/manifest.sig", key_.signHex(c.manifest) + "\n");
        else if (c.signature != "none")
            edo::testing::writeFile(feed + "/manifest.sig", c.signature);
        const upd::CheckResult r = upd::checkForUpdate(" " + feed + "\n", c.current, c.keyHex);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.available, c.available) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // A failed check leaves the version empty, even when the manifest is well formed and only
        // its signature is refused.
        EXPECT_EQ(r.manifest.version, c.ok ? "0.5.0" : "") << c.name;
        if (c.ok) {
            EXPECT_EQ(r.manifest.file, "p.zip");
            EXPECT_EQ(r.manifest.size, static_cast<int64_t>(package_.size()));
        }
    }
    const upd::CheckResult unset = upd::checkForUpdate("   ", "0.4.1", pub);
    EXPECT_FALSE(unset.ok);
    EXPECT_EQ(unset.error, "источник обновлений не задан");
}

TEST(UpdateReleaseKey, BuildKeyIsEmptyOrSixtyFourDigits) {
    const std::string key = upd::releaseKeyHex();
    EXPECT_EQ(key, EDO_CONFIGURED_RELEASE_KEY);
    // Empty is a valid build setting: the "keyless build" row above shows that the check then
    // fails with its own message.
    EXPECT_TRUE(key.empty() || key.size() == 64);
}

} // namespace
