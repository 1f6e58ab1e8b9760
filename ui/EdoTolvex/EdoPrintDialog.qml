import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The printed form of the open document on a white sheet, built anew at
// every opening; printing is left to the browser.
EdoDialog {
    id: dialog
    objectName: "printDialog"

    property string html: ""

    function show() {
        html = edo.printForm()
        open()
    }

    designWidth: 820
    buttons: buttonRow
    designHeight: 620
    padding: 16

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            text: "Печатная форма документа"
            font.pixelSize: dialog.sc(16)
            font.bold: true
            color: ui.palette.text
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "#ffffff"
            radius: 8
            border.width: 1
            border.color: ui.palette.line
            ScrollView {
                anchors.fill: parent
                anchors.margins: 10
                clip: true
                contentWidth: availableWidth
                TextEdit {
                    objectName: "printText"
                    width: parent.width
                    readOnly: true
                    textFormat: TextEdit.RichText
                    text: dialog.html
                    color: "#000000"
                    font.pixelSize: dialog.sc(12)
                    wrapMode: TextEdit.Wrap
                }
            }
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 8
            ActionButton {
                objectName: "printOpen"
                primary: true
                text: "Открыть в браузере для печати"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: edo.openPrintForm()
            }
            ActionButton {
                objectName: "printOperator"
                text: "Печатная форма оператора (PDF)"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: edo.openOperatorPrintForm(0)
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "printClose"
                text: "Закрыть"
                Layout.preferredHeight: dialog.sc(42)
                onClicked: dialog.close()
            }
        }
    }
}
