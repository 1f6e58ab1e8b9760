#include "scanner/scanner_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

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
