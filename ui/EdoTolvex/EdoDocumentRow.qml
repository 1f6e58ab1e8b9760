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
    // The width of a line of the row, inside its margins.
    readonly property real lineWidth: width - 22
    // The chips and buttons the row wants, «Посмотреть» beside the main
    // button included, each with the spacing after it.
    readonly property real actionsWidth: {
        let sum = 0
        for (const item of [statusChip, unsentChip, resendButton, cancelChip, deliverButton, rejectButton, mainButton])
            sum += item.wanted ? item.implicitWidth + 8 : 0
        return sum + (waiting ? viewButton.implicitWidth + 8 : 0)
    }
    // Without room for them beside the deadline and the supplier, the chips
    // and buttons go below them, on lines of their own; when they do not
    // fit on one such line either, the row leaves out «Посмотреть», which
    // opens the same document as the main button.
    readonly property bool wrapped: actionsWidth > lineWidth - sc(160)
    readonly property bool compact: actionsWidth > lineWidth
    readonly property real shownWidth: actionsWidth - (compact && waiting ? viewButton.implicitWidth + 8 : 0)

    // The deadline's and the supplier's lines.
    readonly property real infoHeight: (deadlineLabel.visible ? deadlineLabel.implicitHeight + 1 : 0)
                                       + supplierLabel.implicitHeight

    function sc(n) { return Math.round(n * ui.fontScale) }

    objectName: "docRow_" + index
    height: wrapped ? actions.y + actions.height + sc(6) : sc(70)
    radius: 10
    color: doc.isNew ? ui.palette.field : "transparent"
    border.width: (doc.urgent || doc.isNew) ? 1 : 0
    border.color: doc.urgent ? ui.palette.danger : ui.palette.accent

    // The kind, number and date take the whole top line, so that they stay
    // whole at every window and text size; the deadline and the supplier
    // share the line below with the chips and buttons, or stand above them
    // when they do not fit beside.
    PlainLabel {
        id: title
        objectName: "docTitle"
        x: 12
        y: row.sc(4)
        width: row.lineWidth
        text: (row.doc.type || "") + " № " + (row.doc.number || "") + " от " + (row.doc.date || "")
        font.pixelSize: row.sc(13)
        font.bold: true
        color: ui.palette.text
        elide: Text.ElideRight
    }

    // Gives way first: its lines are cut before the buttons move below.
    ColumnLayout {
        id: info
        // From the labels' own heights, known at once, rather than the
        // layout's, which follows a frame later.
        height: row.infoHeight
        x: 12
        width: row.wrapped ? row.lineWidth : Math.max(0, row.lineWidth - actions.width - 8)
        y: row.wrapped ? title.y + title.height + 1
                       : title.y + title.height + Math.max(0, (row.sc(70) - row.sc(4) - title.y - title.height - height) / 2)
        spacing: 1
        PlainLabel {
            id: deadlineLabel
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
            id: supplierLabel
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

    // On one line at the right beside the texts; below them, as many lines
    // as they need, when they do not fit there.
    Flow {
        id: actions
        objectName: "docActions"
        x: 12 + row.lineWidth - width
        y: row.wrapped ? info.y + row.infoHeight + row.sc(4)
                       : title.y + title.height + Math.max(0, (row.sc(70) - row.sc(4) - title.y - title.height - height) / 2)
        // One line wide when they fit beside the texts (half a pixel spare
        // for the fractional widths).
        width: row.wrapped ? row.lineWidth : row.shownWidth - 8 + 0.5
        spacing: 8

        // As high as a button, so that the chip stands in the middle of its line.
        Item {
            visible: statusChip.wanted
            width: statusChip.implicitWidth
            height: row.sc(40)
            StatusChip {
                id: statusChip
                objectName: "docStatus"
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool wanted: true
                status: row.status
                title: row.doc.statusTitle || ""
            }
        }
        Item {
            visible: unsentChip.wanted
            width: unsentChip.implicitWidth
            height: row.sc(40)
            StatusChip {
                id: unsentChip
                objectName: "docUnsentChip"
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool wanted: row.doc.unsent === true
                status: "error"
                title: "подпись не отправлена"
            }
        }
        ActionButton {
            id: resendButton
            objectName: "docResend"
            readonly property bool wanted: row.doc.unsent === true
            visible: wanted
            text: "Отправить"
            height: row.sc(40)
            onClicked: row.screen.resendSignature(row.doc.id)
        }
        Item {
            visible: cancelChip.wanted
            width: cancelChip.implicitWidth
            height: row.sc(40)
            StatusChip {
                id: cancelChip
                objectName: "docCancelChip"
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool wanted: row.doc.cancelOffer === true
                status: "error"
                title: "просят аннулировать"
            }
        }
        ActionButton {
            id: deliverButton
            objectName: "docDeliver"
            readonly property bool wanted: row.doc.undelivered === true && row.doc.unsent !== true
            visible: wanted
            text: "Товары в каталог"
            height: row.sc(40)
            onClicked: row.screen.deliverSigned(row.doc.id)
        }
        ActionButton {
            id: rejectButton
            objectName: "docReject"
            // Only where a connection could send the refusal: not for a
            // document loaded from a file, nor one whose connection is gone.
            readonly property bool wanted: !row.finalStatus && row.doc.unsent !== true
                                           && row.screen.canAnswer(row.doc.operatorId)
            visible: wanted
            text: "Отклонить"
            height: row.sc(40)
            onClicked: row.screen.rejectFromList(row.doc.id)
        }
        ActionButton {
            id: viewButton
            objectName: "docView"
            readonly property bool wanted: row.waiting && !row.compact
            visible: wanted
            text: "Посмотреть"
            height: row.sc(40)
            onClicked: row.screen.openDocument(row.doc.id)
        }
        ActionButton {
            id: mainButton
            objectName: "docMain"
            readonly property bool wanted: true
            visible: wanted
            text: !row.waiting ? "Посмотреть" : row.status === "received" ? "Принять товар" : "Продолжить приёмку"
            primary: row.waiting && row.doc.unsent !== true
            height: row.sc(40)
            onClicked: row.screen.openDocument(row.doc.id)
        }
    }
}
