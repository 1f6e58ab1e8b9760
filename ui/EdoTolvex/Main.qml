import QtQuick
import QtQuick.Controls

// The main window of the program, titled with the application name.
ApplicationWindow {
    id: window

    readonly property var colors: (typeof ui !== "undefined" && ui) ? ui.palette : null

    width: 1024
    height: 700
    visible: true
    title: Qt.application.name
    color: colors ? colors.bg : "#0f1420"

    header: Rectangle {
        height: 56
        color: window.colors ? window.colors.panel : "#161d2e"

        Label {
            objectName: "titleLabel"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: 20
            text: window.title
            color: window.colors ? window.colors.text : "#e8edf7"
            font.pixelSize: 22
            font.bold: true
        }
    }
}
