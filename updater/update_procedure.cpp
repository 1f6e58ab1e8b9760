#include "updater/update_procedure.h"

#include "updater/limits.h"
#include "updater/stage_proof.h"
#include "updater/update_journal.h"
#include "updater/updater_files.h"
#include "updater/updater_process.h"

#include "edo/core/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brevanta::updater {

namespace {

const char* const kUpdaterVersion = "0.4.1";
const char* const kProgramName = "ulmar_edo";
// The backup of the replaced files, below the program folder.
const char* const kBackupFolder = "_update/backup";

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

// Room kept for the result file before anything moves, and the most of an
// error text the result carries.
constexpr size_t kResultRoom = 64 * 1024;
constexpr size_t kResultErrorLimit = 48 * 1024;

// The text cut at a character boundary to at most `limit` bytes.
std::string cutText(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "…";
}

// Whether the result file holds a result of the update with this token.
bool hasResultOf(const std::string& path, const std::string& token) {
    if (token.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text(kResultRoom + 1, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0)
        return false;
    text.resize(static_cast<size_t>(n));
    const std::string mark = "\"token\":\"" + escapeJson(token) + "\"}";
    return text.find(mark) != std::string::npos && text.back() == '\n';
}

class Update {
public:
    explicit Update(Options options) : o_(std::move(options)) {}
    ~Update() {
        if (lockFd_ >= 0)
            ::close(lockFd_);
    }

    int run() {
        trimSeparators(o_.dir);
        trimSeparators(o_.stage);
        if (o_.dir.empty() || !isFolder(o_.dir))
            return 2;
        work_ = o_.dir + "/_update";
        backup_ = o_.dir + "/" + kBackupFolder;
        program_ = o_.dir + "/" + kProgramName;
        if (o_.recover)
            return recoverOnly();
        // The working folder is the user's alone; one that belongs to
        // someone else is not written into at all.
        if (!makePrivateDir(work_)) {
            if (o_.restart)
                restartProgram(program_, o_.dir);
            return 1;
        }
        setLogPath(work_ + "/update.log");
        logLine("=== обновление " + o_.from + " -> " + o_.expect + " (обновитель " + kUpdaterVersion +
                ") ===");
        if (!lock()) {
            logLine("другой запуск обновителя ещё работает — этот ничего не меняет");
            return 1;
        }
        removeLeftovers();
        // A run that was stopped half-way is finished before anything else.
        recoverInterrupted();
        if (o_.stage.empty() || !isFile(o_.stage + "/" + kProgramName)) {
            // The client quits once the updater runs: it is started again
            // with the reason, so that nobody is left without the program.
            finish(false, std::string("в папке подготовки нет ") + kProgramName);
            return 2;
        }

        const long long pid = o_.waitPid;
        if (pid != 0 && !waitForExit(static_cast<pid_t>(pid), kClientWaitMs)) {
            writeResult(o_.result, false, o_.expect, o_.from, "касса не закрылась за 2 минуты", o_.token);
            logLine("касса не закрылась за 2 минуты — обновление не начато");
            return 1;
        }

        // The result's room is kept before anything moves: a disk that fills
        // up during the moves cannot cut the report or leave it empty.
        if (!o_.result.empty() && !resultRoom_.reserve(o_.result, kResultRoom, 0600))
            return finish(false, "нет места на диске для итога обновления — обновление не начато");

        // Only what the client proved is installed: the stage must hold
        // exactly the listed files with their bytes.
        std::vector<StagedFile> staged;
        std::string refusal;
        if (!readStageList(o_.files, o_.filesSha256, staged, refusal) ||
            !proveStage(o_.stage, staged, refusal))
            return finish(false, refusal + " — обновление не начато");

        if (!clearBackup())
            return 1;
        if (!makePrivateDir(backup_))
            return finish(false, "папка _update/backup не создаётся: " + lastErrorText());

        // Every file is reached below the program folder's descriptor and
        // the stage's, never through a link on the way (FolderAt).
        const FolderAt dir(o_.dir);
        const FolderAt stage(o_.stage);
        if (!dir.isOpen() || !stage.isOpen())
            return finish(false, "папка программы или подготовки не открывается: " + lastErrorText() +
                                     " — обновление не начато");
        Journal journal;
        journal.from = o_.from;
        journal.expect = o_.expect;
        journal.token = o_.token;
        for (const StagedFile& file : staged) {
            struct stat st {};
            journal.files.push_back({file.path, dir.stat(file.path, st)});
        }
        std::string error;
        if (!writeJournal(journalPath(work_), journal, error))
            return finish(false, "журнал обновления не записан: " + error + " — обновление не начато");

        // Each file is replaced by one rename of the new file over the old
        // one, after a backup that leaves the old file where it is: at no
        // moment is a file missing, whatever stops the run.
        int move = 0;
        size_t installed = 0;
        for (const Journal::Entry& entry : journal.files) {
            if (entry.existed) {
                beforeMove(++move);
                if (!dir.keep(entry.path, dir, std::string(kBackupFolder) + "/" + entry.path))
                    return rollback(journal, "файл " + entry.path + " занят: " + lastErrorText());
            }
            beforeMove(++move);
            if (!stage.move(entry.path, dir, entry.path))
                return rollback(journal, "файл " + entry.path + " не записан: " + lastErrorText());
            ++installed;
        }
        logLine("файлов заменено: " + std::to_string(installed));

        int code = 1;
        std::string output;
        if (!runSelfCheck(program_, {"--selfcheck"}, o_.dir, kSelfCheckMs, code, output))
            return rollback(journal, "новая версия не запустилась за 2 минуты");
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        logLine("самопроверка: код " + std::to_string(code) + ", " + output);
        if (code != 0)
            return rollback(journal, "новая версия не прошла самопроверку: " +
                                         (output.empty() ? "код " + std::to_string(code) : output));
        // Exactly the line of the expected version: "0.5.1" is not "0.5".
        if (!o_.expect.empty() && !hasLine(output, "Ulmar EDO " + o_.expect + ": QML OK"))
            return rollback(journal, "запустилась не та версия: " + output);

        // From here an interrupted run is completed, not rolled back.
        beforeMove(++move);
        ::rename(journalPath(work_).c_str(), journalDonePath(work_).c_str());
        removeTree(o_.stage);
        beforeMove(++move);
        return finish(true, {});
    }

private:
    std::string incompleteMark() const { return work_ + "/backup-incomplete"; }

    // One run at a time on a program folder; the lock goes with the process,
    // also when it is killed.
    bool lock() {
        lockFd_ = ::open((work_ + "/update.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        return lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
    }

    // "--recover": only an interrupted run is finished; nothing is started.
    int recoverOnly() {
        if (!pathExists(journalPath(work_)) && !pathExists(journalDonePath(work_)))
            return kRecoverNothing;
        if (!makePrivateDir(work_))
            return kRecoverNothing;
        setLogPath(work_ + "/update.log");
        if (!lock())
            return kRecoverBusy;
        removeLeftovers();
        return recoverInterrupted();
    }

    // Temporary files of the result and the journal that a killed run left
    // (the lock keeps every other run away while they go).
    void removeLeftovers() {
        DIR* dir = ::opendir(work_.c_str());
        if (!dir)
            return;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if ((name.rfind(".result.json.", 0) == 0 || name.rfind(".journal.", 0) == 0) && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0)
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            ::unlink((work_ + "/" + name).c_str());
    }

    // Finishes a run that stopped half-way (see update_journal.h): rolled
    // back whole while its journal says the files were being moved,
    // completed once the new version had passed its self-check. The result
    // says which, unless the run had written its own already.
    int recoverInterrupted() {
        Journal j;
        std::string refusal;
        const bool done = readJournal(journalDonePath(work_), j, &refusal);
        const bool read = done || (refusal.empty() && readJournal(journalPath(work_), j, &refusal));
        const std::string result = work_ + "/result.json";
        if (!read && !refusal.empty()) {
            // Not written by a run of the updater, or changed since: nothing
            // it names is touched.
            const std::string error = "журнал обновления повреждён (" + refusal + ") — файлы не тронуты";
            logLine("журнал прерванного обновления повреждён: " + refusal +
                    " — ничего не тронуто, журнал удалён");
            if (!hasResultOf(result, j.token))
                writeResult(result, false, j.expect, j.from, error, j.token);
            ::unlink(journalPath(work_).c_str());
            ::unlink(journalDonePath(work_).c_str());
            return kRecoverRefused;
        }
        if (!read) {
            // Written whole before the first move: one that does not read
            // was never followed by a move.
            if (pathExists(journalPath(work_)) || pathExists(journalDonePath(work_)))
                logLine("журнал прерванного обновления не читается — удалён");
            ::unlink(journalPath(work_).c_str());
            ::unlink(journalDonePath(work_).c_str());
            return kRecoverNothing;
        }
        const bool reported = hasResultOf(result, j.token);
        if (done) {
            logLine("прерванное обновление " + j.from + " -> " + j.expect +
                    " завершено: новая версия уже прошла самопроверку");
            if (!reported)
                writeResult(result, true, j.expect, j.from, {}, j.token);
            ::unlink(journalDonePath(work_).c_str());
            ::unlink(journalPath(work_).c_str());
            return kRecoverCompleted;
        }
        logLine("прерванное обновление " + j.from + " -> " + j.expect + ": откат");
        const bool complete = restore(j);
        const std::string reason = "обновление прервано на середине";
        const std::string error = complete ? reason + " — возвращена версия " + j.from
                                           : reason + " — версия " + j.from +
                                                 " возвращена не полностью, старые файлы в _update/backup";
        if (!complete)
            markIncomplete();
        if (!reported)
            writeResult(result, false, j.expect, j.from, error, j.token);
        ::unlink(journalPath(work_).c_str());
        logLine("не установлено: " + error);
        return kRecoverRolledBack;
    }

    // Puts every file of the journal back as it was before the run: what the
    // run added goes, every replaced file returns from the backup. Safe to
    // repeat: a file that is back already is left alone. True when all are
    // back. Every file is reached below the program folder's descriptor,
    // never through a link on the way (FolderAt).
    bool restore(const Journal& j) {
        const FolderAt dir(o_.dir);
        if (!dir.isOpen()) {
            logLine("папка программы не открывается: " + lastErrorText());
            return false;
        }
        bool complete = true;
        for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
            const std::string& target = it->path;
            const std::string saved = std::string(kBackupFolder) + "/" + it->path;
            struct stat now {};
            const bool present = dir.stat(target, now);
            if (!it->existed) {
                if (present && !S_ISDIR(now.st_mode))
                    dir.remove(target);
                continue;
            }
            struct stat kept {};
            if (!dir.stat(saved, kept))
                continue; // never replaced, or back already
            if (present && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino) {
                dir.remove(saved); // backed up, not yet replaced
                continue;
            }
            if (!dir.move(saved, target)) {
                logLine("не вернулся файл " + it->path + ": " + lastErrorText());
                complete = false;
            }
        }
        return complete;
    }

    void markIncomplete() {
        const int mark = ::open(incompleteMark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mark >= 0)
            ::close(mark);
    }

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

    int rollback(const Journal& journal, const std::string& reason) {
        logLine("откат: " + reason);
        if (restore(journal))
            return finish(false, reason + " — возвращена версия " + o_.from);
        markIncomplete();
        return finish(false, reason + " — версия " + o_.from +
                                 " возвращена не полностью, старые файлы в _update/backup");
    }

    // The result (into its room), then the journal goes: the run's file work
    // is settled; then the log line and the restart.
    int finish(bool ok, const std::string& error) {
        writeResult(o_.result, ok, o_.expect, o_.from, cutText(error, kResultErrorLimit), o_.token,
                    &resultRoom_);
        ::unlink(journalPath(work_).c_str());
        ::unlink(journalDonePath(work_).c_str());
        logLine(ok ? std::string("готово") : "не установлено: " + error);
        if (o_.restart)
            restartProgram(program_, o_.dir);
        return ok ? 0 : 1;
    }

    Options o_;
    std::string work_;
    std::string backup_;
    std::string program_;
    int lockFd_ = -1;
    edo::AtomicFileWrite resultRoom_;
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
        if (a == "--recover") {
            o.recover = true;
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
        else if (a == "--files")
            value = &o.files;
        else if (a == "--files-sha256")
            value = &o.filesSha256;
        else if (a == "--token")
            value = &o.token;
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
