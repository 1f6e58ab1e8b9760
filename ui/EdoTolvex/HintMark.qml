import QtQuick
import QtQuick.Controls

// The "?" mark of a folded explanation: the text opens in a tooltip on
// hover, or stays open after a tap until the pointer leaves.
Item {
    id: mark

    property string text: ""
    property bool pinned: false
    readonly property bool tipOpen: tipLoader.item !== null && tipLoader.item.visible
    readonly property bool tipWanted: text !== "" && (area.containsMouse || pinned)
    onTipWantedChanged: if (tipWanted) tipLoader.active = true

    function sc(n) { return Math.round(n * ui.fontScale) }

    implicitWidth: sc(26)
    implicitHeight: sc(26)

    Rectangle {
        anchors.centerIn: parent
        width: mark.sc(18)
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: (area.containsMouse || mark.pinned) ? ui.palette.accent : ui.palette.line

        PlainLabel {
            anchors.centerIn: parent
            text: "?"
            font.bold: true
            font.pixelSize: mark.sc(11)
            color: (area.containsMouse || mark.pinned) ? ui.palette.accent : ui.palette.muted
        }
    }

    MouseArea {
        id: area
        objectName: "hintMarkArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: mark.pinned = !mark.pinned
        onExited: mark.pinned = false
    }

    // The tooltip is made the first time it is wanted.
    Loader {
        id: tipLoader
        active: false
        sourceComponent: PlainToolTip {
            id: tip
            objectName: "hintTip"
            parent: mark
            // Shown once made, so that the delay counts from then.
            visible: tipLoader.status === Loader.Ready && mark.tipWanted
            delay: mark.pinned ? 0 : 300
            contentWidth: Math.min(Math.ceil(tipMetrics.advanceWidth) + 1, mark.sc(380))

            TextMetrics {
                id: tipMetrics
                font.pixelSize: mark.sc(12)
                text: mark.text
            }

            contentItem: PlainLabel {
                text: mark.text
                wrapMode: Text.WordWrap
                font.pixelSize: mark.sc(12)
                color: ui.palette.text
            }

            background: Rectangle {
                color: ui.palette.panel
                border.width: 1
                border.color: ui.palette.line
                radius: 8
            }
        }
    }
}
