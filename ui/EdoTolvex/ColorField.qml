import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One colour of the palette: caption, swatch with a grid of suggestions, and
// a HEX field. The field's text is assigned, never bound, so that it keeps
// following theme changes after a manual edit.
RowLayout {
    id: row

    property string label: ""
    property string colorKey: ""
    property string hint: ""
    readonly property alias hexField: hex
    readonly property alias grid: grid

    function sc(n) { return Math.round(n * ui.fontScale) }
    function currentColor() { return String(ui.palette[colorKey] || "") }

    function commit() {
        let text = hex.text.trim()
        if (text !== "" && text.charAt(0) !== "#")
            text = "#" + text
        if (/^#[0-9a-fA-F]{6}$/.test(text))
            ui.setColor(colorKey, text)
        else
            hex.text = currentColor()
    }

    Layout.fillWidth: true
    spacing: 10

    Connections {
        target: ui
        function onPaletteChanged() {
            if (!hex.activeFocus)
                hex.text = row.currentColor()
        }
    }
    Component.onCompleted: hex.text = currentColor()

    ColumnLayout {
        Layout.preferredWidth: row.sc(210)
        Layout.maximumWidth: row.sc(210)
        spacing: 2
        RowLayout {
            spacing: 4
            PlainLabel {
                objectName: "colorLabel"
                text: row.label
                font.pixelSize: row.sc(14)
                color: ui.palette.text
            }
            HintMark {
                objectName: "colorHintMark"
                visible: !ui.hintsVerbose && row.hint !== ""
                text: row.hint
            }
        }
        PlainLabel {
            objectName: "colorHint"
            Layout.fillWidth: true
            visible: ui.hintsVerbose && row.hint !== ""
            text: row.hint
            wrapMode: Text.WordWrap
            font.pixelSize: row.sc(11)
            color: ui.palette.muted
        }
    }

    Rectangle {
        objectName: "colorSwatch"
        Layout.preferredWidth: row.sc(52)
        Layout.preferredHeight: row.sc(34)
        radius: 8
        color: row.currentColor()
        border.width: 1
        border.color: ui.palette.line
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: grid.open()
        }
    }

    TextField {
        id: hex
        objectName: "colorHex"
        Layout.preferredWidth: row.sc(110)
        Layout.preferredHeight: row.sc(34)
        font.pixelSize: row.sc(13)
        leftPadding: 10
        color: ui.palette.text
        placeholderText: "#000000"
        placeholderTextColor: ui.palette.muted
        selectByMouse: true
        validator: RegularExpressionValidator { regularExpression: /#?[0-9a-fA-F]{0,6}/ }
        onEditingFinished: row.commit()
        background: Rectangle {
            radius: 8
            color: ui.palette.field
            border.width: hex.activeFocus ? 2 : 1
            border.color: hex.activeFocus ? ui.palette.accent : ui.palette.line
        }
    }

    Item { Layout.fillWidth: true }

    Popup {
        id: grid
        objectName: "colorGrid"
        y: row.height
        x: row.sc(210) + 10
        width: row.sc(268)
        padding: 10
        background: Rectangle {
            radius: 12
            color: ui.palette.panel
            border.width: 1
            border.color: ui.palette.line
        }
        contentItem: GridLayout {
            columns: 8
            columnSpacing: 6
            rowSpacing: 6
            Repeater {
                model: ["#000000", "#0f1420", "#161d2e", "#1d2740", "#28324d", "#223052", "#334155", "#475569",
                        "#ffffff", "#f2f5fa", "#e5ebf6", "#cfd8e8", "#94a3b8", "#64748b", "#15203a", "#8b97b4",
                        "#3b82f6", "#2563eb", "#0ea5e9", "#06b6d4", "#22c55e", "#16a34a", "#84cc16", "#eab308",
                        "#ffd400", "#f97316", "#ef4444", "#dc2626", "#ec4899", "#a855f7", "#7c3aed", "#e8edf7"]
                delegate: Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "suggestion_" + index
                    Layout.preferredWidth: row.sc(26)
                    Layout.preferredHeight: row.sc(26)
                    radius: 6
                    color: modelData
                    border.width: 1
                    border.color: ui.palette.line
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            ui.setColor(row.colorKey, modelData)
                            hex.text = modelData
                            grid.close()
                        }
                    }
                }
            }
        }
    }
}
