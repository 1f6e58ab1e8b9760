import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One colour of the palette: caption, swatch with a grid of suggestions, and
// a HEX field. The field's text is assigned, never bound, so that it keeps
// following theme changes after a manual edit.
//
// The caption takes a column of its own beside the swatch; when the row is
// too narrow for that column, the swatch and the field, the caption takes a
// line of its own above them. Every row of a card has the card's width, so
// all rows decide alike and their swatches stay in line.
Item {
    id: row

    property string label: ""
    property string colorKey: ""
    property string hint: ""
    readonly property alias hexField: hex
    readonly property alias grid: grid
    readonly property int spacing: 10
    readonly property int captionWidth: sc(210)
    readonly property bool stacked: width > 0
                                    && width < captionWidth + spacing + swatch.width + spacing + hex.width
    readonly property real controlsHeight: Math.max(swatch.height, hex.height)
    // Stacked, a row keeps some room above its caption, so that the caption
    // stands nearer its own swatch than the row above.
    readonly property int stackedTop: sc(8)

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
    implicitWidth: captionWidth + spacing + swatch.width + spacing + hex.width
    implicitHeight: stacked ? stackedTop + caption.implicitHeight + sc(4) + controlsHeight
                            : Math.max(caption.implicitHeight, controlsHeight)

    Connections {
        target: ui
        function onPaletteChanged() {
            if (!hex.activeFocus)
                hex.text = row.currentColor()
        }
    }
    Component.onCompleted: hex.text = currentColor()

    ColumnLayout {
        id: caption
        objectName: "colorCaption"
        width: row.stacked ? row.width : row.captionWidth
        y: row.stacked ? row.stackedTop : Math.round((row.height - implicitHeight) / 2)
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            // As wide as its text, and wrapped when the line is narrower.
            PlainLabel {
                objectName: "colorLabel"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                wrapMode: Text.WordWrap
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
        id: swatch
        objectName: "colorSwatch"
        x: row.stacked ? 0 : row.captionWidth + row.spacing
        y: row.stacked ? row.height - row.controlsHeight : Math.round((row.height - height) / 2)
        width: row.sc(52)
        height: row.sc(34)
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
        x: swatch.x + swatch.width + row.spacing
        y: swatch.y
        width: row.sc(110)
        height: row.sc(34)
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

    Popup {
        id: grid
        objectName: "colorGrid"
        y: swatch.y + swatch.height
        x: swatch.x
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
