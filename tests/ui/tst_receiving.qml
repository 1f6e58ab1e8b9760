import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The receiving road as a clerk walks it, over the real controller: the
// discrepancy card, the counts and the signing state agree after every
// event; a save that fails stays on the screen and closing asks; making
// catalog cards for many lines shows its progress and ends in one card; a
// scan brings its line into view; a document for another buyer says so;
// a refusal with a wrong PIN keeps the typed reason.
TestCase {
    id: testCase
    name: "Receiving"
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
    property string pin: ""

    // Presses «Стоп» as soon as the first slice of a pass has reported its
    // progress, however fast the machine runs the slices.
    // What the window showed when the first slice of a pass reported its
    // progress, however fast the machine runs the slices.
    property var firstSlice: null
    property bool stopAtFirstSlice: false
    Connections {
        id: stopAfterTheFirstSlice
        target: edo
        enabled: false
        function onBatchChanged() {
            if (!edo.batchRunning || edo.batchProgress.indexOf("Заводим карточки: 0 из") === 0)
                return
            stopAfterTheFirstSlice.enabled = false
            const row = testCase.child(testCase.screen, "batchRow")
            testCase.firstSlice = { progress: edo.batchProgress, rowVisible: row.visible,
                                    stopVisible: testCase.child(row, "batchStop").visible }
            if (testCase.stopAtFirstSlice)
                testCase.child(row, "batchStop").clicked()
        }
    }

    // Gives the PIN (`pin`, the fixture's when empty) whenever the dialog asks.
    Timer {
        interval: 50
        repeat: true
        running: testCase.pinDialog !== null && testCase.pinDialog.opened
        onTriggered: {
            const field = findChild(testCase.pinDialog.contentItem, "pinField")
            fixture.typeText(field, testCase.pin !== "" ? testCase.pin : fixture.pin)
            fixture.keyClick(field, Qt.Key_Return)
        }
    }

    function start(options) {
        cleanup()
        verify(fixture.start(options))
        notices = []
        edo.message.connect(function (t) { testCase.notices.push(t) })
        screen = createTemporaryObject(screenComponent, testCase)
        pinDialog = createTemporaryObject(pinComponent, testCase)
    }

    function openDocument(options, number) {
        start(options || { documents: [{ number: "R-1" }] })
        edo.open(fixture.documentId(number || "R-1"))
        verify(edo.opened)
        waitForRendering(screen, 1000)
        notices = []
    }

    function init() {
        ui.fontScale = 1.0
        pin = ""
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

    // The card, the table's count and the signing button say the same.
    function agree(when) {
        waitForRendering(screen, 300)
        const list = edo.discrepancies
        const lines = {}
        let count = 0
        let undecided = false
        for (let i = 0; i < list.length; ++i) {
            if (list[i].lineNo > 0 && !lines[list[i].lineNo]) {
                lines[list[i].lineNo] = true
                ++count
            }
            undecided = undecided || !list[i].resolved
        }
        const card = child(screen, "discrepanciesCard")
        compare(card.visible, list.length > 0, when + ": card shown")
        compare(card.title, "Расхождения · " + list.length, when + ": card title")
        compare(child(card, "discrepancyRows").count, list.length, when + ": card rows")
        const delta = child(child(screen, "receiptCard"), "totalDelta")
        compare(delta.visible, count > 0, when + ": count shown")
        if (count > 0)
            compare(delta.text, "строк с расхождением: " + count, when + ": count")
        compare(edo.readyToSign, !undecided, when + ": ready")
        compare(child(screen, "signAndSend").enabled, !undecided, when + ": signing button")
    }

    function test_discrepanciesAgreeAfterEachEvent() {
        openDocument()
        edo.createItemsForUnmapped()
        agree("opened")
        click(child(screen, "mode_full"))
        agree("full check")
        compare(edo.discrepancies.length, 4)
        const id = edo.header.docId
        edo.close()
        edo.open(id)
        compare(edo.checkMode, "full")
        agree("reopened")
        scanner.codeScanned({ data: "0104601234567893215Abc1", suspect: false })
        agree("scan in full check")
        compare(edo.lastScan.lineNo, 1)

        // Decided: green, and pressing it signs instead of refusing.
        const list = edo.discrepancies
        for (let i = 0; i < list.length; ++i)
            edo.resolve(list[i].lineNo, "accept_as_is", "")
        agree("decided")
        verify(edo.readyToSign)
        notices = []
        click(child(screen, "signAndSend"))
        tryVerify(function () { return !edo.opened }, 20000, notices.join("\n"))
        for (let i = 0; i < notices.length; ++i)
            verify(notices[i].indexOf("Не принято решение") < 0, notices[i])
    }

    function test_failedSaveStaysAndClosingAsks() {
        openDocument()
        edo.setFactQty(3, "4")
        const banner = child(screen, "saveErrorBanner")
        verify(!banner.visible)
        fixture.query("CREATE TRIGGER no_lines BEFORE UPDATE ON receipt_line BEGIN SELECT RAISE(ABORT, 'disk is full'); END;")
        fixture.query("CREATE TRIGGER no_receipt BEFORE UPDATE ON receipt BEGIN SELECT RAISE(ABORT, 'disk is full'); END;")
        edo.setFactQty(3, "6")
        edo.setFactQty(2, "1")
        waitForRendering(screen, 300)
        verify(banner.visible)
        verify(edo.saveError !== "")
        compare(notices.length, 1)

        click(child(screen, "closeDocument"))
        const question = screen.unsavedCloseDialog
        verify(question && question.opened)
        verify(child(question.contentItem, "unsavedText").text.indexOf(edo.saveError) >= 0)
        mouseClick(child(question.contentItem, "unsavedStay"))
        tryVerify(function () { return !question.opened })
        verify(edo.opened)
        verify(banner.visible) // still said

        // Writes work again: the next edit saves everything and the card goes.
        fixture.query("DROP TRIGGER no_lines;")
        fixture.query("DROP TRIGGER no_receipt;")
        edo.setFactQty(3, "7")
        waitForRendering(screen, 300)
        verify(!banner.visible)
        click(child(screen, "closeDocument"))
        verify(!edo.opened)
    }

    function test_failedSaveDiscardedOnPurpose() {
        openDocument()
        edo.setFactQty(3, "4")
        fixture.query("CREATE TRIGGER no_receipt BEFORE UPDATE ON receipt BEGIN SELECT RAISE(ABORT, 'disk is full'); END;")
        edo.setFactQty(3, "6")
        click(child(screen, "closeDocument"))
        const question = screen.unsavedCloseDialog
        verify(question.opened)
        mouseClick(child(question.contentItem, "unsavedDiscard"))
        tryVerify(function () { return !edo.opened })
        fixture.query("DROP TRIGGER no_receipt;")
        edo.open(fixture.documentId("R-1"))
        compare(edo.lines[2].qtyFact, "4")
    }

    function test_cardsForTwoThousandLines() {
        openDocument({ documents: [{ number: "L-1", kind: "large", lines: 2000 }] }, "L-1")
        const createAll = child(screen, "createAll")
        compare(createAll.text, "Завести все (2000)")
        const row = child(screen, "batchRow")
        verify(!row.visible)
        firstSlice = null
        stopAtFirstSlice = false
        stopAfterTheFirstSlice.enabled = true
        click(createAll)
        // A long pass goes on in slices: the window shows how far it is.
        verify(edo.batchRunning)
        verify(firstSlice !== null, "the pass reported its progress before it ended")
        verify(firstSlice.rowVisible)
        verify(firstSlice.progress.indexOf("Заводим карточки: ") === 0, firstSlice.progress)
        verify(firstSlice.stopVisible)
        tryVerify(function () { return !edo.batchRunning }, 60000)
        compare(notices, ["Заведено карточек: 2000"])
        compare(edo.unmappedCount(), 0)
        waitForRendering(screen, 300)
        verify(!row.visible)
        verify(!createAll.visible)
    }

    function test_stoppedPassEndsInOneCard() {
        openDocument({ documents: [{ number: "L-1", kind: "large", lines: 2000 }] }, "L-1")
        stopAtFirstSlice = true
        stopAfterTheFirstSlice.enabled = true
        click(child(screen, "createAll"))
        verify(!stopAfterTheFirstSlice.enabled, "the pass reported its progress before it ended")
        tryVerify(function () { return !edo.batchRunning }, 20000)
        compare(notices.length, 1)
        verify(notices[0].indexOf("Остановлено. Заведено карточек: ") === 0, notices[0])
        const left = edo.unmappedCount()
        verify(left > 0 && left < 2000, left)
        verify(notices[0].indexOf("не обработано строк: " + left) > 0, notices[0])
    }

    // A scan after the page is drawn, and one that comes as the document
    // opens, before the page has laid out its rows.
    function test_scanBringsItsLineIntoView_data() {
        return [{ tag: "page drawn", drawn: true }, { tag: "as the document opens", drawn: false }]
    }

    function test_scanBringsItsLineIntoView(data) {
        const options = { documents: [{ number: "M-1", kind: "largeMarked", lines: 2000 }] }
        if (data.drawn) {
            openDocument(options, "M-1")
            compare(screen.page.contentY, 0)
        } else {
            start(options)
            edo.open(fixture.documentId("M-1"))
        }
        const page = screen.page
        scanner.codeScanned({ data: fixture.markedCode(1500), suspect: false })
        compare(edo.lastScan.lineNo, 1500)
        verify(edo.lastScan.ok)
        let row = null
        tryVerify(function () {
            row = findChild(findChild(screen, "lineRows"), "lineRow_1499")
            return row !== null
        })
        waitForRendering(screen, 300)
        const top = row.mapToItem(page, 0, 0).y
        verify(top >= 0 && top + row.height <= page.height, "row at " + top + " of " + page.height)
        const badge = child(row, "lineScanResult")
        verify(badge.visible)
        compare(row.scanResult, "код проверен · 1/1")
        compare(String(row.border.color), ui.palette.success)
        compare(child(screen, "scanMessage").text, edo.lastScan.message)
    }

    // A document opened from far down the list opens at its top.
    function test_documentOpensAtItsTop() {
        const documents = []
        for (let i = 1; i <= 20; ++i)
            documents.push({ number: "T-" + i })
        start({ documents: documents })
        tryVerify(function () { return !edo.pollRunning() }, 20000)
        const page = screen.page
        tryVerify(function () { return page.contentHeight > 2 * page.height }, 5000)
        page.contentY = page.contentHeight - page.height
        waitForRendering(screen, 300)
        let lowest = null
        tryVerify(function () {
            for (let i = 19; i >= 0 && !lowest; --i) {
                const row = findChild(child(screen, "documentRows"), "docRow_" + i)
                if (row && row.mapToItem(page, 0, 0).y < page.height - row.height)
                    lowest = row
            }
            return lowest !== null
        })
        mouseClick(child(lowest, "docMain"))
        tryVerify(function () { return edo.opened })
        waitForRendering(screen, 300)
        compare(page.contentY, 0)
        const top = child(screen, "receiptCard").mapToItem(page, 0, 0).y
        verify(top >= 0 && top < 40, "the receipt card's top at " + top)
        // Working further down, the page stays where the clerk is as the
        // receipt changes: a quantity and a decision taken.
        tryVerify(function () { return page.contentHeight > page.height + 200 }, 5000)
        page.contentY = 200
        edo.setFactQty(3, "9")
        waitForRendering(screen, 300)
        compare(page.contentY, 200, "after a quantity")
        const first = edo.discrepancies[0]
        edo.resolve(first.lineNo, first.options[0].key, "бой")
        waitForRendering(screen, 300)
        compare(page.contentY, 200, "after a decision")
    }

    // The last scan's error stays on the scan monitor until the clerk goes
    // on with the receipt; a scan that counted stays.
    function test_scanErrorGoesOnceTheClerkMovesOn_data() {
        return [
            { tag: "a quantity typed", act: function () {
                const field = child(child(child(screen, "lineRows"), "lineRow_2"), "lineFact")
                click(field)
                field.selectAll()
                fixture.typeText(field, "7")
                wait(300)
                fixture.keyClick(field, Qt.Key_Return)
            } },
            { tag: "accepted by the document", act: function () { click(child(screen, "acceptAll")) } },
            { tag: "check mode", act: function () { click(child(screen, "mode_full")) } },
            { tag: "a decision", act: function () { edo.resolve(3, "accept_as_is", "") } },
            { tag: "a card for a line", act: function () { edo.createItemForLine(3) } },
        ]
    }

    function test_scanErrorGoesOnceTheClerkMovesOn(data) {
        openDocument()
        const monitor = child(screen, "scanMonitor")
        const message = child(screen, "scanMessage")
        scanner.codeScanned({ data: "0104601234567893215Zzz9", suspect: false })
        verify(edo.lastScan.ok === false)
        compare(String(message.color), ui.palette.danger)
        compare(String(monitor.border.color), ui.palette.danger)
        data.act()
        tryCompare(message, "text", "Сканируйте коды маркировки — касса сама решит, куда их отнести")
        compare(String(message.color), ui.palette.text)
        compare(String(monitor.border.color), ui.palette.success)
        compare(String(child(child(screen, "lineRows"), "lineRow_0").color), "#00000000")

        scanner.codeScanned({ data: "0104601234567893215Abc2", suspect: false })
        verify(edo.lastScan.ok)
        const counted = edo.lastScan.message
        edo.setFactQty(3, "5")
        compare(message.text, counted)
    }

    // Under sampling a scan checks its code and leaves «Принято» as it is,
    // and the line's badge says only that; under full check it counts.
    function test_scanBadgeAndAcceptedQuantityAgree_data() {
        return [{ tag: "sampling", mode: "sampling", badge: "код проверен · 1/3", fact: "0" },
                { tag: "full", mode: "full", badge: "принят · 1/3", fact: "1" }]
    }

    function test_scanBadgeAndAcceptedQuantityAgree(data) {
        openDocument()
        edo.checkMode = data.mode
        scanner.codeScanned({ data: "0104601234567893215Abc1", suspect: false })
        verify(edo.lastScan.ok)
        waitForRendering(screen, 300)
        const row = child(child(screen, "lineRows"), "lineRow_0")
        compare(child(row, "lineScanResult").visible, true)
        compare(row.scanResult, data.badge)
        compare(child(row, "lineFact").text, data.fact)
    }

    // Enter in a decision card's reason takes that decision with the reason.
    function test_enterInAReasonTakesTheDecision() {
        openDocument()
        const card = child(screen, "discrepanciesCard")
        const first = child(card, "discrepancy_0")
        const d = edo.discrepancies[0]
        verify(!d.resolved)
        click(child(first, "discrepancyToggle"))
        const option = child(first, "option_1")
        const reason = child(option, "optionReason")
        click(reason)
        fixture.typeText(reason, "Пересчитали при водителе")
        wait(300)
        fixture.keyClick(reason, Qt.Key_Return)
        tryVerify(function () { return edo.discrepancies[0].resolved === true })
        compare(edo.discrepancies[0].reason, "Пересчитали при водителе")
        compare(edo.discrepancies[0].resolution, d.options[1].key)
        compare(screen.wizardLine, -2)
    }

    function test_doubtfulScanAndTheNextDocument() {
        openDocument({ documents: [{ number: "R-1" }, { number: "R-2" }] })
        edo.checkMode = "full"
        scanner.codeScanned({ data: "0104601234567890215Abc1", suspect: true,
                              warning: "Контрольная цифра GTIN не сходится — код, вероятно, прочитан с ошибкой" })
        const message = child(screen, "scanMessage")
        verify(message.text.indexOf("Контрольная цифра GTIN не сходится") >= 0, message.text)
        compare(String(message.color), ui.palette.danger)
        compare(edo.lines[0].scanned, 0)
        scanner.codeScanned({ data: "0104601234567893215Abc1", suspect: false })
        compare(edo.lastScan.lineNo, 1)
        edo.close()
        edo.open(fixture.documentId("R-2"))
        waitForRendering(screen, 300)
        compare(message.text, "Сканируйте коды маркировки — касса сама решит, куда их отнести")
        compare(String(findChild(findChild(screen, "lineRows"), "lineRow_0").color), "#00000000")
    }

    function test_answeredDocumentTakesNoScans() {
        openDocument({ documents: [{ number: "S-1", status: "signed" }] }, "S-1")
        compare(child(screen, "scanState").text, "ТОЛЬКО ПРОСМОТР")
        compare(String(child(screen, "scanMonitor").border.color), ui.palette.line)
        verify(child(screen, "scanMessage").text.indexOf("сканы в него не принимаются") > 0)
    }

    function test_documentForAnotherBuyer() {
        openDocument({ documents: [{ number: "B-1", buyerInn: "7799999999" }] }, "B-1")
        const warning = child(screen, "otherBuyerWarning")
        verify(warning.visible)
        verify(edo.header.otherBuyer.indexOf("ИНН 7799999999") >= 0, edo.header.otherBuyer)
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign)
        click(child(screen, "signAndSend"))
        const question = screen.unmappedSignDialog
        verify(question && question.opened)
        compare(child(question.contentItem, "otherBuyerQuestion").text, edo.header.otherBuyer)
        verify(!child(question.contentItem, "unmappedText").visible)
        mouseClick(child(question.contentItem, "unmappedCancel"))
        tryVerify(function () { return !question.opened })
        verify(edo.opened)
    }

    function test_refusalWithAWrongPinKeepsTheReason() {
        openDocument()
        click(child(screen, "rejectDocument"))
        const dialog = screen.rejectDialog
        verify(dialog.opened)
        const reason = child(dialog.contentItem, "rejectReason")
        reason.text = "Пересорт в третьей строке"
        pin = "0000"
        mouseClick(child(dialog.contentItem, "rejectSend"))
        tryVerify(function () { return !pinDialog.opened })
        verify(dialog.opened)
        compare(reason.text, "Пересорт в третьей строке")
        const error = child(dialog.contentItem, "rejectError")
        verify(error.visible)
        compare(String(error.color), ui.palette.danger)
        verify(edo.opened)
        pin = ""
        mouseClick(child(dialog.contentItem, "rejectSend"))
        tryVerify(function () { return !dialog.opened }, 20000)
        verify(!edo.opened)
    }

    function test_importedFileIsLoadedOnce() {
        start({ documents: [{ number: "I-1" }] })
        tryVerify(function () { return !edo.pollRunning() }, 20000)
        notices = []
        const card = child(screen, "incomingCard")
        card.importShown = true
        waitForRendering(screen, 300)
        const row = child(screen, "importField")
        const field = row.field
        field.forceActiveFocus()
        fixture.typeText(field, fixture.dataDir + "/folder-1-in/upd-1.xml")
        fixture.keyClick(field, Qt.Key_Return)
        const said = ["Документ загружен.", "Показаны документы из файлов: загруженный документ не относится ни к одному ящику. Вернуться к своему ящику — в переключателе вверху окна."]
        compare(notices, said)
        compare(row.text, "")
        // Leaving the field loads nothing again.
        child(screen, "edoPage").forceActiveFocus()
        wait(50)
        compare(notices, said)
        let found = false
        for (let i = 0; i < edo.documents.length; ++i)
            found = found || edo.documents[i].operatorId === "file"
        verify(found, "the loaded document is listed")
    }
}
