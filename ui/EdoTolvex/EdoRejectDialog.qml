import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Rejects the open document with a reason. Opened from a list row, every
// way of closing it brings the person back to the list.
EdoDialog {
    id: dialog
    objectName: "rejectDialog"

    property bool fromList: false
    // The reason of a refusal that did not go out, shown as an error; the
    // typed reason stays for another try.
    property string error: ""
    property bool sending: false

    function show() {
        reason.text = ""
        error = ""
        open()
        reason.forceActiveFocus()
    }

    designWidth: 520
    buttons: buttonRow
    // The reason is typed there: the cards stand clear of it too.
    KeepClearOfNotices { target: reason }
    Connections {
        target: edo
        enabled: dialog.sending
        function onMessage(text) { dialog.error = text }
    }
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
            // A refusal cannot be taken back, and the key may already be
            // open: Enter only moves on to «Отправить», which is pressed on purpose.
            onAccepted: {
                if (send.enabled)
                    send.forceActiveFocus(Qt.TabFocusReason)
            }
            background: Rectangle {
                radius: 8
                color: ui.palette.field
                border.width: reason.activeFocus ? 2 : 1
                border.color: reason.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        PlainLabel {
            objectName: "rejectError"
            Layout.fillWidth: true
            visible: dialog.error !== ""
            text: dialog.error
            font.pixelSize: dialog.sc(12)
            font.bold: true
            color: ui.palette.danger
            wrapMode: Text.WordWrap
        }
        RowLayout {
            id: buttonRow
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
                // A refusal cannot be taken back: red, as is the signing
                // button of a refusal.
                danger: true
                text: "Отправить"
                // A reason of blanks alone says nothing to the supplier.
                enabled: reason.text.trim() !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.sc(42)
                onClicked: {
                    dialog.error = ""
                    dialog.sending = true
                    const sent = edo.reject(reason.text)
                    dialog.sending = false
                    if (sent)
                        dialog.close()
                }
            }
        }
    }
}
