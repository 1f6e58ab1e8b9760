import QtQuick
import QtQuick.Controls

// A check box drawn with the palette: a field-coloured box, accent when
// checked.
CheckBox {
    id: control

    property color textColor: ui.palette.text
    property int textSize: Math.round(13 * ui.fontScale)

    indicator: Rectangle {
        readonly property int side: Math.round(18 * ui.fontScale)
        width: side
        height: side
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 4
        color: control.checked ? ui.palette.accent : ui.palette.field
        border.width: 1
        border.color: control.checked ? ui.palette.accent : ui.palette.line

        PlainLabel {
            anchors.centerIn: parent
            visible: control.checked
            text: "✓"
            font.bold: true
            font.pixelSize: Math.round(parent.height * 0.8)
            color: ui.palette.accentText
        }
    }

    contentItem: PlainLabel {
        text: control.text
        leftPadding: control.indicator.width + 8
        color: control.textColor
        font.pixelSize: control.textSize
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
