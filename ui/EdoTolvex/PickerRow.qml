import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The choice of one object out of a list, by its key. The box shows exactly
// the chosen object: never another one in its place when the key is missing,
// and a new list never chooses by itself. Only the user's activation is
// reported, through picked(key).
ColumnLayout {
    id: row

    property string label: ""
    property var options: []
    property string current: ""
    property bool allowEmpty: false
    property string placeholder: "не выбрано"
    property string emptyText: "список пуст"
    property string missingText: "выбранное недоступно"
    readonly property var entries: {
        const list = []
        if (allowEmpty)
            list.push({ key: "", title: placeholder })
        const given = options || []
        for (let i = 0; i < given.length; ++i)
            list.push(given[i])
        return list
    }
    // The shown entry, -1 for none.
    property int shown: -1
    readonly property alias box: box

    signal picked(string key)

    function sc(n) { return Math.round(n * ui.fontScale) }

    function syncIndex() {
        let found = -1
        for (let i = 0; i < entries.length; ++i) {
            if (String(entries[i].key) === current) {
                found = i
                break
            }
        }
        if (current === "" && !allowEmpty)
            found = -1
        shown = found
        if (box.currentIndex !== found)
            box.currentIndex = found
    }

    function closedText() {
        if (!box.enabled)
            return emptyText
        if (shown >= 0)
            return entries[shown].title || ""
        if (current !== "")
            return missingText
        return placeholder
    }

    spacing: 2
    Layout.minimumWidth: sc(140)

    onCurrentChanged: syncIndex()
    onEntriesChanged: syncIndex()
    Component.onCompleted: syncIndex()

    PlainLabel {
        objectName: "pickerLabel"
        Layout.fillWidth: true
        visible: row.label !== ""
        text: row.label
        font.pixelSize: row.sc(11)
        color: ui.palette.muted
        elide: Text.ElideRight
    }

    ComboBox {
        id: box
        objectName: "pickerBox"
        Layout.fillWidth: true
        Layout.preferredHeight: row.sc(38)
        model: row.entries.length
        enabled: row.entries.length > 0
        opacity: enabled ? 1.0 : 0.5
        font.pixelSize: row.sc(13)
        // Keyboard steps in the closed box and clicks in the list alike.
        onActivated: function (index) {
            const key = String(row.entries[index] ? row.entries[index].key : "")
            row.picked(key)
            // The owner's answer comes back through `current`.
            row.syncIndex()
        }

        contentItem: PlainLabel {
            objectName: "pickerText"
            leftPadding: 10
            rightPadding: row.sc(24)
            text: row.closedText()
            font: box.font
            color: (!box.enabled || row.shown < 0) ? ui.palette.muted : ui.palette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        indicator: Canvas {
            x: box.width - width - 10
            y: (box.height - height) / 2
            width: row.sc(11)
            height: row.sc(7)
            contextType: "2d"
            property color tone: ui.palette.muted
            onToneChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.moveTo(0, 0)
                ctx.lineTo(width, 0)
                ctx.lineTo(width / 2, height)
                ctx.closePath()
                ctx.fillStyle = tone
                ctx.fill()
            }
        }

        background: Rectangle {
            radius: 8
            color: ui.palette.field
            border.width: box.activeFocus ? 2 : 1
            border.color: box.activeFocus ? ui.palette.accent : ui.palette.line
        }

        delegate: ItemDelegate {
            id: entry
            required property int index
            readonly property var record: row.entries[index] || ({})
            readonly property bool hasSubtitle: (record.subtitle || "") !== ""
            objectName: "pickerEntry_" + index
            width: box.width - 8
            height: row.sc(hasSubtitle ? 46 : 34)
            padding: 0
            highlighted: box.highlightedIndex === index
            background: Rectangle {
                radius: 8
                color: (entry.highlighted || entry.hovered) ? ui.palette.panel2 : "transparent"
            }
            contentItem: Item {
                PlainLabel {
                    id: entryTitle
                    objectName: "pickerEntryTitle"
                    x: 10
                    width: parent.width - 20
                    y: entry.hasSubtitle ? row.sc(4) : (parent.height - height) / 2
                    text: entry.record.title || ""
                    font.pixelSize: row.sc(12)
                    color: entry.record.warn ? ui.palette.danger : ui.palette.text
                    elide: Text.ElideRight
                }
                PlainLabel {
                    objectName: "pickerEntrySubtitle"
                    visible: entry.hasSubtitle
                    x: 10
                    width: parent.width - 20
                    anchors.top: entryTitle.bottom
                    text: entry.record.subtitle || ""
                    font.pixelSize: row.sc(10)
                    color: ui.palette.muted
                    elide: Text.ElideRight
                }
            }
        }

        popup: Popup {
            objectName: "pickerPopup"
            y: box.height + 2
            width: box.width
            padding: 4
            implicitHeight: Math.min(listView.contentHeight + 8, row.sc(320))
            contentItem: ListView {
                id: listView
                clip: true
                implicitHeight: contentHeight
                model: box.popup.visible ? box.delegateModel : null
                currentIndex: box.highlightedIndex
                ScrollIndicator.vertical: ScrollIndicator {}
            }
            background: Rectangle {
                radius: 10
                color: ui.palette.panel
                border.width: 1
                border.color: ui.palette.line
            }
        }
    }
}
