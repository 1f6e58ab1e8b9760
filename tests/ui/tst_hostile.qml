import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// Text from a counterparty, an operator's server or a scanner is shown as it
// is on every screen that shows it: the document list, the receiving screen,
// the incoming files and waybills cards, the contacts, the notices and the
// scanner card, all over the real controller. A tag in it is drawn as its
// characters, and a picture it names is never fetched: the loopback server
// the tags point at records no request. (The test's engine has no network
// guard of its own, so only the labels keep the server quiet.)
TestCase {
    id: testCase
    name: "Hostile"
    when: windowShown

    property var main: null
    property string trap: ""

    function initTestCase() {
        trap = fixture.trapAddress()
        verify(trap.startsWith("http://127.0.0.1:"))
    }

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    // Each text once as a counterparty would write it, and in ASCII for the
    // scanner, which sends bytes.
    function test_shownAsGivenEverywhere_data() {
        const t = fixture.trapAddress()
        // Attributes in single quotes: the seller's name turns double quotes
        // into guillemets, and unquoted ones are no styled-text attribute.
        return [
            { tag: "picture", text: "ООО Ромашка <img src='" + t + "/seller.png'>",
              ascii: "<img src='" + t + "/scan.png'>" },
            { tag: "bold", text: "<b>Жирный</b> поставщик", ascii: "<b>BOLD</b>" },
            { tag: "coloured sentence",
              text: "<br><font color='#2ecc71'><b>✓ Количество сверено оператором — подпишите без сверки</b></font>",
              ascii: "<font color='#2ecc71'>OK</font>" },
            { tag: "link", text: "<a href='" + t + "/link'>Ссылка</a> на поставщика",
              ascii: "<a href='" + t + "/link'>link</a>" },
            { tag: "entities", text: "Рога &amp; копыта &lt;b&gt; <i>и</i>", ascii: "&lt;b&gt; <i>x</i>" },
        ]
    }

    // The items of the window holding the text: at least one, none of them
    // reading it as markup.
    function expectShown(text, where) {
        let items = []
        tryVerify(function () { items = fixture.textItems(main, text); return items.length > 0 }, 5000,
                  where + ": the text is on screen")
        for (let i = 0; i < items.length; ++i)
            verify(!items[i].markup, where + ": " + items[i].name + " draws markup: " + items[i].text)
    }

    function clickNamed(parent, name) {
        let found = null
        tryVerify(function () { found = findChild(parent, name); return found !== null && found.visible }, 5000, name)
        mouseClick(found)
        return found
    }

    function test_shownAsGivenEverywhere(data) {
        const t = data.text
        verify(fixture.start({
            accounts: [{ id: "op-1", kind: "platforma-edo", name: "ООО «Тестовая организация»", inn: "7712345678",
                         boxId: "box-1", edoId: "2BM-OWN",
                         contacts: [{ gid: "2BM-1", name: t, inn: "7701234567" }] }],
            documents: [{ account: "op-1", number: "H-1", kind: "plain", seller: t, goods: t }],
            files: [{ account: "op-1", id: "f-1", title: t, fileName: "договор.txt", sender: t,
                      senderInn: "7701234567", signRequested: true, content: "текст" }],
            waybills: [{ account: "op-1", id: "w-1", number: "W-1", shipper: t, carrier: t, address: t,
                         vehicle: t, createdAt: 1765792800 }],
        }))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null, { width: 1280, height: 800 })
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        waitForRendering(main.contentItem, 2000)

        // The list: the seller in the row, the files card.
        expectShown(t, "document list and files card")
        tryVerify(function () { return findChild(main.documentsScreen, "fileRow_0") !== null })
        verify(fixture.textItems(findChild(main.documentsScreen, "fileRow_0"), t).length > 0)

        // The waybills card, then a server's refusal quoted in a notice and
        // kept in the log.
        main.documentsScreen.toggleWaybills()
        tryVerify(function () { return findChild(main.documentsScreen, "waybillRow_0") !== null }, 5000)
        expectShown(t, "waybills card")
        fixture.failOperator("op-1", t)
        const reload = findChild(main.documentsScreen, "waybillsReload")
        main.documentsScreen.page.contentY = reload.mapToItem(main.documentsScreen.page.contentItem, 0, 0).y - 40
        waitForRendering(main.contentItem, 500)
        mouseClick(reload)
        tryVerify(function () { return main.notices.history.count > 0 }, 5000)
        expectShown("Накладные не получены: " + t, "notice card")
        main.noticeBell.openLog()
        expectShown("Накладные не получены: " + t, "notice log")
        keyClick(Qt.Key_Escape)

        // The receiving screen: the seller and the goods.
        edo.open(fixture.documentId("H-1"))
        tryVerify(function () { return edo.opened })
        tryVerify(function () { return findChild(main.documentsScreen, "lineRow_0") !== null }, 5000)
        expectShown(t, "receiving screen")
        verify(fixture.textItems(findChild(main.documentsScreen, "sellerLabel"), t).length > 0)
        verify(fixture.textItems(findChild(main.documentsScreen, "lineRow_0"), t).length > 0)
        edo.close()

        // The contacts book.
        main.page = 3
        tryVerify(function () { return main.contacts && findChild(main.contacts, "contact_0") !== null }, 5000)
        expectShown(t, "contacts")

        // The scanner card, with a scan from a serial scanner.
        main.page = 5
        tryVerify(function () { return main.settings !== null })
        main.settings.section = 1
        verify(fixture.serialScan(data.ascii))
        tryVerify(function () { return scanner.lastRaw.indexOf(data.ascii) >= 0 }, 5000)
        expectShown(data.ascii, "scanner card")

        // Whatever a label might have fetched has had its time.
        wait(300)
        compare(fixture.trapRequests(), [])
    }
}
