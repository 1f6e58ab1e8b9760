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
    // Without room for all of them the row leaves out «Посмотреть» beside
    // the main button, which opens the same document.
    readonly property real actionsWidth: {
        let sum = 0
        for (const item of [statusChip, unsentChip, resendButton, cancelChip, deliverButton, rejectButton, mainButton])
            sum += item.wanted ? item.implicitWidth + 8 : 0
        return sum + (waiting ? viewButton.implicitWidth + 8 : 0)
    }
    readonly property bool compact: actionsWidth > width - 22 - sc(160)

    function sc(n) { return Math.round(n * ui.fontScale) }

    objectName: "docRow_" + index
    height: sc(70)
    radius: 10
    color: doc.isNew ? ui.palette.field : "transparent"
    border.width: (doc.urgent || doc.isNew) ? 1 : 0
    border.color: doc.urgent ? ui.palette.danger : ui.palette.accent

    // The kind, number and date take the whole top line, so that they stay
    // whole at every window and text size; the deadline, the supplier, the
    // chips and the buttons share the line below.
    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 10
        anchors.topMargin: row.sc(4)
        anchors.bottomMargin: row.sc(4)
        spacing: 0

        PlainLabel {
            objectName: "docTitle"
            Layout.fillWidth: true
            text: (row.doc.type || "") + " № " + (row.doc.number || "") + " от " + (row.doc.date || "")
            font.pixelSize: row.sc(13)
            font.bold: true
            color: ui.palette.text
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            // Gives way first: its lines are cut before any button narrows.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                spacing: 1
                PlainLabel {
                    objectName: "docDeadline"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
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
                    Layout.minimumWidth: 0
                    text: (row.doc.supplier || "") + "   ·   позиций: " + (row.doc.lines || 0)
                          + (row.doc.marking ? "   ·   с маркировкой" : "")
                          + ((edo.multiOperator && edo.operatorFilter === "") ? "   ·   " + (row.doc.operatorName || "") : "")
                    font.pixelSize: row.sc(11)
                    color: ui.palette.muted
                    elide: Text.ElideRight
                }
            }

            StatusChip {
                id: statusChip
                objectName: "docStatus"
                readonly property bool wanted: true
                visible: wanted
                Layout.minimumWidth: implicitWidth
                status: row.status
                title: row.doc.statusTitle || ""
            }
            StatusChip {
                id: unsentChip
                objectName: "docUnsentChip"
                readonly property bool wanted: row.doc.unsent === true
                visible: wanted
                Layout.minimumWidth: implicitWidth
                status: "error"
                title: "подпись не отправлена"
            }
            ActionButton {
                id: resendButton
                objectName: "docResend"
                readonly property bool wanted: row.doc.unsent === true
                visible: wanted
                // Narrowed, the caption wraps rather than run out of the row.
                Layout.minimumWidth: Math.min(implicitWidth, row.sc(90))
                text: "Отправить"
                Layout.preferredHeight: row.sc(40)
                onClicked: row.screen.resendSignature(row.doc.id)
            }
            StatusChip {
                id: cancelChip
                objectName: "docCancelChip"
                readonly property bool wanted: row.doc.cancelOffer === true
                visible: wanted
                Layout.minimumWidth: implicitWidth
                status: "error"
                title: "просят аннулировать"
            }
            ActionButton {
                id: deliverButton
                objectName: "docDeliver"
                readonly property bool wanted: row.doc.undelivered === true && row.doc.unsent !== true
                visible: wanted
                // Narrowed, the caption wraps rather than run out of the row.
                Layout.minimumWidth: Math.min(implicitWidth, row.sc(90))
                text: "Товары в каталог"
                Layout.preferredHeight: row.sc(40)
                onClicked: row.screen.deliverSigned(row.doc.id)
            }
            ActionButton {
                id: rejectButton
                objectName: "docReject"
                readonly property bool wanted: !row.finalStatus && row.doc.unsent !== true
                visible: wanted
                // Narrowed, the caption wraps rather than run out of the row.
                Layout.minimumWidth: Math.min(implicitWidth, row.sc(90))
                text: "Отклонить"
                Layout.preferredHeight: row.sc(40)
                onClicked: row.screen.rejectFromList(row.doc.id)
            }
            ActionButton {
                id: viewButton
                objectName: "docView"
                readonly property bool wanted: row.waiting && !row.compact
                visible: wanted
                // Narrowed, the caption wraps rather than run out of the row.
                Layout.minimumWidth: Math.min(implicitWidth, row.sc(90))
                text: "Посмотреть"
                Layout.preferredHeight: row.sc(40)
                onClicked: row.screen.openDocument(row.doc.id)
            }
            ActionButton {
                id: mainButton
                objectName: "docMain"
                readonly property bool wanted: true
                visible: wanted
                // Narrowed, the caption wraps rather than run out of the row.
                Layout.minimumWidth: Math.min(implicitWidth, row.sc(90))
                text: !row.waiting ? "Посмотреть" : row.status === "received" ? "Принять товар" : "Продолжить приёмку"
                primary: row.waiting && row.doc.unsent !== true
                Layout.preferredHeight: row.sc(40)
                onClicked: row.screen.openDocument(row.doc.id)
            }
        }
    }
}
