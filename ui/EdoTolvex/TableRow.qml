import QtQuick
import QtQuick.Controls

// One line of a table of the catalog and stock screens: its cells take the
// widths given (see DataTable) or else their shares of the width, and are
// cut with an ellipsis. A header line is bold and
// muted; every second line is shaded and, when clickable, the line under the
// mouse is highlighted.
Rectangle {
    id: row

    property var cells: []
    property var shares: []
    // Each cell's width; where given, the shares are not used.
    property var widths: []
    // Colour of a cell; an empty entry keeps the ordinary text colour.
    property var cellColors: []
    property bool header: false
    property bool shaded: false
    property bool clickable: false

    signal clicked()

    function sc(n) { return Math.round(n * ui.fontScale) }

    implicitHeight: sc(header ? 34 : 36)
    color: header ? ui.palette.panel2
         : hover.hovered && clickable ? ui.palette.tilePressed
         : shaded ? ui.palette.panel2 : ui.palette.panel

    HoverHandler { id: hover }
    TapHandler {
        enabled: row.clickable
        onTapped: row.clicked()
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: row.sc(10)
        anchors.rightMargin: row.sc(10)

        Repeater {
            model: row.cells.length
            delegate: PlainLabel {
                required property int index
                objectName: "cell" + index
                width: row.widths.length > 0 ? (row.widths[index] || 0)
                                             : (row.width - row.sc(20)) * (row.shares[index] || 0)
                height: row.height
                verticalAlignment: Text.AlignVCenter
                rightPadding: row.sc(8)
                // A header too long for its column shrinks a little first.
                fontSizeMode: row.header ? Text.HorizontalFit : Text.FixedSize
                minimumPixelSize: row.sc(9)
                elide: Text.ElideRight
                text: row.cells[index] === undefined || row.cells[index] === null ? "" : String(row.cells[index])
                color: row.cellColors[index] ? row.cellColors[index]
                                             : (row.header ? ui.palette.muted : ui.palette.text)
                font.pixelSize: row.sc(row.header ? 12 : 13)
                font.bold: row.header
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: ui.palette.line
        visible: row.header
    }
}
