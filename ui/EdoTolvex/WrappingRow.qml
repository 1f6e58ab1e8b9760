import QtQuick
import QtQuick.Layouts

// A row of buttons (or short texts) that never runs out of its width: a
// leading group at the left and a trailing group at the right end. When the
// two do not fit side by side the trailing group goes under the leading one,
// and a group wider than the row wraps its own items to further lines.
// Items of one line are centred on the line's height.
Item {
    id: row

    default property alias leading: leadingFlow.data
    property alias trailing: trailingFlow.data
    property real spacing: 8
    // The least room between the two groups on one line.
    property real gap: 16
    property real laidOutHeight: implicitHeight

    readonly property real leadingWidth: naturalWidth(leadingFlow)
    readonly property real trailingWidth: naturalWidth(trailingFlow)
    readonly property bool bothShown: leadingWidth > 0 && trailingWidth > 0
    readonly property bool oneLine: leadingWidth + (bothShown ? gap : 0) + trailingWidth <= width

    // The groups' widths on one line, as the flows lay them out: items that
    // are hidden or have no size take no place.
    function naturalWidth(flow) {
        let sum = 0
        let count = 0
        for (let i = 0; i < flow.children.length; ++i) {
            const item = flow.children[i]
            if (!item.visible || item.width <= 0 || item.height <= 0)
                continue
            sum += item.width
            ++count
        }
        return count > 0 ? Math.ceil(sum + (count - 1) * row.spacing) : 0
    }

    // A layout gives the row its width and takes its height in one pass, and
    // does not see the height that the new width makes (laid out at no
    // width, every item on a line of its own): the height is handed to it
    // again once the pass is over.
    function settleHeight() { laidOutHeight = implicitHeight }
    onImplicitHeightChanged: Qt.callLater(settleHeight)
    // Whether the row stands at the height of its items at its width: false
    // from a change of its width or its items until the layout has taken
    // the height that the change makes.
    readonly property bool settled: !visible || (Math.abs(laidOutHeight - implicitHeight) < 1
                                                 && Math.abs(height - implicitHeight) < 1)

    Layout.fillWidth: true
    Layout.preferredHeight: laidOutHeight
    implicitWidth: leadingWidth + (bothShown ? gap : 0) + trailingWidth
    implicitHeight: oneLine ? Math.max(leadingFlow.height, trailingFlow.height)
                            : leadingFlow.height + (bothShown ? spacing : 0) + trailingFlow.height

    Flow {
        id: leadingFlow
        objectName: "leadingGroup"
        width: row.width
        y: row.oneLine ? (row.height - height) / 2 : 0
        spacing: row.spacing
    }
    Flow {
        id: trailingFlow
        objectName: "trailingGroup"
        x: row.oneLine ? row.width - row.trailingWidth : 0
        y: row.oneLine ? (row.height - height) / 2
                       : (row.leadingWidth > 0 ? leadingFlow.height + row.spacing : 0)
        width: row.oneLine ? row.trailingWidth : row.width
        spacing: row.spacing
    }
}
