import QtQuick
import QtQuick.Controls

// The switch of every screen, drawn with the palette: on is the accent, off
// the panel with its line, so that the state reads the same in every theme;
// its caption, if any, is in the text colour.
Switch {
    id: control

    function sc(n) { return Math.round(n * ui.fontScale) }

    font.pixelSize: sc(13)

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: control.sc(44)
        implicitHeight: control.sc(24)
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? ui.palette.accent : ui.palette.panel2
        border.width: 1
        border.color: control.checked ? ui.palette.accent : ui.palette.line
        opacity: control.enabled ? 1.0 : 0.5

        Rectangle {
            objectName: "switchKnob"
            width: parent.height - 6
            height: width
            radius: width / 2
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? ui.palette.accentText : ui.palette.muted
            border.width: control.visualFocus ? 2 : 0
            border.color: ui.palette.text
            Behavior on x { NumberAnimation { duration: 90 } }
        }
    }

    contentItem: PlainLabel {
        objectName: "switchCaption"
        leftPadding: control.indicator.width + (control.text === "" ? 0 : control.spacing)
        text: control.text
        font: control.font
        color: ui.palette.text
        opacity: control.enabled ? 1.0 : 0.5
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
