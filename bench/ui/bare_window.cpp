// A bare Qt Quick window that ends as soon as its first frame is out: the
// start benchmark's reference beside the program, a process as small as
// such a window can be. With "--controls" the window holds one Qt Quick
// Controls button.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool controls = argc >= 2 && std::strcmp(argv[1], "--controls") == 0;
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(controls ? "import QtQuick\nimport QtQuick.Controls\n"
                               "Window { width: 1280; height: 800; visible: true; Button { text: \"OK\" } }"
                             : "import QtQuick\nWindow { width: 1280; height: 800; visible: true }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    // On the render thread, where the frame was swapped.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { std::_Exit(0); }, Qt::DirectConnection);
    return QGuiApplication::exec();
}
