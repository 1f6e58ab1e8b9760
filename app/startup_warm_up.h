#pragma once
// Work of the start that the window needs and that waits for nothing the
// start does before it, done on a thread of its own while the data is
// opened and the window's QML is read: the list of installed fonts, read
// from fontconfig, and, when the window will draw with OpenGL on an X
// display, the graphics driver, which Qt Quick would otherwise load on the
// window's thread in the middle of making the window (the first window
// probes the driver). Both stay loaded for the whole process; nothing of
// them is handed over.
#include <QSGRendererInterface>
#include <QString>

#include <thread>

namespace brevanta::app {

class StartupWarmUp {
public:
    // Begins the work; call it with the application object made.
    StartupWarmUp();
    // Waits for the work to end.
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Whether the graphics driver is loaded ahead for a window on Qt's
    // platform `platform`, whose scene graph adaptation (QT_QUICK_BACKEND,
    // else QMLSCENE_DEVICE) is `adaptation` and whose graphics interface is
    // `api`: only on an X display, only for the default adaptation (the
    // software one draws without a driver), and only with OpenGL.
    static bool loadsGraphicsDriver(const QString& platform, const QString& adaptation,
                                    QSGRendererInterface::GraphicsApi api);

    // Waits for the work to end (the destructor does too).
    void wait();

private:
    std::thread thread_;
};

} // namespace brevanta::app
