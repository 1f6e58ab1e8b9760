import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One line of the open document: goods with their catalog mapping, the
// document quantity, the accepted quantity (typed), the difference and the
// marks.
Rectangle {
    id: row

    required property var screen
    required property int index
    property bool editable: true
    // Read again on every change of the open document (lineCount notifies each one).
    readonly property var line: { edo.lineCount; return edo.lineAt(index) }

    function sc(n) { return Math.round(n * ui.fontScale) }

    // Widths of the number columns: the card's, the same in every row and
    // in the heading.
    required property var columns
    readonly property string nameText: line.no + ". " + (line.name || "")
    readonly property string mappingText: [line.gtin ? "GTIN " + line.gtin : "",
                                           line.service ? "услуга: карточка в каталоге не нужна"
                                           : line.mapped ? (line.item || "")
                                           : "не сопоставлено с каталогом"].filter(function (t) { return t !== "" }).join("   ·   ")
    // The goods' texts whole, for the tooltip over them when either is cut.
    readonly property string fullText: nameText + "\n" + mappingText
    readonly property bool tipShown: goodsHover.hovered && (lineName.truncated || lineMapping.truncated)

    objectName: "lineRow_" + index
    height: sc(52)
    radius: 8
    color: (screen.lastScan.lineNo !== undefined && screen.lastScan.lineNo === line.no) ? ui.palette.panel2 : "transparent"

    // Made while the pointer is over cut goods' texts only: a row in a long
    // list carries no tooltip of its own.
    Loader {
        id: tipLoader
        active: row.tipShown
        sourceComponent: PlainToolTip {
            parent: goods
            // Shown once made, so that the delay counts from then.
            visible: tipLoader.status === Loader.Ready
            delay: 400
            text: row.fullText
        }
    }

    // A text typed and not committed is lost when the lines are rebuilt.
    onLineChanged: fact.text = line.qtyFact || ""

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        spacing: 8

        // The goods: a positioner rather than a layout, so that the column
        // takes only the width the number columns leave.
        Column {
            id: goods
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 1

            HoverHandler { id: goodsHover }

            PlainLabel {
                id: lineName
                objectName: "lineName"
                width: goods.width
                text: row.nameText
                font.pixelSize: row.sc(12)
                color: ui.palette.text
                elide: Text.ElideRight
            }
            Item {
                width: goods.width
                height: Math.max(lineMapping.height, mapButton.visible ? mapButton.height : 0)
                PlainLabel {
                    id: lineMapping
                    objectName: "lineMapping"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(0, parent.width - (mapButton.visible ? mapButton.width + 6 : 0)))
                    text: row.mappingText
                    font.pixelSize: row.sc(10)
                    color: (row.line.mapped || row.line.service) ? ui.palette.muted : ui.palette.accent
                    elide: Text.ElideRight
                }
                Button {
                    id: mapButton
                    objectName: "lineMap"
                    // As designed while the mapping text keeps some room, never
                    // narrower than its caption nor wider than the column.
                    readonly property real least: mapCaption.implicitWidth + row.sc(20)
                    x: lineMapping.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.line.service !== true
                    enabled: row.editable
                    text: row.line.mapped ? "Изменить" : "Сопоставить"
                    width: Math.min(goods.width, Math.max(least, Math.min(row.sc(130), goods.width - row.sc(160))))
                    height: row.sc(24)
                    padding: 0
                    font.pixelSize: row.sc(11)
                    onClicked: row.screen.dialog("mapDialog").openFor(row.line.no, row.line.name || "")
                    background: Rectangle {
                        radius: 6
                        color: mapButton.down ? ui.palette.tilePressed : ui.palette.panel2
                        border.width: mapButton.visualFocus ? 2 : 1
                        border.color: mapButton.visualFocus ? ui.palette.accent : ui.palette.line
                        opacity: mapButton.enabled ? 1.0 : 0.45
                    }
                    contentItem: PlainLabel {
                        id: mapCaption
                        text: mapButton.text
                        font: mapButton.font
                        color: ui.palette.text
                        opacity: mapButton.enabled ? 1.0 : 0.5
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
        PlainLabel {
            objectName: "lineDoc"
            Layout.preferredWidth: row.columns[0]
            horizontalAlignment: Text.AlignRight
            text: row.line.qtyDoc || ""
            font.pixelSize: row.sc(12)
            color: ui.palette.muted
        }
        TextField {
            id: fact
            objectName: "lineFact"
            Layout.preferredWidth: row.columns[1]
            Layout.preferredHeight: row.sc(34)
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: row.sc(13)
            color: ui.palette.text
            selectByMouse: true
            enabled: row.editable && !(edo.checkMode === "full" && row.line.marked === true)
            Component.onCompleted: text = row.line.qtyFact || ""
            onEditingFinished: edo.setFactQty(row.line.no, text)
            // Tab goes on to the next line's quantity, over the buttons
            // between them; Shift+Tab still reaches them.
            Keys.onTabPressed: function (event) {
                if (event.modifiers & Qt.ShiftModifier) {
                    event.accepted = false
                    return
                }
                let next = fact.nextItemInFocusChain(true)
                while (next && next !== fact && next.objectName === "lineMap")
                    next = next.nextItemInFocusChain(true)
                if (next && next !== fact)
                    next.forceActiveFocus(Qt.TabFocusReason)
                event.accepted = true
            }
            background: Rectangle {
                radius: 8
                color: fact.enabled ? ui.palette.field : ui.palette.panel
                border.width: fact.activeFocus ? 2 : 1
                border.color: fact.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        PlainLabel {
            objectName: "lineDelta"
            Layout.preferredWidth: row.columns[2]
            horizontalAlignment: Text.AlignRight
            text: row.line.hasDelta ? (row.line.delta || "") : "0"
            font.pixelSize: row.sc(12)
            font.bold: row.line.hasDelta === true
            color: !row.line.hasDelta ? ui.palette.muted : row.line.shortage ? ui.palette.danger : ui.palette.accent
        }
        PlainLabel {
            objectName: "lineMarks"
            Layout.preferredWidth: row.columns[3]
            horizontalAlignment: Text.AlignRight
            text: row.line.marksText || ""
            font.pixelSize: row.sc(11)
            color: row.line.volumeSort ? ui.palette.accent
                 : row.line.marked ? (row.line.scanned === row.line.expected ? ui.palette.success : ui.palette.text)
                 : ui.palette.muted
        }
    }
}
