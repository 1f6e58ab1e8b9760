pragma Singleton
import QtQuick

// The places the notification cards stand clear of: the buttons a person
// must be able to press while a card is shown, such as a dialog's own
// buttons and the page's signing and sending buttons. Such an item puts
// itself here through KeepClearOfNotices; the stack reads the list each
// frame it shows cards, so an item counts only while it is shown.
QtObject {
    property var items: []

    function keepClear(item) {
        if (item && items.indexOf(item) < 0)
            items = items.filter(function (i) { return i }).concat([item])
    }

    function release(item) {
        items = items.filter(function (i) { return i && i !== item })
    }
}
