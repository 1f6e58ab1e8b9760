import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import EdoTolvex

// The keys of any desktop program, with the program's own keyboard rule:
// Enter presses the focused button, a field entered by Tab selects its text,
// Home, End and the page keys move long pages and lists, Tab goes from one
// quantity of the receiving screen to the next, and Enter sends a reason.
// The end of a scan is never a key press: a code and its Enter typed at a
// scanner's speed press nothing and leave no characters behind.
TestCase {
    id: testCase
    name: "Keys"
    width: 1024
    height: 700
    visible: true
    when: windowShown

    Component {
        id: buttonsComponent
        ColumnLayout {
            property var presses: ({})
            function pressed(name) {
                const next = Object.assign({}, presses)
                next[name] = (next[name] || 0) + 1
                presses = next
            }
            ActionButton { objectName: "action"; text: "Принять"; onClicked: parent.pressed(objectName) }
            Button { objectName: "plain"; text: "Закрыть"; onClicked: parent.pressed(objectName) }
            TabButtonFlat { objectName: "tab"; text: "Документы"; onClicked: parent.pressed(objectName) }
            FlatCheck { objectName: "check"; text: "Помнить"; onClicked: parent.pressed(objectName) }
            TextField { objectName: "field"; text: "12"; onAccepted: parent.pressed(objectName) }
        }
    }

    Component {
        id: fieldsComponent
        ColumnLayout {
            TextFieldRow { objectName: "first"; Layout.fillWidth: true; label: "Количество"; value: "1" }
            TextFieldRow { objectName: "second"; Layout.fillWidth: true; label: "Цена"; value: "1" }
        }
    }

    Component {
        id: pageComponent
        ScrollColumn {
            width: testCase.width
            height: testCase.height
            ActionButton { objectName: "top"; text: "Наверху" }
            TextField { objectName: "field"; text: "поле с текстом" }
            Repeater {
                model: 40
                delegate: Rectangle { Layout.fillWidth: true; implicitHeight: 60; color: index % 2 ? "#ddd" : "#eee" }
            }
        }
    }

    Component {
        id: listComponent
        ListView {
            width: testCase.width
            height: testCase.height
            model: 200
            delegate: Rectangle { width: ListView.view.width; height: 48 }
        }
    }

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
    property var pinDialog: null

    // Cancels every PIN request, counting them (a button that signs).
    Component {
        id: pinRefuserComponent
        PinDialog {
            id: refuser
            property int asked: 0
            onOpened: {
                ++asked
                Qt.callLater(refuser.cancel)
            }
        }
    }

    SignalSpy {
        id: heldSpy
        signalName: "scanKeysHeld"
    }

    // A code of no line of the documents, and its Enter.
    readonly property string code: "4600000000008\r"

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

    function cleanup() {
        ui.fontScale = 1.0
        pinDialog = null
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    property var main: null

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function test_enterPressesTheFocusedButton_data() {
        return [
            { tag: "action button, Return", item: "action", key: Qt.Key_Return, pressed: "action" },
            { tag: "action button, keypad Enter", item: "action", key: Qt.Key_Enter, pressed: "action" },
            { tag: "plain button", item: "plain", key: Qt.Key_Return, pressed: "plain" },
            { tag: "tab", item: "tab", key: Qt.Key_Enter, pressed: "tab" },
            { tag: "check box", item: "check", key: Qt.Key_Return, pressed: "check" },
            { tag: "Space as before", item: "plain", key: Qt.Key_Space, pressed: "plain" },
            { tag: "a field keeps its Enter", item: "field", key: Qt.Key_Return, pressed: "field" },
            // A button that went away with the focus on it is pressed by no key.
            { tag: "a hidden button, Return", item: "action", key: Qt.Key_Return, hide: true, pressed: "" },
            { tag: "a hidden button, Space", item: "plain", key: Qt.Key_Space, hide: true, pressed: "" },
        ]
    }

    function test_enterPressesTheFocusedButton(data) {
        const buttons = createTemporaryObject(buttonsComponent, testCase)
        const item = child(buttons, data.item)
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(item.activeFocus)
        if (data.hide)
            item.visible = false
        keyClick(data.key)
        compare(Object.keys(buttons.presses).join(","), data.pressed)
        if (data.pressed !== "")
            compare(buttons.presses[data.pressed], 1, "pressed once")
    }

    // Typing into a field entered by Tab replaces its text; Shift+Tab too.
    function test_tabSelectsTheText_data() {
        return [
            { tag: "Tab", from: "first", to: "second", key: Qt.Key_Tab, modifiers: Qt.NoModifier },
            { tag: "Shift+Tab", from: "second", to: "first", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier },
        ]
    }

    function test_tabSelectsTheText(data) {
        const fields = createTemporaryObject(fieldsComponent, testCase)
        const from = child(child(fields, data.from), "rowField")
        const to = child(child(fields, data.to), "rowField")
        from.forceActiveFocus()
        keyClick(data.key, data.modifiers)
        tryVerify(function () { return to.activeFocus })
        tryCompare(to, "selectedText", "1")
        keyClick(Qt.Key_7)
        compare(to.text, "7")
    }

    // Home, End and the page keys move the page that holds the focus, or the
    // largest one shown; a text field keeps Home and End for its cursor.
    function test_pageKeys_data() {
        return [
            { tag: "End on a button", focus: "top", keys: [Qt.Key_End], at: "end" },
            { tag: "End, then Home", focus: "top", keys: [Qt.Key_End, Qt.Key_Home], at: "start" },
            { tag: "Page Down", focus: "top", keys: [Qt.Key_PageDown], at: "page" },
            { tag: "Page Down, Page Up", focus: "top", keys: [Qt.Key_PageDown, Qt.Key_PageUp], at: "start" },
            { tag: "Ctrl+End", focus: "top", keys: [Qt.Key_End], modifiers: Qt.ControlModifier, at: "end" },
            { tag: "End in a field moves its cursor", focus: "field", keys: [Qt.Key_End], at: "start", cursor: 14 },
            { tag: "Page Down in a field", focus: "field", keys: [Qt.Key_PageDown], at: "page" },
            { tag: "nothing focused", focus: "", keys: [Qt.Key_End], at: "end" },
        ]
    }

    function test_pageKeys(data) {
        const page = createTemporaryObject(pageComponent, testCase)
        waitForRendering(page, 1000)
        const flick = page.contentItem
        verify(flick.contentHeight > 2 * flick.height)
        if (data.focus !== "") {
            const item = child(page, data.focus)
            item.forceActiveFocus()
            if (data.cursor !== undefined)
                item.cursorPosition = 0
        } else {
            testCase.forceActiveFocus()
        }
        for (const key of data.keys)
            keyClick(key, data.modifiers || Qt.NoModifier)
        const end = flick.contentHeight - flick.height
        const expected = data.at === "end" ? end : data.at === "start" ? 0 : flick.height * 0.9
        compare(Math.round(flick.contentY), Math.round(expected))
        if (data.cursor !== undefined)
            compare(child(page, "field").cursorPosition, data.cursor)
    }

    // A list of rows made as they scroll: End shows its last row.
    function test_pageKeysOnAList() {
        const list = createTemporaryObject(listComponent, testCase)
        list.forceActiveFocus()
        keyClick(Qt.Key_End)
        tryVerify(function () { return list.atYEnd })
        keyClick(Qt.Key_Home)
        tryVerify(function () { return list.atYBeginning })
        keyClick(Qt.Key_PageDown)
        verify(list.contentY > list.height * 0.8)
    }

    // The document list of the real controller: End and Home with nothing
    // focused, as after a click on the window.
    function test_pageKeysOnTheDocumentList() {
        const documents = []
        for (let i = 1; i <= 40; ++i)
            documents.push({ number: "K-" + i, kind: "plain" })
        verify(fixture.start({ documents: documents }))
        const screen = createTemporaryObject(screenComponent, testCase)
        tryVerify(function () { return screen.filteredDocs.length === 40 })
        waitForRendering(screen, 1000)
        testCase.forceActiveFocus()
        const page = screen.page
        verify(page.contentHeight > 2 * page.height)
        keyClick(Qt.Key_End)
        tryVerify(function () { return page.atYEnd })
        keyClick(Qt.Key_Home)
        tryVerify(function () { return page.atYBeginning })
        keyClick(Qt.Key_PageDown)
        compare(Math.round(page.contentY), Math.round(page.height * 0.9))
    }

    // The receiving screen: Tab goes from a quantity to the next one, and
    // typing replaces what the entered field held.
    function test_tabFromQuantityToQuantity() {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        const screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        verify(edo.opened)
        waitForRendering(screen, 1000)
        const facts = []
        const rows = []
        for (let i = 0; i < 5; ++i) {
            let row = null
            tryVerify(function () { row = findChild(findChild(screen, "lineRows"), "lineRow_" + i); return row !== null })
            const fact = findChild(row, "lineFact")
            if (fact && fact.visible && fact.enabled) {
                facts.push(fact)
                rows.push(row)
            }
        }
        verify(facts.length >= 2, "editable quantities: " + facts.length)
        facts[0].forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        tryVerify(function () { return facts[1].activeFocus }, 1000, "Tab reached the next quantity")
        verify(facts[1].text !== "")
        tryVerify(function () { return facts[1].selectedText === facts[1].text }, 1000, "the whole text selected")
        keyClick(Qt.Key_7)
        compare(facts[1].text, "7")
        // The line's button between them still takes the focus backwards,
        // and shows that it has it.
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        const map = findChild(rows[1], "lineMap")
        if (map.visible && map.enabled) {
            tryVerify(function () { return map.activeFocus }, 1000,
                      "focus on " + (testCase.Window.activeFocusItem ? testCase.Window.activeFocusItem.objectName : "nothing") + " " + (testCase.Window.activeFocusItem === facts[0]) + " tabbable " + map.activeFocusOnTab + " " + map.focusPolicy)
            compare(map.background.border.width, 2)
            compare(String(map.background.border.color), String(ui.palette.accent))
        }
    }

    // Enter in the reason field moves on to «Отправить», once there is a
    // reason; the refusal goes with a press of that button.
    function test_enterMovesToSending() {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        const screen = createTemporaryObject(screenComponent, testCase)
        pinDialog = createTemporaryObject(pinComponent, testCase)
        const said = []
        edo.message.connect(function (t) { said.push(t) })
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        const before = fixture.query("SELECT status FROM edo_document WHERE number='R-1'")
        // The actions stand under the document's lines: the page is scrolled to them.
        const rejectButton = child(screen, "rejectDocument")
        screen.page.contentY = Math.max(0, Math.min(rejectButton.mapToItem(screen.page.contentItem, 0, 0).y,
                                                    screen.page.contentHeight - screen.page.height))
        waitForRendering(screen, 1000)
        mouseClick(rejectButton)
        const dialog = screen.rejectDialog
        tryCompare(dialog, "opened", true)
        const reason = child(dialog.contentItem, "rejectReason")
        tryVerify(function () { return reason.activeFocus })
        fixture.typeText(reason, "  ")
        keyClick(Qt.Key_Return)
        verify(dialog.opened, "a reason of blanks sends nothing")
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), before)
        fixture.typeText(reason, "неверная цена")
        // Not while the start's poll still runs: that refusal is another test's.
        tryVerify(function () { return !edo.busy }, 10000)
        keyClick(Qt.Key_Return)
        const send = child(dialog.contentItem, "rejectSend")
        verify(send.activeFocus, "Enter moves on to the button")
        verify(dialog.opened, "and sends nothing")
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), before)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "opened", false, 20000)
        tryCompare(edo, "opened", false, 5000, "said: " + said.join(" | ") + " " + fixture.query("SELECT status FROM edo_document WHERE number='R-1'"))
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["rejected"])
    }

    // What the receiving screen and the list hold, to see that nothing changed.
    function receiptState(screen) {
        const reject = screen.rejectDialog
        return JSON.stringify({
            opened: edo.opened,
            quantities: edo.opened ? edo.lines.map(function (l) { return l.qtyFact }) : [],
            unmapped: edo.opened ? edo.unmappedLines : -1,
            rejectOpened: reject !== null && reject.opened
        })
    }

    // The focus on a button of the receiving screen or of the list: a code
    // and its Enter typed at a scanner's speed press nothing (no quantity
    // changes, no card is made, no dialog opens, nothing is signed; the
    // code itself may go to the reconciliation), whether
    // only the window system reports the keys or an input device too (its
    // records read with each key, or all of them first). The same keys
    // typed at a person's pace press the button.
    function test_theEndOfAScanPressesNothing_data() {
        const buttons = [
            { tag: "«Принять всё по документу»", button: "acceptAll", pressed: "quantities" },
            { tag: "«Завести все»", button: "createAll", pressed: "cards" },
            { tag: "«Отклонить» of the document", button: "rejectDocument", pressed: "refusal" },
            { tag: "«Подписать и отправить»", button: "signAndSend", pressed: "pin", ready: true },
            { tag: "«Отклонить» of a list row", button: "docReject", pressed: "refusal", list: true },
        ]
        const paths = [
            { path: "window keys", device: "" },
            { path: "a keyboard device", device: "keyboard" },
            { path: "a keyboard device, records first", device: "keyboard", recordsFirst: true },
        ]
        const rows = []
        for (const b of buttons) {
            for (const p of paths) {
                // Every path on the first button; the window keys on the others.
                if (b.button !== "acceptAll" && p.device !== "")
                    continue
                rows.push(Object.assign({}, b, p, { tag: b.tag + ", " + p.path }))
            }
        }
        rows.push({ tag: "«Принять всё по документу», the bound scanner at 40 ms", button: "acceptAll",
                    pressed: "quantities", device: "scanner", bind: true, gap: 40 })
        // The scan's own handling (its save, on a slow disk) outlasts the
        // wait for its window events: they still press nothing.
        rows.push({ tag: "«Принять всё по документу», the bound scanner, its scan saved slowly", button: "acceptAll",
                    pressed: "quantities", device: "scanner", bind: true, gap: 40, slowSave: true })
        // Space presses a button as Enter does: a blank inside the code is
        // a character of it.
        rows.push({ tag: "«Принять всё по документу», a code with a blank", button: "acceptAll",
                    pressed: "quantities", device: "", code: "4600000 000008\r" })
        rows.push({ tag: "«Подписать и отправить», a code with a blank", button: "signAndSend",
                    pressed: "pin", ready: true, device: "", code: "4600000 000008\r" })
        return rows
    }

    function test_theEndOfAScanPressesNothing(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }], inputDevices: true }))
        if (data.bind)
            scanner.bindDevice(fixture.inputDeviceId("scanner"))
        heldSpy.target = scanner
        heldSpy.clear()
        const screen = createTemporaryObject(screenComponent, testCase)
        const refuser = createTemporaryObject(pinRefuserComponent, testCase)
        tryVerify(function () { return screen.filteredDocs.length === 1 })
        if (!data.list) {
            edo.open(fixture.documentId("R-1"))
            verify(edo.opened)
            if (data.ready) {
                edo.acceptAll()
                edo.createItemsForUnmapped()
                verify(edo.readyToSign, edo.blocker)
            }
        }
        waitForRendering(screen, 1000)
        let button = null
        tryVerify(function () { button = findChild(screen, data.button); return button !== null && button.visible })
        verify(button.enabled)
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.activeFocus)
        const before = receiptState(screen)
        if (data.slowSave) {
            // Every write of the receipt and of its settings takes about half
            // a second more, as on a disk that is slow to take it.
            for (const table of ["receipt", "setting"]) {
                for (const change of ["INSERT", "UPDATE"])
                    fixture.query("CREATE TRIGGER slow_" + change + "_" + table + " AFTER " + change + " ON " + table +
                                  " BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL" +
                                  " SELECT x + 1 FROM c WHERE x < 2500000) SELECT x FROM c); END")
            }
        }

        fixture.typeKeys(button, data.code || code, data.gap || 2, data.device || "", data.recordsFirst || false)
        wait(50)
        compare(receiptState(screen), before, "nothing pressed")
        compare(refuser.asked, 0, "no PIN asked")
        compare(heldSpy.count, 1)
        verify(button.activeFocus, "the focus stays")

        // At a person's pace the Enter presses the button; a bound scanner
        // is judged by its device, so a person types on the keyboard.
        fixture.typeKeys(button, code, 150, data.bind ? "keyboard" : (data.device || ""))
        switch (data.pressed) {
        case "quantities":
            tryVerify(function () { return receiptState(screen) !== before })
            verify(edo.lines.every(function (l) { return l.qtyFact === l.qtyDoc }))
            break
        case "cards":
            tryCompare(edo, "unmappedLines", 0)
            break
        case "refusal":
            tryVerify(function () { return screen.rejectDialog !== null && screen.rejectDialog.opened })
            screen.rejectDialog.close()
            break
        case "pin":
            tryCompare(refuser, "asked", 1)
            break
        }
        compare(heldSpy.count, 1)
    }

    // No scan presses the focused «Принять всё по документу», whatever frame
    // its Enter, keypad Enter, Tab or blank comes in: typed at a scanner's
    // speed (the window keys judged by their times) or by the bound scanner
    // at a person's pace. No quantity changes and the focus stays.
    function test_noScanPressesAcceptAll_data() {
        const code = "4600000000008"
        const frames = [
            { tag: "a code, CR and LF as a second Enter", keys: code + "\r\r" },
            { tag: "a code, CR and LF as keypad Enter", keys: code + "\r\n" },
            { tag: "«a⏎»", keys: "a\r" },
            { tag: "«12⏎»", keys: "12\r" },
            { tag: "a code that starts with Enter", keys: "\r" + code + "\r" },
            { tag: "a code that starts with a blank", keys: " " + code + "\r" },
            { tag: "a Tab inside a code", keys: "46000\t00000008\r" },
            { tag: "five Enters", keys: "\r\r\r\r\r" },
            { tag: "CR and LF alone", keys: "\r\n" },
            { tag: "Tab and CR alone", keys: "\t\r" },
        ]
        const rows = []
        for (const f of frames) {
            rows.push({ tag: f.tag + ", by time", keys: f.keys, device: "", gap: 2 })
            rows.push({ tag: f.tag + ", the bound scanner", keys: f.keys, device: "scanner", bind: true, gap: 40 })
        }
        return rows
    }

    function test_noScanPressesAcceptAll(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }], inputDevices: true }))
        if (data.bind)
            scanner.bindDevice(fixture.inputDeviceId("scanner"))
        const screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        let button = null
        tryVerify(function () { button = findChild(screen, "acceptAll"); return button !== null && button.visible })
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.activeFocus)
        const before = receiptState(screen)
        fixture.typeKeys(button, data.keys, data.gap, data.device)
        wait(200) // a key that waited for the next one is judged by now
        compare(receiptState(screen), before, "nothing pressed")
        verify(button.activeFocus, "the focus stays")
    }

    // The PIN prompt submits nothing that came at a scanner's speed: «12⏎», a
    // code and two Enters, a code without Enter and then a person's Enter;
    // whatever scanner is bound. Each time it says that it was a scan; the
    // person's PIN then signs.
    function test_thePinPromptSubmitsNoScan_data() {
        // A scanner that types into no window, as a serial one does.
        return [ { tag: "no scanner bound" }, { tag: "the simulator bound", bind: "SIM" } ]
    }

    function test_thePinPromptSubmitsNoScan(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        if (data.bind)
            scanner.bindDevice(data.bind)
        heldSpy.target = scanner
        heldSpy.clear()
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign, edo.blocker)
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const note = findChild(dialog.contentItem, "pinScanNote")
        const scans = [
            { keys: ["12\r"] },
            { keys: ["4600000000008\r\r"] },
            { keys: ["4600000000008"], then: "\r" },
        ]
        const seen = []
        let step = 0
        let settle = 0
        const answerer = createTemporaryQmlObject("import QtQuick; Timer { interval: 50; repeat: true; running: true }",
                                                  testCase)
        answerer.triggered.connect(function () {
            if (!dialog.opened)
                return
            if (step < scans.length) {
                if (settle === 0) {
                    dialog.scanTyped = false
                    fixture.typeKeys(field, scans[step].keys[0], 2)
                    if (scans[step].then)
                        fixture.typeKeys(field, scans[step].then, 150)
                    settle = 1
                    return
                }
                // Seen a tick later: a waiting Enter has acted by then.
                seen.push({ open: dialog.opened, text: field.text, note: note.visible })
                settle = 0
                ++step
                return
            }
            if (step === scans.length) {
                step++
                fixture.typeKeys(field, fixture.pin + "\r", 150)
            }
        })
        edo.signAndSend()
        answerer.stop()
        compare(seen.length, scans.length)
        for (let i = 0; i < seen.length; ++i) {
            compare(seen[i].open, true, "scan " + i + " submitted nothing")
            compare(seen[i].text, "", "scan " + i + " left nothing in the field")
            compare(seen[i].note, true, "scan " + i + " is said to be a scan")
        }
        tryCompare(edo, "opened", false, 20000)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["signed"])
    }

    // The PIN prompt takes only a PIN the person typed, however the person
    // came to it: on the refusal road by keys (a reason, Enter, Enter), by
    // Space on «Отправить», or by a click; with no scanner bound or with a
    // keyboard scanner bound. A scan with Enter, with CR LF or without its
    // closing key (and then the person's Enter) is never submitted and
    // spends no try; the person's PIN then sends the refusal.
    function test_thePromptTakesOnlyTheTypedPin_data() {
        const scans = [
            { scan: "a scan with Enter", keys: code },
            { scan: "a scan with CR LF", keys: "4600000000008\r\n" },
            { scan: "a scan without its closing key", keys: "4600000000008", then: "\r" },
        ]
        const rows = []
        for (const open of ["Enter", "Space", "a click"]) {
            for (const s of scans)
                rows.push({ tag: "opened by " + open + ", " + s.scan, open: open, keys: s.keys, then: s.then || "" })
        }
        for (const s of scans)
            rows.push({ tag: "opened by Enter, a keyboard scanner bound, " + s.scan, open: "Enter", keys: s.keys,
                        then: s.then || "", bind: true })
        return rows
    }

    function test_thePromptTakesOnlyTheTypedPin(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }], inputDevices: true }))
        if (data.bind)
            scanner.bindDevice(fixture.inputDeviceId("scanner"))
        const scannerDevice = data.bind ? "scanner" : ""
        const person = data.bind ? "keyboard" : ""
        const screen = createTemporaryObject(screenComponent, testCase)
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const note = findChild(dialog.contentItem, "pinScanNote")
        const said = []
        edo.message.connect(function (t) { said.push(t) })
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        const rejectButton = child(screen, "rejectDocument")
        screen.page.contentY = Math.max(0, Math.min(rejectButton.mapToItem(screen.page.contentItem, 0, 0).y,
                                                    screen.page.contentHeight - screen.page.height))
        waitForRendering(screen, 1000)
        mouseClick(rejectButton)
        const reject = screen.rejectDialog
        tryCompare(reject, "opened", true)
        const reason = child(reject.contentItem, "rejectReason")
        tryVerify(function () { return reason.activeFocus })
        fixture.typeKeys(reason, "net tovara", 150, person)
        tryVerify(function () { return !edo.busy }, 10000)
        const send = child(reject.contentItem, "rejectSend")

        // While the signing waits for the PIN: the scan, a look a tick
        // later (a waiting Enter has acted by then), then the person's PIN.
        const seen = {}
        let step = 0
        const answerer = createTemporaryQmlObject("import QtQuick; Timer { interval: 50; repeat: true; running: true }",
                                                  testCase)
        answerer.triggered.connect(function () {
            if (!dialog.opened)
                return
            if (step === 0) {
                step = 1
                fixture.typeKeys(field, data.keys, 5, scannerDevice)
                if (data.then !== "")
                    fixture.typeKeys(field, data.then, 150, person)
            } else if (step === 1) {
                step = 2
                seen.open = dialog.opened
                seen.text = field.text
                seen.note = note.visible
                fixture.typeKeys(field, fixture.pin + "\r", 150, person)
            }
        })
        if (data.open === "a click") {
            mouseClick(send)
        } else {
            fixture.typeKeys(reason, "\r", 150, person)
            tryVerify(function () { return send.activeFocus }, 2000, "Enter moves on to «Отправить»")
            fixture.typeKeys(send, data.open === "Enter" ? "\r" : " ", 150, person)
        }
        tryCompare(reject, "opened", false, 20000)
        answerer.stop()
        compare(seen.open, true, "the scan submitted nothing")
        compare(seen.text, "", "and left nothing in the field")
        compare(seen.note, true, "the prompt said why")
        tryCompare(edo, "opened", false, 20000)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["rejected"])
        verify(!said.some(function (t) { return t.indexOf("не открылся") >= 0 }), "no try spent: " + said.join(" | "))
    }

    // A few keys at a scanner's speed without a closing key, in the PIN
    // field: taken out whole, and the prompt asks for the PIN again without
    // calling them a scan; the PIN typed after signs.
    function test_aQuickPairInThePinIsTypedAgain() {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign, edo.blocker)
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const note = findChild(dialog.contentItem, "pinScanNote")
        const seen = {}
        let step = 0
        const answerer = createTemporaryQmlObject("import QtQuick; Timer { interval: 200; repeat: true; running: true }",
                                                  testCase)
        answerer.triggered.connect(function () {
            if (!dialog.opened)
                return
            if (step === 0) {
                step = 1
                fixture.typeKeys(field, "12", 2)
            } else if (step === 1) {
                step = 2
                seen.text = field.text
                seen.note = note.visible ? note.text : ""
                fixture.typeKeys(field, fixture.pin + "\r", 150)
            }
        })
        edo.signAndSend()
        answerer.stop()
        compare(seen.text, "")
        compare(seen.note, "Поле очищено, PIN не отправлен: клавиши пришли слишком быстро. Введите PIN ещё раз.")
        tryCompare(edo, "opened", false, 20000)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["signed"])
    }

    // The strip under the receipt never says «СКАНЕР АКТИВЕН» while no scan
    // can come: the bound serial scanner's port is not open.
    function test_theStripSaysWhenNoScanCanCome() {
        verify(fixture.start({ documents: [{ number: "R-1" }],
                               scannerProfile: '{\n"transport": "serial",\n"deviceId": "/dev/ttyUSB97"\n}\n' }))
        compare(scanner.transport, "COM-порт")
        verify(!scanner.serialOpen)
        verify(!scanner.scansArrive)
        const screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        const state = child(screen, "scanState")
        compare(state.text, "СКАНЕР НЕ ПОДКЛЮЧЁН")
        compare(String(state.color), ui.palette.danger)
        compare(child(screen, "scanMessage").text, scanner.serialStatus + " Пока порт закрыт, сканы сюда не придут.")
        scanner.unbind()
        verify(scanner.scansArrive)
        compare(state.text, "СКАНЕР АКТИВЕН")
    }

    // A click on an action that changes the whole receipt leaves the focus
    // where it was, so that the Enter of the next scan never presses it again.
    function test_wholeReceiptActionsTakeNoFocusOnAClick_data() {
        return [ { tag: "«Принять всё по документу»", button: "acceptAll" },
                 { tag: "«Завести все»", button: "createAll" } ]
    }

    function test_wholeReceiptActionsTakeNoFocusOnAClick(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        const screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        const button = child(screen, data.button)
        testCase.forceActiveFocus()
        const before = testCase.Window.activeFocusItem
        const state = receiptState(screen)
        // Seen at the press: a click on «Завести все» takes the button away.
        mousePress(button)
        verify(!button.activeFocus)
        compare(testCase.Window.activeFocusItem, before)
        mouseRelease(button)
        tryVerify(function () { return receiptState(screen) !== state }, 5000, "clicked")
        compare(testCase.Window.activeFocusItem, before)
    }

    // Text fields: the keys of a scan typed into a field are taken back out
    // of it (it holds what the person had typed before), its Enter commits
    // nothing; a field that asks for codes keeps them. The same keys at a
    // person's pace are typed and committed.
    function test_aScanLeavesNoCharactersBehind_data() {
        return [
            { tag: "a quantity, window keys", field: "quantity", device: "" },
            { tag: "a quantity, a keyboard device", field: "quantity", device: "keyboard" },
            { tag: "a quantity, a keyboard device, records first", field: "quantity", device: "keyboard",
              recordsFirst: true },
            { tag: "the refusal reason", field: "reason", device: "" },
            // Only the window reports it, beside a bound scanner that is read:
            // no scan is delivered, so the field keeps what was typed.
            { tag: "a field that asks for codes, window keys beside a bound scanner", field: "codes", device: "",
              bind: true, kept: true },
            // Only the window reports it, with no scanner bound: it is delivered
            // as a scan, and the screen puts it where it belongs.
            { tag: "a field that asks for codes, window keys", field: "codes", device: "" },
            // A device reports the scan: the screen puts it where it belongs.
            { tag: "a field that asks for codes, a keyboard device", field: "codes", device: "keyboard" },
            { tag: "a field that asks for codes, a keyboard device, records first", field: "codes",
              device: "keyboard", recordsFirst: true },
        ]
    }

    function test_aScanLeavesNoCharactersBehind(data) {
        verify(fixture.start({ documents: [{ number: "R-1" }], inputDevices: true }))
        if (data.bind)
            scanner.bindDevice(fixture.inputDeviceId("scanner"))
        heldSpy.target = scanner
        heldSpy.clear()
        const screen = createTemporaryObject(screenComponent, testCase)
        edo.open(fixture.documentId("R-1"))
        // The code goes nowhere else: what is seen is the keys' doing.
        edo.checkMode = "none"
        waitForRendering(screen, 1000)
        let field = null
        if (data.field === "quantity") {
            let row = null
            tryVerify(function () { row = findChild(findChild(screen, "lineRows"), "lineRow_2"); return row !== null })
            field = child(row, "lineFact")
        } else if (data.field === "reason") {
            screen.dialog("rejectDialog").open()
            tryCompare(screen.rejectDialog, "opened", true)
            field = child(screen.rejectDialog.contentItem, "rejectReason")
        } else {
            field = createTemporaryQmlObject("import EdoTolvex; TextFieldRow { takesCodes: true }", testCase).field
        }
        field.forceActiveFocus()
        field.selectAll()
        fixture.typeKeys(field, "12", 150, data.device || "")
        compare(field.text, "12")
        const quantities = JSON.stringify(edo.lines.map(function (l) { return l.qtyFact }))
        const statuses = fixture.query("SELECT status FROM edo_document")

        fixture.typeKeys(field, code, 2, data.device || "", data.recordsFirst || false)
        compare(heldSpy.count, 1)
        compare(field.text, data.kept ? "124600000000008" : "12")
        verify(field.activeFocus)
        compare(JSON.stringify(edo.lines.map(function (l) { return l.qtyFact })), quantities, "nothing committed")
        compare(fixture.query("SELECT status FROM edo_document"), statuses, "nothing sent")
        if (data.field === "reason")
            verify(screen.rejectDialog.opened)
        if (data.field === "quantity") {
            // A person's Enter commits what the person typed.
            fixture.typeKeys(field, "\r", 150, data.device || "")
            tryVerify(function () { return edo.lines[2].qtyFact === "12" }, 5000, edo.lines[2].qtyFact)
        }
    }

    // The catalog's search asks for codes: a scan typed into it searches for
    // the code, once, whether only the window system reports the keys (with
    // no scanner bound they are a scan) or a device too: the screen puts the
    // scan there.
    function test_aScanIntoTheCatalogSearch_data() {
        return [
            { tag: "window keys", device: "" },
            { tag: "a keyboard device", device: "keyboard" },
            { tag: "a keyboard device, records first", device: "keyboard", recordsFirst: true },
        ]
    }

    function test_aScanIntoTheCatalogSearch(data) {
        verify(fixture.start({ inputDevices: true }))
        const scans = []
        scanner.codeScanned.connect(function (scan) { scans.push(scan) })
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        main.page = 2
        let page = null
        tryVerify(function () { page = findChild(main.contentItem, "catalogPage"); return page !== null && page.visible })
        const search = findChild(page.searchRow, "rowField")
        main.requestActivate()
        tryVerify(function () { return main.active })
        search.forceActiveFocus()
        verify(search.activeFocus)
        fixture.typeKeys(search, code, 2, data.device, data.recordsFirst || false)
        compare(scans.length, 1)
        compare(search.text, scans[0].gtin ? scans[0].gtin : scans[0].data)
        tryCompare(page, "query", search.text, 1000)
    }

    // The PIN prompt given a scan: nothing is submitted, the field is
    // emptied whole (what the person had typed before is not known to be
    // whole either), and the prompt says that a scan is not a PIN. The PIN
    // typed at a person's pace signs.
    function test_aScanIsNotAPin() {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        heldSpy.target = scanner
        heldSpy.clear()
        edo.open(fixture.documentId("R-1"))
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign, edo.blocker)
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const note = findChild(dialog.contentItem, "pinScanNote")
        const seen = {}
        const answerer = createTemporaryQmlObject("import QtQuick; Timer { interval: 50; repeat: true; running: true }",
                                                  testCase)
        let step = 0
        answerer.triggered.connect(function () {
            if (!dialog.opened)
                return
            if (step === 0) {
                step = 1
                seen.noteAtFirst = note.visible
                fixture.typeKeys(field, "47", 150)
                fixture.typeKeys(field, code, 2)
                seen.afterScan = field.text
                seen.openAfterScan = dialog.opened
                seen.note = note.visible ? note.text : ""
                seen.held = heldSpy.count
                field.text = ""
                fixture.typeKeys(field, fixture.pin + "\r", 150)
            }
        })
        edo.signAndSend()
        answerer.stop()
        compare(seen.noteAtFirst, false)
        compare(seen.afterScan, "")
        compare(seen.openAfterScan, true, "a scan submits nothing")
        compare(seen.note, "Это был скан штрихкода, а не PIN: он не отправлен. Введите PIN с клавиатуры.")
        compare(seen.held, 1)
        verify(!dialog.opened)
        tryCompare(edo, "opened", false, 20000)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["signed"])
        // The next request starts without the note.
        dialog.ask("")
        verify(!note.visible)
        dialog.cancel()
    }
}
