import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The box the person works in, with the number of documents that wait in
// the other boxes. Its list picks a box, or all boxes for viewing only.
Rectangle {
    id: switcher

    readonly property var box: edo.currentBox
    readonly property var boxList: edo.boxes
    // Documents loaded from files: one more entry, when there are any.
    readonly property var fileBox: edo.fileBox
    readonly property bool hasFiles: fileBox.id !== undefined
    readonly property bool several: boxList.length > 1 || hasFiles
    readonly property bool all: several && edo.operatorFilter === ""
    readonly property int elsewhere: {
        if (all)
            return 0
        const current = edo.operatorFilter !== "" ? edo.operatorFilter
                                                  : (boxList.length === 1 ? boxList[0].id : "")
        let sum = 0
        for (let i = 0; i < boxList.length; ++i) {
            if (boxList[i].id !== current)
                sum += boxList[i].pending || 0
        }
        if (hasFiles && current !== fileBox.id)
            sum += fileBox.pending || 0
        return sum
    }
    readonly property alias list: listPopup
    // The least width that shows the box's name whole, on two lines where
    // it needs them (the longer line of a name split near its middle is at
    // most about six tenths of it).
    readonly property real wholeNameWidth: Math.min(implicitWidth,
                                                    implicitWidth - title.implicitWidth
                                                    + Math.ceil(title.implicitWidth * 0.6))

    function sc(n) { return Math.round(n * ui.fontScale) }

    function pick(id) {
        listPopup.close()
        edo.operatorFilter = id
    }

    visible: boxList.length > 0
    implicitWidth: Math.min(sc(420), content.implicitWidth + 24)
    implicitHeight: sc(40)
    radius: 9
    color: (several && area.containsMouse) ? ui.palette.panel2 : ui.palette.bg
    border.width: 1
    border.color: all ? ui.palette.warning : ui.palette.line

    MouseArea {
        id: area
        objectName: "boxSwitcherArea"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: listPopup.opened ? listPopup.close() : listPopup.open()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        spacing: 8

        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 0
            // A name too long for one line takes two, and the subtitle gives
            // way: a narrow header would otherwise cut the organisation to
            // «ООО «…», which names none.
            readonly property bool twoLines: title.lineCount > 1
            PlainLabel {
                id: title
                objectName: "boxSwitcherTitle"
                Layout.fillWidth: true
                text: switcher.all ? "Все ящики — только просмотр"
                                   : (switcher.box && switcher.box.name ? switcher.box.name : "Ящик не выбран")
                font.pixelSize: switcher.sc(13)
                font.bold: true
                color: ui.palette.text
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "boxSwitcherSubtitle"
                Layout.fillWidth: true
                text: switcher.all ? "Чтобы отправить или подписать, выберите ящик"
                                   : (switcher.box && switcher.box.subtitle ? switcher.box.subtitle : "")
                visible: text !== "" && !texts.twoLines
                font.pixelSize: switcher.sc(11)
                color: ui.palette.muted
                elide: Text.ElideRight
            }
        }
        Rectangle {
            objectName: "boxSwitcherElsewhere"
            visible: switcher.elsewhere > 0
            implicitHeight: switcher.sc(20)
            implicitWidth: elsewhereText.implicitWidth + 14
            radius: height / 2
            color: ui.palette.warning
            PlainLabel {
                id: elsewhereText
                anchors.centerIn: parent
                text: "ещё " + switcher.elsewhere
                color: "#1b1b1b"
                font.pixelSize: switcher.sc(11)
                font.bold: true
            }
        }
        PlainLabel {
            objectName: "boxSwitcherMark"
            visible: switcher.several
            text: "▾"
            font.pixelSize: switcher.sc(14)
            color: ui.palette.muted
        }
    }

    Popup {
        id: listPopup
        objectName: "boxList"
        y: switcher.height + 4
        // Never wider than the window, and pushed inside it: at a large text
        // size the list is wider than the switcher.
        width: Math.min(Math.max(switcher.width, switcher.sc(420)),
                        Overlay.overlay ? Overlay.overlay.width - 2 * margins : switcher.sc(420))
        margins: 8
        padding: 6
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // The list is made at its first opening.
        onAboutToShow: listContent.active = true

        background: Rectangle {
            color: ui.palette.panel
            radius: 10
            border.width: 1
            border.color: ui.palette.line
        }

        contentItem: Loader {
            id: listContent
            active: false
            sourceComponent: ColumnLayout {
                spacing: 2

                PlainLabel {
                    objectName: "boxListHeading"
                    Layout.fillWidth: true
                    Layout.margins: 6
                    text: switcher.several ? "Выберите ящик, в котором работаете"
                                           : "Ящик один. Второй добавляется в «Настройки → ЭДО»."
                    font.pixelSize: switcher.sc(11)
                    color: ui.palette.muted
                    wrapMode: Text.WordWrap
                }
                Repeater {
                    model: switcher.boxList.length
                    delegate: BoxRow {
                        required property int index
                        readonly property var record: switcher.boxList[index] || ({})
                        objectName: "boxRow_" + index
                        Layout.fillWidth: true
                        name: record.name || ""
                        subtitle: record.subtitle || ""
                        pending: record.pending || 0
                        urgent: record.urgent || 0
                        boxId: record.id || ""
                        edoId: record.edoId || ""
                        chosen: edo.operatorFilter === boxId
                        onPicked: switcher.pick(boxId)
                    }
                }
                BoxRow {
                    objectName: "boxRowFiles"
                    Layout.fillWidth: true
                    visible: switcher.hasFiles
                    name: switcher.fileBox.name || ""
                    subtitle: switcher.fileBox.subtitle || ""
                    pending: switcher.fileBox.pending || 0
                    urgent: switcher.fileBox.urgent || 0
                    boxId: switcher.fileBox.id || ""
                    copyable: false
                    chosen: edo.operatorFilter === boxId
                    onPicked: switcher.pick(boxId)
                }
                Rectangle {
                    Layout.fillWidth: true
                    visible: switcher.several
                    implicitHeight: 1
                    color: ui.palette.line
                }
                BoxRow {
                    objectName: "boxRowAll"
                    Layout.fillWidth: true
                    visible: switcher.several
                    name: "Все ящики сразу"
                    subtitle: "Только просмотр: при отправке программа спросит ящик"
                    copyable: false
                    chosen: edo.operatorFilter === ""
                    onPicked: switcher.pick("")
                }
            }
        }
    }
}
