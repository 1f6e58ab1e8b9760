import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// One event of the real controller gives one card in the window: a refusal,
// a signature, a failed connection, a failed box search and a batch of
// catalog cards each show one card, though the controller reports each in
// several texts.
TestCase {
    id: testCase
    name: "Events"
    when: windowShown

    property var main: null
    property var texts: []

    // Types the PIN into the window's PIN dialog whenever it asks.
    Timer {
        interval: 50
        repeat: true
        running: testCase.main !== null
        onTriggered: {
            const dialog = testCase.main.pinDialog
            if (!dialog || !dialog.opened)
                return
            const field = findChild(dialog.contentItem, "pinField")
            fixture.typeText(field, fixture.pin)
            fixture.keyClick(field, Qt.Key_Return)
        }
    }

    function cleanup() {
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

    // Whether the point of the window lies on a card's own text, close
    // button or "close all" pill: the parts of the cards that take clicks.
    function onCardControl(point) {
        const area = main.notices.cardArea
        const parts = [findChild(area.contentItem, "closeAllCards")]
        for (let i = 0; i < main.notices.cards.count; ++i) {
            const card = findChild(area.contentItem, "noticeCard_" + i)
            parts.push(findChild(card, "cardText"), findChild(card, "cardClose"))
        }
        for (let i = 0; i < parts.length; ++i) {
            const p = parts[i]
            if (!p || !p.visible)
                continue
            const r = p.mapToItem(null, 0, 0)
            if (point.x >= r.x && point.x <= r.x + p.width && point.y >= r.y && point.y <= r.y + p.height)
                return true
        }
        return false
    }

    // Cards over the work: at 1024 × 700, five cards stand over the lines'
    // «Принято» fields and the signing button. A click at a control's centre
    // under a card (away from the card's own text and buttons) still reaches
    // the control; the card's close button still takes its click.
    function test_cardsCoverNoControl() {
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
        waitForRendering(main.contentItem, 1000)
        const page = main.documentsScreen.page
        page.contentY = Math.max(0, page.contentHeight - page.height)
        waitForRendering(main.contentItem, 500)
        const texts = ["Документ подписан.", "Обновлений нет.", "Загрузка уже идёт", "Файл сохранён.",
                       "Ящики по ИНН 7701234567: найдено 2."]
        for (let i = 0; i < texts.length; ++i)
            main.notices.push(texts[i])
        const area = main.notices.cardArea
        tryVerify(function () { return area.opened })
        waitForRendering(main.contentItem, 500)
        // The cards' room in the window's coordinates, from the top card to
        // the bottom one.
        const room = function () {
            const first = findChild(area.contentItem, "noticeCard_0")
            const last = findChild(area.contentItem, "noticeCard_" + (main.notices.cards.count - 1))
            const at = first.mapToItem(null, 0, 0)
            return { x: at.x, y: at.y, right: at.x + first.width, bottom: last.mapToItem(null, 0, last.height).y }
        }
        const covered = function (item) {
            const r = room()
            const at = item.mapToItem(null, item.width / 2, item.height / 2)
            return at.y > r.y && at.y < r.bottom && at.x > r.x && at.x < r.right && !onCardControl(at)
        }
        // Scrolls the page so that the item's centre stands 30 px above the cards' bottom edge.
        const bringUnder = function (find) {
            const at = find().mapToItem(null, find().width / 2, find().height / 2)
            page.contentY += at.y - (room().bottom - 30)
            waitForRendering(main.contentItem, 500)
            return find()
        }

        // A «Принято» field brought under the cards.
        const field = bringUnder(function () {
            return findChild(findChild(main.documentsScreen, "lineRow_5"), "lineFact")
        })
        verify(covered(field), "the quantity field's centre is under a card")
        mouseClick(field)
        tryVerify(function () { return field.activeFocus }, 1000, "the field takes the click")
        fixture.keyClick(field, Qt.Key_A, Qt.ControlModifier)
        fixture.typeText(field, "10")
        compare(field.text, "10")

        // The close button of the top card takes its click.
        mouseClick(findChild(findChild(area.contentItem, "noticeCard_0"), "cardClose"))
        compare(main.notices.cards.count, 4)

        // The signing button under the "close all" pill above the cards
        // takes the press (released away from it, so nothing is signed yet).
        const pill = findChild(area.contentItem, "closeAllCards")
        verify(pill.visible)
        const signButton = findChild(main.documentsScreen, "signAndSend")
        // The page settles its rows as it scrolls: scrolled until the button
        // stays where it is put.
        tryVerify(function () {
            const off = signButton.mapToItem(null, 0, signButton.height / 2).y - pill.mapToItem(null, 0, pill.height / 2).y
            page.contentY += off
            waitForRendering(main.contentItem, 200)
            return Math.abs(off) < 2
        }, 5000)
        const pillAt = pill.mapToItem(null, pill.width / 2, pill.height / 2)
        const signAt = signButton.mapToItem(null, 0, 0)
        verify(pillAt.x > signAt.x && pillAt.x < signAt.x + signButton.width && pillAt.y > signAt.y
               && pillAt.y < signAt.y + signButton.height, "the pill stands over «Подписать и отправить»")
        const pressAt = main.contentItem.mapFromItem(null, pillAt.x, pillAt.y)
        mousePress(main.contentItem, pressAt.x, pressAt.y)
        verify(signButton.pressed, "the signing button took the press")
        mouseMove(main.contentItem, 5, 5)
        mouseRelease(main.contentItem, 5, 5)
        verify(!signButton.pressed)
        compare(main.notices.cards.count, 4)
        verify(edo.opened, "released away from the button, nothing is signed")

        // The signing button under the cards.
        const sign = bringUnder(function () { return findChild(main.documentsScreen, "signAndSend") })
        verify(covered(sign), "the signing button's centre is under a card")
        const clicked = Qt.createQmlObject('import QtTest; SignalSpy { signalName: "clicked" }', testCase)
        clicked.target = sign
        verify(sign.enabled)
        mouseClick(sign)
        compare(clicked.count, 1)
        clicked.destroy()
        tryVerify(function () { return !edo.opened }, 5000, "signed")
    }
}
