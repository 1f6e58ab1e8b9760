import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Objects of the settings edited as rows: drop-downs and text fields per
// object, "Удалить" per row and an add button below. Rows repeat by count
// and read their item by position, so a new array of the same length keeps
// the rows (with the field being edited); the owner answers each signal and
// hands `items` back.
ColumnLayout {
    id: list

    property var fields: []
    property var items: []
    property string addText: "Добавить ещё"
    property string emptyHint: "Пока ничего не добавлено."
    property bool canRemoveLast: true
    readonly property var pickerFields: fieldsOfKind("picker")
    readonly property var textFields: fieldsOfKind("text")

    signal addRequested()
    signal removeRequested(string rowId)
    signal edited(string rowId, string field, string value)

    function sc(n) { return Math.round(n * ui.fontScale) }

    // Where a row's fields do not fit side by side, each takes a line of
    // its own, as wide as the list.
    readonly property bool stacked: {
        const need = function (list) {
            let sum = 0
            for (const f of list)
                sum += (f.width ? sc(f.width) : sc(200)) + 10
            return sum
        }
        return Math.max(need(pickerFields) + sc(110), need(textFields)) > width
    }

    function fieldsOfKind(kind) {
        const out = []
        const given = fields || []
        for (let i = 0; i < given.length; ++i) {
            const f = given[i]
            if ((f.kind || "picker") === kind && f.visible !== false)
                out.push(f)
        }
        return out
    }

    // A member as text; missing, empty, 0 and false read as nothing.
    function memberText(item, name) {
        const v = item ? item[name] : undefined
        if (v === undefined || v === null || v === "" || v === 0 || v === false)
            return ""
        return String(v)
    }

    spacing: 8

    PlainLabel {
        objectName: "pickerListEmpty"
        Layout.fillWidth: true
        visible: (list.items || []).length === 0
        text: list.emptyHint
        wrapMode: Text.WordWrap
        font.pixelSize: list.sc(12)
        color: ui.palette.muted
    }

    Repeater {
        objectName: "pickerListRows"
        model: (list.items || []).length
        delegate: Rectangle {
            id: card
            required property int index
            readonly property var item: (list.items || [])[index] || ({})
            readonly property string rowId: String(item.id !== undefined ? item.id : "")
            objectName: "pickerListRow_" + index
            Layout.fillWidth: true
            implicitHeight: rowColumn.implicitHeight + list.sc(20)
            color: ui.palette.bg
            radius: 10
            border.width: 1
            border.color: ui.palette.line

            ColumnLayout {
                id: rowColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: list.sc(10)
                spacing: 8

                GridLayout {
                    Layout.fillWidth: true
                    columns: list.stacked ? 1 : 99
                    columnSpacing: 10
                    rowSpacing: 8
                    Repeater {
                        model: list.pickerFields
                        delegate: PickerRow {
                            required property var modelData
                            objectName: "field_" + modelData.field
                            Layout.fillWidth: modelData.fill !== false || list.stacked
                            Layout.preferredWidth: modelData.width ? Math.round(modelData.width * ui.fontScale) : -1
                            label: modelData.label || ""
                            options: modelData.options || []
                            allowEmpty: modelData.allowEmpty === true
                            placeholder: modelData.placeholder || "не выбрано"
                            emptyText: modelData.emptyText || "список пуст"
                            current: list.memberText(card.item, modelData.field)
                            onPicked: function (key) { list.edited(card.rowId, modelData.field, key) }
                        }
                    }
                    Item {
                        visible: list.pickerFields.length === 0
                        Layout.fillWidth: true
                    }
                    ActionButton {
                        objectName: "removeRow"
                        visible: list.canRemoveLast || (list.items || []).length > 1
                        Layout.alignment: list.stacked ? Qt.AlignRight : Qt.AlignBottom
                        Layout.preferredWidth: list.sc(110)
                        Layout.preferredHeight: list.sc(38)
                        text: "Удалить"
                        onClicked: list.removeRequested(card.rowId)
                    }
                }

                GridLayout {
                    visible: list.textFields.length > 0
                    Layout.fillWidth: true
                    columns: list.stacked ? 1 : 99
                    columnSpacing: 10
                    rowSpacing: 8
                    Repeater {
                        model: list.textFields
                        delegate: TextFieldRow {
                            required property var modelData
                            objectName: "field_" + modelData.field
                            Layout.fillWidth: modelData.fill !== false || list.stacked
                            Layout.preferredWidth: modelData.width ? Math.round(modelData.width * ui.fontScale) : -1
                            label: modelData.label || ""
                            placeholder: modelData.placeholder || ""
                            value: list.memberText(card.item, modelData.field)
                            onCommitted: function (v) { list.edited(card.rowId, modelData.field, v) }
                        }
                    }
                }
            }
        }
    }

    ActionButton {
        objectName: "pickerListAdd"
        Layout.preferredWidth: list.sc(230)
        Layout.preferredHeight: list.sc(40)
        text: list.addText
        onClicked: list.addRequested()
    }
}
