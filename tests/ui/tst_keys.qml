import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import EdoTolvex

// The keys of any desktop program, with the program's own keyboard rule:
// Enter presses the focused button, a field entered by Tab selects its text,
// Home, End and the page keys move long pages and lists, Tab goes from one
// quantity of the receiving screen to the next, and Enter sends a reason.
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
    }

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
        ]
    }

    function test_enterPressesTheFocusedButton(data) {
        const buttons = createTemporaryObject(buttonsComponent, testCase)
        const item = child(buttons, data.item)
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(item.activeFocus)
        keyClick(data.key)
        compare(Object.keys(buttons.presses).join(","), data.pressed)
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

    // Enter in the reason field sends the reason, once there is one.
    function test_enterSendsTheReason() {
        verify(fixture.start({ documents: [{ number: "R-1" }] }))
        const screen = createTemporaryObject(screenComponent, testCase)
        pinDialog = createTemporaryObject(pinComponent, testCase)
        const said = []
        edo.message.connect(function (t) { said.push(t) })
        edo.open(fixture.documentId("R-1"))
        waitForRendering(screen, 1000)
        const before = fixture.query("SELECT status FROM edo_document WHERE number='R-1'")
        mouseClick(child(screen, "rejectDocument"))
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
        tryCompare(dialog, "opened", false, 20000)
        tryCompare(edo, "opened", false, 5000, "said: " + said.join(" | ") + " " + fixture.query("SELECT status FROM edo_document WHERE number='R-1'"))
        compare(fixture.query("SELECT status FROM edo_document WHERE number='R-1'"), ["rejected"])
    }
}
