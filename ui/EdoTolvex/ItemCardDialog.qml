import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The card of one catalog item, new or stored: every field of the item, the
// VAT rate, the marking flag, and removal in two steps. What it shows always
// comes from the catalog (or the blank card), so typing that was not saved
// never survives a reopening. A scan while it is open fills the card: a
// marking code its GTIN (and ticks the flag), any other barcode its EAN-13.
Popup {
    id: dialog
    // The notification cards stand clear of its buttons.
    KeepClearOfNotices { target: buttonRow }

    property var card: ({})
    readonly property bool isNew: !card.ref
    readonly property var vatRates: ["22%", "20%", "10%", "7%", "5%", "0%", "без НДС"]
    property var vatOptions: []
    property string vatKey: "22%"
    property bool confirmDelete: false

    function sc(n) { return Math.round(n * ui.fontScale) }

    function openNew() {
        card = catalog.blank()
        fill()
        open()
    }
    function openRef(ref) {
        card = catalog.item(ref)
        fill()
        open()
    }
    function setField(row, value) {
        row.value = value
        row.text = value
    }
    function fill() {
        setField(nameRow, card.name || "")
        setField(fullNameRow, card.fullName || "")
        setField(skuRow, card.sku || "")
        setField(priceRow, card.price || "")
        setField(gtinRow, card.gtin || "")
        setField(eanRow, card.ean13 || "")
        setField(tnvedRow, card.tnved || "")
        setField(unitRow, card.unitOkei || "796")
        setField(groupRow, card.markingGroup || "")
        const rate = card.vatRate ? card.vatRate : "22%"
        const options = vatRates.map(r => ({ key: r, title: r, subtitle: "", warn: false }))
        if (rate !== "" && vatRates.indexOf(rate) < 0)
            options.push({ key: rate, title: rate, subtitle: "", warn: false })
        vatOptions = options
        vatKey = rate
        markedCheck.checked = !!card.isMarked
        confirmDelete = false
    }
    function collect() {
        return {
            ref: card.ref || "",
            name: nameRow.text,
            fullName: fullNameRow.text,
            sku: skuRow.text,
            gtin: gtinRow.text,
            ean13: eanRow.text,
            tnved: tnvedRow.text,
            unitOkei: unitRow.text,
            price: priceRow.text,
            vatRate: vatKey,
            isMarked: markedCheck.checked,
            markingGroup: groupRow.text,
            countryCode: card.countryCode || "643"
        }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent.width - 40, sc(760))
    height: Math.min(parent.height - 40, content.implicitHeight + topPadding + bottomPadding)
    padding: sc(18)
    onOpened: nameRow.field.forceActiveFocus()

    Connections {
        target: scanner
        function onCodeScanned(scan) {
            if (!dialog.opened || !scan || !scan.data)
                return
            if (scan.kind === "marking" && scan.gtin) {
                dialog.setField(gtinRow, scan.gtin)
                markedCheck.checked = true
            } else {
                dialog.setField(eanRow, scan.data)
            }
        }
    }

    background: Rectangle {
        color: ui.palette.panel
        border.color: ui.palette.line
        radius: 14
    }

    contentItem: ColumnLayout {
        id: content
        spacing: dialog.sc(12)

        PlainLabel {
            objectName: "cardTitle"
            text: dialog.isNew ? "Новый товар" : "Карточка товара"
            color: ui.palette.text
            font.pixelSize: dialog.sc(18)
            font.bold: true
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: grid.implicitHeight
            contentWidth: availableWidth
            clip: true

            GridLayout {
                id: grid
                width: scroll.availableWidth
                columns: 2
                columnSpacing: dialog.sc(14)
                rowSpacing: dialog.sc(10)

                TextFieldRow {
                    id: nameRow
                    objectName: "cardName"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    label: "Наименование *"
                }
                TextFieldRow {
                    id: fullNameRow
                    objectName: "cardFullName"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    label: "Полное наименование (как в документах)"
                }
                TextFieldRow {
                    id: skuRow
                    objectName: "cardSku"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Артикул"
                }
                TextFieldRow {
                    id: priceRow
                    objectName: "cardPrice"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Цена, ₽"
                    placeholder: "0.00"
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                }
                TextFieldRow {
                    id: gtinRow
                    objectName: "cardGtin"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "GTIN (14 цифр, для маркированного)"
                    inputMethodHints: Qt.ImhDigitsOnly
                    takesCodes: true
                }
                TextFieldRow {
                    id: eanRow
                    objectName: "cardEan"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Штрихкод (EAN-13)"
                    inputMethodHints: Qt.ImhDigitsOnly
                    takesCodes: true
                }
                TextFieldRow {
                    id: tnvedRow
                    objectName: "cardTnved"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "ТН ВЭД"
                    inputMethodHints: Qt.ImhDigitsOnly
                }
                TextFieldRow {
                    id: unitRow
                    objectName: "cardUnit"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Единица (код ОКЕИ: 796 — шт, 166 — кг, 112 — л)"
                }
                PickerRow {
                    objectName: "cardVat"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Ставка НДС"
                    options: dialog.vatOptions
                    current: dialog.vatKey
                    onPicked: function (key) { dialog.vatKey = key }
                }
                TextFieldRow {
                    id: groupRow
                    objectName: "cardGroup"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "Товарная группа ЧЗ (milk, water, beer…)"
                }
                FlatCheck {
                    id: markedCheck
                    objectName: "cardMarked"
                    Layout.columnSpan: 2
                    text: "Маркируется в «Честном знаке»"
                }
                HintText {
                    objectName: "cardHint"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    text: "Отсканируйте товар, пока карточка открыта: код маркировки заполнит GTIN, "
                          + "обычный штрихкод — поле «Штрихкод». По GTIN приёмка сама сопоставляет "
                          + "строки УПД с этим товаром."
                }
            }
        }

        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: dialog.sc(10)

            ActionButton {
                objectName: "cardDelete"
                implicitHeight: dialog.sc(44)
                visible: !dialog.isNew
                text: dialog.confirmDelete ? "Точно удалить?" : "Удалить"
                danger: dialog.confirmDelete
                onClicked: {
                    if (!dialog.confirmDelete) {
                        dialog.confirmDelete = true
                        return
                    }
                    catalog.remove(dialog.card.ref)
                    dialog.close()
                }
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "cardCancel"
                implicitHeight: dialog.sc(44)
                text: "Отмена"
                onClicked: dialog.close()
            }
            ActionButton {
                objectName: "cardSave"
                implicitHeight: dialog.sc(44)
                text: "Сохранить"
                primary: true
                onClicked: {
                    if (catalog.save(dialog.collect()) !== "")
                        dialog.close()
                }
            }
        }
    }
}
