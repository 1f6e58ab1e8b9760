import QtQuick

// Keeps the notification cards off `target` while it is shown: put it beside
// a dialog's row of buttons or a page's signing button.
QtObject {
    property Item target: null
    property Item kept: null

    function keep() {
        if (kept === target)
            return
        if (kept)
            NoticeRoom.release(kept)
        kept = target
        if (kept)
            NoticeRoom.keepClear(kept)
    }

    onTargetChanged: keep()
    Component.onCompleted: keep()
    Component.onDestruction: {
        if (kept)
            NoticeRoom.release(kept)
    }
}
