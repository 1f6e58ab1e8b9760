import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// A delivery accepted from the list to the signature in the main window,
// over a folder account and a key that asks for its PIN; the signed
// document viewed afterwards; a refusal started from a list row and dropped.
TestCase {
    id: testCase
    name: "Road"
    when: windowShown

    property var main: null

    function createMain() {
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 1000)
    }

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    function screen() { return main.documentsScreen }

    function row(i) {
        const rows = findChild(screen(), "documentRows")
        let found = null
        tryVerify(function () { found = findChild(rows, "docRow_" + i); return found !== null })
        return found
    }

    function button(item, name) {
        const b = findChild(item, name)
        verify(b, name)
        return b
    }

    function click(item) {
        waitForItemPolished(item)
        mouseClick(item)
    }

    // The screen's cards are laid out in one page that scrolls.
    function show(item) {
        waitForRendering(main.contentItem, 300)
        const page = screen().page
        const y = item.mapToItem(page.contentItem, 0, 0).y
        page.contentY = Math.max(0, Math.min(y - 40, page.contentHeight - page.height))
        waitForRendering(main.contentItem, 300)
    }

    function test_acceptanceFromListToSignature() {
        verify(fixture.start({ documents: [{ number: "R-1", kind: "plain" }] }))
        createMain()
        const first = row(0)
        compare(button(first, "docMain").text, "Принять товар")
        verify(button(first, "docMain").primary)
        click(button(first, "docMain"))
        tryCompare(edo, "opened", true)
        const receipt = findChild(screen(), "receiptCard")
        tryCompare(receipt, "visible", true)
        verify(!findChild(screen(), "incomingCard").visible)

        // "9" and Enter in the accepted quantity of the only line; the
        // cards of an open document are made at the first opening.
        let line = null
        tryVerify(function () { line = findChild(findChild(screen(), "lineRows"), "lineRow_0"); return line !== null })
        const fact = button(line, "lineFact")
        compare(fact.text, "0")
        show(fact)
        mouseClick(fact)
        fact.selectAll()
        fixture.typeText(fact, "9")
        fixture.keyClick(fact, Qt.Key_Return)
        tryCompare(findChild(line, "lineDelta"), "text", "-1")
        compare(String(findChild(line, "lineDelta").color), ui.palette.danger)
        compare(edo.lines[0].qtyFact, "9")

        // Not mapped yet, and the shortage undecided: no signing.
        const sign = button(screen(), "signAndSend")
        verify(!sign.enabled)
        show(button(line, "lineMap"))
        click(button(line, "lineMap"))
        const map = screen().mapDialog
        tryCompare(map, "opened", true)
        waitForRendering(map.contentItem, 500)
        click(button(map.contentItem, "mapCreate"))
        tryCompare(map, "opened", false)
        verify(edo.lines[0].mapped)
        verify(!sign.enabled)

        // The decision cards of the shortage; "Выбрать" decides.
        let discrepancy = null
        tryVerify(function () { discrepancy = findChild(screen(), "discrepancy_0"); return discrepancy !== null })
        show(discrepancy)
        click(button(discrepancy, "discrepancyToggle"))
        compare(screen().wizardLine, 1)
        let option = null
        tryVerify(function () { option = findChild(discrepancy, "option_0"); return option !== null })
        show(option)
        mouseClick(button(option, "optionReason"))
        fixture.typeText(button(option, "optionReason"), "бой при перевозке")
        click(button(option, "optionChoose"))
        compare(screen().wizardLine, -2)
        tryCompare(edo, "readyToSign", true)
        verify(sign.enabled)
        verify(edo.discrepancies[0].resolved)
        compare(edo.discrepancies[0].reason, "бой при перевозке")

        // Signing: the PIN, then the list and the card.
        // The window makes its PIN dialog at the first request.
        compare(main.pinDialog, null)
        const answer = Qt.createQmlObject('import QtQuick; Timer { interval: 50; repeat: true; running: true }', testCase)
        answer.triggered.connect(function () {
            if (!main.pinDialog || !main.pinDialog.opened)
                return
            answer.stop()
            const pinField = findChild(main.pinDialog.contentItem, "pinField")
            fixture.typeText(pinField, fixture.pin)
            fixture.keyClick(pinField, Qt.Key_Return)
        })
        show(sign)
        click(sign)
        answer.destroy()
        tryCompare(edo, "opened", false)
        tryCompare(findChild(screen(), "incomingCard"), "visible", true)
        // The signature is one event: one card says it (a turn later).
        const signedCards = function () {
            let found = 0
            for (let i = 0; i < main.notices.cards.count; ++i)
                found += main.notices.cards.get(i).text.indexOf("Документ подписан") === 0 ? 1 : 0
            return found
        }
        tryVerify(function () { return signedCards() > 0 })
        compare(signedCards(), 1)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["signed"])
        verify(fixture.files(fixture.dataDir + "/folder-1-out").length > 0)

        // Viewed afterwards: nothing to sign or refuse, nothing to edit.
        const signedRow = row(0)
        compare(button(signedRow, "docMain").text, "Посмотреть")
        verify(!button(signedRow, "docMain").primary)
        verify(!button(signedRow, "docReject").visible)
        click(button(signedRow, "docMain"))
        tryCompare(edo, "opened", true)
        verify(!button(screen(), "signAndSend").enabled)
        verify(!button(screen(), "rejectDocument").enabled)
        const signWithout = button(screen(), "signWithoutMapping")
        verify(!signWithout.visible || !signWithout.enabled)
        const viewedLine = findChild(findChild(screen(), "lineRows"), "lineRow_0")
        verify(!button(viewedLine, "lineFact").enabled)
        verify(!button(viewedLine, "lineMap").enabled)
        verify(!button(screen(), "acceptAll").enabled)
        const mode = button(screen(), "mode_full")
        show(mode)
        mouseClick(mode)
        compare(edo.checkMode, "sampling")
        // Its discrepancies are only looked at: they are not taken apart again.
        let viewed = null
        tryVerify(function () { viewed = findChild(screen(), "discrepancy_0"); return viewed !== null })
        show(viewed)
        verify(!button(viewed, "discrepancyToggle").enabled)
        click(button(viewed, "discrepancyToggle"))
        waitForRendering(screen(), 300)
        compare(findChild(viewed, "option_0"), null)
        const closeButton = button(screen(), "closeDocument")
        show(closeButton)
        click(closeButton)
        tryCompare(edo, "opened", false)
    }

    function test_rejectFromTheListDroppedWithEscape() {
        verify(fixture.start({ documents: [{ number: "X-1", kind: "plain" }] }))
        createMain()
        click(button(row(0), "docReject"))
        // The row's action runs a moment later and makes the dialog.
        tryVerify(function () { return screen().rejectDialog !== null })
        const reject = screen().rejectDialog
        tryCompare(reject, "opened", true)
        verify(edo.opened)
        compare(findChild(reject.contentItem, "rejectText").text.indexOf("УПД № X-1. "), 0)
        fixture.keyClick(findChild(reject.contentItem, "rejectReason"), Qt.Key_Escape)
        tryCompare(reject, "opened", false)
        verify(!edo.opened)
        verify(findChild(screen(), "incomingCard").visible)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='X-1'"), ["to_accept"])
    }
}
