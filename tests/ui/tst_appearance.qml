import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The settings frame and the appearance page over the real interface
// settings: sections, HEX commit rules, theme cards, the font-scale slider
// and the hint style.
TestCase {
    id: testCase
    name: "Appearance"
    width: 1200
    height: 800
    visible: true
    when: windowShown

    Component { id: frameComponent; EdoClientSettings { width: 1200; height: 800 } }
    Component { id: pageComponent; AppearancePage { width: 900; height: 800 } }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        ui.hintsVerbose = false
    }

    function cleanupTestCase() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        ui.hintsVerbose = false
    }

    function test_sectionsAndStart() {
        verify(fixture.start())
        const frame = createTemporaryObject(frameComponent, testCase)
        compare(frame.sections.length, 4)
        compare(frame.section, 0)
        verify(findChild(frame, "edoSettingsPage").visible)
        mouseClick(findChild(frame, "section_2"))
        compare(frame.section, 2)
        const appearance = findChild(frame, "appearancePage")
        verify(appearance.visible)
        // This program offers only the font scale.
        verify(findChild(appearance, "fontScaleSlider").visible)
        verify(!findChild(appearance, "tileSizeSlider").visible)
        verify(!findChild(appearance, "rowHeightSlider").visible)
    }

    function test_sectionTextsAreWholeAndPagesAreTheirs_data() {
        return [{ tag: "1.0", scale: 1.0 }, { tag: "1.25", scale: 1.25 }, { tag: "1.5", scale: 1.5 }]
    }

    function test_sectionTextsAreWholeAndPagesAreTheirs(data) {
        verify(fixture.start())
        ui.fontScale = data.scale
        const frame = createTemporaryObject(frameComponent, testCase)
        waitForRendering(frame)
        for (let i = 0; i < frame.sections.length; ++i) {
            const row = findChild(frame, "section_" + i)
            for (const name of ["sectionTitle", "sectionHint"]) {
                const label = findChild(row, name)
                verify(!label.truncated, name + " " + i)
                // Every line of the text lies inside its row.
                verify(label.y + label.height <= row.height, name + " " + i + " fits its row")
                verify(label.contentWidth <= label.width + 0.5, name + " " + i + " fits its width")
            }
        }
        mouseClick(findChild(frame, "section_1"))
        verify(findChild(frame, "scannerCard").visible)
        mouseClick(findChild(frame, "section_3"))
        verify(findChild(frame, "updateSettingsPage").visible)
        verify(findChild(findChild(frame, "updateSettingsPage"), "checkButton"))
    }

    function test_saleMetricsShowAllSliders() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(findChild(page, "tileSizeSlider").visible)
        verify(findChild(page, "rowHeightSlider").visible)
    }

    function hexOf(page, key) { return findChild(findChild(page, "color_" + key), "colorHex") }

    function test_hexCommitRules() {
        const page = createTemporaryObject(pageComponent, testCase)
        const accent = hexOf(page, "accent")
        compare(accent.text, ui.palette.accent)
        // Without "#": completed and stored; the theme becomes the custom one.
        accent.forceActiveFocus()
        accent.selectAll()
        keyClick(Qt.Key_Delete)
        // At a person's pace: the Enter of keys at a scanner's speed is a scan's.
        for (const ch of "2563eb") {
            keyClick(ch)
            wait(70)
        }
        keyClick(Qt.Key_Return)
        compare(ui.palette.accent, "#2563eb")
        compare(findChild(page, "themeNow").text, "Сейчас выбрано: " + ui.presetTitle("custom"))
        for (const name of ui.presets)
            compare(findChild(page, "theme_" + name).border.width, 1)
        // The same colour again changes nothing.
        ui.applyPreset("light")
        const bg = hexOf(page, "bg")
        bg.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(ui.themeName, "light")
        // A short value goes back silently, nothing stored.
        bg.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of "#12")
            keyClick(ch)
        hexOf(page, "text").forceActiveFocus()
        compare(bg.text, ui.palette.bg)
        compare(ui.themeName, "light")
        // Letters outside hex never enter the field.
        bg.forceActiveFocus()
        bg.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of "#zz12")
            keyClick(ch)
        compare(bg.text, "#12")
    }

    // A theme card replaces every colour; a focused field keeps its text.
    function test_themeCardsAndFocusedField() {
        const page = createTemporaryObject(pageComponent, testCase)
        ui.setColor("accent", "#ff0000")
        const bg = hexOf(page, "bg")
        bg.forceActiveFocus()
        bg.text = "#abc"
        mouseClick(findChild(page, "theme_light"))
        compare(ui.themeName, "light")
        compare(ui.palette.accent, ui.presetColor("light", "accent"))
        compare(bg.text, "#abc")
        compare(hexOf(page, "panel").text, ui.presetColor("light", "panel"))
        compare(findChild(page, "theme_light").border.width, 2)
        compare(String(findChild(page, "theme_light").border.color), ui.palette.accent)
    }

    function test_suggestionGrid() {
        const page = createTemporaryObject(pageComponent, testCase)
        const row = findChild(page, "color_danger")
        mouseClick(findChild(row, "colorSwatch"))
        const grid = findChild(row, "colorGrid")
        tryCompare(grid, "opened", true)
        waitForRendering(grid.contentItem, 500)
        mouseClick(findChild(grid.contentItem, "suggestion_26"))
        compare(ui.palette.danger, "#ef4444")
        compare(findChild(row, "colorHex").text, "#ef4444")
        tryCompare(grid, "opened", false)
    }

    function test_fontScaleSlider() {
        const page = createTemporaryObject(pageComponent, testCase)
        const control = findChild(page, "fontScaleSlider")
        ui.fontScale = 1.25
        compare(findChild(control, "sliderValue").text, "125 %")
        compare(control.slider.value, 1.25)
        compare(control.slider.from, 0.8)
        compare(control.slider.to, 1.8)
        compare(control.slider.stepSize, 0.05)
        // The person drags to the far end: the setting follows through moved().
        const s = control.slider
        page.contentItem.contentY = control.mapToItem(page.contentItem.contentItem, 0, 0).y - 10
        waitForRendering(page, 500)
        const handle = s.handle
        const hx = handle.x + handle.width / 2
        mousePress(s, hx, s.height / 2)
        for (let x = hx; x <= s.width; x += 20)
            mouseMove(s, x, s.height / 2, -1, Qt.LeftButton)
        mouseRelease(s, s.width - 1, s.height / 2)
        compare(ui.fontScale, 1.8)
        ui.fontScale = 1.0
        compare(s.value, 1.0)
    }

    function test_hintStyle() {
        const page = createTemporaryObject(pageComponent, testCase)
        const bgRow = findChild(page, "color_bg")
        const lineRow = findChild(page, "color_line")
        ui.hintsVerbose = true
        verify(findChild(bgRow, "colorHint").visible)
        verify(!findChild(bgRow, "colorHintMark").visible)
        verify(!findChild(lineRow, "colorHint").visible)
        ui.hintsVerbose = false
        verify(!findChild(bgRow, "colorHint").visible)
        verify(findChild(bgRow, "colorHintMark").visible)
        verify(!findChild(lineRow, "colorHintMark").visible)
        const toggle = findChild(findChild(page, "hintsToggle"), "toggleSwitch")
        page.contentItem.contentY = page.contentItem.contentHeight - page.height
        waitForRendering(page, 500)
        mouseClick(toggle)
        compare(ui.hintsVerbose, true)
    }
}
