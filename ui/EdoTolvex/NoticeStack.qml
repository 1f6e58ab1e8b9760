import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one notification stack of the window: every controller message
// becomes a card in the bottom-right corner for `showMs` and an entry of
// the log, which keeps the last 300 notices of the run. The kind of a
// notice is read from its words. The cards take every press on themselves
// and stand clear of the buttons a person must press (see arrange()).
Item {
    id: stack

    property int showMs: 5000
    readonly property alias history: historyModel
    readonly property alias cards: cardModel
    property int unread: 0
    property int nextUid: 1
    readonly property alias cardArea: area
    // The band at the window's top the cards leave free (the header with
    // the tabs and the bell).
    property real reserveTop: 0

    readonly property var errorFragments: [
        "не удал", "ошибк", "отказ", "не найден", "нельзя", "не получен", "недоступ", "не принял", "истёк",
        "не вышло", "не зарегистр", "не принят", "не отправлен", "не подписан", "не передан", "не сохран",
        "не записан", "не сформирован", "не разобран", "не заведен", "не скачан", "не получилось", "не выбран",
        "неверн",
        // A failure said in other words: what did not come, open or answer,
        // a session run out, a refused scan.
        "не создан", "не выдал", "не вернул", "не ответил", "не отвечает", "нет связи", "нет соединения",
        "не загружен", "не загрузил", "не прочитан", "не читается", "не открыл", "не открыт", "не настроен",
        "не включен", "истекл", "не дошл", "не пустил", "нет активной сессии", "не поддерживается",
        "не нашл", "не нашёл", "недопустим", "не совпадает", "не знает", "не понят",
        "непонятн", "неожиданн", "не введён", "не учтен", "не начат", "не поставлен", "не отменен",
        "не разблокирован", "не посчитал", "не годится", "не распознан", "кода нет в документе", "не задан",
        "такого товара в документе нет", "превышено", "уже отсканирован",
        // An input or an action the program refused.
        "не указан", "уже есть у товара", "позже его конца", "только для чтения"
    ]
    readonly property var okFragments: [
        "готово", "подключено", "выложен", "успешн", "принят", "подписан", "отправлен", "сохранен", "сохранён",
        "пройден",
        // A done action said in other words.
        "передан", "выгружен", "удалено", "добавлено", "заведено", "сопоставлена:", "документ загружен",
        "реквизиты эдо скопированы", "связь с операторами есть",
        "организация подключена"
    ]

    function sc(n) { return Math.round(n * ui.fontScale) }

    function kindOf(text) {
        const t = String(text === undefined || text === null ? "" : text).toLowerCase()
        for (let i = 0; i < errorFragments.length; ++i) {
            if (t.indexOf(errorFragments[i]) >= 0)
                return "error"
        }
        for (let i = 0; i < okFragments.length; ++i) {
            if (t.indexOf(okFragments[i]) >= 0)
                return "ok"
        }
        return "info"
    }

    function kindWord(kind) {
        return kind === "error" ? "Ошибка" : kind === "ok" ? "Готово" : "Сообщение"
    }

    function kindColor(kind) {
        return kind === "error" ? ui.palette.danger : kind === "ok" ? ui.palette.success : ui.palette.accent
    }

    // `details`, when given, is what the log keeps instead of the card's
    // text: the whole of a summarised event.
    function push(text, details) {
        if (text === undefined || text === null || String(text) === "")
            return
        text = String(text)
        const logged = details ? String(details) : text
        const now = new Date()
        const when = Qt.formatTime(now, "HH:mm:ss")
        const day = Qt.formatDate(now, "dd.MM")
        const kind = kindOf(logged)
        unread += 1

        if (historyModel.count > 0 && historyModel.get(0).text === logged) {
            historyModel.setProperty(0, "times", historyModel.get(0).times + 1)
            historyModel.setProperty(0, "when", when)
            historyModel.setProperty(0, "day", day)
        } else {
            historyModel.insert(0, { text: logged, kind: kind, times: 1, when: when, day: day })
            while (historyModel.count > 300)
                historyModel.remove(historyModel.count - 1)
        }

        if (cardModel.count > 0 && cardModel.get(0).text === text) {
            cardModel.setProperty(0, "times", cardModel.get(0).times + 1)
            cardModel.setProperty(0, "when", when)
            return
        }
        cardModel.insert(0, { uid: nextUid, text: text, kind: kind, times: 1, when: when })
        nextUid += 1
        while (cardModel.count > 5)
            cardModel.remove(cardModel.count - 1)
        arrange()
    }

    // One event, its own cards. A controller reports one action in several
    // texts (the service's outcome, then its own; one text per item of a
    // batch); the texts a source gives in one turn of the event loop are one
    // event. A text that another one already says is dropped; the rest make
    // one card per kind, so that an outcome and a side note of another kind
    // are two notices, each headed by its own word. A kind with many texts
    // (a batch) shows its first failure or its last text (the summary), with
    // the whole of it in the log.
    property var pendingEvents: ({})

    function collect(source, text) {
        if (text === undefined || text === null || String(text) === "")
            return
        const texts = pendingEvents[source] || []
        texts.push(String(text))
        pendingEvents[source] = texts
        Qt.callLater(stack.flushEvents)
    }

    function flushEvents() {
        const events = pendingEvents
        pendingEvents = ({})
        for (const source in events)
            pushEvent(events[source])
    }

    function pushEvent(texts) {
        const cards = combine(texts)
        for (let i = 0; i < cards.length; ++i)
            push(cards[i].text, cards[i].details)
    }

    // [{text, details}] for the texts of one event, one per kind, in the
    // order the kinds first came; empty when no text is left.
    function combine(texts) {
        const core = function (t) { return t.replace(/[.\s]+$/, "") }
        let list = []
        for (let i = 0; i < texts.length; ++i) {
            const t = String(texts[i] || "")
            if (t !== "" && list.indexOf(t) < 0)
                list.push(t)
        }
        // A text another one contains is said already.
        list = list.filter(function (t, i) {
            return !list.some(function (o, j) { return j !== i && o.length > t.length && o.indexOf(core(t)) >= 0 })
        })
        const kinds = []
        const byKind = ({})
        for (let i = 0; i < list.length; ++i) {
            const kind = kindOf(list[i])
            if (!byKind[kind]) {
                byKind[kind] = []
                kinds.push(kind)
            }
            byKind[kind].push(list[i])
        }
        return kinds.map(function (kind) {
            const same = byKind[kind]
            if (same.length <= 3)
                return { text: same.join("\n"), details: "" }
            const shown = kind === "error" ? same[0] : same[same.length - 1]
            return {
                text: shown + "\n…и ещё " + (same.length - 1) + " — полностью в журнале уведомлений.",
                details: same.join("\n")
            }
        })
    }

    function markRead() {
        unread = 0
    }

    function clearHistory() {
        historyModel.clear()
        unread = 0
    }

    function removeUid(uid) {
        for (let i = 0; i < cardModel.count; ++i) {
            if (cardModel.get(i).uid === uid) {
                cardModel.remove(i)
                arrange()
                return
            }
        }
    }

    function closeAll() {
        cardModel.clear()
        arrange()
    }

    // Where the cards stand and how many of them: in the bottom-right
    // corner, unless a place to keep clear (NoticeRoom) lies there; then
    // just above it, or in the largest room between such places. Cards that
    // do not fit whole in that room wait under a count, the newest shown,
    // so that the stack never hides the page it stands on; in a room too
    // small for the newest card whole they wait unseen (the bell counts
    // them, the log holds them).
    // Every press on the cards is theirs, so they never stand where a press
    // is meant for something else.
    function arrange() {
        const win = stack.Window.window
        const count = cardModel.count
        if (!win || count === 0) {
            area.shown = count
            return
        }
        const left = win.width - 16 - area.width
        const low = win.height - 16
        const top = reserveTop + 8
        const limit = win.height * 0.7
        const heights = []
        let all = 0
        for (let i = 0; i < count; ++i) {
            const card = cardRepeater.itemAt(i)
            heights.push(card ? card.implicitHeight : 0)
            all += heights[i] + (i > 0 ? 8 : 0)
        }
        const spot = roomFor(Math.min(all, limit), low, top, keptClear(left - 8, left + area.width + 8))
        const room = Math.min(spot.room, limit)
        // The newest cards that fit whole, with the count of the others under them.
        let shown = 0
        let used = 0
        for (let i = 0; i < count; ++i) {
            const next = used + (i > 0 ? 8 : 0) + heights[i]
            const rest = i + 1 < count ? 8 + moreLine.implicitHeight : 0
            if (next + rest > room)
                break
            used = next
            shown = i + 1
        }
        // A card taller than the cards' whole room (a long text) can stand
        // whole nowhere: it scrolls in the room it has, unless that room is
        // too small for its heading and a line. Any other card that does not
        // fit whole in the room left to it (beside a dialog) waits under the
        // bell rather than stand cut, its bottom lines out of sight.
        if (shown === 0 && heights[0] > Math.min(limit, low - top) && room >= stack.sc(56))
            shown = 1
        area.shown = shown
        area.room = room
        area.bottom = spot.bottom
    }

    // The lowest place for cards `want` high whose bottom is at most `low`
    // and whose top is at least `top`, clear of the rectangles; when none
    // takes them all, the one with the most room. {bottom, room}.
    function roomFor(want, low, top, rects) {
        const bottoms = [low]
        for (let i = 0; i < rects.length; ++i) {
            if (rects[i].top - 8 < low)
                bottoms.push(rects[i].top - 8)
        }
        bottoms.sort(function (a, b) { return b - a })
        let best = { bottom: low, room: 0 }
        for (let i = 0; i < bottoms.length; ++i) {
            const b = bottoms[i]
            if (rects.some(function (r) { return r.top - 8 < b && r.bottom + 8 > b }))
                continue
            let ceiling = top
            for (let k = 0; k < rects.length; ++k) {
                if (rects[k].bottom + 8 <= b)
                    ceiling = Math.max(ceiling, rects[k].bottom + 8)
            }
            const room = b - ceiling
            if (room >= want)
                return { bottom: b, room: room }
            if (room > best.room)
                best = { bottom: b, room: room }
        }
        return best
    }

    // The shown places to keep clear that reach into the columns from `from`
    // to `to` of the window, as window rectangles {left, top, right,
    // bottom}. While a dialog shows its buttons, the page beneath it takes
    // no press: only the dialog's places count then. A place counts only in
    // this window's tree: an item is `visible` also while it stands in no
    // window at all (a document's cards made ahead, before they are placed).
    function keptClear(from, to) {
        const overlay = area.parent
        let root = overlay
        while (root && root.parent)
            root = root.parent
        const page = []
        const dialogs = []
        const items = NoticeRoom.items
        for (let i = 0; i < items.length; ++i) {
            const item = items[i]
            if (!item || !item.visible || item.width <= 0 || item.height <= 0)
                continue
            const at = item.mapToItem(null, 0, 0)
            let r = { left: at.x, top: at.y, right: at.x + item.width, bottom: at.y + item.height }
            let inDialog = false
            // The part of it a clipping view (a scrolled page) shows, and the
            // top of its tree, in the same walk.
            let top = item
            for (let a = item.parent; a; a = a.parent) {
                top = a
                if (a === overlay)
                    inDialog = true
                if (a.clip) {
                    const c = a.mapToItem(null, 0, 0)
                    r = { left: Math.max(r.left, c.x), top: Math.max(r.top, c.y),
                          right: Math.min(r.right, c.x + a.width), bottom: Math.min(r.bottom, c.y + a.height) }
                }
            }
            if (top !== root || r.right <= r.left || r.bottom <= r.top)
                continue
            (inDialog ? dialogs : page).push(r)
        }
        return (dialogs.length > 0 ? dialogs : page).filter(function (r) {
            return r.right > from && r.left < to
        })
    }

    Connections {
        target: stack.Window.window
        enabled: cardModel.count > 0
        // Whatever moved since the last frame (a page scrolled, a dialog
        // opened, a text grew) is seen before the next one is drawn.
        function onAfterAnimating() { stack.arrange() }
        function onWidthChanged() { stack.arrange() }
        function onHeightChanged() { stack.arrange() }
    }

    ListModel { id: historyModel }
    ListModel { id: cardModel }

    Popup {
        id: area
        objectName: "noticeCardArea"

        readonly property Item host: parent
        readonly property real hostWidth: stack.Window.window ? stack.Window.window.width : -1
        readonly property real hostHeight: stack.Window.window ? stack.Window.window.height : -1
        // Set by arrange(): how many cards are shown, the room they have and
        // the window line their bottom edge stands on.
        property int shown: 0
        property real room: hostHeight >= 0 ? hostHeight * 0.7 : 600
        property real bottom: (host ? host.height : 0) - 16

        parent: Overlay.overlay
        visible: cardModel.count > 0 && shown > 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        z: 1000
        padding: 0
        width: Math.min(hostWidth >= 0 ? hostWidth - 32 : 480, stack.sc(480))
        // A popup takes every press on itself: its text, its edges and
        // corners, its padding, the gaps between the cards, its buttons.
        // None of them reaches what lies beneath.
        height: Math.min(cardColumn.implicitHeight, room)
        x: (host ? host.width : 0) - width - 16
        y: bottom - height
        // Takes what no card part takes (an edge, a corner, the padding, a
        // gap): a press the popup leaves untaken goes on to the window's
        // other popups, and an open dialog would close on it as on a press
        // outside.
        background: MouseArea {
            objectName: "noticeCardCatch"
            acceptedButtons: Qt.AllButtons
        }
        onWidthChanged: stack.arrange()

        contentItem: Item {
            Flickable {
                id: cardFlick
                objectName: "noticeCardScroll"
                anchors.fill: parent
                clip: true
                // Scrolled by the wheel and the scroll bar, never dragged: a
                // drag over a card selects its text.
                interactive: false
                contentWidth: width
                contentHeight: cardColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                WheelHandler {
                    objectName: "noticeCardWheel"
                    enabled: cardFlick.contentHeight > cardFlick.height
                    onWheel: function (event) {
                        const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                                              : event.angleDelta.y / 120 * stack.sc(60)
                        cardFlick.contentY = Math.max(0, Math.min(cardFlick.contentHeight - cardFlick.height,
                                                                  cardFlick.contentY - step))
                    }
                }

                // A positioner, not a layout: cards come and go while the
                // popup's width follows the text size, and a layout then
                // arranges a card that its repeater has already destroyed.
                Column {
                    id: cardColumn
                    width: cardFlick.width
                    spacing: 8

                    Repeater {
                        id: cardRepeater
                        model: cardModel
                        delegate: Rectangle {
                            id: card
                            required property int index
                            required property int uid
                            required property string text
                            required property string kind
                            required property int times
                            required property string when
                            property real share: 1.0

                            objectName: "noticeCard_" + index
                            // The older cards wait under the count while the room is short.
                            visible: index < area.shown
                            width: cardColumn.width
                            implicitHeight: cardBody.implicitHeight + 24
                            radius: 12
                            color: ui.palette.panel
                            border.width: 2
                            border.color: stack.kindColor(kind)

                            onTimesChanged: life.restart()
                            onImplicitHeightChanged: stack.arrange()

                            Timer {
                                id: timer
                                interval: stack.showMs
                                running: true
                                onTriggered: stack.removeUid(card.uid)
                            }
                            NumberAnimation {
                                id: bar
                                target: card
                                property: "share"
                                from: 1.0
                                to: 0.0
                                duration: stack.showMs
                                running: true
                            }
                            QtObject {
                                id: life
                                function restart() {
                                    timer.restart()
                                    bar.restart()
                                }
                            }

                            Rectangle {
                                x: 2
                                y: 2
                                width: 6
                                height: parent.height - 4
                                radius: 3
                                color: stack.kindColor(card.kind)
                            }
                            Rectangle {
                                objectName: "timeBar"
                                x: 10
                                y: parent.height - 4 - height
                                height: 2
                                width: Math.max(0, card.share * (parent.width - 20))
                                opacity: 0.6
                                color: stack.kindColor(card.kind)
                            }

                            ColumnLayout {
                                id: cardBody
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 20
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2

                                RowLayout {
                                    Layout.fillWidth: true
                                    Layout.rightMargin: stack.sc(28)
                                    spacing: 8

                                    PlainLabel {
                                        objectName: "cardHeading"
                                        Layout.fillWidth: true
                                        text: stack.kindWord(card.kind) + " · " + card.when
                                              + (card.times > 1 ? " · ×" + card.times : "")
                                        color: stack.kindColor(card.kind)
                                        font.pixelSize: stack.sc(11)
                                        font.bold: true
                                    }
                                    // On the top card's heading, beside its close
                                    // button: the cards take no room beyond their own.
                                    Rectangle {
                                        objectName: card.index === 0 ? "closeAllCards" : ""
                                        visible: card.index === 0 && cardModel.count > 1
                                        implicitHeight: stack.sc(28)
                                        implicitWidth: closeAllText.implicitWidth + 24
                                        radius: height / 2
                                        color: ui.palette.panel2
                                        border.width: 1
                                        border.color: ui.palette.line
                                        PlainLabel {
                                            id: closeAllText
                                            anchors.centerIn: parent
                                            text: "Закрыть все (" + cardModel.count + ")"
                                            font.pixelSize: stack.sc(12)
                                            color: ui.palette.text
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            onClicked: stack.closeAll()
                                        }
                                    }
                                }
                                TextEdit {
                                    id: cardText
                                    objectName: "cardText"
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: Math.ceil(implicitWidth)
                                    Layout.rightMargin: stack.sc(28)
                                    text: card.text
                                    readOnly: true
                                    // The area below selects it and copies it; the text
                                    // itself follows no link.
                                    enabled: false
                                    wrapMode: TextEdit.Wrap
                                    color: ui.palette.text
                                    selectionColor: ui.palette.accent
                                    selectedTextColor: ui.palette.accentText
                                    font.pixelSize: stack.sc(14)
                                }
                            }

                            // Selects the text with the mouse and copies it.
                            MouseArea {
                                objectName: "cardTextArea"
                                // Over the text, which is not its parent: the
                                // disabled text would disable it too.
                                x: cardBody.x + cardText.x
                                y: cardBody.y + cardText.y
                                width: cardText.width
                                height: cardText.height
                                cursorShape: Qt.IBeamCursor
                                onPressed: function (mouse) {
                                    forceActiveFocus(Qt.MouseFocusReason)
                                    cardText.cursorPosition = cardText.positionAt(mouse.x, mouse.y)
                                }
                                Keys.onPressed: function (event) {
                                    if (event.matches(StandardKey.Copy)) {
                                        cardText.copy()
                                        event.accepted = true
                                    } else if (event.matches(StandardKey.SelectAll)) {
                                        cardText.selectAll()
                                        event.accepted = true
                                    }
                                }
                                onPositionChanged: function (mouse) {
                                    if (pressed)
                                        cardText.moveCursorSelection(cardText.positionAt(mouse.x, mouse.y),
                                                                     TextEdit.SelectCharacters)
                                }
                                onDoubleClicked: function (mouse) {
                                    cardText.cursorPosition = cardText.positionAt(mouse.x, mouse.y)
                                    cardText.selectWord()
                                }
                            }

                            Rectangle {
                                objectName: "cardClose"
                                anchors.top: parent.top
                                anchors.right: parent.right
                                anchors.margins: 4
                                width: stack.sc(28)
                                height: width
                                radius: width / 2
                                color: closeArea.containsMouse ? ui.palette.panel2 : "transparent"
                                PlainLabel {
                                    anchors.centerIn: parent
                                    text: "✕"
                                    color: ui.palette.muted
                                    font.pixelSize: stack.sc(13)
                                }
                                MouseArea {
                                    id: closeArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: stack.removeUid(card.uid)
                                }
                            }
                        }
                    }

                    // The older cards that wait while the room is short.
                    PlainLabel {
                        id: moreLine
                        objectName: "moreCards"
                        width: cardColumn.width
                        visible: area.shown < cardModel.count
                        horizontalAlignment: Text.AlignRight
                        text: "Ещё " + (cardModel.count - area.shown) + " — в журнале уведомлений"
                        font.pixelSize: stack.sc(12)
                        color: ui.palette.text
                        wrapMode: Text.WordWrap
                        leftPadding: 12
                        rightPadding: 12
                        topPadding: 4
                        bottomPadding: 4
                        // Readable over the page it stands on.
                        Rectangle {
                            z: -1
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            width: Math.min(parent.width, parent.contentWidth + 24)
                            radius: Math.min(height / 2, 14)
                            color: ui.palette.panel2
                            border.width: 1
                            border.color: ui.palette.line
                        }
                    }
                }
            }
        }
    }
}
