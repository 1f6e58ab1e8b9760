import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings tab. For now one card; the settings frame takes its place.
SettingsPage {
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
    UpdatePage {}
}
