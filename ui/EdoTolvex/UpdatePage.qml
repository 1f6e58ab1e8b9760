import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update section of the settings. For now the program's version; the
// update page takes its place.
SettingsCard {
    title: "Обновление"
    Label {
        Layout.fillWidth: true
        text: "Версия программы: " + updates.currentVersion
        font.pixelSize: Math.round(13 * ui.fontScale)
        color: ui.palette.muted
    }
}
