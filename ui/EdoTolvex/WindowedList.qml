import QtQuick

// Rows inside a page that scrolls as a whole. The item is as tall as all its
// rows, but only the rows that the page shows (and a little beyond) exist: a
// list view of the page's height follows the page's scrolling over this item.
// Rows of equal height give the exact height at once; rows of their own
// heights (uniformRows false) give the list view's estimate, which is exact
// while every row exists and is their average height beyond that.
Item {
    id: root

    // The page's flickable; without one every row exists.
    property Flickable flickable: null
    property int count: 0
    property real rowHeight: 40
    property real rowSpacing: 0
    property bool uniformRows: true
    property Component delegate: null
    readonly property alias view: list

    // This item's top in the page's content, read again whenever this item
    // or any of its ancestors moves.
    readonly property real topInContent: {
        if (!flickable)
            return 0
        let y = 0
        let item = root
        while (item && item !== flickable.contentItem) {
            y += item.y
            item = item.parent
        }
        return y
    }
    readonly property real windowTop: flickable
        ? Math.max(0, Math.min(flickable.contentY - topInContent, height - list.height)) : 0

    function sync() {
        list.contentY = list.originY + windowTop
    }

    implicitHeight: count <= 0 ? 0
                  : uniformRows ? count * (rowHeight + rowSpacing) - rowSpacing
                  : list.contentHeight
    onWindowTopChanged: sync()

    ListView {
        id: list
        objectName: "windowedListView"
        width: root.width
        y: root.windowTop
        height: root.flickable ? Math.min(root.height, root.flickable.height) : root.height
        interactive: false
        spacing: root.rowSpacing
        model: root.count
        delegate: root.delegate
        onCountChanged: root.sync()
        onOriginYChanged: root.sync()
        onHeightChanged: root.sync()
    }
}
