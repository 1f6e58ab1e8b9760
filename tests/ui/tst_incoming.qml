import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The incoming list over the real controller: to-do tiles and their filter,
// deadline words, the rows' chips and buttons, the period and import rows,
// the incoming files card and the waybills card.
TestCase {
    id: testCase
    name: "Incoming"
    width: 1280
    height: 760
    visible: true
    when: windowShown

    Component {
        id: screenComponent
        EdoScreen {
            width: testCase.width
            height: testCase.height
            clientTabs: true
            boxSwitcherInside: false
        }
    }
    Component { id: spyComponent; SignalSpy {} }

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

    property var screen: null
    property var notices: []

    function make(options) {
        cleanup()
        verify(fixture.start(options))
        notices = []
        edo.message.connect(function (t) { testCase.notices.push(t) })
        screen = createTemporaryObject(screenComponent, testCase)
        pinDialog = createTemporaryObject(pinComponent, testCase)
        waitForRendering(screen, 1000)
        return screen
    }

    function cleanup() {
        if (pinDialog) {
            pinDialog.destroy()
            pinDialog = null
        }
        if (screen) {
            screen.destroy()
            screen = null
            wait(0)
        }
    }

    function card() { return findChild(screen, "incomingCard") }

    function row(i) {
        let found = null
        tryVerify(function () { found = findChild(findChild(screen, "documentRows"), "docRow_" + i); return found !== null })
        return found
    }

    function rowByNumber(number) {
        const rows = findChild(screen, "documentRows")
        for (let i = 0; i < screen.filteredDocs.length; ++i) {
            if (screen.filteredDocs[i].number === number)
                return row(i)
        }
        return null
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function show(item) {
        waitForRendering(screen, 300)
        const page = screen.page
        const y = item.mapToItem(page.contentItem, 0, 0).y
        page.contentY = Math.max(0, Math.min(y - 40, page.contentHeight - page.height))
        waitForRendering(screen, 300)
    }

    function click(item) {
        show(item)
        mouseClick(item)
    }

    function tile(key) { return child(card(), "tile_" + key) }

    function test_deadlineWords_data() {
        return [
            { tag: "overdue", d: { overdue: true, hoursLeft: 5, deadline: "01.08.2026" }, text: "срок ответа прошёл 01.08.2026" },
            { tag: "none", d: { overdue: false, hoursLeft: -1, deadline: "" }, text: "" },
            { tag: "0 h", d: { overdue: false, hoursLeft: 0, deadline: "01.08.2026" }, text: "ответить сегодня — осталось 0 ч" },
            { tag: "23 h", d: { overdue: false, hoursLeft: 23, deadline: "01.08.2026" }, text: "ответить сегодня — осталось 23 ч" },
            { tag: "24 h", d: { overdue: false, hoursLeft: 24, deadline: "02.08.2026" }, text: "ответить до 02.08.2026 — 1 день" },
            { tag: "47 h", d: { overdue: false, hoursLeft: 47, deadline: "02.08.2026" }, text: "ответить до 02.08.2026 — 1 день" },
            { tag: "48 h", d: { overdue: false, hoursLeft: 48, deadline: "03.08.2026" }, text: "ответить до 03.08.2026 — 2 дня" },
            { tag: "5 days", d: { overdue: false, hoursLeft: 120, deadline: "06.08.2026" }, text: "ответить до 06.08.2026 — 5 дней" },
            { tag: "11 days", d: { overdue: false, hoursLeft: 264, deadline: "12.08.2026" }, text: "ответить до 12.08.2026 — 11 дней" },
            { tag: "21 days", d: { overdue: false, hoursLeft: 504, deadline: "22.08.2026" }, text: "ответить до 22.08.2026 — 21 день" },
            { tag: "22 days", d: { overdue: false, hoursLeft: 528, deadline: "23.08.2026" }, text: "ответить до 23.08.2026 — 22 дня" },
            { tag: "14 days", d: { overdue: false, hoursLeft: 336, deadline: "15.08.2026" }, text: "ответить до 15.08.2026 — 14 дней" },
        ]
    }

    function test_deadlineWords(data) {
        make()
        compare(screen.deadlineText(data.d), data.text)
    }

    // At the program's start the list is read once the first frame is out;
    // until then the card says that it is loading, never that nothing came.
    function test_listIsReadAfterTheFirstFrame() {
        cleanup()
        verify(fixture.start({
            accounts: [{ id: "folder-1", kind: "folder", name: "ООО «Тестовая организация»", boxId: "BOX-1" }],
            documents: [{ number: "N-1", kind: "plain" }, { number: "N-2", kind: "plain", deadlineHours: 3 }],
            listLater: true
        }))
        compare(edo.documentsLoaded, false)
        compare(edo.documents.length, 0)
        // What the first frame needs is there: the waiting count and the boxes.
        compare(edo.pending, 2)
        compare(edo.boxes.length, 1)
        screen = createTemporaryObject(screenComponent, testCase)
        verify(!screen.needsSetup)
        verify(child(card(), "loadingText").visible)
        verify(!child(card(), "emptyText").visible)
        // No tile guesses a count before the list is read.
        verify(!child(card(), "tiles").visible)
        compare(findChild(card(), "tile_answer"), null)
        tryCompare(edo, "documentsLoaded", true)
        verify(child(card(), "tiles").visible)
        verify(!child(card(), "loadingText").visible)
        verify(!child(card(), "emptyText").visible)
        compare(child(tile("answer"), "tileNumber").text, "2")
        compare(child(tile("answer"), "tileHint").text, "срочно: 1 — меньше суток")
        verify(row(1))
    }

    function test_tilesFilterAndRows() {
        make({
            accounts: [{ id: "folder-1", kind: "folder", name: "ООО «Тестовая организация»", boxId: "BOX-1" }],
            documents: [
                { number: "N-1", kind: "plain" },
                { number: "U-1", kind: "plain", deadlineHours: 3 },
                { number: "O-1", kind: "plain", status: "to_accept", deadlineHours: -2 },
                { number: "S-1", kind: "plain", status: "to_accept", unsent: true },
                { number: "D-1", kind: "plain", status: "signed" },
                { number: "C-1", kind: "plain", status: "discrepancy", cancelOffer: "ошибка в цене" },
            ]
        })
        compare(screen.todo.answer, 4)
        compare(screen.todo.urgent, 2)
        compare(screen.todo.unsent, 1)
        compare(screen.todo.undelivered, 1)
        compare(child(tile("answer"), "tileNumber").text, "4")
        compare(child(tile("answer"), "tileHint").text, "срочно: 2 — меньше суток")
        compare(String(child(tile("answer"), "tileHint").color), ui.palette.danger)
        compare(child(tile("files"), "tileHint").text, "всё в порядке")
        compare(String(child(tile("files"), "tileHint").color), ui.palette.success)
        compare(child(tile("unsent"), "tileHint").text, "нажмите «Отправить» в строке")
        compare(String(child(tile("unsent"), "tileHint").color), ui.palette.danger)
        compare(child(tile("undelivered"), "tileHint").text, "подписан у оператора, на склад не попал")
        compare(String(child(tile("undelivered"), "tileHint").color), ui.palette.muted)

        // The unsent row: only its own chip and "Отправить".
        const unsent = rowByNumber("S-1")
        verify(child(unsent, "docUnsentChip").visible)
        compare(child(unsent, "docUnsentChip").shownText, "подпись не отправлена")
        verify(child(unsent, "docResend").visible)
        verify(!child(unsent, "docReject").visible)
        verify(!child(unsent, "docDeliver").visible)
        verify(!child(unsent, "docMain").primary)
        compare(child(unsent, "docMain").text, "Продолжить приёмку")

        // The urgent and the overdue rows.
        const urgent = rowByNumber("U-1")
        compare(String(urgent.border.color), ui.palette.danger)
        compare(child(urgent, "docDeadline").text.indexOf("ответить сегодня — осталось "), 0)
        verify(child(urgent, "docDeadline").font.bold)
        const overdue = rowByNumber("O-1")
        compare(child(overdue, "docDeadline").text.indexOf("срок ответа прошёл "), 0)
        compare(String(child(overdue, "docDeadline").color), ui.palette.danger)
        // A new row without a deadline: field colour, accent border, no deadline line.
        const fresh = rowByNumber("N-1")
        compare(String(fresh.color), ui.palette.field)
        compare(String(fresh.border.color), ui.palette.accent)
        verify(!child(fresh, "docDeadline").visible)
        compare(child(fresh, "docTitle").text, "УПД № N-1 от 13.12.2025")
        compare(child(fresh, "docSupplier").text, "ООО \"Ромашка\"   ·   позиций: 1")
        compare(child(fresh, "docMain").text, "Принять товар")
        verify(child(fresh, "docView").visible)
        // Signed and not delivered: "Товары в каталог", no refusal.
        const signed = rowByNumber("D-1")
        verify(child(signed, "docDeliver").visible)
        verify(!child(signed, "docReject").visible)
        verify(!child(signed, "docView").visible)
        compare(child(signed, "docMain").text, "Посмотреть")
        // A cancellation offer.
        verify(child(rowByNumber("C-1"), "docCancelChip").visible)

        // Filters.
        mouseClick(tile("unsent"))
        compare(screen.docFilter, "unsent")
        compare(screen.filteredDocs.length, 1)
        compare(screen.filteredDocs[0].number, "S-1")
        verify(child(card(), "filterLine").visible)
        mouseClick(tile("answer"))
        compare(screen.filteredDocs.map(function (d) { return d.number }).sort(), ["C-1", "N-1", "O-1", "U-1"])
        mouseClick(tile("undelivered"))
        compare(screen.filteredDocs.map(function (d) { return d.number }), ["D-1"])
        mouseClick(tile("undelivered"))
        compare(screen.docFilter, "")
        compare(screen.filteredDocs.length, 6)
        // Files without incoming files: tiles and filter line, nothing under them.
        mouseClick(tile("files"))
        compare(screen.filteredDocs.length, 0)
        verify(!child(card(), "emptyText").visible)
        // The files card is made only when a file is listed.
        const noFiles = findChild(screen, "filesCard")
        verify(!noFiles || !noFiles.visible)
        click(child(card(), "showAll"))
        compare(screen.docFilter, "")
    }

    function test_rowActionsRunAfterTheClick() {
        make({ documents: [{ number: "A-1", kind: "plain" }] })
        const main = child(row(0), "docMain")
        mouseClick(main)
        // The click handler has returned before the list is rebuilt.
        verify(!edo.opened)
        tryCompare(edo, "opened", true)
        compare(edo.header.number, "A-1")
        edo.close()

        make({ documents: [{ number: "Z-1", kind: "plain", status: "to_accept", unsent: true }] })
        mouseClick(child(row(0), "docResend"))
        compare(notices.length, 0)
        tryVerify(function () { return notices.length > 0 })
    }

    // Tab walks the page and the rows' buttons, each shown where it is: the
    // focus never goes to an item that is not shown, and a button that
    // has it wears its ring, on a plain button as on the green main one.
    function test_tabShowsWhereTheFocusIs() {
        make({ documents: [{ number: "T-1", kind: "plain" }, { number: "T-2", kind: "plain" }] })
        const first = row(0)
        const wanted = [child(first, "docReject"), child(first, "docMain")]
        child(card(), "pollButton").forceActiveFocus(Qt.TabFocusReason)
        const reached = []
        for (let i = 0; i < 30 && reached.length < wanted.length; ++i) {
            fixture.keyClick(screen, Qt.Key_Tab)
            const item = screen.Window.activeFocusItem
            verify(item !== null, "Tab " + i + " leaves the focus somewhere")
            let shown = item.visible
            for (let p = item.parent; p && shown; p = p.parent)
                shown = p.visible && p.opacity > 0
            verify(shown, "Tab " + i + " lands on a shown item: " + item + " " + item.objectName)
            if (wanted.indexOf(item) >= 0) {
                verify(findChild(item, "focusRing").visible, item.objectName + " shows its ring")
                reached.push(item)
            }
        }
        compare(reached.length, wanted.length)
        verify(child(first, "docMain").primary)
        // A click gives no ring: the pointer shows where it is.
        mouseClick(child(card(), "moreButton"))
        verify(!findChild(child(card(), "moreButton"), "focusRing").visible)
    }

    function test_emptyListAndSetup() {
        make()
        verify(!screen.needsSetup)
        verify(child(card(), "tiles").visible)
        verify(child(card(), "emptyText").visible)
        compare(child(card(), "emptyText").text.indexOf("Новых документов нет."), 0)
        for (const key of ["answer", "files", "unsent", "undelivered"]) {
            compare(child(tile(key), "tileNumber").text, "0")
            compare(child(tile(key), "tileHint").text, "всё в порядке")
        }
        // Without a signature the exchange is not set up: banner, no tiles.
        edo.removeSignature("sign-1")
        verify(screen.needsSetup)
        verify(child(card(), "setupBanner").visible)
        verify(!child(card(), "tiles").visible)
        verify(!child(card(), "emptyText").visible)
        click(child(card(), "setupButton"))
        tryCompare(screen.setupWizard, "opened", true)
        screen.setupWizard.close()
    }

    function test_operatorNameOnlyWithSeveralConnectionsAndNoBox() {
        make({
            accounts: [{ id: "box-1", kind: "folder", name: "Первая" }, { id: "box-2", kind: "folder", name: "Вторая" }],
            documents: [{ account: "box-1", number: "M-1", kind: "plain" }]
        })
        verify(child(row(0), "docSupplier").text.endsWith("   ·   Первая"))
        edo.operatorFilter = "box-1"
        verify(!child(row(0), "docSupplier").text.endsWith("Первая"))
    }

    function test_periodRowPassesTheDatesAsRead() {
        make()
        const menuButton = child(card(), "moreButton")
        mouseClick(menuButton)
        tryCompare(card().menu, "opened", true)
        waitForRendering(card().menu.contentItem, 300)
        mouseClick(child(card().menu.contentItem, "menuPeriod"))
        tryCompare(card().menu, "opened", false)
        const from = child(card(), "periodFrom")
        verify(from.visible)
        // Typed and clicked at once, without a commit: a tap that leaves
        // the focus in the field.
        const field = child(from, "dateField")
        mouseClick(field)
        fixture.typeText(field, "1.8.26")
        verify(field.activeFocus)
        child(card(), "periodLoad").clicked()
        compare(field.text, "1.8.26")
        compare(notices, ["Новых документов за этот период нет."])
        // A click moves the focus: the field commits first.
        click(child(card(), "periodLoad"))
        compare(field.text, "01.08.2026")
        notices.splice(1, 1)
        // Both empty: no bounds at all.
        field.text = ""
        click(child(card(), "periodLoad"))
        compare(notices[1], "Новых документов за этот период нет.")
        // Unreadable text reaches the controller, which says so.
        field.text = "2026-08-01"
        click(child(card(), "periodLoad"))
        compare(notices[2], "Дата «с» не разобрана. Формат: 27.08.2026")
    }

    function test_importField() {
        make()
        const title = fixture.dataDir + "/folder-1-in/../import.xml"
        mouseClick(child(card(), "moreButton"))
        tryCompare(card().menu, "opened", true)
        waitForRendering(card().menu.contentItem, 300)
        mouseClick(child(card().menu.contentItem, "menuImport"))
        const importRow = child(card(), "importField")
        tryCompare(importRow, "visible", true)
        const field = child(importRow, "rowField")
        click(field)
        fixture.typeText(field, fixture.dataDir + "/nothing-here.xml")
        fixture.keyClick(field, Qt.Key_Return)
        compare(notices.length, 1)
        compare(notices[0].indexOf("Документ не принят: "), 0)
    }

    // "Выбрать файл…" beside the path opens the file chooser, in Russian and
    // in the documents folder; the file chosen there is loaded at once, and
    // the row goes once the document is in.
    function test_importThroughTheChooser() {
        make({ documents: [{ number: "D-1" }] })
        const name = "УПД из кабинета.xml"
        verify(fixture.writeText(fixture.homeDir + "/Documents/" + name,
                                 fixture.readText(fixture.dataDir + "/folder-1-in/upd-1.xml")))
        const before = edo.documents.length
        card().importShown = true
        const importRow = child(card(), "importRow")
        tryCompare(importRow, "visible", true)
        const dialog = importRow.chooser
        click(child(importRow, "importChooseFile"))
        tryCompare(dialog, "visible", true)
        compare(dialog.currentFolder.toString(), "file://" + fixture.homeDir + "/Documents")
        const overlay = screen.Overlay.overlay
        verify(fixture.textItems(overlay, "Отмена").length > 0, "the chooser's buttons speak Russian")
        compare(fixture.textItems(overlay, "Cancel").length, 0)
        verify(fixture.textItems(overlay, "Тип файлов").length > 0, "the chooser's own captions speak Russian")
        compare(fixture.textItems(overlay, "Filter").length, 0)
        const list = findChild(overlay, "fileDialogListView")
        verify(list, "the file chooser's list")
        let entry = null
        tryVerify(function () {
            for (let i = 0; i < list.contentItem.children.length && !entry; ++i) {
                const d = list.contentItem.children[i]
                if (d.fileName === name && d.visible)
                    entry = d
            }
            return entry !== null
        }, 5000)
        mouseClick(entry)
        dialog.accept()
        tryCompare(dialog, "visible", false)
        // The one box gives way to the documents from files, which is said.
        compare(notices, ["Документ загружен.", "Показаны документы из файлов: загруженный документ не относится ни к одному ящику. Вернуться к своему ящику — в переключателе вверху окна."])
        compare(edo.operatorFilter, "file")
        compare(edo.documents.length, 1)
        edo.operatorFilter = ""
        compare(edo.documents.length, before + 1)
        verify(!card().importShown)
        verify(!importRow.visible)
        // Shown again, it is empty and ready for the next file.
        card().importShown = true
        compare(child(importRow, "importField").text, "")
    }

    // The file chooser wears the theme (its panel is the theme's panel, not
    // white over the dark theme) and speaks Russian: sizes in КБ, never
    // «KiB»; a folder opens with a click.
    function test_chooserInTheThemeAndInRussian() {
        const theme = ui.themeName
        ui.applyPreset("dark")
        make()
        verify(fixture.writeText(fixture.homeDir + "/Documents/Архив/upd-big.xml", "x".repeat(2000)))
        card().importShown = true
        const importRow = child(card(), "importRow")
        tryCompare(importRow, "visible", true)
        const dialog = importRow.chooser
        click(child(importRow, "importChooseFile"))
        tryCompare(dialog, "opened", true)
        compare(String(dialog.background.color), String(ui.palette.panel))
        const list = dialog.list
        const entry = function (name) {
            let found = null
            tryVerify(function () {
                for (let i = 0; i < list.contentItem.children.length && !found; ++i) {
                    const d = list.contentItem.children[i]
                    if (d.fileName === name && d.visible)
                        found = d
                }
                return found !== null
            }, 5000)
            return found
        }
        mouseClick(entry("Архив"))
        tryVerify(function () { return dialog.currentFolder.toString() === "file://" + fixture.homeDir + "/Documents/Архив" })
        const big = entry("upd-big.xml")
        compare(findChild(big, "entrySize").text, "2,0 КБ")
        const overlay = screen.Overlay.overlay
        for (const english of ["KiB", "bytes", "Cancel", "Open"])
            compare(fixture.textItems(overlay, english).length, 0, english)
        mouseClick(big)
        verify(dialog.opened)
        verify(findChild(dialog.contentItem, "chooserOpen").enabled)
        dialog.reject()
        tryCompare(dialog, "opened", false)
        compare(notices.length, 0)
        ui.themeName = theme
    }

    // A document loaded from a file has no connection to answer through:
    // its row offers no «Отклонить», and opened it says so before anything
    // is signed, its refusal and signing not offered.
    function test_loadedFileOffersNoAnswer() {
        make({ documents: [{ number: "D-1" }] })
        verify(child(rowByNumber("D-1"), "docReject").visible)
        const path = fixture.homeDir + "/Documents/loaded.xml"
        verify(fixture.writeText(path, fixture.readText(fixture.dataDir + "/folder-1-in/upd-1.xml")
                                       .replace(/D-1/g, "F-9")))
        verify(edo.importFile(path))
        compare(edo.operatorFilter, "file")
        const loaded = row(0)
        compare(screen.filteredDocs[0].number, "F-9")
        compare(screen.filteredDocs[0].operatorId, "file")
        verify(!child(loaded, "docReject").visible)
        verify(child(loaded, "docMain").visible)
        edo.open(screen.filteredDocs[0].id)
        verify(edo.opened)
        verify(!edo.readyToSign)
        compare(edo.blocker.indexOf("Документ загружен из файла"), 0)
        let reject = null
        tryVerify(function () { reject = findChild(screen, "rejectDocument"); return reject !== null })
        verify(!reject.enabled)
        verify(!findChild(screen, "signAndSend").enabled)
        edo.close()
        // The box's own document still offers it.
        edo.operatorFilter = ""
        verify(child(rowByNumber("D-1"), "docReject").visible)
    }

    function files() {
        return [
            { title: "Договор поставки № 17", fileName: "dogovor.pdf", sender: "ООО «Ромашка»", senderInn: "7701234567",
              senderEdoId: "2BM-7701234567", number: "17/2025", signRequested: true, content: "%PDF-1.4 договор" },
            { title: "", fileName: "setup.exe", sender: "", senderInn: "7709999999", content: "MZ" },
        ]
    }

    function fileRow(i) {
        return child(findChild(screen, "filesCard"), "fileRow_" + i)
    }

    function test_filesCard() {
        make({ accounts: [{ id: "pf-1", kind: "platforma-edo", name: "ООО «Тестовая организация»", boxId: "PF-BOX" }],
               files: files() })
        const filesCard = findChild(screen, "filesCard")
        verify(filesCard.visible)
        compare(filesCard.title, "Входящие файлы · ждут подписи: 1")
        compare(child(tile("files"), "tileNumber").text, "1")
        // Newest first: the program file was stored last.
        const program = fileRow(0)
        const contract = fileRow(1)
        compare(child(program, "fileTitle").text, "setup.exe")
        compare(child(program, "fileSender").text.indexOf("7709999999  ·  "), 0)
        verify(!child(program, "fileSign").visible)
        verify(!child(program, "fileReply").visible)
        compare(child(contract, "fileTitle").text, "Договор поставки № 17  ·  № 17/2025")
        verify(child(contract, "fileTitle").font.bold)
        compare(child(contract, "fileSender").text.indexOf("ООО «Ромашка»  ·  ИНН 7701234567  ·  "), 0)
        compare(child(contract, "fileStatus").shownText, "ждёт подписи")
        compare(child(contract, "fileStatus").status, "to_accept")

        // Open: the document goes to the desktop's program for it.
        fixture.takeOpened()
        click(child(contract, "fileOpen"))
        const saved = fixture.homeDir + "/Documents/Улмар ЭДО/Входящие/dogovor.pdf"
        let opened = []
        tryVerify(function () { opened = opened.concat(fixture.takeOpened()); return opened.length > 0 })
        compare(opened, ["file://" + saved])
        compare(notices, [])
        compare(fixture.readText(saved), "%PDF-1.4 договор")

        // A program is never handed to the desktop: its folder is shown.
        notices = []
        click(child(program, "fileOpen"))
        tryCompare(notices, "length", 1)
        compare(notices[0], "Открыть такой файл из программы нельзя — он может быть опасен. Файл сохранён: "
                + fixture.homeDir + "/Documents/Улмар ЭДО/Входящие/setup.exe")
        compare(fixture.takeOpened(), ["file://" + fixture.homeDir + "/Documents/Улмар ЭДО/Входящие"])

        // "В папке": the folder and the path.
        notices = []
        click(child(contract, "fileShow"))
        tryCompare(notices, "length", 1)
        compare(notices[0], "Файл сохранён: " + saved)

        // "Ответить файлом" hands the sender's EDO id over.
        const spy = createTemporaryObject(spyComponent, testCase, { target: screen, signalName: "wantSend" })
        click(child(contract, "fileReply"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "2BM-7701234567")

        // The refusal field: one row at a time, never for a blank reason.
        click(child(contract, "fileDecline"))
        verify(child(contract, "fileDeclineRow").visible)
        const send = child(contract, "fileDeclineSend")
        verify(!send.enabled)
        const reason = child(child(contract, "fileDeclineReason"), "rowField")
        mouseClick(reason)
        fixture.typeText(reason, "   ")
        verify(!send.enabled)
        fixture.typeText(reason, "не наш договор")
        verify(send.enabled)
        notices = []
        click(send)
        verify(!child(contract, "fileDeclineRow").visible)
        tryVerify(function () { return notices.indexOf("Отказ в подписи отправлен.") >= 0 }, 5000, notices.join(" | "))
        verify(fixture.operatorCalls("pf-1").indexOf("prepareFile:2") >= 0, fixture.operatorCalls("pf-1").join(" "))
        const answered = fileRow(1)
        compare(child(answered, "fileStatus").shownText, "отказ")
        compare(child(answered, "fileStatus").status, "rejected")
        verify(!child(answered, "fileDecline").visible)
        compare(findChild(screen, "filesCard").title, "Входящие файлы")
    }

    // A refresh that reads the list alike leaves the rows shown as they
    // are: none is made again and no row's record, no to-do count and no
    // box is read again. A file or a document changed in the store still reaches its
    // row at the next refresh.
    function test_rowsOutliveARefreshThatChangesNothing() {
        make({ files: files(), documents: [{ number: "F-1", kind: "plain" }, { number: "F-2", kind: "plain" }] })
        const watched = [
            { name: "file 0", item: fileRow(0), signal: "fileChanged" },
            { name: "file 1", item: fileRow(1), signal: "fileChanged" },
            { name: "document 0", item: row(0), signal: "docChanged" },
            { name: "document 1", item: row(1), signal: "docChanged" },
            { name: "the to-do counts", item: screen, signal: "todoChanged" },
            { name: "the box list", item: screen, signal: "boxListChanged" },
        ]
        for (const w of watched) {
            verify(w.item !== null, w.name)
            w.spy = createTemporaryObject(spyComponent, testCase, { target: w.item, signalName: w.signal })
        }
        const listSpy = createTemporaryObject(spyComponent, testCase, { target: edo, signalName: "documentsChanged" })
        for (let i = 0; i < 3; ++i) {
            edo.refresh()
            tryVerify(function () { return listSpy.count > i }, 5000, "the list is read again")
            waitForRendering(screen, 1000)
        }
        compare(fileRow(0), watched[0].item, "the first file's row is the same row")
        compare(fileRow(1), watched[1].item, "the second file's row is the same row")
        compare(row(0), watched[2].item, "the first document's row is the same row")
        for (const w of watched)
            compare(w.spy.count, 0, w.name + " is not read again")

        fixture.query("UPDATE edo_file_in SET title = 'Договор поставки № 18' WHERE file_name = 'dogovor.pdf'")
        fixture.query("UPDATE edo_document SET number = 'F-22' WHERE number = 'F-2'")
        edo.refresh()
        tryCompare(child(fileRow(1), "fileTitle"), "text", "Договор поставки № 18  ·  № 17/2025")
        compare(child(fileRow(0), "fileTitle").text, "setup.exe")
        verify(rowByNumber("F-22") !== null, "the renumbered document is listed")
        verify(watched[1].spy.count > 0)
    }

    function test_filesFollowTheFilter() {
        make({ files: files(), documents: [{ number: "F-1", kind: "plain" }] })
        const filesCard = findChild(screen, "filesCard")
        verify(filesCard.visible)
        mouseClick(tile("answer"))
        verify(!filesCard.visible)
        mouseClick(tile("files"))
        verify(filesCard.visible)
        compare(screen.filteredDocs.length, 0)
        verify(!child(card(), "emptyText").visible)
    }

    function waybillOptions() {
        return {
            accounts: [{ id: "pf-1", kind: "platforma-edo", name: "ООО «Тестовая организация»", inn: "7712345678", boxId: "PF-BOX" }],
            waybills: [
                { account: "pf-1", id: "w-2", number: "", status: "CARGO_DELIVERED", shipper: "ООО «Склад»", createdAt: 1765700000 },
                { account: "pf-1", id: "w-1", number: "ТН-7", status: "CARGO_ON_WAY", shipper: "ООО «Ромашка»",
                  vehicle: "А123ВС77", address: "г. Москва, ул. Тверская, 1", carrier: "ИП Иванов", createdAt: 1765790000 },
            ]
        }
    }

    function openWaybills() {
        mouseClick(child(card(), "moreButton"))
        tryCompare(card().menu, "opened", true)
        waitForRendering(card().menu.contentItem, 300)
        mouseClick(child(card().menu.contentItem, "menuWaybills"))
        const waybills = findChild(screen, "waybillsCard")
        tryCompare(waybills, "visible", true)
        return waybills
    }

    function test_waybillsCard() {
        make(waybillOptions())
        const waybills = openWaybills()
        compare(waybills.list.length, 2)
        const onWay = child(waybills, "waybillRow_0")
        compare(child(onWay, "waybillTitle").text,
                "№ ТН-7 от 15.12.2025  ·  ООО «Ромашка»  ·  А123ВС77  ·  в пути — ждёт приёмки")
        verify(child(onWay, "waybillTitle").font.bold)
        compare(child(onWay, "waybillAddress").text, "Доставка: г. Москва, ул. Тверская, 1  ·  перевозчик ИП Иванов")
        verify(child(onWay, "waybillAccept").visible)
        const delivered = child(waybills, "waybillRow_1")
        compare(child(delivered, "waybillTitle").text, "№ w-2 от 14.12.2025  ·  ООО «Склад»  ·  доставлен")
        verify(!child(delivered, "waybillAccept").visible)
        verify(!child(delivered, "waybillAddress").visible)

        // The printed form: saved under Documents and opened.
        fixture.takeOpened()
        click(child(onWay, "waybillOpen"))
        let opened = []
        tryVerify(function () { opened = opened.concat(fixture.takeOpened()); return opened.length > 0 })
        compare(opened, ["file://" + fixture.homeDir + "/Documents/Улмар ЭДО/Накладные/ЭТрН ТН-7.pdf"])
        compare(fixture.readText(fixture.homeDir + "/Documents/Улмар ЭДО/Накладные/ЭТрН ТН-7.pdf"), "%PDF-1.4 накладная")

        // A refusal without a reason: the service refuses, the field stays.
        click(child(onWay, "waybillRefuse"))
        verify(child(onWay, "waybillRefuseRow").visible)
        notices = []
        click(child(onWay, "waybillRefuseSend"))
        tryCompare(notices, "length", 1)
        compare(notices[0], "Напишите причину отказа в приёмке груза.")
        verify(child(onWay, "waybillRefuseRow").visible)

        // "Обновлений нет": the card keeps the list it fetched last.
        const before = waybills.list
        edo.refresh()
        compare(waybills.list, before)
    }

    function test_waybillsWithoutPlatforma() {
        make()
        const waybills = openWaybills()
        compare(waybills.list.length, 0)
        verify(child(waybills, "waybillsEmpty").visible)
        compare(notices, ["Накладные не получены: Транспортные накладные ведёт Платформа ЭДО — добавьте подключение к ней."])
    }
}
