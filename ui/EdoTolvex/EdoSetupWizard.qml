import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The connection set-up wizard. For now a dialog with its title.
EdoDialog {
    id: wizard
    objectName: "setupWizard"

    function start() {
        open()
    }

    designWidth: 520

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            Layout.fillWidth: true
            text: "Мастер подключения"
            font.pixelSize: wizard.sc(16)
            font.bold: true
            color: ui.palette.text
        }
        ActionButton {
            objectName: "setupWizardClose"
            Layout.alignment: Qt.AlignRight
            Layout.preferredHeight: wizard.sc(42)
            text: "Закрыть"
            onClicked: wizard.close()
        }
    }
}
