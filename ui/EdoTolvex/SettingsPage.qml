import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A scrolling settings section: the cards declared inside stand in one
// column as wide as the view, so that nothing scrolls sideways. Another
// text size keeps in view what was in view: the card at the top of the
// view stands at the same place of the view after the cards have grown or
// shrunk, instead of the page keeping its old offset into a column of
// another height.
ScrollView {
    id: view

    default property alias content: column.data

    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    // The card that stood at the top of the view when the text size began
    // to change, how far into it (a share of its height) the view began,
    // and the frames drawn since the last change.
    QtObject {
        id: kept
        property Item card: null
        property real share: 0
        property int frames: 0
    }

    function cardAt(y) {
        for (let i = 0; i < column.children.length; ++i) {
            const card = column.children[i]
            if (card.visible && card.height > 0 && card.y <= y && y < card.y + card.height + column.spacing)
                return card
        }
        return null
    }

    function keepCard() {
        const flick = view.contentItem
        if (!kept.card || !flick)
            return
        const bottom = Math.max(0, flick.contentHeight - flick.height)
        const y = Math.max(0, Math.min(bottom, kept.card.y + kept.share * kept.card.height))
        if (Math.abs(flick.contentY - y) >= 0.5)
            flick.contentY = y
    }

    // Taken before the column lays out at the new size: the scale's change
    // comes before the layout's. Changes in a row (a slider dragged) keep
    // the card of the first.
    Connections {
        target: ui
        function onFontScaleChanged() {
            kept.frames = 0
            if (kept.card)
                return
            const flick = view.contentItem
            const card = flick && flick.contentY > 0 ? view.cardAt(flick.contentY) : null
            if (card) {
                kept.card = card
                kept.share = (flick.contentY - card.y) / Math.max(1, card.height)
            }
        }
    }
    // The column lays out over the next frames (a wrapped text takes its
    // height a turn later): the card is put back before each of them, until
    // a few have passed without another change or the person scrolls.
    Connections {
        target: view.Window.window
        enabled: kept.card !== null
        function onAfterAnimating() {
            view.keepCard()
            if (++kept.frames > 12)
                kept.card = null
            else
                view.Window.window.update()
        }
    }
    Connections {
        target: view.contentItem
        enabled: kept.card !== null
        function onMovementStarted() { kept.card = null }
    }

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: 14

        SteadyWheel {
            flickable: view.contentItem
            onWheel: kept.card = null
        }
    }
}
