import QtQuick
import QtQuick.Controls

// The look of the receiving screen's dialogs: modal, centred on the window,
// closed by Escape or a press outside, no wider than the window less 40.
// The notification cards stand clear of its row of buttons.
Popup {
    id: dialog

    property int designWidth: 640
    property int designHeight: 0
    // The dialog's own row of buttons.
    property Item buttons: null

    function sc(n) { return Math.round(n * ui.fontScale) }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width - 40 : sc(designWidth), sc(designWidth))
    height: designHeight > 0 ? Math.min(parent ? parent.height - 40 : sc(designHeight), sc(designHeight))
                             : implicitHeight
    padding: 18

    KeepClearOfNotices { target: dialog.buttons }

    background: Rectangle {
        color: ui.palette.panel
        radius: 14
        border.width: 1
        border.color: ui.palette.line
    }
}
