import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled drop-down choice of one option by key. Options are maps
// {key, title, subtitle, warn}. An empty choice is offered when allowEmpty is
// set (and stands alone, as emptyText, when there are no options); a current
// key that is none of the options shows as missingText. picked(key) is sent
// only when the user chooses, never when `current` changes.
ColumnLayout {
    id: row

    property string label: ""
    property var options: []
    property string current: ""
    property bool allowEmpty: false
    property string placeholder: "не выбрано"
    property string emptyText: "список пуст"
    property string missingText: "выбранное недоступно"
    // The drop-down itself, for tests and screens that move the focus.
    readonly property alias box: combo

    signal picked(string key)

    function sc(n) { return Math.round(n * ui.fontScale) }

    readonly property var entries: {
        const list = []
        const opts = options || []
        if (opts.length === 0)
            list.push({ key: "", title: emptyText, subtitle: "", warn: false })
        else if (allowEmpty)
            list.push({ key: "", title: placeholder, subtitle: "", warn: false })
        for (let i = 0; i < opts.length; ++i)
            list.push(opts[i])
        if (current !== "" && !opts.some(o => o.key === current))
            list.push({ key: current, title: missingText, subtitle: "", warn: true })
        return list
    }
    readonly property int currentIndex: {
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].key === current)
                return i
        }
        return -1
    }

    spacing: 2
    Layout.minimumWidth: sc(120)

    Label {
        objectName: "rowLabel"
        Layout.fillWidth: true
        visible: row.label !== ""
        text: row.label
        font.pixelSize: row.sc(11)
        color: ui.palette.muted
        elide: Text.ElideRight
    }

    ComboBox {
        id: combo
        objectName: "pickerBox"
        Layout.fillWidth: true
        Layout.preferredHeight: row.sc(38)
        model: row.entries
        textRole: "title"
        currentIndex: row.currentIndex
        font.pixelSize: row.sc(13)
        onActivated: function (index) {
            const key = row.entries[index].key
            // The list follows `current` again, whatever the owner does with
            // the choice.
            currentIndex = Qt.binding(() => row.currentIndex)
            row.picked(key)
        }

        background: Rectangle {
            radius: 8
            color: ui.palette.field
            border.width: combo.activeFocus ? 2 : 1
            border.color: combo.activeFocus ? ui.palette.accent : ui.palette.line
        }
        contentItem: Text {
            objectName: "pickerText"
            leftPadding: 10
            rightPadding: combo.indicator.width + 6
            text: combo.currentIndex >= 0 ? row.entries[combo.currentIndex].title : ""
            font: combo.font
            color: combo.currentIndex >= 0 && row.entries[combo.currentIndex].warn ? ui.palette.warning
                                                                                  : ui.palette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        indicator: Text {
            x: combo.width - width - 10
            y: (combo.height - height) / 2
            text: "▾"
            color: ui.palette.muted
            font.pixelSize: row.sc(13)
        }
        delegate: ItemDelegate {
            id: option
            required property var modelData
            required property int index
            width: combo.width
            highlighted: combo.highlightedIndex === index
            contentItem: Column {
                spacing: 1
                Text {
                    width: parent.width
                    text: option.modelData.title
                    color: option.modelData.warn ? ui.palette.warning : ui.palette.text
                    font.pixelSize: row.sc(13)
                    font.bold: option.index === combo.currentIndex
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    visible: !!option.modelData.subtitle
                    text: option.modelData.subtitle || ""
                    color: ui.palette.muted
                    font.pixelSize: row.sc(11)
                    elide: Text.ElideRight
                }
            }
            background: Rectangle {
                color: option.highlighted ? ui.palette.tilePressed : ui.palette.panel
            }
        }
        popup.background: Rectangle {
            color: ui.palette.panel
            border.color: ui.palette.line
            radius: 8
        }
    }
}
