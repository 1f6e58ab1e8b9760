import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Rejects the open document with a reason. Opened from a list row, every
// way of closing it brings the person back to the list.
EdoDialog {
    id: dialog
    objectName: "rejectDialog"

    property bool fromList: false

    function show() {
        reason.text = ""
        open()
        reason.forceActiveFocus()
    }

    designWidth: 520
    onClosed: {
        if (fromList && edo.opened)
            edo.close()
        fromList = false
    }

    contentItem: ColumnLayout {
        spacing: 10
        PlainLabel {
            Layout.fillWidth: true
            text: "Отклонить документ"
            font.pixelSize: dialog.sc(15)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "rejectText"
            Layout.fillWidth: true
            text: (edo.header.number ? "УПД № " + edo.header.number + ". " : "")
                  + "Поставщику уйдёт уведомление об уточнении с причиной — он выпустит исправленный УПД. Исправление относится к исходному периоду: если он закрыт, потребуется корректировка отчётности."
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        TextField {
            id: reason
            objectName: "rejectReason"
            Layout.fillWidth: true
            Layout.preferredHeight: dialog.sc(38)
            placeholderText: "Что именно нужно исправить"
            placeholderTextColor: ui.palette.muted
            color: ui.palette.text
            font.pixelSize: dialog.sc(13)
            leftPadding: 10
            // Enter sends the reason, as the button does.
            onAccepted: {
                if (send.enabled)
                    send.clicked()
            }
            background: Rectangle {
                radius: 8
                color: ui.palette.field
                border.width: reason.activeFocus ? 2 : 1
                border.color: reason.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ActionButton {
                objectName: "rejectCancel"
                text: "Отмена"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.sc(42)
                onClicked: dialog.close()
            }
            ActionButton {
                id: send
                objectName: "rejectSend"
                primary: true
                text: "Отправить"
                // A reason of blanks alone says nothing to the supplier.
                enabled: reason.text.trim() !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.sc(42)
                onClicked: {
                    const text = reason.text
                    edo.reject(text)
                    dialog.close()
                }
            }
        }
    }
}
