import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A payment invoice to the buyer from the open document; only what the
// document may lack is asked: the seller's bank and, if wanted, an own
// number and date.
EdoDialog {
    id: dialog
    objectName: "invoiceDialog"

    property var d: ({})

    function show() {
        d = edo.invoiceDefaults()
        number.text = d.number || ""
        date.text = d.date || ""
        bankName.text = d.bankName || ""
        bik.text = d.bik || ""
        corrAccount.text = d.corrAccount || ""
        account.text = d.account || ""
        signerPosition.text = d.signerPosition || ""
        signerName.text = d.signerName || ""
        open()
    }

    function fields() {
        return {
            number: number.text, date: date.text, bankName: bankName.text, bik: bik.text,
            corrAccount: corrAccount.text, account: account.text, signerPosition: signerPosition.text,
            signerName: signerName.text
        }
    }

    designWidth: 640
    buttons: buttonRow
    padding: 16

    contentItem: ColumnLayout {
        spacing: 8

        PlainLabel {
            Layout.fillWidth: true
            text: "Счёт на оплату по УПД"
            font.pixelSize: dialog.sc(16)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "invoiceParties"
            Layout.fillWidth: true
            text: (dialog.d.seller || "") + "  →  " + (dialog.d.buyer || "") + "\nСумма: " + (dialog.d.total || "") + " ₽"
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextFieldRow { id: number; objectName: "invoiceNumber"; Layout.fillWidth: true; label: "Номер счёта" }
            TextFieldRow { id: date; objectName: "invoiceDate"; Layout.fillWidth: true; label: "Дата (ДД.ММ.ГГГГ)" }
        }
        PlainLabel {
            objectName: "invoiceBankNote"
            Layout.fillWidth: true
            text: dialog.d.bankFromUpd === true ? "Банк продавца взят из УПД."
                  : "В УПД нет банковских реквизитов продавца — впишите их один раз, для этого продавца они запомнятся."
            font.pixelSize: dialog.sc(11)
            color: dialog.d.bankFromUpd === true ? ui.palette.muted : ui.palette.text
            wrapMode: Text.WordWrap
        }
        TextFieldRow {
            id: bankName
            objectName: "invoiceBankName"
            Layout.fillWidth: true
            label: "Банк получателя"
            placeholder: "ПАО Сбербанк, г. Москва"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextFieldRow { id: bik; objectName: "invoiceBik"; Layout.preferredWidth: dialog.sc(140); label: "БИК" }
            TextFieldRow { id: corrAccount; objectName: "invoiceCorrAccount"; Layout.fillWidth: true; label: "Корр. счёт" }
        }
        TextFieldRow { id: account; objectName: "invoiceAccount"; Layout.fillWidth: true; label: "Расчётный счёт продавца" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextFieldRow { id: signerPosition; objectName: "invoiceSignerPosition"; Layout.fillWidth: true; label: "Должность подписанта" }
            TextFieldRow { id: signerName; objectName: "invoiceSignerName"; Layout.fillWidth: true; label: "ФИО подписанта" }
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            ActionButton {
                objectName: "invoiceMake"
                primary: true
                text: "Сформировать и открыть"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: {
                    if (edo.openInvoice(dialog.fields()) !== "")
                        dialog.close()
                }
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "invoiceClose"
                text: "Закрыть"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: dialog.close()
            }
        }
    }
}
