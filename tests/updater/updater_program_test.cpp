// The updater's test build (small limits) run as the client runs it, on
// real program folders: the command line, the wait for the client, the
// result file byte for byte, the log in order, success, every kind of
// rollback, an incomplete rollback and the restart. Where the old version is
// the real ulmar_edo 0.4.1, its restart proves itself with the screenshot
// scenario and reports the outcome from the result file.
#include "edo/core/sha256.h"
#include "tests/fakes/disk_faults.h"
#include "tests/updater/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The token the client hands over and finds again in the result.
const std::string kToken = "5eed0f1a2b3c4d5e";

std::string resultLine(bool ok, const std::string& error) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") +
           ",\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"" + error + "\",\"token\":\"" + kToken +
           "\"}\n";
}

// Every file below the folder with the SHA-256 of its bytes.
std::map<std::string, std::string> digestsBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        if (fs::is_regular_file(e.symlink_status(ec)))
            files[fs::relative(e.path(), root).string()] = edo::sha256(readFile(e.path().string()));
    }
    return files;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A program folder with old files and a staged new release in _update/stage,
// with the client's list of the staged files beside it.
struct Install {
    std::string dir, stage, data, runtime, shot;
    std::string listSha256;
    std::string updater = EDO_UPDATER_PATH;

    std::string at(const std::string& rel) const { return dir + "/" + rel; }
    std::string result() const { return at("_update/result.json"); }
    std::string log() const { return at("_update/update.log"); }
    std::string list() const { return at("_update/stage.files"); }

    // The list the client writes after staging: what the stage holds now.
    void writeList() {
        std::string text;
        for (const auto& [path, digest] : digestsBelow(stage))
            text += digest + "  " + path + "\n";
        writeFile(list(), text, 0600);
        listSha256 = edo::sha256(text);
    }

    std::vector<std::string> args(bool restart, const std::string& waitPid = "0") const {
        std::vector<std::string> a{updater,          "--stage",  stage,      "--dir",   dir,
                                   "--wait-pid",     waitPid,    "--expect", "0.5.0",   "--from",
                                   "0.4.1",          "--result", result(),   "--files", list(),
                                   "--files-sha256", listSha256, "--token",  kToken};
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
        i.writeList();
        // The client remembered the update it handed over.
        writeFile(i.data + "/update.json", "{\"pending\": {\"token\": \"" + kToken +
                                               "\", \"version\": \"0.5.0\", \"from\": \"0.4.1\"}}");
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
    Install i = make("nostage", newScript(kPassingCheck));
    fs::remove(i.stage + "/ulmar_edo");
    i.writeList();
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
    // Without a token the result carries none.
    EXPECT_EQ(readFile(j.result()),
              "{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"" + reason + "\"}\n");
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
    Install i = make("incomplete", newScript("rm -f sub/b.txt\nmkdir -p sub/b.txt/inner\nexit 2"));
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
    i.writeList();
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
    i.writeList();
    ChildProcess third(i.args(false), i.env());
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(readFile(i.at("_update/backup/a.txt")), "newer a");
    EXPECT_TRUE(exists(i.at("_update/" + aside[0] + "/sub/b.txt")));
    size_t asides = 0;
    for (const auto& e : fs::directory_iterator(i.at("_update")))
        asides += e.path().filename().string().rfind("backup-", 0) == 0;
    EXPECT_EQ(asides, 1u);
}

// Only what the client proved is installed: a stage holding anything else
// is refused before a file moves, the old version restarts and the result
// says why. Links planted at the log and the result are not followed.
TEST_F(UpdaterProgram, StageHoldingAnythingUnprovenIsNotInstalled) {
    struct Case {
        std::string name;
        std::function<void(Install&)> plant;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"planted file", [](Install& i) { writeFile(i.stage + "/lib/planted.so", "evil"); },
         "в папке подготовки лишний файл lib/planted.so"},
        {"planted link", [](Install& i) { fs::create_symlink("/etc/passwd", i.stage + "/sub/b2.txt"); },
         "в папке подготовки ссылка sub/b2.txt"},
        {"a listed file made a link",
         [](Install& i) {
             fs::remove(i.stage + "/a.txt");
             fs::create_symlink(i.dir + "/keep.txt", i.stage + "/a.txt");
         },
         "в папке подготовки ссылка a.txt"},
        {"a folder made a link",
         [](Install& i) {
             fs::rename(i.stage + "/sub", i.dir + "/elsewhere");
             fs::create_symlink(i.dir + "/elsewhere", i.stage + "/sub");
         },
         "в папке подготовки ссылка sub"},
        {"changed bytes", [](Install& i) { writeFile(i.stage + "/sub/b.txt", "NEW b"); },
         "файл sub/b.txt не совпадает с проверенным пакетом"},
        {"a missing file", [](Install& i) { fs::remove(i.stage + "/added/c.txt"); },
         "в папке подготовки нет файла added/c.txt"},
        {"a changed list",
         [](Install& i) {
             std::string list = readFile(i.list());
             list += std::string(64, '0') + "  lib/planted.so\n";
             writeFile(i.list(), list);
             writeFile(i.stage + "/lib/planted.so", "evil");
         },
         "список проверенных файлов обновления изменён"},
        {"no list", [](Install& i) { fs::remove(i.list()); }, "нет списка проверенных файлов обновления"},
    };
    std::vector<Install> installs;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const Case& c : cases) {
        Install i = make("refused-" + std::to_string(installs.size()), newScript(kPassingCheck));
        c.plant(i);
        installs.push_back(i);
    }
    // Links planted at the log and the result of the first folder.
    const std::string victim = root_ + "/victim.txt";
    writeFile(victim, "keep me");
    fs::create_symlink(victim, installs[0].log());
    fs::create_symlink(victim, installs[0].result());
    for (const Install& i : installs)
        runs.push_back(std::make_unique<ChildProcess>(i.args(true), i.env()));
    for (size_t n = 0; n < cases.size(); ++n) {
        const Install& i = installs[n];
        SCOPED_TRACE(cases[n].name);
        EXPECT_EQ(runs[n]->wait(120), 1);
        const std::string error = cases[n].reason + " — обновление не начато";
        EXPECT_EQ(readFile(i.result()), resultLine(false, error));
        // Nothing installed, nothing moved out of the stage.
        EXPECT_EQ(readFile(i.at("a.txt")), "old a");
        EXPECT_EQ(readFile(i.at("sub/b.txt")), "old b");
        EXPECT_EQ(readFile(i.at("ulmar_edo")), kOldScript);
        EXPECT_FALSE(exists(i.at("added")));
        EXPECT_FALSE(exists(i.at("lib")));
        EXPECT_TRUE(exists(i.stage + "/ulmar_edo"));
        EXPECT_FALSE(exists(i.at("_update/journal")));
        if (n > 0)
            EXPECT_EQ(logTexts(i.log()), (std::vector<std::string>{kHeader, "не установлено: " + error}));
        // The old version was started again.
        EXPECT_TRUE(edo::testing::waitUntil([&] { return readFile(i.at("started")) == "0.4.1 \n"; }, 30))
            << readFile(i.at("started"));
    }
    // The planted links: the result replaced the link, the log was not
    // written through it, the file they pointed to is untouched.
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(installs[0].log()));
    EXPECT_FALSE(fs::is_symlink(installs[0].result()));
    struct stat st {};
    ASSERT_EQ(::stat(installs[0].at("_update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The updater killed (kill -9) before each of its moves in turn, the moves
// of the program file included, and the program started again: the folder
// holds the old version's files or the new version's, byte for byte, and
// the start says which. The program file is never missing.
TEST_F(UpdaterProgram, KilledAtEveryMoveTheNextStartLeavesAllOldOrAllNew) {
    const std::string program050 = EDO_PROGRAM_050_PATH;
    // Four files replaced, one added: a backup and a placing for each
    // replaced file, a placing for the added one, then the mark of a passed
    // self-check and the result: eleven moves.
    const int moves = 11;
    std::vector<Install> installs;
    for (int k = 1; k <= moves + 1; ++k) {
        Install i = make("kill-" + std::to_string(k), newScript(kPassingCheck), true);
        fs::remove_all(i.stage);
        fs::remove(i.at("a.txt"));
        fs::remove_all(i.at("sub"));
        writeFile(i.at("lib/libone.so"), "old one");
        writeFile(i.at("lib/libtwo.so"), std::string(300000, '2'));
        writeFile(i.at("readme.txt"), "0.4.1");
        if (::link(program050.c_str(), (i.stage + "/ulmar_edo").c_str()) != 0) {
            fs::create_directories(i.stage);
            fs::copy_file(program050, i.stage + "/ulmar_edo");
        }
        writeFile(i.stage + "/lib/libone.so", "new one");
        writeFile(i.stage + "/lib/libtwo.so", std::string(300001, 'T'));
        writeFile(i.stage + "/readme.txt", "0.5.0");
        writeFile(i.stage + "/share/new.txt", "new");
        i.writeList();
        // The client runs the copy of the updater in _update.
        i.updater = i.at("_update/ulmar_edo_update");
        fs::copy_file(EDO_UPDATER_PATH, i.updater);
        fs::permissions(i.updater, fs::perms(0755));
        installs.push_back(i);
    }
    auto withoutWork = [](std::map<std::string, std::string> files) {
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("_update/", 0) == 0 || it->first == "startup-error.log" ? files.erase(it)
                                                                                         : ++it;
        return files;
    };
    const std::map<std::string, std::string> oldFiles = withoutWork(digestsBelow(installs[0].dir));
    std::map<std::string, std::string> newFiles = oldFiles;
    for (const auto& [path, digest] : digestsBelow(installs[0].stage))
        newFiles[path] = digest;

    // In groups, so that only a few programs start at once.
    const size_t group = 3;
    for (size_t first = 0; first < installs.size(); first += group) {
        std::vector<std::unique_ptr<ChildProcess>> programs;
        for (size_t n = first; n < std::min(first + group, installs.size()); ++n) {
            const Install& i = installs[n];
            const int k = static_cast<int>(n) + 1;
            edo::testing::EnvChanges env = i.env();
            env["EDO_UPDATER_STOP_AT_MOVE"] = std::to_string(k);
            // In a session of its own, as the program starts it. In the test
            // runner's process group a stopped updater was continued by any
            // SIGCONT to that group, such as the SIGHUP and SIGCONT the
            // kernel sends to a group that is orphaned while a member is
            // stopped (a run started in the background whose shell ended):
            // it then ran to its end, or died of the SIGHUP, before the move
            // it was to stop at.
            ChildProcess updater(i.args(false), env, {}, true);
            if (k <= moves) {
                ASSERT_TRUE(
                    edo::testing::waitUntil([&] { return updater.stopped() || !updater.alive(); }, 120))
                    << k;
                // A SIGCONT to the test's own process group, as the kernel
                // or a shell's job control sends it, leaves it stopped.
                ::kill(0, SIGCONT);
                if (!updater.stopped()) {
                    const int code = updater.wait(10);
                    FAIL() << "the updater did not stay stopped before move " << k << " (exit " << code
                           << "); its log:\n"
                           << readFile(i.log());
                }
                updater.signal(SIGKILL);
                updater.wait();
                // The program file is there at every point.
                EXPECT_TRUE(exists(i.at("ulmar_edo"))) << k;
                EXPECT_TRUE(exists(i.at("_update/journal")) || exists(i.at("_update/journal-done"))) << k;
            } else {
                EXPECT_EQ(updater.wait(120), 0); // not stopped: the whole run
            }
            programs.push_back(
                std::make_unique<ChildProcess>(std::vector<std::string>{i.at("ulmar_edo")}, i.env()));
        }
        for (size_t n = first; n < std::min(first + group, installs.size()); ++n) {
            const Install& i = installs[n];
            const int k = static_cast<int>(n) + 1;
            SCOPED_TRACE("killed before move " + std::to_string(k));
            EXPECT_EQ(programs[n - first]->wait(120), 0);
            EXPECT_TRUE(edo::testing::waitForProgramsIn(i.dir, 60));
            EXPECT_EQ(readFile(i.shot).substr(0, 4), "\x89PNG");
            // Completed once the self-check had passed (the last move is the
            // result), rolled back before that.
            const bool complete = k >= moves;
            EXPECT_EQ(withoutWork(digestsBelow(i.dir)), complete ? newFiles : oldFiles);
            EXPECT_FALSE(exists(i.at("_update/journal")));
            EXPECT_FALSE(exists(i.at("_update/journal-done")));
            EXPECT_FALSE(exists(i.result())); // read and deleted by the start
            const std::string said = complete
                                         ? "  [Обновление] Программа обновлена: 0.4.1 → 0.5.0\n"
                                         : "  [Обновление] ВНИМАНИЕ: Обновление до 0.5.0 не установилось: "
                                           "обновление прервано на середине — возвращена версия 0.4.1\n";
            const std::string appLog = readFile(i.at("startup-error.log"));
            EXPECT_NE(appLog.find(said), std::string::npos) << appLog;
            const std::vector<std::string> log = logTexts(i.log());
            if (k < moves)
                EXPECT_NE(std::find(log.begin(), log.end(), "прерванное обновление 0.4.1 -> 0.5.0: откат"),
                          log.end());
            else if (k == moves)
                EXPECT_NE(std::find(log.begin(), log.end(),
                                    "прерванное обновление 0.4.1 -> 0.5.0 завершено: новая версия уже прошла "
                                    "самопроверку"),
                          log.end());
        }
    }
}

// "The updater again": run in its recovery mode, as the program runs it at
// start, it rolls an interrupted run back and says so in the result.
TEST_F(UpdaterProgram, RecoveryModeRollsBackAnInterruptedRun) {
    Install i = make("again", newScript(kPassingCheck));
    const auto before = digestsBelow(i.dir);
    edo::testing::EnvChanges env = i.env();
    env["EDO_UPDATER_STOP_AT_MOVE"] = "4";
    ChildProcess updater(i.args(true), env, {}, true); // stopped: out of the runner's group
    ASSERT_TRUE(edo::testing::waitUntil([&] { return updater.stopped(); }, 60));
    updater.signal(SIGKILL);
    updater.wait();
    EXPECT_EQ(readFile(i.at("a.txt")), "new a"); // half-way: the mix
    ChildProcess recover({EDO_UPDATER_PATH, "--recover", "--dir", i.dir}, i.env());
    EXPECT_EQ(recover.wait(), 1);
    std::map<std::string, std::string> after = digestsBelow(i.dir);
    for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind("_update/", 0) == 0 ? after.erase(it) : ++it;
    std::map<std::string, std::string> old = before;
    for (auto it = old.begin(); it != old.end();)
        it = it->first.rfind("_update/", 0) == 0 ? old.erase(it) : ++it;
    EXPECT_EQ(after, old);
    EXPECT_EQ(readFile(i.result()),
              resultLine(false, "обновление прервано на середине — возвращена версия 0.4.1"));
    // Nothing more to do the second time; nothing was restarted.
    ChildProcess again({EDO_UPDATER_PATH, "--recover", "--dir", i.dir}, i.env());
    EXPECT_EQ(again.wait(), 0);
    edo::testing::waitForProgramsIn(i.dir, 30);
    EXPECT_FALSE(exists(i.at("started")));
}

// Journals planted in the program folder, as the recovery finds them at a
// start: one that names a file outside the folder is refused whole (nothing
// deleted, nothing moved, said in the log and the result); one whose path
// stays inside but leads through a planted link is followed no further than
// the link. The file beside the program folder survives each.
TEST_F(UpdaterProgram, RecoveryRefusesAJournalThatLeavesTheProgramFolder) {
    const auto refusal = [](const std::string& path) {
        return "журнал обновления повреждён (в журнале путь вне папки программы: " + path +
               ") — файлы не тронуты";
    };
    struct Case {
        std::string name;
        std::string journal; // "journal" or "journal-done"
        std::string line;    // the planted file line
        std::string shown;   // the refused path as the log shows it; empty: not refused
        std::string error;   // the result's, when not refused
    };
    const std::vector<Case> cases{
        {"a file it added, outside", "journal", "file 0 ../outside.txt", "../outside.txt"},
        {"a file it replaced, outside", "journal", "file 1 ../outside.txt", "../outside.txt"},
        {"a way back out", "journal", "file 0 sub/../../outside.txt", "sub/../../outside.txt"},
        {"an absolute path", "journal", "file 0 /tmp/outside.txt", "/tmp/outside.txt"},
        {"a control byte", "journal", "file 0 a%0A../outside.txt", "a?../outside.txt"},
        {"a passed self-check", "journal-done", "file 0 ../outside.txt", "../outside.txt"},
        // program/linkdir is a link to the folder beside it.
        {"a link on the way, added", "journal", "file 0 linkdir/outside.txt", "",
         "обновление прервано на середине — возвращена версия 0.4.1"},
        {"a link on the way, replaced", "journal", "file 1 linkdir/outside.txt", "",
         "обновление прервано на середине — версия 0.4.1 возвращена не полностью, старые файлы в "
         "_update/backup"},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const Install i = make("planted-" + std::to_string(n), newScript(kPassingCheck));
        const std::string beside = i.dir + "/../outside.txt";
        writeFile(beside, "beside the program");
        if (c.shown.empty()) {
            fs::create_symlink(i.dir + "/..", i.at("linkdir"));
            // What a rollback would put back there.
            writeFile(i.at("_update/backup/linkdir/outside.txt"), "planted backup");
        }
        writeFile(i.at("_update/" + c.journal),
                  "ulmar-edo-update-journal 1\nfrom 0.4.1\nexpect 0.5.0\ntoken " + kToken + "\n" + c.line +
                      "\nend\n");
        const auto before = digestsBelow(i.dir);
        ChildProcess recover({EDO_UPDATER_PATH, "--recover", "--dir", i.dir}, i.env());
        EXPECT_EQ(recover.wait(), c.shown.empty() ? 1 : 5);
        EXPECT_EQ(readFile(beside), "beside the program");
        EXPECT_EQ(readFile(i.result()), resultLine(false, c.shown.empty() ? c.error : refusal(c.shown)));
        EXPECT_FALSE(exists(i.at("_update/journal")));
        EXPECT_FALSE(exists(i.at("_update/journal-done")));
        // Nothing of the program moved.
        for (const std::string rel : {"ulmar_edo", "a.txt", "sub/b.txt", "keep.txt"})
            EXPECT_EQ(digestsBelow(i.dir)[rel], before.at(rel)) << rel;
        const std::vector<std::string> log = logTexts(i.log());
        if (!c.shown.empty())
            EXPECT_NE(
                std::find(log.begin(), log.end(),
                          "журнал прерванного обновления повреждён: в журнале путь вне папки программы: " +
                              c.shown + " — ничего не тронуто, журнал удалён"),
                log.end())
                << readFile(i.log());
    }

    // The program starts the recovery by itself: the same refusal, and the
    // start reports it from the result.
    Install i = make("planted-start", newScript(kPassingCheck), true);
    const std::string beside = i.dir + "/../outside.txt";
    writeFile(beside, "beside the program");
    fs::copy_file(EDO_UPDATER_PATH, i.at("_update/ulmar_edo_update"));
    fs::permissions(i.at("_update/ulmar_edo_update"), fs::perms(0755));
    writeFile(i.at("_update/journal"), "ulmar-edo-update-journal 1\nfrom 0.4.1\nexpect 0.5.0\ntoken " +
                                           kToken + "\nfile 0 ../outside.txt\nend\n");
    ChildProcess program({i.at("ulmar_edo")}, i.env());
    EXPECT_EQ(program.wait(120), 0);
    EXPECT_TRUE(edo::testing::waitForProgramsIn(i.dir, 60));
    EXPECT_EQ(readFile(beside), "beside the program");
    EXPECT_FALSE(exists(i.at("_update/journal")));
    const std::string appLog = readFile(i.at("startup-error.log"));
    EXPECT_NE(
        appLog.find("  [Обновление] ВНИМАНИЕ: Обновление до 0.5.0 не установилось: журнал обновления "
                    "повреждён (в журнале путь вне папки программы: ../outside.txt) — файлы не тронуты\n"),
        std::string::npos)
        << appLog;
}

// A pipe planted at the journal's name holds neither the recovery nor the
// start that runs it: the recovery finds nothing to read and takes the pipe
// away, and the window comes up.
TEST_F(UpdaterProgram, APipeAtTheJournalsNameHoldsNoRecovery) {
    Install i = make("piped", newScript(kPassingCheck), true);
    for (const std::string name : {"journal", "journal-done"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkfifo(i.at("_update/" + name).c_str(), 0600), 0);
        ChildProcess recover({EDO_UPDATER_PATH, "--recover", "--dir", i.dir}, i.env());
        EXPECT_EQ(recover.wait(30), 0);
        EXPECT_FALSE(exists(i.at("_update/" + name)));
    }
    fs::copy_file(EDO_UPDATER_PATH, i.at("_update/ulmar_edo_update"));
    fs::permissions(i.at("_update/ulmar_edo_update"), fs::perms(0755));
    ASSERT_EQ(::mkfifo(i.at("_update/journal").c_str(), 0600), 0);
    ChildProcess program({i.at("ulmar_edo")}, i.env());
    EXPECT_EQ(program.wait(60), 0);
    EXPECT_TRUE(exists(i.shot));
    EXPECT_FALSE(exists(i.at("_update/journal")));
}

// A folder of the program that is a link to somewhere else is not written
// through: the update stops at that file and rolls back, and the file the
// link leads to keeps its bytes.
TEST_F(UpdaterProgram, ALinkedFolderOfTheProgramIsNotWrittenThrough) {
    const Install i = make("linked", newScript(kPassingCheck));
    const std::string elsewhere = i.dir + "/../elsewhere";
    fs::rename(i.at("sub"), elsewhere);
    fs::create_symlink(elsewhere, i.at("sub"));
    ChildProcess updater(i.args(false), i.env());
    EXPECT_EQ(updater.wait(), 1);
    EXPECT_EQ(readFile(elsewhere + "/b.txt"), "old b");
    EXPECT_EQ(readFile(i.at("a.txt")), "old a");
    EXPECT_FALSE(exists(i.at("added/c.txt")));
    const std::string result = readFile(i.result());
    EXPECT_EQ(
        result.rfind(
            "{\"ok\":false,\"version\":\"0.5.0\",\"from\":\"0.4.1\",\"error\":\"файл sub/b.txt не записан: ",
            0),
        0u)
        << result;
    EXPECT_NE(result.find(" — возвращена версия 0.4.1\""), std::string::npos) << result;
}

// A disk that fills up during the moves: the room of the result was kept
// before them, so the result is whole and says what happened.
TEST_F(UpdaterProgram, FullDiskDuringTheMovesLeavesAWholeResult) {
    const std::string disk = root_ + "/disk";
    fs::create_directories(disk);
    ::chmod(root_.c_str(), 0755);
    struct Variant {
        std::string check;
        bool ok;
        std::string error;
    };
    const std::vector<Variant> variants{
        {kPassingCheck, true, ""},
        {"exit 3", false, "новая версия не прошла самопроверку: код 3 — возвращена версия 0.4.1"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.ok ? "passing" : "failing");
        const int outcome = edo::testing::runOnSmallDisk(disk, 4 << 20, [&] {
            Install i;
            i.dir = disk + "/program";
            i.stage = i.dir + "/_update/stage";
            i.data = root_ + "/full-data";
            i.runtime = root_ + "/full-runtime";
            i.shot = root_ + "/full-shot.png";
            writeFile(i.at("ulmar_edo"), kOldScript, 0755);
            writeFile(i.at("a.txt"), "old a");
            writeFile(i.stage + "/ulmar_edo", newScript(v.check), 0755);
            writeFile(i.stage + "/a.txt", "new a");
            writeFile(i.stage + "/b.txt", "new b");
            i.writeList();
            edo::testing::EnvChanges env = i.env();
            env["EDO_UPDATER_STOP_AT_MOVE"] = "2";
            ChildProcess updater(i.args(false), env, {}, true); // stopped: out of the runner's group
            if (!edo::testing::waitUntil([&] { return updater.stopped(); }, 60))
                return false;
            const bool filled = edo::testing::fillDisk(disk);
            updater.signal(SIGCONT);
            const int code = updater.wait(120);
            const std::string result = readFile(i.result());
            const bool whole = result == resultLine(v.ok, v.error);
            const bool files =
                readFile(i.at("a.txt")) == (v.ok ? "new a" : "old a") && exists(i.at("b.txt")) == v.ok;
            if (!filled || code != (v.ok ? 0 : 1) || !whole || !files)
                std::fprintf(stderr, "filled %d, code %d, files %d, result «%s»\n", filled, code, files,
                             result.c_str());
            return filled && code == (v.ok ? 0 : 1) && whole && files;
        });
        if (outcome < 0)
            GTEST_SKIP() << "no small file system can be made here (user namespaces are off)";
        EXPECT_EQ(outcome, 1);
    }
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
