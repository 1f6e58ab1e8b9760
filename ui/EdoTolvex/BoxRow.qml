import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One box of the switcher's list: name, subtitle, waiting documents and the
// copy button of its EDO requisites, which never picks the box.
Rectangle {
    id: row

    property string name: ""
    property string subtitle: ""
    property int pending: 0
    property int urgent: 0
    property bool chosen: false
    property string boxId: ""
    property string edoId: ""
    // False for the all-boxes row.
    property bool copyable: true

    signal picked()

    function sc(n) { return Math.round(n * ui.fontScale) }

    implicitHeight: sc(46)
    radius: 8
    color: chosen ? ui.palette.panel2 : pickArea.containsMouse ? ui.palette.bg : "transparent"
    border.width: chosen ? 1 : 0
    border.color: ui.palette.accent

    MouseArea {
        id: pickArea
        objectName: "boxRowPick"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: copyButton.visible ? copyButton.left : parent.right
        anchors.rightMargin: copyButton.visible ? 10 : 0
        hoverEnabled: true
        onClicked: row.picked()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8

        PlainLabel {
            Layout.preferredWidth: row.sc(14)
            text: row.chosen ? "✓" : ""
            color: ui.palette.accent
            font.bold: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            PlainLabel {
                objectName: "boxRowName"
                Layout.fillWidth: true
                text: row.name
                font.pixelSize: row.sc(13)
                color: ui.palette.text
                elide: Text.ElideRight
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                font.pixelSize: row.sc(11)
                color: ui.palette.muted
                elide: Text.ElideRight
            }
        }
        PlainLabel {
            objectName: "boxRowWaiting"
            visible: row.pending > 0
            text: row.urgent > 0 ? "срочно: " + row.urgent + " из " + row.pending : "ждут ответа: " + row.pending
            color: row.urgent > 0 ? ui.palette.danger : ui.palette.warning
            font.pixelSize: row.sc(11)
            font.bold: true
        }
        Item {
            Layout.preferredWidth: copyButton.visible ? copyButton.width : 0
        }
    }

    Rectangle {
        id: copyButton
        objectName: "boxRowCopy"
        visible: row.copyable && row.edoId !== ""
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: row.sc(30)
        height: row.sc(30)
        radius: 7
        color: copyArea.containsMouse ? ui.palette.panel : "transparent"
        border.width: copyArea.containsMouse ? 1 : 0
        border.color: ui.palette.line

        PlainLabel {
            anchors.centerIn: parent
            text: "⧉"
            font.pixelSize: row.sc(15)
            color: ui.palette.text
        }
        MouseArea {
            id: copyArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: edo.copyEdoRequisites(row.boxId)
        }
        PlainToolTip {
            visible: copyArea.containsMouse
            delay: 300
            text: "Скопировать реквизиты ЭДО (" + row.edoId + ")"
        }
    }
}
