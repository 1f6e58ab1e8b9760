// Whole files: reading one, and the atomic replacement of one or several
// files, which under a full disk, a file-size limit, a read-only folder or a
// failed rename leaves the old files whole and says what failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>

#include "edo/core/files.h"
#include "tests/fakes/disk_faults.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder))
        list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "edo-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Searchable by everyone: a child that gave up root still reaches the folder.
        ::chmod(root.c_str(), 0755);
        folder = root / "out";
        fs::create_directories(folder);
    }
    void TearDown() override {
        ::chmod(folder.c_str(), 0755);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path folder;
};

TEST_F(FilesTest, ReadsWholeFilesAsRawBytes) {
    writeText(folder / "raw.bin", std::string("a\r\nb\0c", 6));
    EXPECT_EQ(edo::readFile((folder / "raw.bin").string()),
              (std::vector<uint8_t>{'a', '\r', '\n', 'b', 0, 'c'}));
    EXPECT_TRUE(edo::readFile((folder / "missing.bin").string()).empty());
    EXPECT_TRUE(edo::readFile(folder.string()).empty());
}

// A regular file read through one descriptor: a link, a folder, a fifo, a
// file over the limit or one that cannot be read gives false and leaves the
// caller's bytes alone.
TEST_F(FilesTest, ReadsARegularFileWholeOrNotAtAll) {
    const std::string big(200000, 'x');
    writeText(folder / "big.bin", big);
    writeText(folder / "small.txt", "ok");
    fs::create_symlink(folder / "small.txt", folder / "link.txt");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    std::string bytes = "before";
    ASSERT_TRUE(edo::readRegularFile((folder / "big.bin").string(), bytes, big.size()));
    EXPECT_EQ(bytes, big) << "a file longer than one read comes whole";
    ASSERT_TRUE(edo::readRegularFile((folder / "link.txt").string(), bytes, 100, edo::Links::Follow));
    EXPECT_EQ(bytes, "ok");

    struct Case {
        const char* name;
        size_t limit;
    };
    for (const Case& c : {Case{"link.txt", 100}, Case{"missing", 100}, Case{"pipe", 100}, Case{"", 100},
                          Case{"big.bin", 199999}}) {
        bytes = "kept";
        EXPECT_FALSE(edo::readRegularFile((folder / c.name).string(), bytes, c.limit)) << c.name;
        EXPECT_EQ(bytes, "kept") << c.name;
    }
}

TEST_F(FilesTest, WritesAndReplacesWithoutLeavingTemporaryFiles) {
    const fs::path file = folder / "update.json";
    std::string error = "left over";
    ASSERT_TRUE(edo::writeFileAtomic(file.string(), std::string("{\"a\":1}"), &error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(readText(file), "{\"a\":1}");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);

    ASSERT_TRUE(edo::writeFileAtomic(file.string(), std::vector<uint8_t>{'x', 0, 'y'}));
    EXPECT_EQ(readText(file), std::string("x\0y", 3));
    ASSERT_TRUE(edo::writeFileAtomic(file.string(), std::string()));
    EXPECT_EQ(readText(file), "");
    EXPECT_EQ(names(folder), std::vector<std::string>{"update.json"});
}

// A link in place of the file is replaced by the file; what it pointed at is
// never written.
TEST_F(FilesTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const fs::path elsewhere = root / "elsewhere.txt";
    writeText(elsewhere, "keep me");
    fs::create_symlink(elsewhere, folder / "scanner-profile.json");
    ASSERT_TRUE(edo::writeFileAtomic((folder / "scanner-profile.json").string(), std::string("{}")));
    EXPECT_EQ(readText(elsewhere), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder / "scanner-profile.json"));
    EXPECT_EQ(readText(folder / "scanner-profile.json"), "{}");
}

// Every way the write can fail: the old file stays as it was, nothing is
// left beside it, and the failure is returned with its reason.
TEST_F(FilesTest, AFailedWriteKeepsTheOldFileWhole) {
    const std::string big(64 * 1024, 'n');
    struct Case {
        std::string name;
        std::function<bool(const std::function<bool()>&)> fault;
    };
    const std::vector<Case> cases = {
        {"disk full (file-size limit)",
         [](const std::function<bool()>& body) { return edo::testing::runWithFileSizeLimit(4096, body); }},
        {"read-only folder",
         [this](const std::function<bool()>& body) {
             return edo::testing::runWithoutWriteAccess(folder.string(), body);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "receipt.json";
        writeText(file, "old content");
        const bool failedAsReported = c.fault([&] {
            std::string error;
            const bool written = edo::writeFileAtomic(file.string(), big, &error);
            return !written && error.find(file.string()) != std::string::npos;
        });
        EXPECT_TRUE(failedAsReported);
        EXPECT_EQ(readText(file), "old content");
        EXPECT_EQ(names(folder), std::vector<std::string>{"receipt.json"});
    }

    // The rename itself fails: a folder stands where the file should go.
    fs::create_directories(folder / "taken" / "inside");
    std::string error;
    EXPECT_FALSE(edo::writeFileAtomic((folder / "taken").string(), std::string("x"), &error));
    EXPECT_NE(error.find("taken"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    EXPECT_EQ(names(folder), (std::vector<std::string>{"receipt.json", "taken"}));
}

// Several files go in together: when one of them cannot be written, none of
// them replaces what was there.
TEST_F(FilesTest, FilesStagedTogetherAreReplacedTogetherOrNotAtAll) {
    writeText(folder / "doc.title.xml", "old title");
    writeText(folder / "doc.title.sgn", "old signature");
    const bool failedAsReported = edo::testing::runWithFileSizeLimit(4096, [&] {
        edo::AtomicFileWrite write;
        const bool staged = write.stage((folder / "doc.title.xml").string(), std::string("new title")) &&
                            write.stage((folder / "doc.title.sgn").string(), std::string(64 * 1024, 's'));
        return !staged && write.failedPath() == (folder / "doc.title.sgn").string();
    });
    EXPECT_TRUE(failedAsReported);
    EXPECT_EQ(readText(folder / "doc.title.xml"), "old title");
    EXPECT_EQ(readText(folder / "doc.title.sgn"), "old signature");
    EXPECT_EQ(names(folder), (std::vector<std::string>{"doc.title.sgn", "doc.title.xml"}));

    {
        edo::AtomicFileWrite write;
        ASSERT_TRUE(write.stage((folder / "doc.title.xml").string(), std::string("new title")));
        ASSERT_TRUE(write.stage((folder / "doc.title.sgn").string(), std::vector<uint8_t>{0x30}));
        // Staged, not yet in place.
        EXPECT_EQ(readText(folder / "doc.title.xml"), "old title");
        ASSERT_TRUE(write.commit()) << write.error();
    }
    EXPECT_EQ(readText(folder / "doc.title.xml"), "new title");
    EXPECT_EQ(readText(folder / "doc.title.sgn"), "\x30");

    // Staged and dropped without a commit: nothing changes, nothing stays.
    {
        edo::AtomicFileWrite write;
        ASSERT_TRUE(write.stage((folder / "doc.title.xml").string(), std::string("never")));
    }
    EXPECT_EQ(readText(folder / "doc.title.xml"), "new title");
    EXPECT_EQ(names(folder), (std::vector<std::string>{"doc.title.sgn", "doc.title.xml"}));
}

// Room kept before the disk fills takes the file whole afterwards; without
// it the same write fails on the full disk, and nothing half-written is
// left either way.
TEST_F(FilesTest, ReservedRoomTakesTheFileOnAFullDisk) {
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    const std::string text = std::string(1500, 'r') + "\n";
    const int outcome = edo::testing::runOnSmallDisk(disk.string(), 256 * 1024, [&] {
        const std::string kept = (disk / "result.json").string();
        const std::string plain = (disk / "other.json").string();
        edo::AtomicFileWrite reserved;
        edo::AtomicFileWrite tooLong;
        if (!reserved.reserve(kept, 4096) || !tooLong.reserve((disk / "long.json").string(), 16))
            return false;
        if (!edo::testing::fillDisk(disk.string()))
            return false;
        edo::AtomicFileWrite unreserved;
        const bool plainFailed = !unreserved.stage(plain, text) && !fs::exists(plain);
        // Longer than the room: written as far as the disk allows, never cut.
        const bool longFailed = !tooLong.stage((disk / "long.json").string(), std::string(3 * 4096, 'l')) &&
                                !fs::exists(disk / "long.json");
        const bool keptWhole = reserved.stage(kept, text) && reserved.commit() && readText(kept) == text;
        // No temporary file stays behind.
        std::vector<std::string> left = names(disk);
        return plainFailed && longFailed && keptWhole &&
               left == std::vector<std::string>{"filler", "result.json"};
    });
    if (outcome < 0)
        GTEST_SKIP() << "no small file system can be made here (user namespaces are off)";
    EXPECT_EQ(outcome, 1);

    // Dropped without a stage: the room goes with the object.
    {
        edo::AtomicFileWrite write;
        ASSERT_TRUE(write.reserve((folder / "x").string(), 4096));
        EXPECT_EQ(names(folder).size(), 1u);
    }
    EXPECT_TRUE(names(folder).empty());
}

} // namespace
