import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The question before signing: a document whose lines are not all mapped to
// the own catalog (signed without mapping), or one made out to another
// buyer, whose warning the question repeats.
EdoDialog {
    id: dialog
    objectName: "unmappedSignDialog"

    // True: signing without mapping; false: the ordinary signing, asked
    // because the buyer is not our organisation.
    property bool withoutMapping: true
    readonly property string otherBuyer: edo.header.otherBuyer || ""
    // What the signing sends, as the controller decides it (see the actions card).
    readonly property string answerKind: edo.answer.kind || ""

    function ask(unmapped) {
        withoutMapping = unmapped
        open()
    }

    designWidth: 520
    buttons: buttonRow

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            objectName: "unmappedTitle"
            Layout.fillWidth: true
            text: dialog.withoutMapping ? "Подписать без сопоставления?" : "Подписать документ другого покупателя?"
            font.pixelSize: dialog.sc(15)
            font.bold: true
            wrapMode: Text.WordWrap
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "otherBuyerQuestion"
            Layout.fillWidth: true
            visible: dialog.otherBuyer !== ""
            text: dialog.otherBuyer
            font.pixelSize: dialog.sc(12)
            font.bold: true
            color: ui.palette.danger
            wrapMode: Text.WordWrap
        }
        PlainLabel {
            objectName: "unmappedText"
            Layout.fillWidth: true
            visible: dialog.withoutMapping
            // A refusal carries no title and makes no cards.
            text: "Не сопоставлено строк: " + edo.signableUnmapped + ". "
                  + (dialog.answerKind === "refuse"
                     ? "Для отказа сопоставление не нужно, и карточки по этим строкам не заводятся."
                     : "Поставщику уйдёт обычный титул покупателя — сопоставление на него не влияет. Для этих строк программа заведёт новые карточки по данным УПД (в кассе — в группе «Толвекс», цену продажи зададите сами). Если такой товар у вас уже есть, появится дубль — тогда лучше сначала сопоставить.")
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        PlainLabel {
            objectName: "unmappedAnswer"
            Layout.fillWidth: true
            visible: dialog.answerKind === "refuse" || dialog.answerKind === "remarks"
            text: edo.answer.text || ""
            font.pixelSize: dialog.sc(12)
            font.bold: true
            color: dialog.answerKind === "refuse" ? ui.palette.danger : ui.palette.warning
            wrapMode: Text.WordWrap
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "unmappedCancel"
                text: "Отмена"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: dialog.close()
            }
            ActionButton {
                objectName: "unmappedSign"
                primary: dialog.answerKind !== "refuse"
                danger: dialog.answerKind === "refuse"
                text: "Подписать"
                Layout.preferredHeight: dialog.sc(42)
                // Closed first, so that a PIN prompt is not covered by it.
                onClicked: {
                    dialog.close()
                    if (dialog.withoutMapping)
                        edo.signWithoutMapping()
                    else
                        edo.signAndSend()
                }
            }
        }
    }
}
