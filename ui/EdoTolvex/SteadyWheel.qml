import QtQuick

// A notch of the mouse wheel moves the page by one fixed step, whatever the
// pace of the notches: the same number of notches takes the page down and
// back up again. Placed on the page's content, under the rows, so that a
// list or a field of its own inside the page takes its wheel first. A touch
// pad keeps the page's own smooth scrolling.
WheelHandler {
    id: handler

    property Flickable flickable: null
    property real step: Math.round(80 * ui.fontScale)

    target: null
    acceptedDevices: PointerDevice.Mouse
    onWheel: function (event) {
        const page = handler.flickable
        if (!page || event.angleDelta.y === 0)
            return
        const top = page.originY
        const bottom = page.originY + Math.max(0, page.contentHeight - page.height)
        page.cancelFlick()
        page.contentY = Math.max(top, Math.min(bottom, page.contentY - event.angleDelta.y / 120 * handler.step))
    }
}
