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

        // As wide as the title and its mark, narrower when it must be.
        RowLayout {
            Layout.maximumWidth: implicitWidth
            spacing: 4
            // Wraps on a narrow page rather than push the switch out of it.
            PlainLabel {
                objectName: "toggleTitle"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.maximumWidth: Math.ceil(implicitWidth)
                wrapMode: Text.WordWrap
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
        PlainLabel {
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

    FlatSwitch {
        id: toggle
        objectName: "toggleSwitch"
        checked: row.checked
        enabled: row.enabledRow
        onToggled: {
            row.toggled(toggle.checked)
            toggle.checked = Qt.binding(function () { return row.checked })
        }
    }
}
