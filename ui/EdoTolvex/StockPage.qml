import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The marking-system stock tab. For now one card with the load state; the
// stock screen takes its place.
SettingsPage {
    SettingsCard {
        title: "Остатки ЧЗ"
        Label {
            Layout.fillWidth: true
            text: stock.loading ? "Загрузка остатков идёт." : "Остатки открываются здесь."
            font.pixelSize: Math.round(13 * ui.fontScale)
            color: ui.palette.muted
        }
    }
}
