import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import EdoTolvex

// The main window over the real controllers: size rules, title, the six
// tabs and their texts, the three hand-overs between tabs, the contacts
// tab's first visit, and the messages of all four controllers as cards,
// also while a modal dialog is open.
TestCase {
    id: testCase
    name: "Window"
    when: windowShown

    property var main: null

    function createMain() {
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        verify(main)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 1000)
        return main
    }

    // The header decides which tabs fit while the window and the text size
    // change; a decision that fed back into its own inputs would be logged
    // as a binding loop.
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
        fixture.setStockLoading(false)
    }

    function tab(i) {
        return findChild(main.header, "tab_" + i)
    }

    function boxes(n) {
        const accounts = []
        for (let i = 1; i <= n; ++i)
            accounts.push({ id: "box-" + i, kind: "folder", name: "Организация " + i, inn: "770000000" + i })
        return accounts
    }

    function test_sizeAndTitle() {
        verify(fixture.start())
        createMain()
        const width = Math.max(900, Math.min(1280, Screen.desktopAvailableWidth - 40))
        const height = Math.max(560, Math.min(800, Screen.desktopAvailableHeight - 60))
        compare(main.width, width)
        compare(main.height, height)
        compare(main.minimumWidth, 900)
        compare(main.minimumHeight, 560)
        compare(main.title, "Улмар ЭДО 0.4.1")
        compare(main.visibility === Window.Maximized || main.visibility === Window.FullScreen, false)
        compare(String(main.color), ui.palette.bg)
        compare(findChild(main.header, "clientName").text, "Толвекс")
        compare(main.header.height, 52)
        ui.fontScale = 1.25
        compare(main.header.height, 65)
        ui.fontScale = 1.0
        ui.applyPreset("light")
        compare(String(main.header.color), ui.palette.panel)
        ui.applyPreset("dark")
    }

    // Shows a tab's page as a person does: by its tab, or through the
    // «Ещё» menu when the tab is there.
    function openTab(i) {
        if (tab(i).visible) {
            mouseClick(tab(i))
            return
        }
        const more = findChild(main.header, "tabMore")
        verify(more.visible, "tab " + i + " is neither shown nor in the menu")
        mouseClick(more)
        const menu = findChild(main.header, "tabMenu")
        tryCompare(menu, "opened", true)
        const entry = findChild(menu.contentItem, "menuTab_" + i)
        verify(entry.visible)
        waitForRendering(menu.contentItem, 500)
        mouseClick(entry)
        tryCompare(menu, "opened", false)
    }

    // The switcher gives way first, then the tabs narrow, then the tabs
    // that do not fit go into the «Ещё» menu; no caption is ever cut, every
    // tab stays reachable and the bell stays in.
    function test_headerFits_data() {
        const rows = []
        for (const width of [900, 1024, 1280]) {
            for (const scale of [1.0, 1.1, 1.25, 1.5, 1.8])
                rows.push({ tag: width + " at " + scale, width: width, scale: scale })
        }
        return rows
    }

    function test_headerFits(data) {
        verify(fixture.start({ documents: [{ number: "H-1", kind: "plain" }] }))
        createMain()
        ui.fontScale = data.scale
        main.width = data.width
        waitForRendering(main.contentItem, 1000)
        const bell = main.noticeBell
        const right = bell.mapToItem(main.header, bell.width, 0).x
        verify(right <= main.header.width - 10 + 0.5, "bell ends at " + right)
        const more = findChild(main.header, "tabMore")
        let shown = 0
        let end = main.boxSwitcher.mapToItem(main.header, main.boxSwitcher.width, 0).x
        for (let i = 0; i < 6; ++i) {
            const t = tab(i)
            if (!t.visible)
                continue
            verify(i === shown, "the shown tabs are the first ones: tab " + i)
            ++shown
            compare(t.contentItem.truncated, false, "tab " + i + " «" + t.text + "»")
            const left = t.mapToItem(main.header, 0, 0).x
            verify(left >= end - 0.5, "tab " + i + " overlaps what is left of it")
            end = left + t.width
        }
        compare(more.visible, shown < 6)
        if (more.visible) {
            compare(more.contentItem.truncated, false)
            end = more.mapToItem(main.header, more.width, 0).x
        }
        verify(end <= bell.mapToItem(main.header, 0, 0).x + 0.5, "the tabs reach under the bell")
        if (data.width === 1280 && data.scale === 1.0)
            compare(shown, 6)
        verify(shown >= 1)
        // Every tab in the menu is whole there and opens its page.
        for (let i = shown; i < 6; ++i) {
            openTab(i)
            compare(main.page, i)
            verify(more.active)
            const entry = findChild(findChild(main.header, "tabMenu").contentItem, "menuTab_" + i)
            compare(entry.contentItem.truncated, false, "menu tab " + i)
        }
        verify(main.boxSwitcher.width >= Math.round(120 * data.scale) - 0.5)
        verify(main.boxSwitcher.width <= Math.round(400 * data.scale) + 0.5)
        // The organisation is named whole, on two lines where one is short.
        const name = findChild(main.boxSwitcher, "boxSwitcherTitle")
        compare(name.text, "ООО «Тестовая организация»")
        compare(name.truncated, false, "the box switcher's name at " + main.boxSwitcher.width + " px")
        verify(name.mapToItem(main.boxSwitcher, 0, name.height).y <= main.boxSwitcher.height + 0.5,
               "the name stands inside the switcher")
        ui.fontScale = 1.0
    }

    // Tab along the header shows where it stands: each tab it reaches
    // wears the accent border, the active one as the others.
    function test_tabShowsOnTheHeaderTabs() {
        verify(fixture.start())
        createMain()
        main.width = 1280
        waitForRendering(main.contentItem, 1000)
        tab(0).forceActiveFocus(Qt.TabFocusReason)
        for (let i = 0; i < 3; ++i) {
            const t = tab(i)
            verify(t.activeFocus, "tab " + i)
            const frame = findChild(t, "background")
            compare(frame.border.width, 2, "tab " + i)
            compare(String(frame.border.color), String(ui.palette.accent), "tab " + i)
            fixture.keyClick(main.contentItem, Qt.Key_Tab)
        }
        compare(findChild(tab(3), "background").border.width, 2)
        compare(findChild(tab(1), "background").border.width, 0)
    }

    // A stock load changes the stock tab's caption and nothing else: no tab
    // moves under the pointer, whether all of them are shown or not.
    function test_stockLoadMovesNoTab_data() {
        return [{ tag: "1280", width: 1280 }, { tag: "900", width: 900 }]
    }

    function test_stockLoadMovesNoTab(data) {
        verify(fixture.start({ documents: [] }))
        createMain()
        main.width = data.width
        waitForRendering(main.contentItem, 1000)
        const where = function () {
            const xs = []
            for (let i = 0; i < 6; ++i)
                xs.push(tab(i).visible ? Math.round(tab(i).mapToItem(main.header, 0, 0).x) : -1)
            const more = findChild(main.header, "tabMore")
            xs.push(more.visible ? Math.round(more.mapToItem(main.header, 0, 0).x) : -1)
            return xs.join(",")
        }
        const before = where()
        fixture.setStockLoading(true)
        compare(tab(4).text, "Остатки ЧЗ · загрузка")
        waitForRendering(main.contentItem, 1000)
        compare(where(), before)
        if (tab(4).visible)
            compare(tab(4).contentItem.truncated, false)
        fixture.setStockLoading(false)
    }

    // Without a box switcher (no boxes yet) its room goes to the tabs: at
    // 984 px every tab is shown whole.
    function test_headerWithoutTheSwitcherKeepsCaptionsWhole() {
        verify(fixture.start({ documents: [] }))
        createMain()
        main.width = 984
        main.boxSwitcher.visible = false
        waitForRendering(main.contentItem, 1000)
        for (let i = 0; i < 6; ++i) {
            verify(tab(i).visible, "tab " + i)
            compare(tab(i).contentItem.truncated, false, "tab " + i)
        }
        main.boxSwitcher.visible = true
        waitForRendering(main.contentItem, 1000)
        let hidden = 0
        for (let i = 0; i < 6; ++i) {
            hidden += tab(i).visible ? 0 : 1
            compare(tab(i).contentItem.truncated, false, "tab " + i)
        }
        verify(hidden > 0, "with the switcher shown the last tabs go into the menu")
        verify(findChild(main.header, "tabMore").visible)
    }

    function test_tabs() {
        verify(fixture.start({ documents: [{ number: "A1", kind: "plain" }, { number: "A2", kind: "plain" }] }))
        createMain()
        const texts = ["Документы · 2", "Исходящие", "Номенклатура", "Контрагенты", "Остатки ЧЗ", "Настройки"]
        for (let i = 0; i < 6; ++i)
            compare(tab(i).text, texts[i])
        compare(main.page, 0)
        verify(tab(0).active)
        for (let i = 5; i >= 0; --i) {
            openTab(i)
            compare(main.page, i)
            for (let k = 0; k < 6; ++k)
                compare(tab(k).active, k === i)
            compare(findChild(main.contentItem, "pages").currentIndex, i)
        }
        // The stock load shows on every page.
        fixture.setStockLoading(true)
        compare(tab(4).text, "Остатки ЧЗ · загрузка")
        openTab(1)
        compare(tab(4).text, "Остатки ЧЗ · загрузка")
        fixture.setStockLoading(false)
        compare(tab(4).text, "Остатки ЧЗ")
    }

    function test_documentsTabCountsTheCurrentBox() {
        verify(fixture.start({
            accounts: boxes(2),
            documents: [{ account: "box-1", number: "B1", kind: "plain" }, { account: "box-2", number: "B2", kind: "plain" },
                        { account: "box-2", number: "B3", kind: "plain" }]
        }))
        createMain()
        // All boxes: the controller's overall count.
        compare(tab(0).text, "Документы · 3")
        edo.operatorFilter = "box-2"
        compare(tab(0).text, "Документы · 2")
        edo.operatorFilter = "box-1"
        compare(tab(0).text, "Документы · 1")

        cleanup()
        verify(fixture.start({ accounts: boxes(1) }))
        createMain()
        compare(tab(0).text, "Документы")
    }

    function test_handOverFromDocumentsToSending() {
        verify(fixture.start({ accounts: boxes(1) }))
        createMain()
        main.documentsScreen.wantSend("2BM-7701234567")
        compare(main.page, 1)
        compare(main.outgoing.recipient, "2BM-7701234567")
    }

    function test_handOverWithSeveralBoxesAsksOnTheOutgoingTab() {
        verify(fixture.start({ accounts: boxes(2) }))
        createMain()
        // Pages other than the documents are made when first wanted.
        compare(main.outgoing, null)
        main.makePage(1)
        main.outgoing.recipient = "раньше"
        main.documentsScreen.wantSend("2BM-1")
        compare(main.page, 1)
        const ask = findChild(main.outgoing, "boxAskDialog")
        tryCompare(ask, "opened", true)
        mouseClick(findChild(ask.contentItem, "boxAskCancel"))
        tryCompare(ask, "opened", false)
        compare(main.page, 1)
        compare(main.outgoing.recipient, "раньше")
        compare(edo.operatorFilter, "")
    }

    function test_handOverFromTheJournalOpensTheDocument() {
        verify(fixture.start({ documents: [{ number: "J-1", kind: "plain" }] }))
        createMain()
        openTab(1)
        main.outgoing.openDocument(fixture.documentId("J-1"))
        compare(main.page, 0)
        verify(edo.opened)
        compare(edo.header.number, "J-1")
        const receipt = findChild(main.documentsScreen, "receiptCard")
        verify(receipt.visible)
    }

    function test_handOverFromContacts() {
        verify(fixture.start())
        createMain()
        main.makePage(3)
        main.contacts.sendFileTo("2BM-555")
        compare(main.page, 1)
        compare(main.outgoing.recipient, "2BM-555")
    }

    function test_contactsLoadOnFirstVisit() {
        verify(fixture.start({ accounts: boxes(2) }))
        createMain()
        // Made without being shown, the book is not loaded.
        main.makePage(3)
        compare(main.contacts.loads, 0)
        openTab(3)
        // Several boxes, none chosen: the question; cancelling loads nothing.
        const ask = findChild(main.contacts, "boxAskDialog")
        tryCompare(ask, "opened", true)
        keyClickIn(ask, Qt.Key_Escape)
        tryCompare(ask, "opened", false)
        verify(!main.contacts.loaded)
        openTab(0)
        openTab(3)
        tryCompare(ask, "opened", true)
        waitForRendering(ask.contentItem, 500)
        mouseClick(findChild(ask.contentItem, "boxAskRow_0"))
        tryCompare(main.contacts, "loaded", true)
        compare(main.contacts.loads, 1)
        openTab(0)
        openTab(3)
        compare(main.contacts.loads, 1)
        // Another box: loaded anew at the next visit.
        openTab(0)
        edo.operatorFilter = "box-2"
        verify(!main.contacts.loaded)
        openTab(3)
        compare(main.contacts.loads, 2)
    }

    // The tab's first visit makes its page, and that alone loads the book.
    function test_contactsMadeByTheirFirstVisitLoad() {
        verify(fixture.start({ accounts: boxes(1) }))
        createMain()
        compare(main.contacts, null)
        openTab(3)
        verify(main.contacts)
        tryCompare(main.contacts, "loaded", true)
        compare(main.contacts.loads, 1)
    }

    function keyClickIn(item, key) {
        fixture.keyClick(item.contentItem || item, key)
    }

    function test_messagesOfAllFourControllersBecomeCards() {
        verify(fixture.start())
        createMain()
        const stack = main.notices
        edo.message("Документ подписан.")
        updates.message("Обновлений нет.")
        catalog.message("Не удалось сохранить товар")
        stock.message("Подождите: выполняется предыдущая операция")
        // Each controller's texts of one turn are one event.
        tryCompare(stack.history, "count", 4)
        compare(stack.cards.count, 4)
        compare(stack.cards.get(0).text, "Подождите: выполняется предыдущая операция")
        compare(stack.cards.get(1).kind, "error")
        compare(stack.cards.get(3).kind, "ok")
        tryVerify(function () { return stack.cardArea.opened })
        compare(findChild(main.header, "bellBadgeText").text, "4")
    }

    function test_cardsStayAboveAModalDialog() {
        verify(fixture.start({ accounts: boxes(2) }))
        createMain()
        openTab(1)
        main.outgoing.startSend("2BM-1")
        const ask = findChild(main.outgoing, "boxAskDialog")
        tryCompare(ask, "opened", true)
        verify(ask.modal)
        edo.message("Ящики по ИНН 7701234567: найдено 2.")
        const area = main.notices.cardArea
        tryVerify(function () { return area.opened })
        verify(area.z > ask.z)
        waitForRendering(area.contentItem, 1000)
        // The card is on top: its close button takes the click under the dialog's dimmer.
        const card = findChild(area.contentItem, "noticeCard_0")
        mouseClick(findChild(card, "cardClose"))
        compare(main.notices.cards.count, 0)
        verify(ask.opened)
        keyClickIn(ask, Qt.Key_Escape)
        tryCompare(ask, "opened", false)
    }

    // A card stands clear of an open question's rows and buttons (here in
    // the room below it), so that «Отмена» takes its click; its text is
    // still selected for copying by a drag, and the question stays open. A
    // card too tall for that room waits under the bell rather than stand
    // cut in it.
    function test_cardStandsClearOfADialog() {
        verify(fixture.start({ accounts: boxes(2) }))
        createMain()
        main.width = 900
        main.height = 560
        openTab(1)
        main.outgoing.startSend("2BM-1")
        const ask = findChild(main.outgoing, "boxAskDialog")
        tryCompare(ask, "opened", true)
        const cancel = findChild(ask.contentItem, "boxAskCancel")
        const line = "Оператор не ответил вовремя: документ остался в очереди и уйдёт при следующей проверке ящика."
        main.notices.showMs = 600000
        main.notices.push([line, line, line, line, line, line, line, line].join("\n"))
        const area = main.notices.cardArea
        waitForRendering(main.contentItem, 1000)
        wait(100)
        verify(!area.visible, "a card taller than the room below the question stands cut in it")
        compare(main.notices.cards.count, 1)
        verify(main.notices.unread >= 1)
        main.notices.closeAll()
        main.notices.push(line)
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 1000)
        const apart = function (a, b) {
            const p = a.mapToItem(null, 0, 0)
            const q = b.mapToItem(null, 0, 0)
            return p.x >= q.x + b.width || p.x + a.width <= q.x || p.y >= q.y + b.height || p.y + a.height <= q.y
        }
        tryVerify(function () { return apart(area.contentItem, ask.contentItem) }, 2000,
                  "the card stands over the question")
        mouseClick(cancel)
        tryCompare(ask, "opened", false, 2000, "«Отмена» took the click")
        compare(main.notices.cards.count, 1)

        // The text is selected by a drag where the card shows it.
        main.outgoing.startSend("2BM-1")
        tryCompare(ask, "opened", true)
        waitForRendering(main.contentItem, 1000)
        const text = findChild(findChild(area.contentItem, "noticeCard_0"), "cardText")
        const scroll = findChild(area.contentItem, "noticeCardScroll")
        const top = scroll.mapToItem(null, 0, 0).y
        const from = text.mapFromItem(null, text.mapToItem(null, 10, 0).x, top + 30)
        verify(from.y > 0 && from.y < text.height, "the text shows in the card")
        mousePress(text, from.x, from.y)
        mouseMove(text, from.x + 60, from.y)
        mouseRelease(text, from.x + 60, from.y)
        verify(text.selectedText.length > 0, "the text is selected")
        verify(ask.opened)
        mouseClick(cancel)
        tryCompare(ask, "opened", false, 2000, "«Отмена» took the click after a selection")
    }

    function test_scannerWizardOpensFromTheWindowObject() {
        verify(fixture.start())
        createMain()
        main.openScannerWizard()
        tryCompare(main.scannerWizard, "opened", true)
        verify(scanner.wizardActive, "opening the dialog starts the wizard")
        compare(scanner.wizardStep, 0)
        mouseClick(findChild(main.scannerWizard.contentItem, "cancelButton"))
        tryCompare(main.scannerWizard, "opened", false)
        verify(!scanner.wizardActive, "closing it ends the wizard mode")
    }

    // Escape closes the window's popups as any dialog; a press beside the
    // scanner wizard does not.
    function test_escapeCloses() {
        verify(fixture.start())
        createMain()
        main.openScannerWizard()
        tryCompare(main.scannerWizard, "opened", true)
        mouseClick(main.contentItem, 5, main.contentItem.height - 5)
        verify(main.scannerWizard.opened, "a press outside keeps the wizard")
        fixture.keyClick(main.contentItem, Qt.Key_Escape)
        tryCompare(main.scannerWizard, "opened", false)
        verify(!scanner.wizardActive)

        ui.fontScale = 1.8
        main.width = 900
        waitForRendering(main.contentItem, 1000)
        const more = findChild(main.header, "tabMore")
        verify(more.visible)
        mouseClick(more)
        const menu = findChild(main.header, "tabMenu")
        tryCompare(menu, "opened", true)
        fixture.keyClick(main.contentItem, Qt.Key_Escape)
        tryCompare(menu, "opened", false)
    }
}
