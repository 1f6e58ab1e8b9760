import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A card of a settings or document screen: a heading line (title, "?" mark
// of the subtitle, badge, fold arrow) over its content column. A collapsible
// card folds on a click anywhere on its heading line.
Rectangle {
    id: card

    default property alias content: contentColumn.data
    property string title: ""
    property string subtitle: ""
    property bool collapsible: false
    property bool expanded: true
    property string badge: ""

    function sc(n) { return Math.round(n * ui.fontScale) }

    // Qt Quick Layouts 6.4 completes a layout without reading the layouts
    // inside it again: a row or column that changed after it was completed
    // but before the layout holding it was (a card made a slice at a time,
    // shown meanwhile as the document it shows opens) kept its old size for
    // good, and the card stood as if it had no content, or none of its
    // width. Once all is complete, every layout of the card is laid out
    // anew, and reads again every row and column it holds. The rows of a
    // list are made and laid out apart, as the page scrolls.
    Component.onCompleted: layAnew(inner)
    function layAnew(item) {
        if (item instanceof WindowedList)
            return
        const children = item.children
        for (let i = 0; i < children.length; ++i)
            layAnew(children[i])
        if (item instanceof ColumnLayout || item instanceof RowLayout) {
            item.spacing += 1
            item.spacing -= 1
        } else if (item instanceof GridLayout) {
            item.rowSpacing += 1
            item.rowSpacing -= 1
        }
    }

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    Layout.topMargin: 4
    implicitHeight: inner.implicitHeight + sc(32)
    color: ui.palette.panel
    border.width: 1
    border.color: ui.palette.line
    radius: 14

    ColumnLayout {
        id: inner
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: card.sc(16)
        spacing: 10

        Item {
            objectName: "cardHeading"
            Layout.fillWidth: true
            implicitHeight: heading.implicitHeight

            // Beneath the line's own items: the "?" mark keeps its presses.
            MouseArea {
                objectName: "cardFoldArea"
                anchors.fill: parent
                enabled: card.collapsible
                cursorShape: card.collapsible ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: card.expanded = !card.expanded
            }

            RowLayout {
                id: heading
                anchors.fill: parent
                spacing: 8

                // As wide as its text, and wrapped when the card is narrower.
                // Whole pixels: a fractional text width rounded down by the
                // layout would wrap the last word even in a wide card.
                PlainLabel {
                    objectName: "cardTitle"
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: card.title
                    wrapMode: Text.WordWrap
                    font.bold: true
                    font.pixelSize: card.sc(16)
                    color: ui.palette.text
                }
                HintMark {
                    objectName: "cardHintMark"
                    visible: !ui.hintsVerbose && card.subtitle !== ""
                    text: card.subtitle
                }
                PlainLabel {
                    objectName: "cardBadge"
                    visible: card.collapsible && card.badge !== ""
                    Layout.fillWidth: true
                    text: card.badge
                    font.pixelSize: card.sc(12)
                    color: ui.palette.muted
                    elide: Text.ElideRight
                }
                Item {
                    visible: !(card.collapsible && card.badge !== "")
                    Layout.fillWidth: true
                }
                PlainLabel {
                    objectName: "cardFoldArrow"
                    visible: card.collapsible
                    text: card.expanded ? "▾" : "▸"
                    font.pixelSize: card.sc(16)
                    color: ui.palette.muted
                }
            }
        }

        PlainLabel {
            objectName: "cardSubtitle"
            Layout.fillWidth: true
            visible: ui.hintsVerbose && card.subtitle !== "" && (!card.collapsible || card.expanded)
            text: card.subtitle
            wrapMode: Text.WordWrap
            font.pixelSize: card.sc(12)
            color: ui.palette.muted
        }

        ColumnLayout {
            id: contentColumn
            objectName: "cardContent"
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 10
            visible: !card.collapsible || card.expanded
        }
    }
}
