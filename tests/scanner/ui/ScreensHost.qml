import QtQuick
import QtQuick.Controls
import EdoTolvex

// A window holding the scanner screens as the settings frame places them:
// the card inside a titled settings card, and the one wizard dialog.
ApplicationWindow {
    id: window

    property alias wizard: wizard

    width: 1280
    height: 800
    visible: true
    title: "Сканер штрихкодов"
    color: ui.palette.bg

    Flickable {
        objectName: "page"
        anchors.fill: parent
        contentHeight: frame.height + 40
        clip: true

        Rectangle {
            id: frame
            x: Math.round((window.width - width) / 2)
            y: 20
            width: Math.min(900, window.width - 40)
            height: column.implicitHeight + 40
            radius: 12
            color: ui.palette.panel
            border.color: ui.palette.line

            Column {
                id: column
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 8

                Label {
                    text: "Сканер штрихкодов"
                    color: ui.palette.text
                    font.pixelSize: Math.round(18 * ui.fontScale)
                    font.bold: true
                }
                Label {
                    width: parent.width
                    text: "Программа принимает коды только с выбранного устройства. Мастер показывает коды, которые сформировал сам, — поэтому точно знает, что должно прийти, и называет причину расхождения."
                    color: ui.palette.muted
                    font.pixelSize: Math.round(13 * ui.fontScale)
                    wrapMode: Text.Wrap
                }
                Item {
                    width: 1
                    height: 6
                }
                ScannerCard {
                    width: parent.width
                    onOpenWizard: wizard.open()
                }
            }
        }
    }

    ScannerWizard {
        id: wizard
    }
}
