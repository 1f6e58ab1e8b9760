import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The documents tab: the incoming list while no document is open, the
// receiving screen of the open document otherwise. The screen keeps only
// view state; everything it shows comes from the "edo" object. Row buttons
// that call the controller run through the screen's functions a moment
// later, so that the list the call rebuilds never destroys the running
// delegate. The list is read once the window's first frame is out; until
// then the list says that it is loading. The open document's cards and the
// dialogs are made at their first use.
Item {
    id: screen

    property bool clientTabs: false
    property bool boxSwitcherInside: true
    property string docFilter: ""
    property int wizardLine: -2

    // Each list is read once per change; rows read their record by index.
    readonly property var docs: edo.documents
    readonly property var files: edo.incomingFiles
    readonly property var boxList: edo.boxes
    // A document's lines and discrepancies are many: rows in view read their own by index.
    readonly property int lineCount: edo.lineCount
    readonly property int discrepancyCount: edo.discrepancyCount
    readonly property var header: edo.header
    readonly property var lastScan: edo.lastScan
    readonly property bool answerable: isWaiting(header.status || "")
    // The document shown, 0 for the list: a document opens at its top,
    // however far the list was scrolled. A number, so that a change of the
    // same document's receipt (its header read again) does not count.
    readonly property real shownDocument: edo.opened ? (header.docId || 0) : 0
    onShownDocumentChanged: if (shownDocument) page.contentY = 0

    readonly property bool needsSetup: {
        if (!edo.signerReady)
            return true
        for (let i = 0; i < boxList.length; ++i) {
            if ((boxList[i].inn || "") !== "" || (boxList[i].boxId || "") !== "")
                return false
        }
        return true
    }
    // The tiles' counts, made by the controller with the list.
    readonly property var todo: edo.documentsLoaded ? edo.todo : { answer: 0, urgent: 0, unsent: 0, undelivered: 0 }
    readonly property string filterTitle: ({
        "answer": "ждут вашего ответа", "files": "файлы на подпись", "unsent": "подпись не ушла",
        "undelivered": "товар не в каталоге"
    })[docFilter] || ""
    // A tile's rows are made by the controller with the list; reading docs
    // here takes them anew at every change of the list.
    readonly property var filteredDocs: {
        if (docFilter === "")
            return docs
        if (docFilter === "files" || !docs)
            return []
        return edo.tileDocuments(docFilter)
    }
    readonly property alias page: page
    // The open document's cards made ahead and not yet shown, or null.
    readonly property var cardsMadeAhead: cardsAhead.made
    // Null until their first use (see dialog).
    property var setupWizard: null
    property var mapDialog: null
    property var printDialog: null
    property var invoiceDialog: null
    property var unmappedSignDialog: null
    property var rejectDialog: null
    property var unsavedCloseDialog: null

    signal wantSend(string gid)

    function sc(n) { return Math.round(n * ui.fontScale) }

    // The boxes an answer can go out from, by id: the switched-on
    // connections. A document of any other account (loaded from a file, its
    // connection removed or switched off) offers no refusal.
    readonly property var answeringBoxes: {
        const ids = {}
        for (let i = 0; i < boxList.length; ++i)
            ids[boxList[i].id] = true
        return ids
    }
    function canAnswer(operatorId) {
        return answeringBoxes[operatorId || ""] === true
    }

    function isWaiting(status) {
        return status === "received" || status === "to_accept" || status === "discrepancy"
    }

    // The dialog of that name ("setupWizard", "mapDialog", "printDialog",
    // "invoiceDialog", "unmappedSignDialog", "rejectDialog"), made when it is
    // first wanted.
    function dialog(name) {
        if (!screen[name]) {
            const file = {
                setupWizard: "EdoSetupWizard.qml", mapDialog: "EdoMapDialog.qml", printDialog: "EdoPrintDialog.qml",
                invoiceDialog: "EdoInvoiceDialog.qml", unmappedSignDialog: "EdoUnmappedSignDialog.qml",
                rejectDialog: "EdoRejectDialog.qml", unsavedCloseDialog: "EdoUnsavedCloseDialog.qml"
            }[name]
            screen[name] = Qt.createComponent(file).createObject(screen)
        }
        return screen[name]
    }

    // The list's first reading, asked for once, after the first frame; a
    // controller busy at that moment reads it when its call has ended.
    property bool listAsked: false
    function readList() {
        edo.loadDocuments()
    }
    Connections {
        target: screen.Window.window
        enabled: !screen.listAsked && !edo.documentsLoaded
        function onAfterAnimating() {
            screen.listAsked = true
            Qt.callLater(screen.readList)
        }
    }

    function sendTo(gid) {
        if (clientTabs)
            wantSend(gid)
    }

    function dayWord(days) {
        if (days % 10 === 1 && days % 100 !== 11)
            return "день"
        if (days % 10 >= 2 && days % 10 <= 4 && (days % 100 < 10 || days % 100 >= 20))
            return "дня"
        return "дней"
    }

    function deadlineText(d) {
        if (d.overdue)
            return "срок ответа прошёл " + d.deadline
        if (d.hoursLeft < 0)
            return ""
        if (d.hoursLeft < 24)
            return "ответить сегодня — осталось " + d.hoursLeft + " ч"
        const days = d.daysLeft !== undefined ? d.daysLeft : Math.floor(d.hoursLeft / 24)
        return "ответить до " + d.deadline + " — " + days + " " + dayWord(days)
    }

    // Row actions, run after the click handler has returned.
    function later(fn) {
        Qt.callLater(fn)
    }
    function openDocument(docId) { later(function () { edo.open(docId) }) }
    function resendSignature(docId) { later(function () { edo.resendSignature(docId) }) }
    function deliverSigned(docId) { later(function () { edo.deliverSigned(docId) }) }
    function rejectFromList(docId) {
        later(function () {
            edo.open(docId)
            if (!edo.opened)
                return
            const reject = dialog("rejectDialog")
            reject.fromList = true
            reject.show()
        })
    }
    function openIncomingFile(id) { later(function () { edo.openIncomingFile(id) }) }
    function showIncomingFile(id) { later(function () { edo.showIncomingFile(id) }) }
    function answerIncomingFile(id, sign, reason) {
        later(function () { edo.answerIncomingFile(id, sign, reason) })
    }
    function openTransportPdf(row) { later(function () { edo.openTransportPdf(row) }) }
    function answerTransport(row, accept, reason, done) {
        later(function () {
            if (edo.answerTransport(row, accept, reason) && done)
                done()
        })
    }

    // Scans reach the open document only here, and only when the controller
    // asks for them: a doubtful decode never enters reconciliation.
    Connections {
        target: scanner
        function onCodeScanned(scan) {
            if (!edo.wantsScan())
                return
            if (!scan || scan.data === undefined || scan.data === null || String(scan.data) === "")
                return
            // Said on the screen, never dropped in silence.
            if (scan.suspect === true) {
                edo.refuseScan(String(scan.data), scan.warning ? String(scan.warning) : "")
                return
            }
            edo.feedScan(String(scan.data))
        }
    }

    Flickable {
        id: page
        objectName: "edoPage"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 28
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // A page scrolled to its end stays at its end when what it holds
        // or the window changes height (a card wraps at another width, rows
        // are measured, the text grows).
        property bool atEnd: false
        function keepEnd() {
            if (atEnd)
                contentY = Math.max(0, contentHeight - height)
        }
        onContentYChanged: atEnd = contentHeight > height && contentY >= contentHeight - height - 1
        onContentHeightChanged: keepEnd()
        onHeightChanged: keepEnd()

        ColumnLayout {
            id: column
            y: 14
            width: page.width
            spacing: 14

            SteadyWheel { flickable: page }

            EdoIncomingCard {
                screen: screen
                visible: !edo.opened
            }
            // The incoming files card, made when the first file is listed.
            // A card in a loader keeps the side margins it has in the column.
            Loader {
                id: filesLoader
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: !edo.opened && screen.files.length > 0
                         && (screen.docFilter === "" || screen.docFilter === "files")
                function make() {
                    if (visible && !item)
                        setSource("EdoFilesCard.qml", { screen: screen })
                }
                onVisibleChanged: make()
                Component.onCompleted: make()
            }
            // The waybills card, made at its first showing.
            Loader {
                id: waybillsLoader
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: !edo.opened && item !== null && item.shown
            }
            // The open document's cards, made once and kept. An opening
            // draws them first when they stand whole: a row of buttons takes
            // the height of a new width a turn after the layout gives it that
            // width, and until then its buttons would be drawn over what lies
            // below (at the first opening every row has a new width). Once
            // drawn whole they stay drawn; a row that never settled would not
            // keep the document from view for long.
            Item {
                id: openedCards
                objectName: "openedCards"
                Layout.fillWidth: true
                implicitWidth: item !== null ? item.implicitWidth : 0
                implicitHeight: item !== null ? item.implicitHeight : 0
                visible: edo.opened
                // The cards, once in place here.
                property var item: null
                property bool drawnWhole: false
                property int framesWaited: 0
                opacity: drawnWhole || (item !== null && item.rowsSettled) ? 1 : 0
                onVisibleChanged: {
                    drawnWhole = false
                    framesWaited = 0
                }
                Connections {
                    target: openedCards.Window.window
                    enabled: openedCards.visible && !openedCards.drawnWhole
                    // Checked before each frame, once a frame has been laid
                    // out with the cards shown; frames are asked for until then.
                    function onAfterAnimating() {
                        const cards = openedCards
                        ++cards.framesWaited
                        if ((cards.framesWaited >= 2 && cards.item !== null && cards.item.rowsSettled)
                                || cards.framesWaited > 30)
                            cards.drawnWhole = true
                        else
                            cards.Window.window.update()
                    }
                }
                // The cards take the column's width, which this item fills.
                // This item has no width until the column first lays it out,
                // after the opening: bound to it, the cards made ahead at
                // the column's width would be laid out at no width and then
                // at that width again, within the opening's first frame.
                function place(cards) {
                    cards.parent = openedCards
                    cards.width = Qt.binding(function () { return column.width })
                    cards.height = Qt.binding(function () { return openedCards.height })
                    item = cards
                }
                // The cards made ahead, finished at once if they are not yet,
                // or made now.
                function make() {
                    if (!edo.opened || item !== null)
                        return
                    const ahead = cardsAhead.take()
                    if (ahead) {
                        place(ahead)
                        return
                    }
                    const cards = cardsAhead.component().createObject(openedCards, { screen: screen })
                    if (cards)
                        place(cards)
                }
                Component.onCompleted: make()
                Connections {
                    target: edo
                    function onReceiptChanged() { openedCards.make() }
                }
            }
        }
    }

    // The open document's cards made ahead, a slice at a time between
    // frames, once the list is read and while no document is open: the
    // first opening then costs the window no more than any other. Made
    // ahead, they stand in no window, at the column's width then: their
    // layouts, texts and first rows are laid out at the width the page gives
    // them, not at the opening.
    QtObject {
        id: cardsAhead
        property var incubator: null
        property var cardsComponent: null
        // The cards' parent while they are made: an item of no window.
        property Item holder: Item {}

        function component() {
            if (!cardsComponent)
                cardsComponent = Qt.createComponent("EdoDocumentCards.qml")
            return cardsComponent
        }
        // The cards once made ahead, until an opening takes them.
        property var made: null
        function begin() {
            if (incubator !== null || openedCards.item !== null || edo.opened
                    || component().status !== Component.Ready)
                return
            const making = component().incubateObject(holder, { screen: screen, width: column.width },
                                                      Qt.Asynchronous)
            incubator = making
            if (making === null)
                return
            if (making.status === Component.Ready)
                ready(making.object)
            else
                making.onStatusChanged = function (status) {
                    if (status === Component.Ready && cardsAhead.incubator === making)
                        cardsAhead.ready(making.object)
                }
        }
        // Made, the cards make ahead the rows of their lists that the page
        // shows first.
        function ready(cards) {
            made = cards
            cards.prepareRows(page.height)
        }
        // The cards made ahead, finished at once if they are not yet; null
        // when none were begun.
        function take() {
            if (incubator === null)
                return null
            if (incubator.status === Component.Loading)
                incubator.forceCompletion()
            const cards = incubator.status === Component.Ready ? incubator.object : null
            incubator = null
            made = null
            return cards
        }
    }
    // The cards are begun after the first frame that follows the list's reading.
    Connections {
        target: screen.Window.window
        enabled: edo.documentsLoaded && !edo.opened && openedCards.item === null && cardsAhead.incubator === null
        function onAfterAnimating() { Qt.callLater(cardsAhead.begin) }
    }

    // Shows or hides the waybills card; the first showing fetches the list.
    function toggleWaybills() {
        if (!waybillsLoader.item)
            waybillsLoader.setSource("EdoWaybillsCard.qml", { screen: screen })
        const waybillsCard = waybillsLoader.item
        waybillsCard.shown = !waybillsCard.shown
        if (waybillsCard.shown && waybillsCard.list.length === 0)
            waybillsCard.reload()
    }

}
