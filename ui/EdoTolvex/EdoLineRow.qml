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
    // Read again on every change of the open document (lineCount notifies
    // each one). A row kept aside for later (index -1) reads no line and
    // hears no change: it would only read an empty line again at each.
    readonly property var line: {
        if (index < 0)
            return {}
        edo.lineCount
        return edo.lineAt(index)
    }

    function sc(n) { return Math.round(n * ui.fontScale) }

    // Widths of the number columns: the card's, the same in every row and
    // in the heading.
    required property var columns
    // Lines the goods' name may take before it ends in an ellipsis; with
    // more than one the name stands above the numbers, across the row.
    property int nameLines: 1
    readonly property bool stacked: nameLines > 1
    // The seller's own number: the line is known to the program by its key, `no`.
    // A line the seller left without a name says so instead of a bare
    // number, in the words its discrepancy uses.
    readonly property string goodsName: line.name || "без наименования"
    readonly property var shownNo: line.sellerNo !== undefined ? line.sellerNo : line.no
    readonly property string nameText: line.name ? shownNo + ". " + line.name
                                                 : "Строка " + shownNo + " (без наименования)"
    readonly property string mappingText: [line.gtin ? "GTIN " + line.gtin : "",
                                           line.service ? "услуга: карточка в каталоге не нужна"
                                           : line.mapped ? (line.item || "")
                                           : "не сопоставлено с каталогом"].filter(function (t) { return t !== "" }).join("   ·   ")
    // The goods' texts whole, for the tooltip over them when either is cut.
    readonly property string fullText: nameText + "\n" + mappingText
    readonly property bool tipShown: (goodsHover.hovered || nameHover.hovered)
                                     && (lineName.truncated || lineMapping.truncated)

    // The line the last scan went to: marked, with the scan's result beside it.
    readonly property bool lastScanned: screen.lastScan.lineNo !== undefined && screen.lastScan.lineNo === line.no
    // Under sampling a scan only checks its code: the accepted quantity
    // stays as it is, so the badge does not say "принят".
    readonly property string scanWord: screen.lastScan.ok === true && edo.checkMode === "sampling"
                                       ? "код проверен" : (screen.lastScan.result || "")
    readonly property string scanResult: !lastScanned ? ""
        : scanWord + ((screen.lastScan.expected || 0) > 0
                                            ? " · " + screen.lastScan.scanned + "/" + screen.lastScan.expected : "")

    objectName: "lineRow_" + index
    radius: 8
    color: lastScanned ? ui.palette.panel2 : "transparent"
    border.width: lastScanned ? 2 : 0
    border.color: screen.lastScan.ok === false ? ui.palette.danger : ui.palette.success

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

    // The goods' name with the last scan's badge: at the top of the goods
    // column, or, where that column is narrow, across the whole row above
    // the numbers, on up to two lines, with the mapping under it.
    Item {
        id: nameBox
        x: 6 + (row.stacked ? 0 : goods.x)
        y: row.stacked ? row.sc(4) : numbers.y + goods.y
        width: row.stacked ? row.width - 12 : goods.width
        height: lineName.height + (row.stacked ? lineMapping.height + 1 : 0)

        HoverHandler { id: nameHover }

        PlainLabel {
            id: lineName
            objectName: "lineName"
            width: Math.max(0, nameBox.width - (scanBadge.visible ? scanBadge.width + 6 : 0))
            text: row.nameText
            font.pixelSize: row.sc(12)
            color: ui.palette.text
            wrapMode: row.stacked ? Text.Wrap : Text.NoWrap
            maximumLineCount: row.nameLines
            elide: Text.ElideRight
        }
        Rectangle {
            id: scanBadge
            objectName: "lineScanResult"
            visible: row.lastScanned && row.scanResult !== ""
            anchors.right: parent.right
            anchors.top: parent.top
            // Beside the name's first line.
            anchors.topMargin: Math.max(0, (lineName.height / Math.max(1, lineName.lineCount) - height) / 2)
            width: Math.min(nameBox.width / 2, scanBadgeText.implicitWidth + row.sc(12))
            height: scanBadgeText.implicitHeight + 2
            radius: height / 2
            color: row.screen.lastScan.ok === false ? ui.palette.danger : ui.palette.success
            PlainLabel {
                id: scanBadgeText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - row.sc(8))
                text: row.scanResult
                elide: Text.ElideRight
                font.pixelSize: row.sc(10)
                font.bold: true
                color: row.screen.lastScan.ok === false ? ui.palette.accentText : ui.palette.successText
            }
        }
    }

    RowLayout {
        id: numbers
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        anchors.bottomMargin: row.stacked ? row.sc(2) : 0
        height: row.stacked ? row.sc(40) : row.height
        spacing: 8

        // The goods: a positioner rather than a layout, so that the column
        // takes only the width the number columns leave.
        Column {
            id: goods
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 1

            HoverHandler { id: goodsHover }

            // The name's room, when it stands in this column.
            Item {
                width: goods.width
                height: nameBox.height
                visible: !row.stacked
            }
            Item {
                id: mappingSlot
                width: goods.width
                height: Math.max(row.stacked ? 0 : lineMapping.height, mapButton.visible ? mapButton.height : 0)
                // Beside the button here, or under the name across the row.
                PlainLabel {
                    id: lineMapping
                    objectName: "lineMapping"
                    parent: row.stacked ? nameBox : mappingSlot
                    y: row.stacked ? lineName.height + 1 : (mappingSlot.height - height) / 2
                    width: row.stacked ? Math.min(implicitWidth, nameBox.width)
                         : Math.min(implicitWidth, Math.max(0, mappingSlot.width - (mapButton.visible ? mapButton.width + 6 : 0)))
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
                    x: row.stacked ? 0 : lineMapping.width + 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.line.service !== true
                    enabled: row.editable
                    text: row.line.mapped ? "Изменить" : "Сопоставить"
                    width: Math.min(goods.width, Math.max(least, Math.min(row.sc(130), goods.width - row.sc(160))))
                    height: row.sc(24)
                    padding: 0
                    font.pixelSize: row.sc(11)
                    onClicked: row.screen.dialog("mapDialog").openFor(row.line.no, row.goodsName, row.line.sellerNo)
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
