import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A setting with a switch. The switch shows what the owner holds: after a
// flip it reports toggled(value) and binds to `checked` again.
RowLayout {
    id: row

    property string title: ""
    property string body: ""
    property bool checked: false
    property bool enabledRow: true

    signal toggled(bool value)

    function sc(n) { return Math.round(n * ui.fontScale) }

    Layout.fillWidth: true
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        RowLayout {
            spacing: 4
            Label {
                objectName: "toggleTitle"
                text: row.title
                font.bold: true
                font.pixelSize: row.sc(14)
                color: ui.palette.text
                opacity: row.enabledRow ? 1.0 : 0.5
            }
            HintMark {
                visible: !ui.hintsVerbose && row.body !== ""
                text: row.body
            }
        }
        Label {
            objectName: "toggleBody"
            Layout.fillWidth: true
            visible: ui.hintsVerbose && row.body !== ""
            text: row.body
            wrapMode: Text.WordWrap
            font.pixelSize: row.sc(12)
            color: ui.palette.muted
            opacity: row.enabledRow ? 1.0 : 0.5
        }
    }

    Switch {
        id: toggle
        objectName: "toggleSwitch"
        checked: row.checked
        enabled: row.enabledRow
        onToggled: {
            row.toggled(toggle.checked)
            toggle.checked = Qt.binding(function () { return row.checked })
        }

        // Drawn with the palette: on is the accent, off the panel with its
        // line, so that the state reads the same in every theme.
        indicator: Rectangle {
            objectName: "toggleTrack"
            implicitWidth: row.sc(44)
            implicitHeight: row.sc(24)
            x: toggle.leftPadding
            y: toggle.topPadding + (toggle.availableHeight - height) / 2
            radius: height / 2
            color: toggle.checked ? ui.palette.accent : ui.palette.panel2
            border.width: 1
            border.color: toggle.checked ? ui.palette.accent : ui.palette.line
            opacity: toggle.enabled ? 1.0 : 0.5

            Rectangle {
                objectName: "toggleKnob"
                width: parent.height - 6
                height: width
                radius: width / 2
                y: 3
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? ui.palette.accentText : ui.palette.muted
                border.width: toggle.visualFocus ? 2 : 0
                border.color: ui.palette.text
                Behavior on x { NumberAnimation { duration: 90 } }
            }
        }
    }
}
