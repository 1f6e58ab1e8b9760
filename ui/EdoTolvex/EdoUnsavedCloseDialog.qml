import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The question before closing a document whose last changes could not be
// saved: they exist only on the screen, and closing discards them.
EdoDialog {
    id: dialog
    objectName: "unsavedCloseDialog"

    designWidth: 520
    buttons: buttonRow

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            Layout.fillWidth: true
            text: "Закрыть без сохранения?"
            font.pixelSize: dialog.sc(15)
            font.bold: true
            wrapMode: Text.WordWrap
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "unsavedText"
            Layout.fillWidth: true
            text: "Последние изменения приёмки не записаны в базу программы и есть только на экране. "
                  + "Если закрыть документ, они пропадут. Причина: " + edo.saveError
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "unsavedStay"
                primary: true
                text: "Остаться в документе"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: dialog.close()
            }
            ActionButton {
                objectName: "unsavedDiscard"
                text: "Закрыть без сохранения"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: {
                    dialog.close()
                    edo.discardAndClose()
                }
            }
        }
    }
}
