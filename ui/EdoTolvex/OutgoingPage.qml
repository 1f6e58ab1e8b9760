import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The outgoing tab. For now it holds the recipient that the other tabs hand
// over; the journal and the send form take its place.
SettingsPage {
    id: page

    property string recipient: ""

    signal openDocument(var docId)

    function startSend(gid) {
        boxAsk.withBox("Отправка документа", function () { page.recipient = gid || "" })
    }

    BoxAskDialog { id: boxAsk }

    SettingsCard {
        title: "Исходящие"
        Label {
            objectName: "outgoingRecipient"
            Layout.fillWidth: true
            text: page.recipient !== "" ? "Получатель: " + page.recipient : "Исходящих документов пока нет."
            font.pixelSize: Math.round(13 * ui.fontScale)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
    }
}
