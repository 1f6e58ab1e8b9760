/*
 * Reports an error as text on stderr and, where a person can see windows, as a modal box that
 * holds the caller until it is closed. showErrorBox writes the text first, asks canShowWindows,
 * then builds the box from the QML string, fills in caption and message, and runs a local event
 * loop that ends when the window is hidden.
 */
#include "platform/errorbox/error_box.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopedPointer>

#include <cstdio>

namespace brevanta::platform {

namespace {

// The window is declared in QML so that it needs nothing beyond Qt Quick.
const char* const kBoxQml = R"(
import QtQuick
import QtQuick.Controls

Window {
    id: box
    property string message
    width: Math.min(Math.max(content.implicitWidth + 40, 360), 720)
    height: content.implicitHeight + 40
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: "#ffffff"
    Column {
        id: content
        x: 20; y: 20
        spacing: 16
        Row {
            spacing: 14
            Rectangle {
                width: 36; height: 36; radius: 18
                color: "#d32f2f"
                Text { anchors.centerIn: parent; text: "!"; color: "white"; font.bold: true; font.pixelSize: 22 }
            }
            Text {
                width: Math.min(implicitWidth, 600)
                text: box.message
                wrapMode: Text.Wrap
                color: "#000000"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Button {
            text: "OK"
            anchors.right: parent.right
            onClicked: box.close()
        }
    }
}
)";

} // namespace

bool canShowWindows() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString name = QGuiApplication::platformName();
    // Neither of these platforms puts a window on a screen, so nobody could press OK and the
    // nested loop in showErrorBox would go on waiting.
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void showErrorBox(const QString& caption, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    if (!canShowWindows())
        return;

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kBoxQml, QUrl(QStringLiteral("errorbox.qml")));
    // Declared after the engine, so destroyed before it. If the QML fails to load, create() gives
    // null and the stderr text is the whole report.
    QScopedPointer<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.data());
    if (!window)
        return;
    window->setTitle(caption);
    window->setProperty("message", text);
    QEventLoop loop;
    // Connected before show(), whose own signal carries true and is ignored; closing the window
    // brings the false that ends the loop.
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible)
            loop.quit();
    });
    window->show();
    window->requestActivate();
    loop.exec();
}

} // namespace brevanta::platform
