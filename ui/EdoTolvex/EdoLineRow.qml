import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One line of the open document: goods with their catalog mapping, the
// document quantity, the accepted quantity (typed), the difference and the
// marks.
Rectangle {
    id: row

    required property var screen
    required property int index
    property bool editable: true
    // Read again on every change of the open document (lineCount notifies each one).
    readonly property var line: { edo.lineCount; return edo.lineAt(index) }

    function sc(n) { return Math.round(n * ui.fontScale) }

    objectName: "lineRow_" + index
    height: sc(52)
    radius: 8
    color: (screen.lastScan.lineNo !== undefined && screen.lastScan.lineNo === line.no) ? ui.palette.panel2 : "transparent"

    // A text typed and not committed is lost when the lines are rebuilt.
    onLineChanged: fact.text = line.qtyFact || ""

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "lineName"
                Layout.fillWidth: true
                text: row.line.no + ". " + (row.line.name || "")
                font.pixelSize: row.sc(12)
                color: ui.palette.text
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    objectName: "lineMapping"
                    Layout.maximumWidth: parent.width - (mapButton.visible ? mapButton.width + 6 : 0)
                    text: [row.line.gtin ? "GTIN " + row.line.gtin : "",
                           row.line.service ? "услуга: карточка в каталоге не нужна"
                           : row.line.mapped ? (row.line.item || "")
                           : "не сопоставлено с каталогом"].filter(function (t) { return t !== "" }).join("   ·   ")
                    font.pixelSize: row.sc(10)
                    color: (row.line.mapped || row.line.service) ? ui.palette.muted : ui.palette.accent
                    elide: Text.ElideRight
                }
                Button {
                    id: mapButton
                    objectName: "lineMap"
                    visible: row.line.service !== true
                    enabled: row.editable
                    text: row.line.mapped ? "Изменить" : "Сопоставить"
                    implicitWidth: row.sc(130)
                    implicitHeight: row.sc(24)
                    padding: 0
                    font.pixelSize: row.sc(11)
                    onClicked: row.screen.dialog("mapDialog").openFor(row.line.no, row.line.name || "")
                    background: Rectangle {
                        radius: 6
                        color: mapButton.down ? ui.palette.tilePressed : ui.palette.panel2
                        border.width: 1
                        border.color: ui.palette.line
                        opacity: mapButton.enabled ? 1.0 : 0.45
                    }
                    contentItem: Text {
                        text: mapButton.text
                        font: mapButton.font
                        color: ui.palette.text
                        opacity: mapButton.enabled ? 1.0 : 0.5
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
        Label {
            objectName: "lineDoc"
            Layout.preferredWidth: row.sc(80)
            horizontalAlignment: Text.AlignRight
            text: row.line.qtyDoc || ""
            font.pixelSize: row.sc(12)
            color: ui.palette.muted
        }
        TextField {
            id: fact
            objectName: "lineFact"
            Layout.preferredWidth: row.sc(110)
            Layout.preferredHeight: row.sc(34)
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: row.sc(13)
            color: ui.palette.text
            selectByMouse: true
            enabled: row.editable && !(edo.checkMode === "full" && row.line.marked === true)
            Component.onCompleted: text = row.line.qtyFact || ""
            onEditingFinished: edo.setFactQty(row.line.no, text)
            background: Rectangle {
                radius: 8
                color: fact.enabled ? ui.palette.field : ui.palette.panel
                border.width: fact.activeFocus ? 2 : 1
                border.color: fact.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        Label {
            objectName: "lineDelta"
            Layout.preferredWidth: row.sc(70)
            horizontalAlignment: Text.AlignRight
            text: row.line.hasDelta ? (row.line.delta || "") : "0"
            font.pixelSize: row.sc(12)
            font.bold: row.line.hasDelta === true
            color: !row.line.hasDelta ? ui.palette.muted : row.line.shortage ? ui.palette.danger : ui.palette.accent
        }
        Label {
            objectName: "lineMarks"
            Layout.preferredWidth: row.sc(90)
            horizontalAlignment: Text.AlignRight
            text: row.line.marksText || ""
            font.pixelSize: row.sc(11)
            color: row.line.volumeSort ? ui.palette.accent
                 : row.line.marked ? (row.line.scanned === row.line.expected ? ui.palette.success : ui.palette.text)
                 : ui.palette.muted
        }
    }
}
