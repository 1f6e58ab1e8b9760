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
    // What signing sends, as the controller decides it: "accept", "remarks",
    // "refuse", or empty while something is still to be decided.
    readonly property string answerKind: edo.answer.kind || ""
    // Every row of buttons of the card stands at its height.
    readonly property bool rowsSettled: actionRow.settled
    // The notification cards stand clear of every button of the card: a
    // notice must not hide closing, printing or invoicing either.
    KeepClearOfNotices { target: closeButton }
    KeepClearOfNotices { target: printButton }
    KeepClearOfNotices { target: invoiceButton }
    KeepClearOfNotices { target: rejectButton }
    KeepClearOfNotices { target: signUnmappedButton }
    KeepClearOfNotices { target: signButton }

    title: "Провести"
    subtitle: edo.readyToSign
              ? (answerKind === "refuse"
                 ? "Все решения приняты, и по ним документ будет отклонён: коды маркировки на ваш баланс не перейдут."
                 : "Расхождений нет или все решения приняты. Коды маркировки перейдут на ваш баланс сразу после подписания.")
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

    // What goes to the supplier when it is not a plain acceptance: said
    // before the PIN is asked, and never folded.
    PlainLabel {
        objectName: "answerLine"
        Layout.fillWidth: true
        visible: card.answerable && (card.answerKind === "refuse" || card.answerKind === "remarks")
        text: edo.answer.text || ""
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(13)
        font.bold: true
        color: card.answerKind === "refuse" ? ui.palette.danger : ui.palette.warning
    }

    // Closing, printing, invoicing and refusing at the left; signing at the
    // right end, or on a line of its own when the page is narrow.
    WrappingRow {
        id: actionRow
        objectName: "actionRow"
        spacing: 8

        ActionButton {
            id: closeButton
            objectName: "closeDocument"
            text: "Закрыть документ"
            height: card.sc(46)
            // Changes that could not be saved are not dropped without a question.
            onClicked: {
                if (edo.saveError !== "")
                    card.screen.dialog("unsavedCloseDialog").open()
                else
                    edo.close()
            }
        }
        ActionButton {
            id: printButton
            objectName: "printForm"
            text: "Печатная форма"
            height: card.sc(46)
            onClicked: card.screen.dialog("printDialog").show()
        }
        ActionButton {
            id: invoiceButton
            objectName: "invoice"
            text: "Счёт на оплату"
            height: card.sc(46)
            onClicked: card.screen.dialog("invoiceDialog").show()
        }
        ActionButton {
            id: rejectButton
            objectName: "rejectDocument"
            text: "Отклонить"
            height: card.sc(46)
            // Not offered when no connection could send the refusal.
            enabled: card.answerable && edo.header.canAnswer === true
            onClicked: {
                const reject = card.screen.dialog("rejectDialog")
                reject.fromList = false
                reject.show()
            }
        }

        trailing: [
            ActionButton {
                id: signUnmappedButton
                objectName: "signWithoutMapping"
                visible: !edo.readyToSign && edo.signableUnmapped > 0
                enabled: card.answerable
                text: "Подписать без сопоставления"
                height: card.sc(46)
                onClicked: card.screen.dialog("unmappedSignDialog").ask(true)
            },
            ActionButton {
                id: signButton
                objectName: "signAndSend"
                // A refusal is not the green button of an acceptance.
                primary: card.answerKind !== "refuse"
                danger: card.answerKind === "refuse"
                enabled: edo.readyToSign && card.answerable
                text: card.answerKind === "refuse" ? "Подписать и отправить отказ"
                    : card.answerKind === "remarks" ? "Подписать и отправить с замечаниями"
                    : "Подписать и отправить"
                height: card.sc(46)
                // A document made out to another buyer is signed after a question.
                onClicked: {
                    if ((edo.header.otherBuyer || "") !== "")
                        card.screen.dialog("unmappedSignDialog").ask(false)
                    else
                        edo.signAndSend()
                }
            }
        ]
    }
}
