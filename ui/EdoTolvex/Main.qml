import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The program's one window: the header with the client's name, the box
// switcher, six tabs and the bell; below it one page per tab. Every
// controller's message becomes a notification card.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    // 0 documents, 1 outgoing, 2 catalog, 3 contacts, 4 stock, 5 settings.
    property int page: 0
    readonly property alias notices: noticeStack
    readonly property alias pinDialog: pinDialog
    readonly property alias documentsScreen: edoScreen
    readonly property alias outgoing: outgoingPage
    readonly property alias contacts: contactsPanel
    readonly property alias settings: settingsPage
    readonly property alias scannerWizard: scannerWizard
    readonly property alias boxSwitcher: boxSwitcher
    readonly property alias noticeBell: noticeBell
    readonly property alias catalogPage: catalogPage
    readonly property alias stockPage: stockPage
    readonly property int documentsCount: (edo.currentBox && edo.currentBox.pending !== undefined)
                                          ? edo.currentBox.pending : edo.pending

    function sc(n) { return Math.round(n * ui.fontScale) }

    function openScannerWizard() {
        scannerWizard.open()
    }

    // Hand-overs between tabs: the tab switches first, so that a box
    // question and the form open where the form lives.
    function sendTo(gid) {
        page = 1
        outgoingPage.startSend(gid)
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
            // paddings, and last their captions are cut.
            readonly property real room: width - clientName.implicitWidth - noticeBell.implicitWidth - 9 * spacing
            readonly property real captions: {
                let sum = 0
                for (let i = 0; i < tabs.count; ++i) {
                    const tab = tabs.itemAt(i)
                    if (tab)
                        sum += tab.captionWidth
                }
                return sum
            }
            readonly property real switcherMin: window.sc(120)
            readonly property bool tight: captions + 6 * window.sc(28) > room - switcherMin
            // One cap for all captions, as wide as the room allows: short
            // captions stay whole and leave their share to the long ones.
            readonly property real tabTextCap: {
                let rest = room - switcherMin - 6 * window.sc(14)
                if (captions <= rest)
                    return 0
                const widths = []
                for (let i = 0; i < tabs.count; ++i) {
                    const tab = tabs.itemAt(i)
                    widths.push(tab ? tab.captionWidth : 0)
                }
                widths.sort((a, b) => a - b)
                for (let i = 0; i < widths.length; ++i) {
                    const share = rest / (widths.length - i)
                    if (widths[i] > share)
                        return Math.max(window.sc(30), Math.floor(share))
                    rest -= widths[i]
                }
                return 0
            }

            Label {
                id: clientName
                objectName: "clientName"
                text: "Толвекс"
                font.bold: true
                font.pixelSize: window.sc(17)
                color: ui.palette.text
            }
            BoxSwitcher {
                id: boxSwitcher
                objectName: "boxSwitcher"
                Layout.preferredWidth: Math.floor(Math.max(headerRow.switcherMin,
                                                           Math.min(window.sc(400), headerRow.room - headerRow.captions
                                                                    - 6 * window.sc(headerRow.tight ? 14 : 28))))
            }
            Item { Layout.fillWidth: true }
            Repeater {
                id: tabs
                model: 6
                delegate: TabButtonFlat {
                    required property int index
                    objectName: "tab_" + index
                    active: window.page === index
                    tight: headerRow.tight
                    maxTextWidth: headerRow.tabTextCap
                    text: [
                        window.documentsCount > 0 ? "Документы · " + window.documentsCount : "Документы",
                        "Исходящие",
                        "Номенклатура",
                        "Контрагенты",
                        stock.loading ? "Остатки ЧЗ · загрузка" : "Остатки ЧЗ",
                        "Настройки"
                    ][index]
                    onClicked: window.page = index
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
        OutgoingPage {
            id: outgoingPage
            objectName: "outgoingPage"
            onOpenDocument: function (docId) { window.openDocument(docId) }
        }
        CatalogPage {
            id: catalogPage
            objectName: "catalogPage"
        }
        ScrollView {
            id: contactsPage
            objectName: "contactsPage"
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            onVisibleChanged: {
                if (visible && !contactsPanel.loaded)
                    contactsPanel.reload()
            }

            EdoContactsPanel {
                id: contactsPanel
                objectName: "contactsPanel"
                x: 14
                y: 14
                width: contactsPage.availableWidth - 28
                onSendFileTo: function (gid) { window.sendTo(gid) }
            }
        }
        StockPage {
            id: stockPage
            objectName: "stockPage"
        }
        EdoClientSettings {
            id: settingsPage
            objectName: "settingsPage"
        }
    }

    NoticeStack {
        id: noticeStack
        objectName: "noticeStack"
    }

    PinDialog {
        id: pinDialog
    }

    // The scanner set-up wizard, held once by the window.
    ScannerWizard {
        id: scannerWizard
    }

    Connections {
        target: edo
        function onMessage(text) { noticeStack.push(text) }
    }
    Connections {
        target: updates
        function onMessage(text) { noticeStack.push(text) }
    }
    Connections {
        target: catalog
        function onMessage(text) { noticeStack.push(text) }
    }
    Connections {
        target: stock
        function onMessage(text) { noticeStack.push(text) }
    }
}
