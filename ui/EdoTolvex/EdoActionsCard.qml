import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Провести": closing, printing, invoicing, refusing and signing the open
// document. An answered document offers no signing and no refusal.
SettingsCard {
    id: card
    objectName: "actionsCard"

    required property var screen
    readonly property bool answerable: screen.answerable

    title: "Провести"
    subtitle: edo.readyToSign
              ? "Расхождений нет или все решения приняты. Коды маркировки перейдут на ваш баланс сразу после подписания."
              : (edo.blocker !== "" ? edo.blocker : "Разберите расхождения, чтобы подписать.")

    // The blocker is a state, not an explanation: it never folds.
    PlainLabel {
        objectName: "blockerLine"
        Layout.fillWidth: true
        visible: !ui.hintsVerbose && !edo.readyToSign && edo.blocker !== ""
        text: edo.blocker
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(12)
        color: ui.palette.warning
    }

    // Closing, printing, invoicing and refusing at the left; signing at the
    // right end, or on a line of its own when the page is narrow.
    WrappingRow {
        objectName: "actionRow"
        spacing: 8

        ActionButton {
            objectName: "closeDocument"
            text: "Закрыть документ"
            height: card.sc(46)
            onClicked: edo.close()
        }
        ActionButton {
            objectName: "printForm"
            text: "Печатная форма"
            height: card.sc(46)
            onClicked: card.screen.dialog("printDialog").show()
        }
        ActionButton {
            objectName: "invoice"
            text: "Счёт на оплату"
            height: card.sc(46)
            onClicked: card.screen.dialog("invoiceDialog").show()
        }
        ActionButton {
            objectName: "rejectDocument"
            text: "Отклонить"
            height: card.sc(46)
            enabled: card.answerable
            onClicked: {
                const reject = card.screen.dialog("rejectDialog")
                reject.fromList = false
                reject.show()
            }
        }

        trailing: [
            ActionButton {
                objectName: "signWithoutMapping"
                visible: !edo.readyToSign && edo.signableUnmapped > 0
                enabled: card.answerable
                text: "Подписать без сопоставления"
                height: card.sc(46)
                onClicked: card.screen.dialog("unmappedSignDialog").open()
            },
            ActionButton {
                objectName: "signAndSend"
                primary: true
                enabled: edo.readyToSign && card.answerable
                text: "Подписать и отправить"
                height: card.sc(46)
                onClicked: edo.signAndSend()
            }
        ]
    }
}
