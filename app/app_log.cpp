#include "app/app_log.h"

#include "app/app_log_internal.h"

#include "edo/core/private_files.h"
#include "platform/crash/crash_handler.h"

#include <QDateTime>
#include <QFile>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The lists and the lock are never destroyed: Qt may still send a message
// while static objects are being torn down at exit.
QStringList& startupTargets() {
    static auto* list = new QStringList;
    return *list;
}

QStringList& applicationTargets() {
    static auto* list = new QStringList;
    return *list;
}

QByteArray lineOf(const QString& text) {
    return (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
            QStringLiteral("  ") + text + QLatin1Char('\n'))
        .toUtf8();
}

// Writes the line to every target; the caller holds the log's lock.
void writeLocked(const QStringList& targets, const QByteArray& line) {
    for (const QString& path : targets) {
        if (path.isEmpty())
            continue;
        // A log the program creates is readable by its owner only.
        edo::appendToPrivateFile(QFile::encodeName(path).toStdString(),
                                 std::string_view(line.constData(), static_cast<size_t>(line.size())));
    }
}

void writeLine(const QStringList& targets, const QString& text) {
    const QByteArray line = lineOf(text);
    const std::lock_guard<std::mutex> lock(logWriteLock());
    writeLocked(targets, line);
}

const char* levelWord(QtMsgType type) {
    switch (type) {
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
        return "INFO";
    case QtDebugMsg:
    default:
        return "DEBUG";
    }
}

} // namespace

// Lines from several threads each reach a file whole: one write per line,
// and one line at a time. Never destroyed, as the lists above.
std::mutex& logWriteLock() {
    static auto* m = new std::mutex;
    return *m;
}

void setStartupLogFiles(const QStringList& files) {
    startupTargets() = files;
}

const QStringList& startupLogFiles() {
    return startupTargets();
}

void appendStartupLog(const QString& text) {
    writeLine(startupTargets(), text);
}

bool appendStartupLogUnlessBusy(const QString& text) {
    const QByteArray line = lineOf(text);
    const std::unique_lock<std::mutex> lock(logWriteLock(), std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    writeLocked(startupTargets(), line);
    return true;
}

void setLogFiles(const QStringList& files) {
    applicationTargets() = files;
}

void appendLogLine(const QString& text) {
    writeLine(applicationTargets(), text);
}

// QString::arg with several arguments replaces all markers in one pass, so a
// "%1" or "%2" inside the tag or the text stays as written.
void logError(const QString& tag, const QString& text) {
    appendLogLine(QStringLiteral("[%1] ОШИБКА: %2").arg(tag, text));
}

void logWarn(const QString& tag, const QString& text) {
    appendLogLine(QStringLiteral("[%1] ВНИМАНИЕ: %2").arg(tag, text));
}

void logInfo(const QString& tag, const QString& text) {
    appendLogLine(QStringLiteral("[%1] %2").arg(tag, text));
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString where;
    if (context.file && context.file[0] != '\0')
        where =
            QStringLiteral(" (%1:%2)").arg(QString::fromUtf8(context.file), QString::number(context.line));
    appendStartupLog(QStringLiteral("[Qt %1] %2%3").arg(QLatin1String(levelWord(type)), message, where));
}

void installCrashFilter() {
    std::vector<std::string> files;
    for (const QString& path : startupTargets())
        files.push_back(QFile::encodeName(path).toStdString());
    // The crash report goes to the start-up log files, made private like them.
    brevanta::platform::installCrashHandler(files, edo::kPrivateFileMode);
}
