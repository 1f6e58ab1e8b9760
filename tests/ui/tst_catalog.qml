import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The catalog tab and the item card in the main window over the real
// catalog controller: the search debounce, scans to the search or the card,
// saving with its refusals, the VAT picker, reopening after a cancel, the
// two-step removal and the list following every change.
TestCase {
    id: testCase
    name: "Catalog"
    when: windowShown

    property var main: null
    property var page: null

    SignalSpy {
        id: rowsSpy
        signalName: "rowsChanged"
    }

    function createMain() {
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        verify(main)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        main.page = 2
        page = findChild(main.contentItem, "catalogPage")
        verify(page)
        tryVerify(function () { return page.visible && page.width > 0 })
        waitForRendering(main.contentItem, 1000)
        rowsSpy.target = page
        rowsSpy.clear()
    }

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            page = null
            wait(0)
        }
    }

    function start(items) {
        verify(fixture.start())
        for (let i = 0; i < (items || []).length; ++i)
            verify(catalog.save(items[i]) !== "", "item " + i)
        createMain()
    }

    function lastNotice() {
        const cards = main.notices.cards
        return cards.count > 0 ? cards.get(0).text : ""
    }

    function field(row) { return findChild(row, "rowField") }
    function card() { return page.card }
    function cardRow(name) { return findChild(card().contentItem, name) }

    function openCard(index) {
        const line = findChild(page, "catalogRow_" + index)
        verify(line, "line " + index)
        mouseClick(line)
        tryCompare(card(), "opened", true)
        waitForRendering(card().contentItem, 500)
    }

    function click(name) {
        const button = cardRow(name)
        verify(button && button.visible, name)
        mouseClick(button)
    }

    readonly property var milk: ({ name: "Молоко 3,2%", sku: "M-32", gtin: "04600000000017", ean13: "4600000000017",
                                   vatRate: "10%", price: "89.90", isMarked: true, markingGroup: "milk" })
    readonly property var bread: ({ name: "Хлеб ржаной", sku: "B-1", ean13: "4607000000015", vatRate: "10%",
                                    price: "45.00" })

    function test_listAndEmptyTexts() {
        start([])
        const empty = findChild(page, "catalogEmpty")
        verify(empty.visible)
        compare(empty.text, "Номенклатура пуста. Добавьте товар кнопкой выше, заведите его при приёмке УПД или "
                + "возьмите с остатков «Честного знака» («Остатки ЧЗ → В номенклатуру»).")
        compare(findChild(page, "catalogCount").text, "Товаров в номенклатуре: 0")
        cleanup()

        start([milk, bread])
        compare(findChild(page, "catalogCount").text, "Товаров в номенклатуре: 2")
        verify(!findChild(page, "catalogEmpty").visible)
        const header = findChild(page, "catalogHeader")
        const heads = ["Наименование", "Артикул", "GTIN", "Штрихкод", "НДС", "Цена"]
        for (let i = 0; i < heads.length; ++i)
            compare(findChild(header, "cell" + i).text, heads[i])
        // Sorted by name: the bread comes after the milk? The list keeps the
        // catalog's order; find the milk's line by its name.
        let milkLine = null
        for (let i = 0; i < 2; ++i) {
            const line = findChild(page, "catalogRow_" + i)
            if (findChild(line, "cell0").text.startsWith("Молоко"))
                milkLine = line
        }
        verify(milkLine)
        const expected = ["Молоко 3,2%  · ЧЗ", "M-32", "04600000000017", "4600000000017", "10%", "89.90"]
        for (let i = 0; i < expected.length; ++i)
            compare(findChild(milkLine, "cell" + i).text, expected[i])
        // The second line is shaded.
        compare(String(findChild(page, "catalogRow_1").color), String(ui.palette.panel2))

        page.query = "нет такого"
        compare(findChild(page, "catalogEmpty").text, "Ничего не найдено")
        compare(findChild(page, "catalogCount").text, "Найдено: 0 из 2")
    }

    function test_searchReloadsOnceAfterTheLastKey() {
        start([milk, bread])
        const search = field(page.searchRow)
        mouseClick(search)
        fixture.typeText(search, "Мол")
        wait(150)
        fixture.typeText(search, "око")
        wait(150)
        // Still within 250 ms of the last key: nothing reloaded yet.
        compare(page.query, "")
        compare(rowsSpy.count, 0)
        tryCompare(page, "query", "Молоко", 500)
        compare(rowsSpy.count, 1)
        wait(400)
        compare(rowsSpy.count, 1)
        compare(page.rows.length, 1)
        compare(findChild(page, "catalogCount").text, "Найдено: 1 из 2")
    }

    function test_scanGoesToTheSearch_data() {
        return [
            { tag: "marking code", scan: { data: "0104600000000017215abcde", kind: "marking", gtin: "04600000000017" },
              search: "04600000000017", found: 1 },
            { tag: "plain barcode", scan: { data: "4607000000015", kind: "plain", gtin: "" },
              search: "4607000000015", found: 1 },
        ]
    }

    function test_scanGoesToTheSearch(data) {
        start([milk, bread])
        scanner.codeScanned({ data: "", kind: "plain" })
        compare(page.searchRow.text, "")
        scanner.codeScanned(data.scan)
        compare(page.searchRow.text, data.search)
        compare(page.query, "")
        tryCompare(page, "query", data.search, 500)
        compare(page.rows.length, data.found)
    }

    function test_scanWhileTheCardIsOpenFillsTheCard() {
        start([bread])
        openCard(0)
        const marked = cardRow("cardMarked")
        verify(!marked.checked)
        // A plain barcode: the EAN-13 field, the check box as it was.
        scanner.codeScanned({ data: "4601234567893", kind: "plain", gtin: "" })
        compare(cardRow("cardEan").text, "4601234567893")
        verify(!marked.checked)
        // A marking code: its GTIN, and the item is marked.
        scanner.codeScanned({ data: "0104601234567893215Zzz", kind: "marking", gtin: "04601234567893" })
        compare(cardRow("cardGtin").text, "04601234567893")
        verify(marked.checked)
        compare(cardRow("cardEan").text, "4601234567893")
        // An empty scan changes nothing.
        scanner.codeScanned({ data: "", kind: "marking", gtin: "04600000000000" })
        compare(cardRow("cardGtin").text, "04601234567893")
        // None of it reached the search.
        compare(page.searchRow.text, "")
        wait(300)
        compare(page.query, "")
    }

    function test_newCardSavesAndTheListFollows() {
        start([bread])
        mouseClick(findChild(page, "catalogAdd"))
        tryCompare(card(), "opened", true)
        compare(cardRow("cardTitle").text, "Новый товар")
        verify(!cardRow("cardDelete").visible)
        compare(cardRow("cardUnit").text, "796")
        compare(findChild(cardRow("cardVat"), "pickerText").text, "22%")
        tryVerify(function () { return field(cardRow("cardName")).activeFocus })

        // No name: the card stays open with what was typed.
        cardRow("cardSku").text = "K-9"
        click("cardSave")
        compare(card().opened, true)
        tryVerify(function () { return lastNotice() === "Укажите наименование товара" })
        compare(cardRow("cardSku").text, "K-9")

        // A GTIN of another item: open as well.
        verify(catalog.save(milk) !== "")
        // Its own notice first: what one turn says is one card.
        tryVerify(function () { return lastNotice() === "Товар добавлен: " + milk.name })
        cardRow("cardName").text = "Кефир"
        cardRow("cardGtin").text = "04600000000017"
        click("cardSave")
        compare(card().opened, true)
        tryVerify(function () { return lastNotice() === "GTIN 04600000000017 уже есть у товара «Молоко 3,2%»" })

        cardRow("cardGtin").text = "04600000000024"
        cardRow("cardPrice").text = "120.50"
        const vat = cardRow("cardVat")
        vat.box.currentIndex = 2
        vat.box.activated(2)
        compare(findChild(vat, "pickerText").text, "10%")
        // The notices of the earlier saves stand at the bottom right, where
        // the card's «Сохранить» is; their own text takes a click, so they
        // are closed first, as a clerk would.
        main.notices.closeAll()
        click("cardSave")
        tryCompare(card(), "opened", false)
        compare(findChild(page, "catalogCount").text, "Товаров в номенклатуре: 3")
        const ref = catalog.refByGtin("04600000000024")
        verify(ref !== "")
        const stored = catalog.item(ref)
        compare(stored.name, "Кефир")
        compare(stored.sku, "K-9")
        compare(stored.price, "120.50")
        compare(stored.vatRate, "10%")
        compare(stored.unitOkei, "796")
        compare(stored.countryCode, "643")
    }

    function test_aRateOutsideTheSevenIsAnExtraChoice() {
        start([{ name: "Старый товар", vatRate: "18%" }])
        openCard(0)
        const vat = cardRow("cardVat")
        compare(vat.options.length, 8)
        compare(vat.options[7].key, "18%")
        compare(vat.current, "18%")
        compare(findChild(vat, "pickerText").text, "18%")
        compare(vat.options.map(o => o.key).slice(0, 7), ["22%", "20%", "10%", "7%", "5%", "0%", "без НДС"])
        click("cardCancel")
        tryCompare(card(), "opened", false)
        // Another item fills the picker anew: seven choices.
        mouseClick(findChild(page, "catalogAdd"))
        tryCompare(card(), "opened", true)
        compare(cardRow("cardVat").options.length, 7)
    }

    function test_cancelForgetsWhatWasTyped() {
        start([milk])
        openCard(0)
        compare(cardRow("cardTitle").text, "Карточка товара")
        const name = cardRow("cardName")
        compare(name.text, "Молоко 3,2%")
        mouseClick(field(name))
        fixture.typeText(field(name), " и ещё")
        compare(name.text, "Молоко 3,2% и ещё")
        cardRow("cardMarked").checked = false
        click("cardCancel")
        tryCompare(card(), "opened", false)
        openCard(0)
        compare(cardRow("cardName").text, "Молоко 3,2%")
        verify(cardRow("cardMarked").checked)
        compare(catalog.item(catalog.refByGtin("04600000000017")).name, "Молоко 3,2%")
        // Escape closes it; a click outside does not.
        mouseClick(main.contentItem, 5, main.contentItem.height - 5)
        compare(card().opened, true)
        fixture.keyClick(field(cardRow("cardName")), Qt.Key_Escape)
        tryCompare(card(), "opened", false)
    }

    function test_removalTakesTwoClicks() {
        start([milk, bread])
        openCard(0)
        const victim = cardRow("cardName").text
        const remove = cardRow("cardDelete")
        compare(remove.text, "Удалить")
        verify(!remove.danger)
        click("cardDelete")
        compare(remove.text, "Точно удалить?")
        verify(remove.danger)
        compare(card().opened, true)
        compare(catalog.count, 2)
        // Filling the card again disarms it.
        click("cardCancel")
        tryCompare(card(), "opened", false)
        openCard(0)
        compare(cardRow("cardDelete").text, "Удалить")
        click("cardDelete")
        click("cardDelete")
        tryCompare(card(), "opened", false)
        compare(catalog.count, 1)
        tryVerify(function () { return lastNotice() === "Удалено: " + victim })
        compare(findChild(page, "catalogCount").text, "Товаров в номенклатуре: 1")
        compare(page.rows.length, 1)
    }
}
