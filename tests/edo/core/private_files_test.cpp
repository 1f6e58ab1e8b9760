// Data readable by its owner only, under the common umask 022: the data
// folder and its missing parents are made 0700, the files kept there 0600
// (the database with its journals, files the atomic write puts there, logs),
// also when they exist already with wider modes; links are never followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>

#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/core/private_files.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

void writeText(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

std::string readPrivateText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        oldMask = ::umask(022);
        std::string pattern = (fs::temp_directory_path() / "edo-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        edo::setPrivateFolder("");
        ::umask(oldMask);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    mode_t oldMask = 0;
    fs::path root;
};

TEST_F(PrivateFiles, DataFolderIsMadeOwnerOnly) {
    const fs::path data = root / "share" / "Ulmar" / "Улмар ЭДО";
    std::string error;
    ASSERT_TRUE(edo::makePrivateFolder(data.string(), &error)) << error;
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(root / "share" / "Ulmar"), 0700u);
    EXPECT_EQ(modeOf(root / "share"), 0700u);
    EXPECT_EQ(modeOf(root), 0700u); // mkdtemp's own; an existing parent is not changed
    ::chmod(root.c_str(), 0755);
    // An existing folder left open by an older version is narrowed.
    ::chmod(data.c_str(), 0755);
    ASSERT_TRUE(edo::makePrivateFolder(data.string()));
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(root), 0755u);
    // Something that is not a folder is a failure, with its reason.
    writeText(root / "plain", "x", 0644);
    EXPECT_FALSE(edo::makePrivateFolder((root / "plain" / "data").string(), &error));
    EXPECT_NE(error.find("plain"), std::string::npos) << error;
}

TEST_F(PrivateFiles, FilesAreNarrowedLinksNeverFollowed) {
    const fs::path data = root / "data";
    ASSERT_TRUE(edo::makePrivateFolder(data.string()));
    writeText(data / "edo-config.json", "{}", 0644);
    writeText(data / "ui-settings.json", "{}", 0666);
    writeText(data / "update.json", "{}", 0604);
    writeText(data / "unreadable.json", "{}", 0200);
    fs::create_directories(data / "certstore");
    ::chmod((data / "certstore").c_str(), 0755);
    // The data folder may be the program's folder as well: what is not the
    // program's data keeps its mode.
    writeText(data / "ulmar_edo", "#!", 0755);
    writeText(data / "notes.txt", "mine", 0644);
    writeText(data / "edo-tolvex.db-wal", "", 0644);
    writeText(data / "ui-settings.json.damaged-20240301-101500", "{", 0644);
    writeText(data / "ui-settings.jsonx", "{}", 0644);
    fs::create_directories(data / "plugins");
    ::chmod((data / "plugins").c_str(), 0755);
    writeText(root / "elsewhere.txt", "keep", 0644);
    fs::create_symlink(root / "elsewhere.txt", data / "startup-error.log");

    EXPECT_TRUE(edo::makeFilePrivate((data / "edo-config.json").string()));
    EXPECT_EQ(modeOf(data / "edo-config.json"), 0600u);
    EXPECT_TRUE(edo::makeFilePrivate((data / "missing.json").string()));
    EXPECT_FALSE(fs::exists(data / "missing.json"));
    EXPECT_FALSE(edo::makeFilePrivate((data / "startup-error.log").string()));
    EXPECT_EQ(modeOf(root / "elsewhere.txt"), 0644u);

    edo::makeOwnFilesPrivate(data.string(),
                             {"edo-config.json", "ui-settings.json", "update.json", "unreadable.json",
                              "edo-tolvex.db", "certstore", "startup-error.log"});
    for (const char* name : {"edo-config.json", "ui-settings.json", "update.json", "unreadable.json",
                             "edo-tolvex.db-wal", "ui-settings.json.damaged-20240301-101500"})
        EXPECT_EQ(modeOf(data / name), 0600u) << name;
    EXPECT_EQ(modeOf(data / "certstore"), 0700u);
    EXPECT_EQ(modeOf(data / "ulmar_edo"), 0755u);
    EXPECT_EQ(modeOf(data / "notes.txt"), 0644u);
    EXPECT_EQ(modeOf(data / "ui-settings.jsonx"), 0644u);
    EXPECT_EQ(modeOf(data / "plugins"), 0755u);
    EXPECT_EQ(modeOf(root / "elsewhere.txt"), 0644u);
    EXPECT_EQ(readPrivateText(data / "ui-settings.json"), "{}");
}

// Files that the core's atomic write puts into the data folder (or below
// it) are 0600, new or replacing a wider one; elsewhere (an outbox shared
// with another program) they keep the ordinary mode.
TEST_F(PrivateFiles, TheAtomicWriteKeepsTheDataFolderPrivate) {
    const fs::path data = root / "data";
    const fs::path outbox = root / "outbox";
    ASSERT_TRUE(edo::makePrivateFolder(data.string()));
    fs::create_directories(data / "archive");
    fs::create_directories(outbox);
    edo::setPrivateFolder(data.string());
    writeText(data / "scanner-profile.json", "old", 0644);

    ASSERT_TRUE(edo::writeFileAtomic((data / "update.json").string(), std::string("{}")));
    ASSERT_TRUE(edo::writeFileAtomic((data / "scanner-profile.json").string(), std::string("new")));
    ASSERT_TRUE(edo::writeFileAtomic((data / "archive" / "receipt.json").string(), std::string("{}")));
    // The same folder named through a path with ".." is still the data folder.
    ASSERT_TRUE(
        edo::writeFileAtomic((root / "outbox" / ".." / "data" / "chz.json").string(), std::string("{}")));
    ASSERT_TRUE(edo::writeFileAtomic((outbox / "doc.xml.title.xml").string(), std::string("<t/>")));
    EXPECT_EQ(modeOf(data / "update.json"), 0600u);
    EXPECT_EQ(modeOf(data / "scanner-profile.json"), 0600u);
    EXPECT_EQ(readPrivateText(data / "scanner-profile.json"), "new");
    EXPECT_EQ(modeOf(data / "archive" / "receipt.json"), 0600u);
    EXPECT_EQ(modeOf(data / "chz.json"), 0600u);
    EXPECT_EQ(modeOf(outbox / "doc.xml.title.xml"), 0644u);
    // A program file written there keeps its owner's right to run it.
    edo::AtomicFileWrite updater;
    ASSERT_TRUE(updater.stage((data / "ulmar_edo_update").string(), std::string("#!"), 0755) &&
                updater.commit());
    EXPECT_EQ(modeOf(data / "ulmar_edo_update"), 0700u);
    // A folder whose name only begins like the data folder's is another one.
    fs::create_directories(root / "data-shared");
    ASSERT_TRUE(edo::writeFileAtomic((root / "data-shared" / "x.json").string(), std::string("{}")));
    EXPECT_EQ(modeOf(root / "data-shared" / "x.json"), 0644u);
}

TEST_F(PrivateFiles, LogLinesGoToAnOwnerOnlyFile) {
    const fs::path log = root / "startup-error.log";
    ASSERT_TRUE(edo::appendToPrivateFile(log.string(), "one\n"));
    ASSERT_TRUE(edo::appendToPrivateFile(log.string(), "two\n"));
    EXPECT_EQ(readPrivateText(log), "one\ntwo\n");
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_FALSE(edo::appendToPrivateFile((root / "missing" / "x.log").string(), "x\n"));

    // A link planted at the log's name (beside the program) is not written
    // through, whether its target exists or not.
    writeText(root / "victim.txt", "keep", 0644);
    fs::create_symlink(root / "victim.txt", root / "planted.log");
    fs::create_symlink(root / "made-by-link.txt", root / "dangling.log");
    EXPECT_FALSE(edo::appendToPrivateFile((root / "planted.log").string(), "x\n"));
    EXPECT_FALSE(edo::appendToPrivateFile((root / "dangling.log").string(), "x\n"));
    EXPECT_EQ(readPrivateText(root / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(root / "made-by-link.txt"));
}

// The document database: a fresh one with its write-ahead journal and shared
// memory file, and one whose files were widened by hand, are the owner's only.
TEST_F(PrivateFiles, TheDatabaseAndItsJournalsAreOwnerOnly) {
    const fs::path path = root / "edo-tolvex.db";
    {
        edo::LocalDatabase db(path.string());
        ASSERT_TRUE(db.isOpen()) << db.lastError();
        db.createSchema();
        db.setSetting("probe", "1");
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(path.string() + suffix), 0600u) << suffix;

        // Widened while this connection holds the journals open.
        for (const char* suffix : {"", "-wal", "-shm"})
            ::chmod((path.string() + suffix).c_str(), 0644);
        edo::LocalDatabase again(path.string());
        ASSERT_TRUE(again.isOpen());
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(path.string() + suffix), 0600u) << suffix;
        EXPECT_EQ(again.setting("probe", ""), "1");
    }
}

} // namespace
