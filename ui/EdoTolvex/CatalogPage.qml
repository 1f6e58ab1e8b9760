import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The item catalog tab. For now one card; the catalog screen takes its place.
SettingsPage {
    SettingsCard {
        title: "Номенклатура"
        Label {
            Layout.fillWidth: true
            text: "Каталог товаров открывается здесь."
            font.pixelSize: Math.round(13 * ui.fontScale)
            color: ui.palette.muted
        }
    }
}
