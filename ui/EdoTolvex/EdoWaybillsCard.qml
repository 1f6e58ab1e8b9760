import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Transport waybills where the shop is the consignee. The card keeps the
// list it fetched last; only its own fetches change it.
SettingsCard {
    id: card
    objectName: "waybillsCard"

    required property var screen
    property bool shown: false
    property var list: []
    // Id of the one row whose refusal field is open; empty for none.
    property string refuseId: ""

    // The list comes from the operator: while the poll runs it is asked for
    // as soon as the poll is over.
    function reload() {
        idle.run(function () { card.list = edo.transportDocs() })
    }

    WhenIdle { id: idle }

    title: "Транспортные накладные (ЭТрН)"
    subtitle: "Накладные, где вы грузополучатель. Когда груз в пути, подпишите приёмку или отказ — подписью из раздела «Подписи»."

    RowLayout {
        Layout.fillWidth: true
        PlainLabel {
            objectName: "waybillsEmpty"
            Layout.fillWidth: true
            visible: card.list.length === 0
            text: idle.waiting ? idle.waitText : "Накладных нет или список ещё не загружен."
            font.pixelSize: card.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        Item { Layout.fillWidth: true; visible: card.list.length > 0 }
        ActionButton {
            objectName: "waybillsReload"
            text: "Обновить список"
            Layout.preferredHeight: card.sc(38)
            onClicked: Qt.callLater(card.reload)
        }
    }

    Repeater {
        model: card.list.length
        delegate: ColumnLayout {
            id: waybill
            required property int index
            readonly property var row: card.list[index] || ({})
            readonly property bool refusing: card.refuseId !== "" && card.refuseId === String(row.id)
            objectName: "waybillRow_" + index
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: waybill.row.awaitingUs ? ui.palette.accent : ui.palette.muted
                }
                PlainLabel {
                    objectName: "waybillTitle"
                    Layout.fillWidth: true
                    text: "№ " + (waybill.row.number || "")
                          + (waybill.row.date ? " от " + waybill.row.date : "")
                          + (waybill.row.shipper ? "  ·  " + waybill.row.shipper : "")
                          + (waybill.row.vehicle ? "  ·  " + waybill.row.vehicle : "")
                          + "  ·  " + (waybill.row.statusTitle || "")
                    font.pixelSize: card.sc(12)
                    font.bold: waybill.row.awaitingUs === true
                    color: ui.palette.text
                    elide: Text.ElideRight
                }
                ActionButton {
                    objectName: "waybillOpen"
                    text: "Открыть"
                    Layout.preferredHeight: card.sc(38)
                    onClicked: card.screen.openTransportPdf(waybill.row)
                }
                ActionButton {
                    objectName: "waybillRefuse"
                    visible: waybill.row.awaitingUs === true
                    text: "Отказ"
                    Layout.preferredHeight: card.sc(38)
                    onClicked: card.refuseId = waybill.refusing ? "" : String(waybill.row.id)
                }
                ActionButton {
                    objectName: "waybillAccept"
                    visible: waybill.row.awaitingUs === true
                    primary: true
                    text: "Груз принят"
                    Layout.preferredHeight: card.sc(38)
                    onClicked: card.screen.answerTransport(waybill.row, true, "", card.reload)
                }
            }
            RowLayout {
                objectName: "waybillRefuseRow"
                visible: waybill.refusing
                Layout.fillWidth: true
                spacing: 8
                TextFieldRow {
                    id: reason
                    objectName: "waybillReason"
                    Layout.fillWidth: true
                    label: "Причина отказа в приёмке"
                    placeholder: "Груз повреждён, пересорт…"
                }
                ActionButton {
                    objectName: "waybillRefuseSend"
                    text: "Подписать отказ"
                    Layout.alignment: Qt.AlignBottom
                    Layout.preferredHeight: card.sc(38)
                    onClicked: card.screen.answerTransport(waybill.row, false, reason.text, function () {
                        card.refuseId = ""
                        card.reload()
                    })
                }
            }
            PlainLabel {
                objectName: "waybillAddress"
                Layout.fillWidth: true
                visible: (waybill.row.address || "") !== ""
                text: "Доставка: " + (waybill.row.address || "")
                      + (waybill.row.carrier ? "  ·  перевозчик " + waybill.row.carrier : "")
                font.pixelSize: card.sc(11)
                color: ui.palette.muted
                elide: Text.ElideRight
            }
        }
    }
}
