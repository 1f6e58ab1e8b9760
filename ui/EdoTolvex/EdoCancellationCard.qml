import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The counterparty's cancellation offer and, after signing, the transfer of
// the marked goods to the marking system.
SettingsCard {
    id: card
    objectName: "cancellationCard"

    required property var screen
    readonly property var h: screen.header
    readonly property string st: h.status || ""
    readonly property bool marked: (h.markedLines || 0) > 0 && (st === "signed" || st === "completed" || st === "cancelled")
    // The last transfer answer; emptied on every change of the receipt.
    property var chz: ({})
    // The notification cards stand clear of the answer's buttons.
    KeepClearOfNotices { target: refuseButton }
    KeepClearOfNotices { target: agreeButton }

    Connections {
        target: edo
        function onReceiptChanged() { card.chz = ({}) }
    }

    title: h.cancelOffer === true ? "Контрагент предлагает аннулировать документ" : "После подписания"
    subtitle: h.cancelOffer === true
              ? "Согласие подписывается вашей ЭП, и документ теряет силу. Отказ уходит уточнением с причиной." : ""

    PlainLabel {
        objectName: "cancelText"
        Layout.fillWidth: true
        visible: card.h.cancelOffer === true || card.h.cancelByUs === true
        text: card.h.cancelByUs === true ? "Мы предложили аннулировать документ — ждём ответа контрагента."
              : "Причина: " + (card.h.cancelReason ? card.h.cancelReason : "не указана")
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(13)
        color: ui.palette.text
    }

    RowLayout {
        objectName: "cancelAnswer"
        visible: card.h.cancelOffer === true
        Layout.fillWidth: true
        spacing: 8
        TextField {
            id: reason
            objectName: "cancelReason"
            Layout.fillWidth: true
            Layout.preferredHeight: card.sc(38)
            placeholderText: "Причина отказа (для «Отказать»)"
            placeholderTextColor: ui.palette.muted
            color: ui.palette.text
            font.pixelSize: card.sc(13)
            leftPadding: 10
            background: Rectangle {
                radius: 8
                color: ui.palette.field
                border.width: reason.activeFocus ? 2 : 1
                border.color: reason.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        ActionButton {
            id: refuseButton
            objectName: "cancelRefuse"
            text: "Отказать"
            Layout.preferredHeight: card.sc(38)
            onClicked: edo.answerCancellation(false, reason.text)
        }
        ActionButton {
            id: agreeButton
            objectName: "cancelAgree"
            primary: true
            text: "Согласиться"
            Layout.preferredHeight: card.sc(38)
            onClicked: edo.answerCancellation(true, "")
        }
    }

    RowLayout {
        objectName: "chzRow"
        visible: card.marked
        Layout.fillWidth: true
        spacing: 8
        PlainLabel {
            objectName: "chzText"
            Layout.fillWidth: true
            text: {
                const c = card.chz
                if (c.ok === undefined)
                    return "Передача прав на маркированный товар в Честный знак"
                if (c.ok !== true)
                    return c.error || ""
                return (c.title || "") + (c.receiptId ? "   ·   квитанция " + c.receiptId : "")
                       + (c.details ? "\n" + c.details : "")
            }
            wrapMode: Text.WordWrap
            font.pixelSize: card.sc(13)
            color: (card.chz.state === "FAILED" || card.chz.state === "FAILED_TO_SEND" || card.chz.ok === false)
                   ? ui.palette.danger : card.chz.state === "SUCCESSFUL" ? ui.palette.success : ui.palette.text
        }
        ActionButton {
            objectName: "chzCheck"
            text: "Проверить в ЧЗ"
            Layout.preferredHeight: card.sc(38)
            onClicked: card.chz = edo.chzTransfer()
        }
    }
}
