import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import EdoTolvex

// Notification cards and their log: the kind read from the words, merged
// repeats, the five-card and 300-entry limits, the unread badge; every
// press on the cards kept from what lies beneath, and the cards standing
// clear of the buttons to be pressed.
TestCase {
    id: testCase
    name: "Notices"
    width: 1000
    height: 700
    visible: true
    when: windowShown

    Component { id: stackComponent; NoticeStack {} }
    // The stack with its bell, as the window holds them.
    Component {
        id: pairComponent
        Item {
            property alias stack: pairStack
            property alias bell: pairBell
            anchors.fill: parent
            NoticeStack { id: pairStack; showMs: 60000 }
            NoticeBell { id: pairBell; x: 500; y: 10; stack: pairStack }
        }
    }

    // The stack over a page of plain rows that scrolls, as a document's
    // lines or the stock list lie under the cards.
    Component {
        id: overPageComponent
        Item {
            property alias stack: pageStack
            property alias page: pageFlick
            anchors.fill: parent
            Flickable {
                id: pageFlick
                anchors.fill: parent
                contentHeight: pageRows.implicitHeight
                Column {
                    id: pageRows
                    width: pageFlick.width
                    Repeater {
                        model: 40
                        Rectangle {
                            required property int index
                            width: pageRows.width
                            height: 40
                            color: index % 2 ? "#eeeeee" : "#ffffff"
                            PlainLabel { anchors.right: parent.right; anchors.rightMargin: 20; text: "Марки " + parent.index }
                        }
                    }
                }
            }
            NoticeStack { id: pageStack; showMs: 60000 }
        }
    }

    // A window of its own size with a button under the whole of it that
    // counts what reaches it, and the stack over it.
    Component {
        id: probeComponent
        Window {
            property alias stack: probeStack
            property alias probe: probeButton
            visible: true
            Button {
                id: probeButton
                property int presses: 0
                property int clicks: 0
                anchors.fill: parent
                onPressed: presses += 1
                onClicked: clicks += 1
            }
            // A dialog open beside the cards, closed by a press outside it.
            Popup {
                id: probeDialog
                parent: Overlay.overlay
                modal: true
                x: 10
                y: 10
                width: 200
                height: 120
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            }
            property alias dialog: probeDialog
            NoticeStack { id: probeStack; showMs: 600000 }
        }
    }

    // A window with buttons the cards are to keep clear of: `page` stands
    // on the page (in a view that may scroll it away), `dialog` in a modal
    // dialog; each as {x, y, width, height}, or null for none.
    Component {
        id: keptComponent
        Window {
            id: keptWindow
            property var page: null
            property var dialog: null
            property alias stack: keptStack
            property alias pageButton: pageButton
            property alias pageView: pageView
            property alias dialogButton: dialogButton
            property alias dialogPopup: dialogPopup
            visible: true
            Flickable {
                id: pageView
                anchors.fill: parent
                clip: true
                contentHeight: height * 3
                Button {
                    id: pageButton
                    visible: keptWindow.page !== null
                    x: keptWindow.page ? keptWindow.page.x : 0
                    y: keptWindow.page ? keptWindow.page.y : 0
                    width: keptWindow.page ? keptWindow.page.width : 0
                    height: keptWindow.page ? keptWindow.page.height : 0
                    text: "Подписать и отправить"
                    KeepClearOfNotices { target: pageButton }
                }
            }
            Popup {
                id: dialogPopup
                parent: Overlay.overlay
                modal: true
                visible: keptWindow.dialog !== null
                x: 0
                y: 0
                width: keptWindow.width
                height: keptWindow.height
                padding: 0
                closePolicy: Popup.NoAutoClose
                Button {
                    id: dialogButton
                    x: keptWindow.dialog ? keptWindow.dialog.x : 0
                    y: keptWindow.dialog ? keptWindow.dialog.y : 0
                    width: keptWindow.dialog ? keptWindow.dialog.width : 0
                    height: keptWindow.dialog ? keptWindow.dialog.height : 0
                    text: "Отправить"
                    KeepClearOfNotices { target: dialogButton }
                }
            }
            // A button made for a page but standing in no window, as a
            // document's cards made ahead before they are placed.
            property var aside: null
            property Button asideButton: Button {
                x: keptWindow.aside ? keptWindow.aside.x : 0
                y: keptWindow.aside ? keptWindow.aside.y : 0
                width: keptWindow.aside ? keptWindow.aside.width : 0
                height: keptWindow.aside ? keptWindow.aside.height : 0
                text: "Отклонить"
            }
            KeepClearOfNotices { target: keptWindow.aside ? keptWindow.asideButton : null }
            NoticeStack { id: keptStack; showMs: 600000 }
        }
    }

    function makePair() {
        const pair = createTemporaryObject(pairComponent, testCase)
        return { stack: pair.stack, bell: pair.bell }
    }

    function makeStack() {
        return createTemporaryObject(stackComponent, testCase, { showMs: 60000 })
    }

    // One event, one card: what a controller says of one action in several
    // texts becomes one card, the log keeping the whole of a batch.
    function test_oneEventOneCard_data() {
        const lines = []
        for (let i = 1; i <= 5; ++i)
            lines.push("Строка " + i + " сопоставлена: Товар " + i)
        return [
            { tag: "the same text twice", texts: ["Отправлено уведомление об уточнении.", "Отправлено уведомление об уточнении."],
              card: "Отправлено уведомление об уточнении." },
            { tag: "the service's fuller outcome", texts: ["Документ подписан и передан.", "Документ подписан."],
              card: "Документ подписан и передан." },
            { tag: "a reason said twice", texts: ["Оператор «Б»: Нет связи с оператором. [timeout]", "Нет связи с оператором."],
              card: "Оператор «Б»: Нет связи с оператором. [timeout]" },
            { tag: "the same words of two operators", texts: ["Оператор «А»: подключено.", "Оператор «Б»: подключено."],
              card: "Оператор «А»: подключено.\nОператор «Б»: подключено." },
            { tag: "two failures", texts: ["Документ id=a.xml не разобран: нет номера", "Документ не принят: Файл не прочитан."],
              card: "Документ id=a.xml не разобран: нет номера\nДокумент не принят: Файл не прочитан." },
            { tag: "a batch", texts: lines.concat(["Заведено карточек: 5, привязано к уже заведённым: 0"]),
              card: "Заведено карточек: 5, привязано к уже заведённым: 0\n…и ещё 5 — полностью в журнале уведомлений.",
              log: lines.concat(["Заведено карточек: 5, привязано к уже заведённым: 0"]).join("\n") },
        ]
    }

    function test_oneEventOneCard(data) {
        const stack = makeStack()
        for (let i = 0; i < data.texts.length; ++i)
            stack.collect("edo", data.texts[i])
        compare(stack.cards.count, 0, "gathered until the event is over")
        tryCompare(stack.cards, "count", 1)
        compare(stack.cards.get(0).text, data.card)
        compare(stack.cards.get(0).times, 1)
        compare(stack.history.count, 1)
        compare(stack.history.get(0).text, data.log || data.card)
        compare(stack.unread, 1)
        compare(stack.history.get(0).kind, stack.kindOf(data.log || data.card))
    }

    // An event whose texts are of different kinds gives a card per kind, so
    // that a success is never headed «Ошибка» for a side note beside it, nor
    // a cancel for an unrelated failure. Cards newest first: the kinds in
    // the order they first came, the last on top.
    function test_oneCardPerKind_data() {
        const failures = []
        for (let i = 1; i <= 5; ++i)
            failures.push("Документ id=" + i + ".xml не разобран: нет номера")
        return [
            { tag: "an outcome and a side note",
              texts: ["Документ подписан и передан.", "Документ подписан.",
                      "Сканы во время операции не учтены: 1 — нет открытого документа со сверкой."],
              cards: [["Сканы во время операции не учтены: 1 — нет открытого документа со сверкой.", "error"],
                      ["Документ подписан и передан.", "ok"]] },
            { tag: "a cancel beside a refused scan",
              texts: ["Подпись отменена.",
                      "Код не распознан как код маркировки. Проверьте, передаёт ли сканер разделитель полей."],
              cards: [["Код не распознан как код маркировки. Проверьте, передаёт ли сканер разделитель полей.", "error"],
                      ["Подпись отменена.", "info"]] },
            { tag: "a poll with failures",
              texts: ["Документ id=a.xml не разобран: нет номера", "Документ id=b.xml не разобран: нет даты",
                      "Оператор «А»: подключено.", "Оператор «Б»: подключено.", "ЭДО: получено новых документов — 2"],
              cards: [["ЭДО: получено новых документов — 2", "info"],
                      ["Оператор «А»: подключено.\nОператор «Б»: подключено.", "ok"],
                      ["Документ id=a.xml не разобран: нет номера\nДокумент id=b.xml не разобран: нет даты", "error"]] },
            { tag: "a batch of failures",
              texts: failures.concat(["ЭДО: получено новых документов — 0"]),
              cards: [["ЭДО: получено новых документов — 0", "info"],
                      [failures[0] + "\n…и ещё 4 — полностью в журнале уведомлений.", "error", failures.join("\n")]] },
        ]
    }

    function test_oneCardPerKind(data) {
        const stack = makeStack()
        for (let i = 0; i < data.texts.length; ++i)
            stack.collect("edo", data.texts[i])
        tryCompare(stack.cards, "count", data.cards.length)
        wait(20)
        compare(stack.cards.count, data.cards.length)
        compare(stack.history.count, data.cards.length)
        for (let i = 0; i < data.cards.length; ++i) {
            const card = data.cards[i]
            compare(stack.cards.get(i).text, card[0])
            compare(stack.cards.get(i).kind, card[1])
            compare(stack.history.get(i).text, card[2] || card[0])
            compare(stack.history.get(i).kind, card[1])
        }
    }

    // Each source's texts are an event of their own; a later turn is another.
    function test_eventsOfSourcesAndTurns() {
        const stack = makeStack()
        stack.collect("edo", "Документ подписан.")
        stack.collect("stock", "Загрузка уже идёт")
        tryCompare(stack.cards, "count", 2)
        compare(stack.cards.get(0).text, "Загрузка уже идёт")
        compare(stack.cards.get(1).text, "Документ подписан.")
        // The same text in a later turn is a repeat, as any pushed text.
        stack.collect("stock", "Загрузка уже идёт")
        tryCompare(stack.cards.get(0), "times", 2)
        compare(stack.cards.count, 2)
        stack.collect("edo", "")
        wait(50)
        compare(stack.history.count, 2)
    }

    // Points over the cards in the window's coordinates: each card's
    // corners, the middle of each edge and points in its padding, its time
    // bar, heading and text; the gaps between the cards; and a grid over the
    // whole area. The close buttons and the "close all" pill are left out.
    function pointsOver(stack) {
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
            const w = Math.floor(card.width)
            const h = Math.floor(card.height)
            for (const dx of [0, 1, 3, 5, 12, Math.floor(w / 2), w - 12, w - 5, w - 2, w - 1]) {
                for (const dy of [0, 1, 3, Math.floor(h / 2), h - 6, h - 3, h - 2, h - 1])
                    points.push({ x: Math.ceil(r.x) + dx, y: Math.ceil(r.y) + dy })
            }
            for (const name of ["cardHeading", "cardText", "timeBar"]) {
                const part = findChild(card, name)
                const at = part.mapToItem(null, part.width / 2, part.height / 2)
                points.push({ x: at.x, y: at.y })
            }
            if (i + 1 < stack.cardArea.shown) {
                for (const dx of [1, Math.floor(w / 3), w - 1])
                    points.push({ x: Math.ceil(r.x) + dx, y: Math.ceil(r.y) + h + 4 })
            }
        }
        const a = area.mapToItem(null, 0, 0)
        for (let y = 0; y < area.height; y += 11) {
            for (let x = 0; x < area.width; x += 13)
                points.push({ x: Math.ceil(a.x) + x, y: Math.ceil(a.y) + y })
        }
        return points.filter(function (p) {
            return !own.some(function (o) { return p.x >= o.x && p.x <= o.right && p.y >= o.y && p.y <= o.bottom })
        })
    }

    // A press anywhere on the cards stays with them, on press and on
    // release: a button under the whole window counts nothing, at the
    // smallest window with the largest text and at the usual one, under two
    // and three cards; the cards' own close buttons and "close all" still act.
    function test_everyPressStaysWithTheCards_data() {
        return [
            { tag: "900x640, text 1.8, two cards", width: 900, height: 640, scale: 1.8, cards: 2 },
            { tag: "900x640, text 1.8, three cards", width: 900, height: 640, scale: 1.8, cards: 3 },
            { tag: "1280x800, text 1.0, two cards", width: 1280, height: 800, scale: 1.0, cards: 2 },
            { tag: "1280x800, text 1.0, three cards", width: 1280, height: 800, scale: 1.0, cards: 3 },
            // A dialog that closes on a press outside it stays open.
            { tag: "900x640, text 1.8, beside a dialog", width: 900, height: 640, scale: 1.8, cards: 3, dialog: true },
            { tag: "1280x800, text 1.0, beside a dialog", width: 1280, height: 800, scale: 1.0, cards: 2, dialog: true },
        ]
    }

    function test_everyPressStaysWithTheCards(data) {
        ui.fontScale = data.scale
        const win = createTemporaryObject(probeComponent, testCase, { width: data.width, height: data.height })
        tryVerify(function () { return win.width === data.width && win.contentItem.width === data.width })
        const stack = win.stack
        const probe = win.probe
        if (data.dialog) {
            win.dialog.open()
            tryVerify(function () { return win.dialog.opened })
        }
        const texts = ["Кода нет в документе: права на этот экземпляр вам не передавали.",
                       "Заведено карточек: 5000",
                       "Такого товара в документе нет. Похоже на пересорт — код уйдёт в разбор расхождений."]
        for (let i = 0; i < data.cards; ++i)
            stack.push(texts[i])
        tryVerify(function () { return stack.cardArea.opened })
        waitForRendering(win.contentItem, 1000)
        compare(stack.cardArea.shown, data.cards)
        const points = pointsOver(stack)
        verify(points.length > 100, points.length)
        for (let i = 0; i < points.length; ++i) {
            mousePress(win.contentItem, points[i].x, points[i].y)
            mouseRelease(win.contentItem, points[i].x, points[i].y)
            if (probe.presses > 0)
                fail("a press at " + points[i].x + ", " + points[i].y + " reached the button beneath")
            if (data.dialog && !win.dialog.opened)
                fail("a press at " + points[i].x + ", " + points[i].y + " closed the dialog")
        }
        // Pressed on a card and let go beside it, over the button.
        const top = findChild(stack.cardArea.contentItem, "noticeCard_0").mapToItem(null, 30, 10)
        mousePress(win.contentItem, top.x, top.y)
        mouseMove(win.contentItem, 20, 20)
        mouseRelease(win.contentItem, 20, 20)
        compare(probe.presses, 0)
        compare(probe.clicks, 0)
        compare(stack.cards.count, data.cards, "no press on a card closed one")

        // The cards' own buttons act.
        mouseClick(findChild(findChild(stack.cardArea.contentItem, "noticeCard_1"), "cardClose"))
        compare(stack.cards.count, data.cards - 1)
        const pill = findChild(stack.cardArea.contentItem, "closeAllCards")
        if (data.cards > 2) {
            waitForRendering(win.contentItem, 1000)
            verify(pill.visible)
            mouseClick(pill)
            compare(stack.cards.count, 0)
        }
        compare(probe.presses, 0)
        if (data.dialog) {
            verify(win.dialog.opened, "the cards' buttons closed the dialog")
            win.dialog.close()
            tryVerify(function () { return !win.dialog.visible })
        }
        // Beside the cards the button takes its click.
        mouseClick(win.contentItem, 20, 20)
        compare(probe.clicks, 1)
        ui.fontScale = 1.0
    }

    // The cards stand in the bottom-right corner, or just above a button to
    // keep clear of; where the room above it is short, the newest cards
    // that fit whole stand there with a count of the others; with no room
    // at all, none stands (the bell still counts them). A button scrolled
    // out of its view, one of the page under an open dialog, or one that
    // stands in no window, is not in the way.
    function test_cardsStandClearOfTheButtons_data() {
        const W = 1280
        const H = 800
        return [
            { tag: "nothing to keep clear", page: null, bottom: H - 16, shown: 3 },
            { tag: "a button in the corner", page: { x: W - 300, y: H - 70, width: 280, height: 50 },
              bottom: H - 78, shown: 3 },
            { tag: "a button beside the cards' columns", page: { x: 20, y: H - 70, width: 280, height: 50 },
              bottom: H - 16, shown: 3 },
            { tag: "a button in no window", aside: { x: W - 300, y: H - 70, width: 280, height: 50 },
              bottom: H - 16, shown: 3 },
            { tag: "a button scrolled away", page: { x: W - 300, y: H - 70, width: 280, height: 50 }, scroll: 900,
              bottom: H - 16, shown: 3 },
            { tag: "little room above the button", page: { x: W - 700, y: 130, width: 680, height: H - 150 },
              bottom: 122, shown: 1 },
            { tag: "no room", page: { x: W - 700, y: 30, width: 680, height: H - 40 }, shown: 0 },
            // Room for a card's heading and a line, not for the newest card
            // whole: it would stand cut, scrolling in that room.
            { tag: "room shorter than the newest card", page: { x: W - 700, y: 96, width: 680, height: H - 116 },
              newest: "Сканы во время операции не учтены: 3.\nСтрока 1 — нет открытого документа.\n"
                      + "Строка 2 — нет открытого документа.\nСтрока 3 — нет открытого документа.", shown: 0 },
            { tag: "a dialog's button over the page's", page: { x: W - 300, y: H - 70, width: 280, height: 50 },
              dialog: { x: W - 500, y: H - 150, width: 300, height: 46 }, bottom: H - 158, shown: 3 },
        ]
    }

    function test_cardsStandClearOfTheButtons(data) {
        const win = createTemporaryObject(keptComponent, testCase,
                                          { width: 1280, height: 800, page: data.page, dialog: data.dialog || null,
                                            aside: data.aside || null })
        tryVerify(function () { return win.width === 1280 && win.contentItem.height === 800 })
        if (data.scroll)
            win.pageView.contentY = data.scroll
        const stack = win.stack
        const texts = ["Кода нет в документе: права на этот экземпляр вам не передавали.",
                       "Заведено карточек: 5000", data.newest || "Документ подписан и передан."]
        for (let i = 0; i < texts.length; ++i)
            stack.push(texts[i])
        waitForRendering(win.contentItem, 1000)
        tryCompare(stack.cardArea, "shown", data.shown)
        compare(stack.cardArea.visible, data.shown > 0)
        compare(stack.unread, 3)
        if (data.shown === 0)
            return
        const area = stack.cardArea
        tryCompare(area, "y", data.bottom - area.height)
        // What is shown stands whole: nothing of it scrolls in its room.
        const scroll = findChild(area.contentItem, "noticeCardScroll")
        verify(scroll.contentHeight <= scroll.height + 0.5,
               "the cards, " + scroll.contentHeight + " px high, stand cut in " + scroll.height + " px")
        compare(findChild(area.contentItem, "moreCards").visible, data.shown < 3)
        if (data.shown < 3)
            compare(findChild(area.contentItem, "moreCards").text, "Ещё " + (3 - data.shown) + " — в журнале уведомлений")
        const buttons = [win.pageButton, win.dialogButton]
        for (let i = 0; i < buttons.length; ++i) {
            const b = buttons[i]
            if (!b.visible || b.width === 0)
                continue
            const at = b.mapToItem(null, 0, 0)
            const apart = at.x >= area.x + area.width || at.x + b.width <= area.x
                          || at.y >= area.y + area.height || at.y + b.height <= area.y
            // The page's button under an open dialog takes no press.
            if (b === win.pageButton && data.dialog)
                continue
            if (b === win.pageButton && data.scroll)
                continue
            verify(apart, "the cards stand over " + b.text)
        }
        // A button that moves into their place moves them.
        if (data.page && !data.dialog && !data.scroll && data.shown === 3 && data.bottom < 800 - 16) {
            win.page = { x: 1280 - 300, y: 800 - 170, width: 280, height: 50 }
            tryCompare(area, "y", 800 - 178 - area.height)
        }
    }

    function test_kindOf_data() {
        return [
            { tag: "signed", text: "Документ подписан.", kind: "ok" },
            { tag: "not saved item", text: "Не удалось сохранить товар", kind: "error" },
            { tag: "cannot delete", text: "Последнее подключение удалить нельзя — его можно выключить.",
              kind: "error" },
            { tag: "loading", text: "Загрузка уже идёт", kind: "info" },
            { tag: "item added", text: "Товар добавлен: Кроссовки беговые", kind: "info" },
            { tag: "both, error first", text: "Отказ в подписи отправлен.", kind: "error" },
            { tag: "upper case", text: "Сертификат · СРОК ИСТЁК", kind: "error" },
            { tag: "е for ё", text: "Сертификат · СРОК ИСТЕК", kind: "info" },
            { tag: "connected", text: "Оператор «ЭДО Лайт»: подключено (сертификат).", kind: "ok" },
            // The failures that used to read as "Готово".
            { tag: "not accepted", text: "Документ не принят: Файл не прочитан.", kind: "error" },
            { tag: "not sent", text: "Неформализованный документ не отправлен: нет связи", kind: "error" },
            { tag: "not signed", text: "Документ не подписан.", kind: "error" },
            { tag: "not handed", text: "Принятое не передано в 1С.", kind: "error" },
            { tag: "not saved", text: "Счёт не сохранён.", kind: "error" },
            { tag: "not written", text: "Файл не записан на диск.", kind: "error" },
            { tag: "not formed", text: "Титул не сформирован.", kind: "error" },
            { tag: "not parsed", text: "Дата «с» не разобрана. Формат: 27.08.2026", kind: "error" },
            { tag: "not created", text: "Карточка не заведена.", kind: "error" },
            { tag: "not downloaded", text: "Файл «акт.pdf» не скачан: сервер не ответил", kind: "error" },
            { tag: "did not work", text: "Войти не получилось.", kind: "error" },
            { tag: "not chosen", text: "Документ не выбран.", kind: "error" },
            // Failures of the program said without those words, which read as
            // "Сообщение", or even "Готово".
            { tag: "no connection", text: "ЭДО: Оператор «ЭДО Лайт»: нет соединения (Could not establish connection)",
              kind: "error" },
            { tag: "no link", text: "Нет связи с сервером реквизитов.", kind: "error" },
            { tag: "no answer", text: "Сервер реквизитов не ответил.", kind: "error" },
            { tag: "session over", text: "Сессия с Платформой ЭДО истекла — нужен повторный вход.", kind: "error" },
            { tag: "no token", text: "Платформа ЭДО не выдала токен.", kind: "error" },
            { tag: "key not opened", text: "Закрытый ключ не открылся. Проверьте, вставлен ли носитель и верен ли PIN.",
              kind: "error" },
            { tag: "PIN not given", text: "Подписание отменено: PIN не введён.", kind: "error" },
            // A refused PIN, as the controller tells it: neither a failure nor a success.
            { tag: "signing cancelled", text: "Подпись отменена.", kind: "info" },
            { tag: "sign-in cancelled", text: "Вход к оператору отменён.", kind: "info" },
            { tag: "scans not counted", text: "Сканы во время операции не учтены: 1 — нет открытого документа со сверкой.",
              kind: "error" },
            { tag: "folder not opened", text: "Папка сертификатов не открылась: нет файлового менеджера.",
              kind: "error" },
            { tag: "not set up", text: "Оператор «Платформа ЭДО» не настроен: укажите учётные данные или папку обмена.",
              kind: "error" },
            { tag: "not read", text: "Файл не прочитан.", kind: "error" },
            { tag: "not loaded", text: "Файл документа ЭДО Лайт не загружен.", kind: "error" },
            { tag: "scan: not in the document", text: "Кода нет в документе: права на этот экземпляр вам не передавали.",
              kind: "error" },
            { tag: "scan: no such goods", text: "Такого товара в документе нет. Похоже на пересорт — код уйдёт в разбор расхождений.",
              kind: "error" },
            { tag: "scan: twice", text: "Этот код уже отсканирован.", kind: "error" },
            { tag: "scan: too many", text: "Превышено количество по строке.", kind: "error" },
            { tag: "scan: unreadable", text: "Код не распознан как код маркировки. Проверьте, передаёт ли сканер разделитель полей.",
              kind: "error" },
            { tag: "update not begun", text: "Обновление не начато: загрузка уже идёт", kind: "error" },
            { tag: "stock not read", text: "Остатки не прочитаны: база остатков ЧЗ chz.db: disk I/O error", kind: "error" },
            { tag: "no signature set", text: "Ни одной подписи не задано: выберите сертификат в настройках, раздел «Подписи».",
              kind: "error" },
            { tag: "folder not set", text: "Папка исходящих не задана — ответ некуда записать. Укажите её в настройках обмена.",
              kind: "error" },
            // Failures the program says in the other words read as errors, one
            // text the program sends for each such fragment.
            { tag: "no number", text: "ЭДО Лайт не вернул номер документа.", kind: "error" },
            { tag: "server silent",
              text: "ЭДО: Оператор «ЭДО Лайт»: нет соединения (сервер не отвечает: соединение не установлено)",
              kind: "error" },
            { tag: "token library", text: "Библиотека токена не загрузилась: Рутокен", kind: "error" },
            { tag: "seller title unreadable", text: "Накладная продавца не читается как XML.", kind: "error" },
            { tag: "not open", text: "Документ приёмки не открыт.", kind: "error" },
            { tag: "none enabled", text: "Ни одно подключение к ЭДО не включено.", kind: "error" },
            { tag: "invitation lost", text: "Приглашение к ЭДО не дошло: абонент не найден", kind: "error" },
            { tag: "not let in", text: "Платформа ЭДО не пустила отправить ответ.", kind: "error" },
            { tag: "no session", text: "Нет активной сессии с Платформой ЭДО.", kind: "error" },
            { tag: "not supported",
              text: "Ответ на аннулирование в ЭДО Лайт пока не поддерживается — ответьте в личном кабинете оператора.",
              kind: "error" },
            { tag: "no goods lines", text: "В документе не нашлось ни одной товарной строки.", kind: "error" },
            { tag: "organisation not found", text: "ЭДО Лайт не нашёл организацию по ИНН.", kind: "error" },
            { tag: "bad participant id",
              text: "В накладной недопустимый идентификатор участника ЭДО: ожидаются от 4 до 46 латинских букв, цифр и знаков.",
              kind: "error" },
            { tag: "INN differs", text: "ИНН в сертификате (7700000000) не совпадает с ИНН организации (7712345678).",
              kind: "error" },
            { tag: "unknown box", text: "ЭДО Лайт не знает такого ящика получателя. Выберите ящик из поиска по ИНН.",
              kind: "error" },
            { tag: "recipient unclear", text: "Не понять, кто получатель: выберите его ящик из поиска по ИНН.",
              kind: "error" },
            { tag: "odd list", text: "ЭДО Лайт вернул непонятный список входящих.", kind: "error" },
            { tag: "odd answer", text: "True API вернул неожиданный ответ.", kind: "error" },
            { tag: "load not queued", text: "Загрузка не поставлена: база остатков ЧЗ chz.db: disk I/O error",
              kind: "error" },
            { tag: "load not cancelled", text: "Загрузка не отменена: база остатков ЧЗ chz.db: disk I/O error",
              kind: "error" },
            { tag: "container locked", text: "Контейнер не разблокирован.", kind: "error" },
            { tag: "no hash", text: "Токен не посчитал хеш документа.", kind: "error" },
            { tag: "bad file name", text: "Имя документа не годится для имени файла в папке обмена.", kind: "error" },
            { tag: "no signature made", text: "Подпись не создана.", kind: "error" },
            { tag: "wrong PIN", text: "Неверный PIN-код.", kind: "error" },
            { tag: "not sent, saved as a draft", text: "Документ записан в черновики Saby, но не отправлен. Отправьте его в кабинете.",
              kind: "error" },
            // Successes said without the rule's own words read as successes.
            { tag: "connected all", text: "Связь с операторами есть.", kind: "ok" },
            { tag: "loaded", text: "Документ загружен.", kind: "ok" },
            { tag: "scan counted", text: "Кроссовки беговые: 3 из 10", kind: "info" },
            { tag: "new documents", text: "ЭДО: получено новых документов — 2", kind: "info" },
            { tag: "accepted", text: "Груз принят: титул грузополучателя подписан и отправлен.", kind: "ok" },
            { tag: "saved", text: "Файл сохранён: /tmp/x.pdf", kind: "ok" },
        ]
    }

    function test_kindOf(data) {
        const stack = makeStack()
        compare(stack.kindOf(data.text), data.kind)
    }

    // What the window's controllers say, as they say it (a value where the
    // text takes one): each done action reads «Готово», each failed or
    // refused one «Ошибка», a request to do something first or a plain
    // note «Сообщение». Two texts stay as the rule itself has them: a
    // refusal sent holds «отказ» and reads «Ошибка».
    function programTexts() {
        return [
            // Done.
            ["ok", "Отправлено уведомление об уточнении."],
            ["ok", "Документ подписан без сопоставления номенклатуры."],
            ["ok", "Согласие на аннулирование отправлено."],
            ["ok", "Передано: 1c-folder"],
            ["ok", "Принятое передано."],
            ["ok", "Титул покупателя отправлен оператору."],
            ["ok", "Ответная подпись отправлена."],
            ["ok", "Накладная сохранена: /home/clerk/УТ-1.xml"],
            ["ok", "Печатная форма сохранена: /home/clerk/УТ-1.html"],
            ["ok", "Счёт открыт в браузере и сохранён в /home/clerk/счёт.html"],
            ["ok", "Счёт сохранён: /home/clerk/счёт.html"],
            ["ok", "Строка 3 сопоставлена: Кроссовки беговые"],
            ["ok", "Реквизиты ЭДО скопированы — вставьте их в письмо контрагенту."],
            ["ok", "Документ отправлен и подписан. № у оператора: 42"],
            ["ok", "Документ отправлен без подписи. № у оператора: 42"],
            ["ok", "Готово: подключение получило идентификатор 2BM-1."],
            ["ok", "Подключено к ящику 2BM-1"],
            ["ok", "Удалено: Кроссовки беговые"],
            ["ok", "Выгружено позиций: 12 — /home/clerk/номенклатура.csv"],
            ["ok", "Выгружено строк: 12 — /home/clerk/остатки.csv"],
            ["ok", "В номенклатуру добавлено товаров: 3"],
            ["ok", "Заведено карточек: 5000"],
            ["ok", "Регистрация: Организация подключена: ООО «Тестовая организация»."],
            ["ok", "Полная сверка: маркированные строки (2) принимаются по отсканированным кодам — сканируйте их. Остальные строки приняты по документу."],
            // Failed or refused.
            ["error", "Отказ в аннулировании отправлен."],
            ["error", "Отказ в приёмке груза подписан и отправлен."],
            ["error", "Напишите причину отказа — её увидит поставщик."],
            ["error", "Папка сертификатов не открылась: /home/clerk/certs. Откройте её в файловом менеджере."],
            ["error", "По ИНН 7712345678 ящиков ЭДО не найдено ни у Платформы, ни в реестре ФНС. Узнайте идентификатор у контрагента."],
            ["error", "Дата «по» не разобрана. Формат: 27.08.2026"],
            ["error", "Начало периода позже его конца."],
            ["error", "Открыть такой файл из программы нельзя — он может быть опасен. Файл сохранён: /home/clerk/a.exe"],
            ["error", "Не удалось записать /home/clerk/УТ-1.html"],
            ["error", "Документ не открыт — счёт выставлять не по чему."],
            ["error", "Не удалось записать счёт: /home/clerk/счёт.html"],
            ["error", "Не выбрана позиция справочника."],
            ["error", "Справочник только для чтения: карточку заводит товароучётная система."],
            ["error", "Справочник только для чтения: карточки заводит товароучётная система."],
            ["error", "Карточки не заведены: база программы не приняла запись (disk I/O error)."],
            ["error", "Сертификат не найден — вставьте носитель и нажмите «Обновить список»."],
            ["error", "Файл не найден: /home/clerk/акт.pdf"],
            ["error", "Дата документа не разобрана. Формат: 27.08.2026"],
            ["error", "Не указан получатель: нужен идентификатор абонента ЭДО (GID)."],
            ["error", "Документ не открыт — печатать нечего."],
            ["error", "Количество не разобрано: «много». Введите число, например 12 или 1,5."],
            ["error", "Строка 2 считается в целых единицах (ОКЕИ 796): количество «1,5» не принято."],
            ["error", "Регистрация: сертификат не найден — вставлен ли носитель?"],
            ["error", "Вход в ящик: сертификат не найден — вставлен ли носитель?"],
            ["error", "GTIN 04601234567893 уже есть у товара «Кроссовки беговые»"],
            ["error", "Не удалось удалить товар «Кроссовки беговые»"],
            ["error", "Не удалось сохранить файл: /home/clerk/номенклатура.csv"],
            ["error", "Настройка не сохранена: база остатков ЧЗ chz.db: disk I/O error"],
            // Something to do first, or a plain note.
            ["info", "Показаны документы из файлов: загруженный документ не относится ни к одному ящику. Вернуться к своему ящику — в переключателе вверху окна."],
            ["info", "Все строки уже сопоставлены."],
            ["info", "Реквизиты из сертификата: ООО «Тестовая организация», ИНН 7712345678, КПП 771201001. Проверьте их перед первым документом."],
            ["info", "Реквизиты из сертификата: ИП Иванов, ИНН 771234567890. КПП в сертификате нет — проверьте его вручную."],
            ["info", "Ящик «Платформа ЭДО»: ООО «Тестовая организация», ИНН 7712345678, КПП 771201001."],
            ["info", "Идентификатор участника ЭДО ещё не известен — нажмите «Проверить связь» у этого ящика."],
            ["info", "Укажите файл документа."],
            ["info", "Регистрация: выберите сертификат."],
            ["info", "Регистрация: Отправка заявки в Астрал.ЭДО..."],
            ["info", "У этого вида подключения нет регистрации через программу — заведите учётку в личном кабинете оператора."],
            ["info", "Сначала отправьте заявку — статус проверяется только в рамках текущего сеанса программы."],
            ["info", "Укажите наименование товара"],
            ["info", "Номенклатура пуста — выгружать нечего"],
            ["info", "Подождите: выполняется предыдущая операция"],
            ["info", "Укажите ИНН организации"],
            ["info", "Выберите сертификат для входа в ГИС МТ"],
            ["info", "Отметьте товарные группы или нажмите «Определить по ИНН»"],
            ["info", "Остатков нет: сначала загрузите их из ЧЗ"],
            ["info", "Все товары с остатков уже есть в номенклатуре"],
            ["info", "Выгружать нечего: сначала загрузите остатки из ЧЗ"],
            ["info", "Доступно обновление 2.1.0"],
            ["info", "Сначала проверьте обновления — установить пока нечего"],
            ["info", "Улмар ЭДО закроется и через минуту запустится версией 2.1.0"],
        ]
    }

    // Every text a controller of the window sends, as its sources write
    // it: the words of each `emit message(...)` of the program's own code.
    function programLiterals() {
        const root = String(Qt.resolvedUrl("../../app")).replace(/^file:\/\//, "")
        const out = []
        for (const folder of [root, root + "/stock"]) {
            const names = fixture.files(folder).filter(function (n) { return /\.cpp$/.test(n) })
            verify(names.length > 0, "no sources in " + folder)
            for (const name of names) {
                const text = fixture.readText(folder + "/" + name)
                const call = /\bemit\s+message\s*\(/g
                let m
                while ((m = call.exec(text)) !== null) {
                    let i = call.lastIndex
                    let depth = 1
                    const pieces = []
                    while (depth > 0 && i < text.length) {
                        const c = text[i]
                        if (c === '"') {
                            let j = i + 1
                            let piece = ""
                            while (text[j] !== '"') {
                                piece += text[j] === "\\" ? text[j + 1] : text[j]
                                j += text[j] === "\\" ? 2 : 1
                            }
                            pieces.push(piece)
                            i = j
                        } else if (c === "(") {
                            depth += 1
                        } else if (c === ")") {
                            depth -= 1
                        }
                        i += 1
                    }
                    for (const piece of pieces) {
                        if (/[А-Яа-яЁё]/.test(piece))
                            out.push({ where: name, text: piece })
                    }
                }
            }
        }
        return out
    }

    // Each text a controller sends is in the tables, and reads in its kind.
    function test_programTextsReadInTheirKind() {
        const stack = makeStack()
        const rows = programTexts()
        const known = rows.map(function (r) { return r[1] })
                          .concat(test_kindOf_data().map(function (r) { return r.text }))
        const literals = programLiterals()
        verify(literals.length > 80, literals.length)
        const missing = []
        for (const lit of literals) {
            // The fixed words between the values a text takes.
            const parts = lit.text.split(/%\d/).filter(function (p) { return p.trim().length >= 4 })
            if (parts.some(function (p) { return !known.some(function (k) { return k.indexOf(p) >= 0 }) }))
                missing.push(lit.where + ": " + lit.text)
        }
        compare(missing, [], "texts the program sends that no table reads")
        const wrong = []
        for (const row of rows) {
            if (stack.kindOf(row[1]) !== row[0])
                wrong.push(row[0] + " ≠ " + stack.kindOf(row[1]) + ": " + row[1])
        }
        compare(wrong, [])
    }

    // Each fragment read as a failure beyond the rule's own list stands for
    // texts the program really sends: it is in a failure of the table
    // above, and in none of its successes and plain notes.
    function test_addedFragmentsStandForRealFailures() {
        const own = ["не удал", "ошибк", "отказ", "не найден", "нельзя", "не получен", "недоступ", "не принял",
                     "истёк", "не вышло", "не зарегистр"]
        const rows = test_kindOf_data().concat(programTexts().map(function (r) { return { kind: r[0], text: r[1] } }))
        const added = makeStack().errorFragments.filter(function (f) { return own.indexOf(f) < 0 })
        verify(added.length > 0)
        for (let i = 0; i < added.length; ++i) {
            const f = added[i]
            verify(rows.some(function (r) { return r.kind === "error" && r.text.toLowerCase().indexOf(f) >= 0 }),
                   "no failure of the program holds «" + f + "»")
            const other = rows.filter(function (r) { return r.kind !== "error" && r.text.toLowerCase().indexOf(f) >= 0 })
            compare(other.map(function (r) { return r.text }), [], "«" + f + "» in a text that is no failure")
        }
        // The same for the successes said in other words: each stands for a
        // done action, and for no note or request.
        const ownOk = ["готово", "подключено", "выложен", "успешн", "принят", "подписан", "отправлен", "сохранен",
                       "сохранён", "пройден"]
        const addedOk = makeStack().okFragments.filter(function (f) { return ownOk.indexOf(f) < 0 })
        verify(addedOk.length > 0)
        for (const f of addedOk) {
            verify(rows.some(function (r) { return r.kind === "ok" && r.text.toLowerCase().indexOf(f) >= 0 }),
                   "no success of the program holds «" + f + "»")
            const other = rows.filter(function (r) { return r.kind === "info" && r.text.toLowerCase().indexOf(f) >= 0 })
            compare(other.map(function (r) { return r.text }), [], "«" + f + "» in a text that is no success")
        }
    }

    function test_repeatsMerge() {
        const stack = makeStack()
        stack.push("A")
        stack.push("A")
        stack.push("A")
        compare(stack.cards.count, 1)
        compare(stack.cards.get(0).times, 3)
        compare(stack.history.count, 1)
        compare(stack.history.get(0).times, 3)
        compare(stack.unread, 3)

        const other = makeStack()
        other.push("A")
        other.push("B")
        other.push("A")
        compare(other.cards.count, 3)
        compare(other.history.count, 3)
        compare(other.cards.get(0).uid, 3)
    }

    function test_cardHeadingCountsRepeats() {
        const stack = makeStack()
        stack.push("Документ подписан.")
        stack.push("Документ подписан.")
        const card = findChild(stack.cardArea.contentItem, "noticeCard_0")
        verify(card)
        const heading = findChild(card, "cardHeading")
        verify(/^Готово · \d\d:\d\d:\d\d · ×2$/.test(heading.text), heading.text)
        compare(String(card.border.color), ui.palette.success)
    }

    function test_sevenTexts() {
        const pair = makePair()
        const stack = pair.stack
        for (let i = 1; i <= 7; ++i)
            stack.push("Сообщение " + i)
        compare(stack.cards.count, 5)
        compare(stack.cards.get(0).text, "Сообщение 7")
        compare(stack.cards.get(4).text, "Сообщение 3")
        compare(stack.history.count, 7)
        compare(stack.unread, 7)
        compare(findChild(pair.bell, "bellBadgeText").text, "7")
    }

    function test_logKeepsThreeHundred() {
        const stack = makeStack()
        for (let i = 1; i <= 301; ++i)
            stack.push("Запись " + i)
        compare(stack.history.count, 300)
        compare(stack.history.get(0).text, "Запись 301")
        compare(stack.history.get(299).text, "Запись 2")
    }

    function test_badge() {
        const pair = makePair()
        const stack = pair.stack
        const bell = pair.bell
        const badge = findChild(bell, "bellBadge")
        verify(!badge.visible)
        for (let i = 1; i <= 100; ++i)
            stack.push("Запись " + i)
        compare(findChild(bell, "bellBadgeText").text, "99+")
        verify(!bell.unreadError)
        compare(String(badge.color), ui.palette.accent)

        // An error among the unread ones colours the badge.
        stack.push("Ошибка связи с оператором")
        verify(bell.unreadError)
        compare(String(badge.color), ui.palette.danger)

        // An error older than the unread ones does not.
        bell.openLog()
        bell.logPopup.close()
        compare(stack.unread, 0)
        verify(!badge.visible)
        stack.push("Документ подписан.")
        verify(!bell.unreadError)
        compare(findChild(bell, "bellBadgeText").text, "1")
    }

    function test_openLogMarksRead() {
        const pair = makePair()
        const stack = pair.stack
        const bell = pair.bell
        stack.push("Первое")
        stack.push("Второе")
        mouseClick(findChild(bell, "bellButton"))
        tryCompare(bell, "logOpen", true)
        compare(stack.unread, 0)
        verify(!findChild(bell, "bellBadge").visible)
        // A notice while the log is open: a fresh row and a badge of 1.
        stack.push("Третье")
        compare(findChild(bell, "bellBadgeText").text, "1")
        tryVerify(function () { return findChild(bell.logPopup.contentItem, "logRow_0") !== null })
        const fresh = findChild(bell.logPopup.contentItem, "logRow_0")
        compare(String(fresh.color), ui.palette.panel2)
        compare(String(findChild(bell.logPopup.contentItem, "logRow_1").color), ui.palette.bg)
        compare(findChild(bell.logPopup.contentItem, "logTitle").text, "Уведомления · 3")
        // A click on the bell closes it and reads everything.
        mouseClick(findChild(bell, "bellButton"))
        tryCompare(bell, "logOpen", false)
        compare(stack.unread, 0)
    }

    function test_clearAndCloseAll() {
        const pair = makePair()
        const stack = pair.stack
        const bell = pair.bell
        stack.push("Первое")
        stack.push("Второе")
        tryVerify(function () { return stack.cardArea.opened })
        waitForRendering(stack.cardArea.contentItem, 1000)
        const pill = findChild(stack.cardArea.contentItem, "closeAllCards")
        verify(pill.visible)
        mouseClick(pill)
        compare(stack.cards.count, 0)
        compare(stack.history.count, 2)
        compare(stack.unread, 2)
        tryVerify(function () { return !stack.cardArea.visible })

        stack.push("Третье")
        bell.openLog()
        const clear = findChild(bell.logPopup.contentItem, "logClear")
        tryVerify(function () { return clear.visible })
        mouseClick(clear)
        compare(stack.history.count, 0)
        compare(stack.unread, 0)
        compare(stack.cards.count, 1)
        verify(findChild(bell.logPopup.contentItem, "logEmpty").visible)
        bell.logPopup.close()
    }

    // The "close all" pill lies on the top card, beside its close button,
    // never above the cards: a click just above the top card is the page's
    // (it closes nothing, and a drag there scrolls the page), while the
    // pill still closes every card.
    function test_closeAllStaysOnTheCards() {
        const holder = createTemporaryObject(overPageComponent, testCase)
        const stack = holder.stack
        for (let i = 0; i < 5; ++i)
            stack.push("Сообщение номер " + i)
        tryVerify(function () { return stack.cardArea.opened })
        waitForRendering(stack.cardArea.contentItem, 1000)
        const pill = findChild(stack.cardArea.contentItem, "closeAllCards")
        verify(pill && pill.visible)
        const top = findChild(stack.cardArea.contentItem, "noticeCard_0")
        const card = top.mapToItem(null, 0, 0)
        const at = pill.mapToItem(null, 0, 0)
        verify(at.x >= card.x && at.y >= card.y && at.x + pill.width <= card.x + top.width
               && at.y + pill.height <= card.y + top.height, "the pill lies on the top card")

        // Just above the top card, at its right end.
        const above = testCase.mapFromItem(null, card.x + top.width - 30, card.y - 14)
        verify(above.y > 0)
        mouseClick(testCase, above.x, above.y)
        wait(50)
        compare(stack.cards.count, 5, "a click above the cards closes none of them")
        const page = holder.page
        compare(page.contentY, 0)
        mousePress(testCase, above.x, above.y)
        for (let step = 1; step <= 10; ++step)
            mouseMove(testCase, above.x, above.y - step * 12, 10)
        mouseRelease(testCase, above.x, above.y - 120)
        tryVerify(function () { return page.contentY > 0 }, 5000, "a drag above the cards scrolls the page")
        compare(stack.cards.count, 5)

        mouseClick(pill)
        compare(stack.cards.count, 0)
    }

    function test_cardExpiresAndRestartsOnRepeat() {
        const stack = createTemporaryObject(stackComponent, testCase, { showMs: 400 })
        stack.push("Загрузка уже идёт")
        wait(250)
        stack.push("Загрузка уже идёт")
        wait(250)
        // 500 ms since the first push, 250 since the repeat: still shown.
        compare(stack.cards.count, 1)
        tryCompare(stack.cards, "count", 0, 2000)
        compare(stack.history.count, 1)
        // Pushed again after its card went: a new card without a count.
        stack.push("Загрузка уже идёт")
        compare(stack.cards.count, 1)
        compare(stack.cards.get(0).times, 1)
        compare(stack.history.get(0).times, 3)
    }

    function test_closeOneCard() {
        const stack = makeStack()
        stack.push("Первое")
        stack.push("Второе")
        tryVerify(function () { return stack.cardArea.opened })
        waitForRendering(stack.cardArea.contentItem, 1000)
        const card = findChild(stack.cardArea.contentItem, "noticeCard_0")
        mouseClick(findChild(card, "cardClose"))
        compare(stack.cards.count, 1)
        compare(stack.cards.get(0).text, "Первое")
        stack.removeUid(12345)
        compare(stack.cards.count, 1)
    }

    function test_emptyTextChangesNothing() {
        const stack = makeStack()
        stack.push("")
        stack.push(undefined)
        compare(stack.cards.count, 0)
        compare(stack.history.count, 0)
        compare(stack.unread, 0)
    }

    function test_cardAreaSize() {
        const stack = makeStack()
        stack.push("Один")
        tryVerify(function () { return stack.cardArea.opened })
        waitForRendering(stack.cardArea.contentItem, 1000)
        compare(stack.cardArea.width, 480)
        compare(stack.cardArea.x + stack.cardArea.width, testCase.Window.window.width - 16)
        compare(stack.cardArea.y + stack.cardArea.height, testCase.Window.window.height - 16)
        ui.fontScale = 1.8
        compare(stack.cardArea.width, Math.min(testCase.Window.window.width - 32, 864))
        ui.fontScale = 1.0
        for (let i = 0; i < 5; ++i)
            stack.push("Очень длинное сообщение оператора номер " + i + " ".repeat(3) + "x".repeat(600))
        verify(stack.cardArea.height <= testCase.Window.window.height * 0.7 + 0.5)
    }
}
