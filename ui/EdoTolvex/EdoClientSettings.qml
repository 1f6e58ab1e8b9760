import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings tab. For now one card over the update section; the settings
// frame with its list of sections takes its place.
ColumnLayout {
    spacing: 0

    SettingsCard {
        title: "Настройки"
        Label {
            Layout.fillWidth: true
            text: "Подключения, подписи и оформление настраиваются здесь."
            font.pixelSize: Math.round(13 * ui.fontScale)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
    }
    UpdatePage {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.topMargin: 14
    }
}
