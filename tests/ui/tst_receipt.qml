import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The receiving screen over the real controller: header and parties, check
// modes, the lines table, scan routing and the monitor, decision cards, the
// cancellation card, the actions and the five dialogs.
TestCase {
    id: testCase
    name: "Receipt"
    width: 1280
    height: 760
    visible: true
    when: windowShown

    Component {
        id: screenComponent
        EdoScreen {
            width: testCase.width
            height: testCase.height
            clientTabs: true
            boxSwitcherInside: false
        }
    }
    Component { id: pinComponent; PinDialog {} }

    property var screen: null
    property var pinDialog: null
    property var notices: []

    // Gives the PIN whenever the dialog asks.
    Timer {
        interval: 50
        repeat: true
        running: testCase.pinDialog !== null && testCase.pinDialog.opened
        onTriggered: {
            const field = findChild(testCase.pinDialog.contentItem, "pinField")
            fixture.typeText(field, fixture.pin)
            fixture.keyClick(field, Qt.Key_Return)
        }
    }

    // A standard document (five lines: three marked ways, a plain one, a
    // service) opened.
    function openDocument(options, number) {
        cleanup()
        verify(fixture.start(options || { documents: [{ number: "R-1" }] }))
        notices = []
        edo.message.connect(function (t) { testCase.notices.push(t) })
        screen = createTemporaryObject(screenComponent, testCase)
        pinDialog = createTemporaryObject(pinComponent, testCase)
        edo.open(fixture.documentId(number || "R-1"))
        verify(edo.opened)
        waitForRendering(screen, 1000)
    }

    function init() {
        ui.fontScale = 1.0
    }

    function cleanup() {
        if (pinDialog) {
            pinDialog.destroy()
            pinDialog = null
        }
        if (screen) {
            screen.destroy()
            screen = null
            wait(0)
        }
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    // Rows of the discrepancies card come with the list's next layout.
    function discrepancy(i) {
        let found = null
        tryVerify(function () { found = findChild(screen, "discrepancy_" + i); return found !== null })
        return found
    }

    function line(i) {
        let found = null
        tryVerify(function () { found = findChild(findChild(screen, "lineRows"), "lineRow_" + i); return found !== null })
        return found
    }

    function show(item) {
        waitForRendering(screen, 300)
        const page = screen.page
        const y = item.mapToItem(page.contentItem, 0, 0).y
        page.contentY = Math.max(0, Math.min(y - 40, page.contentHeight - page.height))
        waitForRendering(screen, 300)
    }

    function click(item) {
        show(item)
        mouseClick(item)
    }

    function test_headerAndParties() {
        openDocument()
        const receipt = child(screen, "receiptCard")
        compare(receipt.title, "Поступление · УПД № R-1 от 13.12.2025")
        verify(receipt.subtitle.indexOf("Состояние: Приёмка начата") === 0)
        verify(receipt.subtitle.indexOf("17/2025") > 0)
        compare(child(receipt, "sellerLabel").text, "ООО \"Ромашка\" · ИНН 7701234567 / КПП 770101001")
        compare(child(receipt, "sellerAddress").text, "г. Москва, ул. Мясницкая, д. 10")
        compare(child(receipt, "buyerLabel").text, "ООО «Тестовая организация» · ИНН 7712345678 / КПП 771201001")
        compare(child(receipt, "totalDoc").text, "по документу 13330.00 ₽")
        verify(!findChild(screen, "incomingCard").visible)
        // Before anything is accepted every goods line differs.
        compare(child(receipt, "totalDelta").text, "строк с расхождением: 4")
        compare(child(line(3), "lineMapping").text, "услуга: карточка в каталоге не нужна")
        verify(!child(line(3), "lineMap").visible)
        compare(child(line(0), "lineMarks").text, "0/3")
        compare(child(line(4), "lineMarks").text, "без кодов")
        compare(String(child(line(4), "lineMarks").color), ui.palette.accent)
    }

    // A long document's discrepancies lie far below its lines: their rows
    // come after the document's first frame, and are there to be worked
    // through when the page is scrolled down to them.
    function test_discrepancyRowsOfALongDocument() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000 }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("L-1"))
        verify(edo.opened)
        verify(edo.discrepancyCount > 0)
        const rows = child(screen, "discrepancyRows")
        compare(rows.count, 0, "no rows before the first frame")
        compare(findChild(screen, "discrepancy_0"), null)
        waitForRendering(screen, 1000)
        tryCompare(rows, "count", edo.discrepancyCount)
        show(rows)
        const first = discrepancy(0)
        verify(first.visible)
        const top = first.mapToItem(screen.page, 0, 0).y
        verify(top >= 0 && top + first.height <= screen.page.height, "first row at " + top)
        verify(first.height > 0)
    }

    // The discrepancies under two thousand lines stand far below the view:
    // their rows, made then only to be measured, come a few per turn (a
    // step's worth in each of the list's passes that turn) once an opening
    // gives the list its rows, the first opening and each reopening alike,
    // and none in the opening's own turn. They still all come: the list's
    // first page is made and measured, and the cards are shown.
    function test_aListOutOfViewMakesItsRowsAFewPerTurn() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000 }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = 1280
        screen.height = 640
        const id = fixture.documentId("L-1")
        edo.open(id)
        const list = child(screen, "discrepancyRows")
        const made = child(list, "windowedRows")
        const page = screen.page
        const step = list.rowsPerTurnOutOfView
        verify(step > 0 && step < 5)
        compare(list.count, 0, "no rows before the first frame")
        // The rows the list holds once it rests cover its view.
        const coverTheView = function (what) {
            rest(what)
            verify(list.measured, what + ": measured")
            let covered = 0
            for (let i = 0; i < made.children.length; ++i)
                covered += made.children[i].height + list.rowSpacing
            verify(made.children.length > 2 * step && covered >= list.viewHeight,
                   what + ": " + made.children.length + " rows cover " + covered + " px of " + list.viewHeight)
            compare(child(screen, "openedCards").opacity, 1, what + ": the cards are shown")
        }

        // The rows made in the turn the list gets its rows.
        const rowsWhenAskedFor = function (what) {
            let atCount = -1
            const counted = function () {
                if (list.count > 0 && atCount < 0)
                    atCount = made.children.length
            }
            list.countChanged.connect(counted)
            tryVerify(function () { return atCount >= 0 }, 5000, what + ": the discrepancies' rows are asked for")
            list.countChanged.disconnect(counted)
            verify(list.mapToItem(page, 0, 0).y > page.height, what + ": the list stands below the view")
            verify(atCount <= 2 * step, what + ": " + atCount + " rows made in the turn the list got its rows")
        }
        rowsWhenAskedFor("first opening")
        coverTheView("first opening")

        for (let reopening = 1; reopening <= 2; ++reopening) {
            edo.close()
            nextFrame()
            edo.open(id)
            compare(made.children.length, 0, "reopening " + reopening + ": rows made in its turn")
            rowsWhenAskedFor("reopening " + reopening)
            coverTheView("reopening " + reopening)
        }
        show(list)
        const first = discrepancy(0)
        const top = first.mapToItem(page, 0, 0).y
        verify(first.visible && top >= 0 && top + first.height <= page.height, "the first row at " + top)
    }

    // A long document whose goods are named in full, at 900 px and text
    // 1.8: its discrepancies are rows of their own heights, most of them
    // wrapped. End, a resize and a change of text size, at the page's top
    // or at its end, each come to rest with frames drawn and a bounded
    // number of rows made; End then shows the page's end, with the last
    // discrepancy and the actions card in view.
    function test_aLongListComesToRestAtItsEnd_data() {
        return [
            { tag: "End at 900 px, text 1.8", width: 900, scale: 1.8 },
            { tag: "resized to 900 px at the page's top", width: 1240, scale: 1.8, toWidth: 900 },
            { tag: "resized to 900 px at the page's end", width: 1240, scale: 1.8, toWidth: 900, endFirst: true },
            { tag: "text size 1.8 at the page's top", width: 900, scale: 1.0, toScale: 1.8 },
            { tag: "text size 1.8 at the page's end", width: 900, scale: 1.0, toScale: 1.8, endFirst: true }
        ]
    }

    function test_aLongListComesToRestAtItsEnd(data) {
        cleanup()
        ui.fontScale = data.scale
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000, longNames: true }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = data.width
        screen.height = 640
        edo.open(fixture.documentId("L-1"))
        verify(edo.opened)
        tryCompare(child(screen, "openedCards"), "opacity", 1, 5000)
        const rows = child(screen, "discrepancyRows")
        tryCompare(rows, "count", edo.discrepancyCount)
        verify(edo.discrepancyCount > 1000)
        // Every row made goes into one item, the rows' parent.
        const made = discrepancy(0).parent
        let changes = 0
        const counted = function () { ++changes }
        made.childrenChanged.connect(counted)
        const window = screen.Window.window
        let frames = 0
        const drawn = function () { ++frames }
        window.frameSwapped.connect(drawn)
        const page = screen.page

        // Waits for the screen to rest after `what`: a frame drawn, then the
        // rows made and the page's place unchanged over a quarter second.
        // Bounded: a list that never settles ends the wait (or, in a loop
        // of its own, the test's time).
        const rest = function (what, act) {
            changes = 0
            frames = 0
            act()
            // A window that is not stuck draws when asked.
            window.update()
            tryVerify(function () { return frames > 0 }, 5000, what + ": a frame is drawn")
            let quiet = 0
            for (let turn = 0; turn < 80 && quiet < 2; ++turn) {
                const before = [changes, page.contentY, page.contentHeight]
                wait(125)
                quiet = before[0] === changes && before[1] === page.contentY && before[2] === page.contentHeight
                        ? quiet + 1 : 0
            }
            verify(quiet >= 2, what + ": at rest")
            // A screen holds a dozen rows or so: each made and later let go.
            verify(changes <= 200, what + ": " + changes + " rows made and let go")
            verify(made.children.length <= 60, what + ": " + made.children.length + " rows at rest")
        }
        const end = function (what) {
            rest(what, function () { keyClick(Qt.Key_End) })
            verify(page.contentHeight > page.height)
            verify(Math.abs(page.contentY - (page.contentHeight - page.height)) < 1,
                   what + ": the page at " + page.contentY + " of " + (page.contentHeight - page.height) + " " + page.originY)
            // The cards under the list may fill most of the view: the last
            // discrepancy's end is in view.
            const last = findChild(screen, "discrepancy_" + (edo.discrepancyCount - 1))
            verify(last, what + ": the last discrepancy is made")
            const lastTop = last.mapToItem(page, 0, 0).y
            verify(lastTop + last.height > 0 && lastTop + last.height <= page.height,
                   what + ": the last discrepancy at " + lastTop + ".." + (lastTop + last.height))
            const actions = child(screen, "actionsCard")
            const actionsTop = actions.mapToItem(page, 0, 0).y
            verify(actionsTop >= 0 && actionsTop + actions.height <= page.height,
                   what + ": the actions card at " + actionsTop + ".." + (actionsTop + actions.height))
        }

        if (data.endFirst)
            end("End before the change")
        if (data.toWidth !== undefined)
            rest("resized", function () { screen.width = data.toWidth })
        if (data.toScale !== undefined)
            rest("text size changed", function () { ui.fontScale = data.toScale })
        end("End")

        // Scrolled up from there into rows not made before, by more than
        // the rows made beyond the view: the rows in view move with the
        // page, none jumps when the rows above it are made and their
        // heights taken. What counts is what the frames show: the row is
        // chosen, and the page scrolled, as a frame is drawn, and the row is
        // looked at in each of the frames after, through those that take
        // the new rows' heights.
        const inFrames = function (count, what, act) {
            let seen = 0
            const look = function () {
                if (seen < count) {
                    act(seen)
                    ++seen
                    window.update()
                }
            }
            window.frameSwapped.connect(look)
            window.update()
            tryVerify(function () { return seen >= count }, 5000, what + ": " + count + " frames drawn")
            window.frameSwapped.disconnect(look)
        }
        for (let step = 0; step < 12; ++step) {
            let watched = null
            let before = 0
            inFrames(1, "step " + step, function () {
                for (let i = 0; i < made.children.length && !watched; ++i) {
                    const item = made.children[i]
                    const top = item.mapToItem(page, 0, 0).y
                    if (item.visible && top >= 0 && top < page.height / 2)
                        watched = item
                }
                before = watched ? watched.mapToItem(page, 0, 0).y : 0
                page.contentY -= 200
            })
            const shown = []
            inFrames(6, "step " + step, function () {
                if (watched)
                    shown.push(watched.mapToItem(page, 0, 0).y)
            })
            for (const after of shown) {
                verify(Math.abs(after - before - 200) < 1,
                       "step " + step + ": " + watched.objectName + " from " + before + " to " + shown.join(", "))
            }
        }
        window.frameSwapped.disconnect(drawn)
        made.childrenChanged.disconnect(counted)
    }

    // Waits for the window's next frame.
    function nextFrame() {
        const window = screen.Window.window
        let frames = 0
        const drawn = function () { ++frames }
        window.frameSwapped.connect(drawn)
        window.update()
        tryVerify(function () { return frames > 0 }, 5000, "a frame is drawn")
        window.frameSwapped.disconnect(drawn)
    }

    // Waits until the page has come to rest: the rows made and the page's
    // place unchanged over a quarter second.
    function rest(what) {
        const page = screen.page
        const rows = [findChild(findChild(screen, "lineRows"), "windowedRows"),
                      findChild(findChild(screen, "discrepancyRows"), "windowedRows")]
        const state = function () {
            return [page.contentY, page.contentHeight].concat(rows.map(function (r) { return r ? r.children.length : -1 }))
                    .join(" ")
        }
        nextFrame()
        let quiet = 0
        for (let turn = 0; turn < 80 && quiet < 2; ++turn) {
            const before = state()
            wait(125)
            quiet = before === state() ? quiet + 1 : 0
        }
        verify(quiet >= 2, what + ": at rest")
    }

    // Documents opened back to back, a frame after the one before was
    // closed, or with it still open: no row of the document before answers
    // the next one's signals, and nothing is written to the log.
    function test_documentsOpenedBackToBackWarnNothing_data() {
        return [
            { tag: "another document, a frame after closing", numbers: ["B-1", "B-2", "B-3", "B-1"], close: true },
            { tag: "the same document, a frame after closing", numbers: ["B-1", "B-1", "B-1"], close: true },
            { tag: "another document while one is open", numbers: ["B-1", "B-2", "B-3"], close: false },
            { tag: "another document, closed at the page's end", numbers: ["B-1", "B-2", "B-3"], close: true, end: true }
        ]
    }

    function test_documentsOpenedBackToBackWarnNothing(data) {
        failOnWarning(/.*/)
        cleanup()
        verify(fixture.start({ documents: [{ number: "B-1", kind: "large", lines: 500 },
                                           { number: "B-2", kind: "large", lines: 40 },
                                           { number: "B-3", kind: "large", lines: 500 }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        nextFrame()
        for (const number of data.numbers) {
            if (data.close && edo.opened) {
                edo.close()
                nextFrame()
            }
            edo.open(fixture.documentId(number))
            verify(edo.opened)
            compare(edo.header.number, number)
            line(0)
            discrepancy(0)
            if (data.end) {
                keyClick(Qt.Key_End)
                rest("End in " + number)
            } else {
                nextFrame()
            }
        }
        edo.close()
        nextFrame()
    }

    // Line rows kept aside for later read no line and hear none of the
    // open document's changes: after a long document, a short one takes a
    // few of them, and a change of its check mode (which every line row in
    // use reads again) leaves those kept aside as they are.
    function test_rowsKeptAsideHearNoChange() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000 },
                                           { number: "R-1" }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("L-1"))
        line(0)
        rest("the long document")
        edo.close()
        nextFrame()
        edo.open(fixture.documentId("R-1"))
        compare(edo.lineCount, 5)
        const first = line(0)
        rest("the short document")
        const list = child(screen, "lineRows")
        let aside = []
        for (let i = 0; i < list.children.length; ++i) {
            const holder = list.children[i]
            if (holder.objectName !== "windowedRows") {
                for (let j = 0; j < holder.children.length; ++j)
                    aside.push(holder.children[j])
            }
        }
        verify(aside.length > 5, aside.length + " rows kept aside")
        let heard = 0
        const count = function () { ++heard }
        for (const row of aside) {
            compare(row.index, -1)
            row.lineChanged.connect(count)
        }
        let inUse = 0
        const countInUse = function () { ++inUse }
        first.lineChanged.connect(countInUse)
        edo.checkMode = "full"
        compare(edo.checkMode, "full")
        compare(inUse, 1, "the row in use reads its line again")
        compare(heard, 0, "rows kept aside read their line again")
        for (const row of aside)
            row.lineChanged.disconnect(count)
        first.lineChanged.disconnect(countInUse)
    }

    // A long list keeps the rows the page shows and a buffer on either side
    // of them, and lets the others go: after End the first line's and the
    // first discrepancy's rows are gone, and back up, row by row of pages,
    // no list holds more rows at rest than the view and two buffers take.
    function test_rowsBeyondTheBufferAreLetGo() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000 }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = 1280
        screen.height = 640
        edo.open(fixture.documentId("L-1"))
        tryCompare(child(screen, "openedCards"), "opacity", 1, 5000)
        const page = screen.page
        const lists = [child(screen, "lineRows"), child(screen, "discrepancyRows")]
        verify(line(0).visible)
        verify(discrepancy(0))
        const atRest = function (what) {
            for (const list of lists) {
                const rows = child(list, "windowedRows").children
                let least = Infinity
                for (let i = 0; i < rows.length; ++i)
                    least = Math.min(least, rows[i].height)
                const most = Math.ceil((page.height + 2 * list.cacheBuffer) / (least + list.rowSpacing)) + 2
                verify(rows.length <= most, what + ": " + list.objectName + " holds " + rows.length
                       + " rows, a view and two buffers take " + most)
            }
        }

        keyClick(Qt.Key_End)
        rest("End")
        verify(page.contentY > 0 && Math.abs(page.contentY - (page.contentHeight - page.height)) < 1)
        compare(findChild(lists[0], "lineRow_0"), null, "the first line's row after End")
        compare(findChild(lists[1], "discrepancy_0"), null, "the first discrepancy's row after End")
        atRest("End")

        // Back up a page at a time, each step drawn.
        while (page.contentY > 0) {
            page.contentY = Math.max(0, page.contentY - page.height)
            nextFrame()
        }
        rest("back at the top")
        verify(line(0).visible)
        atRest("back at the top")
        const last = findChild(lists[0], "lineRow_" + (edo.lineCount - 1))
        compare(last, null, "the last line's row back at the top")
    }

    function test_discrepancyRowsComeAfterTheLines_data() {
        return [
            { tag: "cards made ahead, first opening", before: "" },
            { tag: "cards kept, opened again", before: "L-1", close: true },
            { tag: "another document opened in its place", before: "L-2", close: false }
        ]
    }

    // At an opening of a document whose lines fill more than the page, the
    // lines' rows are made first, the discrepancies' rows in a later frame:
    // none in the opening's own turn, whether the cards were made ahead or
    // kept from an earlier opening. No frame drawn holds discrepancies' rows
    // without the lines', nor both from the same frame on. What a frame
    // draws is what stands once it is laid out.
    function test_discrepancyRowsComeAfterTheLines(data) {
        cleanup()
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000 },
                                           { number: "L-2", kind: "large", lines: 1500 }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = 1280
        screen.height = 640
        tryVerify(function () { return screen.cardsMadeAhead !== null }, 5000, "the cards are made ahead")
        const ahead = screen.cardsMadeAhead
        const lineRows = child(child(ahead, "lineRows"), "windowedRows")
        const discrepancyRows = child(child(ahead, "discrepancyRows"), "windowedRows")
        if (data.before !== "") {
            edo.open(fixture.documentId(data.before))
            tryVerify(function () { return discrepancyRows.children.length > 0 }, 5000,
                      "the discrepancies' rows of the opening before")
            if (data.close) {
                edo.close()
                verify(!edo.opened)
            }
            waitForRendering(screen, 1000)
        }
        const frames = []
        const record = function () {
            frames.push([lineRows.children.length, discrepancyRows.children.length])
        }
        const window = screen.Window.window
        // The opening reads the document while the window goes on drawing
        // what it showed: the frames watched are those after it.
        edo.open(fixture.documentId("L-1"))
        window.afterAnimating.connect(record)
        compare(child(screen, "openedCards").item, ahead)
        compare(discrepancyRows.children.length, 0, "discrepancies' rows made in the opening's turn")
        tryVerify(function () {
            return frames.length > 0 && frames[frames.length - 1][1] > 0
        }, 5000, "the discrepancies' rows are drawn")
        window.afterAnimating.disconnect(record)
        const described = frames.map(function (f, i) { return "frame " + (i + 1) + ": " + f[0] + " / " + f[1] }).join(", ")
        const firstLines = frames.findIndex(function (f) { return f[0] > 0 })
        const firstDiscrepancies = frames.findIndex(function (f) { return f[1] > 0 })
        verify(firstLines >= 0, described)
        verify(firstDiscrepancies > firstLines, "lines' / discrepancies' rows: " + described)
        for (const f of frames)
            verify(f[1] === 0 || f[0] > 0, "lines' / discrepancies' rows: " + described)
        tryCompare(child(screen, "discrepancyRows"), "count", edo.discrepancyCount)
    }

    function test_partiesBlockIsAsTallAsItsText_data() {
        return [
            { tag: "1280 px, scale 1.0", width: 1280, scale: 1.0 },
            { tag: "1280 px, scale 1.5", width: 1280, scale: 1.5 },
            { tag: "1000 px, scale 1.0", width: 1000, scale: 1.0 },
            { tag: "1000 px, scale 1.5", width: 1000, scale: 1.5 }
        ]
    }

    // The sender and recipient block is as tall as its text at every width
    // and scale: no empty band under it, no text cut or drawn over another.
    function test_partiesBlockIsAsTallAsItsText(data) {
        ui.fontScale = data.scale
        openDocument()
        screen.width = data.width
        waitForRendering(screen, 1000)
        const receipt = child(screen, "receiptCard")
        const block = child(receipt, "partiesBlock")
        const sellerHeading = child(block, "sellerHeading")
        const buyerHeading = child(block, "buyerHeading")
        const seller = child(block, "sellerLabel")
        const address = child(block, "sellerAddress")
        const buyer = child(block, "buyerLabel")
        const texts = [sellerHeading, buyerHeading, seller, address, buyer]
        tryVerify(function () { return seller.paintedWidth > 0 && buyer.paintedWidth > 0 })

        // Heading, name and address rows with their spacing: the most the
        // block may take, whether its columns line up row by row or not.
        const spacing = 3 * 2
        const most = Math.max(sellerHeading.paintedHeight, buyerHeading.paintedHeight)
                + Math.max(seller.paintedHeight, buyer.paintedHeight) + address.paintedHeight + spacing
        verify(block.height <= most + 2,
               "block " + block.height + " px for " + most + " px of text and spacing")

        for (const text of texts) {
            const top = text.mapToItem(block, 0, 0).y
            verify(text.height >= text.paintedHeight - 0.5, text.objectName + " is cut")
            verify(top + text.paintedHeight <= block.height + 0.5, text.objectName + " runs out of the block")
            // Drawn about as wide as half the block, not one word wide.
            verify(text.width >= block.width / 2 - 20, text.objectName + " is " + text.width + " px wide")
        }
        verify(address.mapToItem(block, 0, 0).y >= seller.mapToItem(block, 0, 0).y + seller.paintedHeight - 0.5,
               "the address is drawn over the seller's name")
        // The check-mode row follows the block straight away.
        const modes = child(receipt, "mode_none").parent
        const gap = modes.mapToItem(block, 0, 0).y - block.height
        verify(gap >= 0 && gap <= 10 + 2, "gap under the block " + gap + " px")
        if (data.scale === 1.5)
            verify(buyer.lineCount >= 2, "the buyer's name wraps at this scale")
    }

    // Every visible item below `item` (the item itself too), depth first.
    function visibleItems(item, out) {
        if (!item || !item.visible)
            return out
        out.push(item)
        for (let i = 0; i < item.children.length; ++i)
            visibleItems(item.children[i], out)
        return out
    }

    // The item with its nearest named ancestors, for failure messages.
    function describe(item) {
        let path = (item.objectName || String(item)) + (item.text !== undefined ? " «" + item.text + "»" : "")
        let named = 0
        for (let p = item.parent; p && named < 2; p = p.parent) {
            if (p.objectName) {
                path = p.objectName + " / " + path
                ++named
            }
        }
        return path
    }

    function test_openDocumentFitsThePage_data() {
        // The appearance page's text sizes run from 0.8 to 1.8; 900 px is
        // the window's least width.
        return [
            { tag: "900 px, scale 0.8", width: 900, scale: 0.8 },
            { tag: "900 px, scale 1.0", width: 900, scale: 1.0 },
            { tag: "900 px, scale 1.25", width: 900, scale: 1.25 },
            { tag: "900 px, scale 1.5", width: 900, scale: 1.5 },
            { tag: "900 px, scale 1.8", width: 900, scale: 1.8 },
            { tag: "1280 px, scale 1.0", width: 1280, scale: 1.0 },
            { tag: "1280 px, scale 1.25", width: 1280, scale: 1.25 },
            { tag: "1280 px, scale 1.5", width: 1280, scale: 1.5 },
            { tag: "1280 px, scale 1.8", width: 1280, scale: 1.8 }
        ]
    }

    // A document with a decided discrepancy and its decision cards open:
    // every button shows, and no item of the open document's cards runs past its
    // card (at the side or at the bottom) or the page, no text is cut, and no two buttons of a row overlap.
    // A line's name and mapping may end in an ellipsis at narrow widths: the
    // whole text is then the row's tooltip.
    function test_openDocumentFitsThePage(data) {
        ui.fontScale = data.scale
        openDocument({ documents: [{ number: "ПР-2025/000123-ЦС" }] }, "ПР-2025/000123-ЦС")
        screen.width = data.width
        edo.acceptAll()
        edo.setFactQty(3, "9")
        // Decided, so that signing without mapping is offered; its cards opened again.
        const d = edo.discrepancies[0]
        edo.resolve(d.lineNo, d.options[0].key, "пересорт на складе поставщика")
        screen.wizardLine = d.lineNo
        waitForRendering(screen, 1000)
        const page = screen.page
        const cards = ["receiptCard", "discrepanciesCard", "actionsCard"].map(function (n) { return child(screen, n) })
        for (const name of ["createAll", "acceptAll", "signWithoutMapping", "signAndSend", "rejectDocument",
                            "closeDocument", "printForm", "invoice"])
            verify(child(screen, name).visible, name + " is shown")
        tryVerify(function () { return findChild(discrepancy(0), "option_0") !== null })
        waitForRendering(screen, 300)

        const elidable = ["lineName", "lineMapping"]
        let cutRow = -1
        for (const card of cards) {
            verify(card.visible, card.objectName)
            const cardRight = card.mapToItem(page, card.width, 0).x
            const cardBottom = card.mapToItem(page, 0, card.height).y
            verify(cardRight <= page.width + 0.5, card.objectName + " ends at " + cardRight)
            for (const item of visibleItems(card, [])) {
                // Only what draws: an empty plain item (a list view keeps one
                // of its own) shows nothing.
                if (item.width <= 0 || item.height <= 0
                        || (String(item).indexOf("QQuickItem(") === 0 && item.children.length === 0))
                    continue
                const right = item.mapToItem(page, item.width, 0).x
                verify(right <= cardRight + 0.5,
                       describe(item) + " ends at " + right + ", its card at " + cardRight)
                const bottom = item.mapToItem(page, 0, item.height).y
                verify(bottom <= cardBottom + 0.5,
                       describe(item) + " ends at y " + bottom + ", its card at " + cardBottom)
                // A Text (a Label too): whole, or elided where a tooltip says it all.
                if (item.truncated === undefined || item.elide === undefined || item.text === "")
                    continue
                const cut = item.truncated
                        || (item.wrapMode === Text.NoWrap && item.elide === Text.ElideNone
                            && item.implicitWidth > item.width + 0.5)
                        || item.paintedHeight > item.height + 1
                if (!cut)
                    continue
                verify(elidable.indexOf(item.objectName) >= 0 && item.elide === Text.ElideRight,
                       describe(item) + " is cut: " + item.implicitWidth + "×" + item.paintedHeight
                       + " in " + item.width + "×" + item.height)
                let row = item.parent
                while (row && String(row.objectName).indexOf("lineRow_") !== 0)
                    row = row.parent
                verify(row, describe(item) + " is in a line row")
                const whole = item.objectName === "lineName" ? row.nameText : row.mappingText
                verify(whole && typeof row.fullText === "string" && row.fullText.indexOf(whole) >= 0,
                       describe(item) + ": the row's tooltip holds the whole text")
                if (cutRow < 0)
                    cutRow = row.index
            }
        }
        // Scrolling may remake the rows: the tooltip is tried after the walk.
        if (cutRow >= 0) {
            show(line(cutRow))
            const row = line(cutRow)
            verify(!row.tipShown)
            mouseMove(child(row, "lineMapping"), 2, 2)
            tryVerify(function () { return row.tipShown }, 1000, "the tooltip opens over a cut text")
            mouseMove(page, 2, 2)
        }
        // Buttons of one row never overlap.
        const buttons = ["mode_none", "mode_sampling", "mode_full", "createAll", "acceptAll", "closeDocument",
                         "printForm", "invoice", "rejectDocument", "signWithoutMapping", "signAndSend"]
                .map(function (n) { const b = child(screen, n); return { n: n, r: b.mapToItem(page, 0, 0, b.width, b.height) } })
        for (let i = 0; i < buttons.length; ++i) {
            for (let k = i + 1; k < buttons.length; ++k) {
                const a = buttons[i].r, b = buttons[k].r
                const apart = a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5
                           || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5
                verify(apart, buttons[i].n + " overlaps " + buttons[k].n)
            }
        }
        // The number columns of the lines table stay whole and in line with their headings.
        for (const name of ["lineDoc", "lineFact", "lineDelta", "lineMarks"]) {
            const cell = child(line(0), name)
            const heading = child(child(screen, "receiptCard"), name + "Heading")
            const a = cell.mapToItem(page, 0, 0), b = heading.mapToItem(page, 0, 0)
            verify(Math.abs(a.x - b.x) < 0.5 && Math.abs(cell.width - heading.width) < 0.5,
                   name + " at " + a.x + " (" + cell.width + " px), its heading at " + b.x + " (" + heading.width + " px)")
        }
    }

    function test_checkModesAndMarkedLines() {
        openDocument()
        const marked = child(line(0), "lineFact")
        const plain = child(line(2), "lineFact")
        verify(marked.enabled)
        click(child(screen, "mode_full"))
        compare(edo.checkMode, "full")
        compare(String(child(screen, "mode_full").color), ui.palette.accent)
        compare(String(child(screen, "mode_none").color), ui.palette.field)
        verify(!marked.enabled)
        compare(String(marked.background.color), ui.palette.panel)
        verify(plain.enabled)
        click(child(screen, "mode_sampling"))
        verify(marked.enabled)
        click(child(screen, "mode_none"))
        compare(child(screen, "scanState").text, "СВЕРКА ВЫКЛЮЧЕНА")
        compare(String(child(screen, "scanMonitor").border.color), ui.palette.line)
    }

    function test_createAllDisappearsWhenEverythingIsMapped() {
        openDocument()
        const createAll = child(screen, "createAll")
        verify(createAll.visible)
        compare(createAll.text, "Завести все (4)")
        click(child(line(2), "lineMap"))
        tryCompare(screen.mapDialog, "opened", true)
        waitForRendering(screen.mapDialog.contentItem, 300)
        mouseClick(child(screen.mapDialog.contentItem, "mapCreate"))
        tryCompare(screen.mapDialog, "opened", false)
        compare(createAll.text, "Завести все (3)")
        compare(child(line(2), "lineMap").text, "Изменить")
        click(createAll)
        verify(!createAll.visible)
    }

    function test_scanRouting() {
        openDocument()
        const code = "0104601234567893215Abc1"
        compare(edo.checkMode, "sampling")
        const monitor = child(screen, "scanMonitor")
        // Before the first scan: the default sentence, a success border, no row picked.
        compare(child(monitor, "scanMessage").text, "Сканируйте коды маркировки — касса сама решит, куда их отнести")
        compare(String(monitor.border.color), ui.palette.success)
        compare(String(line(0).color), "#00000000")

        // Empty scans never reach the document; a doubtful one does not
        // either, and the monitor says why.
        edo.checkMode = "full"
        scanner.codeScanned({ data: "", suspect: false })
        scanner.codeScanned({ suspect: false })
        compare(Object.keys(edo.lastScan).length, 0)
        scanner.codeScanned({ data: code, suspect: true, warning: "Контрольная цифра GTIN не сходится" })
        verify(!edo.lastScan.ok)
        verify(child(monitor, "scanMessage").text.indexOf("Контрольная цифра GTIN не сходится") >= 0)
        compare(edo.lines[0].scanned, 0)
        // Check mode "none": ignored too.
        edo.checkMode = "none"
        scanner.codeScanned({ data: code, suspect: false })
        compare(edo.lines[0].scanned, 0)
        // Full: fed, and its line is highlighted.
        edo.checkMode = "full"
        scanner.codeScanned({ data: code, suspect: false, kind: 1 })
        compare(edo.lines[0].scanned, 1)
        compare(edo.lastScan.lineNo, 1)
        compare(String(line(0).color), ui.palette.panel2)
        compare(String(line(1).color), "#00000000")
        compare(child(line(0), "lineMarks").text, "1/3")
        verify(edo.lastScan.ok)
        compare(String(monitor.border.color), ui.palette.success)

        // A code not in the document: the monitor turns danger.
        scanner.codeScanned({ data: "0104601234567893215Zzz9", suspect: false })
        verify(!edo.lastScan.ok)
        compare(String(monitor.border.color), ui.palette.danger)
        compare(child(monitor, "scanMessage").text, edo.lastScan.message)
        compare(String(child(monitor, "scanMessage").color), ui.palette.danger)

        // Another document: the last scan and its row stay until the next scan.
        edo.close()
        verify(!edo.opened)
        scanner.codeScanned({ data: code, suspect: false })
        verify(!edo.lastScan.ok)
    }

    function test_recommendedMarkStandsBesideItsTitle_data() {
        return [
            { tag: "900 px, text 1.8", width: 900, scale: 1.8 },
            { tag: "1280 px, text 1.0", width: 1280, scale: 1.0 }
        ]
    }

    // The mark of the recommended option stands on its title's line, at the
    // right: never lower, over the text that explains the option.
    function test_recommendedMarkStandsBesideItsTitle(data) {
        cleanup()
        ui.fontScale = data.scale
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = data.width
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        edo.setFactQty(3, "9")
        // The options shown in the turn the document opens.
        screen.wizardLine = 3
        const row = discrepancy(0)
        tryVerify(function () { return findChild(row, "option_0") !== null })
        waitForRendering(screen, 1000)
        wait(100)
        let marks = 0
        const options = edo.discrepancies[0].options
        for (let i = 0; i < options.length; ++i) {
            const card = child(row, "option_" + i)
            const mark = child(card, "optionRecommended")
            if (!mark.visible)
                continue
            ++marks
            const title = child(card, "optionTitle")
            const consequence = child(card, "optionConsequence")
            const markTop = mark.mapToItem(card, 0, 0).y
            const titleTop = title.mapToItem(card, 0, 0).y
            const below = consequence.mapToItem(card, 0, 0).y
            verify(markTop >= titleTop - 1 && markTop + mark.height <= below,
                   "option " + i + ": the mark at " + markTop + "–" + (markTop + mark.height) + ", its title from "
                   + titleTop + ", the explanation from " + below)
        }
        verify(marks > 0, "no option is recommended")
    }

    function test_decisionCardsOneAtATime() {
        openDocument()
        edo.acceptAll()
        edo.setFactQty(3, "9")
        edo.setFactQty(1, "2")
        compare(edo.discrepancies.length, 2)
        const first = discrepancy(0)
        const second = discrepancy(1)
        click(child(first, "discrepancyToggle"))
        verify(findChild(first, "option_0") !== null)
        compare(child(first, "discrepancyToggle").text, "Свернуть")
        click(child(second, "discrepancyToggle"))
        tryVerify(function () { return findChild(first, "option_0") === null })
        verify(findChild(second, "option_0") !== null)
        // Recommended options carry the mark; "Выбрать" closes all.
        const options = edo.discrepancies[1].options
        for (let i = 0; i < options.length; ++i) {
            const card = child(second, "option_" + i)
            compare(child(card, "optionRecommended").visible, options[i].recommended === true)
            compare(String(card.border.color), options[i].recommended ? ui.palette.accent : ui.palette.line)
        }
        click(child(child(second, "option_0"), "optionChoose"))
        compare(screen.wizardLine, -2)
        verify(edo.discrepancies[1].resolved)
        compare(child(second, "discrepancyDecision").text, "Решение принято")
        // The row names the decision taken, not only that one was.
        const choice = child(second, "discrepancyChoice")
        verify(choice.visible)
        compare(choice.text, "Выбрано: «" + options[0].title + "»")
        verify(!child(first, "discrepancyChoice").visible)
        edo.resolve(edo.discrepancies[1].lineNo, options[1].key, "опечатка")
        tryCompare(choice, "text", "Выбрано: «" + options[1].title + "»")
        compare(child(second, "discrepancyDecision").text, "Решение принято: опечатка")
    }

    function test_typedReasonOutlivesItsCard() {
        openDocument()
        edo.acceptAll()
        edo.setFactQty(3, "9")
        edo.setFactQty(1, "2")
        const first = discrepancy(0)
        click(child(first, "discrepancyToggle"))
        const field = child(child(first, "option_0"), "optionReason")
        field.forceActiveFocus()
        fixture.typeText(field, "пересорт на складе")
        compare(field.text, "пересорт на складе")
        // Folding destroys the cards with their fields (as scrolling the row
        // out of the page does); the typed text comes back with them.
        click(child(first, "discrepancyToggle"))
        tryVerify(function () { return findChild(first, "option_0") === null })
        click(child(discrepancy(1), "discrepancyToggle"))
        click(child(discrepancy(0), "discrepancyToggle"))
        const again = child(child(discrepancy(0), "option_0"), "optionReason")
        compare(again.text, "пересорт на складе")
        compare(child(child(discrepancy(0), "option_1"), "optionReason").text, "")
        // The decision takes it, and the next document starts empty.
        click(child(child(discrepancy(0), "option_0"), "optionChoose"))
        compare(edo.discrepancies[0].reason, "пересорт на складе")
        openDocument({ documents: [{ number: "R-2" }] }, "R-2")
        edo.acceptAll()
        edo.setFactQty(3, "9")
        click(child(discrepancy(0), "discrepancyToggle"))
        compare(child(child(discrepancy(0), "option_0"), "optionReason").text, "")
    }

    function test_cancellationCard() {
        openDocument({ documents: [{ number: "C-1", kind: "plain", cancelOffer: "ошибка в цене" }] }, "C-1")
        const cancel = child(screen, "cancellationCard")
        verify(cancel.visible)
        compare(cancel.title, "Контрагент предлагает аннулировать документ")
        compare(child(cancel, "cancelText").text, "Причина: ошибка в цене")
        verify(child(cancel, "cancelAnswer").visible)
        verify(!child(cancel, "chzRow").visible)
        // The folder exchange cannot carry the answer; the service says why.
        click(child(cancel, "cancelRefuse"))
        tryVerify(function () { return notices.length > 0 })

        openDocument({ documents: [{ number: "C-2", kind: "plain", cancelOffer: "", cancelByUs: true }] }, "C-2")
        const own = child(screen, "cancellationCard")
        compare(own.title, "После подписания")
        compare(child(own, "cancelText").text, "Мы предложили аннулировать документ — ждём ответа контрагента.")
        verify(!child(own, "cancelAnswer").visible)
    }

    function test_markedSignedDocumentAndTheMarkingSystem() {
        openDocument({ documents: [{ number: "M-1", status: "signed" }] }, "M-1")
        const card = child(screen, "cancellationCard")
        verify(card.visible)
        compare(card.title, "После подписания")
        const text = child(card, "chzText")
        compare(text.text, "Передача прав на маркированный товар в Честный знак")
        click(child(card, "chzCheck"))
        compare(card.chz.ok, false)
        compare(text.text, card.chz.error)
        compare(String(text.color), ui.palette.danger)
        // Any later change of the receipt brings the neutral sentence back.
        edo.open(fixture.documentId("M-1"))
        compare(text.text, "Передача прав на маркированный товар в Честный знак")
    }

    function test_cancelledDocumentOffersNoSigning() {
        // Ready to sign, and then cancelled by agreement.
        openDocument({ documents: [{ number: "X-1", kind: "plain" }] }, "X-1")
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign)
        verify(child(screen, "signAndSend").enabled)
        edo.close()
        fixture.query("UPDATE edo_document SET status='cancelled' WHERE number='X-1'")
        edo.open(fixture.documentId("X-1"))
        compare(edo.header.status, "cancelled")
        verify(!child(screen, "signAndSend").enabled)
        verify(!child(screen, "rejectDocument").enabled)
        verify(!child(line(0), "lineFact").enabled)
    }

    // The signing action says what it sends before the PIN is asked: the
    // decision cards say which decisions refuse the document, and once one
    // is taken the button's caption and the card say so; a decision with a
    // remark is said as an acceptance with remarks.
    function test_signingNamesWhatItSends() {
        openDocument()
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign, edo.blocker)
        const card = child(screen, "actionsCard")
        const sign = child(screen, "signAndSend")
        const answer = child(screen, "answerLine")
        compare(sign.text, "Подписать и отправить")
        verify(sign.primary && !sign.danger)
        verify(!answer.visible)
        verify(card.subtitle.indexOf("Коды маркировки перейдут на ваш баланс") > 0, card.subtitle)

        edo.setFactQty(3, "9")
        click(child(discrepancy(0), "discrepancyToggle"))
        const effects = []
        const options = edo.discrepancies[0].options
        for (let i = 0; i < options.length; ++i) {
            const effect = child(child(discrepancy(0), "option_" + i), "optionEffect")
            effects.push(options[i].key + ":" + (effect.visible ? effect.text : ""))
            if (effect.visible)
                compare(String(effect.color), options[i].refuses ? ui.palette.danger : ui.palette.warning)
        }
        compare(effects, [
            "request_ukd:Документ будет принят с замечанием: оно уйдёт поставщику в титуле покупателя.",
            "request_corrected_upd:Документ будет отклонён: поставщику уйдёт отказ с уточнением, товар на баланс не встанет.",
            "accept_as_is:"])

        // The recommended kind of a refusal, chosen on its card.
        const reason = child(child(discrepancy(0), "option_1"), "optionReason")
        reason.forceActiveFocus()
        fixture.typeText(reason, "опечатка в количестве")
        click(child(child(discrepancy(0), "option_1"), "optionChoose"))
        verify(edo.readyToSign, edo.blocker)
        compare(sign.text, "Подписать и отправить отказ")
        verify(sign.danger && !sign.primary)
        verify(answer.visible)
        compare(answer.text, "Будет отправлен отказ с уточнением: Носки спортивные: недостача 1 — опечатка в количестве")
        compare(String(answer.color), ui.palette.danger)
        verify(card.subtitle.indexOf("документ будет отклонён") > 0, card.subtitle)

        edo.resolve(3, "request_ukd", "")
        compare(sign.text, "Подписать и отправить с замечаниями")
        verify(sign.primary && !sign.danger)
        compare(answer.text, "Будет отправлено подтверждение приёмки с замечаниями: Носки спортивные: недостача 1; "
                             + "принято не по документу строк: 1")
        compare(String(answer.color), ui.palette.warning)
    }

    // No button of the actions card can be hidden under a notice: each one,
    // signing without mapping (shown here) included, is among the places
    // the notification cards keep clear of while it is shown.
    function test_noticesKeepClearOfEveryActionButton() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        waitForRendering(screen, 1000)
        const card = child(screen, "actionsCard")
        const buttons = []
        const walk = function (item) {
            if (item instanceof ActionButton)
                buttons.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(card)
        verify(child(card, "signWithoutMapping").visible)
        verify(buttons.length >= 6, buttons.map(b => b.objectName).join(", "))
        for (const button of buttons)
            verify(NoticeRoom.items.indexOf(button) >= 0, button.objectName + " is not kept clear of")
    }

    // The actions card made and filled in one turn of the window (the
    // document opened and decided at once): its buttons stand under the
    // sentence and inside the card, the row as high as its one line.
    function test_actionRowFitsItsCard() {
        cleanup()
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        edo.createItemsForUnmapped()
        edo.setFactQty(3, "9")
        edo.resolve(3, "reject", "не заказывали")
        waitForRendering(screen, 1000)
        const card = child(screen, "actionsCard")
        const answer = child(card, "answerLine")
        verify(answer.visible)
        for (const name of ["closeDocument", "rejectDocument", "signAndSend"]) {
            const button = child(card, name)
            const top = button.mapToItem(card, 0, 0).y
            verify(top >= answer.mapToItem(card, 0, answer.height).y, name + " at " + top)
            verify(top + button.height <= card.height,
                   name + " ends at " + (top + button.height) + ", the card at " + card.height)
        }
    }

    // Every frame drawn from an opening on shows the document's cards whole
    // or not at all: never a row of buttons at the height of another width,
    // its buttons over the lines' header. At the first opening every row
    // gets its width; at a reopening after the window or the text size
    // changed, a new one.
    function test_anOpeningDrawsTheCardsOnlyWhole_data() {
        return [
            { tag: "first opening, 900 px, text 1.8", width: 900, scale: 1.8 },
            { tag: "first opening, 1280 px, text 1.0", width: 1280, scale: 1.0 },
            { tag: "reopened at 900 px, text 1.8, after 1280 px, text 1.0", width: 900, scale: 1.8,
              before: { width: 1280, scale: 1.0 } },
            { tag: "reopened at 1280 px, text 1.0, after 900 px, text 1.8", width: 1280, scale: 1.0,
              before: { width: 900, scale: 1.8 } }
        ]
    }

    function test_anOpeningDrawsTheCardsOnlyWhole(data) {
        cleanup()
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        const id = fixture.documentId("R-1")
        if (data.before) {
            ui.fontScale = data.before.scale
            screen.width = data.before.width
            edo.open(id)
            waitForRendering(screen, 1000)
            tryVerify(function () { return child(screen, "openedCards").item.rowsSettled })
            edo.close()
            waitForRendering(screen, 1000)
        }
        ui.fontScale = data.scale
        screen.width = data.width
        waitForRendering(screen, 1000)

        const window = screen.Window.window
        let drawn = 0
        let cut = []
        const watch = function () {
            const cards = findChild(screen, "openedCards")
            if (!cards || !cards.visible || cards.opacity === 0 || !cards.item)
                return
            ++drawn
            for (const name of ["checkModeRow", "totalsRow", "actionRow"]) {
                const row = findChild(cards.item, name)
                if (row.visible && Math.abs(row.height - row.implicitHeight) >= 1)
                    cut.push("frame " + drawn + ": " + name + " at " + row.height + " of " + row.implicitHeight)
            }
        }
        window.frameSwapped.connect(watch)
        edo.open(id)
        verify(edo.opened)
        tryVerify(function () { return drawn >= 3 }, 3000, "the cards are drawn")
        window.frameSwapped.disconnect(watch)
        compare(cut, [])
        // The row that wraps at the narrow width did wrap.
        const modes = child(screen, "checkModeRow")
        compare(modes.oneLine, data.width > 1000)

        // Drawn once, the cards stay drawn while the window is resized.
        let hidden = 0
        const watchHidden = function () {
            if (child(screen, "openedCards").opacity === 0)
                ++hidden
        }
        window.frameSwapped.connect(watchHidden)
        for (const width of [1000, 900, 1280, data.width]) {
            screen.width = width
            waitForRendering(screen, 1000)
        }
        window.frameSwapped.disconnect(watchHidden)
        compare(hidden, 0, "frames without the cards while resized")
    }

    // A page at its end stays there when a narrower window makes every
    // line's row taller (the goods' names go across the row).
    function test_aPageAtItsEndStaysThereWhenTheRowsGrow() {
        cleanup()
        ui.fontScale = 1.0
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000, longNames: true }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = 1280
        screen.height = 800
        edo.open(fixture.documentId("L-1"))
        tryCompare(child(screen, "openedCards"), "opacity", 1, 5000)
        const page = screen.page
        const lines = child(screen, "lineRows")
        const atEnd = function () { return Math.abs(page.contentY - (page.contentHeight - page.height)) < 1 }
        page.contentY = page.contentHeight - page.height
        tryVerify(atEnd, 3000)
        wait(300)
        screen.width = 900
        wait(800)
        verify(atEnd(), "the page at " + page.contentY + " of " + (page.contentHeight - page.height))
        verify(child(screen, "actionsCard").mapToItem(page, 0, 0).y < page.height, "the actions card in view")
    }

    // Once the list is read the cards are made ahead, a slice at a time,
    // and the first opening takes them, laid out ahead at the page's width:
    // drawn whole from their first frame (every row of
    // buttons and the parties' block at their heights), the rows of the
    // lines made in the page, under their heading, and none while ahead.
    function test_cardsMadeAheadAreDrawnWhole_data() {
        return [
            { tag: "900 px, text 1.8", width: 900, scale: 1.8 },
            { tag: "1280 px, text 1.0", width: 1280, scale: 1.0 }
        ]
    }

    function test_cardsMadeAheadAreDrawnWhole(data) {
        cleanup()
        ui.fontScale = data.scale
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 2000, longNames: true }] }))
        screen = createTemporaryObject(screenComponent, testCase)
        screen.width = data.width
        screen.height = 640
        tryVerify(function () { return screen.cardsMadeAhead !== null }, 5000, "the cards are made ahead")
        const ahead = screen.cardsMadeAhead
        verify(!ahead.visible || ahead.Window.window === null, "the cards made ahead stand in no window")
        // Made at the width the page gives them, and kept at it through the
        // opening: laid out once, ahead, not again in the opening's frame.
        compare(ahead.width, child(screen, "openedCards").parent.width, "the cards made ahead at the page's width")
        const widths = []
        const noteWidth = function () { widths.push(ahead.width) }
        ahead.widthChanged.connect(noteWidth)

        const window = screen.Window.window
        let drawn = 0
        let cut = []
        const watch = function () {
            const cards = findChild(screen, "openedCards")
            if (!cards || !cards.visible || cards.opacity === 0 || !cards.item)
                return
            ++drawn
            for (const name of ["checkModeRow", "totalsRow", "actionRow", "partiesBlock"]) {
                const row = findChild(cards.item, name)
                if (row.visible && Math.abs(row.height - row.implicitHeight) >= 1)
                    cut.push("frame " + drawn + ": " + name + " at " + row.height + " of " + row.implicitHeight)
            }
        }
        window.frameSwapped.connect(watch)
        edo.open(fixture.documentId("L-1"))
        verify(edo.opened)
        compare(child(screen, "openedCards").item, ahead, "the cards made ahead are shown")
        compare(screen.cardsMadeAhead, null)
        compare(findChild(child(screen, "lineRows"), "lineRow_0"), null, "rows made before the page laid the list out")
        tryVerify(function () { return drawn >= 3 }, 3000, "the cards are drawn")
        window.frameSwapped.disconnect(watch)
        ahead.widthChanged.disconnect(noteWidth)
        compare(cut, [])
        compare(widths, [], "the cards' widths from the opening on")

        const content = screen.page.contentItem
        const heading = child(screen, "lineMarksHeading")
        const first = line(0)
        verify(first.mapToItem(content, 0, 0).y >= heading.mapToItem(content, 0, 0).y + heading.height,
               "the first line's row under the lines' heading")
        verify(first.mapToItem(content, 0, 0).y < screen.page.height, "the first line's row in view")
        tryCompare(child(screen, "discrepancyRows"), "count", edo.discrepancyCount)
    }

    // Each row of buttons of the cards is waited for: held away from its
    // height, it keeps the cards undrawn for the first frames. A row that
    // would never stand at its height does not keep the document out of
    // view: its cards are drawn after a few frames all the same.
    function test_aRowThatNeverSettlesDoesNotHideTheDocument_data() {
        return [
            { tag: "check modes", row: "checkModeRow" },
            { tag: "totals", row: "totalsRow" },
            { tag: "actions", row: "actionRow" }
        ]
    }

    function test_aRowThatNeverSettlesDoesNotHideTheDocument(data) {
        openDocument()
        edo.close()
        waitForRendering(screen, 1000)
        edo.open(fixture.documentId("R-1"))
        const row = child(screen, data.row)
        verify(row.visible)
        row.laidOutHeight = row.implicitHeight + 40
        verify(!row.settled)
        const cards = child(screen, "openedCards")
        let undrawn = 0
        const count = function () {
            if (cards.opacity === 0)
                ++undrawn
        }
        const window = screen.Window.window
        window.frameSwapped.connect(count)
        tryCompare(cards, "opacity", 1, 5000)
        window.frameSwapped.disconnect(count)
        verify(!row.settled)
        // The fall-back comes after 30 frames; a row not waited for lets
        // the cards be drawn at the second.
        verify(undrawn >= 10, undrawn + " frames without the cards")
    }

    // An answered document is only looked at: its discrepancies cannot be
    // taken apart again.
    function test_answeredDocumentOffersNoDecisions() {
        openDocument()
        edo.acceptAll()
        edo.setFactQty(3, "9")
        click(child(discrepancy(0), "discrepancyToggle"))
        verify(findChild(discrepancy(0), "option_0") !== null)
        edo.close()
        fixture.query("UPDATE edo_document SET status='rejected' WHERE number='R-1'")
        edo.open(fixture.documentId("R-1"))
        compare(edo.header.status, "rejected")
        verify(edo.discrepancies.length > 0)
        const toggle = child(discrepancy(0), "discrepancyToggle")
        verify(!toggle.enabled)
        compare(toggle.text, "Разобрать")
        verify(findChild(discrepancy(0), "option_0") === null)
    }

    function test_signWithoutMapping() {
        openDocument({ documents: [{ number: "P-1", kind: "plain" }] }, "P-1")
        edo.acceptAll()
        compare(edo.signableUnmapped, 1)
        const button = child(screen, "signWithoutMapping")
        verify(button.visible)
        verify(!child(screen, "signAndSend").enabled)
        compare(child(screen, "actionsCard").subtitle.indexOf("Строка 1"), 0)
        click(button)
        const question = screen.unmappedSignDialog
        tryCompare(question, "opened", true)
        compare(child(question.contentItem, "unmappedText").text.indexOf("Не сопоставлено строк: 1. "), 0)
        waitForRendering(question.contentItem, 300)
        // The question closes before signing starts, so the PIN prompt is on top.
        let openWhenAsked = null
        pinDialog.openedChanged.connect(function () { if (pinDialog.opened) openWhenAsked = question.opened })
        mouseClick(child(question.contentItem, "unmappedSign"))
        tryCompare(edo, "opened", false)
        compare(openWhenAsked, false)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='P-1'"), ["signed"])
    }

    // Decisions that refuse the document turn signing without mapping into a
    // refusal: the question says so and promises no cards.
    function test_signWithoutMappingNamesARefusal() {
        openDocument({ documents: [{ number: "P-2", kind: "plain" }] }, "P-2")
        edo.acceptAll()
        edo.setFactQty(1, "9")
        edo.resolve(1, "reject", "не заказывали")
        compare(edo.signableUnmapped, 1)
        click(child(screen, "signWithoutMapping"))
        const question = screen.unmappedSignDialog
        tryCompare(question, "opened", true)
        compare(child(question.contentItem, "unmappedText").text,
                "Не сопоставлено строк: 1. Для отказа сопоставление не нужно, и карточки по этим строкам не заводятся.")
        const answer = child(question.contentItem, "unmappedAnswer")
        verify(answer.visible)
        compare(answer.text, "Будет отправлен отказ с уточнением: Носки спортивные: недостача 1 — не заказывали")
        const sign = child(question.contentItem, "unmappedSign")
        verify(sign.danger && !sign.primary)
        mouseClick(child(question.contentItem, "unmappedCancel"))
        tryCompare(question, "opened", false)
        verify(edo.opened)
    }

    // A line the seller left without a name is no bare number: its row and
    // its map dialog say that it has none, the row in its discrepancy's words.
    function test_namelessLine() {
        openDocument({ documents: [{ number: "N-1", kind: "nameless" }] }, "N-1")
        compare(edo.lines[0].name, "")
        compare(child(line(0), "lineName").text, "Строка 1 (без наименования)")
        edo.setFactQty(1, "0")
        const summary = child(discrepancy(0), "discrepancySummary").text
        verify(summary.indexOf(" · Строка 1 (без наименования): ") > 0, summary)
        const dialog = screen.dialog("mapDialog")
        click(child(line(0), "lineMap"))
        tryCompare(dialog, "opened", true)
        compare(child(dialog.contentItem, "mapTitle").text, "Строка 1: без наименования")
        dialog.close()
    }

    function test_mapDialog() {
        openDocument()
        edo.createItemForLine(3)
        const dialog = screen.dialog("mapDialog")
        click(child(line(1), "lineMap"))
        tryCompare(dialog, "opened", true)
        compare(child(dialog.contentItem, "mapTitle").text, "Строка 2: Куртка зимняя")
        verify(child(dialog.contentItem, "mapNothing").visible)
        // A search: the field's text as typed, "Найти" without a commit.
        const field = child(child(dialog.contentItem, "mapSearch"), "rowField")
        mouseClick(field)
        fixture.typeText(field, "Носки")
        mouseClick(child(dialog.contentItem, "mapFind"))
        compare(dialog.rows.length, 1)
        verify(!child(dialog.contentItem, "mapNothing").visible)
        waitForRendering(dialog.contentItem, 300)
        const choose = child(child(dialog.contentItem, "mapRow_0"), "mapChoose")
        compare(choose.primary, dialog.rows[0].confidence >= 0.99)
        mouseClick(choose)
        tryCompare(dialog, "opened", false)
        compare(edo.lines[1].item, "Носки спортивные")
        // A search that finds nothing shows the text again.
        click(child(line(1), "lineMap"))
        tryCompare(dialog, "opened", true)
        compare(child(child(dialog.contentItem, "mapSearch"), "rowField").text, "")
        dialog.find("нет такого товара")
        verify(child(dialog.contentItem, "mapNothing").visible)
        dialog.close()
    }

    function test_printDialog() {
        openDocument()
        click(child(screen, "printForm"))
        const dialog = screen.printDialog
        tryCompare(dialog, "opened", true)
        verify(dialog.html.indexOf("R-1") > 0)
        waitForRendering(dialog.contentItem, 300)
        fixture.takeOpened()
        mouseClick(child(dialog.contentItem, "printOpen"))
        const opened = fixture.takeOpened()
        compare(opened.length, 1)
        verify(/ulmar-edo-\d+\.html$/.test(opened[0]), opened[0])
        // A document of the folder exchange has no operator's form.
        mouseClick(child(dialog.contentItem, "printOperator"))
        compare(notices[notices.length - 1].indexOf("Печатная форма оператора не получена: "), 0)
        mouseClick(child(dialog.contentItem, "printClose"))
        tryCompare(dialog, "opened", false)
    }

    function test_operatorPrintForm() {
        openDocument({ accounts: [{ id: "pf-1", kind: "platforma-edo", name: "ООО «Тестовая организация»" }],
                       documents: [{ account: "pf-1", number: "OP-1", kind: "plain" }] }, "OP-1")
        click(child(screen, "printForm"))
        const dialog = screen.printDialog
        tryCompare(dialog, "opened", true)
        waitForRendering(dialog.contentItem, 300)
        fixture.takeOpened()
        mouseClick(child(dialog.contentItem, "printOperator"))
        const opened = fixture.takeOpened()
        compare(opened.length, 1)
        const id = fixture.documentId("OP-1")
        verify(opened[0].endsWith("/ulmar-edo-" + id + "-operator.pdf"), opened[0])
        compare(fixture.readText(opened[0].substring(7)), "%PDF-1.4 форма оператора")
        dialog.close()
    }

    function test_invoiceDialog() {
        openDocument()
        click(child(screen, "invoice"))
        const dialog = screen.invoiceDialog
        tryCompare(dialog, "opened", true)
        compare(child(dialog.contentItem, "invoiceParties").text,
                "ООО «Ромашка»  →  ООО «Тестовая организация»\nСумма: 13330.00 ₽")
        compare(child(child(dialog.contentItem, "invoiceNumber"), "rowField").text, "R-1")
        compare(child(child(dialog.contentItem, "invoiceDate"), "rowField").text, "13.12.2025")
        compare(child(dialog.contentItem, "invoiceBankNote").text,
                "В УПД нет банковских реквизитов продавца — впишите их один раз, для этого продавца они запомнятся.")
        const bank = child(child(dialog.contentItem, "invoiceBankName"), "rowField")
        mouseClick(bank)
        fixture.typeText(bank, "ПАО Банк")
        // A date that does not exist as a folder part: the file is still written.
        const date = child(child(dialog.contentItem, "invoiceDate"), "rowField")
        date.text = "13/12/2025"
        fixture.takeOpened()
        waitForRendering(dialog.contentItem, 300)
        mouseClick(child(dialog.contentItem, "invoiceMake"))
        tryCompare(dialog, "opened", false)
        const folder = fixture.homeDir + "/Documents/Улмар ЭДО/Счета"
        compare(fixture.files(folder), ["Счет_R-1_Тестовая_организация.html"])
        compare(fixture.takeOpened(), ["file://" + folder + "/Счет_R-1_Тестовая_организация.html"])
        compare(notices[notices.length - 1], "Счёт открыт в браузере и сохранён в " + folder)
        // The bank is remembered for the seller.
        compare(edo.invoiceDefaults().bankName, "ПАО Банк")
    }

    function test_invoiceThatCannotBeWrittenKeepsTheDialog() {
        openDocument()
        // A file where the folder should be.
        const folder = fixture.homeDir + "/Documents/Улмар ЭДО/Счета"
        verify(fixture.blockFolder(folder))
        click(child(screen, "invoice"))
        const dialog = screen.invoiceDialog
        tryCompare(dialog, "opened", true)
        const number = child(child(dialog.contentItem, "invoiceNumber"), "rowField")
        number.text = "777"
        waitForRendering(dialog.contentItem, 300)
        mouseClick(child(dialog.contentItem, "invoiceMake"))
        verify(dialog.opened)
        compare(number.text, "777")
        compare(notices[notices.length - 1].indexOf("Не удалось записать счёт: "), 0)
        dialog.close()
        fixture.unblockFolder(folder)
    }

    function test_rejectDialog() {
        openDocument()
        click(child(screen, "rejectDocument"))
        const dialog = screen.rejectDialog
        tryCompare(dialog, "opened", true)
        verify(!dialog.fromList)
        const reason = child(dialog.contentItem, "rejectReason")
        const send = child(dialog.contentItem, "rejectSend")
        compare(reason.text, "")
        verify(!send.enabled)
        fixture.typeText(reason, " ")
        verify(!send.enabled, "a reason of blanks says nothing")
        fixture.typeText(reason, "  цена")
        verify(send.enabled)
        // A refusal is red here as on the signing button of a refusal.
        verify(send.danger && !send.primary)
        compare(String(child(send, "background").color), ui.palette.danger)
        // Cancelled from the receiving screen: the document stays open.
        mouseClick(child(dialog.contentItem, "rejectCancel"))
        tryCompare(dialog, "opened", false)
        verify(edo.opened)
        // Opened again: the field is empty; sent, the document is refused.
        click(child(screen, "rejectDocument"))
        tryCompare(dialog, "opened", true)
        compare(reason.text, "")
        fixture.typeText(reason, "неверная цена в строке 3")
        waitForRendering(dialog.contentItem, 300)
        mouseClick(send)
        tryCompare(dialog, "opened", false)
        tryCompare(edo, "opened", false)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["rejected"])
    }

    // Enter in the reason sends nothing: it moves on to «Отправить», which
    // is pressed on purpose. The key of the session may be open already, so
    // no PIN prompt would stand in between.
    function test_refusalIsNeverOneKeyAway() {
        openDocument()
        click(child(screen, "rejectDocument"))
        const dialog = screen.rejectDialog
        tryCompare(dialog, "opened", true)
        const reason = child(dialog.contentItem, "rejectReason")
        const send = child(dialog.contentItem, "rejectSend")
        fixture.typeText(reason, "неверная цена")
        fixture.keyClick(reason, Qt.Key_Return)
        verify(send.activeFocus)
        verify(dialog.opened)
        verify(edo.opened)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["to_accept"])
        compare(reason.text, "неверная цена")
        mouseClick(send)
        tryCompare(edo, "opened", false)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["rejected"])
    }

    function test_rejectFromTheListClosesTheDocumentEveryWay() {
        openDocument()
        edo.close()
        const id = fixture.documentId("R-1")
        for (const way of ["cancel", "outside", "escape"]) {
            screen.rejectFromList(id)
            const dialog = screen.dialog("rejectDialog")
            tryCompare(dialog, "opened", true)
            verify(edo.opened)
            verify(dialog.fromList)
            waitForRendering(dialog.contentItem, 300)
            if (way === "cancel")
                mouseClick(child(dialog.contentItem, "rejectCancel"))
            else if (way === "outside")
                mouseClick(testCase, 5, 5)
            else
                fixture.keyClick(child(dialog.contentItem, "rejectReason"), Qt.Key_Escape)
            tryCompare(dialog, "opened", false)
            verify(!edo.opened, way)
            verify(!dialog.fromList)
        }
    }
}
