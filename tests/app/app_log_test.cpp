#include "app/app_log.h"
#include "app/app_log_internal.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

QStringList linesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text after "yyyy-MM-ddTHH:mm:ss  ", checking that prefix on the way.
QString textOf(const QString& line) {
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d  "));
    const auto m = stamp.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return line.mid(m.capturedLength());
}

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("startup-error.log"));
    }
    void TearDown() override {
        setStartupLogFiles({});
        setLogFiles({});
    }
    QTemporaryDir dir_;
    QString file_;
};

} // namespace

TEST_F(AppLogTest, ApplicationLogLevelsAndLiteralMarkers) {
    setLogFiles({file_});
    struct Case {
        void (*write)(const QString&, const QString&);
        QString tag, text, expected;
    } cases[] = {
        {logError, QStringLiteral("ЭДО"), QStringLiteral("нет связи"),
         QStringLiteral("[ЭДО] ОШИБКА: нет связи")},
        {logWarn, QStringLiteral("ЧЗ"), QStringLiteral("медленно"),
         QStringLiteral("[ЧЗ] ВНИМАНИЕ: медленно")},
        {logInfo, QStringLiteral("ЭДО"), QStringLiteral("нет связи"), QStringLiteral("[ЭДО] нет связи")},
        {logInfo, QStringLiteral("%2"), QStringLiteral("50%2 и %1"), QStringLiteral("[%2] 50%2 и %1")},
        {logError, QStringLiteral("Обновление"), QStringLiteral("строка 1\nстрока 2"),
         QStringLiteral("[Обновление] ОШИБКА: строка 1")},
    };
    for (const Case& c : cases)
        c.write(c.tag, c.text);
    const QStringList lines = linesOf(file_);
    ASSERT_EQ(lines.size(), 6); // the last text spans two physical lines
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(textOf(lines[i]), cases[i].expected) << i;
    EXPECT_EQ(lines[5], QStringLiteral("строка 2"));
}

TEST_F(AppLogTest, EveryTargetGetsTheLineAndBadTargetsAreSkipped) {
    const QString second = dir_.filePath(QStringLiteral("program.log"));
    setStartupLogFiles(
        {QString(), dir_.filePath(QStringLiteral("missing/startup-error.log")), file_, second, file_});
    appendStartupLog(QStringLiteral("шаг 1: создаю QGuiApplication"));
    EXPECT_FALSE(QDir(dir_.filePath(QStringLiteral("missing"))).exists());
    const QStringList twice = linesOf(file_);
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(textOf(twice[0]), QStringLiteral("шаг 1: создаю QGuiApplication"));
    EXPECT_EQ(twice[0], twice[1]);
    EXPECT_EQ(linesOf(second).size(), 1);

    // The two lists are separate: the application log writes only to its own.
    appendLogLine(QStringLiteral("в никуда"));
    EXPECT_EQ(linesOf(file_).size(), 2);
}

TEST_F(AppLogTest, QtMessagesCarryLevelWordAndSourceLocation) {
    setStartupLogFiles({file_});
    const QMessageLogContext withFile("ui/Main.qml", 42, "f", "default");
    const QMessageLogContext withoutFile;
    qtMessageHandler(QtWarningMsg, withFile, QStringLiteral("не найдено"));
    qtMessageHandler(QtWarningMsg, withoutFile, QStringLiteral("не найдено"));
    qtMessageHandler(QtDebugMsg, withoutFile, QStringLiteral("d"));
    qtMessageHandler(QtCriticalMsg, withoutFile, QStringLiteral("c"));
    qtMessageHandler(QtInfoMsg, withoutFile, QStringLiteral("i %1"));
    qtMessageHandler(static_cast<QtMsgType>(77), withoutFile, QStringLiteral("x"));
    const QStringList lines = linesOf(file_);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(textOf(lines[0]), QStringLiteral("[Qt WARNING] не найдено (ui/Main.qml:42)"));
    EXPECT_EQ(textOf(lines[1]), QStringLiteral("[Qt WARNING] не найдено"));
    EXPECT_EQ(textOf(lines[2]), QStringLiteral("[Qt DEBUG] d"));
    EXPECT_EQ(textOf(lines[3]), QStringLiteral("[Qt CRITICAL] c"));
    EXPECT_EQ(textOf(lines[4]), QStringLiteral("[Qt INFO] i %1"));
    EXPECT_EQ(textOf(lines[5]), QStringLiteral("[Qt DEBUG] x"));
}

TEST_F(AppLogTest, LinesFromSeveralThreadsStayWhole) {
    setLogFiles({file_});
    const QString payload(200, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&payload] {
            for (int i = 0; i < 50; ++i)
                logInfo(QStringLiteral("ЧЗ"), payload);
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines = linesOf(file_);
    ASSERT_EQ(lines.size(), 200);
    for (const QString& l : lines)
        EXPECT_EQ(textOf(l), QStringLiteral("[ЧЗ] ") + payload);
}

// The line for a signal the window did not take up comes from the thread
// that then ends the program. While another writer is inside a write (the
// stuck window itself, writing to a log on a file system that no longer
// answers) the line is left out at once rather than waiting for that writer;
// with the log free it is written.
TEST_F(AppLogTest, TheOverdueSignalLineNeverWaitsForAWriterInsideTheLog) {
    setStartupLogFiles({file_});
    std::unique_lock<std::mutex> writing(logWriteLock());
    auto overdue = std::async(std::launch::async, [] { logOverdueSignal(SIGTERM); });
    // Far beyond what leaving the line out takes; a line that waits for the
    // writer waits until the lock is let go below.
    const bool returned = overdue.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    writing.unlock();
    overdue.wait();
    EXPECT_TRUE(returned) << "the line waited for the writer inside the log";
    EXPECT_TRUE(linesOf(file_).isEmpty()) << linesOf(file_).join('\n').toStdString();

    logOverdueSignal(SIGHUP);
    const QStringList lines = linesOf(file_);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(textOf(lines[0]),
              QStringLiteral(
                  "завершение по сигналу SIGHUP: окно не ответило за 5 с — программа завершается сразу"));
}
