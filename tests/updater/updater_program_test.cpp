// The updater's test build (small limits) run as the client runs it, on
// real program folders: the command line, the wait for the client, the
// result file byte for byte, the log in order, success, every kind of
// rollback, an incomplete rollback and the restart. Where the old version is
// the real ulmar_edo 0.4.1, its restart proves itself with the screenshot
// scenario and reports the outcome from the result file.
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using edo::testing::ChildProcess;
using edo::testing::exists;
using edo::testing::logTexts;
using edo::testing::readFile;
using edo::testing::writeFile;

namespace {

const std::string kHeader = "=== обновление 0.4.1 -> 0.5.0 (обновитель 0.4.1) ===";

// The old version as a script: a restart leaves its arguments and folder.
const std::string kOldScript = "#!/bin/sh\necho \"0.4.1 $*\" > \"$PWD/started\"\n";

// A new version whose self-check runs `selfCheck`.
std::string newScript(const std::string& selfCheck) {
    return "#!/bin/sh\nif [ \"$1\" = --selfcheck ]; then\n" + selfCheck +
           "\nfi\necho \"0.5.0 $*\" > \"$PWD/started\"\n";
}

const std::string kPassingCheck = "echo 'qml: a warning on the way'\necho 'Ulmar EDO 0.5.0: QML OK'\nexit 0";

std::string resultLine(bool ok, const std::string& error) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") +
           ",\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"" + error + "\"}\n";
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A program folder with old files and a staged new release in _update/stage.
struct Install {
    std::string dir, stage, data, runtime, shot;

    std::string at(const std::string& rel) const { return dir + "/" + rel; }
    std::string result() const { return at("_update/result.json"); }
    std::string log() const { return at("_update/update.log"); }

    std::vector<std::string> args(bool restart, const std::string& waitPid = "0") const {
        std::vector<std::string> a{EDO_UPDATER_PATH, "--stage",  stage,      "--dir", dir,
                                   "--wait-pid",     waitPid,    "--expect", "0.5.0", "--from",
                                   "0.4.1",          "--result", result()};
        if (restart)
            a.push_back("--restart");
        return a;
    }
    edo::testing::EnvChanges env() const {
        return {{"EDO_DATA_DIR", data},           {"EDO_GRAB_FILE", shot},
                {"XDG_RUNTIME_DIR", runtime},     {"XDG_DATA_HOME", data + "-share"},
                {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}};
    }
};

class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = edo::testing::makeTempFolder("updater-program");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        edo::testing::waitForProgramsIn(root_, 60);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // realProgram: the old ulmar_edo is the real 0.4.1 (hard-linked), else a script.
    Install make(const std::string& name, const std::string& newProgram, bool realProgram = false) {
        Install i;
        i.dir = root_ + "/" + name + "/program";
        i.stage = i.dir + "/_update/stage";
        i.data = root_ + "/" + name + "/data";
        i.runtime = root_ + "/" + name + "/runtime";
        i.shot = root_ + "/" + name + "/shot.png";
        fs::create_directories(i.runtime);
        ::chmod(i.runtime.c_str(), 0700);
        fs::create_directories(i.dir + "/_update");
        if (realProgram) {
            if (::link(EDO_PROGRAM_PATH, i.at("ulmar_edo").c_str()) != 0)
                fs::copy_file(EDO_PROGRAM_PATH, i.at("ulmar_edo"));
        } else {
            writeFile(i.at("ulmar_edo"), kOldScript, 0755);
        }
        writeFile(i.at("a.txt"), "old a");
        writeFile(i.at("sub/b.txt"), "old b");
        writeFile(i.at("keep.txt"), "keep");
        writeFile(i.stage + "/ulmar_edo", newProgram, 0755);
        writeFile(i.stage + "/a.txt", "new a");
        writeFile(i.stage + "/sub/b.txt", "new b");
        writeFile(i.stage + "/added/c.txt", "new c");
        return i;
    }

    std::string root_;
};

TEST_F(UpdaterProgram, SuccessReplacesKeepsTheOldFilesAndRestartsTheNewVersion) {
    const Install i = make("ok", newScript(kPassingCheck));
    ChildProcess updater(i.args(true), i.env());
    EXPECT_EQ(updater.wait(), 0);

    EXPECT_EQ(readFile(i.at("a.txt")), "new a");
    EXPECT_EQ(readFile(i.at("sub/b.txt")), "new b");
    EXPECT_EQ(readFile(i.at("added/c.txt")), "new c");
    EXPECT_EQ(readFile(i.at("keep.txt")), "keep");
    EXPECT_EQ(readFile(i.at("_update/backup/a.txt")), "old a");
    EXPECT_EQ(readFile(i.at("_update/backup/sub/b.txt")), "old b");
    EXPECT_EQ(readFile(i.at("_update/backup/ulmar_edo")), kOldScript);
    EXPECT_FALSE(exists(i.at("_update/backup/added")));
    EXPECT_FALSE(exists(i.stage));
    EXPECT_EQ(readFile(i.result()), resultLine(true, ""));
    EXPECT_EQ(logTexts(i.log()), (std::vector<std::string>{kHeader, "файлов заменено: 4",
                                                           "самопроверка: код 0, qml: a warning on the way\n"
                                                           "Ulmar EDO 0.5.0: QML OK",
                                                           "готово"}));
    // The restarted new version: no arguments, the program folder as its folder.
    EXPECT_TRUE(edo::testing::waitUntil([&] { return exists(i.at("started")); }, 30));
    edo::testing::waitForProgramsIn(i.dir, 30);
    EXPECT_EQ(readFile(i.at("started")), "0.5.0 \n");
}

TEST_F(UpdaterProgram, UnusableArgumentsEndWithCodeTwo) {
    const Install i = make("args", newScript(kPassingCheck));
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases{
        {{EDO_UPDATER_PATH, "--stage", i.stage, "--dir", i.dir, "--version"}, 0},
        {{EDO_UPDATER_PATH, "--stage", i.stage, "--restart"}, 2},              // no folder
        {{EDO_UPDATER_PATH, "--stage", i.stage, "--dir", i.dir + "/none"}, 2}, // no such folder
        {{EDO_UPDATER_PATH, "--stage", i.stage, "--dir", "--version"}, 2},     // the value of --dir
        {{EDO_UPDATER_PATH, "--stage", i.stage, "--dir", "///"}, 2},           // nothing left of it
    };
    for (const Case& c : cases) {
        ChildProcess updater(c.args, i.env());
        EXPECT_EQ(updater.wait(), c.code) << c.args.back();
    }
    // Nothing was written, moved or started.
    EXPECT_FALSE(exists(i.log()));
    EXPECT_FALSE(exists(i.result()));
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    EXPECT_EQ(readFile(i.stage + "/a.txt"), "new a");
    edo::testing::waitForProgramsIn(i.dir, 30);
    EXPECT_FALSE(exists(i.at("started")));
}

TEST_F(UpdaterProgram, MissingStageIsReportedAndTheOldVersionRestarted) {
    const std::string reason = "в папке подготовки нет ulmar_edo";
    // A stage without the program, with the restart asked for.
    const Install i = make("nostage", newScript(kPassingCheck));
    fs::remove(i.stage + "/ulmar_edo");
    ChildProcess updater(i.args(true), i.env());
    EXPECT_EQ(updater.wait(), 2);
    EXPECT_EQ(readFile(i.result()), resultLine(false, reason));
    EXPECT_EQ(logTexts(i.log()), (std::vector<std::string>{kHeader, "не установлено: " + reason}));
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    EXPECT_TRUE(edo::testing::waitUntil([&] { return exists(i.at("started")); }, 30));
    EXPECT_EQ(readFile(i.at("started")), "0.4.1 \n");

    // No stage named at all and no restart: the same report, nothing started.
    const Install j = make("nostage2", newScript(kPassingCheck));
    std::vector<std::string> args{EDO_UPDATER_PATH, "--dir", j.dir + "/", "--expect", "0.5.0",
                                  "--from",         "0.4.1", "--result",  j.result()};
    ChildProcess second(args, j.env());
    EXPECT_EQ(second.wait(), 2);
    EXPECT_EQ(readFile(j.result()), resultLine(false, reason));
    edo::testing::waitForProgramsIn(j.dir, 30);
    EXPECT_FALSE(exists(j.at("started")));
}

TEST_F(UpdaterProgram, ClientAliveAtTheLimitLeavesEverythingAsItWas) {
    const Install i = make("alive", newScript(kPassingCheck));
    ChildProcess client({"/bin/sleep", "60"});
    ChildProcess updater(i.args(true, std::to_string(client.pid())), i.env());
    EXPECT_EQ(updater.wait(), 1);
    EXPECT_TRUE(client.alive());
    EXPECT_EQ(readFile(i.result()), resultLine(false, "касса не закрылась за 2 минуты"));
    EXPECT_EQ(logTexts(i.log()),
              (std::vector<std::string>{kHeader, "касса не закрылась за 2 минуты — обновление не начато"}));
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    EXPECT_EQ(readFile(i.at("ulmar_edo")), kOldScript);
    EXPECT_EQ(readFile(i.stage + "/a.txt"), "new a");
    EXPECT_FALSE(exists(i.at("_update/backup")));
    edo::testing::waitForProgramsIn(i.dir, 30);
    EXPECT_FALSE(exists(i.at("started")));
}

TEST_F(UpdaterProgram, WaitsForALiveClientButNotForAnEndedOne) {
    const Install i = make("wait", newScript(kPassingCheck));
    ChildProcess client({"/bin/sleep", "60"});
    ChildProcess updater(i.args(false, std::to_string(client.pid())), i.env());
    ASSERT_TRUE(edo::testing::waitUntil([&] { return exists(i.log()); }, 30));
    // Waiting: the header is written, no file has moved.
    EXPECT_TRUE(updater.alive());
    EXPECT_EQ(logTexts(i.log()), std::vector<std::string>{kHeader});
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    client.wait(0); // kills and reaps it
    EXPECT_EQ(updater.wait(), 0);
    EXPECT_EQ(readFile(i.at("a.txt")), "new a");

    // A client that has ended but is not reaped yet does not hold the update
    // back (it would be "alive" for a plain existence test).
    const Install j = make("ended", newScript(kPassingCheck));
    ChildProcess ended({"/bin/true"});
    ASSERT_TRUE(edo::testing::waitUntil([&] { return !ended.alive(); }, 10));
    ChildProcess second(j.args(false, std::to_string(ended.pid())), j.env());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(readFile(j.result()), resultLine(true, ""));
}

TEST_F(UpdaterProgram, EveryRollbackRestoresTheOldVersionWhichReportsItAfterTheRestart) {
    struct Variant {
        std::string name;
        std::string check;  // the new version's self-check
        bool fileForFolder; // a file stands where the package needs a folder
        std::string reason;
        std::vector<std::string> logMiddle; // between the header and the rollback
    };
    const std::string wrong = "Ulmar EDO 0.5.0.1: QML OK";
    const std::string broken = "Ulmar EDO 0.5.0: QML не собирается: Main.qml:3 «ошибка»";
    const std::vector<Variant> variants{
        {"exit2",
         "echo '" + broken + "'\nexit 2",
         false,
         "новая версия не прошла самопроверку: " + broken,
         {"файлов заменено: 4", "самопроверка: код 2, " + broken}},
        {"silent",
         "exit 3",
         false,
         "новая версия не прошла самопроверку: код 3",
         {"файлов заменено: 4", "самопроверка: код 3, "}},
        {"wrong",
         "echo '" + wrong + "'\nexit 0",
         false,
         "запустилась не та версия: " + wrong,
         {"файлов заменено: 4", "самопроверка: код 0, " + wrong}},
        {"sleeps",
         "exec sleep 600",
         false,
         "новая версия не запустилась за 2 минуты",
         {"файлов заменено: 4"}},
        {"folder", kPassingCheck, true, "файл added/c.txt не записан: Not a directory (код 20)", {}},
    };
    std::vector<Install> installs;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    std::vector<ino_t> programs;
    for (const Variant& v : variants) {
        installs.push_back(make(v.name, newScript(v.check), true));
        const Install& i = installs.back();
        if (v.fileForFolder)
            writeFile(i.at("added"), "a file");
        programs.push_back(inodeOf(i.at("ulmar_edo")));
        runs.push_back(std::make_unique<ChildProcess>(i.args(true), i.env()));
    }
    for (size_t n = 0; n < variants.size(); ++n) {
        const Variant& v = variants[n];
        const Install& i = installs[n];
        SCOPED_TRACE(v.name);
        EXPECT_EQ(runs[n]->wait(120), 1);
        // Every old file is back, what the package added is gone.
        EXPECT_EQ(inodeOf(i.at("ulmar_edo")), programs[n]);
        EXPECT_EQ(readFile(i.at("a.txt")), "old a");
        EXPECT_EQ(readFile(i.at("sub/b.txt")), "old b");
        EXPECT_EQ(readFile(i.at("keep.txt")), "keep");
        if (v.fileForFolder) {
            EXPECT_EQ(readFile(i.at("added")), "a file");
        } else {
            EXPECT_FALSE(exists(i.at("added/c.txt")));
            EXPECT_TRUE(fs::is_empty(i.at("added")));
        }
        std::vector<std::string> log{kHeader};
        log.insert(log.end(), v.logMiddle.begin(), v.logMiddle.end());
        log.push_back("откат: " + v.reason);
        log.push_back("не установлено: " + v.reason + " — возвращена версия 0.4.1");
        EXPECT_EQ(logTexts(i.log()), log);

        // The restarted 0.4.1 took its picture, read the result and deleted it.
        EXPECT_TRUE(edo::testing::waitUntil([&] { return exists(i.shot); }, 60));
        EXPECT_TRUE(edo::testing::waitForProgramsIn(i.dir, 60));
        EXPECT_EQ(readFile(i.shot).substr(0, 4), "\x89PNG");
        EXPECT_FALSE(exists(i.result()));
        const std::string appLog = readFile(i.at("startup-error.log"));
        EXPECT_NE(appLog.find("  [Обновление] ВНИМАНИЕ: Обновление до 0.5.0 не установилось: " + v.reason +
                              " — возвращена версия 0.4.1\n"),
                  std::string::npos)
            << appLog;
        EXPECT_NE(readFile(i.data + "/update.json").find("\"failedVersion\": \"0.5.0\""), std::string::npos);
    }
}

TEST_F(UpdaterProgram, ResultAndLogKeepAnAwkwardSelfCheckOutput) {
    const Install i =
        make("escape", newScript("printf 'say \"hi\" C:\\\\dir\\r\\nsecond\\tline\\r\\n'\nexit 2"));
    ChildProcess updater(i.args(false), i.env());
    EXPECT_EQ(updater.wait(), 1);
    const std::string reason = "новая версия не прошла самопроверку: say \"hi\" C:\\dir\r\nsecond\tline";
    EXPECT_EQ(readFile(i.result()),
              resultLine(false,
                         "новая версия не прошла самопроверку: say \\\"hi\\\" C:\\\\dir\\nsecond\\u0009line"
                         " — возвращена версия 0.4.1"));
    // The log keeps the output as it came, line breaks included.
    const std::string log = readFile(i.log());
    size_t at = 0;
    for (const std::string& text : std::vector<std::string>{
             "  самопроверка: код 2, say \"hi\" C:\\dir\r\nsecond\tline\r\n", "  откат: " + reason + "\r\n",
             "  не установлено: " + reason + " — возвращена версия 0.4.1\r\n"}) {
        at = log.find(text, at);
        EXPECT_NE(at, std::string::npos) << text;
    }
}

TEST_F(UpdaterProgram, IncompleteRollbackSaysSoAndTheNextUpdateKeepsTheOldFiles) {
    // The failing new version leaves a folder where an old file must return.
    const Install i = make("incomplete", newScript("rm -f sub/b.txt\nmkdir -p sub/b.txt/inner\nexit 2"));
    ChildProcess updater(i.args(false), i.env());
    EXPECT_EQ(updater.wait(), 1);
    const std::string error = "новая версия не прошла самопроверку: код 2 — версия 0.4.1 возвращена не "
                              "полностью, старые файлы в _update/backup";
    EXPECT_EQ(readFile(i.result()), resultLine(false, error));
    EXPECT_EQ(logTexts(i.log()),
              (std::vector<std::string>{kHeader, "файлов заменено: 4", "самопроверка: код 2, ",
                                        "откат: новая версия не прошла самопроверку: код 2",
                                        "не вернулся файл sub/b.txt: Is a directory (код 21)",
                                        "не установлено: " + error}));
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    EXPECT_EQ(readFile(i.at("ulmar_edo")), kOldScript);
    EXPECT_EQ(readFile(i.at("_update/backup/sub/b.txt")), "old b");

    // The next update moves that backup aside instead of deleting it.
    fs::remove_all(i.at("sub/b.txt"));
    fs::remove_all(i.stage);
    writeFile(i.stage + "/ulmar_edo", newScript(kPassingCheck), 0755);
    writeFile(i.stage + "/a.txt", "newer a");
    ChildProcess next(i.args(false), i.env());
    EXPECT_EQ(next.wait(), 0);
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(i.at("_update")))
        if (e.path().filename().string().rfind("backup-", 0) == 0)
            aside.push_back(e.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(i.at("_update/" + aside[0] + "/sub/b.txt")), "old b");
    EXPECT_EQ(readFile(i.at("_update/backup/a.txt")), "old a");
    EXPECT_EQ(logTexts(i.log()).at(7), "старые файлы прошлого отката перенесены в _update/" + aside[0]);

    // A clean run after that deletes its predecessor's backup as usual.
    writeFile(i.stage + "/ulmar_edo", newScript(kPassingCheck), 0755);
    writeFile(i.stage + "/a.txt", "newest a");
    ChildProcess third(i.args(false), i.env());
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(readFile(i.at("_update/backup/a.txt")), "newer a");
    EXPECT_TRUE(exists(i.at("_update/" + aside[0] + "/sub/b.txt")));
    size_t asides = 0;
    for (const auto& e : fs::directory_iterator(i.at("_update")))
        asides += e.path().filename().string().rfind("backup-", 0) == 0;
    EXPECT_EQ(asides, 1u);
}

TEST(UpdaterBinary, NeedsNothingButTheCAndCppRuntime) {
    const std::string root = edo::testing::makeTempFolder("updater-binary");
    for (const std::string program : {EDO_UPDATER_PATH, EDO_REAL_UPDATER_PATH}) {
        const std::string out = root + "/readelf";
        ChildProcess readelf({"/usr/bin/readelf", "-d", program}, {{"LC_ALL", "C"}}, out);
        ASSERT_EQ(readelf.wait(), 0) << program;
        const std::string text = readFile(out);
        std::vector<std::string> needed;
        for (size_t at = text.find("Shared library: ["); at != std::string::npos;
             at = text.find("Shared library: [", at + 1)) {
            const size_t start = at + 17;
            needed.push_back(text.substr(start, text.find(']', start) - start));
        }
        EXPECT_FALSE(needed.empty()) << text;
        for (const std::string& library : needed) {
            EXPECT_TRUE(library == "libc.so.6" || library == "libstdc++.so.6" || library == "libgcc_s.so.1" ||
                        library == "libm.so.6")
                << program << " needs " << library;
        }
    }
    fs::remove_all(root);
}

} // namespace
