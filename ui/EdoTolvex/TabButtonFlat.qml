import QtQuick
import QtQuick.Controls

// A tab of the window header, or (outlined) an action in the tab row.
Button {
    id: control

    property bool active: false
    property bool outlined: false
    property bool danger: false
    // Cap of the caption width in pixels; 0 leaves it uncapped.
    property real maxTextWidth: 0
    property bool tight: false

    // A caption the tab may show at another time: the tab is as wide as the
    // longer of the two, so that changing captions never shift their row.
    property string reserveText: ""
    // Measures the caption in the active tab's bold weight whether active or
    // not, so that the width does not follow `active`: for a tab whose
    // activeness follows from the room the header gives it.
    property bool steadyWidth: false

    // The caption's natural width, whatever the cap: as the caption itself
    // measures it (a font's advance is narrower at some sizes, and a
    // caption given that much is cut).
    readonly property real captionWidth: Math.ceil(Math.max(measure.implicitWidth,
                                                            reserveText !== "" ? reserveMeasure.implicitWidth : 0))

    function sc(n) { return Math.round(n * ui.fontScale) }

    font.pixelSize: sc(14)
    font.bold: active
    implicitHeight: sc(34)
    implicitWidth: (maxTextWidth > 0 ? Math.min(captionWidth, maxTextWidth) : captionWidth) + (tight ? 2 * sc(7) : sc(28))
    leftPadding: tight ? sc(7) : undefined
    rightPadding: tight ? sc(7) : undefined

    PlainLabel {
        id: measure
        visible: false
        font.family: control.font.family
        font.pixelSize: control.font.pixelSize
        font.bold: control.font.bold || control.steadyWidth
        text: control.text
    }
    PlainLabel {
        id: reserveMeasure
        visible: false
        font: measure.font
        text: control.reserveText
    }

    // The keyboard's focus (Tab) shows as a thicker accent border.
    background: Rectangle {
        objectName: "background"
        radius: 8
        color: (control.active || control.down) ? ui.palette.panel2 : "transparent"
        border.width: control.visualFocus ? 2 : (control.active || control.danger || control.outlined) ? 1 : 0
        border.color: control.visualFocus || control.active ? ui.palette.accent
                    : control.danger ? ui.palette.danger
                    : ui.palette.line
    }

    contentItem: PlainLabel {
        objectName: "caption"
        text: control.text
        font: control.font
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.danger ? ui.palette.danger
             : control.active ? ui.palette.text
             : ui.palette.muted
    }
}
