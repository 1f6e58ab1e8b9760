// The start's warm-up on an X display, in a process of its own: a window
// that draws with OpenGL finds its graphics driver loaded before it exists;
// a window drawn by Qt Quick's software adaptation gets no driver loaded.
#include "app/startup_warm_up.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>

namespace {

using brevanta::app::StartupWarmUp;

// Whether the process has a GLX vendor library or a DRI driver mapped.
bool graphicsDriverLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("libGLX_") || text.contains("_dri.so");
}

TEST(StartupWarmUp, LoadsTheDriverOnlyForAWindowThatDrawsWithOpenGl) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "startup_warm_up_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(graphicsDriverLoaded()) << "the application object alone loads the driver: nothing to test";

    for (const char* adaptation : {"software", "softwarecontext"}) {
        qputenv("QT_QUICK_BACKEND", adaptation);
        StartupWarmUp warmUp;
        warmUp.wait();
        EXPECT_FALSE(graphicsDriverLoaded()) << adaptation;
    }
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("QMLSCENE_DEVICE", "softwarecontext");
    {
        StartupWarmUp warmUp;
        warmUp.wait();
        EXPECT_FALSE(graphicsDriverLoaded()) << "QMLSCENE_DEVICE";
    }
    qunsetenv("QMLSCENE_DEVICE");

    StartupWarmUp warmUp;
    warmUp.wait();
    EXPECT_TRUE(graphicsDriverLoaded());
}

// Only an X display's OpenGL windows: the offscreen platform of the tests,
// and any other graphics interface, get nothing loaded ahead.
TEST(StartupWarmUp, OtherPlatformsAndInterfacesGetNoDriverLoaded) {
    EXPECT_TRUE(StartupWarmUp::loadsGraphicsDriver("xcb", "rhi", QSGRendererInterface::OpenGL));
    EXPECT_FALSE(StartupWarmUp::loadsGraphicsDriver("offscreen", "", QSGRendererInterface::OpenGL));
    EXPECT_FALSE(StartupWarmUp::loadsGraphicsDriver("wayland", "", QSGRendererInterface::OpenGL));
    EXPECT_FALSE(StartupWarmUp::loadsGraphicsDriver("xcb", "", QSGRendererInterface::Vulkan));
}

} // namespace
