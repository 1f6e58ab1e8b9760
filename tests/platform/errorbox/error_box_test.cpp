#include "platform/errorbox/display.h"
#include "platform/errorbox/error_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

using namespace brevanta::platform;

TEST(Display, ParsesDisplayNames) {
    struct Case {
        const char* value;
        bool ok;
        const char* host;
        int number;
    } cases[] = {
        {":0", true, "", 0},         {":12.1", true, "", 12},
        {"unix:3", true, "unix", 3}, {"localhost:10.0", true, "localhost", 10},
        {"", false, "", 0},          {":", false, "", 0},
        {"host", false, "", 0},      {":x", false, "", 0},
        {":1x", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        int number = -1;
        EXPECT_EQ(parseX11Display(c.value, host, number), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(number, c.number) << c.value;
        }
    }
}

TEST(Display, NoDisplayWithoutVariablesOrWithADeadServer) {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_FALSE(displayReachable());
    setenv("DISPLAY", ":987", 1); // no server listens there
    EXPECT_FALSE(displayReachable());
    setenv("WAYLAND_DISPLAY", "no-such-wayland-socket", 1);
    EXPECT_FALSE(displayReachable());
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
}

// Without a person-facing display the box is the text on standard error and
// the call returns at once.
TEST(ErrorBox, OffscreenWritesStandardErrorAndReturns) {
    testing::internal::CaptureStderr();
    showErrorBox(QStringLiteral("«Улмар ЭДО» — ошибка запуска"), QStringLiteral("Текст ошибки"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "«Улмар ЭДО» — ошибка запуска: Текст ошибки\n");

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "error_box_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    EXPECT_FALSE(canShowWindows());
    testing::internal::CaptureStderr();
    showErrorBox(QStringLiteral("Заголовок"), QStringLiteral("Строка"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Заголовок: Строка\n");
}
