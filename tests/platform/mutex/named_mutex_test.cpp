/*
 * Checks a mutex kept as a locked file, both by what the caller gets back and by what a second
 * process can do with the same file. The fixture points XDG_RUNTIME_DIR at a fresh temporary
 * folder before a test body runs, so the lock path must be asked for after SetUp. The competing
 * processes are forked children, which inherit that variable and so reach the same path.
 */
#include "platform/mutex/named_mutex.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using brevanta::platform::createNamedMutex;
using brevanta::platform::lockFilePath;

namespace {

// A private runtime folder for the test's lock files.
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/edo-mutex-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Tells an unset variable from an empty one, so that TearDown can restore either state.
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Whether another process could take the lock file right now.
    bool otherProcessCanLock(const std::string& path) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child opens the file anew because flock belongs to the open file description: a
            // descriptor inherited from the parent would share its lock and prove nothing. With
            // LOCK_NB a held lock gives exit code 1 at once, and a lock the child does get ends
            // with it.
            const int fd = ::open(path.c_str(), O_RDWR);
            _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
};

} // namespace

TEST_F(NamedMutexTest, LockFileLivesInTheRuntimeFolderAndIsHeld) {
    const std::string path = lockFilePath("UlmarEdoAppMutex");
    EXPECT_EQ(path, dir_ + "/UlmarEdoAppMutex.lock");

    const auto m = createNamedMutex("UlmarEdoAppMutex");
    ASSERT_GE(m.fd, 0);
    EXPECT_TRUE(m.acquired);
    EXPECT_FALSE(m.existed);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(otherProcessCanLock(path));

    close(m.fd);
    EXPECT_TRUE(otherProcessCanLock(path));
}

TEST_F(NamedMutexTest, SecondInstanceGoesOnWhenTheLockIsTaken) {
    const std::string path = lockFilePath("UlmarEdoAppMutex");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const auto m = createNamedMutex("UlmarEdoAppMutex");
        char c = m.acquired ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the holder has made its attempt, so the second attempt cannot come first.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');

    const auto second = createNamedMutex("UlmarEdoAppMutex");
    EXPECT_GE(second.fd, 0);
    EXPECT_FALSE(second.acquired);
    EXPECT_TRUE(second.existed);
    close(second.fd);

    // The lock ends with the process that held it.
    kill(holder, SIGKILL);
    // Once the holder is reaped its descriptors are closed; without this wait the third attempt
    // could still meet the lock.
    waitpid(holder, nullptr, 0);
    const auto third = createNamedMutex("UlmarEdoAppMutex");
    EXPECT_TRUE(third.acquired);
    close(third.fd);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedMutexTest, SymbolicLinkUnderTheLockNameIsNotFollowed) {
    const std::string target = dir_ + "/victim";
    const std::string path = lockFilePath("UlmarEdoAppMutex");
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave it behind for the access check to find.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    const auto m = createNamedMutex("UlmarEdoAppMutex");
    EXPECT_LT(m.fd, 0);
    EXPECT_FALSE(m.acquired);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(NamedMutexTest, WithoutRuntimeFolderTheLockIsPerUserUnderTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(lockFilePath("UlmarEdoAppMutex"),
              "/tmp/UlmarEdoAppMutex-" + std::to_string(getuid()) + ".lock");
}
