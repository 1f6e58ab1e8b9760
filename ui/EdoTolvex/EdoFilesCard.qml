import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Incoming files: contracts, acts, letters and scans, some waiting for our
// signature, with one refusal field open at a time.
SettingsCard {
    id: card
    objectName: "filesCard"

    required property var screen
    // Id of the one file whose refusal field is open; -1 for none.
    property var declineId: -1

    title: "Входящие файлы" + (edo.filesPending > 0 ? " · ждут подписи: " + edo.filesPending : "")
    subtitle: "Договоры, акты, письма и сканы от контрагентов. Файл сохраняется в «Документы\\Улмар ЭДО\\Входящие»."

    Repeater {
        model: card.screen.files.length
        delegate: ColumnLayout {
            id: fileRow
            required property int index
            readonly property var file: card.screen.files[index] || ({})
            readonly property bool waiting: file.status === "received" && file.signRequested === true
            readonly property bool declining: card.declineId === file.id
            objectName: "fileRow_" + index
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    PlainLabel {
                        objectName: "fileTitle"
                        Layout.fillWidth: true
                        text: (fileRow.file.title || "") + (fileRow.file.number ? "  ·  № " + fileRow.file.number : "")
                        font.pixelSize: card.sc(13)
                        font.bold: fileRow.waiting
                        color: ui.palette.text
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "fileSender"
                        Layout.fillWidth: true
                        text: (fileRow.file.sender || "")
                              + ((fileRow.file.senderInn && fileRow.file.senderInn !== fileRow.file.sender)
                                 ? "  ·  ИНН " + fileRow.file.senderInn : "")
                              + "  ·  " + (fileRow.file.receivedAt || "")
                              + ((edo.multiOperator && edo.operatorFilter === "") ? "  ·  " + (fileRow.file.operatorName || "") : "")
                        font.pixelSize: card.sc(11)
                        color: ui.palette.muted
                        elide: Text.ElideRight
                    }
                }
                StatusChip {
                    objectName: "fileStatus"
                    title: fileRow.file.statusTitle || ""
                    status: fileRow.file.status === "signed" ? "signed"
                          : fileRow.file.status === "rejected" ? "rejected"
                          : fileRow.waiting ? "to_accept" : "received"
                }
                ActionButton {
                    objectName: "fileOpen"
                    text: "Открыть"
                    Layout.preferredHeight: card.sc(40)
                    onClicked: card.screen.openIncomingFile(fileRow.file.id)
                }
                ActionButton {
                    objectName: "fileShow"
                    text: "В папке"
                    Layout.preferredHeight: card.sc(40)
                    onClicked: card.screen.showIncomingFile(fileRow.file.id)
                }
                ActionButton {
                    objectName: "fileReply"
                    visible: (fileRow.file.senderEdoId || "") !== ""
                    text: "Ответить файлом"
                    Layout.preferredHeight: card.sc(40)
                    onClicked: card.screen.sendTo(fileRow.file.senderEdoId)
                }
                ActionButton {
                    objectName: "fileDecline"
                    visible: fileRow.waiting
                    text: "Отказать"
                    Layout.preferredHeight: card.sc(40)
                    onClicked: card.declineId = fileRow.declining ? -1 : fileRow.file.id
                }
                ActionButton {
                    objectName: "fileSign"
                    visible: fileRow.waiting
                    primary: true
                    text: "Подписать"
                    Layout.preferredHeight: card.sc(40)
                    onClicked: card.screen.answerIncomingFile(fileRow.file.id, true, "")
                }
            }

            RowLayout {
                objectName: "fileDeclineRow"
                visible: fileRow.declining
                Layout.fillWidth: true
                spacing: 8
                TextFieldRow {
                    id: reason
                    objectName: "fileDeclineReason"
                    Layout.fillWidth: true
                    placeholder: "Причина отказа — её увидит отправитель"
                }
                ActionButton {
                    objectName: "fileDeclineSend"
                    text: "Отправить отказ"
                    enabled: reason.text.trim() !== ""
                    Layout.preferredHeight: card.sc(38)
                    onClicked: {
                        const id = fileRow.file.id
                        const text = reason.text
                        card.declineId = -1
                        card.screen.answerIncomingFile(id, false, text)
                    }
                }
            }
        }
    }
}
