import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The open document as a working receipt: parties, check mode, the lines
// with their accepted quantities, totals and the scan monitor.
SettingsCard {
    id: card
    objectName: "receiptCard"

    required property var screen
    readonly property var h: screen.header
    readonly property var totals: edo.totals
    readonly property var lastScan: screen.lastScan
    readonly property bool editable: screen.answerable
    // Every row of buttons of the card stands at its height.
    readonly property bool rowsSettled: checkModeRow.settled && totalsRow.settled

    // Widths of the lines table's number columns. They keep their widths
    // while the goods column has room; on a narrow page they give up some of
    // it, and the goods' texts end in an ellipsis (the row's tooltip holds
    // them whole).
    readonly property var columns: {
        const designed = [sc(80), sc(110), sc(70), sc(90)]
        const least = [sc(64), sc(90), sc(60), sc(90)]
        const sum = function (a) { return a.reduce(function (s, v) { return s + v }, 0) }
        // The rows' side margins and the spacing between five columns.
        const room = lines.width - 12 - 4 * 8
        const share = (room - sc(220) - sum(least)) / (sum(designed) - sum(least))
        const t = Math.max(0, Math.min(1, share))
        return designed.map(function (w, i) { return Math.round(least[i] + t * (w - least[i])) })
    }
    // A narrow goods column (a small window, large text) would cut the
    // goods' names after a word or two: they then stand above the numbers,
    // across the row, on up to two lines, so that lines of like goods can
    // be told apart; every row then takes that height.
    readonly property int nameLines: {
        const goods = lines.width - 12 - 4 * 8 - columns.reduce(function (s, v) { return s + v }, 0)
        return goods < sc(360) ? 2 : 1
    }
    // A row whose name stands above the numbers: the name's two lines and
    // the mapping's line over the numbers' line.
    readonly property int stackedRowHeight: Math.ceil(sc(4) + 2 * nameMetrics.height + 1 + mappingMetrics.height + sc(4)
                                                      + sc(40) + sc(2))
    FontMetrics { id: nameMetrics; font.pixelSize: card.sc(12) }
    FontMetrics { id: mappingMetrics; font.pixelSize: card.sc(10) }

    // The lines' rows a page of that height shows, made ahead: cards made
    // ahead have no width yet, and their rows the height of the narrowest.
    function prepareRows(pageHeight) {
        lines.prepare(pageHeight, sc(52))
    }

    // Brings the line with that key into the page's view.
    function showLine(lineNo) {
        let index = lineNo - 1
        if (index < 0 || index >= screen.lineCount || edo.lineAt(index).no !== lineNo) {
            index = -1
            for (let i = 0; i < screen.lineCount && index < 0; ++i) {
                if (edo.lineAt(i).no === lineNo)
                    index = i
            }
        }
        if (index < 0)
            return
        const page = screen.page
        const top = lines.topInContent + index * lines.rowHeight
        const bottom = top + lines.rowHeight
        // A page not laid out yet (a scan as the document opens) is
        // scrolled again once it has its height.
        pendingLine = bottom > page.contentHeight ? lineNo : 0
        if (top < page.contentY || bottom > page.contentY + page.height)
            page.contentY = Math.max(0, Math.min(top - (page.height - lines.rowHeight) / 2,
                                                 page.contentHeight - page.height))
    }
    property int pendingLine: 0
    Connections {
        target: card.screen.page
        enabled: card.pendingLine > 0
        function onContentHeightChanged() { card.showLine(card.pendingLine) }
    }
    Connections {
        target: edo
        function onScanned(scan) {
            if (scan && scan.lineNo !== undefined && scan.lineNo > 0)
                card.showLine(scan.lineNo)
            else
                card.pendingLine = 0
        }
    }

    title: "Поступление · " + (h.type || "") + " № " + (h.number || "") + " от " + (h.date || "")
    subtitle: {
        let s = h.statusTitle ? "Состояние: " + h.statusTitle : ""
        if (h.unsent === true)
            s += "   ·   подпись готова, но оператору не отправлена"
        if (h.contract)
            s += "   ·   " + h.contract
        return s
    }

    // Parties: sender and recipient side by side in two equal columns.
    // Positioners rather than a layout: each wrapped label is given its
    // column's width, so the block is exactly as tall as its text.
    Item {
        id: parties
        objectName: "partiesBlock"
        readonly property real gap: 18
        readonly property real half: Math.max(0, (width - gap) / 2)
        Layout.fillWidth: true
        implicitHeight: Math.max(sellerColumn.implicitHeight, buyerColumn.implicitHeight)

        Column {
            id: sellerColumn
            width: parties.half
            spacing: 2
            PlainLabel {
                objectName: "sellerHeading"
                width: parent.width
                text: "ОТПРАВИТЕЛЬ"
                elide: Text.ElideRight
                font.pixelSize: card.sc(10)
                color: ui.palette.muted
            }
            PlainLabel {
                objectName: "sellerLabel"
                width: parent.width
                text: card.h.sellerInn || ""
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(13)
                color: ui.palette.text
            }
            PlainLabel {
                objectName: "sellerAddress"
                width: parent.width
                visible: (card.h.sellerAddr || "") !== ""
                text: card.h.sellerAddr || ""
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(11)
                color: ui.palette.muted
            }
        }
        Column {
            id: buyerColumn
            x: parties.half + parties.gap
            width: parties.half
            spacing: 2
            PlainLabel {
                objectName: "buyerHeading"
                width: parent.width
                text: "ПОЛУЧАТЕЛЬ"
                elide: Text.ElideRight
                font.pixelSize: card.sc(10)
                color: ui.palette.muted
            }
            PlainLabel {
                objectName: "buyerLabel"
                width: parent.width
                text: card.h.buyerInn || ""
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(13)
                color: ui.palette.text
            }
        }
    }

    // Changes that could not be saved: said until a save succeeds.
    Rectangle {
        objectName: "saveErrorBanner"
        Layout.fillWidth: true
        visible: edo.saveError !== ""
        implicitHeight: saveErrorText.implicitHeight + card.sc(16)
        radius: 10
        color: ui.palette.bg
        border.width: 2
        border.color: ui.palette.danger
        PlainLabel {
            id: saveErrorText
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 12
            text: edo.saveError
            wrapMode: Text.WordWrap
            font.pixelSize: card.sc(12)
            font.bold: true
            color: ui.palette.danger
        }
    }

    // A document made out to someone else than our organisation.
    Rectangle {
        objectName: "otherBuyerWarning"
        Layout.fillWidth: true
        visible: (card.h.otherBuyer || "") !== ""
        implicitHeight: otherBuyerText.implicitHeight + card.sc(16)
        radius: 10
        color: ui.palette.bg
        border.width: 1
        border.color: ui.palette.warning
        PlainLabel {
            id: otherBuyerText
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 12
            text: card.h.otherBuyer || ""
            wrapMode: Text.WordWrap
            font.pixelSize: card.sc(12)
            color: ui.palette.text
        }
    }

    // Check mode and bulk buttons: the bulk buttons at the right end, or on a
    // line of their own when the page is narrow.
    WrappingRow {
        id: checkModeRow
        objectName: "checkModeRow"
        spacing: 8

        PlainLabel {
            height: card.sc(36)
            verticalAlignment: Text.AlignVCenter
            text: "Сверка кодов:"
            font.pixelSize: card.sc(12)
            color: ui.palette.text
        }
        Repeater {
            model: [{ key: "none", t: "Без сверки" }, { key: "sampling", t: "Выборочная" }, { key: "full", t: "Полная" }]
            delegate: Rectangle {
                id: modeButton
                required property var modelData
                readonly property bool current: edo.checkMode === modelData.key
                objectName: "mode_" + modelData.key
                width: Math.max(card.sc(140), modeText.implicitWidth + card.sc(20))
                height: card.sc(36)
                radius: 8
                color: current ? ui.palette.accent : ui.palette.field
                border.width: 1
                border.color: ui.palette.line
                opacity: card.editable ? 1.0 : 0.6
                PlainLabel {
                    id: modeText
                    anchors.centerIn: parent
                    text: modeButton.modelData.t
                    font.pixelSize: card.sc(12)
                    color: modeButton.current ? ui.palette.accentText : ui.palette.text
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: card.editable
                    onClicked: edo.checkMode = modeButton.modelData.key
                }
            }
        }

        trailing: [
            ActionButton {
                id: createAll
                objectName: "createAll"
                // Counted again on every change of the open document, that is after every
                // mapping; read as a property, so that a card made while the controller is
                // busy asks nothing of it.
                readonly property int unmapped: edo.unmappedLines
                visible: unmapped > 0 && edo.catalogWritable()
                enabled: card.editable
                text: "Завести все (" + unmapped + ")"
                height: card.sc(36)
                // A click changes the whole receipt: the focus stays where it
                // was, so that the Enter of the next scan never presses it again.
                focusPolicy: Qt.TabFocus
                onClicked: edo.createItemsForUnmapped()
            },
            ActionButton {
                objectName: "acceptAll"
                text: "Принять всё по документу"
                enabled: card.editable
                height: card.sc(36)
                focusPolicy: Qt.TabFocus
                onClicked: edo.acceptAll()
            }
        ]
    }

    // The pass that makes catalog cards: how far it has come, and a stop.
    RowLayout {
        objectName: "batchRow"
        Layout.fillWidth: true
        visible: edo.batchRunning
        spacing: 10
        BusyIndicator {
            Layout.preferredWidth: card.sc(28)
            Layout.preferredHeight: card.sc(28)
            running: edo.batchRunning
        }
        PlainLabel {
            objectName: "batchProgress"
            Layout.fillWidth: true
            text: edo.batchProgress
            wrapMode: Text.WordWrap
            font.pixelSize: card.sc(12)
            color: ui.palette.text
        }
        ActionButton {
            objectName: "batchStop"
            text: "Стоп"
            height: card.sc(36)
            onClicked: edo.stopBatch()
        }
    }

    // Lines table.
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        Layout.leftMargin: 6
        Layout.rightMargin: 6
        spacing: 8
        PlainLabel {
            Layout.fillWidth: true
            text: "Товар"; elide: Text.ElideRight; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        PlainLabel {
            objectName: "lineDocHeading"
            Layout.preferredWidth: card.columns[0]; horizontalAlignment: Text.AlignRight
            text: "По док."; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        PlainLabel {
            objectName: "lineFactHeading"
            Layout.preferredWidth: card.columns[1]; horizontalAlignment: Text.AlignHCenter
            text: "Принято"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        PlainLabel {
            objectName: "lineDeltaHeading"
            Layout.preferredWidth: card.columns[2]; horizontalAlignment: Text.AlignRight
            text: "Δ"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        PlainLabel {
            objectName: "lineMarksHeading"
            Layout.preferredWidth: card.columns[3]; horizontalAlignment: Text.AlignRight
            text: "Марки"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
    }
    WindowedList {
        id: lines
        objectName: "lineRows"
        Layout.fillWidth: true
        flickable: card.screen.page
        count: card.screen.lineCount
        rowHeight: card.nameLines > 1 ? card.stackedRowHeight : card.sc(52)
        delegate: EdoLineRow {
            screen: card.screen
            editable: card.editable
            columns: card.columns
            nameLines: card.nameLines
            width: lines.width
            height: lines.rowHeight
        }
    }

    // Totals: the document's sum at the right end, or under the fact on a
    // narrow page; a text longer than the whole line wraps.
    WrappingRow {
        id: totalsRow
        objectName: "totalsRow"
        Layout.topMargin: 6
        spacing: 10

        PlainLabel {
            width: Math.min(implicitWidth, totalsRow.width)
            height: Math.max(implicitHeight, totalFact.height)
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: "Итого по факту"
            font.pixelSize: card.sc(12)
            color: ui.palette.muted
        }
        PlainLabel {
            id: totalFact
            objectName: "totalFact"
            width: Math.min(implicitWidth, totalsRow.width)
            wrapMode: Text.WordWrap
            text: card.totals.fact ? card.totals.fact + " ₽" : ""
            font.pixelSize: card.sc(15)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "totalDelta"
            visible: (card.totals.withDelta || 0) > 0
            width: Math.min(implicitWidth, totalsRow.width)
            height: Math.max(implicitHeight, totalFact.height)
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: "строк с расхождением: " + (card.totals.withDelta || 0)
            font.pixelSize: card.sc(12)
            color: ui.palette.danger
        }

        trailing: PlainLabel {
            objectName: "totalDoc"
            width: Math.min(implicitWidth, totalsRow.width)
            height: Math.max(implicitHeight, totalFact.height)
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: "по документу " + (card.totals.doc ? card.totals.doc + " ₽" : "")
            font.pixelSize: card.sc(12)
            color: ui.palette.muted
        }
    }

    // Scan monitor.
    Rectangle {
        id: monitor
        objectName: "scanMonitor"
        Layout.fillWidth: true
        implicitHeight: Math.max(card.sc(54), monitorRow.implicitHeight + card.sc(16))
        radius: 10
        color: ui.palette.bg
        border.width: 1
        // An answered document takes no scans: it is only looked at.
        readonly property bool scanning: card.editable && edo.checkMode !== "none"
        // No scan can come (the bound serial scanner's port is closed): the
        // strip says so instead of «СКАНЕР АКТИВЕН».
        readonly property bool cut: scanning && typeof scanner !== "undefined" && scanner !== null
                                    && scanner.scansArrive === false
        border.color: !scanning ? ui.palette.line
                    : card.lastScan.ok === false || cut ? ui.palette.danger : ui.palette.success
        // A long answer wraps: the monitor grows rather than cut it.
        RowLayout {
            id: monitorRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            PlainLabel {
                objectName: "scanState"
                text: !card.editable ? "ТОЛЬКО ПРОСМОТР"
                      : edo.checkMode === "none" ? "СВЕРКА ВЫКЛЮЧЕНА"
                      : monitor.cut ? "СКАНЕР НЕ ПОДКЛЮЧЁН" : "СКАНЕР АКТИВЕН"
                font.pixelSize: card.sc(11)
                font.bold: true
                color: monitor.cut ? ui.palette.danger : monitor.scanning ? ui.palette.success : ui.palette.muted
            }
            PlainLabel {
                objectName: "scanMessage"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: !card.editable ? "По документу уже дан ответ — сканы в него не принимаются."
                      : card.lastScan.message ? card.lastScan.message
                      : monitor.cut ? (scanner.serialStatus !== "" ? scanner.serialStatus : "COM-порт сканера не открыт.")
                                      + " Пока порт закрыт, сканы сюда не придут."
                      : "Сканируйте коды маркировки — касса сама решит, куда их отнести"
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(12)
                color: card.editable && card.lastScan.ok === false ? ui.palette.danger : ui.palette.text
            }
        }
    }
}
