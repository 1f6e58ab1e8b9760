import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The contacts tab. For now it only marks itself loaded in the chosen box;
// the contacts book takes its place.
ColumnLayout {
    id: panel

    property bool loaded: false
    property int loads: 0

    signal sendFileTo(string gid)

    function reload() {
        boxAsk.withBox("Контрагенты", function () {
            panel.loads += 1
            panel.loaded = true
        })
    }

    spacing: 14

    Connections {
        target: edo
        function onOperatorsChanged() { panel.loaded = false }
    }

    BoxAskDialog { id: boxAsk }

    SettingsCard {
        title: "Контрагенты"
        Layout.leftMargin: 0
        Layout.rightMargin: 0
        Label {
            Layout.fillWidth: true
            text: "Список контрагентов пуст."
            font.pixelSize: Math.round(13 * ui.fontScale)
            color: ui.palette.muted
        }
    }
}
