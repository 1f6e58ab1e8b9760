// The update modes of the real ulmar_edo: "--check-feed" on a signed folder
// feed (the build's own key decides), on a web feed that trickles, and
// stopped by a signal; "--stage-package" with a good and a bad package. Each
// prints one line and ends before anything else starts.
#include "services/update/feed.h"
#include "tests/services/update/release_feed.h"
#include "tests/standins/update/hostile_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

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

    // Starts the program with its output going to a fresh file (`out`).
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, std::string& out,
                                        const std::string& binary = EDO_PROGRAM_PATH) {
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), args.begin(), args.end());
        out = root_ + "/out" + std::to_string(runs_++);
        return std::make_unique<ChildProcess>(
            argv,
            edo::testing::EnvChanges{{"EDO_DATA_DIR", root_ + "/data"},
                                     {"QT_QPA_PLATFORM", "offscreen"},
                                     {"XDG_RUNTIME_DIR", root_ + "/runtime"}},
            out);
    }

    // Runs the program; its output goes to `out`, the exit code is returned.
    int run(const std::vector<std::string>& args, std::string& out,
            const std::string& binary = EDO_PROGRAM_PATH) {
        std::string file;
        const int code = start(args, file, binary)->wait(60);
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

// A feed whose manifest comes a byte a second, without end: the check ends
// by itself at the manifest's deadline, the program as shipped.
TEST_F(UpdateModes, CheckFeedEndsByItselfAgainstAFeedThatTrickles) {
    edo::testing::HostileFeed feed;
    ASSERT_TRUE(feed.running());
    feed.setStream("/slow/manifest.json", {-1, -1, 1, 1000});
    const auto deadline = brevanta::services::update::kFeedFileDeadline;
    const auto began = std::chrono::steady_clock::now();
    std::string file;
    // Killed, and failed, when it has not ended 10 s after its deadline.
    EXPECT_EQ(start({"--check-feed", feed.address() + "/slow"}, file)
                  ->wait(static_cast<int>(deadline.count() / 1000) + 10),
              2);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string out = readFile(file);
    const std::string seconds = std::to_string(deadline.count() / 1000);
    EXPECT_EQ(out, "FAIL нет связи с сервером обновлений: сервер не ответил целиком за " + seconds +
                       " с — запрос прерван\n");
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, deadline + std::chrono::seconds(10));
    EXPECT_GT(feed.sent("/slow/manifest.json"), 0);
    EXPECT_EQ(feed.requests("/slow/manifest.sig"), 0);
    EXPECT_FALSE(exists(root_ + "/data"));
}

// SIGINT or SIGTERM while the check waits for a feed that sends nothing:
// the check ends at once with its FAIL line, not killed by the signal.
TEST_F(UpdateModes, CheckFeedStoppedBySignalSaysSo) {
    edo::testing::HostileFeed feed;
    ASSERT_TRUE(feed.running());
    edo::testing::HostileFeed::Stream silent{100, 100};
    silent.stall = true;
    feed.setStream("/silent/manifest.json", silent);
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        const int asked = feed.requests("/silent/manifest.json");
        std::string file;
        const auto program = start({"--check-feed", feed.address() + "/silent"}, file);
        ASSERT_TRUE(
            edo::testing::waitUntil([&] { return feed.requests("/silent/manifest.json") > asked; }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto told = std::chrono::steady_clock::now();
        program->signal(signal);
        EXPECT_EQ(program->wait(30), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(5));
        EXPECT_EQ(readFile(file), std::string("FAIL проверка прервана: ") + name + "\n");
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
