import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import EdoTolvex

// Shared controls: sizes follow the scale, colours follow the palette,
// editable rows take their value by assignment and commit on Enter or focus
// loss, switches show what the owner holds.
TestCase {
    id: testCase
    name: "Controls"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component { id: buttonComponent; ActionButton { text: "Подписать и отправить" } }
    Component { id: tabComponent; TabButtonFlat { text: "Документы" } }
    Component { id: cardComponent; SettingsCard { title: "Подписи"; Label { text: "содержимое" } } }
    // A card shown while it is being made, whose content grows later.
    property bool liveShown: false
    property int liveRows: 0
    Component {
        id: liveCardComponent
        SettingsCard {
            title: "Расхождения"
            visible: testCase.liveShown
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    Rectangle { objectName: "liveContent"; Layout.fillWidth: true; implicitHeight: testCase.liveRows * 30 }
                }
            }
        }
    }
    Component { id: rowComponent; TextFieldRow { width: 300; label: "ИНН" } }
    Component { id: toggleComponent; ToggleRow { width: 400; title: "Проверять сам" } }
    Component { id: hintComponent; HintText { width: 300 } }
    Component { id: checkComponent; FlatCheck { text: "Маркированный" } }
    Component { id: switchComponent; FlatSwitch { text: "Подписать своей ЭП" } }
    Component {
        id: tableComponent
        DataTable {
            height: 300
            titles: ["Наименование", "GTIN", "Цена"]
            shares: [0.6, 0.25, 0.15]
            keep: ["", "00000000000000", "1234567.89"]
        }
    }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        ui.hintsVerbose = false
    }

    function cleanupTestCase() {
        ui.fontScale = 1.0
        ui.hintsVerbose = false
        ui.applyPreset("dark")
    }

    // A table scrolls sideways only where its columns are wider than its
    // frame: a frame of a fractional width that the columns fill exactly
    // draws no scroll bar; a narrow one scrolls to show its last column.
    function test_tableScrollsOnlyWhenItsColumnsDoNotFit_data() {
        return [{ tag: "wide, fractional", width: 1000.4, scrolls: false },
                { tag: "narrow", width: 300.6, scrolls: true }]
    }

    function test_tableScrollsOnlyWhenItsColumnsDoNotFit(data) {
        const table = createTemporaryObject(tableComponent, testCase, { width: data.width })
        let sum = 2 * table.sc(10)
        for (const w of table.widths)
            sum += w
        const bar = table.across.ScrollBar.horizontal
        if (data.scrolls) {
            verify(table.across.contentWidth >= sum - 0.5)
            verify(bar.size < 1)
        } else {
            compare(table.across.contentWidth, table.across.width)
            compare(bar.size, 1)
        }
    }

    function test_sizesFollowTheScale_data() {
        return [
            { tag: "0.8", scale: 0.8, button: 46, big: 56, tab: 27, field: 30, card: 26 },
            { tag: "1.0", scale: 1.0, button: 58, big: 70, tab: 34, field: 38, card: 32 },
            { tag: "1.25", scale: 1.25, button: 73, big: 88, tab: 43, field: 48, card: 40 },
            { tag: "1.8", scale: 1.8, button: 104, big: 126, tab: 61, field: 68, card: 58 },
        ]
    }

    function test_sizesFollowTheScale(data) {
        const button = createTemporaryObject(buttonComponent, testCase)
        const big = createTemporaryObject(buttonComponent, testCase, { big: true })
        const tab = createTemporaryObject(tabComponent, testCase)
        const row = createTemporaryObject(rowComponent, testCase)
        const card = createTemporaryObject(cardComponent, testCase)
        const emptyCard = createTemporaryObject(cardComponent, testCase)
        // Changed while the controls exist: nothing is rebuilt.
        ui.fontScale = data.scale
        compare(button.implicitHeight, data.button)
        compare(button.contentItem.font.pixelSize, Math.round(14 * data.scale))
        compare(big.implicitHeight, data.big)
        compare(big.contentItem.font.pixelSize, Math.round(16 * data.scale))
        compare(tab.implicitHeight, data.tab)
        const field = findChild(row, "rowField")
        compare(field.implicitHeight > 0 || field.height > 0, true)
        compare(field.Layout.preferredHeight, data.field)
        // The card's height is its inner column plus 32 scaled.
        const inner = findChild(card, "cardHeading").parent
        compare(card.implicitHeight, inner.implicitHeight + data.card)
        verify(emptyCard)
    }

    function test_actionButtonFill_data() {
        return [
            { tag: "plain", props: {}, fill: "panel2", caption: "text", opacity: 1.0 },
            { tag: "primary", props: { primary: true }, fill: "success", caption: "successText", opacity: 1.0 },
            { tag: "danger", props: { danger: true }, fill: "danger", caption: "#ffffff", opacity: 1.0 },
            { tag: "primary wins over danger", props: { primary: true, danger: true }, fill: "success",
              caption: "successText", opacity: 1.0 },
            { tag: "disabled primary", props: { primary: true, enabled: false }, fill: "panel", caption: "text",
              opacity: 0.45 },
            { tag: "disabled danger", props: { danger: true, enabled: false }, fill: "panel", caption: "text",
              opacity: 0.45 },
        ]
    }

    function test_actionButtonFill(data) {
        for (const theme of ["dark", "light"]) {
            ui.applyPreset(theme)
            const button = createTemporaryObject(buttonComponent, testCase, data.props)
            compare(String(button.background.color), ui.palette[data.fill], theme)
            const caption = data.caption.startsWith("#") ? data.caption : ui.palette[data.caption]
            compare(String(button.contentItem.color), caption, theme)
            compare(button.background.opacity, data.opacity)
            compare(button.contentItem.opacity, data.props.enabled === false ? 0.5 : 1.0)
        }
    }

    function test_actionButtonPressedAndRepaint() {
        const button = createTemporaryObject(buttonComponent, testCase, { width: 240 })
        mousePress(button)
        compare(String(button.background.color), ui.palette.tilePressed)
        compare(button.background.border.width, 2)
        compare(String(button.background.border.color), ui.palette.accent)
        mouseRelease(button)
        compare(button.background.border.width, 1)
        ui.setColor("panel2", "#123456")
        compare(String(button.background.color), "#123456")
    }

    function test_tabWidthAndCap() {
        const metrics = Qt.createQmlObject('import QtQuick; TextMetrics {}', testCase)
        const longText = "Очень длинная подпись вкладки, которая не влезает"
        const capped = createTemporaryObject(tabComponent, testCase, { text: longText, maxTextWidth: 120 })
        compare(capped.implicitWidth, 120 + 28)
        verify(capped.contentItem.truncated)
        const free = createTemporaryObject(tabComponent, testCase, { text: longText })
        metrics.font = free.font
        metrics.text = longText
        compare(free.implicitWidth, Math.ceil(metrics.advanceWidth) + 28)
        verify(!free.contentItem.truncated)
        ui.fontScale = 1.25
        compare(capped.implicitWidth, 120 + 35)
        metrics.destroy()
    }

    function test_tabColours() {
        const tab = createTemporaryObject(tabComponent, testCase)
        compare(String(tab.contentItem.color), ui.palette.muted)
        compare(tab.background.border.width, 0)
        compare(tab.font.bold, false)
        tab.active = true
        compare(String(tab.contentItem.color), ui.palette.text)
        compare(String(tab.background.color), ui.palette.panel2)
        compare(String(tab.background.border.color), ui.palette.accent)
        compare(tab.font.bold, true)
        tab.active = false
        tab.danger = true
        compare(String(tab.contentItem.color), ui.palette.danger)
        compare(String(tab.background.border.color), ui.palette.danger)
    }

    // A title that fits the card stays on one line at every text size: its
    // width is never a fraction of a pixel short of the text.
    function test_cardTitleStaysOnOneLine_data() {
        const rows = []
        for (const title of ["Операторы ЭДО", "Расхождения · 4", "Входящие файлы", "Подписи"]) {
            for (const scale of [1.0, 1.1, 1.2, 1.25, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8])
                rows.push({ tag: title + " at " + scale, title: title, scale: scale })
        }
        return rows
    }

    function test_cardTitleStaysOnOneLine(data) {
        ui.fontScale = data.scale
        const card = createTemporaryObject(cardComponent, testCase, { width: 900, title: data.title })
        waitForRendering(card, 500)
        const title = findChild(card, "cardTitle")
        compare(title.lineCount, 1)
        verify(title.width >= title.implicitWidth, title.width + " < " + title.implicitWidth)
        ui.fontScale = 1.0
    }

    function test_cardHintsAndFolding() {
        const plain = createTemporaryObject(cardComponent, testCase, { width: 500 })
        for (const verbose of [false, true]) {
            ui.hintsVerbose = verbose
            verify(!findChild(plain, "cardHintMark").visible)
            verify(!findChild(plain, "cardSubtitle").visible)
        }
        ui.hintsVerbose = false
        const card = createTemporaryObject(cardComponent, testCase, {
            width: 500, subtitle: "Зачем это", collapsible: true, badge: "2 подписи" })
        verify(findChild(card, "cardHintMark").visible)
        verify(!findChild(card, "cardSubtitle").visible)
        ui.hintsVerbose = true
        verify(!findChild(card, "cardHintMark").visible)
        verify(findChild(card, "cardSubtitle").visible)
        ui.hintsVerbose = false

        // A click on the heading folds; the "?" mark keeps its own presses.
        const heading = findChild(card, "cardHeading")
        mouseClick(heading, heading.width / 2, heading.height / 2)
        verify(!card.expanded)
        compare(findChild(card, "cardFoldArrow").text, "▸")
        verify(findChild(card, "cardBadge").visible)
        verify(!findChild(card, "cardContent").visible)
        const mark = findChild(card, "cardHintMark")
        mouseClick(mark)
        verify(!card.expanded)
        verify(mark.pinned)
        tryCompare(mark, "tipOpen", true)
        ui.hintsVerbose = true
        verify(!findChild(card, "cardSubtitle").visible, "a folded card hides its paragraph")

        // The badge of a card that does not fold never shows.
        const fixed = createTemporaryObject(cardComponent, testCase, { badge: "2 подписи" })
        verify(!findChild(fixed, "cardBadge").visible)
    }

    // A card made a slice at a time and shown between two slices (the
    // document it shows opens meanwhile), whose content grows once it is
    // made: the content's height and width are the card's, at whichever
    // step the making was interrupted.
    function test_cardShownWhileItIsMadeTakesItsContent() {
        let whole = false
        for (let steps = 0; !whole; ++steps) {
            const at = "interrupted after " + steps + " steps"
            testCase.liveShown = false
            testCase.liveRows = 0
            const made = fixture.createInSteps(liveCardComponent, testCase, steps,
                                               function () { testCase.liveShown = true })
            const card = made.object
            verify(card, at + ": made")
            whole = made.whole
            card.width = 400
            waitForRendering(card)
            testCase.liveRows = 5
            const column = findChild(card, "cardContent")
            tryVerify(function () { return column.height === 150 }, 2000,
                      at + ": the content column " + column.height + " px high, its content 150")
            tryVerify(function () { return card.implicitHeight > 150 + 2 * 16 }, 2000,
                      at + ": the card " + card.implicitHeight + " px high")
            compare(findChild(card, "liveContent").width, 400 - 2 * 16, at)
            card.destroy()
            wait(0)
        }
    }

    function test_textFieldRowCommits() {
        const row = createTemporaryObject(rowComponent, testCase, { value: "7701" })
        const spy = createTemporaryObject(signalSpyComponent, testCase, { target: row, signalName: "committed" })
        const field = findChild(row, "rowField")
        compare(field.text, "7701")

        // Outside changes while unfocused replace the text, without a commit.
        row.value = "7702"
        compare(field.text, "7702")
        compare(spy.count, 0)
        row.text = "7703"
        compare(spy.count, 0)

        // While typing, the owner's value is ignored; the typed text commits.
        // Typed at a person's pace: the Enter of keys at a scanner's speed is a scan's.
        field.forceActiveFocus()
        field.selectAll()
        for (const ch of ["1", "2", "3", "4"]) {
            keyClick(ch)
            wait(70)
        }
        row.value = "9999"
        compare(field.text, "1234")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        compare(spy.count, 2)
        compare(spy.signalArguments[0][0], "1234")
        compare(spy.signalArguments[1][0], "1234")

        // Focus leaving commits once more and the typed text stays.
        field.focus = false
        testCase.forceActiveFocus()
        compare(spy.count, 3)
        compare(spy.signalArguments[2][0], "1234")
        compare(field.text, "1234")
        row.value = "5555"
        compare(field.text, "5555")
        compare(spy.count, 3)
    }

    function test_switchReadsInEveryTheme() {
        const sw = createTemporaryObject(switchComponent, testCase, { checked: true })
        const track = findChild(sw, "switchTrack")
        const caption = findChild(sw, "switchCaption")
        for (const preset of ["dark", "light", "contrast"]) {
            ui.applyPreset(preset)
            sw.checked = true
            compare(String(track.color), String(ui.palette.accent))
            compare(String(findChild(sw, "switchKnob").color), String(ui.palette.accentText))
            sw.checked = false
            compare(String(track.color), String(ui.palette.panel2))
            compare(String(track.border.color), String(ui.palette.line))
            compare(String(caption.color), String(ui.palette.text))
        }
        // The caption starts beside the track, never under it, and a switch
        // without a caption is as wide as its track: it never spills out of
        // the row that places it.
        verify(caption.leftPadding >= track.width)
        verify(sw.implicitWidth >= track.width + caption.implicitWidth - caption.leftPadding)
        const bare = createTemporaryObject(switchComponent, testCase, { text: "" })
        verify(bare.implicitWidth >= findChild(bare, "switchTrack").width + bare.leftPadding + bare.rightPadding)
        ui.fontScale = 1.5
        compare(track.implicitHeight, 36)
        compare(sw.font.pixelSize, 20)
        mouseClick(sw)
        verify(sw.checked)
    }

    function test_toggleRowFollowsTheOwner() {
        const owned = createTemporaryObject(toggleComponent, testCase, { checked: false })
        const spy = createTemporaryObject(signalSpyComponent, testCase, { target: owned, signalName: "toggled" })
        const sw = findChild(owned, "toggleSwitch")
        // An owner that ignores the flip: the switch returns.
        mouseClick(sw)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], true)
        compare(sw.checked, false)
        owned.checked = true
        compare(sw.checked, true)
        // The track says the state in the palette's colours, in every theme.
        for (const preset of ["dark", "light", "contrast"]) {
            ui.applyPreset(preset)
            compare(String(findChild(owned, "switchTrack").color), String(ui.palette.accent))
            owned.checked = false
            compare(String(findChild(owned, "switchTrack").color), String(ui.palette.panel2))
            owned.checked = true
        }
        ui.applyPreset("dark")
        // An owner that stores it: the switch stays.
        owned.toggled.connect(function (v) { owned.checked = v })
        mouseClick(sw)
        compare(spy.signalArguments[1][0], false)
        compare(sw.checked, false)
        compare(owned.checked, false)
        owned.enabledRow = false
        verify(!sw.enabled)
        compare(findChild(owned, "toggleTitle").opacity, 0.5)
    }

    function test_hintTextFolds() {
        const hint = createTemporaryObject(hintComponent, testCase, { text: "Длинное объяснение настройки" })
        const mark = findChild(hint, "hintTextMark")
        verify(hint.folded)
        verify(mark.visible)
        compare(String(hint.color), "#00000000")
        compare(hint.maximumLineCount, 1)
        hint.alwaysShow = true
        verify(!hint.folded)
        verify(!mark.visible)
        compare(String(hint.color), ui.palette.muted)
        hint.alwaysShow = false
        hint.text = ""
        verify(!mark.visible)
        ui.hintsVerbose = true
        hint.text = "Абзац"
        verify(!hint.folded)
        verify(!mark.visible)
    }

    function test_hintMarkTooltip() {
        const hint = createTemporaryObject(hintComponent, testCase, { text: "Объяснение" })
        const mark = findChild(hint, "hintTextMark")
        const area = findChild(mark, "hintMarkArea")
        mouseMove(area, area.width / 2, area.height / 2)
        // Hovering opens the tooltip after 300 ms.
        verify(!mark.tipOpen)
        tryCompare(mark, "tipOpen", true, 2000)
        mouseClick(area)
        verify(mark.pinned)
        mouseMove(testCase, 400, 400)
        tryCompare(mark, "pinned", false)
        tryCompare(mark, "tipOpen", false)
    }

    function test_flatCheck() {
        const check = createTemporaryObject(checkComponent, testCase)
        compare(String(check.indicator.color), ui.palette.field)
        compare(check.indicator.width, 18)
        mouseClick(check)
        verify(check.checked)
        compare(String(check.indicator.color), ui.palette.accent)
        ui.fontScale = 1.8
        compare(check.indicator.width, 32)
        compare(check.contentItem.font.pixelSize, 23)
    }

    Component { id: signalSpyComponent; SignalSpy {} }
}
