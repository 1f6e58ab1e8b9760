import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One incoming document: kind, number and date, the answer deadline, the
// supplier, its status chips and buttons.
Rectangle {
    id: row

    required property var screen
    required property int index
    readonly property var doc: screen.filteredDocs[index] || ({})
    readonly property string status: doc.status || ""
    readonly property bool waiting: screen.isWaiting(status)
    readonly property bool finalStatus: status === "signed" || status === "rejected" || status === "completed"
                                        || status === "cancelled"
    readonly property string deadline: waiting ? screen.deadlineText(doc) : ""

    function sc(n) { return Math.round(n * ui.fontScale) }

    objectName: "docRow_" + index
    height: sc(70)
    radius: 10
    color: doc.isNew ? ui.palette.field : "transparent"
    border.width: (doc.urgent || doc.isNew) ? 1 : 0
    border.color: doc.urgent ? ui.palette.danger : ui.palette.accent

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 10
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            PlainLabel {
                objectName: "docTitle"
                Layout.fillWidth: true
                text: (row.doc.type || "") + " № " + (row.doc.number || "") + " от " + (row.doc.date || "")
                font.pixelSize: row.sc(13)
                font.bold: true
                color: ui.palette.text
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "docDeadline"
                Layout.fillWidth: true
                visible: row.deadline !== ""
                text: row.deadline
                font.pixelSize: row.sc(11)
                font.bold: row.doc.urgent === true || row.doc.overdue === true
                color: (row.doc.urgent || row.doc.overdue) ? ui.palette.danger : ui.palette.warning
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "docSupplier"
                Layout.fillWidth: true
                text: (row.doc.supplier || "") + "   ·   позиций: " + (row.doc.lines || 0)
                      + (row.doc.marking ? "   ·   с маркировкой" : "")
                      + ((edo.multiOperator && edo.operatorFilter === "") ? "   ·   " + (row.doc.operatorName || "") : "")
                font.pixelSize: row.sc(11)
                color: ui.palette.muted
                elide: Text.ElideRight
            }
        }

        StatusChip {
            objectName: "docStatus"
            status: row.status
            title: row.doc.statusTitle || ""
        }
        StatusChip {
            objectName: "docUnsentChip"
            visible: row.doc.unsent === true
            status: "error"
            title: "подпись не отправлена"
        }
        ActionButton {
            objectName: "docResend"
            visible: row.doc.unsent === true
            text: "Отправить"
            Layout.preferredHeight: row.sc(40)
            onClicked: row.screen.resendSignature(row.doc.id)
        }
        StatusChip {
            objectName: "docCancelChip"
            visible: row.doc.cancelOffer === true
            status: "error"
            title: "просят аннулировать"
        }
        ActionButton {
            objectName: "docDeliver"
            visible: row.doc.undelivered === true && row.doc.unsent !== true
            text: "Товары в каталог"
            Layout.preferredHeight: row.sc(40)
            onClicked: row.screen.deliverSigned(row.doc.id)
        }
        ActionButton {
            objectName: "docReject"
            visible: !row.finalStatus && row.doc.unsent !== true
            text: "Отклонить"
            Layout.preferredHeight: row.sc(40)
            onClicked: row.screen.rejectFromList(row.doc.id)
        }
        ActionButton {
            objectName: "docView"
            visible: row.waiting
            text: "Посмотреть"
            Layout.preferredHeight: row.sc(40)
            onClicked: row.screen.openDocument(row.doc.id)
        }
        ActionButton {
            objectName: "docMain"
            text: !row.waiting ? "Посмотреть" : row.status === "received" ? "Принять товар" : "Продолжить приёмку"
            primary: row.waiting && row.doc.unsent !== true
            Layout.preferredHeight: row.sc(40)
            onClicked: row.screen.openDocument(row.doc.id)
        }
    }
}
