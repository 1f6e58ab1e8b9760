import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The program's one window: the header with the client's name, the box
// switcher, six tabs and the bell; below it one page per tab. What a
// controller reports of one event becomes one notification card. Only the documents tab
// is made with the window; every other page, and the scanner wizard, is made
// the first time it is wanted and kept from then on.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    // 0 documents, 1 outgoing, 2 catalog, 3 contacts, 4 stock, 5 settings.
    property int page: 0
    readonly property alias notices: noticeStack
    // Made at the first PIN request.
    property var pinDialog: null
    readonly property alias documentsScreen: edoScreen
    // Null until their page has been made (see makePage).
    readonly property Item outgoing: outgoingLoader.item
    readonly property Item contacts: contactsLoader.item ? contactsLoader.item.panel : null
    readonly property Item settings: settingsLoader.item
    readonly property Item catalogPage: catalogLoader.item
    readonly property Item stockPage: stockLoader.item
    property var scannerWizard: null
    readonly property alias boxSwitcher: boxSwitcher
    readonly property alias noticeBell: noticeBell
    readonly property int documentsCount: (edo.currentBox && edo.currentBox.pending !== undefined)
                                          ? edo.currentBox.pending : edo.pending

    function sc(n) { return Math.round(n * ui.fontScale) }

    function tabText(index) {
        return [
            window.documentsCount > 0 ? "Документы · " + window.documentsCount : "Документы",
            "Исходящие",
            "Номенклатура",
            "Контрагенты",
            stock.loading ? "Остатки ЧЗ · загрузка" : "Остатки ЧЗ",
            "Настройки"
        ][index]
    }

    // Makes the page of a tab if it is not made yet, without showing it;
    // returns the page (the contacts panel for the contacts tab).
    function makePage(index) {
        const loader = [null, outgoingLoader, catalogLoader, contactsLoader, stockLoader, settingsLoader][index]
        if (!loader)
            return index === 0 ? edoScreen : null
        // By file, so that a page's documents are read only when it is made.
        if (!loader.item) {
            const made = [null, ["OutgoingPage.qml", "outgoingPage"], ["CatalogPage.qml", "catalogPage"],
                          ["ContactsPage.qml", "contactsPage"], ["StockPage.qml", "stockPage"],
                          ["EdoClientSettings.qml", "settingsPage"]][index]
            loader.setSource(made[0], { objectName: made[1] })
        }
        return index === 3 ? contacts : loader.item
    }
    onPageChanged: makePage(page)

    // The scanner set-up wizard, held once by the window from its first opening.
    function openScannerWizard() {
        if (!scannerWizard)
            scannerWizard = Qt.createComponent("ScannerWizard.qml").createObject(window.contentItem)
        scannerWizard.open()
    }

    // Hand-overs between tabs: the tab switches first, so that a box
    // question and the form open where the form lives.
    function sendTo(gid) {
        page = 1
        outgoing.startSend(gid)
    }

    function openDocument(docId) {
        page = 0
        edo.open(docId)
    }

    // Beside the accounting program and the mail, never below the minimum.
    width: Math.max(minimumWidth, Math.min(1280, Screen.desktopAvailableWidth - 40))
    height: Math.max(minimumHeight, Math.min(800, Screen.desktopAvailableHeight - 60))
    minimumWidth: 900
    minimumHeight: 560
    visible: true
    title: "Улмар ЭДО " + updates.currentVersion
    color: ui.palette.bg

    header: Rectangle {
        objectName: "windowHeader"
        implicitHeight: window.sc(52)
        color: ui.palette.panel

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: ui.palette.line
        }

        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 10
            spacing: 10

            // Room for the switcher and the tabs: the switcher gives way
            // first (down to 120 scaled), then the tabs narrow their
            // paddings, and last the tabs that do not fit whole go, from the
            // right, into the «Ещё» menu. A caption is never cut. Every width
            // counted here is the same whichever tabs end up shown, so the
            // count never feeds back into itself.
            // The room left by the name, the bell and the spacing between
            // them, the switcher (when shown) and the filler.
            readonly property int fixedItems: (boxSwitcher.visible ? 4 : 3) - (clientName.visible ? 0 : 1)
            readonly property real room: width - (clientName.visible ? clientName.implicitWidth : 0)
                                         - noticeBell.implicitWidth - (fixedItems - 1) * spacing
            // The first tab and «Ещё» stay beside the switcher whatever it
            // wants; the switcher wants the width that names its box whole.
            readonly property real firstTabs: tabs.count > 0 && tabs.itemAt(0)
                ? tabs.itemAt(0).captionWidth + moreTab.captionWidth + 2 * (2 * window.sc(7) + spacing) : 0
            readonly property real switcherWant: boxSwitcher.visible ? boxSwitcher.wholeNameWidth : 0
            // The client's name gives way where the box's name would be cut
            // beside it (a narrow window with a large text).
            readonly property bool nameShown: width - clientName.implicitWidth - noticeBell.implicitWidth
                                              - 4 * spacing - switcherWant - firstTabs >= 0
            readonly property real captions: {
                let sum = 0
                for (let i = 0; i < tabs.count; ++i) {
                    const tab = tabs.itemAt(i)
                    if (tab)
                        sum += tab.captionWidth
                }
                return sum
            }
            // A hidden switcher (no boxes yet) leaves its room to the tabs.
            readonly property real switcherMin: boxSwitcher.visible
                ? Math.max(window.sc(120), Math.min(switcherWant, room - firstTabs)) : 0
            // Each tab shown costs its caption, its padding and one spacing.
            readonly property bool tight: captions + 6 * (window.sc(28) + spacing) > room - switcherMin
            // How many tabs, from the left, are shown; the others are in the
            // menu of the «Ещё» tab.
            readonly property int shownTabs: {
                const pad = 2 * window.sc(7) + spacing
                const rest = room - switcherMin
                if (captions + 6 * pad <= rest)
                    return 6
                let used = moreTab.captionWidth + pad
                for (let i = 0; i < tabs.count; ++i) {
                    const tab = tabs.itemAt(i)
                    const w = (tab ? tab.captionWidth : 0) + pad
                    if (used + w > rest)
                        return i
                    used += w
                }
                return tabs.count
            }
            // The captions of the tabs shown, the «Ещё» tab's included.
            readonly property real shownCaptions: {
                let sum = shownTabs < 6 ? moreTab.captionWidth : 0
                for (let i = 0; i < shownTabs; ++i) {
                    const tab = tabs.itemAt(i)
                    if (tab)
                        sum += tab.captionWidth
                }
                return sum
            }
            readonly property int shownCount: shownTabs + (shownTabs < 6 ? 1 : 0)

            PlainLabel {
                id: clientName
                objectName: "clientName"
                visible: headerRow.nameShown
                text: "Толвекс"
                font.bold: true
                font.pixelSize: window.sc(17)
                color: ui.palette.text
            }
            BoxSwitcher {
                id: boxSwitcher
                objectName: "boxSwitcher"
                Layout.preferredWidth: Math.floor(Math.max(headerRow.switcherMin,
                                                           Math.min(window.sc(400), headerRow.room - headerRow.shownCaptions
                                                                    - headerRow.shownCount * ((headerRow.tight ? 2 * window.sc(7) : window.sc(28))
                                                                                              + headerRow.spacing))))
            }
            Item { Layout.fillWidth: true }
            Repeater {
                id: tabs
                model: 6
                delegate: TabButtonFlat {
                    required property int index
                    objectName: "tab_" + index
                    visible: index < headerRow.shownTabs
                    active: window.page === index
                    tight: headerRow.tight
                    text: window.tabText(index)
                    // The stock tab keeps the width of its longer caption,
                    // so that a load does not shift the tabs under the pointer.
                    reserveText: index === 4 ? "Остатки ЧЗ · загрузка" : ""
                    onClicked: window.page = index
                }
            }
            TabButtonFlat {
                id: moreTab
                objectName: "tabMore"
                visible: headerRow.shownTabs < 6
                // Active while the page shown is in its menu: its width, which
                // the header counts to decide that, must not follow it.
                active: window.page >= headerRow.shownTabs
                steadyWidth: true
                tight: headerRow.tight
                text: "Ещё ▾"
                onClicked: tabMenu.opened ? tabMenu.close() : tabMenu.open()

                Popup {
                    id: tabMenu
                    objectName: "tabMenu"
                    y: moreTab.height + 4
                    x: moreTab.width - width
                    padding: 6
                    focus: true
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    background: Rectangle {
                        color: ui.palette.panel
                        radius: 10
                        border.width: 1
                        border.color: ui.palette.line
                    }
                    contentItem: ColumnLayout {
                        spacing: 2
                        Repeater {
                            model: 6
                            delegate: TabButtonFlat {
                                required property int index
                                objectName: "menuTab_" + index
                                Layout.fillWidth: true
                                visible: index >= headerRow.shownTabs
                                active: window.page === index
                                text: window.tabText(index)
                                onClicked: {
                                    window.page = index
                                    tabMenu.close()
                                }
                            }
                        }
                    }
                }
            }
            NoticeBell {
                id: noticeBell
                objectName: "noticeBell"
                stack: noticeStack
            }
        }
    }

    StackLayout {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        currentIndex: window.page

        EdoScreen {
            id: edoScreen
            objectName: "edoScreen"
            boxSwitcherInside: false
            clientTabs: true
            onWantSend: function (gid) { window.sendTo(gid) }
        }
        Loader { id: outgoingLoader }
        Loader { id: catalogLoader }
        Loader { id: contactsLoader }
        Loader { id: stockLoader }
        Loader { id: settingsLoader }
    }

    Connections {
        target: outgoingLoader.item
        function onOpenDocument(docId) { window.openDocument(docId) }
    }
    Connections {
        target: contactsLoader.item
        function onSendFileTo(gid) { window.sendTo(gid) }
    }

    NoticeStack {
        id: noticeStack
        objectName: "noticeStack"
        // The tabs and the bell stay free.
        reserveTop: window.header ? window.header.height : 0
    }

    // A scanner bound to another device by itself is said, with an undo.
    ScannerRebound {}

    FocusInView { window: window }

    // The first request makes the dialog, which answers every later one itself.
    Connections {
        target: edo
        enabled: window.pinDialog === null
        function onPinRequested(prompt) {
            window.pinDialog = Qt.createComponent("PinDialog.qml").createObject(window.contentItem)
            window.pinDialog.ask(prompt)
        }
    }

    Connections {
        target: edo
        function onMessage(text) { noticeStack.collect("edo", text) }
    }
    Connections {
        target: updates
        function onMessage(text) { noticeStack.collect("updates", text) }
    }
    Connections {
        target: catalog
        function onMessage(text) { noticeStack.collect("catalog", text) }
    }
    Connections {
        target: stock
        function onMessage(text) { noticeStack.collect("stock", text) }
    }
}
