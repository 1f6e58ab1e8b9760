import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 1024
    height: 700
    visible: true
    title: Qt.application.name
}
