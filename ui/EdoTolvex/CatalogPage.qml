import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Номенклатура" tab: the search over the item catalog, the table of its
// items and the export; a click on a line or "+ Добавить товар" opens the item
// card. A scan while the card is closed goes into the search field.
Item {
    id: page

    property string query: ""
    property var rows: []
    readonly property alias card: card
    readonly property alias searchRow: searchRow

    function sc(n) { return Math.round(n * ui.fontScale) }
    function reload() { rows = catalog.items(query) }

    onQueryChanged: reload()
    Component.onCompleted: reload()

    Connections {
        target: catalog
        function onChanged() { page.reload() }
    }
    Connections {
        target: scanner
        function onCodeScanned(scan) {
            if (!page.visible || card.opened || !scan || !scan.data)
                return
            searchRow.text = scan.gtin ? scan.gtin : scan.data
        }
    }
    Timer {
        id: searchTimer
        objectName: "catalogSearchTimer"
        interval: 250
        onTriggered: page.query = searchRow.text
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: page.sc(14)
        spacing: page.sc(10)

        RowLayout {
            Layout.fillWidth: true
            spacing: page.sc(10)

            TextFieldRow {
                id: searchRow
                objectName: "catalogSearch"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                placeholder: "Поиск: наименование, артикул, GTIN, штрихкод (или отсканируйте)"
                takesCodes: true
                onTextChanged: searchTimer.restart()
            }
            ActionButton {
                objectName: "catalogExport"
                implicitHeight: page.sc(40)
                text: "Выгрузить в Excel"
                onClicked: catalog.exportXlsx()
            }
            ActionButton {
                objectName: "catalogAdd"
                implicitHeight: page.sc(40)
                text: "+ Добавить товар"
                primary: true
                onClicked: card.openNew()
            }
        }

        PlainLabel {
            objectName: "catalogCount"
            Layout.fillWidth: true
            text: page.query !== "" ? "Найдено: " + page.rows.length + " из " + catalog.count
                                    : "Товаров в номенклатуре: " + catalog.count
            color: ui.palette.muted
            font.pixelSize: page.sc(12)
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: ui.palette.panel
            border.color: ui.palette.line
            border.width: 1
            radius: 10
            clip: true

            // Codes, rates and prices whole; the name and the article
            // give way first, and their full texts are in the item card.
            DataTable {
                id: table
                anchors.fill: parent
                anchors.margins: 1
                headerName: "catalogHeader"
                listName: "catalogList"
                titles: ["Наименование", "Артикул", "GTIN", "Штрихкод", "НДС", "Цена"]
                shares: [0.38, 0.13, 0.17, 0.13, 0.07, 0.12]
                keep: ["", "", "00000000000000", "0000000000000", longest(page.rows, "vatRate"),
                       longest(page.rows, "price")]
                model: page.rows

                delegate: TableRow {
                    required property var modelData
                    required property int index
                    objectName: "catalogRow_" + index
                    width: ListView.view.width
                    shaded: index % 2 === 1
                    clickable: true
                    widths: table.widths
                    cells: [modelData.name + (modelData.isMarked ? "  · ЧЗ" : ""), modelData.sku,
                            modelData.gtin, modelData.ean13, modelData.vatRate, modelData.price]
                    onClicked: card.openRef(modelData.ref)
                }
            }

            PlainLabel {
                objectName: "catalogEmpty"
                anchors.centerIn: parent
                width: Math.min(parent.width - page.sc(40), page.sc(560))
                visible: page.rows.length === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: ui.palette.muted
                font.pixelSize: page.sc(13)
                text: page.query !== "" ? "Ничего не найдено"
                                        : "Номенклатура пуста. Добавьте товар кнопкой выше, заведите его при "
                                          + "приёмке УПД или возьмите с остатков «Честного знака» "
                                          + "(«Остатки ЧЗ → В номенклатуру»)."
            }
        }
    }

    ItemCardDialog {
        id: card
        objectName: "itemCard"
    }
}
