import QtQuick
import QtQuick.Layouts

// A seller's title loaded from a file: its path typed, or chosen in the
// desktop's file chooser. Once the document is in, the row has done its
// work and says so through loaded().
ColumnLayout {
    id: row
    objectName: "importRow"

    readonly property alias field: pathRow
    readonly property alias chooser: chooser

    signal loaded()

    function sc(n) { return Math.round(n * ui.fontScale) }

    function load(path) {
        if (path === "" || !edo.importFile(path))
            return
        // Emptied, so that leaving the field does not load (and announce)
        // the same file again.
        pathRow.text = ""
        row.loaded()
    }

    spacing: 2

    // Over the field and the button, wrapped rather than cut short.
    PlainLabel {
        objectName: "importLabel"
        Layout.fillWidth: true
        text: "Путь к файлу УПД (XML из личного кабинета оператора)"
        wrapMode: Text.WordWrap
        font.pixelSize: row.sc(11)
        color: ui.palette.muted
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        TextFieldRow {
            id: pathRow
            objectName: "importField"
            Layout.fillWidth: true
            placeholder: "/home/user/edo/in/upd-4417.xml"
            onCommitted: function (v) { row.load(v) }
        }
        ActionButton {
            objectName: "importChooseFile"
            Layout.preferredHeight: row.sc(38)
            text: "Выбрать файл…"
            onClicked: chooser.openNear(pathRow.text)
        }
    }
    FileChooser {
        id: chooser
        objectName: "importFileDialog"
        title: "Файл УПД"
        nameFilters: ["УПД (*.xml *.XML)", "Все файлы (*)"]
        onAccepted: row.load(pathOf(selectedFile))
    }
}
