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
            Label {
                objectName: "sellerHeading"
                width: parent.width
                text: "ОТПРАВИТЕЛЬ"
                elide: Text.ElideRight
                font.pixelSize: card.sc(10)
                color: ui.palette.muted
            }
            Label {
                objectName: "sellerLabel"
                width: parent.width
                text: card.h.sellerInn || ""
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(13)
                color: ui.palette.text
            }
            Label {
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
            Label {
                objectName: "buyerHeading"
                width: parent.width
                text: "ПОЛУЧАТЕЛЬ"
                elide: Text.ElideRight
                font.pixelSize: card.sc(10)
                color: ui.palette.muted
            }
            Label {
                objectName: "buyerLabel"
                width: parent.width
                text: card.h.buyerInn || ""
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(13)
                color: ui.palette.text
            }
        }
    }

    // Check mode and bulk buttons.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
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
                implicitWidth: card.sc(140)
                implicitHeight: card.sc(32)
                radius: 8
                color: current ? ui.palette.accent : ui.palette.field
                border.width: 1
                border.color: ui.palette.line
                opacity: card.editable ? 1.0 : 0.6
                Text {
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
        Item { Layout.fillWidth: true }
        ActionButton {
            id: createAll
            objectName: "createAll"
            // Counted again on every change of the open document (lineCount notifies each one),
            // that is after every mapping.
            readonly property int unmapped: { edo.lineCount; return edo.unmappedCount() }
            visible: unmapped > 0 && edo.catalogWritable()
            enabled: card.editable
            text: "Завести все (" + unmapped + ")"
            Layout.preferredHeight: card.sc(36)
            onClicked: edo.createItemsForUnmapped()
        }
        ActionButton {
            objectName: "acceptAll"
            text: "Принять всё по документу"
            enabled: card.editable
            Layout.preferredHeight: card.sc(36)
            onClicked: edo.acceptAll()
        }
    }

    // Lines table.
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 8
        Label { Layout.fillWidth: true; text: "Товар"; font.pixelSize: card.sc(10); color: ui.palette.muted }
        Label {
            Layout.preferredWidth: card.sc(80); horizontalAlignment: Text.AlignRight
            text: "По док."; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        Label {
            Layout.preferredWidth: card.sc(110); horizontalAlignment: Text.AlignHCenter
            text: "Принято"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        Label {
            Layout.preferredWidth: card.sc(70); horizontalAlignment: Text.AlignRight
            text: "Δ"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
        Label {
            Layout.preferredWidth: card.sc(90); horizontalAlignment: Text.AlignRight
            text: "Марки"; font.pixelSize: card.sc(10); color: ui.palette.muted
        }
    }
    WindowedList {
        id: lines
        objectName: "lineRows"
        Layout.fillWidth: true
        flickable: card.screen.page
        count: card.screen.lineCount
        rowHeight: card.sc(52)
        delegate: EdoLineRow {
            screen: card.screen
            editable: card.editable
            width: lines.width
        }
    }

    // Totals.
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 10
        Label { text: "Итого по факту"; font.pixelSize: card.sc(12); color: ui.palette.muted }
        Label {
            objectName: "totalFact"
            text: card.totals.fact ? card.totals.fact + " ₽" : ""
            font.pixelSize: card.sc(15)
            font.bold: true
            color: ui.palette.text
        }
        Label {
            objectName: "totalDelta"
            visible: (card.totals.withDelta || 0) > 0
            text: "строк с расхождением: " + (card.totals.withDelta || 0)
            font.pixelSize: card.sc(12)
            color: ui.palette.danger
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "totalDoc"
            text: "по документу " + (card.totals.doc ? card.totals.doc + " ₽" : "")
            font.pixelSize: card.sc(12)
            color: ui.palette.muted
        }
    }

    // Scan monitor.
    Rectangle {
        objectName: "scanMonitor"
        Layout.fillWidth: true
        implicitHeight: card.sc(54)
        radius: 10
        color: ui.palette.bg
        border.width: 1
        border.color: edo.checkMode === "none" ? ui.palette.line
                    : card.lastScan.ok === false ? ui.palette.danger : ui.palette.success
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            Label {
                objectName: "scanState"
                text: edo.checkMode === "none" ? "СВЕРКА ВЫКЛЮЧЕНА" : "СКАНЕР АКТИВЕН"
                font.pixelSize: card.sc(11)
                font.bold: true
                color: edo.checkMode === "none" ? ui.palette.muted : ui.palette.success
            }
            Label {
                objectName: "scanMessage"
                Layout.fillWidth: true
                text: card.lastScan.message ? card.lastScan.message
                      : "Сканируйте коды маркировки — касса сама решит, куда их отнести"
                elide: Text.ElideRight
                font.pixelSize: card.sc(12)
                color: card.lastScan.ok === false ? ui.palette.danger : ui.palette.text
            }
        }
    }
}
