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

    function cleanup() {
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

    // The switcher gives way first, then the tabs narrow; the bell stays in.
    function test_headerFits_data() {
        return [
            { tag: "1280", width: 1280, scale: 1.0, tight: false },
            { tag: "1280 at 1.25", width: 1280, scale: 1.25, tight: true },
            { tag: "1280 at 1.8", width: 1280, scale: 1.8, tight: true, cut: true },
            { tag: "984", width: 984, scale: 1.0, tight: true, cut: true },
            { tag: "900", width: 900, scale: 1.0, tight: true, cut: true },
        ]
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
        compare(tab(0).tight, data.tight)
        // Only captions longer than the common cap are cut; the short ones
        // stay whole, and the tabs take the row up to the switcher.
        let cut = 0
        for (let i = 0; i < 6; ++i) {
            const whole = tab(i).captionWidth <= tab(i).maxTextWidth || tab(i).maxTextWidth === 0
            compare(tab(i).contentItem.truncated, !whole, "tab " + i)
            cut += whole ? 0 : 1
        }
        compare(cut > 0, data.cut === true)
        if (data.cut) {
            verify(tab(0).contentItem.truncated, "the longest caption is cut")
            const gap = tab(0).mapToItem(main.header, 0, 0).x
                        - main.boxSwitcher.mapToItem(main.header, main.boxSwitcher.width, 0).x
            verify(gap <= 2 * 10 + 6, "free room left of the tabs: " + gap)
        }
        verify(main.boxSwitcher.width >= Math.round(120 * data.scale) - 0.5)
        verify(main.boxSwitcher.width <= Math.round(400 * data.scale) + 0.5)
        ui.fontScale = 1.0
    }

    // Without a box switcher (no boxes yet) its room goes to the tabs: at
    // 984 px every caption stays whole.
    function test_headerWithoutTheSwitcherKeepsCaptionsWhole() {
        verify(fixture.start({ documents: [] }))
        createMain()
        main.width = 984
        main.boxSwitcher.visible = false
        waitForRendering(main.contentItem, 1000)
        for (let i = 0; i < 6; ++i)
            compare(tab(i).contentItem.truncated, false, "tab " + i)
        main.boxSwitcher.visible = true
        waitForRendering(main.contentItem, 1000)
        let cut = 0
        for (let i = 0; i < 6; ++i)
            cut += tab(i).contentItem.truncated ? 1 : 0
        verify(cut > 0, "with the switcher shown the long captions are cut again")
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
            mouseClick(tab(i))
            compare(main.page, i)
            for (let k = 0; k < 6; ++k)
                compare(tab(k).active, k === i)
            compare(findChild(main.contentItem, "pages").currentIndex, i)
        }
        // The stock load shows on every page.
        fixture.setStockLoading(true)
        compare(tab(4).text, "Остатки ЧЗ · загрузка")
        mouseClick(tab(1))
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
        mouseClick(tab(1))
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
        mouseClick(tab(3))
        // Several boxes, none chosen: the question; cancelling loads nothing.
        const ask = findChild(main.contacts, "boxAskDialog")
        tryCompare(ask, "opened", true)
        keyClickIn(ask, Qt.Key_Escape)
        tryCompare(ask, "opened", false)
        verify(!main.contacts.loaded)
        mouseClick(tab(0))
        mouseClick(tab(3))
        tryCompare(ask, "opened", true)
        waitForRendering(ask.contentItem, 500)
        mouseClick(findChild(ask.contentItem, "boxAskRow_0"))
        tryCompare(main.contacts, "loaded", true)
        compare(main.contacts.loads, 1)
        mouseClick(tab(0))
        mouseClick(tab(3))
        compare(main.contacts.loads, 1)
        // Another box: loaded anew at the next visit.
        mouseClick(tab(0))
        edo.operatorFilter = "box-2"
        verify(!main.contacts.loaded)
        mouseClick(tab(3))
        compare(main.contacts.loads, 2)
    }

    // The tab's first visit makes its page, and that alone loads the book.
    function test_contactsMadeByTheirFirstVisitLoad() {
        verify(fixture.start({ accounts: boxes(1) }))
        createMain()
        compare(main.contacts, null)
        mouseClick(tab(3))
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
        mouseClick(tab(1))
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
}
