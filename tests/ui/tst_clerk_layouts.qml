import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import EdoTolvex

// The screens a clerk met at the smallest window with the largest text
// (900 × 640, text 1.8) and at the usual one (1280 × 800, text 1.0), over
// the real controllers in the real window: every text whole (the scanner's
// devices, the contacts, the set-up wizard's link, the settings' sections,
// the stock page's sign-in line), the send form with room for its fields,
// Tab bringing the control it reaches into view with its ring, the wheel
// moving a page by equal steps, and the settings keeping in view what was
// in view when the text size changes.
TestCase {
    id: testCase
    name: "ClerkLayouts"
    when: windowShown

    property var main: null

    function init() {
        failOnWarning(/Binding loop detected/)
    }

    function cleanup() {
        ui.fontScale = 1.0
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    function sizes() {
        return [{ tag: "900×640 text 1.8", width: 900, height: 640, scale: 1.8 },
                { tag: "1280×800 text 1.0", width: 1280, height: 800, scale: 1.0 }]
    }

    function documents(n) {
        const list = []
        for (let i = 0; i < n; ++i)
            list.push({ account: "op-1", number: "УТ-" + (100 + i), kind: "plain", deadlineHours: 30 + 24 * i })
        return list
    }

    function account(extra) {
        const a = { id: "op-1", kind: "platforma-edo", name: "ООО «Тестовая организация»", inn: "7712345678",
                    boxId: "box-1", edoId: "2BM-OWN" }
        for (const key in extra || {})
            a[key] = extra[key]
        return a
    }

    function open(data, options) {
        verify(fixture.start(options))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null, { width: data.width, height: data.height })
        ui.fontScale = data.scale
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        tryVerify(function () { return edo.documentsLoaded && !edo.busy }, 10000)
        main.notices.closeAll()
        waitForRendering(main.contentItem, 1000)
        return main
    }

    function showPage(index) {
        main.page = index
        tryVerify(function () { return main.makePage(index) !== null })
        waitForRendering(main.contentItem, 1000)
    }

    // What of `item` lies outside the parts of the window that show it:
    // the window itself and every page or list that holds it; "" when
    // nothing does. `margin` widens the item (a focus ring).
    function hiddenPart(item, margin) {
        const scene = item.mapToItem(null, -margin, -margin)
        const w = item.width + 2 * margin
        const h = item.height + 2 * margin
        if (scene.x < -0.5 || scene.y < -0.5 || scene.x + w > main.width + 0.5 || scene.y + h > main.height + 0.5)
            return "outside the window at " + Math.round(scene.x) + "," + Math.round(scene.y)
        for (let view = item.parent; view; view = view.parent) {
            if (view.contentY === undefined || view.cancelFlick === undefined)
                continue
            const at = item.mapToItem(view, -margin, -margin)
            if (at.y < -0.5 || at.y + h > view.height + 0.5)
                return "outside its page (" + Math.round(at.y) + " of " + Math.round(view.height) + ")"
        }
        return ""
    }

    // Every drawn text under `item` that is cut: elided, wider than its
    // box or taller than it.
    function cutTexts(item, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            // A folded explanation is one line behind its "?" mark by design.
            if (!child.visible || child.opacity === 0 || child.folded === true)
                continue
            // A field's grey example may give way to the field's width.
            const placeholder = String(child).indexOf("PlaceholderText") >= 0
            if (child.truncated !== undefined && child.text !== "" && child.width > 0 && !placeholder) {
                const name = (child.objectName || "text") + " «" + child.text.substring(0, 40) + "»"
                if (child.truncated)
                    found.push(name + " is cut")
                else if (child.contentHeight > child.height + 1)
                    found.push(name + " is " + Math.round(child.contentHeight) + " px tall in "
                               + Math.round(child.height))
                else if (child.wrapMode === Text.NoWrap && child.contentWidth > child.width + 1)
                    found.push(name + " is " + Math.round(child.contentWidth) + " px wide in "
                               + Math.round(child.width))
            }
            cutTexts(child, found)
        }
        return found
    }

    // The window as it stands, in the dark and the light theme, kept in the
    // build folder's "screens" for a person to look at.
    function picture(what, data) {
        for (const theme of ["dark", "light"]) {
            ui.applyPreset(theme)
            waitForRendering(main.contentItem, 500)
            const image = grabImage(main.contentItem.parent)
            image.save(fixture.screensFolder() + "/clerk-" + what + "-" + data.width + "-" + data.scale + "-" + theme
                       + ".png")
        }
    }

    // Scrolls the page holding `item` so that it stands near the page's top.
    function scrollTo(item) {
        let view = item.parent
        while (view && (view.contentY === undefined || view.cancelFlick === undefined))
            view = view.parent
        const y = item.mapToItem(view.contentItem, 0, 0).y - 20
        view.contentY = Math.max(0, Math.min(y, view.contentHeight - view.height))
        waitForRendering(main.contentItem, 300)
    }

    function below(upper, lower) {
        return upper.mapToItem(null, 0, upper.height).y <= lower.mapToItem(null, 0, 0).y + 0.5
    }

    // --- Tab ---------------------------------------------------------------

    function test_tabShowsTheControlItReaches_data() { return sizes() }

    function test_tabShowsTheControlItReaches(data) {
        open(data, { accounts: [account()], documents: documents(10) })
        const page = main.documentsScreen.page
        findChild(main.header, "tab_0").forceActiveFocus(Qt.TabFocusReason)
        let scrolled = false
        const seen = []
        for (let i = 0; i < 40; ++i) {
            fixture.keyClick(main.contentItem, Qt.Key_Tab)
            waitForRendering(main.contentItem, 200)
            const item = main.activeFocusItem
            verify(item, "step " + i)
            const name = (item.objectName || String(item)) + " «" + (item.text || "") + "»"
            seen.push(name)
            verify(item.visible, name)
            verify(item.visualFocus === true, name + " shows no ring")
            const ring = findChild(item, "focusRing")
            if (ring)
                verify(ring.visible, name + ": its ring")
            const hidden = hiddenPart(item, 3)
            verify(hidden === "", "step " + i + ": " + name + " is " + hidden)
            scrolled = scrolled || page.contentY > 0
        }
        picture("tab-focus", data)
        // The page had to move: the rows below the first screen were reached.
        verify(scrolled, "never scrolled: " + seen.join(", "))
        verify(seen.filter(function (s) { return s.indexOf("docMain") === 0 }).length >= 8, seen.join(", "))
    }

    // --- The wheel -----------------------------------------------------------

    function test_wheelMovesInEqualSteps_data() {
        const rows = []
        for (const size of sizes()) {
            rows.push({ tag: "documents at " + size.tag, width: size.width, height: size.height, scale: size.scale,
                        page: 0 })
            rows.push({ tag: "settings at " + size.tag, width: size.width, height: size.height, scale: size.scale,
                        page: 5 })
        }
        return rows
    }

    function notchesToEnd(view, delta) {
        const steps = []
        for (let i = 0; i < 200; ++i) {
            const before = view.contentY
            mouseWheel(view, view.width / 2, view.height / 2, 0, delta)
            waitForRendering(main.contentItem, 200)
            if (Math.abs(view.contentY - before) < 0.5)
                return steps
            steps.push(Math.round(Math.abs(view.contentY - before)))
        }
        fail("the page never came to its end")
    }

    function test_wheelMovesInEqualSteps(data) {
        open(data, { accounts: [account()], documents: documents(20) })
        showPage(data.page)
        const view = data.page === 0 ? main.documentsScreen.page : main.settings.edoSettings.contentItem
        // Rows measured first: the page's length no longer changes under the wheel.
        view.contentY = view.contentHeight
        waitForRendering(main.contentItem, 500)
        view.contentY = 0
        waitForRendering(main.contentItem, 500)
        verify(view.contentHeight > view.height * 1.5, view.contentHeight + " in " + view.height)
        const down = notchesToEnd(view, -120)
        verify(Math.abs(view.contentY - (view.contentHeight - view.height)) < 1, "at the end")
        const up = notchesToEnd(view, 120)
        compare(view.contentY, 0)
        compare(up.length, down.length, "down " + down + ", up " + up)
        const step = down[0]
        verify(step >= Math.round(40 * data.scale), "a notch moves " + step + " px")
        for (const list of [down, up]) {
            for (let i = 0; i < list.length - 1; ++i)
                compare(list[i], step, "notches " + list)
            verify(list[list.length - 1] <= step, "notches " + list)
        }
    }

    // --- The settings across text sizes --------------------------------------

    function test_settingsKeepTheirPlaceAcrossTextSizes_data() {
        return [{ tag: "EDO settings", section: 0, card: "Подписи" },
                { tag: "appearance", section: 2, card: "Цвета" }]
    }

    function cardTitled(root, title) {
        for (let i = 0; i < root.children.length; ++i) {
            const child = root.children[i]
            if (child.title === title)
                return child
            const found = cardTitled(child, title)
            if (found)
                return found
        }
        return null
    }

    function test_settingsKeepTheirPlaceAcrossTextSizes(data) {
        open({ width: 900, height: 640, scale: 1.0 }, { accounts: [account()] })
        showPage(5)
        main.settings.section = data.section
        waitForRendering(main.contentItem, 500)
        const section = findChild(main.settings, "settingsStack").children[data.section]
        const view = section.contentItem
        const card = cardTitled(section, data.card)
        verify(card, data.card)
        // The card's heading at the top of the view.
        view.contentY = card.y + 10
        waitForRendering(main.contentItem, 500)
        compare(Math.round(card.mapToItem(view, 0, 0).y), -10)
        for (const scale of [1.8, 1.25, 1.0]) {
            ui.fontScale = scale
            waitForRendering(main.contentItem, 500)
            wait(100)
            const top = card.mapToItem(view, 0, 0).y
            verify(top <= 0.5 && top > -Math.max(20, 20 * scale) - 0.5,
                   data.card + " at " + Math.round(top) + " of the view at text " + scale)
        }
    }

    // --- Texts whole ---------------------------------------------------------

    function test_settingsSectionsKeepTheirHints_data() { return sizes() }

    function test_settingsSectionsKeepTheirHints(data) {
        open(data, { accounts: [account()] })
        showPage(5)
        const column = findChild(main.settings, "settingsSections")
        compare(cutTexts(column, []), [])
        if (data.scale === 1.0) {
            for (let i = 0; i < 4; ++i) {
                const hint = findChild(findChild(column, "section_" + i), "sectionHint")
                compare(hint.lineCount, 1, hint.text)
            }
        }
        picture("settings", data)
    }

    function test_scannerPageKeepsItsTexts_data() { return sizes() }

    function test_scannerPageKeepsItsTexts(data) {
        open(data, { accounts: [account()], inputDevices: true,
                     scannerProfile: JSON.stringify({ transport: "keyboard", deviceId: "usb-0000:00:14.0-2/input0",
                                                     deviceName: "Honeywell 1900 Scanner", terminator: "Enter",
                                                     configured: true }) })
        showPage(5)
        main.settings.section = 1
        waitForRendering(main.contentItem, 500)
        const card = findChild(main.settings, "scannerCard")
        verify(scanner.devices.length > 0)
        tryVerify(function () { return findChild(card, "deviceName_0") !== null })
        waitForRendering(main.contentItem, 500)
        const cut = cutTexts(card, [])
        verify(cut.length === 0, cut.join("; "))
        scrollTo(findChild(card, "device_0"))
        picture("scanner-devices", data)
        scrollTo(findChild(card, "profilePanel"))
        picture("scanner-profile", data)
    }

    function test_contactsKeepNameAndDate_data() { return sizes() }

    function test_contactsKeepNameAndDate(data) {
        const contacts = [
            { gid: "2BM-7701234567-2012052808230681395460000000000", name: "Общество с ограниченной ответственностью «Торговый дом северо-западного региона»",
              inn: "7701234567", operator: "Платформа ЭДО", at: 1765879200 },
            { gid: "2BM-7701234568", name: "ИП Иванов Иван Иванович", inn: "770123456801", invitedUs: true,
              link: "INVITED", at: 1765879200 }
        ]
        open(data, { accounts: [account({ contacts: contacts })] })
        showPage(3)
        const panel = main.contacts
        tryVerify(function () { return panel.loaded && findChild(panel, "contact_1") !== null })
        waitForRendering(main.contentItem, 500)
        const shown = []
        for (let i = 0; i < 2; ++i) {
            const text = findChild(findChild(panel, "contact_" + i), "contactText")
            verify(text.text.indexOf("16.12.2025") > 0, "date: " + text.text)
            shown.push(text.text)
        }
        for (const c of contacts)
            verify(shown.some(function (t) { return t.indexOf(c.name) === 0 }), c.name + " in " + shown)
        const cut = cutTexts(panel, [])
        verify(cut.length === 0, cut.join("; "))
        verify(below(findChild(panel, "contact_0"), findChild(panel, "contact_1")))
        picture("contacts", data)
    }

    function test_sendFormHasRoomForItsFields_data() { return sizes() }

    function test_sendFormHasRoomForItsFields(data) {
        open(data, { accounts: [account()] })
        showPage(1)
        main.outgoing.startSend("")
        waitForRendering(main.contentItem, 1000)
        const form = findChild(main.outgoing, "sendFormScroll")
        const file = findChild(main.outgoing.sendPanel, "sendFile")
        // The first field whole in the form's view, its label included.
        compare(hiddenPart(file, 0), "")
        const label = file.children[0]
        const cutFile = cutTexts(file, [])
        verify(cutFile.length === 0, cutFile.join("; "))
        verify(form.height >= Math.min(form.tallest, (main.height - main.header.height) / 2),
               "the form keeps " + Math.round(form.height) + " px of " + Math.round(form.tallest))
        // The journal's empty text stays whole beneath it.
        const empty = findChild(main.outgoing, "journalEmpty")
        verify(empty.visible)
        compare(hiddenPart(empty, 0), "")
        picture("send-form", data)
    }

    function test_setupWizardLinkStandsAboveItsButtons_data() { return sizes() }

    function test_setupWizardLinkStandsAboveItsButtons(data) {
        open(data, { accounts: [account()] })
        const wizard = main.documentsScreen.dialog("setupWizard")
        wizard.start()
        tryCompare(wizard, "opened", true)
        waitForRendering(main.contentItem, 500)
        const link = findChild(wizard.contentItem, "wizardShowTest")
        verify(link.visible)
        const scroll = findChild(wizard.contentItem, "wizardCertScroll")
        const flick = scroll.contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        waitForRendering(main.contentItem, 500)
        compare(hiddenPart(link, 0), "")
        compare(cutTexts(link.parent, []), [])
        verify(below(link, findChild(wizard.contentItem, "wizardNext1")) || below(scroll, findChild(wizard.contentItem, "wizardNext1")))
        picture("setup-wizard", data)
        // The whole link is what a click reaches.
        mouseClick(link, link.width / 2, link.height - 2)
        verify(wizard.testAsked)
    }

    function test_stockSignInLineSaysWhy_data() { return sizes() }

    function test_stockSignInLineSaysWhy(data) {
        open(data, { accounts: [account()], noSignature: true,
                     stock: { orgInn: "7712345678", selected: ["milk"] } })
        showPage(4)
        const info = findChild(main.stockPage, "stockTokenInfo")
        compare(info.text, "Вход в ГИС МТ ещё не выполнен")
        stock.checkLogin()
        tryVerify(function () { return !stock.busy }, 20000)
        waitForRendering(main.contentItem, 500)
        verify(info.text.indexOf("Вход в ГИС МТ не выполнен: ") === 0, info.text)
        compare(String(info.color), String(ui.palette.danger))
        const cutInfo = cutTexts({ children: [info] }, [])
        verify(cutInfo.length === 0, cutInfo.join("; "))
        verify(below(info, findChild(main.stockPage, "stockCheckLogin")))
        main.notices.closeAll()
        scrollTo(info)
        picture("stock-sign-in", data)
    }
}
