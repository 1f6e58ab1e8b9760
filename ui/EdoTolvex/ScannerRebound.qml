import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Says that the scanner object bound another device by itself, because a
// scan from it looked like the chosen scanner's (the same model in another
// port, or a scan framed and timed as the set-up scanner's), with the
// device's name, and puts the chosen one back at once when asked. It takes
// no keyboard focus: the Enter of the next scan presses none of its buttons.
Popup {
    id: note
    objectName: "scannerRebound"

    property string deviceName: ""
    property string previousId: ""
    property string previousName: ""

    function sc(n) { return Math.round(n * ui.fontScale) }

    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: sc(60)
    width: Math.min(sc(560), parent ? parent.width - 40 : sc(560))
    padding: 14
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose

    Connections {
        target: scanner
        ignoreUnknownSignals: true
        function onDeviceRebound(name, previousId, previousName) {
            note.deviceName = name
            note.previousId = previousId
            note.previousName = previousName
            note.open()
        }
    }

    background: Rectangle {
        color: ui.palette.panel
        radius: 12
        border.width: 2
        border.color: ui.palette.accent
    }

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            objectName: "reboundText"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: ui.palette.text
            font.pixelSize: note.sc(13)
            text: "Сканером теперь считается «" + note.deviceName + "»: скан с него похож на сканы "
                  + (note.previousName !== "" ? "«" + note.previousName + "»" : "выбранного сканера")
                  + ". Если это не сканер, верните прежний."
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "reboundUndo"
                focusPolicy: Qt.NoFocus
                primary: true
                text: "Вернуть прежний"
                onClicked: {
                    scanner.bindDevice(note.previousId)
                    note.close()
                }
            }
            ActionButton {
                objectName: "reboundKeep"
                focusPolicy: Qt.NoFocus
                text: "Оставить"
                onClicked: note.close()
            }
        }
    }
}
