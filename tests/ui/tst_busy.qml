import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// While the background poll runs (held 3 s by the EDO Lite stand-in), the
// screens never open blank: the printed form, the invoice and the box's
// requisites answer from what the controller holds, with no "wait" notice,
// and a list that needs the service says that it waits and fills by itself
// once the poll is over.
TestCase {
    id: testCase
    name: "Busy"
    when: windowShown

    property var main: null
    property var notices: []

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    function start(extra) {
        verify(fixture.start(Object.assign({
            edoLite: true,
            documents: [{ number: "P-1", kind: "plain", goods: "Носки спортивные" }],
            items: [{ name: "Носки спортивные", sku: "SOCK-1", unitOkei: "715", vatRate: "10%" }],
        }, extra || {})))
        notices = []
        edo.message.connect(function (t) { testCase.notices.push(t) })
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null, { width: 1280, height: 800 })
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 2000)
    }

    // The first shown item of that name under the item.
    function shown(item, name) {
        if (item.objectName === name && item.visible && item.width > 0)
            return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = shown(children[i], name)
            if (found)
                return found
        }
        return null
    }

    function holdThePoll() {
        fixture.holdPoll(3000)
        edo.poll()
        verify(edo.busy)
    }

    function waits() {
        return notices.filter(function (t) { return t.startsWith("Подождите") })
    }

    function openDocument() {
        edo.open(fixture.documentId("P-1"))
        tryVerify(function () { return edo.opened })
        tryVerify(function () { return findChild(main.documentsScreen, "printForm") !== null })
        waitForRendering(main.contentItem, 500)
    }

    function press(name) {
        const button = findChild(main.documentsScreen, name)
        verify(button, name)
        const page = main.documentsScreen.page
        page.contentY = Math.max(0, Math.min(button.mapToItem(page.contentItem, 0, 0).y - 40,
                                             page.contentHeight - page.height))
        waitForRendering(main.contentItem, 300)
        mouseClick(button)
    }

    function test_printedFormAndInvoiceDuringThePoll() {
        start()
        openDocument()
        holdThePoll()

        press("printForm")
        const print = main.documentsScreen.printDialog
        tryVerify(function () { return print && print.opened })
        verify(print.html.indexOf("P-1") >= 0, "the form of the open document")
        verify(print.html.indexOf("Носки спортивные") >= 0)
        print.close()

        press("invoice")
        const invoice = main.documentsScreen.invoiceDialog
        tryVerify(function () { return invoice && invoice.opened })
        compare(invoice.d.number, "P-1")
        verify((invoice.d.seller || "") !== "", "the seller is known")
        compare(findChild(invoice.contentItem, "invoiceNumber").text, "P-1")
        invoice.close()

        verify(edo.busy, "all of it answered while the poll ran")
        compare(waits(), [])
        tryVerify(function () { return !edo.busy }, 15000)
    }

    function test_requisitesTooltipDuringThePoll() {
        start()
        main.page = 5
        tryVerify(function () { return main.settings !== null })
        let copy = null
        tryVerify(function () {
            copy = main.settings.edoSettings ? shown(main.settings.edoSettings, "opCopyRequisites") : null
            return copy !== null
        }, 5000)
        holdThePoll()
        const flick = main.settings.edoSettings.contentItem
        flick.contentY = Math.max(0, copy.mapToItem(flick.contentItem, 0, 0).y - 40)
        waitForRendering(main.contentItem, 300)
        mouseMove(copy, copy.width / 2, copy.height / 2)
        tryVerify(function () {
            const found = fixture.textItems(main, "Идентификатор участника ЭДО: 2LT-9a1")
            return found.length > 0
        }, 2000, "the tooltip shows the box's requisites")
        verify(edo.busy)
        compare(waits(), [])
        compare(edo.edoRequisitesText("lite").split("\n").pop(), "Идентификатор участника ЭДО: 2LT-9a1")
        compare(waits(), [])
        tryVerify(function () { return !edo.busy }, 15000)
    }

    // The open document's cards made while the poll runs (as they are made
    // ahead, between frames) ask nothing of the service: no "wait" notice.
    function test_documentCardsMadeDuringThePoll() {
        start()
        holdThePoll()
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/EdoDocumentCards.qml")
        compare(component.status, Component.Ready, component.errorString())
        const cards = component.createObject(main.documentsScreen, { screen: main.documentsScreen })
        verify(cards)
        waitForRendering(main.contentItem, 300)
        verify(edo.busy)
        compare(waits(), [])
        cards.destroy()
        tryVerify(function () { return !edo.busy }, 15000)
        compare(waits(), [])
    }

    // The catalog's candidates need the service: the dialog says it waits
    // and fills once the poll is over; no "wait" notice and no "nothing found".
    function test_mappingDialogWaitsAndFills() {
        start()
        openDocument()
        holdThePoll()
        main.documentsScreen.dialog("mapDialog").openFor(1, "Носки спортивные")
        const dialog = main.documentsScreen.mapDialog
        tryVerify(function () { return dialog.opened })
        verify(findChild(dialog.contentItem, "mapWaiting").visible)
        verify(!findChild(dialog.contentItem, "mapNothing").visible)
        verify(edo.busy)
        tryVerify(function () { return !edo.busy }, 15000)
        tryVerify(function () { return dialog.rows.length > 0 }, 2000, "the candidates came")
        verify(!findChild(dialog.contentItem, "mapWaiting").visible)
        compare(dialog.rows[0].name, "Носки спортивные")
        compare(waits(), [])
    }

    // The contacts tab visited first and the waybills card shown first
    // during the poll load their lists once the poll is over, instead of
    // showing empty lists as the operator's answer.
    function test_operatorListsWaitForThePoll() {
        start({ accounts: [{ id: "op-1", kind: "platforma-edo", name: "ООО «Тестовая организация»",
                             inn: "7712345678", boxId: "box-1",
                             contacts: [{ gid: "2BM-1", name: "ООО «Поставщик»", inn: "7701234567" }] }],
                waybills: [{ account: "op-1", id: "w-1", number: "W-1", shipper: "ООО «Перевозчик»" }],
                filter: "op-1" })
        holdThePoll()
        main.documentsScreen.toggleWaybills()
        const waybills = findChild(main.documentsScreen, "waybillsCard")
        compare(findChild(waybills, "waybillsEmpty").text,
                "Подождите: программа занята проверкой входящих — список появится сам.")
        main.page = 3
        tryVerify(function () { return main.contacts !== null })
        verify(!main.contacts.loaded)
        compare(findChild(main.contacts, "contactsEmpty").text,
                "Подождите: программа занята проверкой входящих — список появится сам.")
        tryVerify(function () { return !edo.busy }, 15000)
        tryVerify(function () { return main.contacts.loaded && main.contacts.list.length === 1 }, 5000)
        compare(main.contacts.loads, 1)
        tryVerify(function () { return waybills.list.length === 1 }, 5000)
        compare(waits(), [])
    }
}
