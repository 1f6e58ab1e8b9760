import QtQuick
import QtQuick.Controls

// The contacts tab: the address book of the current box in a page that
// scrolls. The first visit loads the book, also when the page is made while
// its tab is already shown.
ScrollView {
    id: contactsPage
    objectName: "contactsPage"

    readonly property alias panel: contactsPanel

    signal sendFileTo(string gid)

    function firstVisit() {
        if (visible && !contactsPanel.loaded)
            contactsPanel.reload()
    }

    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    onVisibleChanged: firstVisit()
    Component.onCompleted: firstVisit()

    Item {
        width: contactsPage.availableWidth
        implicitHeight: contactsPanel.implicitHeight + 28

        SteadyWheel { flickable: contactsPage.contentItem }

        EdoContactsPanel {
            id: contactsPanel
            objectName: "contactsPanel"
            x: 14
            y: 14
            width: parent.width - 28
            onSendFileTo: function (gid) { contactsPage.sendFileTo(gid) }
        }
    }
}
