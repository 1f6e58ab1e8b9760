// The real ulmar_edo binary: command-line modes, the start-up log, the
// screenshot scenario, the data folder migration and the crash report.
// Each test runs the program with its own folders and a private runtime
// folder; the binary is hard-linked into a private program folder so that
// the program-folder log is the test's own.
#include "tests/standins/edolite/edolite_standin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/fakes/planted_pipe.h"
#include "tests/services/update/release_feed.h"
#include "tests/standins/astral/astral_standin.h"
#include "tests/standins/platforma/platforma_standin.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Result {
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it
    QByteArray out;
    QByteArray err;
    double seconds = 0;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A run of the program with output captured to files (no pipe can fill up).
class Program {
public:
    Program(const QString& exe, QStringList args, const EnvChanges& env, const QString& outDir)
        : outPath_(outDir + "/stdout"), errPath_(outDir + "/stderr") {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos)
                vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        vars.erase("DISPLAY");
        vars.erase("WAYLAND_DISPLAY");
        vars.erase("EDO_TRACE");
        for (const auto& [k, v] : env) {
            if (v)
                vars[k] = *v;
            else
                vars.erase(k);
        }
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : vars)
            envStrings.push_back(k + "=" + v);
        std::vector<std::string> argStrings{exe.toStdString()};
        for (const QString& a : args)
            argStrings.push_back(a.toStdString());

        start_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // The stand-ins' library ignores SIGPIPE in this whole process;
            // the program starts with the default, as from a shell.
            ::signal(SIGPIPE, SIG_DFL);
            const int out = ::open(outPath_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            const int devnull = ::open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            std::vector<char*> argv, envp;
            for (auto& s : argStrings)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            for (auto& s : envStrings)
                envp.push_back(s.data());
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    pid_t pid() const { return pid_; }
    // True while the process has not ended (an ended one is not reaped here).
    bool running() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    Result wait(int timeoutSeconds = 30) {
        Result r;
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        while (true) {
            const pid_t w = waitpid(pid_, &status, WNOHANG);
            if (w == pid_)
                break;
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ADD_FAILURE() << "program did not end in " << timeoutSeconds << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        if (WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            r.signal = WTERMSIG(status);
        r.out = readAll(outPath_);
        r.err = readAll(errPath_);
        return r;
    }

private:
    QString outPath_;
    QString errPath_;
    pid_t pid_ = -1;
    Clock::time_point start_;
};

// Lines of a log file without their "yyyy-MM-ddTHH:mm:ss  " prefix; lines
// without the prefix (trace lines) are returned whole.
QStringList logTexts(const QString& path) {
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d  "));
    QStringList texts;
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const auto m = stamp.match(line);
        texts << (m.hasMatch() ? line.mid(m.capturedLength()) : line);
    }
    return texts;
}

// The same without lines of Qt messages, which depend on the machine (a
// missing runtime folder, a font cache) and are not what is checked here.
QStringList withoutQtMessages(QStringList texts) {
    texts.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("[Qt ")); });
    return texts;
}

// Waits until the condition holds, for up to `seconds`.
template <typename Condition> bool waitFor(Condition holds, int seconds = 30) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The picture of the main window: its size, and the client's name drawn bright
// on the dark header.
void expectMainWindowPicture(const QString& file) {
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    // The offscreen screen is 800 x 800: the width keeps its minimum, the
    // height leaves 60 pixels of the screen free.
    EXPECT_EQ(image.size(), QSize(900, 740));
    int bright = 0;
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 300; ++x)
            bright += qGray(image.pixel(x, y)) > 160;
    EXPECT_GT(bright, 100);
}

const QStringList kStartupLines{
    QStringLiteral("=== запуск клиента ЭДО ==="),
    QStringLiteral("шаг 1: создаю QGuiApplication"),
    QStringLiteral("шаг 2: QGuiApplication создан, папка данных: %1"),
    QStringLiteral("шаг 3: поднимаю модуль ЭДО"),
    QStringLiteral("шаг 4: контроллер и настройки интерфейса"),
    QStringLiteral("шаг 5: поднимаю QML"),
    QStringLiteral("шаг 6: окно создано, запускаю цикл событий"),
};

// A private program folder with the binary, a private runtime folder and a
// scratch folder.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        binDir_ = tmp_.filePath("bin");
        runtimeDir_ = tmp_.filePath("runtime");
        QDir().mkpath(binDir_);
        QDir().mkpath(runtimeDir_);
        QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        placeProgram(QStringLiteral(EDO_PROGRAM_PATH));
    }

    // The program in the private program folder under the name ulmar_edo.
    void placeProgram(const QString& built) {
        exe_ = binDir_ + "/ulmar_edo";
        QFile::remove(exe_);
        if (::link(built.toLocal8Bit().constData(), exe_.toLocal8Bit().constData()) != 0)
            ASSERT_TRUE(QFile::copy(built, exe_));
        QFile::setPermissions(exe_, QFile::permissions(built));
    }
    // The program built for tests, which loads the interface document named
    // by EDO_TEST_MAIN_QML.
    void useTestBuild() { placeProgram(QStringLiteral(EDO_TEST_BUILD_PATH)); }

    // The program, or another executable in its environment.
    Program start(const QStringList& args, EnvChanges env = {}, const QString& exe = {}) {
        env.emplace("XDG_RUNTIME_DIR", runtimeDir_.toStdString());
        env.emplace("XDG_DATA_HOME", tmp_.filePath("share").toStdString());
        env.emplace("QT_QPA_PLATFORM", "offscreen");
        const QString outDir = tmp_.filePath(QStringLiteral("out%1").arg(runs_++));
        QDir().mkpath(outDir);
        return Program(exe.isEmpty() ? exe_ : exe, args, env, outDir);
    }

    // The window over a data folder, trusting the CA of a TLS stand-in, with
    // a script run 2 s after it opens; the picture of its screenshot
    // scenario ("never.png") would come only after the test has ended it.
    Program startTrusting(const std::string& caCertPath, const QString& data, const std::string& script,
                          EnvChanges env = {}) {
        env.emplace("EDO_DATA_DIR", data.toStdString());
        env.emplace("SSL_CERT_FILE", caCertPath);
        env.emplace("EDO_GRAB_FILE", tmp_.filePath(QStringLiteral("never.png")).toStdString());
        env.emplace("EDO_GRAB_JS", script);
        return start({}, std::move(env));
    }

    Result run(const QStringList& args, EnvChanges env = {}, int timeout = 30) {
        return start(args, std::move(env)).wait(timeout);
    }

    QString dataLog(const QString& dataDir) const { return dataDir + "/startup-error.log"; }
    QString programLog() const { return binDir_ + "/startup-error.log"; }

    QTemporaryDir tmp_;
    QString binDir_;
    QString runtimeDir_;
    QString exe_;
    int runs_ = 0;
};

} // namespace

TEST_F(ProgramTest, VersionLineWinsAndLeavesNoTrace) {
    const QString data = tmp_.filePath("data");
    const QList<QStringList> cases{
        {"--version"},
        {"--selfcheck", "--version"},
        {"--version", "--selfcheck"},
        {"--version", "--stage-package", "only-one"},
        {"--version", "--check-feed"},
    };
    for (const QStringList& args : cases) {
        const Result r = run(args, {{"EDO_DATA_DIR", data.toStdString()}});
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, QByteArray("Ulmar EDO 0.4.1\n")) << args.join(' ').toStdString();
    }
    // No data folder, no log beside the program, no lock.
    EXPECT_FALSE(QFileInfo::exists(data));
    EXPECT_EQ(QDir(binDir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"ulmar_edo"});
    EXPECT_TRUE(QDir(runtimeDir_).isEmpty());
}

TEST_F(ProgramTest, UpdateModesAnswerBeforeAnythingElseStarts) {
    struct Case {
        QStringList args;
        QByteArray out;
    };
    const QList<Case> cases{
        {{"--version", "--check-feed", "feed-folder"}, // acts as soon as it is met
         "FAIL в папке обновлений нет файла manifest.json\n"},
        {{"--stage-package", "package.zip", "stage", "extra"}, "FAIL пакет не читается\n"},
        {{"--selfcheck", "--stage-package", "package.zip", "stage"}, "FAIL пакет не читается\n"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args, {{"EDO_DATA_DIR", tmp_.filePath("data").toStdString()}});
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.out, c.out) << c.args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath("data")));
    EXPECT_TRUE(QDir(runtimeDir_).isEmpty());
}

TEST_F(ProgramTest, SelfCheckCompilesTheInterfaceWithoutADisplay) {
    const Result r = run({"--selfcheck"}, {{"QT_QPA_PLATFORM", std::nullopt},
                                           {"QT_QUICK_CONTROLS_STYLE", std::nullopt},
                                           {"EDO_DATA_DIR", tmp_.filePath("data").toStdString()}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray("Ulmar EDO 0.4.1: QML OK\n"));
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath("data")));
    EXPECT_EQ(QDir(binDir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"ulmar_edo"});
    EXPECT_TRUE(QDir(runtimeDir_).isEmpty());
}

TEST_F(ProgramTest, SelfCheckReportsAMainThatDoesNotCompile) {
    useTestBuild();
    const QString broken = tmp_.filePath("Main.qml");
    writeAll(broken, "import QtQuick\nItem {\n    width: \n");
    const Result r = run({"--selfcheck"},
                         {{"QT_QPA_PLATFORM", std::nullopt}, {"EDO_TEST_MAIN_QML", broken.toStdString()}});
    EXPECT_EQ(r.exitCode, 2);
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Ulmar EDO 0.4.1: QML не собирается: "))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Main.qml:"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith('\n'));
}

TEST_F(ProgramTest, ScreenshotRunLogsTheSevenStepsAndSavesAReadableTitle) {
    const QString data = tmp_.filePath("data");
    const QString shot = tmp_.filePath("shot.png");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()}, {"EDO_GRAB_FILE", shot.toStdString()}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GE(r.seconds, 4.4);
    EXPECT_LT(r.seconds, 20.0);

    // The data-folder log: exactly the seven lines, each with its stamp.
    const QString raw = QString::fromUtf8(readAll(dataLog(data)));
    const QStringList rawLines = raw.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(withoutQtMessages(logTexts(dataLog(data))).size(), 7) << raw.toStdString();
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d  \\S"));
    for (const QString& l : rawLines)
        EXPECT_TRUE(stamp.match(l).hasMatch()) << l.toStdString();
    QStringList expected = kStartupLines;
    expected[2] = expected[2].arg(data);
    EXPECT_EQ(withoutQtMessages(logTexts(dataLog(data))), expected);

    // The program-folder log has the same lines and the core's trace line.
    const QStringList program = withoutQtMessages(logTexts(programLog()));
    EXPECT_TRUE(program.contains(QStringLiteral("[edo] EdoService: LocalItemCatalog")));
    QStringList programSteps = program;
    programSteps.removeIf([](const QString& l) { return l.startsWith(QStringLiteral("[edo] ")); });
    EXPECT_EQ(programSteps, expected);

    // The picture: the main window with its title drawn in a font that has
    // Cyrillic letters (otherwise every letter would be a box).
    expectMainWindowPicture(shot);
    int argc = 1;
    char name[] = "program_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QFont font;
    font.setPixelSize(22);
    font.setBold(true);
    const QFontMetrics metrics(font);
    for (const QChar c : QStringLiteral("Улмар ЭДО"))
        EXPECT_TRUE(metrics.inFont(c)) << "no glyph for U+" << std::hex << int(c.unicode());
}

TEST_F(ProgramTest, SameDataAndProgramFolderGetsEveryLineTwice) {
    // The expression checks the six context properties and ends the run early.
    const char* script = "if (!edo || !ui || !updates || !scanner || !catalog || !stock"
                         " || updates.currentVersion !== \"0.4.1\" || ui.themeName !== \"dark\")"
                         " throw new Error(\"context\"); Qt.quit()";
    const Result r = run({}, {{"EDO_DATA_DIR", binDir_.toStdString()},
                              {"EDO_GRAB_FILE", tmp_.filePath("never.png").toStdString()},
                              {"EDO_GRAB_JS", script}});
    EXPECT_EQ(r.exitCode, 0);
    // Quit by the script, before the grab: no picture was saved.
    EXPECT_FALSE(QFileInfo::exists(tmp_.filePath("never.png")));
    const QStringList texts = withoutQtMessages(logTexts(programLog()));
    QStringList expected;
    for (const QString& line : kStartupLines) {
        const QString text = line.contains("%1") ? line.arg(binDir_) : line;
        expected << text << text;
    }
    // The core's trace lines go to the program-folder file only, so they
    // appear once, from the service's construction on (after step 3).
    QStringList traces, others;
    for (const QString& t : texts)
        (t.startsWith(QStringLiteral("[edo] ")) ? traces : others) << t;
    EXPECT_EQ(others, expected);
    EXPECT_EQ(traces.count(QStringLiteral("[edo] EdoService: LocalItemCatalog")), 1);
    const qsizetype catalogLine = texts.indexOf(QStringLiteral("[edo] EdoService: LocalItemCatalog"));
    EXPECT_GT(catalogLine, texts.lastIndexOf(expected[6])); // step 3
    EXPECT_LT(catalogLine, texts.indexOf(expected[8]));     // step 4
    // The EDO controller saved its configuration when it was destroyed.
    EXPECT_TRUE(QJsonDocument::fromJson(readAll(binDir_ + "/edo-config.json")).isObject());
}

TEST_F(ProgramTest, GrabScriptErrorIsLoggedAndThePictureStillTaken) {
    const QString data = tmp_.filePath("data");
    const QString shot = tmp_.filePath("shot.jpg");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", shot.toStdString()},
                              {"EDO_GRAB_JS", "noSuchFunction()"}});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
    ASSERT_EQ(texts.size(), 8);
    EXPECT_TRUE(texts[7].startsWith(QStringLiteral("сценарий снимка: "))) << texts[7].toStdString();
    EXPECT_TRUE(texts[7].contains(QStringLiteral("noSuchFunction"))) << texts[7].toStdString();
    EXPECT_EQ(QImage(shot).format() != QImage::Format_Invalid, true); // format from the suffix
}

// Driven by conditions, the scenario runs the script once the start
// condition holds and takes the picture once the picture condition holds:
// here the script makes it hold 3 s later, after the time the timed
// scenario would have taken the picture at.
TEST_F(ProgramTest, GrabWaitsOnItsConditions) {
    const QString data = tmp_.filePath("data");
    const QString shot = tmp_.filePath("shot.png");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", shot.toStdString()},
                              {"EDO_GRAB_READY", "ui.themeName === 'dark' && edo.documentsLoaded"},
                              {"EDO_GRAB_JS", "Qt.createQmlObject('import QtQuick; Timer { interval: 3000;"
                                              " running: true; onTriggered: ui.applyPreset(\\'light\\') }',"
                                              " contentItem)"},
                              {"EDO_GRAB_WHEN", "ui.themeName === 'light'"}});
    EXPECT_EQ(r.exitCode, 0);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The light theme's window background.
    EXPECT_GT(qGray(image.pixel(image.width() / 2, image.height() - 2)), 200);
    for (const QString& text : logTexts(dataLog(data)))
        EXPECT_FALSE(text.startsWith(QStringLiteral("сценарий снимка: "))) << text.toStdString();
}

TEST_F(ProgramTest, UnknownOrIncompleteArgumentsStartTheWindow) {
    const QList<QStringList> cases{{"--check-feed"}, {"--stage-package", "one"}, {"--help"}};
    std::vector<Program> programs;
    QStringList dirs;
    for (int i = 0; i < cases.size(); ++i) {
        dirs << tmp_.filePath(QStringLiteral("data%1").arg(i));
        programs.push_back(start(cases[i], {{"EDO_DATA_DIR", dirs[i].toStdString()},
                                            {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                                            {"EDO_GRAB_JS", "Qt.quit()"}}));
    }
    for (int i = 0; i < cases.size(); ++i) {
        const Result r = programs[i].wait();
        EXPECT_EQ(r.exitCode, 0) << cases[i].join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(logTexts(dataLog(dirs[i])).contains(kStartupLines[6]))
            << cases[i].join(' ').toStdString();
    }
    // The window start takes the lock in the runtime folder.
    EXPECT_EQ(QDir(runtimeDir_).entryList(QDir::Files), QStringList{"UlmarEdoAppMutex.lock"});
}

TEST_F(ProgramTest, MainThatDoesNotLoadEndsWithMinusOne) {
    useTestBuild();
    const QString data = tmp_.filePath("data");
    const QString broken = tmp_.filePath("Main.qml");
    writeAll(broken, "import QtQuick\nItem {\n    width: \n");
    const Result r =
        run({}, {{"EDO_DATA_DIR", data.toStdString()}, {"EDO_TEST_MAIN_QML", broken.toStdString()}});
    EXPECT_EQ(r.exitCode, 255); // -1
    const QString failure = QStringLiteral(
        "Не удалось загрузить интерфейс (Main.qml). Подробности — выше в этом же логе, строки [Qt WARNING].");
    const QStringList texts = logTexts(dataLog(data));
    ASSERT_GE(texts.size(), 9);
    QStringList steps = kStartupLines.mid(0, 6);
    steps[2] = steps[2].arg(data);
    EXPECT_EQ(texts.mid(0, 6), steps);
    const QStringList rest = texts.mid(6);
    EXPECT_GE(rest.size(), 3);
    for (int i = 0; i < rest.size() - 2; ++i)
        EXPECT_TRUE(rest[i].startsWith(QStringLiteral("[Qt WARNING] "))) << rest[i].toStdString();
    EXPECT_EQ(rest[rest.size() - 2], failure);
    EXPECT_EQ(rest.last(), QStringLiteral("[Qt CRITICAL] ") + failure);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(failure));
}

// The program a user runs never loads another interface document: with
// EDO_TEST_MAIN_QML pointing at a broken one, the self-check passes and the
// screenshot shows the real window.
TEST_F(ProgramTest, ShippedProgramIgnoresTheTestInterfaceDocument) {
    const QString broken = tmp_.filePath("Main.qml");
    writeAll(broken, "import QtQuick\nItem {\n    width: \n");
    const Result check = run(
        {"--selfcheck"}, {{"QT_QPA_PLATFORM", std::nullopt}, {"EDO_TEST_MAIN_QML", broken.toStdString()}});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_EQ(check.out, QByteArray("Ulmar EDO 0.4.1: QML OK\n"));

    const QString data = tmp_.filePath("data");
    const QString shot = tmp_.filePath("shot.png");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", shot.toStdString()},
                              {"EDO_TEST_MAIN_QML", broken.toStdString()}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList expected = kStartupLines;
    expected[2] = expected[2].arg(data);
    EXPECT_EQ(withoutQtMessages(logTexts(dataLog(data))), expected);
    expectMainWindowPicture(shot);
}

// The window's engine loads nothing from a network: a picture and an inline
// image of a text, both aimed at a loopback server, never reach it.
TEST_F(ProgramTest, WindowLoadsNothingFromTheNetwork) {
    useTestBuild();
    edo::testing::EdoLiteStandin server;
    ASSERT_TRUE(server.running());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    const QString main = tmp_.filePath("Main.qml");
    writeAll(main, QStringLiteral("import QtQuick\nWindow {\n    visible: true\n    width: 300; height: 120\n"
                                  "    Image { source: \"%1/picture.png\" }\n"
                                  "    Text { text: 'Ромашка <img src=\"%1/inline.png\">' }\n}\n")
                       .arg(base)
                       .toUtf8());
    const Result r = run({}, {{"EDO_DATA_DIR", tmp_.filePath("data").toStdString()},
                              {"EDO_GRAB_FILE", tmp_.filePath("shot.png").toStdString()},
                              {"EDO_TEST_MAIN_QML", main.toStdString()}});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tmp_.filePath("shot.png")));
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ProgramTest, MigratesTheOlderDataFolderOnce) {
    const QString share = tmp_.filePath("share");
    const QString legacy = share + "/Brevanta/Клиент ЭДО «Толвекс»";
    const QString data = share + "/Ulmar/Улмар ЭДО";
    writeAll(legacy + "/edo-tolvex.db", "legacy database bytes");
    writeAll(legacy + "/edo-config.json", R"({"inn":"7700000000"})");
    writeAll(legacy + "/ui-settings.json", R"({"theme":"light"})");
    writeAll(legacy + "/scanner-profile.json", "{}");
    const QByteArray mine = "{\n    \"theme\": \"contrast\"\n}\n";
    writeAll(data + "/ui-settings.json", mine);

    const Result r = run({}, {{"EDO_DATA_DIR", std::nullopt},
                              {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                              {"EDO_GRAB_JS", "if (ui.themeName !== \"contrast\") throw 1; Qt.quit()"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readAll(data + "/edo-tolvex.db"), QByteArray("legacy database bytes"));
    EXPECT_EQ(readAll(data + "/ui-settings.json"), mine);
    EXPECT_EQ(readAll(data + "/scanner-profile.json"), QByteArray("{}"));
    // The copied configuration was read and written back in the program's form.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(data + "/edo-config.json")).object().value("inn").toString(),
              QStringLiteral("7700000000"));
    QStringList expected = kStartupLines;
    expected[2] = expected[2].arg(data);
    // The copied "database" is not one: the log says so, and the file stays as it came.
    expected.insert(
        4,
        QStringLiteral("база документов не прочитана: %1/edo-tolvex.db: file is not a database").arg(data));
    EXPECT_EQ(withoutQtMessages(logTexts(dataLog(data))), expected);
    EXPECT_TRUE(QFileInfo::exists(legacy + "/edo-tolvex.db"));
}

TEST_F(ProgramTest, NoMigrationWhenTheDataFolderIsGiven) {
    const QString share = tmp_.filePath("share");
    const QString legacy = share + "/Brevanta/Клиент ЭДО «Толвекс»";
    const QString data = share + "/Ulmar/Улмар ЭДО";
    writeAll(legacy + "/edo-tolvex.db", "legacy database bytes");
    writeAll(legacy + "/ui-settings.json", R"({"theme":"light"})");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                              {"EDO_GRAB_JS", "Qt.quit()"}});
    EXPECT_EQ(r.exitCode, 0);
    // The service makes a fresh database; the legacy one was not copied.
    EXPECT_NE(readAll(data + "/edo-tolvex.db"), QByteArray("legacy database bytes"));
    EXPECT_FALSE(QFileInfo::exists(data + "/ui-settings.json"));
    EXPECT_TRUE(QFileInfo::exists(data + "/startup-error.log"));
}

TEST_F(ProgramTest, SegfaultAppendsTwoCrashLinesAndEndsBySignal) {
    const QString data = tmp_.filePath("data");
    Program p = start({}, {{"EDO_DATA_DIR", data.toStdString()}});
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!logTexts(dataLog(data)).contains(kStartupLines[6]) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(logTexts(dataLog(data)).contains(kStartupLines[6]));
    kill(p.pid(), SIGSEGV);
    const Result r = p.wait();
    EXPECT_EQ(r.signal, SIGSEGV);

    const QStringList texts = logTexts(dataLog(data));
    QStringList crash = texts;
    crash.removeIf([](const QString& l) { return !l.startsWith(QStringLiteral("[CRASH] ")); });
    ASSERT_EQ(crash.size(), 2) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.mid(texts.size() - 2), crash); // appended at the end
    EXPECT_TRUE(crash[0].startsWith(QStringLiteral("[CRASH] Сигнал SIGSEGV (11) по адресу 0x")))
        << crash[0].toStdString();
    // The signal came while the program waited in a library: the line names
    // that library's file and the offset in it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[CRASH\\] Модуль /\\S+, база 0x[0-9a-f]+, смещение "
                                                  "0x[0-9a-f]+(, функция \\S+)?$"))
                    .match(crash[1])
                    .hasMatch())
        << crash[1].toStdString();
}

TEST_F(ProgramTest, WithoutADisplayEndsWithCodeTwoAndLeavesNothingBehind) {
    const QByteArray line =
        "нет дисплея: задайте DISPLAY или запустите через xvfb-run, или QT_QPA_PLATFORM=offscreen\n";
    const QString share = tmp_.filePath("share");
    const QString data = tmp_.filePath("data");
    const QList<std::pair<QStringList, EnvChanges>> cases{
        {{}, {{"QT_QPA_PLATFORM", std::nullopt}, {"EDO_DATA_DIR", data.toStdString()}}},
        {{"--help"}, {{"QT_QPA_PLATFORM", std::nullopt}, {"EDO_DATA_DIR", data.toStdString()}}},
        {{"--no-such-flag"}, {{"QT_QPA_PLATFORM", std::nullopt}, {"EDO_DATA_DIR", std::nullopt}}},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}, {"EDO_DATA_DIR", std::nullopt}}},
        {{"-platform", "xcb"}, {{"EDO_DATA_DIR", data.toStdString()}}}, // over QT_QPA_PLATFORM=offscreen
    };
    int run = 0;
    for (const auto& [args, env] : cases) {
        SCOPED_TRACE(run++);
        const Result r = this->run(args, env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, line);
        EXPECT_TRUE(r.out.isEmpty());
        // No data folder (given or default), no lock; one line beside the program.
        EXPECT_FALSE(QFileInfo::exists(data));
        EXPECT_FALSE(QFileInfo::exists(share));
        EXPECT_TRUE(QDir(runtimeDir_).isEmpty());
        const QStringList texts = logTexts(programLog());
        EXPECT_EQ(texts, QStringList{QString::fromUtf8(line).trimmed()});
        QFile::remove(programLog());
    }
}

namespace {

// An X server that takes the connection and refuses it at the handshake, as a
// server does for a client without the right authorization: it listens at the
// display's abstract address (where the display check and the window system
// library look first) and answers every connection setup with "Failed".
class RefusingDisplay {
public:
    RefusingDisplay() {
        for (number_ = 5000 + ::getpid() % 1000; number_ < 6200 && fd_ < 0; ++number_)
            fd_ = listenAbstract("/tmp/.X11-unix/X" + std::to_string(number_));
        --number_;
        if (fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~RefusingDisplay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    std::string display() const { return ":" + std::to_string(number_); }
    int refused() const { return refused_; }

private:
    static int listenAbstract(const std::string& name) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Every connection is served on its own, as a real server does: one
    // that sends nothing yet (the display check's) keeps no other waiting.
    void serve() {
        std::vector<pollfd> polled{{fd_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            for (size_t i = polled.size(); i-- > 1;) {
                if (polled[i].revents == 0)
                    continue;
                answer(polled[i].fd);
                ::close(polled[i].fd);
                polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (polled[0].revents & POLLIN) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0)
                    polled.push_back({client, POLLIN, 0});
            }
        }
        for (size_t i = 1; i < polled.size(); ++i)
            ::close(polled[i].fd);
    }
    // Answers a connection setup with "Failed"; a hang-up gets nothing.
    void answer(int client) {
        char setup[12];
        if (::recv(client, setup, sizeof setup, MSG_WAITALL) != static_cast<ssize_t>(sizeof setup))
            return;
        // Failed, the reason's length, protocol 11.0, the reason's length in
        // 4-byte units, the reason padded to 4 bytes.
        const std::string reason = "No protocol specified";
        std::string reply{'\0', static_cast<char>(reason.size()), '\0', '\0', '\0', '\0', '\0', '\0'};
        const bool little = setup[0] == 'l';
        const uint16_t words = static_cast<uint16_t>((reason.size() + 3) / 4);
        reply[little ? 2 : 3] = 11;
        reply[little ? 6 : 7] = static_cast<char>(words);
        reply += reason;
        reply.resize(8 + words * 4, '\0');
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ++refused_;
    }

    int number_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0};
    std::thread thread_;
};

} // namespace

// A display that is there but refuses the program ends the start as a missing
// display does: the same line, code 2, no crash report.
TEST_F(ProgramTest, ADisplayThatRefusesTheProgramEndsWithCodeTwoAndNoCrashReport) {
    RefusingDisplay x;
    ASSERT_TRUE(x.ready());
    const QString data = tmp_.filePath("data");
    const Result r = run({}, {{"QT_QPA_PLATFORM", "xcb"},
                              {"DISPLAY", x.display()},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"EDO_DATA_DIR", data.toStdString()}});
    EXPECT_GE(x.refused(), 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    const QByteArray line =
        "нет дисплея: задайте DISPLAY или запустите через xvfb-run, или QT_QPA_PLATFORM=offscreen\n";
    EXPECT_TRUE(r.err.endsWith(line)) << r.err.toStdString();
    const QStringList texts = logTexts(dataLog(data));
    EXPECT_EQ(texts.last(), QString::fromUtf8(line).trimmed()) << texts.join('\n').toStdString();
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("[CRASH]")));
}

// A display server with no other client ends as soon as a client hangs up
// (Xvfb -terminate; the server of xvfb-run resets itself instead, and a
// connection that comes during the reset is refused): the program's check
// of the display leaves it running, and the window is drawn on it.
TEST_F(ProgramTest, TheDisplayCheckLeavesAServerWithoutClientsAsItFoundIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess server;
    // The server writes the number it took to the descriptor given.
    server.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-terminate", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    QByteArray number;
    ASSERT_TRUE(waitFor([&] {
        server.waitForReadyRead(50);
        number += server.readAllStandardOutput();
        return number.contains('\n') || server.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
    const QString data = tmp_.filePath("data");
    const QString picture = tmp_.filePath("window.png");
    const Result r = run({},
                         {{"QT_QPA_PLATFORM", "xcb"},
                          {"DISPLAY", ":" + number.trimmed().toStdString()},
                          {"EDO_DATA_DIR", data.toStdString()},
                          {"EDO_GRAB_FILE", picture.toStdString()},
                          {"EDO_GRAB_WHEN", "true"}},
                         60);
    EXPECT_EQ(r.exitCode, 0) << logTexts(dataLog(data)).join('\n').toStdString() << r.err.toStdString();
    EXPECT_FALSE(QImage(picture).isNull());
    // The program's connections were the server's last: it ended with them.
    EXPECT_TRUE(server.waitForFinished(10000));
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished();
    }
}

// Logout, shutdown and Ctrl+C end the program as a normal exit: the
// configuration is written and the database closed with its log merged.
TEST_F(ProgramTest, SessionEndSavesTheConfigurationAndClosesTheDatabase) {
    const QList<std::pair<int, QString>> endings{
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : endings) {
        SCOPED_TRACE(name.toStdString());
        const QString data = tmp_.filePath("data-" + name);
        Program p = start({}, {{"EDO_DATA_DIR", data.toStdString()}});
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!logTexts(dataLog(data)).contains(kStartupLines[6]) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(logTexts(dataLog(data)).contains(kStartupLines[6]));
        // The database is open with its write-ahead log while the program runs.
        EXPECT_TRUE(QFileInfo::exists(data + "/edo-tolvex.db-wal"));
        EXPECT_FALSE(QFileInfo::exists(data + "/edo-config.json"));
        kill(p.pid(), signal);
        const Result r = p.wait();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(QJsonDocument::fromJson(readAll(data + "/edo-config.json")).isObject());
        EXPECT_TRUE(readAll(data + "/edo-tolvex.db-wal").isEmpty()); // merged into the database, or gone
        const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
        EXPECT_EQ(texts.last(), "завершение по сигналу " + name);
        EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("[CRASH]")));
    }
}

// A pipe planted at a log's name, in the data or the program folder, with or
// without a reader: the start never waits for it, writes nothing into it,
// and the window comes up with the other log written.
TEST_F(ProgramTest, APipeAtALogsNameNeitherHoldsTheStartNorGetsALine) {
    struct Case {
        const char* name;
        bool inProgramFolder;
        bool reader;
    };
    const Case cases[] = {{"data folder, no reader", false, false},
                          {"data folder, a reader", false, true},
                          {"program folder, no reader", true, false},
                          {"program folder, a reader", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = tmp_.filePath(QStringLiteral("data-%1").arg(n++));
        QDir().mkpath(data);
        const QString pipe = c.inProgramFolder ? programLog() : dataLog(data);
        const QString other = c.inProgramFolder ? dataLog(data) : programLog();
        QFile::remove(pipe);
        QFile::remove(other);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const int reader = c.reader ? ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK) : -1;
        const QString picture = tmp_.filePath(QStringLiteral("window.png"));
        QFile::remove(picture);
        const Result r = run({},
                             {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", picture.toStdString()},
                              {"EDO_GRAB_WHEN", "true"}},
                             60);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(QImage(picture).isNull());
        EXPECT_TRUE(logTexts(other).contains(kStartupLines[6]));
        if (reader >= 0) {
            char byte = 0;
            EXPECT_NE(::read(reader, &byte, 1), 1) << "the pipe got a line";
            ::close(reader);
        }
        QFile::remove(pipe);
    }
}

// A pipe with a reader at the log's name gets no crash report; the other log
// gets it.
TEST_F(ProgramTest, APipeAtTheLogsNameGetsNoCrashReport) {
    const QString data = tmp_.filePath("data");
    ASSERT_EQ(::mkfifo(QFile::encodeName(programLog()).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(programLog()).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Program p = start({}, {{"EDO_DATA_DIR", data.toStdString()}});
    ASSERT_TRUE(waitFor([&] { return logTexts(dataLog(data)).contains(kStartupLines[6]); }));
    kill(p.pid(), SIGSEGV);
    const Result r = p.wait();
    EXPECT_EQ(r.signal, SIGSEGV);
    QStringList crash = logTexts(dataLog(data));
    crash.removeIf([](const QString& l) { return !l.startsWith(QStringLiteral("[CRASH] ")); });
    EXPECT_EQ(crash.size(), 2);
    char byte = 0;
    EXPECT_NE(::read(reader, &byte, 1), 1) << "the pipe got a line";
    ::close(reader);
}

// An update's recovery that does not end keeps the window waiting no longer
// than its limit: it is stopped, the log says so, and the window comes up.
TEST_F(ProgramTest, ARecoveryThatDoesNotEndIsStoppedAtItsLimit) {
    useTestBuild();
    writeAll(binDir_ + "/_update/journal", "ulmar-edo-update-journal 1\n");
    writeAll(binDir_ + "/_update/ulmar_edo_update", "#!/bin/sh\nexec sleep 600\n");
    QFile::setPermissions(binDir_ + "/_update/ulmar_edo_update", QFile::ReadOwner | QFile::ExeOwner);
    const QString data = tmp_.filePath("data");
    const QString picture = tmp_.filePath("window.png");
    const Result r = run({},
                         {{"EDO_DATA_DIR", data.toStdString()},
                          {"EDO_GRAB_FILE", picture.toStdString()},
                          {"EDO_GRAB_WHEN", "true"},
                          {"EDO_TEST_RECOVERY_LIMIT_MS", "1000"}},
                         60);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QImage(picture).isNull());
    const QStringList texts = withoutQtMessages(logTexts(programLog()));
    ASSERT_GE(texts.size(), 2) << texts.join('\n').toStdString();
    EXPECT_EQ(texts[0], kStartupLines[0]);
    EXPECT_EQ(texts[1], QStringLiteral("восстановление после прерванного обновления не закончилось за 1 с — "
                                       "остановлено, программа запускается без него"));
    // The journal stays for the next start.
    EXPECT_TRUE(QFileInfo::exists(binDir_ + "/_update/journal"));
}

// A start timed to its first frame ends with code 0 and a line that says why.
TEST_F(ProgramTest, FirstFrameExitSaysWhyTheProgramEnded) {
    const QString data = tmp_.filePath("data");
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()}, {"EDO_FIRST_FRAME_EXIT", "1"}});
    EXPECT_EQ(r.exitCode, 0);
    const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.last(), QStringLiteral("первый кадр показан: программа завершается, так как задана "
                                           "переменная EDO_FIRST_FRAME_EXIT"));
}

// A window whose thread is stuck still ends on SIGTERM, SIGINT and SIGHUP:
// within the grace after the signal, by the signal, with a line in the log;
// what was committed stays committed (the database is whole). A window stuck
// inside a write to the log (a log on a file system that no longer answers)
// does not keep the program from ending either: the line is left out.
TEST_F(ProgramTest, AStuckWindowStillEndsOnEachSessionSignal) {
    useTestBuild();
    struct Case {
        int signal;
        QString name;
        QString folder;
        std::string hold; // the variable that holds the window
        QString held;     // the line that says so
        bool overdueLine; // whether the log ends with the signal's line
    };
    const QString busy = QStringLiteral("сборка для тестов: окно занято 120000 мс");
    const Case endings[] = {
        {SIGTERM, "SIGTERM", "SIGTERM", "EDO_TEST_HOLD_WINDOW_MS", busy, true},
        {SIGINT, "SIGINT", "SIGINT", "EDO_TEST_HOLD_WINDOW_MS", busy, true},
        {SIGHUP, "SIGHUP", "SIGHUP", "EDO_TEST_HOLD_WINDOW_MS", busy, true},
        {SIGTERM, "SIGTERM", "SIGTERM-in-a-log-write", "EDO_TEST_HOLD_LOG_MS",
         QStringLiteral("сборка для тестов: окно занято записью в журнал 120000 мс"), false},
    };
    // All at once: each waits out the grace.
    std::vector<std::unique_ptr<Program>> programs;
    for (const Case& c : endings) {
        const QString data = tmp_.filePath("data-" + c.folder);
        programs.push_back(
            std::make_unique<Program>(start({}, {{"EDO_DATA_DIR", data.toStdString()}, {c.hold, "120000"}})));
    }
    std::vector<Clock::time_point> signalled;
    for (size_t i = 0; i < std::size(endings); ++i) {
        const QString data = tmp_.filePath("data-" + endings[i].folder);
        ASSERT_TRUE(waitFor([&] { return logTexts(dataLog(data)).contains(endings[i].held); }))
            << logTexts(dataLog(data)).join('\n').toStdString();
        kill(programs[i]->pid(), endings[i].signal);
        signalled.push_back(Clock::now());
    }
    for (size_t i = 0; i < std::size(endings); ++i) {
        const Case& c = endings[i];
        SCOPED_TRACE(c.folder.toStdString());
        const Result r = programs[i]->wait(60);
        const auto took = Clock::now() - signalled[i];
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_GE(took, std::chrono::seconds(5));
        EXPECT_LT(took, std::chrono::seconds(5) + std::chrono::seconds(5));
        const QString data = tmp_.filePath("data-" + c.folder);
        const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
        if (c.overdueLine)
            EXPECT_EQ(texts.last(), "завершение по сигналу " + c.name +
                                        ": окно не ответило за 5 с — программа "
                                        "завершается сразу");
        else
            EXPECT_EQ(texts.last(), c.held);
        EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("[CRASH]")));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(data + "/edo-tolvex.db").constData(), &db,
                                  SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* check = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
}

// A pipe at the default feed's name in the program folder, with or without
// a writer, or at update.json in the data folder: the start never waits for
// it, and it counts as no file, so the feed is the other file's, or none. A
// regular file is read, as before. Each start has a program folder of its
// own; they run side by side.
TEST_F(ProgramTest, APipeAtTheUpdateFeedsNameHoldsNoStartAndGivesNoFeed) {
    enum class Kind { File, Pipe, PipeWithWriter, PipeHoldingAFeed };
    struct Case {
        const char* name;
        Kind kind;           // what stands at update-feed.txt
        QByteArray settings; // update.json, none when empty, a pipe when "|"
        QString feed;        // the feed the program then uses
    };
    const QByteArray piped = "https://127.0.0.1:9/piped\n";
    const Case cases[] = {
        {"a pipe without a writer beside update.json's feed", Kind::Pipe,
         R"({"feed": "https://127.0.0.1:9/own"})", "https://127.0.0.1:9/own"},
        {"a pipe with a writer that keeps it open", Kind::PipeWithWriter, {}, ""},
        {"a pipe holding a feed, its writer gone", Kind::PipeHoldingAFeed, {}, ""},
        {"a regular file beside a pipe at update.json", Kind::File, "|", "https://127.0.0.1:9/file"},
    };
    struct Run {
        QString data;
        QString picture;
        std::vector<int> ends; // the test's own ends of the pipe
        std::unique_ptr<Program> program;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        Run run;
        const QString bin = tmp_.filePath(QStringLiteral("bin-%1").arg(runs.size()));
        run.data = tmp_.filePath(QStringLiteral("data-%1").arg(runs.size()));
        run.picture = tmp_.filePath(QStringLiteral("window-%1.png").arg(runs.size()));
        QDir().mkpath(bin);
        QDir().mkpath(run.data);
        const QString exe = bin + "/ulmar_edo";
        if (::link(EDO_PROGRAM_PATH, QFile::encodeName(exe).constData()) != 0)
            ASSERT_TRUE(QFile::copy(EDO_PROGRAM_PATH, exe));
        QFile::setPermissions(exe, QFile::permissions(EDO_PROGRAM_PATH));
        const QByteArray feedFile = QFile::encodeName(bin + "/update-feed.txt");
        if (c.kind == Kind::File) {
            writeAll(bin + "/update-feed.txt", "  https://127.0.0.1:9/file \n");
        } else {
            ASSERT_EQ(::mkfifo(feedFile.constData(), 0600), 0);
        }
        if (c.kind == Kind::PipeWithWriter) {
            // Both ends in one: a writer that never closes, a feed waiting.
            const int end = ::open(feedFile.constData(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(end, 0);
            ASSERT_EQ(::write(end, piped.constData(), piped.size()), piped.size());
            run.ends.push_back(end);
        }
        if (c.kind == Kind::PipeHoldingAFeed) {
            // Kept by a reader; the writer wrote the feed and went.
            const int reader = ::open(feedFile.constData(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            const int writer = ::open(feedFile.constData(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, piped.constData(), piped.size()), piped.size());
            ::close(writer);
            run.ends.push_back(reader);
        }
        if (c.settings == "|")
            ASSERT_EQ(::mkfifo(QFile::encodeName(run.data + "/update.json").constData(), 0600), 0);
        else if (!c.settings.isEmpty())
            writeAll(run.data + "/update.json", c.settings);
        run.program = std::make_unique<Program>(
            start({},
                  {{"EDO_DATA_DIR", run.data.toStdString()},
                   {"EDO_GRAB_FILE", run.picture.toStdString()},
                   {"EDO_GRAB_JS", "console.log('default feed: [' + updates.feed + ']')"},
                   {"EDO_GRAB_WHEN", "true"}},
                  exe));
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& run = runs[i];
        const Result r = run.program->wait(60);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(QImage(run.picture).isNull());
        const QStringList texts = logTexts(dataLog(run.data));
        EXPECT_TRUE(texts.contains("[Qt DEBUG] default feed: [" + cases[i].feed + "]"))
            << texts.join('\n').toStdString();
        for (const int end : run.ends)
            ::close(end);
    }
}

// A pipe at the name of a file the start reads from the data folder, with
// no writer or with a writer that keeps it open and has put a valid file in
// it: the start never waits for it and ends with its picture, and the pipe
// counts as a file that does not read, as each file's owner treats one.
// Nothing of what the writer put in is taken, and a change made in the
// window never writes into the pipe: the settings and the exchange
// configuration leave it as it is, and the scanner profile replaces it as
// it replaces a damaged file. Each start has a data folder of its own; they
// run side by side.
TEST_F(ProgramTest, APipeAtADataFilesNameHoldsNoStart) {
    struct Case {
        const char* file;
        std::string held;    // what a writer puts in the pipe
        QByteArray config;   // edo-config.json beside it, none when empty
        QString script;      // run in the window before its picture
        QString seen;        // what the script then logs ("%1" is the file's path)
        QString logged;      // a line of the log ("%1" likewise), none when empty
        QByteArray replaced; // the file the window saved over the pipe, none when the pipe stays
    };
    const Case files[] = {
        {"ui-settings.json",
         R"({"theme": "light", "tileSize": 180})",
         {},
         "console.log('seen: ' + ui.themeName + ' ' + ui.tileSize); ui.tileSize = 200",
         "seen: dark 140",
         "[Интерфейс] ВНИМАНИЕ: Файл настроек интерфейса %1 не читается (не обычный файл) и не скопирован — "
         "он не будет перезаписан, изменения настроек не сохраняются.",
         {}},
        {"edo-config.json",
         R"({"inn": "7712345678"})",
         {},
         "console.log('seen: [' + edo.orgInn + ']')",
         "seen: []",
         "[ЭДО] ВНИМАНИЕ: Не удалось прочитать настройки обмена %1: не обычный файл — файл не будет "
         "перезаписан.",
         {}},
        {"scanner-profile.json",
         R"({"transport": "serial", "baud": 19200})",
         {},
         "console.log('seen: ' + scanner.baud + ' ' + scanner.transport); scanner.baud = 38400",
         "seen: 9600 USB-клавиатура",
         {},
         "\"baud\": 38400"},
        {"chz.db",
         "SQLite format 3",
         {},
         "console.log('seen: ' + stock.storeError)",
         "seen: Остатки ЧЗ отключены: база %1 не открылась (chz: база %1 — не обычный файл). Файл оставлен "
         "как есть.",
         {},
         {}},
        // Read at the start only for a connection whose token is kept there.
        {"edo-secrets.json",
         R"({"ulmar-edo/a-1/apiKey": "from-pipe"})",
         R"({"operators": [{"id": "a-1", "kind": "edo-lite", "title": "Лайт", "enabled": false,
             "apiKey": {"secret": "ulmar-edo/a-1/apiKey"}}]})",
         "console.log('seen: ' + edo.operators.length)",
         "seen: 1",
         "[ЭДО] ВНИМАНИЕ: Токены подключений «Лайт» сейчас недоступны: файл секретов %1 не читается: не "
         "обычный файл. Они не стёрты — эти подключения не используются до следующего запуска программы или "
         "до «Подключиться» («Проверить связь»).",
         {}},
    };
    struct Run {
        const Case* file;
        bool writer;
        QString data;
        QString picture;
        std::unique_ptr<edo::testing::PlantedPipe> pipe;
        std::unique_ptr<Program> program;
    };
    std::vector<Run> runs;
    for (const Case& c : files) {
        for (const bool writer : {false, true}) {
            Run run{&c, writer};
            run.data = tmp_.filePath(QStringLiteral("data-%1").arg(runs.size()));
            run.picture = tmp_.filePath(QStringLiteral("window-%1.png").arg(runs.size()));
            QDir().mkpath(run.data);
            run.pipe = std::make_unique<edo::testing::PlantedPipe>(
                QFile::encodeName(run.data + "/" + c.file).toStdString(),
                writer ? std::optional<std::string>(c.held) : std::nullopt);
            ASSERT_TRUE(run.pipe->planted());
            if (!c.config.isEmpty())
                writeAll(run.data + "/edo-config.json", c.config);
            run.program = std::make_unique<Program>(start({}, {{"EDO_DATA_DIR", run.data.toStdString()},
                                                               {"EDO_GRAB_FILE", run.picture.toStdString()},
                                                               {"EDO_GRAB_JS", c.script.toStdString()},
                                                               {"EDO_GRAB_WHEN", "true"}}));
            runs.push_back(std::move(run));
        }
    }
    for (Run& run : runs) {
        const Case& c = *run.file;
        SCOPED_TRACE(std::string(c.file) + (run.writer ? ", a writer keeps it open" : ", no writer"));
        const Result r = run.program->wait(60);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(QImage(run.picture).isNull());
        const QString path = run.data + "/" + c.file;
        const QStringList texts = logTexts(dataLog(run.data));
        EXPECT_TRUE(texts.contains("[Qt DEBUG] " + QString(c.seen).replace("%1", path)))
            << texts.join('\n').toStdString();
        if (!c.logged.isEmpty())
            EXPECT_TRUE(texts.contains(QString(c.logged).replace("%1", path)))
                << texts.join('\n').toStdString();
        EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("сценарий снимка: "))) << "the script failed";
        EXPECT_EQ(run.pipe->leftInIt(), run.pipe->held());
        if (c.replaced.isEmpty()) {
            EXPECT_TRUE(run.pipe->stillThere());
        } else {
            EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
            EXPECT_TRUE(readAll(path).contains(c.replaced)) << readAll(path).toStdString();
        }
        EXPECT_TRUE(QDir(run.data).entryList({"*.damaged-*"}, QDir::AllEntries | QDir::System).isEmpty());
    }
}

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

// Under the common umask 022 the data folder, the folders made for it, the
// database with its journals, the configuration and the logs are readable
// by their owner only; files an older version left open to everyone are
// narrowed at the next start.
TEST_F(ProgramTest, DataFolderAndItsFilesAreTheOwnersOnly) {
    const mode_t oldMask = ::umask(022);
    const QString parent = tmp_.filePath("home");
    const QString data = parent + "/Ulmar/Улмар ЭДО";
    Program p = start({}, {{"EDO_DATA_DIR", data.toStdString()}});
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!logTexts(dataLog(data)).contains(kStartupLines[6]) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(logTexts(dataLog(data)).contains(kStartupLines[6]));
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(parent + "/Ulmar"), 0700u);
    EXPECT_EQ(modeOf(data), 0700u);
    for (const QString& name :
         {"edo-tolvex.db", "edo-tolvex.db-wal", "edo-tolvex.db-shm", "startup-error.log"})
        EXPECT_EQ(modeOf(data + "/" + name), 0600u) << name.toStdString();
    EXPECT_EQ(modeOf(programLog()), 0600u);
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait().exitCode, 0);
    EXPECT_EQ(modeOf(data + "/edo-config.json"), 0600u);

    // Widened by hand (or left so by an older version): narrowed at the next start.
    const QStringList files{"edo-tolvex.db", "edo-config.json", "startup-error.log", "ui-settings.json",
                            "update.json"};
    writeAll(data + "/ui-settings.json", R"({"theme":"light"})");
    writeAll(data + "/update.json", "{}");
    ::chmod(QFile::encodeName(data).constData(), 0755);
    for (const QString& name : files)
        ::chmod(QFile::encodeName(data + "/" + name).constData(), 0644);
    ::chmod(QFile::encodeName(programLog()).constData(), 0666);
    const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                              {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                              {"EDO_GRAB_JS", "Qt.quit()"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(modeOf(data), 0700u);
    for (const QString& name : files)
        EXPECT_EQ(modeOf(data + "/" + name), 0600u) << name.toStdString();
    EXPECT_EQ(modeOf(programLog()), 0600u);
    ::umask(oldMask);
}

// A database file that is not one is kept as it is; the start-up log and the
// trace say that it was not read, and why.
TEST_F(ProgramTest, DatabaseThatIsNotADatabaseIsReportedAndKept) {
    const QString data = tmp_.filePath("data");
    // A real database first, then cut short; and plain garbage.
    ASSERT_EQ(run({}, {{"EDO_DATA_DIR", data.toStdString()},
                       {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                       {"EDO_GRAB_JS", "Qt.quit()"}})
                  .exitCode,
              0);
    const QByteArray real = readAll(data + "/edo-tolvex.db");
    ASSERT_GT(real.size(), 8192);
    const QList<std::pair<QByteArray, QString>> cases{
        {real.left(real.size() / 2), "database disk image is malformed"},
        {QByteArray("this is not a database, it is garbage").repeated(100), "file is not a database"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        writeAll(data + "/edo-tolvex.db", bytes);
        QFile::remove(dataLog(data));
        QFile::remove(programLog());
        const Result r = run({}, {{"EDO_DATA_DIR", data.toStdString()},
                                  {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                                  {"EDO_GRAB_JS", "Qt.quit()"}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(readAll(data + "/edo-tolvex.db"), bytes);
        const QString file = data + "/edo-tolvex.db";
        const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
        EXPECT_TRUE(texts.contains("база документов не прочитана: " + file + ": " + reason))
            << texts.join('\n').toStdString();
        const QStringList program = logTexts(programLog());
        EXPECT_TRUE(program.contains("[edo] EdoService: базу открыть НЕ удалось: " + reason));
        EXPECT_FALSE(program.contains(QStringLiteral("[edo] EdoService: база открыта")));
        EXPECT_FALSE(program.contains(QStringLiteral("[edo] EdoService: схема готова")));
    }
}

// A marking-system database that does not open leaves the stock switched
// off: the program starts all the same, says why in the log, shows the
// stock screen's reason and keeps the file as it was.
TEST_F(ProgramTest, MarkingSystemDatabaseThatDoesNotOpenLeavesTheProgramRunning) {
    const QString data = tmp_.filePath("data");
    QDir().mkpath(data);
    const QByteArray garbage = QByteArray("not the marking-system database ").repeated(300);
    writeAll(data + "/chz.db", garbage);
    const Result r = run(
        {}, {{"EDO_DATA_DIR", data.toStdString()},
             {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
             {"EDO_GRAB_JS", "if (stock.storeError === \"\" || stock.loading) throw new Error(\"stock\"); "
                             "stock.loadFromChz(); catalog.count; Qt.quit()"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readAll(data + "/chz.db"), garbage);
    const QString expected =
        "[ЧЗ] ОШИБКА: Остатки ЧЗ отключены: база " + data +
        "/chz.db не открылась (chz sql: file is not a database). Файл оставлен как есть.";
    const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
    EXPECT_TRUE(texts.contains(expected)) << texts.join('\n').toStdString();
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("не запустился")));
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("сценарий снимка: ")))
        << "the script's checks failed";
}

// A chz.db that is a database of another program is reported and left byte
// for byte as it was: its journal mode (in its header) too.
TEST_F(ProgramTest, MarkingSystemDatabaseOfAnotherProgramIsLeftByteForByte) {
    const QString data = tmp_.filePath("data");
    QDir().mkpath(data);
    const std::string path = (data + "/chz.db").toStdString();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                         "INSERT INTO notes (text) VALUES ('keep me');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    const QByteArray before = readAll(data + "/chz.db");
    const Result r =
        run({}, {{"EDO_DATA_DIR", data.toStdString()},
                 {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                 {"EDO_GRAB_JS", "if (stock.storeError === \"\") throw new Error(\"stock\"); Qt.quit()"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readAll(data + "/chz.db"), before);
    EXPECT_FALSE(QFile::exists(data + "/chz.db-wal"));
    const QString expected = "[ЧЗ] ОШИБКА: Остатки ЧЗ отключены: база " + data +
                             "/chz.db не открылась (chz: база " + data +
                             "/chz.db не похожа на базу остатков: в ней таблица notes, которой нет в базе "
                             "остатков). Файл оставлен как есть.";
    const QStringList texts = withoutQtMessages(logTexts(dataLog(data)));
    EXPECT_TRUE(texts.contains(expected)) << texts.join('\n').toStdString();
    EXPECT_FALSE(texts.join('\n').contains(QStringLiteral("сценарий снимка: ")))
        << "the script's checks failed";
}

// The first start under a umask that lets everyone read: the marking-system
// database and its journals, as they appear while the program runs, are
// the owner's only.
TEST_F(ProgramTest, MarkingSystemDatabaseIsTheOwnersOnlyFromTheFirstStart) {
    const QString data = tmp_.filePath("data");
    const mode_t previous = ::umask(022);
    Program program =
        start({}, {{"EDO_DATA_DIR", data.toStdString()},
                   {"EDO_GRAB_FILE", tmp_.filePath("x.png").toStdString()},
                   {"EDO_GRAB_JS", "stock.orgInn = \"7701234567\"; stock.contour = \"песочница\""}});
    ::umask(previous);
    std::map<std::string, mode_t> seen;
    int status = 0;
    while (waitpid(program.pid(), &status, WNOHANG) == 0) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            if (::stat((data + "/chz.db" + suffix).toLocal8Bit().constData(), &info) == 0)
                seen[suffix] |= info.st_mode & 0777;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(seen.count(""));
    for (const auto& [suffix, modes] : seen)
        EXPECT_EQ(modes, 0600u) << "chz.db" << suffix;
    EXPECT_TRUE(seen.count("-wal")) << "the settings written at start went through the journal";
}

// A configuration whose organisation name is 51 MB long: the value is
// refused with its message, the file kept aside, and the window comes up.
TEST_F(ProgramTest, OverlongOrganisationNameIsRefusedAndTheWindowComesUp) {
    const QString data = tmp_.filePath("data");
    QDir().mkpath(data);
    const QByteArray name(51 * 1024 * 1024, 'N');
    writeAll(data + "/edo-config.json", "{\"inn\": \"7712345678\", \"org\": \"" + name + "\"}");
    const QString picture = tmp_.filePath("x.png");
    const Result r =
        run({}, {{"EDO_DATA_DIR", data.toStdString()}, {"EDO_GRAB_FILE", picture.toStdString()}}, 60);
    EXPECT_EQ(r.exitCode, 0);
    expectMainWindowPicture(picture);
    const QString texts = withoutQtMessages(logTexts(dataLog(data))).join('\n');
    EXPECT_TRUE(texts.contains(QStringLiteral("org — текст длиной %1 символов").arg(name.size())))
        << texts.left(2000).toStdString();
    EXPECT_EQ(QDir(data).entryList({"edo-config.json.damaged-*"}, QDir::Files).size(), 1);
    EXPECT_LT(QFileInfo(data + "/edo-config.json").size(), 100000);
    std::printf("start with a 51 MB organisation name: %.1f s\n", r.seconds);
}

namespace {

// An account of this computer's Platforma or Astral stand-in (both speak
// TLS), signed in by a pasted token, whose poll reaches a document whose file
// the stand-in answers as `content` says: one byte a second, never, or with
// the connection reset.
template <typename Standin> struct SlowServer {
    static constexpr bool kAstral = std::is_same_v<Standin, edo::testing::AstralStandin>;
    // The document's file, under the stand-in's base path.
    static constexpr const char* kContent = kAstral ? "/api/v1/docflows/documents/slow-1-doc"
                                                    : "/document/public/api/v3/documents/slow-1/content";

    SlowServer(const QString& folder, const typename Standin::Reply& content) : standin(madeFolder(folder)) {
        if constexpr (kAstral) {
            standin.personalToken = "pasted-token";
            standin.abonents = {{"2AE-OWN", "2AE-OWN-G", "ООО «Тестовая организация»",
                                 "ООО «Тестовая организация»", "7712345678", "771201001"}};
        } else {
            standin.memberships = {{standin.ownBox, "ООО «Тестовая организация»", "1001", ""}};
            standin.acceptedTokens = {"pasted-token"};
        }
        standin.addIncoming("slow-1", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Файл/>", "41");
        standin.script("GET", kContent, {content});
    }

    // The folder for the stand-in's CA, made first.
    static std::string madeFolder(const QString& folder) {
        QDir().mkpath(folder);
        return folder.toStdString();
    }

    // edo-config.json of a data folder with the one account.
    void writeConfig(const QString& data) const {
        QDir().mkpath(data);
        const QString account =
            kAstral
                ? QStringLiteral(R"({"id":"as","kind":"astral-edo","title":"Астрал","basePath":"/astral",)"
                                 R"("boxId":"2AE-OWN",)")
                : QStringLiteral(
                      R"({"id":"pf","kind":"platforma-edo","title":"Платформа","basePath":"/edm-",)");
        const QString config =
            QStringLiteral(R"({"inn":"7712345678","org":"ООО «Тестовая организация»","operators":[)") +
            account +
            QStringLiteral(R"("enabled":true,"endpointCustom":true,"host":"127.0.0.1","port":%1,"tls":true,)"
                           R"("inn":"7712345678","apiKey":"pasted-token"}]})")
                .arg(standin.port());
        writeAll(data + "/edo-config.json", config.toUtf8());
    }

    // True once the document's file has been asked for: the request is in flight.
    bool contentAsked() const { return !standin.requests("GET", kContent).empty(); }
    // What the stand-in was asked, for a failure's message.
    std::string asked() const {
        std::string list;
        for (const auto& request : standin.requests())
            list += request.method + " " + request.path + "\n";
        return list;
    }

    Standin standin;
};

edo::testing::EdoLiteStandin::Reply oneByteASecond() {
    edo::testing::EdoLiteStandin::Reply reply{200, std::string(4096, ' '), "application/xml"};
    reply.trickleMs = 1000;
    return reply;
}

edo::testing::EdoLiteStandin::Reply never() {
    return {200, "<Файл/>", "application/xml", 600000};
}

// The number of documents stored in the data folder's database.
int storedDocuments(const QString& data) {
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {data + "/edo-tolvex.db", QStringLiteral("SELECT COUNT(*) FROM edo_document;")});
    if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
        return -1;
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed().toInt();
}

// The account of the data folder's configuration, as the program wrote it.
QJsonObject savedAccount(const QString& data) {
    const QJsonObject config = QJsonDocument::fromJson(readAll(data + "/edo-config.json")).object();
    return config.value(QStringLiteral("operators")).toArray().first().toObject();
}

// How long the program may take to end once told to. A program that waits
// its request out ends when the read time-out runs out (about a minute) or,
// with a server that trickles, not at all; one that cuts the request ends at
// once (well under a second on an idle machine). The bound is wide so that a
// loaded machine does not fail it, and narrow enough to catch the wait.
constexpr double kEndsWithoutWaiting = 15.0;

} // namespace

// Ending the program while its poll waits on a server that answers one byte
// a second, or never, of a Platforma or an Astral account: SIGTERM ends it
// within a second and the normal way (the configuration written), the
// request in flight is cut, and nothing of the document is stored.
TEST_F(ProgramTest, SigtermEndsAPollThatWaitsOnAServer) {
    auto endsBySignal = [&](auto standinType) {
        using Standin = typename decltype(standinType)::type;
        const std::vector<std::pair<std::string, edo::testing::EdoLiteStandin::Reply>> servers{
            {"one byte a second", oneByteASecond()}, {"never answers", never()}};
        for (const auto& [name, content] : servers) {
            const QString tag =
                QString::fromStdString(name) + (SlowServer<Standin>::kAstral ? " astral" : "");
            SCOPED_TRACE(tag.toStdString());
            SlowServer<Standin> server(tmp_.filePath(QStringLiteral("ca-") + tag), content);
            const QString data = tmp_.filePath(QStringLiteral("data-") + tag);
            server.writeConfig(data);
            Program p = startTrusting(server.standin.ca().caCertPath, data, "edo.poll()");
            ASSERT_TRUE(waitFor([&] { return server.contentAsked(); }))
                << server.asked() << logTexts(dataLog(data)).join('\n').toStdString();
            const auto signalled = Clock::now();
            kill(p.pid(), SIGTERM);
            const Result r = p.wait(60);
            const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
            EXPECT_LT(seconds, kEndsWithoutWaiting);
            std::printf("%s: ended %.3f s after being told\n", qPrintable(tag), seconds);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral("never.png"))));
            EXPECT_EQ(storedDocuments(data), 0);
            EXPECT_TRUE(logTexts(dataLog(data)).contains(QStringLiteral("завершение по сигналу SIGTERM")));
            EXPECT_EQ(savedAccount(data).value(QStringLiteral("port")).toInt(), server.standin.port());
        }
    };
    endsBySignal(std::type_identity<edo::testing::PlatformaStandin>{});
    endsBySignal(std::type_identity<edo::testing::AstralStandin>{});
}

// The same when the window is closed: the program ends within a second of it.
TEST_F(ProgramTest, ClosingTheWindowEndsAPollThatWaitsOnAServer) {
    const std::vector<std::pair<const char*, edo::testing::EdoLiteStandin::Reply>> servers{
        {"one byte a second", oneByteASecond()}, {"never answers", never()}};
    for (const auto& [name, content] : servers) {
        SCOPED_TRACE(name);
        SlowServer<edo::testing::PlatformaStandin> server(tmp_.filePath(QStringLiteral("ca-") + name),
                                                          content);
        const QString data = tmp_.filePath(QStringLiteral("data-") + name);
        server.writeConfig(data);
        // The poll starts 2 s after the window opens, and the window closes
        // 2 s later; the picture of the scenario would come only after that.
        Program p =
            startTrusting(server.standin.ca().caCertPath, data,
                          "edo.poll(); var t = Qt.createQmlObject('import QtQuick 2.15; Timer { "
                          "interval: 2000; running: true }', contentItem); t.triggered.connect(function() "
                          "{ console.log('window closing'); close(); })");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!server.contentAsked() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(server.contentAsked())
            << server.asked() << logTexts(dataLog(data)).join('\n').toStdString();
        auto closing = [&] {
            for (const QString& line : logTexts(dataLog(data)))
                if (line.contains(QStringLiteral("window closing")))
                    return true;
            return false;
        };
        while (!closing() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(closing());
        const auto closed = Clock::now();
        const Result r = p.wait(60);
        const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
        EXPECT_LT(seconds, kEndsWithoutWaiting);
        std::printf("%s: ended %.3f s after being told\n", name, seconds);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(QFileInfo::exists(tmp_.filePath(QStringLiteral("never.png"))));
        EXPECT_EQ(storedDocuments(data), 0);
    }
}

namespace {

// "SigIgn:" of a process's status: its line, and whether SIGPIPE is in it.
std::string ignoredSignalsLine(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0)
            return line;
    }
    return {};
}

bool ignoresSigpipe(const std::string& sigIgnLine) {
    const size_t digits = sigIgnLine.find_first_of("0123456789abcdef", 7);
    if (digits == std::string::npos)
        return false;
    return (std::stoull(sigIgnLine.substr(digits), nullptr, 16) >> (SIGPIPE - 1)) & 1;
}

} // namespace

// Both programs ignore SIGPIPE from the first line of main, before any
// thread exists: the window, a command-line mode waiting on a feed and the
// updater waiting for the program to end, each started with the default,
// have it among the ignored signals of their status.
TEST_F(ProgramTest, BothProgramsIgnoreSigpipeFromTheStart) {
    auto expectIgnored = [](const char* what, pid_t pid) {
        const std::string line = ignoredSignalsLine(pid);
        std::printf("%s: %s\n", what, line.c_str());
        EXPECT_TRUE(ignoresSigpipe(line)) << what << ": " << line;
    };

    const QString data = tmp_.filePath("data");
    Program window = start({}, {{"EDO_DATA_DIR", data.toStdString()}});
    ASSERT_TRUE(waitFor([&] { return logTexts(dataLog(data)).contains(kStartupLines[6]); }));
    expectIgnored("window", window.pid());
    kill(window.pid(), SIGTERM);
    EXPECT_EQ(window.wait().exitCode, 0);

    QDir().mkpath(tmp_.filePath("feed-ca"));
    edo::testing::TrustedStandin feed(tmp_.filePath("feed-ca").toStdString());
    feed.setReply("/manifest.json", never());
    Program check = start({"--check-feed", QStringLiteral("https://127.0.0.1:%1/").arg(feed.port())},
                          {{"SSL_CERT_FILE", feed.ca.caCertPath}});
    ASSERT_TRUE(waitFor([&] { return !feed.requestsTo("/manifest.json").empty(); }));
    expectIgnored("--check-feed", check.pid());
    kill(check.pid(), SIGKILL);
    check.wait();

    // The updater waits for a process that stands in for the program.
    const QString folder = tmp_.filePath("program");
    writeAll(folder + "/ulmar_edo", "old");
    writeAll(tmp_.filePath("stage/ulmar_edo"), "new");
    Program client = start({"60"}, {}, QStringLiteral("/bin/sleep"));
    Program updater = start({"--stage", tmp_.filePath("stage"), "--dir", folder, "--wait-pid",
                             QString::number(client.pid()), "--expect", "0.5.0", "--from", "0.4.1"},
                            {}, QStringLiteral(EDO_UPDATER_PATH));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(folder + "/_update/update.log"); }));
    EXPECT_TRUE(updater.running());
    expectIgnored("updater", updater.pid());
    kill(client.pid(), SIGKILL);
    client.wait();
    updater.wait();
}

// A TLS connection that breaks under the poll of an Astral account: the
// server resets it a second into its answer, before the head or inside the
// body, or trickles its answer past the overall deadline (shortened to 3 s
// in the program built for tests; the program a user runs ignores that and
// keeps waiting). The poll says that the document's file did not come, for
// want of a connection as over plain http, nothing of the document is
// stored, and 4 s later the program still runs; SIGTERM then ends it the
// normal way, the configuration written. Over TLS the library writes a
// close alert to the broken connection: without SIGPIPE ignored the program
// ended there, killed by the signal, with no log line.
TEST_F(ProgramTest, ABrokenTlsConnectionUnderAPollLeavesTheProgramRunning) {
    using Reply = edo::testing::EdoLiteStandin::Reply;
    Reply resetBeforeHead = never();
    resetBeforeHead.delayMs = 1000;
    resetBeforeHead.resetAfter = 0;
    Reply resetInBody = oneByteASecond();
    resetInBody.trickleMs = 0;
    resetInBody.delayMs = 1000;
    resetInBody.resetAfter = 1000;
    struct Case {
        std::string name;
        Reply content;
        bool testBuild;
        bool cut;      // the poll's request ends before SIGTERM
        double sooner; // seconds after the request before which it must not end
    };
    const std::vector<Case> cases{
        {"reset before the head", resetBeforeHead, false, true, 0},
        {"reset inside the body", resetInBody, false, true, 0},
        {"trickle past the deadline", oneByteASecond(), true, true, 2.5},
        {"trickle, the program a user runs", oneByteASecond(), false, false, 0},
    };
    const QString notice =
        QStringLiteral("[Qt DEBUG] notice: Документ 41: Файл из Астрал.ЭДО не скачан. [нет соединения]");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.testBuild)
            useTestBuild();
        else
            placeProgram(QStringLiteral(EDO_PROGRAM_PATH));
        const QString tag = QString::fromStdString(c.name);
        SlowServer<edo::testing::AstralStandin> server(tmp_.filePath("ca-" + tag), c.content);
        // A GET that a kept connection loses before any answer is sent once
        // more, on a new connection: it meets the same server.
        server.standin.script("GET", server.kContent, {c.content});
        const QString data = tmp_.filePath("data-" + tag);
        server.writeConfig(data);
        // No picture at all: the program runs until it is told to end.
        Program p = startTrusting(server.standin.ca().caCertPath, data,
                                  "edo.message.connect(function(text) { console.log('notice: ' + text) }); "
                                  "edo.poll()",
                                  {{"EDO_TEST_DEADLINE_MS", "3000"}, {"EDO_GRAB_WHEN", "false"}});
        ASSERT_TRUE(waitFor([&] { return server.contentAsked(); }))
            << server.asked() << logTexts(dataLog(data)).join('\n').toStdString();
        const auto asked = Clock::now();
        const auto said = [&] { return logTexts(dataLog(data)).contains(notice); };
        double failedAfter = 0;
        if (c.cut) {
            EXPECT_TRUE(waitFor(said)) << logTexts(dataLog(data)).join('\n').toStdString();
            failedAfter = std::chrono::duration<double>(Clock::now() - asked).count();
            EXPECT_GE(failedAfter, c.sooner);
            std::this_thread::sleep_for(std::chrono::seconds(4));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(7));
            EXPECT_FALSE(said()) << logTexts(dataLog(data)).join('\n').toStdString();
        }
        const bool running = p.running();
        EXPECT_TRUE(running);
        kill(p.pid(), SIGTERM);
        const Result r = p.wait(60);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(storedDocuments(data), 0);
        const bool written = savedAccount(data).value(QStringLiteral("boxId")).toString() == "2AE-OWN";
        EXPECT_TRUE(written);
        EXPECT_TRUE(logTexts(dataLog(data)).contains(QStringLiteral("завершение по сигналу SIGTERM")));
        const QString failed = c.cut ? QStringLiteral("failed %1 s").arg(failedAfter, 0, 'f', 1)
                                     : QStringLiteral("still waited 7 s");
        std::printf("%s: the poll %s after the file was asked for; running %d s later: %s; after SIGTERM "
                    "exit code %d, signal %d; edo-config.json written: %s\n",
                    c.name.c_str(), qPrintable(failed), c.cut ? 4 : 7, running ? "yes" : "no", r.exitCode,
                    r.signal, written ? "yes" : "no");
    }
}

// A package download over TLS, stopped on request: the program is told to
// end while the feed trickles the package. It ends at once and the normal
// way, and no package, whole or in part, is left in the program folder.
TEST_F(ProgramTest, SigtermStopsAPackageDownloadOverTls) {
    using Reply = edo::testing::EdoLiteStandin::Reply;
    placeProgram(QStringLiteral(EDO_PROGRAM_050_PATH)); // takes feeds signed with the test key
    QDir().mkpath(tmp_.filePath("feed-ca"));
    edo::testing::TrustedStandin feed(tmp_.filePath("feed-ca").toStdString());
    const edo::testing::ReleaseKey key(edo::testing::kTestReleaseSeed);
    const std::string package = edo::testing::packageOf({{"ulmar_edo", std::string(4096, 'x')}});
    const std::string manifest = edo::testing::manifestFor("0.6.0", "ulmar-edo-0.6.0.zip", package);
    feed.setReply("/manifest.json", {200, manifest});
    feed.setReply("/manifest.sig", {200, key.signHex(manifest), "text/plain"});
    Reply trickling{200, package, "application/zip"};
    trickling.trickleMs = 100;
    feed.setReply("/ulmar-edo-0.6.0.zip", trickling);
    writeAll(binDir_ + "/update-feed.txt", QStringLiteral("https://127.0.0.1:%1/").arg(feed.port()).toUtf8());
    const QString data = tmp_.filePath("data");
    Program p = startTrusting(feed.ca.caCertPath, data, "updates.check()");
    ASSERT_TRUE(waitFor([&] { return !feed.requestsTo("/ulmar-edo-0.6.0.zip").empty(); }))
        << logTexts(dataLog(data)).join('\n').toStdString();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto signalled = Clock::now();
    kill(p.pid(), SIGTERM);
    const Result r = p.wait(60);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), kEndsWithoutWaiting);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(readAll(data + "/edo-config.json")).isObject());
    EXPECT_TRUE(logTexts(dataLog(data)).contains(QStringLiteral("завершение по сигналу SIGTERM")));
    EXPECT_EQ(
        QDir(binDir_ + "/_update/download").entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(),
        "");
}
