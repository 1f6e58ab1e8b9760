import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// Notification cards and their log: the kind read from the words, merged
// repeats, the five-card and 300-entry limits, the unread badge.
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
            { tag: "two things", texts: ["Документ загружен.", "Документ не принят: Файл не прочитан."],
              card: "Документ загружен.\nДокумент не принят: Файл не прочитан." },
            { tag: "a batch", texts: lines.concat(["Заведено карточек: 5, привязано к уже заведённым: 0"]),
              card: "Заведено карточек: 5, привязано к уже заведённым: 0\n…и ещё 5 — полностью в журнале уведомлений.",
              log: lines.concat(["Заведено карточек: 5, привязано к уже заведённым: 0"]).join("\n") },
            { tag: "a batch with a failure",
              texts: ["Документ id=a.xml не разобран: нет номера", "Документ id=b.xml не разобран: нет даты",
                      "Оператор «А»: подключено.", "Оператор «Б»: подключено.", "ЭДО: получено новых документов — 2"],
              card: "Документ id=a.xml не разобран: нет номера\nЭДО: получено новых документов — 2\n…и ещё 3 — полностью в журнале уведомлений.",
              log: "Документ id=a.xml не разобран: нет номера\nДокумент id=b.xml не разобран: нет даты\n"
                   + "Оператор «А»: подключено.\nОператор «Б»: подключено.\nЭДО: получено новых документов — 2" },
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
            // Their successes stay what they were.
            { tag: "connected all", text: "Связь с операторами есть.", kind: "info" },
            { tag: "loaded", text: "Документ загружен.", kind: "info" },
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
