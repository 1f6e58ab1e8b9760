#pragma once
// Start-up helpers of ulmar_edo: the command-line modes, the data and
// program folders, the one-time data folder migration, the start-up error
// report and the screenshot scenario. main() strings them together.
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>

class QQmlEngine;
class QQmlApplicationEngine;
class QQuickWindow;

// Runs a command-line mode and returns its exit code (0 or 2), or -1 when
// no mode applies and the window is to start.
int handleCommandLine(int argc, char** argv);

// Whether Qt's platform can start: the platform named by "-platform" (or
// "--platform") on the command line, else by QT_QPA_PLATFORM, else the
// desktop default, with the display it needs reachable.
bool platformCanStart(int argc, char** argv);
// The line for a start without a usable display, to standard error and the
// start-up log.
void reportNoDisplay();
// The program's Qt message handler: every message goes to the start-up log.
// A display that Qt reaches but that refuses it (the X server's handshake
// failed, e.g. for want of the right authorization) ends the start as a
// missing display does, with code 2 and no crash report, instead of Qt's
// fatal abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// "SIGTERM", "SIGINT", "SIGHUP", or the number of another signal.
QString signalName(int signal);
// The start-up log's line for a signal that the window did not take up in
// time. Called on the thread that then ends the program: the line is left
// out when another line is being written at that moment, as that writer may
// be the stuck window itself.
void logOverdueSignal(int signal);

// Sets QT_QUICK_CONTROLS_STYLE to "Basic" unless it is set (even empty).
void prepareQuickControlsStyle();

// The interface's main document, the module's own unless a build made for
// tests set another one (see main.cpp).
QUrl mainDocumentUrl();
void setMainDocumentUrl(const QUrl& url);

// EDO_DATA_DIR when set (unchanged), else Qt's writable application-data
// location of the current organisation and application names.
QString dataFolder();

// Absolute folder of the running executable; empty when argv[0] is missing
// or empty.
QString programFolder(int argc, char** argv);

// An update that its updater could not finish (killed half-way) is
// finished by that updater before the program starts: rolled back whole
// while its files were being moved, completed once the new version had
// passed its self-check (the updater's result says which). True when files
// were rolled back: the program now on disk, not this one, is to run (once;
// the variable EDO_UPDATE_RECOVERED marks the second start). A run that has
// not ended within the recovery time limit is ended, and `note` receives
// the log line that says so.
bool finishInterruptedUpdate(const QString& programDir, QString& note);
// The recovery time limit: kRecoveryTimeLimit unless the program built for
// tests shortened it.
inline constexpr std::chrono::seconds kRecoveryTimeLimit{30};
std::chrono::milliseconds recoveryTimeLimit();
void setRecoveryTimeLimit(std::chrono::milliseconds limit);

// One-time copy of the files of the older data folder into dataDir.
void migrateLegacyDataDir(const QString& dataDir);

// Start-up log line, critical Qt message, then the error box.
void showStartupError(const QString& text);

// The screenshot scenario: runGrabScript after 2 s, grabWindowAndQuit after
// 4.5 s, both on the application object. With EDO_GRAB_READY or
// EDO_GRAB_WHEN it waits on conditions instead: the script runs once the
// first holds, the picture is taken once the second holds after it and the
// window has drawn what it shows (each at once when not given); a condition
// that does not hold within 90 s ends the program with code 3 and no picture.
void startGrabScenario(QQmlApplicationEngine& engine);
void runGrabScript(QQmlEngine* engine, QQuickWindow* window, const QString& expression);
void grabWindowAndQuit(QQuickWindow* window, const QString& file);

// With EDO_FIRST_FRAME_EXIT set, the program ends with code 0 as soon as its
// window's first frame is out, saving and tearing down nothing, after a log
// line that says so: start-up measurements time the program as it is
// shipped.
void exitAtFirstFrame(QQmlApplicationEngine& engine);

// Finishes the objects that the engine is still making between frames (the
// cards and rows made ahead), for at most `limit`: called when the event
// loop has ended and before the engine goes, since an engine destroyed in
// the middle of them warns that they were cut off. True when none is left.
bool finishIncubation(QQmlEngine& engine,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
