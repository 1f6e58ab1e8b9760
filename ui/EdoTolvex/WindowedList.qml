import QtQuick

// Rows inside a page that scrolls as a whole. The item is as tall as all its
// rows, but only the rows that the page shows (and a little beyond) exist,
// made and placed here.
//
// Rows of equal height (uniformRows) stand at known places. Rows of their
// own heights keep the height each had when it was last made; a row not made
// yet counts the mean height of the first rows made. Heights are taken a turn
// after the rows lay out, never while the page lays out, and a height once
// taken moves nothing again until its row changes: every change (a scroll,
// End, a resize, another text size) comes to rest within a few turns, each
// making only the rows that then come into view. Meanwhile the row at the
// page's top keeps its place on the screen, and a page at its end stays
// there.
//
// A row let go is kept aside, hidden, and taken again for the next row
// made: it then only reads another index, at a fraction of what making a
// row costs. Rows can also be made ahead, in no window (prepare). A row
// kept aside stays in the window it was shown in: Qt Quick Layouts 6.4
// crash when a layout taken out of its window loses children (a Repeater's)
// and is then moved.
Item {
    id: root

    // The page's flickable; without one every row exists.
    property Flickable flickable: null
    property int count: 0
    // The rows' height when uniformRows; otherwise the height counted for a
    // row before any row has been made.
    property real rowHeight: 40
    property real rowSpacing: 0
    property bool uniformRows: true
    property Component delegate: null
    // Room beyond the page's view where rows are made as well, a turn after
    // those in view.
    property real cacheBuffer: 320
    // Rows let go that are kept for the rows made next; those beyond are
    // destroyed.
    property int keptRows: 64
    // Rows made in one turn, at each end of those made, while the page
    // shows no part of this list.
    readonly property int rowsPerTurnOutOfView: 2
    // The rows asked for by prepare are made and at hand.
    readonly property bool madeAhead: state.madeAhead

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
    // This item stands in the page's content (not in a holder outside it).
    readonly property bool inPage: {
        if (!flickable)
            return false
        let item = root
        while (item && item !== flickable.contentItem)
            item = item.parent
        return item === flickable.contentItem
    }
    // The part of this item the page shows, or its first page's height
    // while the page shows another part of its content.
    readonly property real viewHeight: flickable ? Math.min(implicitHeight, flickable.height) : implicitHeight
    readonly property real windowTop: flickable
        ? Math.max(0, Math.min(flickable.contentY - topInContent, implicitHeight - viewHeight)) : 0

    // The rows' heights stand on rows laid out: rows of equal height, no
    // rows, or the height counted for rows not made taken from rows made.
    readonly property bool measured: uniformRows || count <= 0 || state.estimated

    implicitHeight: count <= 0 ? 0
                  : uniformRows ? count * (rowHeight + rowSpacing) - rowSpacing
                  : state.height

    QtObject {
        id: state
        // Rows made, by index: a contiguous run from first to last.
        property var rows: new Map()
        property int first: -1
        property int last: -1
        // Rows of their own heights: each row's height when last made (-1:
        // never made), the height counted for the others, and each row's
        // top (one more entry: the end). Typed arrays: a document's
        // thousands of rows are counted anew at every opening.
        property var heights: new Float64Array(0)
        property var tops: new Float64Array(1)
        property real estimate: root.rowHeight
        property bool estimated: false
        property real height: 0
        // Heights taken at another width are forgotten at the next turn.
        property bool stale: false
        // Frames begun, and the frame each row was made in: a row's height
        // is taken once a frame has laid it out.
        property int frame: 0
        property var born: new Map()
        property bool waiting: false
        property int checks: 0
        // The page stood at its end when the layout gave this list a new
        // height: it is to stand at its new end.
        property bool followEnd: false
        property real scrolled: 0
        // What the last move of the page left over from whole pixels.
        property real carry: 0
        property bool ready: false
        property bool filling: false
        property bool refillAgain: false
        // Put into the page, the list waits for a frame to lay it out there
        // before it makes rows: until then it stands where it was made.
        property bool awaitingLayout: false
        // Rows let go (or made ahead), hidden, reading no index; rows let
        // go in the call now running.
        property var spare: []
        property var leaving: []
        // Rows to be destroyed once the signal that let them go has been
        // handled: a row destroyed while a signal it listens to is being
        // sent would still hear it, with its own id read as null.
        property var doomed: []
        // Rows wanted at hand, the row being made ahead, and the list's
        // generation of rows (a new delegate starts another).
        property int ahead: 0
        property bool madeAhead: false
        property var incubator: null
        property int generation: 0
    }

    // Where row `index` starts, as known now.
    function positionOf(index) {
        if (uniformRows)
            return index * (rowHeight + rowSpacing)
        return state.tops[Math.max(0, Math.min(index, count))]
    }

    // The row at `y` (or the last before it).
    function indexAt(y) {
        if (count <= 0)
            return -1
        if (uniformRows)
            return Math.max(0, Math.min(count - 1, Math.floor(y / (rowHeight + rowSpacing))))
        const tops = state.tops
        let low = 0
        let high = count - 1
        while (low < high) {
            const middle = (low + high + 1) >> 1
            if (tops[middle] <= y)
                low = middle
            else
                high = middle - 1
        }
        return low
    }

    // The rows' tops from the heights known and the estimate.
    function countTops() {
        if (uniformRows)
            return
        const tops = new Float64Array(count + 1)
        const heights = state.heights
        const estimate = state.estimate
        let y = 0
        for (let i = 0; i < count; ++i) {
            tops[i] = y
            const known = heights[i]
            y += (known >= 0 ? known : estimate) + rowSpacing
        }
        tops[count] = y
        state.tops = tops
        // Whole pixels, as a layout gives an item its height: the page's
        // end moves by what this height moves.
        state.height = count > 0 ? Math.ceil(y - rowSpacing - 0.001) : 0
    }

    function forget() {
        state.heights = new Float64Array(uniformRows ? 0 : Math.max(0, count)).fill(-1)
        state.estimate = rowHeight
        state.estimated = false
        state.stale = false
        countTops()
    }

    // Whether the window's focus is in `item`.
    function holdsFocus(item) {
        const window = root.Window.window
        for (let focused = window ? window.activeFocusItem : null; focused; focused = focused.parent) {
            if (focused === item)
                return true
        }
        return false
    }

    // Takes a row out of the page, hidden. Once the call that let it go has
    // ended (a row may be let go from inside its own handler, or while a
    // signal it listens to is being sent), it reads no index and is kept
    // aside for a row made later, unless enough are kept or it held the
    // focus (a row taken again must not bring an old focus into the page).
    function letGo(item) {
        if (!uniformRows)
            item.heightChanged.disconnect(rowResized)
        state.leaving.push({ item: item, focused: holdsFocus(item) })
        item.parent = spareRows
        Qt.callLater(root.putAside)
    }

    function putAside() {
        const leaving = state.leaving
        state.leaving = []
        for (const row of leaving) {
            row.item.index = -1
            if (!row.focused && state.spare.length < keptRows) {
                state.spare.push(row.item)
            } else {
                state.doomed.push(row.item)
                Qt.callLater(root.destroyDoomed)
            }
        }
    }

    function destroyDoomed() {
        const doomed = state.doomed
        state.doomed = []
        for (const item of doomed)
            item.destroy()
    }

    // Rows of another delegate are not taken again.
    function dropSpare() {
        ++state.generation
        state.madeAhead = false
        if (state.incubator !== null) {
            state.incubator.forceCompletion()
            state.incubator = null
        }
        putAside()
        state.doomed = state.doomed.concat(state.spare)
        state.spare = []
        Qt.callLater(root.destroyDoomed)
    }

    // Makes ahead, in no window and a slice at a time between frames, the
    // rows a page of `pageHeight` shows with the buffer under it, rows
    // being at least `leastHeight` tall (rowHeight when not given), so that
    // a page's first rows are taken rather than made.
    function prepare(pageHeight, leastHeight) {
        if (!delegate)
            return
        const least = leastHeight > 0 ? leastHeight : rowHeight
        state.ahead = Math.ceil((pageHeight + cacheBuffer) / (least + rowSpacing)) + 1
        state.madeAhead = false
        makeAhead()
    }

    function makeAhead() {
        if (!state || state.incubator !== null || !delegate)
            return
        if (state.spare.length + state.rows.size >= Math.min(state.ahead, keptRows)) {
            state.madeAhead = true
            return
        }
        const generation = state.generation
        const incubator = delegate.incubateObject(spareRows, { index: -1 }, Qt.Asynchronous)
        if (!incubator)
            return
        const take = function (status) {
            if (status === Component.Loading)
                return
            if (!state) {
                if (status === Component.Ready)
                    incubator.object.destroy()
                return
            }
            if (state.incubator === incubator)
                state.incubator = null
            if (status !== Component.Ready)
                return
            if (generation === state.generation && state.spare.length < keptRows) {
                state.spare.push(incubator.object)
                Qt.callLater(root.makeAhead)
            } else {
                state.doomed.push(incubator.object)
                Qt.callLater(root.destroyDoomed)
            }
        }
        if (incubator.status !== Component.Loading) {
            take(incubator.status)
            return
        }
        state.incubator = incubator
        incubator.onStatusChanged = take
    }

    function clear() {
        for (const item of state.rows.values())
            letGo(item)
        state.rows = new Map()
        state.born = new Map()
        state.first = -1
        state.last = -1
    }

    // Places the rows made: the row at the window's top where it is known to
    // start, the others one after another from it, at their own heights. A
    // row whose height is not taken yet (one just made above the view) does
    // not move those under it: the first row at or under the window's top
    // whose height is taken holds its place instead.
    function place(anchor) {
        if (state.first < 0)
            return
        const rows = state.rows
        if (uniformRows) {
            for (const [index, item] of rows)
                item.y = positionOf(index)
            return
        }
        let held = anchor
        if (held === undefined || !rows.has(held)) {
            held = Math.max(state.first, Math.min(state.last, indexAt(windowTop)))
            for (let i = held; i <= state.last; ++i) {
                if (state.heights[i] >= 0) {
                    held = i
                    break
                }
            }
        }
        let y = positionOf(held)
        for (let i = held; i <= state.last; ++i) {
            const item = rows.get(i)
            if (item) {
                item.y = y
                y += item.height + rowSpacing
            }
        }
        y = positionOf(held)
        for (let i = held - 1; i >= state.first; --i) {
            const item = rows.get(i)
            if (item) {
                y -= item.height + rowSpacing
                item.y = y
            }
        }
    }

    // A row is this list's child only in the item tree: one let go leaves
    // it at once.
    function make(index) {
        let item = state.spare.pop()
        if (item)
            item.index = index
        else
            item = delegate.createObject(null, { index: index })
        if (!item)
            return null
        item.parent = rowsParent
        if (!uniformRows) {
            item.heightChanged.connect(rowResized)
            state.born.set(index, root.Window.window ? state.frame : -2)
        }
        return item
    }

    // Makes the rows from the window's top to `margin` beyond its ends and
    // lets go of those beyond the cache buffer.
    function fill(margin, limit) {
        if (count <= 0 || !delegate || (flickable && !inPage)) {
            clear()
            return
        }
        const height = implicitHeight
        const top = flickable ? windowTop : 0
        const bottom = flickable ? windowTop + viewHeight : height
        const lastAt = function (y) { return indexAt(Math.max(0, Math.min(y, height) - 0.5)) }
        const first = indexAt(Math.max(0, top - margin))
        const last = lastAt(bottom + margin)
        const keepFirst = Math.min(first, indexAt(Math.max(0, top - cacheBuffer)))
        const keepLast = Math.max(last, lastAt(bottom + cacheBuffer))
        // What is kept of the run made stays a run; the rows between it and
        // those wanted are made as well.
        const rows = state.rows
        const gone = []
        for (const [index, item] of rows) {
            if (index < keepFirst || index > keepLast)
                gone.push(index)
        }
        for (const index of gone) {
            letGo(rows.get(index))
            rows.delete(index)
            state.born.delete(index)
        }
        let from = rows.size > 0 ? Math.min(first, Math.max(keepFirst, state.first)) : first
        let to = rows.size > 0 ? Math.max(last, Math.min(keepLast, state.last)) : last
        // Rows beyond the view come a few at a time, next to those made.
        let more = false
        if (limit !== undefined && rows.size > 0) {
            const top = Math.min(indexAt(Math.max(0, windowTop)), state.first)
            const end = Math.max(lastAt(windowTop + viewHeight), state.last)
            more = from < top - limit || to > end + limit
            from = Math.max(from, top - limit)
            to = Math.min(to, end + limit)
        }
        // A list the page does not show at all (the discrepancies under
        // thousands of lines) makes its rows a few per turn: it makes them
        // only to measure them, and its whole first page in one turn would
        // hold up the window for tens of milliseconds.
        const shown = flickable ? flickable.contentY - topInContent : 0
        if (flickable && (shown >= height || shown + flickable.height <= 0)) {
            const runFirst = rows.size > 0 ? Math.max(keepFirst, state.first) : first
            const runLast = rows.size > 0 ? Math.min(keepLast, state.last) : first - 1
            more = more || from < runFirst - rowsPerTurnOutOfView || to > runLast + rowsPerTurnOutOfView
            from = Math.max(from, runFirst - rowsPerTurnOutOfView)
            to = Math.min(to, runLast + rowsPerTurnOutOfView)
        }
        let made = false
        for (let i = from; i <= to; ++i) {
            if (!rows.has(i)) {
                const item = make(i)
                if (item) {
                    rows.set(i, item)
                    made = true
                }
            }
        }
        state.first = from
        state.last = to
        place()
        if (made)
            wantSettle()
        if (more)
            Qt.callLater(root.fillBuffer)
    }

    function refill() {
        if (!state || !state.ready || state.awaitingLayout)
            return
        if (state.filling) {
            state.refillAgain = true
            return
        }
        state.filling = true
        for (let pass = 0; pass < 3; ++pass) {
            state.refillAgain = false
            fill(0)
            if (!state.refillAgain)
                break
        }
        state.filling = false
        Qt.callLater(root.fillBuffer)
    }

    function fillBuffer() {
        if (!state || !state.ready || state.filling || state.awaitingLayout)
            return
        state.filling = true
        fill(cacheBuffer, 1)
        state.filling = false
    }

    function rowResized() {
        if (!state || state.filling)
            return
        place()
        wantSettle()
    }

    // Heights are taken a turn after rows were made or changed, from rows
    // that a frame has laid out since they were made: a row just made may
    // stand at the height of no width yet.
    function wantSettle() {
        if (!uniformRows)
            Qt.callLater(root.settle)
    }
    Connections {
        target: root.uniformRows ? null : root.Window.window
        function onAfterAnimating() {
            ++state.frame
            if (state.waiting) {
                state.waiting = false
                Qt.callLater(root.settle)
            }
        }
    }

    // A turn after rows were made or changed height: their heights are
    // taken, the rows' tops counted anew and the page kept where it was.
    function settle() {
        if (!state.ready || uniformRows || count <= 0 || state.first < 0) {
            state.waiting = false
            return
        }
        const rows = state.rows
        // A row not laid out yet is taken at a later frame.
        const young = function (index, item) {
            return state.born.get(index) >= state.frame
        }
        // Where the page stands against this list: at its end, past the
        // list, or with a row of it at its top, kept on the screen.
        const page = flickable
        const before = state.height
        const atEnd = page !== null && page.contentHeight > page.height
                      && page.contentY >= page.contentHeight - page.height - 1
        const shown = page ? page.contentY - topInContent : 0
        const past = atEnd || shown >= before
        let held = -1
        for (let i = state.first; page && !past && shown > 0 && held < 0 && i <= state.last; ++i) {
            const item = rows.get(i)
            if (item && !young(i, item) && item.y + item.height > shown)
                held = i
        }
        const heldY = held >= 0 ? rows.get(held).y : 0

        let waiting = false
        let changed = 0
        let laidOut = 0
        let sum = 0
        for (const [index, item] of rows) {
            if (young(index, item)) {
                waiting = true
                continue
            }
            ++laidOut
            sum += item.height
            const known = state.heights[index]
            if (known >= 0 && Math.abs(known - item.height) >= 0.5)
                ++changed
        }
        // Most rows made changed their height at once: the rows were laid
        // out anew (another text size), and so were those not made.
        if (state.stale || (changed >= 2 && changed * 2 > laidOut))
            forget()
        state.waiting = waiting
        if (waiting && root.Window.window)
            root.Window.window.update()
        let taken = false
        for (const [index, item] of rows) {
            if (!young(index, item) && state.heights[index] !== item.height) {
                state.heights[index] = item.height
                taken = true
            }
        }
        if (!state.estimated && laidOut > 0) {
            state.estimate = sum / laidOut
            state.estimated = true
            taken = true
        }
        // Looked at again over the frames that lay out the new heights (rows
        // of buttons in a row take theirs a turn late), in case that layout
        // moved rows or made new ones.
        if (taken)
            state.checks = 3
        if (!waiting && state.checks > 0 && root.Window.window) {
            --state.checks
            state.waiting = true
            root.Window.window.update()
        }
        if (!taken)
            return
        // The rows go to their new tops, and the page moves with the row at
        // its top (or with its end); the move makes the rows it brings into
        // view, as any scroll does, from the tops just counted.
        countTops()
        if (page && past)
            moveBy(state.height - before)
        else if (held >= 0)
            moveBy(positionOf(held) - heldY)
        place(held >= 0 ? held : undefined)
        refill()
    }

    // Moves the page by `shift` to whole pixels: the page snaps a place
    // between two pixels to one of them whenever its content's height
    // changes, which would move the rows on the screen by up to half a
    // pixel each time, in the same direction. What a move leaves over is
    // carried into the next, so that the rows stay within half a pixel of
    // where they were.
    function moveBy(shift) {
        const page = flickable
        const wanted = page.contentY + shift + state.carry
        const to = Math.round(wanted)
        state.carry = wanted - to
        page.contentY = to
    }

    function reset() {
        if (!state.ready)
            return
        clear()
        forget()
        refill()
    }

    onCountChanged: reset()
    onDelegateChanged: {
        dropSpare()
        reset()
    }
    onUniformRowsChanged: reset()
    onRowHeightChanged: {
        if (!state.estimated)
            forget()
        refill()
    }
    onRowSpacingChanged: {
        countTops()
        refill()
    }
    onWidthChanged: {
        state.stale = true
        Qt.callLater(root.settle)
    }
    // The page's end stays in view when this list's height reaches the page
    // after End was pressed (between a height taken and the layout).
    onHeightChanged: {
        const page = flickable
        if (!page || uniformRows)
            return
        state.followEnd = page.contentHeight > page.height && page.contentY >= page.contentHeight - page.height - 1
        if (state.followEnd)
            Qt.callLater(root.stopFollowingEnd)
    }
    function stopFollowingEnd() { state.followEnd = false }
    Connections {
        target: state.followEnd ? root.flickable : null
        function onContentHeightChanged() {
            const page = root.flickable
            state.followEnd = false
            page.contentY = Math.max(0, page.contentHeight - page.height)
        }
    }
    // A scroll makes the rows it brings into view at once. The layout
    // moving this list on the page (a card above it grows, or passes
    // through other places while it is laid out) makes them a turn later,
    // where it has left the list.
    onWindowTopChanged: {
        const scrolled = flickable ? flickable.contentY : 0
        if (scrolled !== state.scrolled) {
            state.scrolled = scrolled
            refill()
        } else {
            Qt.callLater(root.refill)
        }
    }
    onInPageChanged: {
        if (inPage && root.Window.window) {
            state.awaitingLayout = true
            root.Window.window.update()
        }
    }
    Connections {
        target: state.awaitingLayout ? root.Window.window : null
        function onAfterAnimating() {
            state.awaitingLayout = false
            Qt.callLater(root.refill)
        }
    }
    onViewHeightChanged: refill()
    Component.onCompleted: {
        state.ready = true
        reset()
    }

    Item {
        id: rowsParent
        objectName: "windowedRows"
        width: root.width
        height: root.height
    }
    Item {
        id: spareRows
        visible: false
        width: root.width
    }
}
