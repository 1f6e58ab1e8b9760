import QtQuick
import QtQuick.Controls

// A table of the catalog and stock screens: a header line over a list of
// lines (TableRow, given `widths` by the page's delegate). A column with a
// sample in `keep` (the widest code, rate or price it shows) is never
// narrower than that sample nor than its title, so codes and amounts stay
// whole; the other columns share the rest by their `shares`, each at least
// as wide as its title. Where all that is wider than the frame (a narrow
// window, a large text) the header and the lines scroll sideways together
// under a scroll bar that stays drawn while they do.
Item {
    id: table

    property var titles: []
    property var shares: []
    property var keep: []
    property alias headerName: header.objectName
    property alias listName: list.objectName
    property alias model: list.model
    property alias delegate: list.delegate
    readonly property alias list: list
    readonly property alias across: across

    function sc(n) { return Math.round(n * ui.fontScale) }

    // The longest text under `key` among `rows`, as a sample for `keep`.
    function longest(rows, key) {
        let found = ""
        for (let i = 0; i < rows.length; ++i) {
            const value = rows[i][key]
            if (value !== undefined && value !== null && String(value).length > found.length)
                found = String(value)
        }
        return found
    }

    // The columns' widths inside the lines' side margins (see TableRow).
    readonly property var widths: {
        // Read again when the fonts follow the text size.
        void (lineFont.height + titleFont.height)
        const pad = sc(8)
        const inner = Math.max(0, width - 2 * sc(10))
        const n = titles.length
        const least = []
        const kept = []
        for (let i = 0; i < n; ++i) {
            const sample = keep[i] === undefined || keep[i] === null ? "" : String(keep[i])
            kept.push(sample !== "")
            least.push(Math.ceil(Math.max(titleFont.advanceWidth(titles[i]),
                                          sample !== "" ? lineFont.advanceWidth(sample) : 0)) + pad)
        }
        const result = []
        let left = inner
        let spread = 0
        for (let i = 0; i < n; ++i) {
            if (kept[i]) {
                result.push(Math.max(least[i], inner * (shares[i] || 0)))
                left -= result[i]
            } else {
                result.push(0)
                spread += shares[i] || 0
            }
        }
        // The others share what is left; one held at its title gives the
        // rest to those still sharing.
        const held = kept.slice()
        for (let pass = 0; pass < n; ++pass) {
            let changed = false
            for (let i = 0; i < n; ++i) {
                if (held[i])
                    continue
                const part = spread > 0 ? Math.max(0, left) * (shares[i] || 0) / spread : 0
                if (part < least[i]) {
                    result[i] = least[i]
                    held[i] = true
                    left -= least[i]
                    spread -= shares[i] || 0
                    changed = true
                }
            }
            if (!changed)
                break
        }
        for (let i = 0; i < n; ++i) {
            if (!held[i])
                result[i] = spread > 0 ? Math.max(0, left) * (shares[i] || 0) / spread : 0
        }
        return result
    }
    // The frame's width where the columns fit it (a fraction of a pixel
    // over it, from rounding, is no reason to scroll).
    readonly property real lineWidth: {
        let sum = 2 * sc(10)
        for (const w of widths)
            sum += w
        return sum > width + 0.5 ? Math.ceil(sum) : width
    }

    FontMetrics {
        id: lineFont
        font.pixelSize: table.sc(13)
    }
    FontMetrics {
        id: titleFont
        font.pixelSize: table.sc(12)
        font.bold: true
    }

    Flickable {
        id: across
        objectName: "tableAcross"
        anchors.fill: parent
        clip: true
        contentWidth: table.lineWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        // Drawn exactly while the lines are wider than the frame; not at
        // the table's first frames either, before it has its width.
        ScrollBar.horizontal: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: table.lineWidth > table.width
        }

        TableRow {
            id: header
            width: table.lineWidth
            header: true
            cells: table.titles
            widths: table.widths
        }

        ListView {
            id: list
            y: header.height
            width: table.lineWidth
            height: across.height - header.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // At the frame's right edge, wherever the lines are scrolled.
            ScrollBar.vertical: ScrollBar {
                parent: table
                anchors.top: parent.top
                anchors.topMargin: header.height
                anchors.right: parent.right
                anchors.bottom: parent.bottom
            }
        }
    }
}
