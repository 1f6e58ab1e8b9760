import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Runs an outward action in a definite box. In the all-boxes view it asks
// which box first; the chosen box becomes the current one before the action
// runs, so the action sees it.
Popup {
    id: dialog
    objectName: "boxAskDialog"
    // The notification cards stand clear of the whole question.
    KeepClearOfNotices { target: dialog.contentItem }

    property string what: ""
    property var action: null
    readonly property var boxList: edo.boxes

    function sc(n) { return Math.round(n * ui.fontScale) }

    function withBox(whatText, fn) {
        // Documents loaded from files are no box to send from.
        const inFiles = edo.operatorFilter === "file"
        if (inFiles && boxList.length === 1)
            edo.operatorFilter = boxList[0].id
        if (boxList.length <= 1 || (edo.operatorFilter !== "" && !inFiles)) {
            fn()
            return
        }
        what = whatText || ""
        action = fn
        open()
    }

    function choose(id) {
        edo.operatorFilter = id
        const waiting = action
        action = null
        close()
        if (waiting)
            waiting()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : 560, sc(560))
    padding: 18
    onClosed: action = null

    background: Rectangle {
        color: ui.palette.panel
        radius: 14
        border.width: 1
        border.color: ui.palette.line
    }

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            text: "Из какого ящика?"
            font.pixelSize: dialog.sc(18)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "boxAskText"
            Layout.fillWidth: true
            text: (dialog.what !== "" ? "«" + dialog.what + "» делается" : "Это делается")
                  + " от имени одной организации — её ящиком и её подписью. Дальше вы будете работать в выбранном ящике; сменить его можно вверху окна."
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        Repeater {
            model: dialog.boxList.length
            delegate: Rectangle {
                id: boxChoice
                required property int index
                readonly property var record: dialog.boxList[index] || ({})
                objectName: "boxAskRow_" + index
                Layout.fillWidth: true
                implicitHeight: dialog.sc(54)
                radius: 10
                color: choiceArea.containsMouse ? ui.palette.panel2 : ui.palette.bg
                border.width: 1
                border.color: choiceArea.containsMouse ? ui.palette.accent : ui.palette.line

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 0
                    PlainLabel {
                        Layout.fillWidth: true
                        text: boxChoice.record.name || ""
                        font.pixelSize: dialog.sc(14)
                        font.bold: true
                        color: ui.palette.text
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: boxChoice.record.subtitle || ""
                        font.pixelSize: dialog.sc(11)
                        color: ui.palette.muted
                        elide: Text.ElideRight
                    }
                }
                MouseArea {
                    id: choiceArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: dialog.choose(boxChoice.record.id)
                }
            }
        }
        ActionButton {
            objectName: "boxAskCancel"
            Layout.alignment: Qt.AlignRight
            Layout.preferredWidth: dialog.sc(140)
            Layout.preferredHeight: dialog.sc(38)
            text: "Отмена"
            onClicked: {
                dialog.action = null
                dialog.close()
            }
        }
    }
}
