import QtQuick
import QtQuick.Controls

// The action button of every screen: plain, primary (the screen's main
// action) or danger (destructive or cancelling). A disabled button of any
// kind shows the panel fill with the ordinary text colour, so that a
// disabled primary button never turns into a white caption on a light panel.
// The keyboard's focus (Tab) shows as a ring around the button.
Button {
    id: control

    property bool primary: false
    property bool big: false
    property bool danger: false

    function sc(n) { return Math.round(n * ui.fontScale) }

    implicitHeight: sc(big ? 70 : 58)
    hoverEnabled: false
    font.pixelSize: sc(big ? 16 : 14)
    font.bold: true

    background: Rectangle {
        objectName: "background"
        radius: 11
        opacity: control.enabled ? 1.0 : 0.45
        color: !control.enabled ? ui.palette.panel
             : control.primary ? ui.palette.success
             : control.danger ? ui.palette.danger
             : control.down ? ui.palette.tilePressed
             : ui.palette.panel2
        border.width: (control.down || control.visualFocus) ? 2 : 1
        border.color: (control.down || control.visualFocus) ? ui.palette.accent : ui.palette.line
    }

    // Where the keyboard is: a ring around the button, apart from its
    // fill, so that it shows on a green or a red button as on a plain one.
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        z: 1
        radius: 13
        color: "transparent"
        border.width: 2
        border.color: ui.palette.accent
        visible: control.visualFocus
    }

    contentItem: PlainLabel {
        objectName: "caption"
        text: control.text
        font: control.font
        color: !control.enabled ? ui.palette.text
             : control.primary ? ui.palette.successText
             : control.danger ? "#ffffff"
             : ui.palette.text
        opacity: control.enabled ? 1.0 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
