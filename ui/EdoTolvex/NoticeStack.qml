import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one notification stack of the window: every controller message
// becomes a card in the bottom-right corner for `showMs` and an entry of
// the log, which keeps the last 300 notices of the run. The kind of a
// notice is read from its words.
Item {
    id: stack

    property int showMs: 5000
    readonly property alias history: historyModel
    readonly property alias cards: cardModel
    property int unread: 0
    property int nextUid: 1
    readonly property alias cardArea: area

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
        "не удаётся", "не нашл", "не нашёл", "недопустим", "не совпадает", "не знает", "не понят",
        "непонятн", "неожиданн", "не введён", "не учтен", "не начат", "не поставлен", "не отменен",
        "не разблокирован", "не посчитал", "не годится", "не распознан", "кода нет в документе", "не задан",
        "такого товара в документе нет", "превышено", "уже отсканирован"
    ]
    readonly property var okFragments: [
        "готово", "подключено", "выложен", "успешн", "принят", "подписан", "отправлен", "сохранен", "сохранён",
        "пройден"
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
    }

    // One event, one card. A controller reports one action in several
    // texts (the service's outcome, then its own; one text per item of a
    // batch); the texts a source gives in one turn of the event loop are one
    // event: a text that another one already says is dropped, a few are
    // shown together, and a batch shows its last text (the summary) and its
    // first error, with the whole of it in the log.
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
        const event = combine(texts)
        if (event)
            push(event.text, event.details)
    }

    // {text, details} for the texts of one event; null when none is left.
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
        if (list.length === 0)
            return null
        if (list.length <= 3)
            return { text: list.join("\n"), details: "" }
        const last = list[list.length - 1]
        const shown = []
        for (let i = 0; i < list.length - 1; ++i) {
            if (kindOf(list[i]) === "error") {
                shown.push(list[i])
                break
            }
        }
        shown.push(last)
        return {
            text: shown.join("\n") + "\n…и ещё " + (list.length - shown.length) + " — полностью в журнале уведомлений.",
            details: list.join("\n")
        }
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
                return
            }
        }
    }

    function closeAll() {
        cardModel.clear()
    }

    // Whether a control of the page or of an open popup lies at this point
    // of the window, under the cards: a press there is the control's, not
    // the card text's.
    function controlAt(x, y) {
        const window = stack.Window.window
        return window ? hitAt(window.contentItem.parent, x, y) === "control" : false
    }

    // Something that takes a press, and is meant to: a button, a check box
    // or switch, a mouse area, a text field or selectable text, a slider,
    // a drop-down list.
    function isControl(item) {
        return item.checkable !== undefined || item.acceptedButtons !== undefined
            || (item.cursorPosition !== undefined && (item.readOnly === false || item.selectByMouse === true))
            || item.stepSize !== undefined || item.displayText !== undefined || takesTaps(item)
    }

    // An item that a tap handler of its own makes clickable (a table row, a
    // chip): the handler is among the item's resources, not its children.
    function takesTaps(item) {
        const handlers = item.resources
        for (let i = 0; handlers && i < handlers.length; ++i) {
            if (handlers[i] instanceof TapHandler && handlers[i].enabled)
                return true
        }
        return false
    }

    // What would take a press at the window point (x, y) below the cards,
    // searched like the window delivers it, from the top-most item down:
    // "control", "blocked" (by a popup's body or a modal popup's shade,
    // which take every press), or "" (nothing there takes it).
    function hitAt(item, x, y) {
        if (!item || !item.visible || item === area.contentItem.parent)
            return ""
        const at = item.mapFromItem(null, x, y)
        const inside = at.x >= 0 && at.y >= 0 && at.x < item.width && at.y < item.height
        if (item.clip && !inside)
            return ""
        const kids = []
        for (let i = 0; i < item.children.length; ++i)
            kids.push({ item: item.children[i], order: i })
        kids.sort(function (a, b) { return b.item.z - a.item.z || b.order - a.order })
        for (const kid of kids) {
            const found = hitAt(kid.item, x, y)
            if (found !== "")
                return found
        }
        if (!inside)
            return ""
        if (isControl(item))
            return item.enabled ? "control" : "blocked"
        // A popup's body, or the shade of a modal one, directly on the
        // window's overlay.
        if (item.parent === area.parent)
            return "blocked"
        return ""
    }

    ListModel { id: historyModel }
    ListModel { id: cardModel }

    Popup {
        id: area
        objectName: "noticeCardArea"

        readonly property Item host: parent
        readonly property real hostWidth: stack.Window.window ? stack.Window.window.width : -1
        readonly property real hostHeight: stack.Window.window ? stack.Window.window.height : -1
        // The height the cards take above the area's bottom edge.
        readonly property real shownHeight: Math.min(cardColumn.implicitHeight,
                                                     hostHeight >= 0 ? hostHeight * 0.7 : 600)

        parent: Overlay.overlay
        visible: cardModel.count > 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        z: 1000
        padding: 0
        width: Math.min(hostWidth >= 0 ? hostWidth - 32 : 480, stack.sc(480))
        // A popup takes every press on itself, so the popup covers nothing:
        // the cards hang above its bottom edge, and only their text, their
        // close buttons and the "close all" pill take a click. A click
        // anywhere else on a card reaches the page under it.
        height: 0
        x: (host ? host.width : 0) - width - 16
        y: (host ? host.height : 0) - 16
        background: Item {}

        contentItem: Item {
            Flickable {
                id: cardFlick
                objectName: "noticeCardScroll"
                width: parent.width
                height: area.shownHeight
                y: -height
                clip: true
                // Never dragged: a dragging view takes every press in its
                // room, the gaps between the cards and their empty parts
                // included, and those presses belong to the page beneath.
                // Cards taller than their room scroll by the wheel and by
                // the scroll bar.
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
                            width: cardColumn.width
                            implicitHeight: cardBody.implicitHeight + 24
                            radius: 12
                            color: ui.palette.panel
                            border.width: 2
                            border.color: stack.kindColor(kind)

                            onTimesChanged: life.restart()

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
                                    // button: it lies only where the cards lie, and a
                                    // press above the cards is the page's.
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
                                        // A press over a control of the page or of a
                                        // dialog is that control's.
                                        MouseArea {
                                            anchors.fill: parent
                                            onPressed: function (mouse) {
                                                const at = mapToItem(null, mouse.x, mouse.y)
                                                mouse.accepted = !stack.controlAt(at.x, at.y)
                                            }
                                            onClicked: stack.closeAll()
                                        }
                                    }
                                }
                                TextEdit {
                                    id: cardText
                                    objectName: "cardText"
                                    // As wide as its text: the rest of the card lets clicks through.
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: Math.ceil(implicitWidth)
                                    Layout.rightMargin: stack.sc(28)
                                    text: card.text
                                    readOnly: true
                                    // Takes no press itself (a text edit takes every press,
                                    // for its links): the area below selects it and copies
                                    // it, and leaves a press over a control to that control.
                                    enabled: false
                                    wrapMode: TextEdit.Wrap
                                    color: ui.palette.text
                                    selectionColor: ui.palette.accent
                                    selectedTextColor: ui.palette.accentText
                                    font.pixelSize: stack.sc(14)
                                }
                            }

                            // The text is selected and copied where it lies over
                            // nothing that takes a press; over a control of the
                            // page or of an open dialog (a button, a field) the
                            // press goes to that control.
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
                                    const at = mapToItem(null, mouse.x, mouse.y)
                                    if (stack.controlAt(at.x, at.y)) {
                                        mouse.accepted = false
                                        return
                                    }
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
                }
            }
        }
    }
}
