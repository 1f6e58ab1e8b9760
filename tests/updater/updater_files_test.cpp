// The updater's file and process operations on real files and processes:
// the result line, the log, moves (also across file systems and of busy
// files), deletion without following links, listing, the self-check runner
// and the wait for the client.
#include "tests/updater/child_process.h"
#include "updater/limits.h"
#include "updater/update_procedure.h"
#include "updater/updater_files.h"
#include "updater/updater_files_internal.h"
#include "updater/updater_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace upd = brevanta::updater;
using edo::testing::ChildProcess;
using edo::testing::exists;
using edo::testing::readFile;
using edo::testing::writeFile;

namespace {

class UpdaterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("updater-files");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        upd::setLogPath({});
        upd::internal::renameCall = &::renameat;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    std::string root_;
};

TEST_F(UpdaterFiles, ResultLineIsExactAndEscaped) {
    struct Case {
        bool ok;
        std::string version, from, error, line;
    };
    const std::vector<Case> cases{
        {true, "0.5.0", "0.4.1", "",
         "{\"ok\":true,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"\"}\n"},
        {false, "0.5.0", "0.4.1", "line\r\nnext \"q\" C:\\x\ttab",
         "{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"line\\nnext \\\"q\\\" "
         "C:\\\\x\\u0009tab\"}\n"},
        {false, "v\"1", "ж\\", "ошибка — ж",
         "{\"ok\":false,\"version\":\"v\\\"1\",\"from\":\"ж\\\\\",\"error\":\"ошибка — ж\"}\n"},
    };
    for (const Case& c : cases) {
        const std::string file = path("deep/er/result.json"); // the folder is made
        upd::writeResult(file, c.ok, c.version, c.from, c.error);
        EXPECT_EQ(readFile(file), c.line);
    }
    // A longer old file is replaced whole, not overwritten in part.
    writeFile(path("r.json"), std::string(500, 'x'));
    upd::writeResult(path("r.json"), true, "1", "0", "");
    EXPECT_EQ(readFile(path("r.json")), "{\"ok\":true,\"version\":\"1\",\"from\":\"0\",\"error\":\"\"}\n");
    // No path: nothing at all.
    upd::writeResult({}, true, "1", "0", "");
}

TEST_F(UpdaterFiles, LogLinesAreAppendedWithStampAndCrLf) {
    upd::logLine("before the path is set");
    upd::setLogPath(path("update.log"));
    writeFile(path("update.log"), "old line\r\n");
    upd::logLine("первая");
    upd::logLine("вторая");
    const std::string text = readFile(path("update.log"));
    ASSERT_EQ(text.rfind("old line\r\n", 0), 0u);
    EXPECT_EQ(edo::testing::logTexts(path("update.log")),
              (std::vector<std::string>{"old line", "первая", "вторая"}));
    EXPECT_EQ(text.size(), std::string("old line\r\n").size() + 2 * (21 + 2) + std::string("первая").size() +
                               std::string("вторая").size());
    // A missing folder loses the line and creates nothing.
    upd::setLogPath(path("missing/update.log"));
    upd::logLine("lost");
    EXPECT_FALSE(exists(path("missing")));
}

TEST_F(UpdaterFiles, ErrorTextEndsWithTheCode) {
    EXPECT_EQ(upd::errorText(ENOENT), "No such file or directory (код 2)");
    errno = EACCES;
    EXPECT_EQ(upd::lastErrorText(), "Permission denied (код 13)");
}

TEST_F(UpdaterFiles, MoveMakesTheFolderReplacesAndKeepsTheMode) {
    writeFile(path("a"), "new", 0755);
    writeFile(path("b/c/a"), "old");
    ASSERT_TRUE(upd::moveWithRetry(path("a"), path("b/c/a")));
    EXPECT_EQ(readFile(path("b/c/a")), "new");
    EXPECT_FALSE(exists(path("a")));
    writeFile(path("x"), "x");
    ASSERT_TRUE(upd::moveWithRetry(path("x"), path("new/folder/x")));
    EXPECT_EQ(readFile(path("new/folder/x")), "x");
    // A file standing where a folder is needed: refused at once.
    writeFile(path("y"), "y");
    EXPECT_FALSE(upd::moveWithRetry(path("y"), path("b/c/a/y")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(readFile(path("y")), "y");
}

TEST_F(UpdaterFiles, MoveAcrossFileSystemsCopiesSyncsAndDeletes) {
    struct stat here {
    }, shm{};
    if (::stat(root_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string other = edo::testing::makeTempFolder("updater-move", "/dev/shm");
    ASSERT_FALSE(other.empty());
    const std::string source = other + "/program";
    writeFile(source, std::string(300000, 'p'), 0755);
    writeFile(path("dest/program"), "old");
    const bool moved = upd::moveWithRetry(source, path("dest/program"));
    struct stat st {};
    ::stat(path("dest/program").c_str(), &st);
    const std::vector<std::string> left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path("dest")))
            names.push_back(e.path().filename().string());
        return names;
    }();
    fs::remove_all(other);
    ASSERT_TRUE(moved);
    EXPECT_EQ(readFile(path("dest/program")), std::string(300000, 'p'));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(left, std::vector<std::string>{"program"}); // no temporary copy stays
}

// The one seam of the updater: a rename that reports a busy file.
int busyAttempts = 0;
int busyUntil = 0;
int busyRename(int fromDir, const char* from, int toDir, const char* to) {
    if (++busyAttempts <= busyUntil) {
        errno = EBUSY;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

TEST_F(UpdaterFiles, OnlyABusyFileIsTriedAgainUpToTheLimit) {
    upd::internal::renameCall = &busyRename;
    struct Case {
        int busy;
        bool moved;
        int attempts;
    };
    const std::vector<Case> cases{
        {0, true, 1},
        {2, true, 3},
        {upd::kMoveAttempts - 1, true, upd::kMoveAttempts},
        {upd::kMoveAttempts, false, upd::kMoveAttempts},
        {1000, false, upd::kMoveAttempts},
    };
    for (const Case& c : cases) {
        busyAttempts = 0;
        busyUntil = c.busy;
        writeFile(path("f"), "f");
        const bool moved = upd::moveWithRetry(path("f"), path("g"));
        const int error = errno;
        EXPECT_EQ(moved, c.moved) << c.busy;
        EXPECT_EQ(busyAttempts, c.attempts) << c.busy;
        if (!moved)
            EXPECT_EQ(error, EBUSY);
        EXPECT_EQ(exists(path("f")), !c.moved);
    }
    // Any other error ends the move at the first attempt.
    busyAttempts = 0;
    busyUntil = 0;
    EXPECT_FALSE(upd::moveWithRetry(path("missing"), path("g2")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(busyAttempts, 1);
}

// The moves of a recovery work below the program folder's descriptor: a
// link planted on the way (or at the folder itself) is never followed, so a
// path that stays inside by its words cannot reach a file outside.
TEST_F(UpdaterFiles, FolderAtNeverLeavesTheFolderThroughALink) {
    writeFile(path("outside/f.txt"), "outside");
    writeFile(path("program/a"), "a");
    writeFile(path("program/sub/b"), "b");
    fs::create_symlink(path("outside"), path("program/link"));
    fs::create_symlink(path("program"), path("program-link"));
    EXPECT_FALSE(upd::FolderAt(path("program-link")).isOpen());
    const upd::FolderAt dir(path("program"));
    ASSERT_TRUE(dir.isOpen());
    struct stat st {};
    EXPECT_TRUE(dir.stat("sub/b", st));
    EXPECT_TRUE(dir.stat("link", st)); // the link itself
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(dir.stat("link/f.txt", st));
    EXPECT_FALSE(dir.remove("link/f.txt"));
    EXPECT_FALSE(dir.move("a", "link/a"));
    EXPECT_FALSE(dir.move("link/f.txt", "taken"));
    EXPECT_FALSE(dir.move("a", "link/new/a")); // no folder made beyond the link
    EXPECT_EQ(readFile(path("outside/f.txt")), "outside");
    EXPECT_FALSE(exists(path("outside/a")));
    EXPECT_FALSE(exists(path("outside/new")));
    EXPECT_FALSE(exists(path("program/taken")));
    // Inside, a move makes the missing folders and replaces; a removal
    // takes files, not folders.
    ASSERT_TRUE(dir.move("a", "new/deep/a"));
    EXPECT_EQ(readFile(path("program/new/deep/a")), "a");
    ASSERT_TRUE(dir.move("new/deep/a", "sub/b"));
    EXPECT_EQ(readFile(path("program/sub/b")), "a");
    EXPECT_FALSE(dir.remove("new"));
    EXPECT_TRUE(dir.remove("sub/b"));
    EXPECT_FALSE(exists(path("program/sub/b")));
}

TEST_F(UpdaterFiles, RemoveTreeTakesReadOnlyEntriesAndNeverFollowsLinks) {
    writeFile(path("outside/keep.txt"), "keep");
    writeFile(path("tree/a.txt"), "a", 0444);
    writeFile(path("tree/ro/b.txt"), "b", 0444);
    ::chmod(path("tree/ro").c_str(), 0555);
    fs::create_directory_symlink(path("outside"), path("tree/link"));
    fs::create_symlink(path("outside/keep.txt"), path("tree/file-link"));
    upd::removeTree(path("tree"));
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(readFile(path("outside/keep.txt")), "keep");
    upd::removeTree(path("nothing-here")); // nothing to do

    // A link given as the tree itself is removed, its target stays.
    fs::create_directory_symlink(path("outside"), path("tree-link"));
    upd::removeTree(path("tree-link"));
    EXPECT_FALSE(exists(path("tree-link")));
    EXPECT_EQ(readFile(path("outside/keep.txt")), "keep");
}

TEST_F(UpdaterFiles, ListFilesGivesRelativePathsOfFilesOnly) {
    writeFile(path("stage/ulmar_edo"), "p");
    writeFile(path("stage/sub/deeper/x.qml"), "x");
    writeFile(path("stage/sub/y"), "y");
    fs::create_directories(path("stage/empty"));
    std::vector<std::string> list{"kept"};
    upd::listFiles(path("stage"), {}, list);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "sub/deeper/x.qml", "sub/y", "ulmar_edo"}));
    std::vector<std::string> none;
    upd::listFiles(path("absent"), {}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(UpdaterFiles, MakeDirsCreatesParentsAndLeavesAFileAlone) {
    upd::makeDirs(path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    writeFile(path("file"), "f");
    upd::makeDirs(path("file/sub"));
    EXPECT_EQ(readFile(path("file")), "f");
}

TEST_F(UpdaterFiles, SelfCheckCapturesBothStreamsAndTheExitCode) {
    // More than the pipe holds (it must be drained while the child runs), on
    // both streams, from the working folder.
    writeFile(path("work/marker"), "here");
    writeFile(path("child.sh"),
              "#!/bin/sh\n"
              "head -c 200000 /dev/zero | tr '\\0' 'o'\n"
              "echo \" err $1 $(cat marker)\" >&2\n"
              "exit 7\n",
              0755);
    int code = -5;
    std::string out;
    ASSERT_TRUE(upd::runSelfCheck(path("child.sh"), {"--selfcheck"}, path("work"), 10000, code, out));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(out, std::string(200000, 'o') + " err --selfcheck here\n");

    // A program that cannot start at all.
    code = -5;
    EXPECT_FALSE(upd::runSelfCheck(path("absent"), {}, root_, 10000, code, out));
    EXPECT_EQ(code, -5);
}

TEST_F(UpdaterFiles, SelfCheckPastTheLimitIsKilledAndKeepsTheCallersCode) {
    writeFile(path("sleeper.sh"), "#!/bin/sh\necho started\necho $$ > pid\nexec sleep 60\n", 0755);
    int code = 1;
    std::string out;
    EXPECT_FALSE(upd::runSelfCheck(path("sleeper.sh"), {}, root_, 300, code, out));
    EXPECT_EQ(code, 1);
    const pid_t pid = std::stoi(readFile(path("pid")));
    EXPECT_NE(::kill(pid, 0), 0); // killed and reaped
}

TEST_F(UpdaterFiles, SelfCheckDoesNotWaitForAGrandchildHoldingThePipe) {
    writeFile(path("parent.sh"), "#!/bin/sh\nsleep 60 &\necho $! > grandchild\necho done\nexit 0\n", 0755);
    int code = 1;
    std::string out;
    ASSERT_TRUE(upd::runSelfCheck(path("parent.sh"), {}, root_, 30000, code, out));
    const pid_t grandchild = std::stoi(readFile(path("grandchild")));
    EXPECT_EQ(::kill(grandchild, 0), 0); // still running: the runner did not wait for it
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "done\n");
}

TEST_F(UpdaterFiles, WaitEndsWithTheProcessAndNotBeforeIt) {
    // A live child: the wait returns once it ends.
    ChildProcess live({"/bin/sleep", "0.4"});
    ASSERT_TRUE(live.started());
    EXPECT_TRUE(upd::waitForExit(live.pid(), 20000));
    EXPECT_FALSE(live.alive());
    EXPECT_EQ(live.wait(), 0);

    // Alive past the limit: false, and the process is untouched.
    ChildProcess sleeper({"/bin/sleep", "60"});
    EXPECT_FALSE(upd::waitForExit(sleeper.pid(), 200));
    EXPECT_TRUE(sleeper.alive());

    // Ended but not reaped by its parent yet, ended and reaped, no process: no wait.
    ChildProcess ended({"/bin/true"});
    ASSERT_TRUE(edo::testing::waitUntil([&] { return !ended.alive(); }, 10));
    EXPECT_TRUE(upd::waitForExit(ended.pid(), 60000));
    const pid_t gone = ended.pid();
    ended.wait();
    EXPECT_TRUE(upd::waitForExit(gone, 60000));
    EXPECT_TRUE(upd::waitForExit(0, 60000));
}

TEST(UpdaterCommandLine, OptionsAreTakenInOrder) {
    struct Case {
        std::vector<std::string> args;
        upd::Options expected;
    };
    auto opts = [](std::string stage, std::string dir, long long pid, std::string expect, std::string from,
                   std::string result, bool restart, bool version) {
        return upd::Options{stage, dir, pid, expect, from, result, restart, version};
    };
    const std::vector<Case> cases{
        {{"--stage", "s", "--dir", "d", "--wait-pid", "42", "--expect", "0.5.0", "--from", "0.4.1",
          "--result", "r.json", "--restart"},
         opts("s", "d", 42, "0.5.0", "0.4.1", "r.json", true, false)},
        // A value is the next argument even when it looks like an option.
        {{"--dir", "--version"}, opts("", "--version", 0, "", "", "", false, false)},
        {{"--stage", "--restart"}, opts("--restart", "", 0, "", "", "", false, false)},
        // "--version" ends the reading where it stands.
        {{"--dir", "d", "--version", "--stage", "s"}, opts("", "d", 0, "", "", "", false, true)},
        // The last repetition wins; unknown and differently cased words are ignored.
        {{"--expect", "0.4", "--EXPECT", "x", "-v", "--expect", "0.5.0"},
         opts("", "", 0, "0.5.0", "", "", false, false)},
        // Leading digits of the process id; none means 0; beyond the range names no process.
        {{"--wait-pid", "123abc"}, opts("", "", 123, "", "", "", false, false)},
        {{"--wait-pid", "pid"}, opts("", "", 0, "", "", "", false, false)},
        {{"--wait-pid", "99999999999"}, opts("", "", -1, "", "", "", false, false)},
        // A value missing at the end is empty.
        {{"--dir", "d", "--result"}, opts("", "d", 0, "", "", "", false, false)},
        {{"--wait-pid"}, opts("", "", 0, "", "", "", false, false)},
    };
    for (const Case& c : cases) {
        const upd::Options o = upd::parseCommandLine(c.args);
        const upd::Options& e = c.expected;
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(o.stage, e.stage) << joined;
        EXPECT_EQ(o.dir, e.dir) << joined;
        EXPECT_EQ(o.waitPid, e.waitPid) << joined;
        EXPECT_EQ(o.expect, e.expect) << joined;
        EXPECT_EQ(o.from, e.from) << joined;
        EXPECT_EQ(o.result, e.result) << joined;
        EXPECT_EQ(o.restart, e.restart) << joined;
        EXPECT_EQ(o.version, e.version) << joined;
    }
}

} // namespace
