import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A password, token or key. The stored value never comes back to the
// screen: the field starts empty and its placeholder says whether a value
// is stored. An empty commit leaves the stored value alone; "Стереть" asks
// for it to be removed.
RowLayout {
    id: row

    property string label: ""
    property bool isSet: false
    // The placeholder while nothing is stored.
    property string emptyPlaceholder: ""

    signal committed(string v)
    signal erase()

    function sc(n) { return Math.round(n * ui.fontScale) }

    spacing: 6

    TextFieldRow {
        id: input
        objectName: "secretInput"
        Layout.fillWidth: true
        label: row.label
        echoMode: TextInput.Password
        placeholder: row.isSet ? "значение сохранено — впишите новое, чтобы заменить" : row.emptyPlaceholder
        onCommitted: function (v) {
            if (v === "")
                return
            row.committed(v)
            input.text = ""
        }
    }
    ActionButton {
        objectName: "secretErase"
        visible: row.isSet
        Layout.alignment: Qt.AlignBottom
        Layout.preferredWidth: row.sc(90)
        Layout.preferredHeight: row.sc(38)
        font.pixelSize: row.sc(12)
        text: "Стереть"
        onClicked: row.erase()
    }
}
