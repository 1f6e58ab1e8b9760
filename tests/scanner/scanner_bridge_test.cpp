#include "scanner/scanner_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "tests/fakes/planted_pipe.h"

using brevanta::app::isAllDigits;

TEST(ScannerText, AllDigits) {
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {
        {"0", true},   {"4601234567890", true},        {"", false},    {" 1", false}, {"12a", false},
        {"-1", false}, {std::string("1\0", 2), false}, {"١٢٣", false}, // Arabic-Indic digits are not ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllDigits(c.text), c.expected) << c.text;
}

// The bridge goes before the application object and takes its filters with
// it; events keep flowing afterwards.
TEST(ScannerBridge, FiltersComeAndGoWithTheBridge) {
    int argc = 1;
    char name[] = "scanner_bridge_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        brevanta::app::ScannerBridge bridge(QStringLiteral("scanner-profile.json"));
        EXPECT_EQ(bridge.profilePath(), QStringLiteral("scanner-profile.json"));
        QCoreApplication::processEvents();
    }
    QObject receiver;
    bool delivered = false;
    QObject::connect(&receiver, &QObject::objectNameChanged, [&] { delivered = true; });
    QMetaObject::invokeMethod(
        &receiver, [&] { receiver.setObjectName("x"); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
}

// A pipe at the profile's name, with or without a writer that keeps it
// open, never holds the bridge: it counts as a file that does not open, so
// the defaults are in force and what the writer put in it is not taken. The
// next change is saved by replacing the entry, as a damaged file is, and
// nothing is written into the pipe.
TEST(ScannerBridge, APipeAtTheProfilesNameCountsAsNoFile) {
    int argc = 1;
    char name[] = "scanner_bridge_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    for (const bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a writer keeps it open" : "no writer");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scanner-profile.json"));
        edo::testing::PlantedPipe pipe(
            QFile::encodeName(path).toStdString(),
            writer ? std::optional<std::string>(R"({"transport": "serial", "baud": 19200})") : std::nullopt);
        ASSERT_TRUE(pipe.planted());
        {
            brevanta::app::ScannerBridge bridge(path);
            EXPECT_EQ(bridge.baud(), 9600);
            EXPECT_EQ(bridge.transport(), QStringLiteral("USB-клавиатура"));
            bridge.setBaud(38400);
        }
        EXPECT_EQ(pipe.leftInIt(), pipe.held());
        struct stat info {};
        ASSERT_EQ(::lstat(pipe.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains("\"baud\": 38400"));
    }
}
