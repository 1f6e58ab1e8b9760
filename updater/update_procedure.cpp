#include "updater/update_procedure.h"

#include "updater/limits.h"
#include "updater/updater_files.h"
#include "updater/updater_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::updater {

namespace {

const char* const kUpdaterVersion = "0.4.1";
const char* const kProgramName = "ulmar_edo";

// The leading decimal digits; a value past the range of process ids names no
// process (-1).
long long leadingNumber(const std::string& text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return -1;
    }
    return value;
}

void trimSeparators(std::string& path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether one line of the output, without its line break, is exactly `line`.
bool hasLine(const std::string& output, const std::string& line) {
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string candidate = output.substr(start, end - start);
        if (!candidate.empty() && candidate.back() == '\r')
            candidate.pop_back();
        if (candidate == line)
            return true;
        start = end + 1;
    }
    return false;
}

std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

class Update {
public:
    explicit Update(Options options) : o_(std::move(options)) {}

    int run() {
        trimSeparators(o_.dir);
        trimSeparators(o_.stage);
        if (o_.dir.empty() || !isFolder(o_.dir))
            return 2;
        work_ = o_.dir + "/_update";
        backup_ = work_ + "/backup";
        program_ = o_.dir + "/" + kProgramName;
        setLogPath(work_ + "/update.log");
        logLine("=== обновление " + o_.from + " -> " + o_.expect + " (обновитель " + kUpdaterVersion +
                ") ===");
        if (o_.stage.empty() || !isFile(o_.stage + "/" + kProgramName)) {
            // The client quits once the updater runs: it is started again
            // with the reason, so that nobody is left without the program.
            finish(false, std::string("в папке подготовки нет ") + kProgramName);
            return 2;
        }

        const long long pid = o_.waitPid;
        if (pid != 0 && !waitForExit(static_cast<pid_t>(pid), kClientWaitMs)) {
            writeResult(o_.result, false, o_.expect, o_.from, "касса не закрылась за 2 минуты");
            logLine("касса не закрылась за 2 минуты — обновление не начато");
            return 1;
        }

        std::vector<std::string> files;
        listFiles(o_.stage, {}, files);
        std::sort(files.begin(), files.end());
        if (!clearBackup())
            return 1;

        for (const std::string& path : files) {
            const std::string installed = o_.dir + "/" + path;
            if (pathExists(installed)) {
                if (!moveWithRetry(installed, backup_ + "/" + path))
                    return rollback("файл " + path + " занят: " + lastErrorText());
                backedUp_.push_back(path);
            }
            if (!moveWithRetry(o_.stage + "/" + path, installed))
                return rollback("файл " + path + " не записан: " + lastErrorText());
            installed_.push_back(path);
        }
        logLine("файлов заменено: " + std::to_string(installed_.size()));

        int code = 1;
        std::string output;
        if (!runSelfCheck(program_, {"--selfcheck"}, o_.dir, kSelfCheckMs, code, output))
            return rollback("новая версия не запустилась за 2 минуты");
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        logLine("самопроверка: код " + std::to_string(code) + ", " + output);
        if (code != 0)
            return rollback("новая версия не прошла самопроверку: " +
                            (output.empty() ? "код " + std::to_string(code) : output));
        // Exactly the line of the expected version: "0.5.1" is not "0.5".
        if (!o_.expect.empty() && !hasLine(output, "Ulmar EDO " + o_.expect + ": QML OK"))
            return rollback("запустилась не та версия: " + output);

        removeTree(o_.stage);
        return finish(true, {});
    }

private:
    std::string incompleteMark() const { return work_ + "/backup-incomplete"; }

    // The backup of the last run goes, unless that run's rollback left old
    // files in it: those are moved aside and kept.
    bool clearBackup() {
        if (!pathExists(incompleteMark())) {
            removeTree(backup_);
            return true;
        }
        if (pathExists(backup_)) {
            std::string aside = work_ + "/backup-" + localStamp();
            for (int n = 2; pathExists(aside); ++n)
                aside = work_ + "/backup-" + localStamp() + "-" + std::to_string(n);
            if (::rename(backup_.c_str(), aside.c_str()) != 0) {
                finish(false, "старые файлы в _update/backup не перенесены: " + lastErrorText());
                return false;
            }
            logLine("старые файлы прошлого отката перенесены в " + aside.substr(o_.dir.size() + 1));
        }
        ::unlink(incompleteMark().c_str());
        return true;
    }

    int rollback(const std::string& reason) {
        logLine("откат: " + reason);
        for (auto it = installed_.rbegin(); it != installed_.rend(); ++it)
            ::unlink((o_.dir + "/" + *it).c_str());
        bool complete = true;
        for (const std::string& path : backedUp_) {
            if (!moveWithRetry(backup_ + "/" + path, o_.dir + "/" + path)) {
                logLine("не вернулся файл " + path + ": " + lastErrorText());
                complete = false;
            }
        }
        if (complete)
            return finish(false, reason + " — возвращена версия " + o_.from);
        const int mark = ::open(incompleteMark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (mark >= 0)
            ::close(mark);
        return finish(false, reason + " — версия " + o_.from +
                                 " возвращена не полностью, старые файлы в _update/backup");
    }

    int finish(bool ok, const std::string& error) {
        writeResult(o_.result, ok, o_.expect, o_.from, error);
        logLine(ok ? std::string("готово") : "не установлено: " + error);
        if (o_.restart)
            restartProgram(program_, o_.dir);
        return ok ? 0 : 1;
    }

    Options o_;
    std::string work_;
    std::string backup_;
    std::string program_;
    std::vector<std::string> backedUp_;
    std::vector<std::string> installed_;
};

} // namespace

Options parseCommandLine(const std::vector<std::string>& arguments) {
    Options o;
    const size_t n = arguments.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = arguments[i];
        if (a == "--version") {
            o.version = true;
            return o;
        }
        if (a == "--restart") {
            o.restart = true;
            continue;
        }
        std::string* value = nullptr;
        if (a == "--stage")
            value = &o.stage;
        else if (a == "--dir")
            value = &o.dir;
        else if (a == "--expect")
            value = &o.expect;
        else if (a == "--from")
            value = &o.from;
        else if (a == "--result")
            value = &o.result;
        const bool pid = a == "--wait-pid";
        if (!value && !pid)
            continue;
        const std::string next = i + 1 < n ? arguments[++i] : std::string();
        if (pid)
            o.waitPid = leadingNumber(next);
        else
            *value = next;
    }
    return o;
}

int runUpdate(const std::vector<std::string>& arguments) {
    const Options options = parseCommandLine(arguments);
    if (options.version)
        return 0;
    return Update(options).run();
}

} // namespace brevanta::updater
