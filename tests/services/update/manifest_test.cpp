// The signed manifest: hexadecimal texts, the Ed25519 proof over the exact
// bytes with keys made here, the manifest's rules and version order.
#include "services/update/manifest.h"
#include "tests/services/update/release_feed.h"

#include <gtest/gtest.h>

namespace upd = brevanta::services::update;

namespace {

TEST(UpdateManifest, HexTextBecomesBytes) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases{
        {"", true, {}},
        {"00ff", true, {0x00, 0xff}},
        {"0A bC\n\t1f\r\n", true, {0x0a, 0xbc, 0x1f}},
        {"abc", false, {}},
        {"zz", false, {}},
        {"0x12", false, {}},
        {"12\xd0\xb0", false, {}}, // a letter outside ASCII
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes{9, 9};
        EXPECT_EQ(upd::fromHex(c.text, bytes), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(bytes, c.bytes) << c.text;
        else
            EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 9})) << c.text; // untouched
    }
}

TEST(UpdateManifest, SignatureHoldsOnlyForTheExactBytesAndTheReleaseKey) {
    const edo::testing::ReleaseKey key;
    const edo::testing::ReleaseKey other;
    ASSERT_TRUE(key.valid() && other.valid());
    const std::string manifest = edo::testing::manifestFor("0.5.0", "p.zip", "package");
    const std::string sig = key.signHex(manifest);
    ASSERT_EQ(sig.size(), 128u);
    std::string spaced;
    for (size_t i = 0; i < sig.size(); i += 8)
        spaced += sig.substr(i, 8) + " ";
    std::string upper = sig;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same content with other spacing: a different text, so no proof.
    std::string respaced = manifest;
    respaced.erase(respaced.find("\n  "), 3);

    const std::string bad = "подпись манифеста не сходится — выпуск не от «Улмара» или изменён";
    struct Case {
        std::string name, manifest, signature, keyHex, error;
    };
    const std::vector<Case> cases{
        {"plain", manifest, sig, key.publicHex(), ""},
        {"line break", manifest, sig + "\r\n", key.publicHex(), ""},
        {"groups", manifest, spaced, key.publicHex(), ""},
        {"upper case", manifest, upper, key.publicHex(), ""},
        {"126 digits", manifest, sig.substr(0, 126), key.publicHex(), "подпись манифеста повреждена"},
        {"not hex", manifest, "x" + sig.substr(1), key.publicHex(), "подпись манифеста повреждена"},
        {"no key", manifest, sig, "", "в программе нет ключа выпуска"},
        {"short key", manifest, sig, key.publicHex().substr(0, 62), "в программе нет ключа выпуска"},
        {"other key", manifest, sig, other.publicHex(), bad},
        {"respaced", respaced, sig, key.publicHex(), bad},
        {"one byte more", manifest + " ", sig, key.publicHex(), bad},
        {"signature of another text", manifest, key.signHex(respaced), key.publicHex(), bad},
    };
    for (const Case& c : cases) {
        std::string error = "unchanged";
        const bool ok = upd::verifyManifestSignature(c.manifest, c.signature, c.keyHex, error);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error.empty() ? "unchanged" : c.error) << c.name;
    }
}

TEST(UpdateManifest, ParsingFollowsTheRulesAndFillsNothingOnFailure) {
    const std::string sha(64, 'a');
    const auto doc = [&](const std::string& fields) { return "{\"product\":\"ulmar-edo\"," + fields + "}"; };
    const std::string good =
        "\"version\":\"0.5.0\",\"file\":\"p.zip\",\"size\":10,\"sha256\":\"" + sha + "\"";
    const std::string missing = "в манифесте нет версии, пакета, размера или SHA-256";
    const std::string badName = "в манифесте недопустимое имя пакета";
    const std::string tooLarge = "в манифесте пакет больше 1073741824 байт";
    const auto sized = [&](int64_t size) {
        return doc("\"version\":\"1\",\"file\":\"p\",\"size\":" + std::to_string(size) + ",\"sha256\":\"" +
                   sha + "\"");
    };
    struct Case {
        std::string name, text, error;
        int64_t size = 0;
    };
    const std::vector<Case> cases{
        {"good", doc(good), "", 10},
        {"size as text",
         doc("\"version\":\"1\",\"file\":\"p\",\"size\":\"1048576\",\"sha256\":\"" + sha + "\""), "",
         1048576},
        {"size truncated", doc("\"version\":\"1\",\"file\":\"p\",\"size\":1.9,\"sha256\":\"" + sha + "\""),
         "", 1},
        {"size 0", doc("\"version\":\"1\",\"file\":\"p\",\"size\":0,\"sha256\":\"" + sha + "\""), missing},
        {"size -5", doc("\"version\":\"1\",\"file\":\"p\",\"size\":-5,\"sha256\":\"" + sha + "\""), missing},
        {"size absurd", doc("\"version\":\"1\",\"file\":\"p\",\"size\":1e300,\"sha256\":\"" + sha + "\""),
         missing},
        {"size at the bound", sized(upd::kMaxPackageSize), "", upd::kMaxPackageSize},
        {"size past the bound", sized(upd::kMaxPackageSize + 1), tooLarge},
        {"size of 2^50 bytes", sized(int64_t{1} << 50), tooLarge},
        {"no version", doc("\"file\":\"p\",\"size\":1,\"sha256\":\"" + sha + "\""), missing},
        {"no file", doc("\"version\":\"1\",\"size\":1,\"sha256\":\"" + sha + "\""), missing},
        {"short digest", doc("\"version\":\"1\",\"file\":\"p\",\"size\":1,\"sha256\":\"abc\""), missing},
        {"folder in name",
         doc("\"version\":\"1\",\"file\":\"upd/p.zip\",\"size\":1,\"sha256\":\"" + sha + "\""), badName},
        {"backslash", doc("\"version\":\"1\",\"file\":\"p\\\\q.zip\",\"size\":1,\"sha256\":\"" + sha + "\""),
         badName},
        {"dots", doc("\"version\":\"1\",\"file\":\"p..zip\",\"size\":1,\"sha256\":\"" + sha + "\""), badName},
        {"nul", doc("\"version\":\"1\",\"file\":\"p\\u0000.zip\",\"size\":1,\"sha256\":\"" + sha + "\""),
         badName},
        {"other product", "{\"product\":\"ulmar-kassa\"," + good + "}", "манифест не от «Улмар ЭДО»"},
        {"no product", "{" + good + "}", "манифест не от «Улмар ЭДО»"},
        {"array", "[1,2]", "манифест обновления не разобран: "},
        {"not json", "{\"product\":", "манифест обновления не разобран: "},
    };
    for (const Case& c : cases) {
        upd::Manifest m;
        m.version = "before";
        std::string error;
        const bool ok = upd::parseManifest(c.text, m, error);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (ok) {
            EXPECT_EQ(m.size, c.size) << c.name;
        } else {
            EXPECT_EQ(m.version, "before") << c.name;
            // The parser's own text follows the prefix for text that is no JSON.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
            if (c.name != "not json")
                EXPECT_EQ(error, c.error) << c.name;
            else
                EXPECT_GT(error.size(), c.error.size());
        }
    }
}

TEST(UpdateManifest, FieldsAreReadAsTextsAndTheDigestLowerCased) {
    const std::string text = "{\"product\":\"ulmar-edo\",\"version\":0.5,\"file\":\"p.zip\",\"size\":\"12\","
                             "\"sha256\":\"" +
                             std::string(32, 'A') + std::string(32, 'f') +
                             "\",\"notes\":true,\"published\":\"2025-03-01\",\"min_version\":\"0.4.5\","
                             "\"extra\":[1]}";
    upd::Manifest m;
    std::string error;
    ASSERT_TRUE(upd::parseManifest(text, m, error)) << error;
    EXPECT_EQ(m.product, "ulmar-edo");
    EXPECT_EQ(m.version, "0.5");
    EXPECT_EQ(m.file, "p.zip");
    EXPECT_EQ(m.size, 12);
    EXPECT_EQ(m.sha256, std::string(32, 'a') + std::string(32, 'f'));
    EXPECT_EQ(m.notes, "true");
    EXPECT_EQ(m.published, "2025-03-01");
    EXPECT_EQ(m.minVersion, "0.4.5");
}

TEST(UpdateManifest, VersionsCompareByNumbersPartByPart) {
    struct Case {
        std::string a, b;
        int result;
    };
    const std::vector<Case> cases{
        {"0.10", "0.9", 1},
        {"0.9", "0.10", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"0.5.0", "0.4.1", 1},
        {"0.4.1", "0.4.1", 0},
        {"2rc1", "21", 0},
        {"1.2rc1", "1.3", 1},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"v1", "1", 0},
        {"1..2", "1.0.2", 0},
        {"99999999999999999999999", "9223372036854775807", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upd::compareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
        EXPECT_EQ(upd::compareVersions(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

} // namespace
