import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// One event of the real controller gives its cards in the window: a refusal,
// a signature, a failed connection, a failed box search and a batch of
// catalog cards each show one card, though the controller reports each in
// several texts; a side note of another kind, a cancelled PIN and the scans
// that waited for a call show apart, each headed by its own kind. The cards
// take every press on themselves and stand clear of the signing button and
// of an open dialog's buttons.
TestCase {
    id: testCase
    name: "Events"
    when: windowShown

    property var main: null
    property var texts: []
    // How the PIN dialog is answered: the key's PIN (empty), "cancel", or
    // another PIN; and a scan made while it asks, if any.
    property string pinAnswer: ""
    property string scanWhileAsked: ""

    // Answers the window's PIN dialog whenever it asks.
    Timer {
        interval: 50
        repeat: true
        running: testCase.main !== null
        onTriggered: {
            const dialog = testCase.main.pinDialog
            if (!dialog || !dialog.opened)
                return
            if (testCase.scanWhileAsked !== "") {
                edo.feedScan(testCase.scanWhileAsked)
                testCase.scanWhileAsked = ""
            }
            if (testCase.pinAnswer === "cancel") {
                mouseClick(findChild(dialog.contentItem, "pinCancel"))
                return
            }
            const field = findChild(dialog.contentItem, "pinField")
            fixture.typeText(field, testCase.pinAnswer !== "" ? testCase.pinAnswer : fixture.pin)
            fixture.keyClick(field, Qt.Key_Return)
        }
    }

    function cleanup() {
        pinAnswer = ""
        scanWhileAsked = ""
        ui.fontScale = 1.0
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    function start(options) {
        verify(fixture.start(options))
        texts = []
        edo.message.connect(function (t) { testCase.texts.push(t) })
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null, { width: 1280, height: 800 })
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 1000)
        // Whatever the start said is no part of the event under test.
        wait(50)
        main.notices.closeAll()
        main.notices.clearHistory()
        texts = []
    }

    // The window shows one card for the event.
    function expectOneCard(card) {
        tryCompare(main.notices.history, "count", 1)
        wait(50)
        compare(main.notices.cards.count, 1)
        compare(main.notices.history.count, 1)
        compare(main.notices.cards.get(0).times, 1)
        if (card !== undefined)
            compare(main.notices.cards.get(0).text, card)
        return main.notices.cards.get(0).text
    }

    function openDocument(number) {
        edo.open(fixture.documentId(number))
        tryVerify(function () { return edo.opened })
    }

    function test_refusal() {
        start({ documents: [{ number: "R-1" }] })
        openDocument("R-1")
        texts = []
        edo.reject("Не тот товар")
        verify(!edo.opened)
        compare(texts.length, 2, "the service and the controller both tell it")
        expectOneCard("Отправлено уведомление об уточнении.")
    }

    function test_signature() {
        start({ documents: [{ number: "S-1", kind: "plain" }] })
        openDocument("S-1")
        edo.createItemsForUnmapped()
        edo.checkMode = "none"
        edo.acceptAll()
        tryVerify(function () { return edo.readyToSign }, 2000, "blocked: " + edo.blocker)
        wait(50)
        main.notices.closeAll()
        main.notices.clearHistory()
        texts = []
        edo.signAndSend()
        verify(!edo.opened, JSON.stringify(texts))
        verify(texts.length >= 2, JSON.stringify(texts))
        expectOneCard("Документ подписан и передан.")
    }

    function test_failedConnection() {
        start({ edoLite: true })
        edo.setOperatorEnabled("folder-1", false)
        // Nobody listens there: the login finds no connection.
        edo.setOperatorField("lite", "port", "9")
        texts = []
        verify(!edo.connectOperators())
        compare(texts.length, 1, JSON.stringify(texts))
        const card = expectOneCard()
        verify(card.indexOf("Оператор «ЭДО Лайт»") === 0, card)
        compare(card.split("\n").length, 1)
    }

    function test_failedBoxSearch() {
        start({ accounts: [{ id: "op-1", kind: "platforma-edo", name: "ООО «Тестовая организация»",
                             inn: "7712345678", boxId: "box-1" }], filter: "op-1" })
        fixture.failOperator("op-1", "Оператор не ответил вовремя.")
        texts = []
        compare(edo.findBoxes("7701234567", ""), [])
        compare(texts.length, 1, JSON.stringify(texts))
        const card = expectOneCard()
        compare(card.split("\n").length, 1)
        verify(card.indexOf("Оператор не ответил вовремя.") > 0, card)
    }

    // A batch says one text, its summary: one card, and the log keeps it.
    function test_batchOfCatalogCards() {
        start({ documents: [{ number: "B-1" }] })
        openDocument("B-1")
        texts = []
        edo.createItemsForUnmapped()
        // The cards are made in slices; the summary comes when the last ends.
        tryVerify(function () { return texts.length > 0 }, 10000)
        compare(texts, ["Заведено карточек: 4"])
        compare(expectOneCard(), texts[0])
        compare(main.notices.history.get(0).text, texts[0])
    }

    // Points over the cards in the window's coordinates: each card's
    // corners and edges, points in its padding, its heading and text, the
    // gaps between cards and a grid over the whole area; the close buttons
    // and the "close all" pill left out.
    function cardPoints() {
        const stack = main.notices
        const area = stack.cardArea.contentItem
        const own = []
        const points = []
        for (let i = 0; i < stack.cardArea.shown; ++i) {
            const card = findChild(area, "noticeCard_" + i)
            for (const part of [findChild(card, "cardClose"), i === 0 ? findChild(area, "closeAllCards") : null]) {
                if (part && part.visible) {
                    const at = part.mapToItem(null, 0, 0)
                    own.push({ x: at.x - 1, y: at.y - 1, right: at.x + part.width + 1, bottom: at.y + part.height + 1 })
                }
            }
            // Whole pixels: a press lands on one.
            const r = card.mapToItem(null, 0, 0)
            const x0 = Math.ceil(r.x)
            const y0 = Math.ceil(r.y)
            const w = Math.floor(card.width)
            const h = Math.floor(card.height)
            for (const dx of [0, 2, 6, 14, Math.floor(w / 2), w - 6, w - 1]) {
                for (const dy of [0, 2, Math.floor(h / 2), h - 3, h - 1])
                    points.push({ x: x0 + dx, y: y0 + dy })
            }
            if (i + 1 < stack.cardArea.shown)
                points.push({ x: x0 + Math.floor(w / 2), y: y0 + h + 4 })
        }
        const a = area.mapToItem(null, 0, 0)
        for (let y = 0; y < area.height; y += 13) {
            for (let x = 0; x < area.width; x += 17)
                points.push({ x: Math.ceil(a.x) + x, y: Math.ceil(a.y) + y })
        }
        return points.filter(function (p) {
            return !own.some(function (o) { return p.x >= o.x && p.x <= o.right && p.y >= o.y && p.y <= o.bottom })
        })
    }

    // Presses and releases at each point of the window.
    function pressAll(points) {
        for (let i = 0; i < points.length; ++i) {
            const at = main.contentItem.mapFromItem(null, points[i].x, points[i].y)
            mousePress(main.contentItem, at.x, at.y)
            mouseRelease(main.contentItem, at.x, at.y)
        }
    }

    // Whether the item and the card area share a point of the window.
    function overCards(item) {
        const area = main.notices.cardArea
        if (!area.visible)
            return false
        const a = area.contentItem.mapToItem(null, 0, 0)
        const b = item.mapToItem(null, 0, 0)
        return !(b.x >= a.x + area.width || b.x + item.width <= a.x || b.y >= a.y + area.height
                 || b.y + item.height <= a.y)
    }

    // What of a shown card is cut: a card (or the count under the cards)
    // reaching past the room the card area gives them or past the window's
    // edge, so that it scrolls there; "" when every shown card stands whole.
    function cutCard() {
        const area = main.notices.cardArea
        if (!area.visible)
            return ""
        const scroll = findChild(area.contentItem, "noticeCardScroll")
        const view = scroll.mapToItem(null, 0, 0)
        const top = Math.max(view.y, 0)
        const bottom = Math.min(view.y + scroll.height, main.contentItem.mapToItem(null, 0, main.contentItem.height).y)
        const parts = [findChild(area.contentItem, "moreCards")]
        for (let i = 0; i < main.notices.cards.count; ++i)
            parts.push(findChild(area.contentItem, "noticeCard_" + i))
        for (let i = 0; i < parts.length; ++i) {
            const part = parts[i]
            if (!part || !part.visible || part.height <= 0)
                continue
            const at = part.mapToItem(null, 0, 0)
            if (at.y < top - 0.5 || at.y + part.height > bottom + 0.5)
                return part.objectName + " (" + part.height + " px high, at " + at.y + ") stands cut in the "
                       + scroll.height + " px from " + view.y
        }
        return ""
    }

    // At 1024 × 700 the page's end brings the signing button to the
    // window's bottom-right corner, where the cards stand: the cards stand
    // above it, a press anywhere on them signs nothing, and the button
    // itself still signs.
    function test_cardsStandClearOfTheSigningButton() {
        start({ documents: [{ number: "L-1", kind: "large", lines: 12 }] })
        main.width = 1024
        main.height = 700
        openDocument("L-1")
        edo.createItemsForUnmapped()
        edo.checkMode = "none"
        edo.acceptAll()
        tryVerify(function () { return edo.readyToSign }, 2000, "blocked: " + edo.blocker)
        wait(50)
        main.notices.closeAll()
        const page = main.documentsScreen.page
        const sign = findChild(main.documentsScreen, "signAndSend")
        tryVerify(function () {
            page.contentY = Math.max(0, page.contentHeight - page.height)
            waitForRendering(main.contentItem, 200)
            return sign.mapToItem(null, 0, sign.height).y > main.height - 120
        }, 5000, "the signing button at the window's bottom")
        const texts = ["Документ подписан.", "Обновлений нет.", "Загрузка уже идёт", "Файл сохранён.",
                       "Ящики по ИНН 7701234567: найдено 2."]
        for (let i = 0; i < texts.length; ++i)
            main.notices.push(texts[i])
        const area = main.notices.cardArea
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 500)
        tryVerify(function () { return !overCards(sign) }, 2000, "the cards stand over the signing button")
        verify(main.notices.cardArea.shown > 0)
        pressAll(cardPoints())
        wait(100)
        verify(edo.opened, "a press on the cards signed the document")
        compare(main.notices.cards.count, 5)

        const clicked = Qt.createQmlObject('import QtTest; SignalSpy { signalName: "clicked" }', testCase)
        clicked.target = sign
        mouseClick(sign)
        compare(clicked.count, 1)
        clicked.destroy()
        tryVerify(function () { return !edo.opened }, 5000, "signed")
    }

    // The refusal dialog and the question before signing a document made
    // out to another buyer, open while scans arrive: no card stands over
    // their buttons, at the smallest window with the largest text and at
    // the usual one; a press anywhere on the cards, and «Закрыть все (2)»,
    // leave the dialog open and nothing sent; its own buttons still act.
    function test_dialogButtonsStayClear_data() {
        return [
            { tag: "refusal, 900x640, text 1.8", dialog: "rejectDialog", width: 900, height: 640, scale: 1.8 },
            { tag: "refusal, 1280x800, text 1.0", dialog: "rejectDialog", width: 1280, height: 800, scale: 1.0 },
            { tag: "another buyer, 900x640, text 1.8", dialog: "unmappedSignDialog", width: 900, height: 640, scale: 1.8 },
            { tag: "another buyer, 1280x800, text 1.0", dialog: "unmappedSignDialog", width: 1280, height: 800,
              scale: 1.0 },
        ]
    }

    function test_dialogButtonsStayClear(data) {
        const refusal = data.dialog === "rejectDialog"
        const doc = { number: "D-1", kind: "plain" }
        if (!refusal)
            doc.buyerInn = "7799999999"
        start({ documents: [doc] })
        ui.fontScale = data.scale
        main.width = data.width
        main.height = data.height
        openDocument("D-1")
        const dialog = main.documentsScreen.dialog(data.dialog)
        let names
        if (refusal) {
            dialog.fromList = false
            dialog.show()
            findChild(dialog.contentItem, "rejectReason").text = "Пересорт в строке 1"
            names = ["rejectCancel", "rejectSend", "rejectReason"]
        } else {
            edo.createItemsForUnmapped()
            edo.acceptAll()
            tryVerify(function () { return edo.readyToSign }, 2000, "blocked: " + edo.blocker)
            dialog.ask(false)
            names = ["unmappedCancel", "unmappedSign"]
        }
        tryVerify(function () { return dialog.opened })
        wait(50)
        main.notices.closeAll()
        const buttons = names.map(function (n) { return findChild(dialog.contentItem, n) })
        verify(buttons[1].enabled)

        // Two scans refused while the dialog is open.
        edo.feedScan("0104601234567893215Abc1")
        wait(20)
        edo.feedScan("ABC")
        tryCompare(main.notices.cards, "count", 2)
        const area = main.notices.cardArea
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 500)
        for (let i = 0; i < buttons.length; ++i)
            tryVerify(function () { return !overCards(buttons[i]) }, 2000, "a card stands over " + names[i])
        // What the scans made of the document, before any press on the cards.
        const status = fixture.query("SELECT status FROM edo_document WHERE number = 'D-1'")
        verify(status[0] !== "rejected" && status[0] !== "signed", status[0])

        pressAll(cardPoints())
        const pill = findChild(area.contentItem, "closeAllCards")
        verify(pill.visible)
        mouseClick(pill)
        compare(main.notices.cards.count, 0)
        wait(100)
        verify(dialog.opened, "a press on the cards closed the dialog")
        verify(edo.opened, "a press on the cards sent the answer")
        compare(fixture.query("SELECT status FROM edo_document WHERE number = 'D-1'"), status)

        // The dialog's own buttons act.
        mouseClick(buttons[0])
        tryVerify(function () { return !dialog.opened })
        verify(edo.opened)
    }

    // The set-up wizard's second step, reached with a certificate, tells the
    // organisation the certificate names in a notice and on the step
    // itself: the notice stands clear of the whole wizard (below it where
    // there is room, else it waits under the bell), and the wizard's buttons
    // and choices stay in the clear.
    function test_setupWizardStandsClear_data() {
        return [
            { tag: "900x640, text 1.8", width: 900, height: 640, scale: 1.8 },
            { tag: "1280x800, text 1.0", width: 1280, height: 800, scale: 1.0 },
        ]
    }

    function test_setupWizardStandsClear(data) {
        start({})
        // The notice stays for the whole of the test, however slow the machine.
        main.notices.showMs = 600000
        ui.fontScale = data.scale
        main.width = data.width
        main.height = data.height
        const wizard = main.documentsScreen.dialog("setupWizard")
        wizard.start()
        tryCompare(wizard, "opened", true)
        if (wizard.thumb === "") {
            wizard.testAsked = true
            wizard.thumb = wizard.certs[0].thumbprint
        }
        waitForRendering(main.contentItem, 500)
        mouseClick(findChild(wizard.contentItem, "wizardNext1"))
        tryCompare(wizard, "step", 1)
        tryVerify(function () { return main.notices.cards.count === 1 })
        verify(main.notices.cards.get(0).text.indexOf("Реквизиты из сертификата: ") === 0, main.notices.cards.get(0).text)
        verify(findChild(wizard.contentItem, "wizardOrg").visible)
        waitForRendering(main.contentItem, 500)
        wait(100)
        verify(!overCards(wizard.background), "the notice stands over the wizard")
        // Beside the wizard it stands whole, or waits under the bell: never
        // cut to the room the wizard leaves.
        compare(cutCard(), "", "the notice beside the wizard")
        if (!main.notices.cardArea.visible) {
            compare(main.notices.cards.count, 1)
            verify(main.notices.unread >= 1, "the bell counts the waiting notice")
        }
        // The step's choices and buttons take their presses.
        const choice = findChild(wizard.contentItem, "wizardKind_edo-lite")
        mouseClick(choice)
        tryCompare(wizard, "kind", "edo-lite")
        // The choice's words make the wizard taller, and the room beside it less.
        waitForRendering(main.contentItem, 500)
        wait(100)
        verify(!overCards(wizard.background), "the notice stands over the grown wizard")
        compare(cutCard(), "", "the notice beside the grown wizard")
        mouseClick(findChild(wizard.contentItem, "wizardBack2"))
        tryCompare(wizard, "step", 0)
        wizard.close()
        tryVerify(function () { return !wizard.visible })
        // Without the wizard the notice stands in its corner again, whole.
        tryVerify(function () { return main.notices.cardArea.visible })
        waitForRendering(main.contentItem, 500)
        compare(cutCard(), "", "the notice in its corner")
    }

    // What the controllers really say of a call, card by card (newest
    // first) with the word that heads each: a success reads «Готово», a
    // failure «Ошибка», a cancel «Сообщение»; a side note or a scan that
    // waited for the call is a card of its own, never in the outcome's.
    function test_eachMessageItsKind_data() {
        return [
            { tag: "signed", cards: [["Документ подписан и передан.", "Готово"]] },
            { tag: "signed while a scan waited", scan: "0104601234567893215Abc1",
              cards: [["Сканы во время операции не учтены: 1 — нет открытого документа со сверкой.", "Ошибка"],
                      ["Документ подписан и передан.", "Готово"]] },
            { tag: "the PIN prompt cancelled", pin: "cancel", open: true, cards: [["Подпись отменена.", "Сообщение"]] },
            { tag: "cancelled while a scan waited", pin: "cancel", open: true, scan: "ABC", scanCard: true,
              cards: [["Подпись отменена.", "Сообщение"]] },
            { tag: "a wrong PIN", pin: "0000", open: true,
              cards: [["Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.", "Ошибка"]],
              contains: true },
            { tag: "refused", refuse: true, cards: [["Отправлено уведомление об уточнении.", "Готово"]] },
        ]
    }

    function test_eachMessageItsKind(data) {
        start({ documents: [{ number: "K-1", kind: "plain" }] })
        openDocument("K-1")
        edo.createItemsForUnmapped()
        edo.checkMode = "none"
        edo.acceptAll()
        tryVerify(function () { return edo.readyToSign }, 2000, "blocked: " + edo.blocker)
        wait(50)
        main.notices.closeAll()
        main.notices.clearHistory()
        pinAnswer = data.pin || ""
        scanWhileAsked = data.scan || ""
        if (data.refuse)
            edo.reject("Не тот товар")
        else
            edo.signAndSend()
        compare(edo.opened, data.open === true)
        const expected = data.cards.length + (data.scanCard ? 1 : 0)
        tryCompare(main.notices.history, "count", expected)
        wait(100)
        const cards = main.notices.cards
        compare(cards.count, expected)
        let shown = []
        for (let i = 0; i < cards.count; ++i)
            shown.push(cards.get(i).text)
        if (data.scanCard) {
            // The scan fed after the call, to the document still open: a card
            // of its own, newest, of its own kind.
            compare(main.notices.kindWord(cards.get(0).kind), "Ошибка", shown.join(" | "))
            shown.shift()
        }
        const offset = data.scanCard ? 1 : 0
        for (let i = 0; i < data.cards.length; ++i) {
            const card = cards.get(i + offset)
            if (data.contains)
                verify(card.text.indexOf(data.cards[i][0]) >= 0, card.text)
            else
                compare(card.text, data.cards[i][0])
            const item = findChild(main.notices.cardArea.contentItem, "noticeCard_" + (i + offset))
            verify(findChild(item, "cardHeading").text.indexOf(data.cards[i][1] + " · ") === 0,
                   findChild(item, "cardHeading").text)
        }
        // Nothing of a key that did not open, when the person cancelled.
        if (data.pin === "cancel") {
            for (let i = 0; i < cards.count; ++i)
                verify(cards.get(i).text.indexOf("Закрытый ключ") < 0, cards.get(i).text)
        }
    }
}
