#pragma once
// The plain-text log "startup-error.log", kept in the data folder and in the
// program folder at once. Start-up steps, the application log of the
// controllers, Qt messages and crash reports all append to it. Every line is
// "yyyy-MM-ddTHH:mm:ss", two blanks, the text; each line opens, appends and
// closes its files, and a file that cannot be opened is skipped silently.
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Start-up targets: filled once by the start-up code before the first line.
void setStartupLogFiles(const QStringList& files);
const QStringList& startupLogFiles();
void appendStartupLog(const QString& text);
// The same line, written only when no other line is being written at this
// moment; otherwise it is left out and the result is false. It never waits
// on the log: for a thread that must go on whatever the log's writers do
// (the one that ends a program whose window is stuck, maybe inside a write
// to a log on a file system that no longer answers).
bool appendStartupLogUnlessBusy(const QString& text);

// Application targets: replaced as a whole; the start-up code gives them a
// copy of the start-up targets.
void setLogFiles(const QStringList& files);
void appendLogLine(const QString& text);

void logError(const QString& tag, const QString& text);
void logWarn(const QString& tag, const QString& text);
void logInfo(const QString& tag, const QString& text);

// Installed as the process's Qt message handler: "[Qt LEVEL] text (file:line)"
// to the start-up targets, nowhere else.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Installs the crash report over the current start-up targets: a fatal
// signal appends two "[CRASH] " lines to them and ends the process.
void installCrashFilter();
