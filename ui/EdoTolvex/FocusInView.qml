import QtQuick

// The control the keyboard's Tab reaches is scrolled into view, ring and
// all, in every page or list that holds it: a person tabbing down a page
// sees where the focus stands. A control focused by the pointer or by the
// program is left where it is.
QtObject {
    id: watch

    // The window whose focus is followed.
    property var window: null

    function reveal(item) {
        if (!item || !item.visible)
            return
        // Controls tell how the focus came; other items come by Tab alone.
        if (item.focusReason !== undefined && item.focusReason !== Qt.TabFocusReason
                && item.focusReason !== Qt.BacktabFocusReason)
            return
        const margin = Math.round(12 * ui.fontScale)
        for (let view = item.parent; view; view = view.parent) {
            if (view.contentY === undefined || view.cancelFlick === undefined)
                continue
            const at = item.mapToItem(view, 0, 0)
            const top = at.y - margin
            const bottom = at.y + item.height + margin
            let y = view.contentY
            // Its top first when it is taller than the view.
            if (top < 0 || bottom - top > view.height)
                y += top
            else if (bottom > view.height)
                y += bottom - view.height
            y = Math.max(view.originY, Math.min(view.originY + Math.max(0, view.contentHeight - view.height), y))
            if (y !== view.contentY) {
                view.cancelFlick()
                view.contentY = y
            }
        }
    }

    property Connections follow: Connections {
        target: watch.window
        function onActiveFocusItemChanged() {
            watch.reveal(watch.window.activeFocusItem)
        }
    }
}
