import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import EdoTolvex

// A window holding the scanner screens as the settings frame places them:
// the card inside the shared settings card, and the one wizard dialog.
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
        contentHeight: page.implicitHeight + 40
        clip: true

        ColumnLayout {
            id: page
            x: Math.round((window.width - width) / 2)
            y: 20
            width: Math.min(932, window.width - 8)

            SettingsCard {
                title: "Сканер штрихкодов"
                subtitle: "Программа принимает коды только с выбранного устройства. Мастер показывает коды, которые сформировал сам, — поэтому точно знает, что должно прийти, и называет причину расхождения."

                ScannerCard {
                    Layout.fillWidth: true
                    onOpenWizard: wizard.open()
                }
            }
        }
    }

    ScannerWizard {
        id: wizard
    }
}
