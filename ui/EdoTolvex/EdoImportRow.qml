import QtQuick
import QtQuick.Layouts

// A seller's title loaded from a file: its path typed, or chosen in the
// desktop's file chooser. Once the document is in, the row has done its
// work and says so through loaded().
RowLayout {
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

    spacing: 10

    TextFieldRow {
        id: pathRow
        objectName: "importField"
        Layout.fillWidth: true
        label: "Путь к файлу УПД (XML из личного кабинета оператора)"
        placeholder: "/home/user/edo/in/upd-4417.xml"
        onCommitted: function (v) { row.load(v) }
    }
    ActionButton {
        objectName: "importChooseFile"
        Layout.alignment: Qt.AlignBottom
        Layout.preferredHeight: row.sc(38)
        text: "Выбрать файл…"
        onClicked: chooser.openNear(pathRow.text)
    }
    FileChooser {
        id: chooser
        objectName: "importFileDialog"
        title: "Файл УПД"
        nameFilters: ["Документы XML (*.xml *.XML)", "Все файлы (*)"]
        onAccepted: row.load(pathOf(selectedFile))
    }
}
