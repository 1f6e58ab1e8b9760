#include "app/startup_warm_up.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>

#include <system_error>

namespace brevanta::app {

bool StartupWarmUp::loadsGraphicsDriver(const QString& platform, const QString& adaptation,
                                        QSGRendererInterface::GraphicsApi api) {
    return platform == QLatin1String("xcb") && (adaptation.isEmpty() || adaptation == QLatin1String("rhi")) &&
           api == QSGRendererInterface::OpenGL;
}

StartupWarmUp::StartupWarmUp() {
    const QString adaptation = qEnvironmentVariableIsSet("QT_QUICK_BACKEND")
                                   ? qEnvironmentVariable("QT_QUICK_BACKEND")
                                   : qEnvironmentVariable("QMLSCENE_DEVICE");
    const bool graphics =
        loadsGraphicsDriver(QGuiApplication::platformName(), adaptation, QQuickWindow::graphicsApi());
    try {
        thread_ = std::thread([graphics] {
            // Fontconfig's configuration and font list, shared by every thread:
            // the window's first text and the render thread's glyphs find it read.
            QFontDatabase::families();
            if (graphics) {
                // A context made and dropped here loads the driver and sets up its
                // screen on the display, which the window's thread and the render
                // thread then find done. Qt makes its own contexts on the render
                // thread the same way. Made after the fonts: loading a library
                // holds the loader's lock, which the data's opening (a crypto
                // engine) and every new thread wait for.
                QOpenGLContext context;
                context.create();
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the window loads both itself, as without this.
    }
}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::wait() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace brevanta::app
