// Packages on real files: the proof against the manifest, getting a package
// from a folder feed (reuse, the two progress reports, stops, failures that
// leave no file), and staging with every member-path rule, modes, the size
// limit and the proof right before staging.
#include "edo/core/sha256.h"
#include "services/update/package.h"
#include "services/update/package_internal.h"
#include "tests/fakes/disk_faults.h"
#include "tests/services/update/release_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace upd = brevanta::services::update;
using edo::testing::exists;
using edo::testing::readFile;
using edo::testing::writeFile;

namespace {

upd::Manifest manifestOf(const std::string& package, const std::string& file = "p.zip") {
    upd::Manifest m;
    m.product = "ulmar-edo";
    m.version = "0.5.0";
    m.file = file;
    m.size = static_cast<int64_t>(package.size());
    m.sha256 = edo::sha256(package);
    return m;
}

std::vector<std::string> filesBelow(const std::string& root) {
    std::vector<std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory())
            files.push_back(fs::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class UpdatePackage : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("update-package");
        ASSERT_FALSE(root_.empty());
        package_ = edo::testing::packageOf(
            {{"ulmar_edo", "program"}, {"ulmar_edo_update", "updater"}, {"qml/Main.qml", "Item {}"}});
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    std::string root_;
    std::string package_;
};

TEST_F(UpdatePackage, ProofNamesWhatDiffers) {
    const upd::Manifest m = manifestOf(package_);
    writeFile(path("good.zip"), package_);
    std::string changed = package_;
    changed[changed.size() / 2] ^= 1;
    writeFile(path("changed.zip"), changed);
    writeFile(path("short.zip"), package_.substr(1));
    fs::create_directories(path("folder.zip"));
    struct Case {
        std::string file, error;
    };
    const std::vector<Case> cases{
        {"good.zip", ""},
        {"missing.zip", "пакета нет"},
        {"short.zip", "размер пакета " + std::to_string(package_.size() - 1) + " вместо " +
                          std::to_string(package_.size())},
        {"changed.zip", "SHA-256 пакета не сходится с манифестом"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(upd::verifyPackage(path(c.file), m, error), c.error.empty()) << c.file;
        EXPECT_EQ(error, c.error) << c.file;
    }
    // A folder is no package: its size already differs, or it cannot be read.
    std::string error;
    EXPECT_FALSE(upd::verifyPackage(path("folder.zip"), m, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(UpdatePackage, FolderFeedDownloadReportsTwiceAndAProvenPackageIsReused) {
    writeFile(path("feed/p.zip"), package_);
    const upd::Manifest m = manifestOf(package_);
    std::vector<std::pair<int64_t, int64_t>> reports;
    const upd::ProgressCallback progress = [&](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    };
    std::string file, error;
    ASSERT_TRUE(upd::downloadPackage(path("feed"), m, path("dl/deeper"), progress, file, error)) << error;
    EXPECT_EQ(file, path("dl/deeper/p.zip"));
    EXPECT_EQ(readFile(file), package_);
    const auto size = static_cast<int64_t>(package_.size());
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, size}, {size, size}}));
    EXPECT_EQ(filesBelow(path("dl")), std::vector<std::string>{"deeper/p.zip"});

    // Proven already: taken as it is, even with the feed gone; no report.
    fs::remove_all(path("feed"));
    reports.clear();
    ASSERT_TRUE(upd::downloadPackage(path("feed"), m, path("dl/deeper"), progress, file, error)) << error;
    EXPECT_TRUE(reports.empty());

    // A package left half-way is downloaded again.
    writeFile(path("feed/p.zip"), package_);
    writeFile(file, package_.substr(0, 10));
    writeFile(file + ".part", "stale");
    ASSERT_TRUE(upd::downloadPackage(path("feed"), m, path("dl/deeper"), progress, file, error)) << error;
    EXPECT_EQ(readFile(file), package_);
    EXPECT_EQ(filesBelow(path("dl")), std::vector<std::string>{"deeper/p.zip"});
}

TEST_F(UpdatePackage, FailedDownloadsLeaveNoFile) {
    const upd::Manifest m = manifestOf(package_);
    const auto size = std::to_string(package_.size());
    writeFile(path("wrong/p.zip"), package_ + "tail");
    writeFile(path("good/p.zip"), package_);
    struct Case {
        std::string name, feed;
        bool stop;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no package", path("empty"), false, "в папке обновлений нет пакета p.zip"},
        {"wrong size", path("wrong"), false,
         "размер пакета " + std::to_string(package_.size() + 4) + " вместо " + size},
        {"stopped", path("good"), true, "скачивание прервано"},
        {"no feed", "  ", false, "источник обновлений не задан"},
    };
    for (const Case& c : cases) {
        fs::remove_all(path("dl"));
        writeFile(path("dl/p.zip"), "an older, broken download");
        std::string file, error;
        const bool ok = upd::downloadPackage(
            c.feed, m, path("dl"), [&](int64_t, int64_t) { return !c.stop; }, file, error);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(exists(path("dl/p.zip.part"))) << c.name;
        if (c.name == "wrong size")
            EXPECT_FALSE(exists(path("dl/p.zip"))) << c.name; // the fresh file failed its proof
    }
    // A disk that fills up during the copy: the reason, and no partial file.
    const std::string big = std::string(4096, 'x');
    writeFile(path("big/p.zip"), big);
    EXPECT_TRUE(edo::testing::runWithFileSizeLimit(1000, [&] {
        std::string file, error;
        return !upd::downloadPackage(path("big"), manifestOf(big), path("dl-full"), {}, file, error) &&
               error.rfind("пакет не скопирован: ", 0) == 0;
    }));
    EXPECT_EQ(filesBelow(path("dl-full")), std::vector<std::string>{});
    // The download folder cannot be written: the copy fails and says why.
    writeFile(path("blocked"), "a file where the folder should be");
    std::string file, error;
    EXPECT_FALSE(upd::downloadPackage(path("good"), m, path("blocked"), {}, file, error));
    EXPECT_EQ(error.rfind("пакет не скопирован: ", 0), 0u) << error;
}

TEST_F(UpdatePackage, MemberPathsStayInsideTheStage) {
    struct Case {
        std::string name;
        bool ok;
        std::string relative;
    };
    const std::vector<Case> cases{
        {"ulmar_edo", true, "ulmar_edo"},
        {"sub\\file", true, "sub/file"},
        {"qml/./Main.qml", true, "qml/Main.qml"},
        {"a//b", true, "a/b"},
        {"folder/", true, "folder/"},
        {"folder\\", true, "folder/"},
        {"", false, ""},
        {"a/../b", false, ""},
        {"..", false, ""},
        {"a/..", false, ""},
        {"/abs", false, ""},
        {"\\abs", false, ""},
        {"C:x", false, ""},
        {"sub/C:", false, ""},
        {std::string("a\0b", 3), false, ""},
        {".", false, ""},
        {"./", false, ""},
    };
    for (const Case& c : cases) {
        std::string relative = "unchanged";
        EXPECT_EQ(upd::memberRelativePath(c.name, relative), c.ok) << c.name;
        EXPECT_EQ(relative, c.ok ? c.relative : "unchanged") << c.name;
    }
}

TEST_F(UpdatePackage, UnsafeMemberIsRefusedBeforeAnyWrite) {
    const std::vector<std::string> names{"a/../b", "/abs", "\\abs", "C:x", std::string("x\0y", 3), ""};
    for (const std::string& name : names) {
        fs::remove_all(path("stage"));
        writeFile(path("stage/earlier"), "earlier stage");
        writeFile(path("bad.zip"),
                  edo::testing::packageOf({{"ulmar_edo", "p"}, {"first", "1"}, {name, "x"}}));
        std::string error;
        EXPECT_FALSE(upd::stagePackage(path("bad.zip"), path("stage"), error));
        std::string shown = name;
        if (name.find('\0') != std::string::npos)
            shown = "x\\0y";
        EXPECT_EQ(error, "в пакете недопустимый путь: " + shown);
        // Not even the old stage was cleared.
        EXPECT_EQ(filesBelow(path("stage")), std::vector<std::string>{"earlier"}) << shown;
    }
    EXPECT_FALSE(exists(root_ + "/abs"));
    EXPECT_FALSE(exists(root_ + "/b"));
}

TEST_F(UpdatePackage, StagingWritesTheMembersWithTheirModesAndNeverEmptiesAFolder) {
    writeFile(
        path("one.zip"),
        edo::testing::packageOf({{"ulmar_edo", "p1"}, {"docs/", ""}, {"sub\\file.txt", "f"}, {"old", "o"}}));
    std::string error;
    ASSERT_TRUE(upd::stagePackage(path("one.zip"), path("stage"), error)) << error;
    EXPECT_EQ(filesBelow(path("stage")), (std::vector<std::string>{"old", "sub/file.txt", "ulmar_edo"}));
    EXPECT_EQ(readFile(path("stage/sub/file.txt")), "f");

    // A folder that holds anything (the last staging, a user's files) is
    // refused and left exactly as it was.
    writeFile(path("p.zip"), package_);
    writeFile(path("home/letter.txt"), "keep me");
    fs::create_directories(path("home/only-a-folder/inner"));
    for (const std::string& folder : {"stage", "home", "home/only-a-folder"}) {
        const std::vector<std::string> before = filesBelow(path(folder));
        EXPECT_FALSE(upd::stagePackage(path("p.zip"), path(folder), error)) << folder;
        EXPECT_EQ(error, "папка не пуста") << folder;
        EXPECT_EQ(filesBelow(path(folder)), before) << folder;
    }
    EXPECT_EQ(readFile(path("home/letter.txt")), "keep me");
    EXPECT_TRUE(fs::is_directory(path("home/only-a-folder/inner")));

    // An existing empty folder takes the package.
    fs::create_directories(path("empty"));
    ASSERT_TRUE(upd::stagePackage(path("p.zip"), path("empty"), error)) << error;
    EXPECT_EQ(filesBelow(path("empty")),
              (std::vector<std::string>{"qml/Main.qml", "ulmar_edo", "ulmar_edo_update"}));
    EXPECT_EQ(readFile(path("empty/ulmar_edo")), "program");
    EXPECT_EQ(modeOf(path("empty/ulmar_edo")), 0755u);
    EXPECT_EQ(modeOf(path("empty/ulmar_edo_update")), 0755u);
    EXPECT_EQ(modeOf(path("empty/qml/Main.qml")), 0644u);

    // The program's own staging folder is replaced whole by an installation.
    ASSERT_TRUE(upd::stageProvenPackage(path("p.zip"), manifestOf(package_), path("stage"), error)) << error;
    EXPECT_EQ(filesBelow(path("stage")),
              (std::vector<std::string>{"qml/Main.qml", "ulmar_edo", "ulmar_edo_update"}));
}

TEST_F(UpdatePackage, StagingFailuresSayWhy) {
    writeFile(path("noprog.zip"), edo::testing::packageOf({{"Ulmar_Edo", "p"}, {"bin/ulmar_edo", "p"}}));
    writeFile(path("empty.zip"), edo::testing::packageOf({}));
    writeFile(path("text.zip"), "this is no archive at all, only some text");
    writeFile(path("clash.zip"),
              edo::testing::packageOf({{"ulmar_edo", "p"}, {"x", "file"}, {"x/y", "below"}}));
    writeFile(path("p.zip"), package_);
    writeFile(path("file-not-folder"), "f");
    struct Case {
        std::string package, stage, error;
    };
    const std::vector<Case> cases{
        {"missing.zip", "stage", "пакет не читается"},
        {"text.zip", "stage", "пакет не распаковывается: "},
        {"empty.zip", "stage", "в пакете нет ulmar_edo"},
        {"noprog.zip", "stage", "в пакете нет ulmar_edo"},
        {"p.zip", "file-not-folder/stage", "папка подготовки не создаётся: "},
        {"clash.zip", "stage", "файл x/y не записан"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(upd::stagePackage(path(c.package), path(c.stage), error)) << c.package;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.package << ": " << error;
    }
    // Members written before the failure stay.
    EXPECT_EQ(readFile(path("stage/x")), "file");
}

TEST_F(UpdatePackage, UnpackedSizeIsLimited) {
    const std::string archive =
        edo::testing::packageOf({{"ulmar_edo", std::string(600, 'p')}, {"b", "12345"}});
    std::string error;
    EXPECT_TRUE(upd::internal::stageArchive(archive, path("stage"), 605, error)) << error;
    fs::remove_all(path("stage"));
    EXPECT_FALSE(upd::internal::stageArchive(archive, path("stage"), 604, error));
    EXPECT_EQ(error, "пакет после распаковки больше 604 байт");
    EXPECT_FALSE(exists(path("stage")));
}

TEST_F(UpdatePackage, PackageChangedAfterItsDownloadIsNotStaged) {
    const upd::Manifest m = manifestOf(package_);
    writeFile(path("p.zip"), package_);
    std::string error;
    ASSERT_TRUE(upd::stageProvenPackage(path("p.zip"), m, path("stage"), error)) << error;
    EXPECT_EQ(readFile(path("stage/ulmar_edo")), "program");

    // Another archive of the same size put in its place.
    std::string other = edo::testing::packageOf(
        {{"ulmar_edo", "PROGRAM"}, {"ulmar_edo_update", "updater"}, {"qml/Main.qml", "Item {}"}});
    ASSERT_EQ(other.size(), package_.size());
    writeFile(path("p.zip"), other);
    EXPECT_FALSE(upd::stageProvenPackage(path("p.zip"), m, path("stage"), error));
    EXPECT_EQ(error, "SHA-256 пакета не сходится с манифестом");
    EXPECT_EQ(readFile(path("stage/ulmar_edo")), "program"); // the stage is untouched
    writeFile(path("p.zip"), other + "x");
    EXPECT_FALSE(upd::stageProvenPackage(path("p.zip"), m, path("stage"), error));
    EXPECT_EQ(error,
              "размер пакета " + std::to_string(other.size() + 1) + " вместо " + std::to_string(m.size));
    fs::remove(path("p.zip"));
    EXPECT_FALSE(upd::stageProvenPackage(path("p.zip"), m, path("stage"), error));
    EXPECT_EQ(error, "пакета нет");
}

} // namespace
