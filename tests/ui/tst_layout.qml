import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The document list at the window's sizes and text sizes, over the real
// controller: the cards keep their side margins (also those made later, in
// loaders), and every row keeps its document's number and date whole.
TestCase {
    id: testCase
    name: "Layout"
    when: windowShown

    property var main: null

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
    }

    function start(width, scale) {
        verify(fixture.start({
            accounts: [{ id: "op-1", kind: "platforma-edo", name: "ООО «Тестовая организация»", inn: "7712345678",
                         boxId: "box-1", edoId: "2BM-OWN" }],
            documents: [{ account: "op-1", number: "УТ-000123/45", kind: "plain", seller: "ООО «Поставщик северо-западного региона»" },
                        { account: "op-1", number: "R-2", kind: "plain", status: "to_accept", unsent: true },
                        { account: "op-1", number: "R-3", kind: "plain", status: "to_accept", deadlineHours: 5 },
                        { account: "op-1", number: "R-4", kind: "plain", status: "signed" },
                        { account: "op-1", number: "R-5", kind: "plain", status: "to_accept", deadlineHours: 30,
                          cancelOffer: "Ошибка в цене" }],
            files: [{ account: "op-1", id: "f-1", title: "Акт сверки", fileName: "акт.pdf", sender: "ООО «Поставщик»",
                      senderInn: "7701234567", content: "текст" }],
            waybills: [{ account: "op-1", id: "w-1", number: "W-1", shipper: "ООО «Перевозчик»", createdAt: 1765792800 }],
        }))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null, { width: width, height: 700 })
        ui.fontScale = scale
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 1000)
        return main.documentsScreen
    }

    function sideMargins(item, page) {
        const left = item.mapToItem(page, 0, 0).x
        return [Math.round(left), Math.round(page.width - left - item.width)]
    }

    // The files and waybills cards, made in loaders, line up with the list's.
    function test_cardsKeepTheirMargins_data() {
        return [{ tag: "1024 at 1.0", width: 1024, scale: 1.0 }, { tag: "1280 at 1.5", width: 1280, scale: 1.5 }]
    }

    function test_cardsKeepTheirMargins(data) {
        const screen = start(data.width, data.scale)
        const page = screen.page
        let files = null
        tryVerify(function () { files = findChild(screen, "fileRow_0"); return files !== null })
        let incoming = findChild(screen, "documentRows")
        while (incoming && incoming.title === undefined)
            incoming = incoming.parent
        let filesCard = files
        while (filesCard && filesCard.title === undefined)
            filesCard = filesCard.parent
        verify(filesCard, "the files card")
        screen.toggleWaybills()
        let waybill = null
        tryVerify(function () { waybill = findChild(screen, "waybillRow_0"); return waybill !== null }, 5000)
        let waybillsCard = waybill
        while (waybillsCard && waybillsCard.title === undefined)
            waybillsCard = waybillsCard.parent
        verify(waybillsCard, "the waybills card")
        waitForRendering(main.contentItem, 500)
        const expected = sideMargins(incoming, page)
        compare(expected, [16, 16])
        compare(sideMargins(filesCard, page), expected, "files card")
        compare(sideMargins(waybillsCard, page), expected, "waybills card")
    }

    // Every row keeps «<kind> № <number> от <date>» whole, and every chip
    // and button it shows lies inside it, clear of its texts and of each
    // other, its caption whole: beside the texts where they fit, on a line
    // of their own where they do not.
    function test_rowsKeepNumberAndDate_data() {
        const rows = []
        for (const width of [900, 1024, 1280]) {
            for (const scale of [1.0, 1.25, 1.5, 1.8])
                rows.push({ tag: width + " at " + scale, width: width, scale: scale })
        }
        return rows
    }

    function rectIn(item, row) {
        const at = item.mapToItem(row, 0, 0)
        return { x: at.x, y: at.y, right: at.x + item.width, bottom: at.y + item.height }
    }

    function apart(a, b) {
        return a.right <= b.x + 0.5 || b.right <= a.x + 0.5 || a.bottom <= b.y + 0.5 || b.bottom <= a.y + 0.5
    }

    function test_rowsKeepNumberAndDate(data) {
        const screen = start(data.width, data.scale)
        const controls = ["docStatus", "docUnsentChip", "docResend", "docCancelChip", "docDeliver", "docReject", "docView",
                          "docMain"]
        let wrapped = 0
        for (let i = 0; i < 5; ++i) {
            let row = null
            tryVerify(function () { row = findChild(screen, "docRow_" + i); return row !== null })
            const title = findChild(row, "docTitle")
            verify(title.text.indexOf(" от ") > 0)
            compare(title.truncated, false, "row " + i + ": " + title.text + " in " + title.width + " px")
            compare(title.lineCount, 1)
            // The document still opens.
            verify(findChild(row, "docMain").visible)
            const texts = ["docTitle", "docDeadline", "docSupplier"].map(function (name) {
                return findChild(row, name)
            }).filter(function (item) { return item.visible })
            const shown = controls.map(function (name) { return findChild(row, name) })
                                  .filter(function (item) { return item.visible })
            const where = function (item) {
                const r = rectIn(item, row)
                return "row " + i + " (" + title.text + ", " + row.width + "×" + row.height + "): " + item.objectName
                       + " at " + Math.round(r.x) + "," + Math.round(r.y) + "–" + Math.round(r.right) + ","
                       + Math.round(r.bottom)
            }
            // Every control inside the row, clear of the texts and of the
            // others, its caption whole: what is wrong, none once the
            // layout has followed the text size.
            const problems = function () {
                const found = []
                for (let j = 0; j < shown.length; ++j) {
                    const item = shown[j]
                    const r = rectIn(item, row)
                    if (r.x < -0.5 || r.y < -0.5 || r.right > row.width + 0.5 || r.bottom > row.height + 0.5)
                        found.push(where(item) + " is not inside the row")
                    for (const text of texts) {
                        if (!apart(r, rectIn(text, row)))
                            found.push(where(item) + " lies over " + text.objectName)
                    }
                    for (let k = j + 1; k < shown.length; ++k) {
                        if (!apart(r, rectIn(shown[k], row)))
                            found.push(where(item) + " lies over " + where(shown[k]))
                    }
                    const caption = findChild(item, "caption")
                    if (caption && (caption.contentWidth > item.width + 0.5 || caption.contentHeight > item.height + 0.5))
                        found.push(where(item) + ": its caption does not fit it")
                }
                return found
            }
            tryVerify(function () { return problems().length === 0 }, 3000)
            compare(problems(), [])
            if (row.height > row.sc(70))
                ++wrapped
        }
        // Where everything fits, no row takes a second line.
        if (data.width === 1280 && data.scale === 1.0)
            compare(wrapped, 0)
    }

    // The count tiles keep every text whole (title, number, hint), each
    // text inside its tile and each title on one line: the four stand in
    // one line where their titles fit it, two by two where they do not.
    function test_tilesKeepTheirTexts_data() {
        const rows = []
        for (const width of [900, 1024, 1280]) {
            for (const scale of [1.0, 1.5, 1.8])
                rows.push({ tag: width + " at " + scale, width: width, scale: scale })
        }
        return rows
    }

    // Every drawn text under `item`.
    function textsUnder(item, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible)
                continue
            if (child.truncated !== undefined && child.text !== "")
                found.push(child)
            textsUnder(child, found)
        }
        return found
    }

    function test_tilesKeepTheirTexts(data) {
        const screen = start(data.width, data.scale)
        let grid = null
        tryVerify(function () { grid = findChild(screen, "tiles"); return grid !== null && grid.visible })
        waitForRendering(main.contentItem, 1000)
        const faults = []
        const rowsOf = {}
        for (const key of ["answer", "files", "unsent", "undelivered"]) {
            const tile = findChild(grid, "tile_" + key)
            rowsOf[Math.round(tile.y)] = true
            const texts = textsUnder(tile, [])
            verify(texts.length >= 3, key + ": " + texts.length + " texts")
            for (const text of texts) {
                const at = text.mapToItem(tile, 0, 0)
                const where = key + " «" + text.text + "»"
                if (text.truncated || text.contentWidth > text.width + 0.5)
                    faults.push(where + " is cut in " + Math.round(text.width) + " px")
                if (text.objectName === "tileTitle" && text.lineCount > 1)
                    faults.push(where + " takes " + text.lineCount + " lines")
                if (at.x < -0.5 || at.y < -0.5 || at.x + text.width > tile.width + 0.5
                        || at.y + text.contentHeight > tile.height + 0.5)
                    faults.push(where + " is not inside its tile of " + Math.round(tile.width) + "×"
                                + Math.round(tile.height))
            }
        }
        verify(faults.length === 0, faults.join("; "))
        if (data.width === 1280 && data.scale === 1.0)
            compare(Object.keys(rowsOf).length, 1)
    }

    // The catalog's and the stock's tables keep every code, rate, price and
    // count whole, and every title whole at its full size (the stock's
    // summary line over its table too). Where the columns
    // do not fit the frame, header and lines scroll sideways together and
    // the last column comes inside the frame at the end of the scroll;
    // where they fit, nothing scrolls. A long goods name is cut with an
    // ellipsis (its item card and codes window name it whole).
    function test_tablesKeepCodesWhole_data() {
        const rows = []
        for (const size of [[900, 640, 1.8], [1024, 700, 1.5], [1280, 800, 1.0]]) {
            const at = size[0] + " at " + size[2]
            rows.push({ tag: "catalog " + at, page: 2, prefix: "catalog", whole: [2, 3, 4, 5], name: 0,
                        width: size[0], height: size[1], scale: size[2] })
            rows.push({ tag: "stock " + at, page: 4, prefix: "stock", whole: [0, 3, 4], name: 1,
                        width: size[0], height: size[1], scale: size[2] })
        }
        return rows
    }

    function test_tablesKeepCodesWhole(data) {
        let name = "Молоко питьевое ультрапастеризованное 3,2% 1 л"
        while (name.length < 300)
            name += " тетрапак с крышкой"
        name = name.slice(0, 300)
        verify(fixture.start({ items: [
            { name: name, sku: "МЛК-032", gtin: "04600000000017", ean13: "4600000000017", vatRate: "10%",
              price: "1234567.89", isMarked: true, markingGroup: "milk" },
            { name: "Пакет-майка", vatRate: "без НДС", price: "5.00" },
            { name: "Хлеб ржаной", sku: "ХЛБ-7", ean13: "4607000000015", vatRate: "22%", price: "45.00" }] }))
        if (data.page === 4)
            verify(fixture.seedStock({ goods: [{ pg: "milk", gtin: "04600000000017", name: name, codes: 14 },
                                               { pg: "milk", gtin: "04600000000024", name: "Кефир 1%", codes: 6 }],
                                       selected: ["milk"],
                                       loads: [{ pg: "milk", state: "done", rows: 20, text: "Загружено кодов: 20" }] }))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        main = component.createObject(null, { width: data.width, height: data.height })
        ui.fontScale = data.scale
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        main.page = data.page
        let page = null
        tryVerify(function () {
            page = data.page === 2 ? main.catalogPage : main.stockPage
            return page !== null && findChild(page, data.prefix + "Row_1") !== null
        }, 5000)
        waitForRendering(main.contentItem, 1000)
        const header = findChild(page, data.prefix + "Header")
        const across = findChild(page, "tableAcross")
        const lines = [header]
        for (let i = 0; findChild(page, data.prefix + "Row_" + i) !== null; ++i)
            lines.push(findChild(page, data.prefix + "Row_" + i))
        const count = header.cells.length
        const faults = []
        for (const line of lines) {
            for (let c = 0; c < count; ++c) {
                const cell = findChild(line, "cell" + c)
                const where = line.objectName + " «" + cell.text + "» in " + Math.round(cell.width) + " px"
                if (line === header && (cell.truncated || cell.fontInfo.pixelSize < cell.font.pixelSize - 0.5))
                    faults.push(where + " is cut or shrunk to " + cell.fontInfo.pixelSize + " px")
                if (line !== header && data.whole.indexOf(c) >= 0
                        && (cell.truncated || cell.contentWidth > cell.width - cell.rightPadding + 0.5))
                    faults.push(where + " is cut")
            }
        }
        // The stock's summary over the table wraps rather than cuts.
        const summary = findChild(page, "stockSummary")
        if (summary && (summary.truncated || summary.contentWidth > summary.width + 0.5))
            faults.push("«" + summary.text + "» is cut in " + Math.round(summary.width) + " px")
        verify(faults.length === 0, faults.join("; "))
        // The long name: cut, and whole in the line's data.
        const longName = findChild(lines[1], "cell" + data.name)
        verify(longName.text.startsWith(name), longName.text)
        verify(longName.truncated)
        // At the end of the sideways scroll the last column is in the frame.
        across.contentX = Math.max(0, across.contentWidth - across.width)
        const last = findChild(header, "cell" + (count - 1))
        const right = last.mapToItem(across, last.width, 0).x
        verify(right <= across.width + 0.5, "the last column ends at " + right + " of " + across.width)
        // A scroll bar is drawn exactly where the lines scroll, from the
        // first frames on.
        const bar = across.ScrollBar.horizontal
        compare(bar.visible && bar.contentItem.opacity > 0, across.contentWidth > across.width)
        if (data.width === 1280 && data.scale === 1.0)
            compare(across.contentWidth, across.width)
    }

    // Where the goods column is narrow (900×640, text 1.8) a goods name
    // stands across the row and takes a second line instead of ending after
    // a word or two, so that lines of like goods can be told apart; the row
    // keeps all of it. Where the column is wide the name keeps one line.
    function test_goodsNamesKeepEnoughToTellLinesApart_data() {
        return [{ tag: "900 at 1.8", width: 900, scale: 1.8, lines: 2 },
                { tag: "1024 at 1.8", width: 1024, scale: 1.8, lines: 2 },
                { tag: "1280 at 1.0", width: 1280, scale: 1.0, lines: 1 }]
    }

    function test_goodsNamesKeepEnoughToTellLinesApart(data) {
        verify(fixture.start({ documents: [{ number: "G-1", kind: "plain", goods: "Кроссовки беговые мужские Pegasus 40 с амортизацией, сетчатый верх, размер 42, синие" }] }))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        main = component.createObject(null, { width: data.width, height: 640 })
        ui.fontScale = data.scale
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        edo.open(fixture.documentId("G-1"))
        verify(edo.opened)
        let row = null
        tryVerify(function () { row = findChild(main.documentsScreen, "lineRow_0"); return row !== null })
        waitForRendering(main.contentItem, 1000)
        const name = findChild(row, "lineName")
        compare(name.lineCount, data.lines)
        compare(name.truncated, false, name.text + " in " + name.width + " px")
        const inRow = function (item) {
            const at = item.mapToItem(row, 0, 0)
            return at.y >= -0.5 && at.y + item.height <= row.height + 0.5
        }
        const mapping = findChild(row, "lineMapping")
        const button = findChild(row, "lineMap")
        verify(inRow(name) && inRow(mapping) && inRow(button), "the goods' texts inside the row of " + row.height)
        compare(mapping.truncated, false, mapping.text + " in " + mapping.width + " px")
        verify(name.mapToItem(row, 0, name.height).y <= button.mapToItem(row, 0, 0).y + 0.5, "the name clear of the button")
    }

    // The box switcher's list stays inside the window at every text size.
    function test_boxListInsideTheWindow_data() {
        return [{ tag: "900 at 1.8", width: 900, scale: 1.8 }, { tag: "900 at 1.0", width: 900, scale: 1.0 },
                { tag: "1280 at 1.8", width: 1280, scale: 1.8 }]
    }

    function test_boxListInsideTheWindow(data) {
        start(data.width, data.scale)
        const list = main.boxSwitcher.list
        mouseClick(findChild(main.boxSwitcher, "boxSwitcherArea"))
        tryCompare(list, "opened", true)
        waitForRendering(main.contentItem, 500)
        const left = list.background.mapToItem(main.contentItem, 0, 0).x
        const right = list.background.mapToItem(main.contentItem, list.background.width, 0).x
        verify(left >= 0 && right <= main.width, "the list lies at " + Math.round(left) + "–" + Math.round(right)
               + " in a window of " + main.width)
        list.close()
    }

    // Every section of the settings tab holds inside the window: no item
    // of its page (a field, a button, a text) reaches past the page's right
    // edge, so nothing is cut or out of reach.
    function test_settingsHoldAtEverySize_data() {
        return [{ tag: "900 at 1.5", width: 900, scale: 1.5 }, { tag: "1024 at 1.8", width: 1024, scale: 1.8 },
                { tag: "1280 at 1.0", width: 1280, scale: 1.0 }, { tag: "900 at 1.0", width: 900, scale: 1.0 },
                { tag: "1280 at 1.8", width: 1280, scale: 1.8 }, { tag: "900 at 1.8", width: 900, scale: 1.8 }]
    }

    // Items below `item` (drawn, with a size) whose right edge is past
    // `right` in `page`; the inside of a clipping item is its own business.
    function pastTheEdge(item, page, right, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible || child.opacity === 0 || child.width <= 0 || child.height <= 0)
                continue
            const end = child.mapToItem(page, child.width, 0).x
            if (end > right + 0.5 && (child.text !== undefined || child.children.length === 0))
                found.push((child.objectName || String(child).replace(/\(.*/, "")) + (child.text ? " «" + child.text + "»" : "")
                           + " ends at " + Math.round(end))
            if (!child.clip)
                pastTheEdge(child, page, right, found)
        }
        return found
    }

    function test_settingsHoldAtEverySize(data) {
        start(data.width, data.scale)
        main.page = 5
        tryVerify(function () { return main.settings !== null })
        const frame = main.settings
        const faults = []
        for (let section = 0; section < 4; ++section) {
            frame.section = section
            const stack = findChild(frame, "settingsStack")
            const page = stack.children[section]
            waitForRendering(main.contentItem, 1000)
            const right = page.width
            // Inside the page's scrolling view, which clips.
            const content = page.contentItem && page.contentItem.contentItem ? page.contentItem.contentItem : page
            verify(content !== page, "section " + section + " scrolls")
            const found = pastTheEdge(content, page, right, [])
            // The theme tiles keep their titles whole.
            for (let i = 0; section === 2 && i < ui.presets.length; ++i) {
                const title = findChild(findChild(page, "theme_" + ui.presets[i]), "themeTitle")
                if (title.truncated)
                    found.push("the title «" + title.text + "» is cut")
            }
            // The colour rows keep their swatches in one column, each
            // caption clear of its swatch and HEX field.
            if (section === 2) {
                const rows = findChild(page, "colorsCard")
                let column = -1
                for (const key of ["bg", "panel", "successText", "warning"]) {
                    const row = findChild(rows, "color_" + key)
                    const swatch = findChild(row, "colorSwatch")
                    const x = swatch.mapToItem(page, 0, 0).x
                    if (column < 0)
                        column = x
                    else if (Math.abs(x - column) > 0.5)
                        found.push("the swatch of «" + row.label + "» at " + Math.round(x) + ", not " + Math.round(column))
                    const caption = findChild(row, "colorLabel")
                    const hex = findChild(row, "colorHex")
                    const c = caption.mapToItem(page, 0, 0)
                    for (const other of [swatch, hex]) {
                        const o = other.mapToItem(page, 0, 0)
                        if (c.x < o.x + other.width && o.x < c.x + caption.width && c.y < o.y + other.height
                                && o.y < c.y + caption.height)
                            found.push("the caption «" + row.label + "» overlaps " + other.objectName)
                    }
                    if (caption.implicitWidth > caption.width + 0.5 && caption.lineCount === 1)
                        found.push("the caption «" + row.label + "» is cut")
                }
            }
            if (found.length > 0)
                faults.push("section " + section + " (" + right + " px): " + found.slice(0, 60).join("; "))
        }
        compare(faults.length, 0, faults.join(" | "))
    }

    // The contacts tab at every size: the search with its buttons and the
    // book's lines (the senders of the documents among them) stay inside
    // the page; the reload goes under the search where the page is narrow.
    function test_contactsHoldAtEverySize_data() {
        return [{ tag: "900 at 1.8", width: 900, scale: 1.8 }, { tag: "900 at 1.0", width: 900, scale: 1.0 },
                { tag: "1280 at 1.0", width: 1280, scale: 1.0 }]
    }

    function test_contactsHoldAtEverySize(data) {
        start(data.width, data.scale)
        main.page = 3
        tryVerify(function () { return main.contacts !== null && main.contacts.loaded }, 10000)
        const panel = main.contacts
        tryVerify(function () { return panel.list.length > 0 })
        waitForRendering(main.contentItem, 1000)
        const page = findChild(main, "contactsPage")
        const found = pastTheEdge(panel, page, page.width, [])
        compare(found.length, 0, found.slice(0, 20).join("; "))
        verify(findChild(panel, "contactsReload").visible)
    }

    // The stock tab at every size: the chips, the search with its buttons,
    // the summary, the table and the pager stay inside the page, and the
    // left panel's content inside the panel.
    function test_stockHoldsAtEverySize_data() {
        return [{ tag: "900 at 1.5", width: 900, scale: 1.5 }, { tag: "900 at 1.8", width: 900, scale: 1.8 },
                { tag: "1024 at 1.8", width: 1024, scale: 1.8 }, { tag: "1280 at 1.0", width: 1280, scale: 1.0 },
                { tag: "900 at 1.0", width: 900, scale: 1.0 }]
    }

    function test_stockHoldsAtEverySize(data) {
        start(data.width, data.scale)
        verify(fixture.seedStock({
            orgInn: "7701234567",
            goods: [{ pg: "milk", gtin: "04600000000017", name: "Молоко питьевое ультрапастеризованное 3,2% 1 л",
                      codes: 3 }, { pg: "water", gtin: "14600000000014", name: "Вода", codes: 2 }],
            many: { pg: "water", count: 120 },
            osu: [{ gtin: "04600000000017", qty: 5 }]
        }))
        main.page = 4
        tryVerify(function () { return main.stockPage !== null && main.stockPage.result.rows.length > 0 })
        const page = main.stockPage
        waitForRendering(main.contentItem, 1000)
        verify(findChild(page, "stockExportOsu").visible)
        verify(findChild(page, "stockPager").visible)
        const found = pastTheEdge(page, page, page.width, [])
        // Inside the right part's scrolling view, which clips.
        pastTheEdge(findChild(page, "stockRightScroll").contentItem, page, page.width, found)
        const frame = findChild(page, "stockLeftFrame")
        const panel = findChild(page, "stockLeftPanel")
        pastTheEdge(panel.contentItem.contentItem, frame, frame.width, found)
        compare(found.length, 0, found.slice(0, 30).join("; "))
        // Some rows of the table show, the page scrolled to it where it is low.
        const table = findChild(page, "stockTable")
        verify(table.height >= 6 * Math.round(36 * data.scale), "the table is " + table.height + " px high")
        // The search keeps room to type in.
        const search = findChild(page, "stockSearch")
        verify(search.width >= Math.round(200 * data.scale), "the search is " + search.width + " px wide")
    }
}
