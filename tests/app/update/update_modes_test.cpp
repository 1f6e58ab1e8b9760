// The update modes of the real ulmar_edo: "--check-feed" on a signed folder
// feed (the build's own key decides) and "--stage-package" with a good and
// a bad package. Each prints one line and ends before anything else starts.
#include "tests/services/update/release_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using edo::testing::ChildProcess;
using edo::testing::exists;
using edo::testing::readFile;

namespace {

class UpdateModes : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("update-modes");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the program; its output goes to `out`, the exit code is returned.
    int run(const std::vector<std::string>& args, std::string& out,
            const std::string& binary = EDO_PROGRAM_PATH) {
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string file = root_ + "/out" + std::to_string(runs_++);
        ChildProcess program(argv,
                             {{"EDO_DATA_DIR", root_ + "/data"},
                              {"QT_QPA_PLATFORM", "offscreen"},
                              {"XDG_RUNTIME_DIR", root_ + "/runtime"}},
                             file);
        const int code = program.wait(60);
        out = readFile(file);
        return code;
    }

    std::string root_;
    int runs_ = 0;
};

TEST_F(UpdateModes, CheckFeedNeedsTheBuildsReleaseKey) {
    edo::testing::ReleaseKey key;
    const std::string package = edo::testing::packageOf({{"ulmar_edo", "p"}});
    edo::testing::writeFeed(root_ + "/feed", key, edo::testing::manifestFor("0.5.0", "p.zip", package),
                            "p.zip", package);
    std::string out;
    EXPECT_EQ(run({"--check-feed", " " + root_ + "/feed "}, out), 2);
    // A manifest signed by a key made here never passes: a build without a
    // key says so, a build with one finds the signature foreign.
    const std::string built = EDO_CONFIGURED_RELEASE_KEY;
    EXPECT_EQ(out, built.empty()
                       ? "FAIL в программе нет ключа выпуска\n"
                       : "FAIL подпись манифеста не сходится — выпуск не от «Улмара» или изменён\n");
    EXPECT_EQ(run({"--check-feed", root_ + "/nowhere"}, out), 2);
    EXPECT_EQ(out, "FAIL в папке обновлений нет файла manifest.json\n");
    EXPECT_EQ(run({"--check-feed", "  "}, out), 2);
    EXPECT_EQ(out, "FAIL источник обновлений не задан\n");
    EXPECT_FALSE(exists(root_ + "/data"));
}

TEST_F(UpdateModes, CheckFeedNamesTheReleaseOfAFeedSignedWithTheBuildsKey) {
    // The build made with the test release key.
    const edo::testing::ReleaseKey key(edo::testing::kTestReleaseSeed);
    ASSERT_EQ(key.publicHex(), edo::testing::kTestReleasePublic);
    const std::string package = edo::testing::packageOf({{"ulmar_edo", "p"}});
    edo::testing::writeFeed(root_ + "/feed", key,
                            edo::testing::manifestFor("0.5.0", "ulmar-edo-0.5.0.zip", package),
                            "ulmar-edo-0.5.0.zip", package);
    // A release gated behind a minimum version is still a check that ran.
    edo::testing::writeFeed(root_ + "/gated", key,
                            edo::testing::manifestFor("0.6.0", "g.zip", package, "n", "0.5.5"), "g.zip",
                            package);
    edo::testing::ReleaseKey other;
    edo::testing::writeFeed(root_ + "/foreign", other, edo::testing::manifestFor("0.5.0", "p.zip", package),
                            "p.zip", package);
    struct Case {
        std::string feed, out;
        int code;
    };
    const std::vector<Case> cases{
        {" " + root_ + "/feed\n", "OK 0.5.0 ulmar-edo-0.5.0.zip\n", 0},
        {root_ + "/gated", "OK 0.6.0 g.zip\n", 0},
        {root_ + "/foreign", "FAIL подпись манифеста не сходится — выпуск не от «Улмара» или изменён\n", 2},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run({"--check-feed", c.feed}, out, EDO_KEYED_PROGRAM_PATH), c.code) << c.feed;
        EXPECT_EQ(out, c.out) << c.feed;
    }
    EXPECT_FALSE(exists(root_ + "/data"));
}

TEST_F(UpdateModes, StagePackageUnpacksOrSaysWhyNot) {
    edo::testing::writeFile(root_ + "/good.zip", edo::testing::packageOf({{"ulmar_edo", "program"},
                                                                          {"qml\\Main.qml", "Item {}"}}));
    edo::testing::writeFile(root_ + "/bad.zip",
                            edo::testing::packageOf({{"ulmar_edo", "program"}, {"../escape", "x"}}));
    std::string out;
    EXPECT_EQ(run({"--stage-package", root_ + "/good.zip", root_ + "/stage"}, out), 0);
    EXPECT_EQ(out, "OK\n");
    EXPECT_EQ(readFile(root_ + "/stage/qml/Main.qml"), "Item {}");
    EXPECT_TRUE(fs::status(root_ + "/stage/ulmar_edo").permissions() == fs::perms(0755));

    EXPECT_EQ(run({"--stage-package", root_ + "/bad.zip", root_ + "/stage2"}, out), 2);
    EXPECT_EQ(out, "FAIL в пакете недопустимый путь: ../escape\n");
    EXPECT_FALSE(exists(root_ + "/stage2"));
    EXPECT_FALSE(exists(root_ + "/escape"));
    EXPECT_EQ(run({"--stage-package", root_ + "/missing.zip", root_ + "/stage"}, out), 2);
    EXPECT_EQ(out, "FAIL пакет не читается\n");
    EXPECT_EQ(readFile(root_ + "/stage/ulmar_edo"), "program"); // untouched by the failure

    // A folder that holds anything is never emptied: refused, left as it was.
    edo::testing::writeFile(root_ + "/home/letter.txt", "keep me");
    EXPECT_EQ(run({"--stage-package", root_ + "/good.zip", root_ + "/home"}, out), 2);
    EXPECT_EQ(out, "FAIL папка не пуста\n");
    EXPECT_EQ(readFile(root_ + "/home/letter.txt"), "keep me");
    EXPECT_FALSE(exists(root_ + "/home/ulmar_edo"));
    EXPECT_EQ(run({"--stage-package", root_ + "/good.zip", root_ + "/stage"}, out), 2);
    EXPECT_EQ(out, "FAIL папка не пуста\n");
    EXPECT_FALSE(exists(root_ + "/data"));
}

} // namespace
