import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The question before signing a document whose lines are not all mapped to
// the own catalog.
EdoDialog {
    id: dialog
    objectName: "unmappedSignDialog"

    designWidth: 520

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            Layout.fillWidth: true
            text: "Подписать без сопоставления?"
            font.pixelSize: dialog.sc(15)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "unmappedText"
            Layout.fillWidth: true
            text: "Не сопоставлено строк: " + edo.signableUnmapped + ". "
                  + "Поставщику уйдёт обычный титул покупателя — сопоставление на него не влияет. Для этих строк программа заведёт новые карточки по данным УПД (в кассе — в группе «Толвекс», цену продажи зададите сами). Если такой товар у вас уже есть, появится дубль — тогда лучше сначала сопоставить."
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        RowLayout {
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
                primary: true
                text: "Подписать"
                Layout.preferredHeight: dialog.sc(42)
                // Closed first, so that a PIN prompt is not covered by it.
                onClicked: {
                    dialog.close()
                    edo.signWithoutMapping()
                }
            }
        }
    }
}
