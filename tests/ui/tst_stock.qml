import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The stock tab in the main window over the real stock and catalog
// controllers, its "chz.db" filled by the fixture: the connection panel and
// group list, the load cards, the chips, search debounce and pager, scans,
// the codes dialog with its hand-over to the catalog, and the balance parts.
TestCase {
    id: testCase
    name: "Stock"
    when: windowShown

    property var main: null
    property var page: null

    SignalSpy {
        id: resultSpy
        signalName: "resultChanged"
    }
    Component { id: messageSpy; SignalSpy {} }

    function createMain() {
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        verify(main)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        main.page = 4
        page = findChild(main.contentItem, "stockPage")
        verify(page)
        tryVerify(function () { return page.visible && page.width > 0 })
        waitForRendering(main.contentItem, 1000)
        resultSpy.target = page
        resultSpy.clear()
    }

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            page = null
            wait(0)
        }
    }

    function start(seed, options) {
        verify(fixture.start(options || {}))
        if (seed)
            verify(fixture.seedStock(seed))
        createMain()
    }

    function item(name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }
    function dialogItem(name) {
        const found = findChild(page.codesDialog.contentItem, name)
        verify(found, name)
        return found
    }
    // A click on an item of the left panel, scrolled into view first.
    function clickInPanel(name) {
        // The layout settles first: a row just shown has no place yet.
        waitForRendering(page, 500)
        const target = item(name)
        const flick = item("stockLeftPanel").contentItem
        const y = target.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(y - 20, flick.contentHeight - flick.height))
        waitForRendering(page, 500)
        mouseClick(target)
    }
    function cells(row) {
        const list = []
        for (let i = 0; i < 5; ++i)
            list.push(findChild(row, "cell" + i).text)
        return list
    }

    readonly property var goods: [
        { pg: "milk", gtin: "04600000000017", name: "Молоко 3,2%", codes: 3, expires: "2027-01-31", parent: "BOX-1" },
        { pg: "milk", gtin: "04600000000024", name: "Кефир 1%", codes: 1 },
        { pg: "water", gtin: "14600000000014", name: "", codes: 2 },
    ]

    function test_emptyTexts() {
        start(null, { orgInn: "", noSignature: true })
        compare(stock.effectiveInn, "")
        compare(item("stockEmpty").text,
                "Укажите ИНН организации слева или заполните реквизиты в «Настройки → ЭДО».")
        verify(!item("stockCheckLogin").enabled)
        verify(!item("stockDetect").enabled)
        verify(!item("stockLoad").enabled)
        compare(findChild(item("stockInn"), "rowField").placeholderText, "ИНН участника оборота")
        stock.orgInn = "7701234567"
        compare(item("stockEmpty").text,
                "Остатков пока нет. Отметьте товарные группы слева и нажмите «Загрузить остатки из ЧЗ».")
        verify(item("stockCheckLogin").enabled)
        verify(item("stockDetect").enabled)
        verify(item("stockLoad").enabled)
        compare(item("stockSummary").text, "Товаров: 0")
        verify(!item("stockPager").visible)
        page.query = "нет"
        compare(item("stockEmpty").text, "Ничего не найдено")
        cleanup()

        // The exchange settings' INN: in the placeholder, and enough to load.
        start()
        compare(stock.orgInn, "")
        compare(findChild(item("stockInn"), "rowField").placeholderText, "7712345678 — из настроек ЭДО")
        verify(item("stockLoad").enabled)
    }

    function test_connectionPanel() {
        start()
        // The INN: typed and committed, then shown from the controller.
        const inn = findChild(item("stockInn"), "rowField")
        mouseClick(inn)
        fixture.typeText(inn, "7701234567")
        fixture.keyClick(inn, Qt.Key_Return)
        compare(stock.orgInn, "7701234567")
        compare(stock.effectiveInn, "7701234567")

        const contour = item("stockContour")
        compare(contour.options.length, 2)
        compare(contour.options[0].key, "бой")
        compare(contour.options[0].title, "Рабочий (" + stock.productionHost + ")")
        verify(stock.productionHost !== "")
        compare(contour.options[1].title, "Песочница для проверок")
        compare(findChild(contour, "pickerText").text, contour.options[0].title)
        contour.box.activated(1)
        compare(stock.contour, "песочница")
        compare(findChild(contour, "pickerText").text, "Песочница для проверок")

        const cert = item("stockCert")
        compare(cert.options.length, (edo.certificates || []).length)
        compare(findChild(cert, "pickerText").text,
                cert.options.length > 0 ? "как в подписи ЭДО" : "сертификатов нет — вставьте носитель")
        for (let i = 0; i < cert.options.length; ++i) {
            const c = edo.certificates[i]
            compare(cert.options[i].key, c.thumbprint)
            compare(cert.options[i].subtitle, (c.inn ? "ИНН " + c.inn + " · " : "") + (c.provider || ""))
        }
        if (cert.options.length > 0) {
            cert.box.activated(1)
            compare(stock.certThumbprint, cert.options[0].key)
        }
    }

    function test_groupList() {
        start({ orgInn: "7701234567", selected: ["milk"] })
        // The list is rebuilt at every change: each look finds it anew.
        verify(item("stockGroup_milk").visible)
        verify(item("stockGroup_milk").checked)
        compare(item("stockGroup_milk").text, "Молочная продукция")
        verify(!item("stockGroup_water").visible)
        clickInPanel("stockShowAll")
        verify(item("stockGroup_water").visible)
        clickInPanel("stockGroup_water")
        verify(item("stockGroup_water").checked)
        verify(stock.groups.some(g => g.code === "water" && g.selected))
        clickInPanel("stockGroup_milk")
        verify(!stock.groups.some(g => g.code === "milk" && g.selected))
        verify(!item("stockGroup_milk").checked)
        clickInPanel("stockShowAll")
        verify(!item("stockGroup_milk").visible)
        verify(item("stockGroup_water").visible)
        clickInPanel("stockGroup_water")
        // Nothing selected and "show all" off: an empty list.
        compare(stock.groups.filter(g => g.selected).length, 0)
        for (let i = 0; i < stock.groups.length; ++i)
            verify(!item("stockGroup_" + stock.groups[i].code).visible, stock.groups[i].code)
    }

    function test_loadCards() {
        start({ orgInn: "7701234567", loads: [
            { pg: "milk", state: "error", text: "Нет связи с ГИС МТ: отказ" },
            { pg: "water", state: "preparing", text: "ГИС МТ готовит выгрузку" },
            { pg: "beer", state: "done", rows: 42 },
        ] })
        verify(stock.loading)
        compare(item("stockLoad").text, "Загрузка идёт…")
        verify(!item("stockLoad").enabled)
        const cards = {}
        for (let i = 0; i < 3; ++i) {
            const card = item("stockLoad_" + i)
            cards[stock.loads[i].state] = { card: card, id: stock.loads[i].id }
        }
        const failed = cards["ошибка"].card
        compare(String(failed.border.color), String(ui.palette.danger))
        compare(String(findChild(failed, "loadState").color), String(ui.palette.danger))
        verify(!findChild(failed, "loadCancel").visible)
        // Only a stopped load offers to be repeated.
        verify(findChild(failed, "loadRetry").visible)
        const done = cards["готово"].card
        compare(findChild(done, "loadState").text, "готово · 42")
        verify(!findChild(done, "loadCancel").visible)
        verify(!findChild(done, "loadRetry").visible)
        verify(!findChild(cards["готовится"].card, "loadRetry").visible)
        const running = cards["готовится"]
        compare(String(running.card.border.color), String(ui.palette.line))
        const cancel = findChild(running.card, "loadCancel")
        verify(cancel.visible)
        mouseClick(cancel)
        tryVerify(function () { return !stock.loading })
        const states = stock.loads.map(l => l.id === running.id ? l.state : "")
        verify(states.indexOf("отменено") >= 0)
        // The failed one stays as it was.
        verify(stock.loads.some(l => l.id === cards["ошибка"].id && l.state === "ошибка"))
        compare(item("stockLoad").text, "Загрузить остатки из ЧЗ")

        // "Повторить" starts it again, through the sign-in first (here to a
        // closed port: nothing is queued while it runs).
        const messages = createTemporaryObject(messageSpy, testCase, { target: stock, signalName: "message" })
        const before = stock.loads.length
        for (let i = 0; i < stock.loads.length; ++i) {
            if (stock.loads[i].id === cards["ошибка"].id)
                mouseClick(findChild(item("stockLoad_" + i), "loadRetry"))
        }
        compare(messages.count, 1)
        compare(messages.signalArguments[0][0], "Загрузка остатков из ЧЗ…")
        verify(stock.busy)
        verify(!item("stockLoad").enabled, "no second start while the sign-in runs")
        compare(stock.loads.length, before)
        // The page says what runs while the button waits, and the failure
        // comes in Russian.
        const busyLine = item("stockBusyLine")
        verify(busyLine.visible)
        compare(busyLine.text.indexOf("Загрузка остатков из ЧЗ… идёт "), 0)
        tryVerify(function () { return !stock.busy }, 60000)
        verify(!busyLine.visible)
        const failure = messages.signalArguments[messages.count - 1][0]
        compare(failure.indexOf("Загрузка остатков из ЧЗ: "), 0, failure)
        verify(!/[A-Za-z]/.test(failure), failure)
    }

    function test_chipsSearchAndPager() {
        start({ orgInn: "7701234567", many: { pg: "water", count: 250 }, goods: goods.slice(0, 2) })
        compare(item("stockChip_all").text, "Все группы")
        verify(item("stockChip_all").current)
        compare(item("stockChip_water").text, "Упакованная вода · 250")
        compare(item("stockChip_milk").text, "Молочная продукция · 4")
        compare(page.result.total, 252)
        compare(item("stockPageLabel").text, "1 / 3")
        verify(!item("stockPrev").enabled)
        mouseClick(item("stockNext"))
        mouseClick(item("stockNext"))
        compare(page.page, 2)
        compare(item("stockPageLabel").text, "3 / 3")
        verify(!item("stockNext").enabled)
        verify(item("stockPrev").enabled)
        compare(page.result.rows.length, 52)

        // Another chip: the first page of that group.
        mouseClick(item("stockChip_water"))
        compare(page.pg, "water")
        compare(page.page, 0)
        verify(item("stockChip_water").current)
        compare(page.result.total, 250)
        compare(item("stockPageLabel").text, "1 / 3")
        mouseClick(item("stockNext"))
        compare(page.page, 1)

        // Typing: one reload 300 ms after the last key, back on page 1.
        resultSpy.clear()
        const search = findChild(page.searchRow, "rowField")
        mouseClick(search)
        fixture.typeText(search, "Товар 12")
        wait(200)
        fixture.typeText(search, "5")
        wait(200)
        compare(page.query, "")
        compare(resultSpy.count, 0)
        tryCompare(page, "query", "Товар 125", 600)
        compare(page.page, 0)
        wait(400)
        compare(resultSpy.count, 1)
        compare(page.result.total, 1)
        verify(!item("stockPager").visible)
        compare(cells(item("stockRow_0")), ["04610000000124", "Товар 125", "Упакованная вода", "1", "нет"])
        compare(String(findChild(item("stockRow_0"), "cell4").color), String(ui.palette.warning))
    }

    function test_scansAndTheCodesDialog_data() {
        return [
            { tag: "GTIN with a leading zero", row: 0, ean: "4600000000017", name: "Молоко 3,2%" },
            { tag: "GTIN without", row: 2, ean: "", name: "Товар 14600000000014" },
        ]
    }

    function test_scansAndTheCodesDialog(data) {
        start({ orgInn: "7701234567", goods: goods })
        // Rows are ordered by the store; find the row of the GTIN.
        const gtin = goods[data.row].gtin
        let index = -1
        for (let i = 0; i < page.result.rows.length; ++i) {
            if (page.result.rows[i].gtin === gtin)
                index = i
        }
        verify(index >= 0)
        const row = item("stockRow_" + index)
        const expectedName = goods[data.row].name ? goods[data.row].name : "—"
        compare(cells(row)[1], expectedName)
        compare(cells(row)[4], "нет")

        // A scan with a GTIN goes to the search.
        scanner.codeScanned({ data: "01" + gtin + "21abc", kind: "marking", gtin: gtin })
        compare(page.searchRow.text, gtin)
        scanner.codeScanned({ data: "4607000000015", kind: "plain", gtin: "" })
        compare(page.searchRow.text, gtin)
        page.searchRow.text = ""
        wait(350)

        mouseClick(row)
        const dialog = page.codesDialog
        tryCompare(dialog, "opened", true)
        const count = goods[data.row].codes
        compare(dialogItem("codesTitle").text,
                (goods[data.row].name ? goods[data.row].name : gtin) + " · кодов: " + count)
        compare(dialog.codes.length, count)
        if (data.row === 0) {
            const line = dialogItem("codesList").itemAtIndex(0)
            verify(line.text.startsWith("01" + gtin + "21"))
            verify(line.text.endsWith("   ·   В обороте   ·   годен до 2027-01-31   ·   короб BOX-1"), line.text)
            compare(line.font.family, "Consolas")
        }
        // A scan while the dialog is open leaves the search alone.
        scanner.codeScanned({ data: "0104699999999999215x", kind: "marking", gtin: "04699999999999" })
        compare(page.searchRow.text, "")

        verify(dialogItem("codesToCatalog").visible)
        mouseClick(dialogItem("codesToCatalog"))
        tryCompare(dialog, "opened", false)
        const ref = catalog.refByGtin(gtin)
        verify(ref !== "")
        const card = catalog.item(ref)
        compare(card.name, data.name)
        compare(card.ean13, data.ean)
        compare(card.vatRate, "22%")
        verify(card.isMarked)
        compare(card.markingGroup, goods[data.row].pg)
        // The list follows the catalog.
        tryCompare(page.result.rows[index], "inCatalog", true)
        compare(cells(item("stockRow_" + index))[4], "да")
        mouseClick(item("stockRow_" + index))
        tryCompare(dialog, "opened", true)
        verify(!dialogItem("codesToCatalog").visible)
        mouseClick(dialogItem("codesClose"))
        tryCompare(dialog, "opened", false)
    }

    function test_balanceShowsOnlyOnceLoaded() {
        start({ orgInn: "7701234567", goods: goods })
        verify(!item("stockExportOsu").visible)
        verify(!item("stockSummary").text.includes("ОСУ"))
        verify(item("stockSummary").text.startsWith("Товаров: 3 · загружено "))
        verify(fixture.seedStock({ osu: [{ gtin: "04600000000017", qty: 5 }, { gtin: "04600000000024", qty: 7 }] }))
        verify(item("stockExportOsu").visible)
        verify(item("stockSummary").text.endsWith(" · ОСУ: 2 GTIN, 12 шт."), item("stockSummary").text)
    }

    function test_exportsAndHandOver() {
        start({ orgInn: "7701234567", goods: goods })
        mouseClick(item("stockExportGoods"))
        const folder = fixture.homeDir + "/Documents/Улмар ЭДО"
        tryVerify(function () { return fixture.files(folder).length === 1 })
        mouseClick(item("stockChip_milk"))
        mouseClick(item("stockToCatalog"))
        tryVerify(function () { return catalog.count === 2 })
        verify(catalog.refByGtin("14600000000014") === "")
        compare(cells(item("stockRow_0"))[4], "да")
    }

    // The stock rows take their clicks through a tap handler. A notice
    // card over a row keeps the click on itself, on its text as on the
    // empty part of a card taller than the cards' room, which still scrolls
    // its text by the wheel; the row opens when it is clicked itself.
    function test_cardsKeepTheirClicksFromTheRows() {
        start({ orgInn: "7701234567", goods: goods, many: { pg: "water", count: 40 } })
        main.width = 1024
        main.height = 700
        waitForRendering(main.contentItem, 1000)
        const dialog = page.codesDialog
        const area = main.notices.cardArea
        main.notices.showMs = 600000
        // A point of the window inside `item` (in its own part from `fromX`
        // to `toX`, window x) over a stock row; the row's index and the point.
        const rowUnder = function (item, fromX, toX) {
            const r = item.mapToItem(null, 0, 0)
            const list = findChild(page, "stockList")
            const listTop = list.mapToItem(null, 0, 0).y
            const x = (fromX + toX) / 2
            for (let i = 0; i < page.result.rows.length; ++i) {
                const row = findChild(page, "stockRow_" + i)
                if (!row || !row.visible)
                    continue
                const at = row.mapToItem(null, 0, 0)
                const y = at.y + row.height / 2
                if (y > r.y + 4 && y < r.y + item.height - 4 && at.y >= listTop
                        && at.y + row.height <= listTop + list.height && x > at.x && x < at.x + row.width)
                    return { index: i, x: x, y: y }
            }
            return null
        }
        const clickAt = function (at) {
            const p = main.contentItem.mapFromItem(null, at.x, at.y)
            mouseClick(main.contentItem, p.x, p.y)
        }
        const clickOpens = function (at, what) {
            clickAt(at)
            tryCompare(dialog, "opened", true, 2000, what)
            compare(dialog.codes.length, page.result.rows[at.index].codes)
            dialog.close()
            tryCompare(dialog, "opened", false)
        }

        // A card's text over a row.
        const line = "Выгрузка остатков прервана: сервер ответил отказом, повторите позже или проверьте доступ."
        main.notices.push([line, line, line].join("\n"))
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 1000)
        const text = findChild(findChild(area.contentItem, "noticeCard_0"), "cardText")
        const textAt = text.mapToItem(null, 0, 0)
        const underText = rowUnder(text, textAt.x, textAt.x + text.width)
        verify(underText !== null, "the card's text stands over a stock row")
        clickAt(underText)
        wait(100)
        verify(!dialog.opened, "a click on the card's text opened the row under it")
        main.notices.closeAll()
        waitForRendering(main.contentItem, 1000)
        clickOpens(underText, "the row took its own click")

        // A card taller than the cards' room: short lines, so that most of
        // it is empty.
        const lines = []
        for (let i = 1; i <= 60; ++i)
            lines.push("Строка " + i)
        main.notices.push(lines.join("\n"))
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 1000)
        const scroll = findChild(area.contentItem, "noticeCardScroll")
        verify(scroll.contentHeight > scroll.height, "the card is taller than its room")
        const card = findChild(area.contentItem, "noticeCard_0")
        const tall = findChild(card, "cardText")
        const emptyFrom = tall.mapToItem(null, tall.width, 0).x + 10
        const cardRight = card.mapToItem(null, card.width, 0).x - main.notices.sc(40)
        verify(emptyFrom + 20 < cardRight, "the card has an empty part beside its text")
        const underEmpty = rowUnder(scroll, emptyFrom, cardRight)
        verify(underEmpty !== null, "the card's empty part stands over a stock row")
        clickAt(underEmpty)
        wait(100)
        verify(!dialog.opened, "a click on the card's empty part opened the row under it")

        // The wheel over the card scrolls its text, and back.
        compare(scroll.contentY, 0)
        const wheelAt = main.contentItem.mapFromItem(scroll, 20, scroll.height / 2)
        mouseWheel(main.contentItem, wheelAt.x, wheelAt.y, 0, -120)
        tryVerify(function () { return scroll.contentY > 0 }, 2000, "the wheel scrolls the card")
        for (let i = 0; i < 40; ++i)
            mouseWheel(main.contentItem, wheelAt.x, wheelAt.y, 0, -120)
        tryCompare(scroll, "contentY", scroll.contentHeight - scroll.height)
        mouseWheel(main.contentItem, wheelAt.x, wheelAt.y, 0, 120)
        tryVerify(function () { return scroll.contentY < scroll.contentHeight - scroll.height })
    }
}
