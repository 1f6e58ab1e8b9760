import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled text field. The field takes `value` by assignment (never by
// binding) while it is not being edited, and reports every finished edit
// (Enter, Return, loss of focus) through committed(v).
ColumnLayout {
    id: row

    property string label: ""
    property string value: ""
    property string placeholder: ""
    property alias text: field.text
    property alias inputMethodHints: field.inputMethodHints
    property alias echoMode: field.echoMode
    // The field itself, for screens that move the focus into it.
    readonly property alias field: field
    // The screen puts a scanned code into this field itself: the keys of a
    // scan typed into it stay there (elsewhere they are taken back out).
    property bool takesCodes: false

    signal committed(string v)

    function sc(n) { return Math.round(n * ui.fontScale) }

    spacing: 2
    Layout.minimumWidth: sc(120)

    onValueChanged: {
        if (!field.activeFocus)
            field.text = value
    }
    Component.onCompleted: field.text = value

    PlainLabel {
        objectName: "rowLabel"
        Layout.fillWidth: true
        visible: row.label !== ""
        text: row.label
        font.pixelSize: row.sc(11)
        color: ui.palette.muted
        elide: Text.ElideRight
    }

    TextField {
        id: field
        objectName: "rowField"
        Layout.fillWidth: true
        Layout.preferredHeight: row.sc(38)
        font.pixelSize: row.sc(13)
        color: ui.palette.text
        placeholderText: row.placeholder
        placeholderTextColor: ui.palette.muted
        selectionColor: ui.palette.accent
        selectedTextColor: ui.palette.accentText
        leftPadding: 10
        rightPadding: 10
        selectByMouse: true
        onEditingFinished: row.committed(text)

        background: Rectangle {
            radius: 8
            color: ui.palette.field
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? ui.palette.accent : ui.palette.line
        }
    }
}
