// The whole self-update across real processes, in a program folder of the
// test: the real ulmar_edo 0.4.1, the updater's test build, a small client
// hosting the update controller with the test's release key, and
// "update-feed.txt" naming a feed folder that offers ulmar_edo rebuilt as
// 0.5.0. The client checks, downloads, stages and hands over; the updater
// waits for it, replaces the files, runs the self-check and restarts the
// program, which proves it started with the screenshot scenario and reports
// the result.
#include "edo/core/sha256.h"
#include "tests/services/update/release_feed.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using edo::testing::ChildProcess;
using edo::testing::exists;
using edo::testing::readFile;
using edo::testing::writeFile;

namespace {

// Both tests follow one path: SetUp builds a program folder under a fresh temporary root, the test
// writes a signed feed and notes the program's inode, runClient starts the update, and
// waitForTheRestartedProgram holds the test until the last process has ended. Only then are files
// and logs read, since other processes write them after the client has gone. Inodes tell the
// original program file from a copy with the same bytes, so they must be taken before the client
// runs. inodeOf gives 0 when stat fails.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A hard link saves copying a large binary; the copy covers cases where linking fails, such as a
// build folder on another file system. A linked file shares its inode with the build's own binary,
// so writing into it in place would change the build as well.
void placeProgram(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    if (::link(from.c_str(), to.c_str()) != 0)
        fs::copy_file(from, to);
}

// A final newline adds no empty last element, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Without this, a last line lacking its newline would leave `end` at npos, `start` would
        // wrap to 0 and the loop would never finish.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class UpdateCycle : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("update-cycle");
        ASSERT_FALSE(root_.empty());
        ASSERT_TRUE(key_.valid());
        dir_ = root_ + "/program";
        data_ = root_ + "/data";
        feed_ = root_ + "/feed";
        shot_ = root_ + "/shot.png";
        runtime_ = root_ + "/runtime";
        // The XDG rules want the runtime folder open to its owner only, hence mode 0700.
        fs::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        // The program's data folder, where the client keeps "update.json".
        fs::create_directories(data_);
        placeProgram(EDO_PROGRAM_PATH, dir_ + "/ulmar_edo");
        placeProgram(EDO_UPDATER_PATH, dir_ + "/ulmar_edo_update");
        placeProgram(EDO_CLIENT_PATH, dir_ + "/update_client");
        // The blanks and the newline around the path are deliberate: the feed is found only if the
        // reader trims them.
        writeFile(dir_ + "/update-feed.txt", "  " + feed_ + "\n");
        // The readme's text shows which release's files are in place, both in the program folder
        // and in the backup.
        writeFile(dir_ + "/readme.txt", "0.4.1");
    }
    void TearDown() override {
        // The restarted program is not a child of the test and may outlive a failed check, so its
        // end is awaited before its folder is deleted.
        edo::testing::waitForProgramsIn(root_, 60);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The test starts only the client, so the restarted program learns the picture's path from
    // EDO_GRAB_FILE only if the environment is passed on through client and updater.
    edo::testing::EnvChanges env() const {
        return {{"EDO_DATA_DIR", data_},           {"EDO_GRAB_FILE", shot_},
                {"XDG_RUNTIME_DIR", runtime_},     {"XDG_DATA_HOME", root_ + "/share"},
                {"QT_QPA_PLATFORM", "offscreen"},  {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}, {"EDO_TRACE", std::nullopt}};
    }

    // Runs the client; its printed states go to `states`.
    int runClient(const std::string& mode, std::vector<std::string>& states) {
        // The mode is part of the name, so an "install" and a "start" run in one test keep
        // separate outputs, while client.log is shared.
        const std::string out = root_ + "/client-" + mode + ".out";
        ChildProcess client(
            {dir_ + "/update_client", key_.publicHex(), data_ + "/update.json", root_ + "/client.log", mode},
            env(), out);
        const int code = client.wait(120);
        states = lines(readFile(out));
        return code;
    }

    // Waits for the program the updater restarts: its picture, then its end.
    void waitForTheRestartedProgram() {
        // The picture comes first because it proves the program has started; an empty folder alone
        // could also mean it has not started yet.
        EXPECT_TRUE(edo::testing::waitUntil([&] { return exists(shot_); }, 90)) << "no picture";
        EXPECT_TRUE(edo::testing::waitForProgramsIn(dir_, 90));
        EXPECT_EQ(readFile(shot_).substr(0, 4), "\x89PNG");
    }

    std::vector<std::string> updateLog() const {
        return edo::testing::logTexts(dir_ + "/_update/update.log");
    }

    std::string root_, dir_, data_, feed_, shot_, runtime_;
    edo::testing::ReleaseKey key_;
};

TEST_F(UpdateCycle, NewVersionIsInstalledCheckedAndRestarted) {
    const std::string program050 = readFile(EDO_PROGRAM_050_PATH);
    ASSERT_FALSE(program050.empty());
    // Two files replace existing ones and docs/new.txt is new, yet the updater's log counts all
    // three as replaced.
    const std::string package = edo::testing::packageOf(
        {{"ulmar_edo", program050}, {"readme.txt", "0.5.0"}, {"docs/new.txt", "new"}});
    edo::testing::writeFeed(feed_, key_, edo::testing::manifestFor("0.5.0", "ulmar-edo-0.5.0.zip", package),
                            "ulmar-edo-0.5.0.zip", package);
    const ino_t old = inodeOf(dir_ + "/ulmar_edo");

    std::vector<std::string> states;
    EXPECT_EQ(runClient("install", states), 0);
    EXPECT_EQ(states, (std::vector<std::string>{
                          "checking | Проверяю обновления…",
                          "downloading | Скачиваю версию 0.5.0…",
                          "ready | Версия 0.5.0 скачана и проверена. Установка — около минуты, программа "
                          "перезапустится.",
                          "installing | Готовлю установку версии 0.5.0…",
                      }));
    const std::string clientLog = readFile(root_ + "/client.log");
    EXPECT_NE(clientLog.find("  [Обновление] доступна версия 0.5.0\n"), std::string::npos) << clientLog;
    EXPECT_NE(clientLog.find("  [Обновление] ставлю 0.5.0, программа закрывается\n"), std::string::npos);

    waitForTheRestartedProgram();
    // The files are replaced, the old ones kept, the stage gone.
    EXPECT_EQ(edo::sha256(readFile(dir_ + "/ulmar_edo")), edo::sha256(program050));
    EXPECT_EQ(readFile(dir_ + "/readme.txt"), "0.5.0");
    EXPECT_EQ(readFile(dir_ + "/docs/new.txt"), "new");
    // The same inode shows that the backup is the original file itself, not a copy.
    EXPECT_EQ(inodeOf(dir_ + "/_update/backup/ulmar_edo"), old);
    EXPECT_EQ(readFile(dir_ + "/_update/backup/readme.txt"), "0.4.1");
    EXPECT_FALSE(exists(dir_ + "/_update/stage"));
    EXPECT_TRUE(exists(dir_ + "/_update/download/ulmar-edo-0.5.0.zip"));
    EXPECT_EQ(readFile(dir_ + "/_update/ulmar_edo_update"), readFile(EDO_UPDATER_PATH));

    const std::vector<std::string> log = updateLog();
    // Fatal on mismatch, because the lines below index log[0] to log[3].
    ASSERT_EQ(log.size(), 4u) << readFile(dir_ + "/_update/update.log");
    EXPECT_EQ(log[0], "=== обновление 0.4.1 -> 0.5.0 (обновитель 0.4.1) ===");
    EXPECT_EQ(log[1], "файлов заменено: 3");
    // rfind with position 0 tries only the start of the text, so this is a "starts with" check.
    EXPECT_EQ(log[2].rfind("самопроверка: код 0, ", 0), 0u) << log[2];
    EXPECT_NE(log[2].find("Ulmar EDO 0.5.0: QML OK"), std::string::npos) << log[2];
    EXPECT_EQ(log[3], "готово");

    // The restarted 0.5.0 read the result, reported it and deleted it.
    EXPECT_FALSE(exists(dir_ + "/_update/result.json"));
    const std::string appLog = readFile(dir_ + "/startup-error.log");
    EXPECT_NE(appLog.find("  [Обновление] Программа обновлена: 0.4.1 → 0.5.0\n"), std::string::npos)
        << appLog;
    EXPECT_EQ(readFile(data_ + "/update.json").find("failedVersion"), std::string::npos);
}

TEST_F(UpdateCycle, FailedSelfCheckRestoresAndRestartsTheOldVersion) {
    // The script exits with 0 and its version begins with "0.5.0", so neither the exit code nor a
    // prefix match would expose it; only comparing the whole version does.
    const std::string wrong = "#!/bin/sh\necho 'Ulmar EDO 0.5.0.1: QML OK'\nexit 0\n";
    const std::string package = edo::testing::packageOf({{"ulmar_edo", wrong}, {"readme.txt", "0.5.0"}});
    edo::testing::writeFeed(feed_, key_, edo::testing::manifestFor("0.5.0", "p.zip", package), "p.zip",
                            package);
    const ino_t old = inodeOf(dir_ + "/ulmar_edo");

    std::vector<std::string> states;
    EXPECT_EQ(runClient("install", states), 0);
    // The client still passes through all four states, as the self-check fails only after it has
    // handed over.
    ASSERT_EQ(states.size(), 4u);
    // The script draws no picture, so the one awaited here must come from the restored 0.4.1.
    waitForTheRestartedProgram();

    EXPECT_EQ(inodeOf(dir_ + "/ulmar_edo"), old);
    EXPECT_EQ(readFile(dir_ + "/readme.txt"), "0.4.1");
    // The same reason must appear in the rollback line, the closing log line and the restarted
    // program's own log.
    const std::string reason = "запустилась не та версия: Ulmar EDO 0.5.0.1: QML OK";
    EXPECT_EQ(updateLog(), (std::vector<std::string>{
                               "=== обновление 0.4.1 -> 0.5.0 (обновитель 0.4.1) ===",
                               "файлов заменено: 2",
                               "самопроверка: код 0, Ulmar EDO 0.5.0.1: QML OK",
                               "откат: " + reason,
                               "не установлено: " + reason + " — возвращена версия 0.4.1",
                           }));
    // The restarted 0.4.1 reported the failure and remembers the version.
    EXPECT_FALSE(exists(dir_ + "/_update/result.json"));
    const std::string appLog = readFile(dir_ + "/startup-error.log");
    EXPECT_NE(appLog.find("  [Обновление] ВНИМАНИЕ: Обновление до 0.5.0 не установилось: " + reason +
                          " — возвращена версия 0.4.1\n"),
              std::string::npos)
        << appLog;
    EXPECT_NE(readFile(data_ + "/update.json").find("\"failedVersion\": \"0.5.0\""), std::string::npos);

    // Install at start now stops at "ready" with the failed-version text.
    writeFile(data_ + "/update.json", "{\"installOnStart\": true, \"failedVersion\": \"0.5.0\"}");
    // The feed still offers 0.5.0 and installOnStart is set, so failedVersion is what holds the
    // client back; it ends with 4 instead of the 0 of a handover.
    EXPECT_EQ(runClient("start", states), 4);
    EXPECT_EQ(states.back(), "ready | Версия 0.5.0 в прошлый раз не встала и сама больше не ставится. "
                             "Поставить вручную — кнопкой ниже.");
    EXPECT_EQ(inodeOf(dir_ + "/ulmar_edo"), old);
    EXPECT_EQ(updateLog().size(), 5u); // no updater ran again
}

} // namespace
