import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The bell of the window header: the count of unread notices and the log of
// every notice of the run, where a long operator error can be read to the
// end and copied.
Item {
    id: bell

    required property NoticeStack stack
    readonly property bool logOpen: log.opened
    readonly property alias logPopup: log
    readonly property bool unreadError: {
        const n = Math.min(stack.unread, stack.history.count)
        for (let i = 0; i < n; ++i) {
            if (stack.history.get(i).kind === "error")
                return true
        }
        return false
    }
    readonly property string badgeText: stack.unread > 99 ? "99+" : String(stack.unread)

    function sc(n) { return Math.round(n * ui.fontScale) }

    function openLog() {
        log.open()
    }

    function toggleLog() {
        if (log.opened)
            log.close()
        else
            log.open()
    }

    implicitWidth: sc(40)
    implicitHeight: sc(36)

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: (bellArea.containsMouse || log.opened) ? ui.palette.panel2 : "transparent"
        border.width: log.opened ? 1 : 0
        border.color: ui.palette.accent

        // Drawn rather than a bell character: the usual interface fonts
        // have no such glyph, and looking for one loaded a whole symbol
        // font at start.
        Item {
            id: bellIcon
            objectName: "bellIcon"
            readonly property real s: bell.sc(16)
            anchors.centerIn: parent
            width: s
            height: s

            Rectangle {
                x: (parent.s - width) / 2
                y: 0
                width: Math.round(parent.s * 0.18)
                height: width
                radius: width / 2
                color: ui.palette.text
            }
            Rectangle {
                id: dome
                x: (parent.s - width) / 2
                y: Math.round(parent.s * 0.1)
                width: Math.round(parent.s * 0.64)
                height: Math.round(parent.s * 0.62)
                radius: width / 2
                color: ui.palette.text
            }
            Rectangle {
                x: dome.x
                y: dome.y + dome.height / 2
                width: dome.width
                height: Math.round(parent.s * 0.78) - y
                color: ui.palette.text
            }
            Rectangle {
                x: 0
                y: Math.round(parent.s * 0.72)
                width: parent.s
                height: Math.max(2, Math.round(parent.s * 0.12))
                radius: height / 2
                color: ui.palette.text
            }
            Rectangle {
                x: (parent.s - width) / 2
                y: Math.round(parent.s * 0.86)
                width: Math.round(parent.s * 0.26)
                height: parent.s - y
                radius: height / 2
                color: ui.palette.text
            }
        }
    }

    Rectangle {
        objectName: "bellBadge"
        visible: bell.stack.unread > 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 1
        anchors.rightMargin: 1
        height: bell.sc(17)
        width: Math.max(height, badgeLabel.implicitWidth + 8)
        radius: height / 2
        color: bell.unreadError ? ui.palette.danger : ui.palette.accent

        PlainLabel {
            id: badgeLabel
            objectName: "bellBadgeText"
            anchors.centerIn: parent
            text: bell.badgeText
            color: "#ffffff"
            font.pixelSize: bell.sc(10)
            font.bold: true
        }
    }

    MouseArea {
        id: bellArea
        objectName: "bellButton"
        anchors.fill: parent
        hoverEnabled: true
        onContainsMouseChanged: if (containsMouse) tipLoader.active = true
        onClicked: bell.toggleLog()
    }

    // The tooltip is made the first time the pointer comes over the bell.
    Loader {
        id: tipLoader
        active: false
        sourceComponent: PlainToolTip {
            parent: bell
            visible: tipLoader.status === Loader.Ready && bellArea.containsMouse && !log.opened
            delay: 500
            text: "Уведомления"
        }
    }

    Popup {
        id: log
        objectName: "noticeLog"

        readonly property real windowHeight: bell.Window.window ? bell.Window.window.height : -1

        x: bell.width - width
        y: bell.height + 6
        width: bell.sc(480)
        height: Math.min(bell.sc(560), windowHeight >= 0 ? windowHeight - 90 : 560)
        padding: 8
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // The log's rows are made at its first opening.
        onAboutToShow: logContent.active = true
        onOpened: bell.stack.markRead()
        onClosed: bell.stack.markRead()

        background: Rectangle {
            radius: 12
            color: ui.palette.panel
            border.width: 1
            border.color: ui.palette.line
        }

        contentItem: Loader {
            id: logContent
            active: false
            sourceComponent: ColumnLayout {
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    PlainLabel {
                        objectName: "logTitle"
                        Layout.fillWidth: true
                        text: "Уведомления" + (bell.stack.history.count > 0 ? " · " + bell.stack.history.count : "")
                        font.pixelSize: bell.sc(14)
                        font.bold: true
                        color: ui.palette.text
                        elide: Text.ElideRight
                    }
                    ActionButton {
                        objectName: "logClear"
                        visible: bell.stack.history.count > 0
                        text: "Очистить"
                        Layout.preferredHeight: bell.sc(30)
                        Layout.preferredWidth: bell.sc(110)
                        onClicked: bell.stack.clearHistory()
                    }
                }

                PlainLabel {
                    objectName: "logEmpty"
                    Layout.fillWidth: true
                    Layout.margins: 10
                    visible: bell.stack.history.count === 0
                    text: "Пока ничего не было. Здесь остаются все уведомления с запуска программы — карточки внизу окна гаснут через 5 секунд."
                    wrapMode: Text.WordWrap
                    font.pixelSize: bell.sc(12)
                    color: ui.palette.muted
                }

                ListView {
                    id: logList
                    objectName: "logList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 6
                    boundsBehavior: Flickable.StopAtBounds
                    model: bell.stack.history
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    delegate: Rectangle {
                        id: entry
                        required property int index
                        required property string text
                        required property string kind
                        required property int times
                        required property string when
                        required property string day
                        readonly property bool fresh: index < bell.stack.unread

                        objectName: "logRow_" + index
                        width: logList.width - 10
                        height: entryBody.implicitHeight + 16
                        radius: 9
                        border.width: 1
                        border.color: ui.palette.line
                        color: fresh ? ui.palette.panel2 : ui.palette.bg

                        Rectangle {
                            x: 3
                            y: 3
                            width: 4
                            height: parent.height - 6
                            radius: 2
                            color: bell.stack.kindColor(entry.kind)
                        }

                        ColumnLayout {
                            id: entryBody
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 14
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2

                            PlainLabel {
                                objectName: "logHeading"
                                Layout.fillWidth: true
                                text: bell.stack.kindWord(entry.kind) + " · " + entry.day + " " + entry.when
                                      + (entry.times > 1 ? " · ×" + entry.times : "")
                                color: bell.stack.kindColor(entry.kind)
                                font.pixelSize: bell.sc(11)
                                font.bold: true
                            }
                            TextEdit {
                                objectName: "logText"
                                Layout.fillWidth: true
                                text: entry.text
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                color: ui.palette.text
                                selectionColor: ui.palette.accent
                                selectedTextColor: ui.palette.accentText
                                font.pixelSize: bell.sc(13)
                            }
                        }
                    }
                }
            }
        }
    }
}
