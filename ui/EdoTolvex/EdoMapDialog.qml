import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Maps a document line to an item of the own catalog: the program's own
// candidates first, then a search by hand, last a card made from the line.
EdoDialog {
    id: dialog
    objectName: "mapDialog"

    property int lineNo: 0
    // The seller's own number of the line, as the title shows it.
    property int sellerNo: 0
    property string lineName: ""
    property var rows: []

    function openFor(no, name, shownNo) {
        lineNo = no
        sellerNo = shownNo === undefined ? no : shownNo
        lineName = name
        search.text = ""
        rows = []
        idle.run(function () { dialog.rows = edo.itemCandidates(no) })
        open()
    }

    function find(text) {
        idle.run(function () { dialog.rows = edo.searchItems(text) })
    }

    onClosed: idle.drop()

    // The candidates come from the catalog, which the poll may be using.
    WhenIdle { id: idle }

    designWidth: 640
    buttons: buttonRow

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            objectName: "mapTitle"
            Layout.fillWidth: true
            text: "Строка " + dialog.sellerNo + ": " + dialog.lineName
            font.pixelSize: dialog.sc(15)
            font.bold: true
            wrapMode: Text.WordWrap
            color: ui.palette.text
        }
        HintText {
            Layout.fillWidth: true
            text: "Выберите позицию своего каталога. Соответствие запомнится: в следующей накладной этого поставщика строка подставится сама."
            font.pixelSize: dialog.sc(11)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextFieldRow {
                id: search
                objectName: "mapSearch"
                Layout.fillWidth: true
                label: "Поиск по каталогу"
                placeholder: "часть названия товара"
                onCommitted: function (v) { dialog.find(v) }
            }
            ActionButton {
                objectName: "mapFind"
                text: "Найти"
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: dialog.sc(38)
                onClicked: dialog.find(search.text)
            }
        }
        PlainLabel {
            objectName: "mapWaiting"
            Layout.fillWidth: true
            visible: idle.waiting
            text: idle.waitText
            font.pixelSize: dialog.sc(11)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        PlainLabel {
            objectName: "mapNothing"
            Layout.fillWidth: true
            visible: dialog.rows.length === 0 && !idle.waiting
            text: "Ничего не нашлось. Уточните запрос или заведите карточку по документу — наименование, артикул, GTIN и ставка НДС возьмутся из строки."
            font.pixelSize: dialog.sc(11)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        ListView {
            id: candidates
            objectName: "mapRows"
            Layout.fillWidth: true
            Layout.preferredHeight: dialog.sc(240)
            visible: dialog.rows.length > 0
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.rows.length
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Rectangle {
                id: candidate
                required property int index
                readonly property var r: dialog.rows[index] || ({})
                objectName: "mapRow_" + index
                width: candidates.width
                height: dialog.sc(46)
                radius: 8
                color: ui.palette.bg
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 6
                    spacing: 8
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        PlainLabel {
                            Layout.fillWidth: true
                            text: candidate.r.name || ""
                            font.pixelSize: dialog.sc(12)
                            color: ui.palette.text
                            elide: Text.ElideRight
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: (candidate.r.reason || "") + (candidate.r.sku ? "   ·   арт. " + candidate.r.sku : "")
                                  + (candidate.r.price ? "   ·   " + candidate.r.price + " ₽" : "")
                            font.pixelSize: dialog.sc(10)
                            color: ui.palette.muted
                            elide: Text.ElideRight
                        }
                    }
                    ActionButton {
                        objectName: "mapChoose"
                        text: "Выбрать"
                        primary: (candidate.r.confidence || 0) >= 0.99
                        Layout.preferredWidth: dialog.sc(120)
                        Layout.preferredHeight: dialog.sc(32)
                        onClicked: {
                            edo.mapLine(dialog.lineNo, candidate.r.ref, candidate.r.name, 1.0)
                            dialog.close()
                        }
                    }
                }
            }
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 8
            ActionButton {
                objectName: "mapCreate"
                text: "Завести карточку по документу"
                Layout.preferredHeight: dialog.sc(40)
                onClicked: {
                    edo.createItemForLine(dialog.lineNo)
                    dialog.close()
                }
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "mapCancel"
                text: "Отмена"
                Layout.preferredHeight: dialog.sc(40)
                onClicked: dialog.close()
            }
        }
    }
}
