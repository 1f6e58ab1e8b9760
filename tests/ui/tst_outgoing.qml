import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The outgoing journal, the send form and the contacts book over the real
// controller and the scripted operator: chips and counts, the search after
// its pause, resending and the hand-over to a document; the box question
// before a send, the recipient search with an invitation, the normalised
// date and the type warning; the contacts book loaded per box.
TestCase {
    id: testCase
    name: "Outgoing"
    width: 1200
    height: 900
    visible: true
    when: windowShown

    Component { id: pageComponent; OutgoingPage { width: 1200; height: 900 } }
    Component { id: contactsComponent; EdoContactsPanel { width: 1100 } }
    Component { id: spyComponent; SignalSpy {} }

    // Every PIN request, counted (the answer is given by the handler below).
    property int pinsAsked: 0

    // The signing key's PIN, given when asked.
    Connections {
        target: edo
        function onPinRequested() {
            testCase.pinsAsked++
            Qt.callLater(function () { edo.providePin(fixture.pin) })
        }
    }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        ui.hintsVerbose = false
    }

    function accounts(n, extra) {
        const list = []
        for (let i = 1; i <= n; ++i)
            list.push(Object.assign({ id: "p" + i, kind: "platforma-edo", name: "Организация " + i,
                                      inn: "770000000" + i, boxId: "2PL-" + i }, extra || {}))
        return list
    }

    function chipText(page, key) { return findChild(findChild(page, "chip_" + key), "chipText").text }

    // Three journal rows: a failed own document, a sent one, and a signed
    // answer whose signature did not reach the operator.
    function fillJournal() {
        fixture.query("INSERT INTO edo_unformalized_out(operator_id,operator_doc_id,recipient_edo_id,recipient_name,"
                      + "file_name,mime_type,topic,number,doc_date,signed,cert_thumbprint,status,error,sent_at) VALUES "
                      + "('p1','','2BM-1','ООО Бета','akt.pdf','application/pdf','Акт сверки','',0,1,'','failed',"
                      + "'Оператор не принял файл',1765700000),"
                      + "('p1','55','2BM-2','ООО Гамма','dogovor.pdf','application/pdf','Договор','',0,1,'','sent','',1765700100)")
        const id = fixture.documentId("J-1")
        fixture.query("INSERT INTO audit_log(entity,entity_id,action,user,payload,at) VALUES ('receipt'," + id
                      + ",'signed','кассир','',1765700200)")
        edo.refresh()
        return id
    }

    function test_chipsSearchResendAndHandOver() {
        verify(fixture.start({ accounts: accounts(1), documents: [{ number: "J-1", kind: "plain", unsent: true }] }))
        const docId = fillJournal()
        const page = createTemporaryObject(pageComponent, testCase)
        compare(page.rows.length, 3)
        compare(chipText(page, "failed"), "С ошибкой · 1")
        compare(chipText(page, "unsent"), "Подпись не дошла · 1")
        compare(findChild(page, "journalCount").text, "Записей: 3")
        mouseClick(findChild(page, "chip_failed"))
        compare(page.rows.length, 1)
        compare(page.rows[0].error, "Оператор не принял файл")
        mouseClick(findChild(page, "chip_all"))

        // The search applies after its pause.
        const search = findChild(page, "journalSearch")
        search.text = "гамм"
        compare(page.rows.length, 3)
        tryCompare(page, "query", "гамм", 1000)
        compare(page.rows.length, 1)
        compare(findChild(page, "journalCount").text, "Записей: 1")
        search.text = "нет такого"
        wait(300)
        verify(findChild(page, "journalEmpty").visible)
        compare(findChild(page, "journalEmpty").text, "Ничего не найдено")
        search.text = ""
        wait(300)

        // The answer's row: resend and the hand-over.
        const list = findChild(page, "journalList")
        list.positionViewAtEnd()
        let answerRow = null
        tryVerify(function () {
            for (let i = 0; i < 3; ++i) {
                const r = findChild(list, "journalRow_" + i)
                if (r && r.e.docId === docId)
                    answerRow = r
            }
            return answerRow !== null
        })
        const opened = createTemporaryObject(spyComponent, testCase, { target: page, signalName: "openDocument" })
        mouseClick(findChild(answerRow, "entryOpen"))
        compare(opened.count, 1)
        compare(opened.signalArguments[0][0], docId)
        verify(findChild(answerRow, "entryResend").visible)
        const messages = createTemporaryObject(spyComponent, testCase, { target: edo, signalName: "message" })
        mouseClick(findChild(answerRow, "entryResend"))
        tryVerify(function () { return messages.count > 0 })
    }

    function test_emptyJournalText() {
        verify(fixture.start({ accounts: accounts(1) }))
        const page = createTemporaryObject(pageComponent, testCase)
        verify(findChild(page, "journalEmpty").text.indexOf("Отправленного пока нет.") === 0)
        compare(chipText(page, "failed"), "С ошибкой")
        compare(chipText(page, "unsent"), "Подпись не дошла")
    }

    // With two boxes and none chosen the form opens only after the question;
    // a cancelled question leaves it closed and the recipient as it was.
    function test_startSendAsksForTheBox() {
        verify(fixture.start({ accounts: accounts(2) }))
        const page = createTemporaryObject(pageComponent, testCase)
        page.recipient = "раньше"
        page.startSend("2BM-9")
        const ask = findChild(page, "boxAskDialog")
        tryCompare(ask, "opened", true)
        mouseClick(findChild(ask.contentItem, "boxAskCancel"))
        tryCompare(ask, "opened", false)
        verify(!page.sending)
        compare(page.recipient, "раньше")
        page.startSend("2BM-9")
        tryCompare(ask, "opened", true)
        waitForRendering(ask.contentItem, 500)
        mouseClick(findChild(ask.contentItem, "boxAskRow_1"))
        verify(page.sending)
        compare(page.recipient, "2BM-9")
        compare(edo.operatorFilter, "p2")
    }

    function test_sendFormSearchInviteDateAndType() {
        verify(fixture.start({ accounts: accounts(1, { boxes: [
            { gid: "2BE-55", name: "ООО Бета", link: "NONE" },
            { gid: "2BE-56", name: "ООО Гамма", link: "AWAIT_APPROVAL", invitedBy: "2BE-56" },
            { gid: "2PL-77", name: "ООО Дельта", link: "ESTABLISHED" }] }) }))
        const page = createTemporaryObject(pageComponent, testCase)
        page.startSend("")
        verify(page.sending)
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        // The recipient search.
        findChild(panel, "sendInn").text = "7701234567"
        mouseClick(findChild(panel, "sendSearch"))
        compare(panel.searchButton.found.length, 3)
        waitForRendering(panel, 1000)
        const second = findChild(panel, "sendFound_1")
        compare(findChild(second, "sendInvite").text, "Принять приглашение")
        compare(findChild(findChild(panel, "sendFound_0"), "sendInvite").text, "Пригласить к обмену")
        verify(!findChild(findChild(panel, "sendFound_2"), "sendInvite").visible)
        mouseClick(findChild(findChild(panel, "sendFound_0"), "sendInvite"))
        verify(fixture.operatorCalls("p1").indexOf("invite:2BE-55") >= 0)
        waitForRendering(panel, 1000)
        mouseClick(findChild(findChild(panel, "sendFound_2"), "sendChoose"))
        compare(page.recipient, "2PL-77")
        verify(findChild(findChild(panel, "sendFound_2"), "sendChoose").primary)

        // The type warning shows before any send; an empty field shows none.
        const file = findChild(panel, "sendFile")
        verify(!findChild(panel, "sendTypeWarning").visible)
        file.text = fixture.dataDir + "/program.exe"
        verify(findChild(panel, "sendTypeWarning").visible)
        const pdf = fixture.dataDir + "/Акт.pdf"
        verify(fixture.writeText(pdf, "%PDF-1.4"))
        file.text = pdf
        verify(!findChild(panel, "sendTypeWarning").visible)

        // The date is sent normalised; the topic typed last is used unfocused.
        findChild(panel, "sendDate").text = "3.2.26"
        const topic = findChild(panel, "sendTopic")
        topic.field.forceActiveFocus()
        topic.text = "Акт за январь"
        mouseClick(findChild(panel, "sendButton"))
        const sent = edo.unformalizedSent
        compare(sent.length, 1)
        compare(sent[0].date, "03.02.2026")
        compare(sent[0].topic, "Акт за январь")
        compare(sent[0].recipient, "2PL-77")
    }

    function test_boxChangeClearsTheFoundBoxes() {
        verify(fixture.start({ accounts: accounts(2, { boxes: [{ gid: "2BE-55", name: "ООО Бета" }] }), filter: "p1" }))
        const page = createTemporaryObject(pageComponent, testCase)
        page.startSend("")
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        findChild(panel, "sendInn").text = "7701234567"
        const messages = createTemporaryObject(spyComponent, testCase, { target: edo, signalName: "message" })
        mouseClick(findChild(panel, "sendSearch"))
        compare(panel.searchButton.found.length, 1, JSON.stringify(messages.signalArguments))
        edo.operatorFilter = "p2"
        compare(panel.searchButton.found.length, 0)
    }

    // --- Contacts --------------------------------------------------------

    function test_contactsWithAnInvitation() {
        verify(fixture.start({ accounts: accounts(2, { contacts: [
            { gid: "2BE-1", name: "ООО Альфа", inn: "7701000001", link: "ESTABLISHED" },
            { gid: "2BE-2", name: "ООО Бета", inn: "7701000002", link: "AWAIT_APPROVAL", invitedUs: true },
            { gid: "2BE-3", name: "", link: "BROKEN" }] }), filter: "p1" }))
        const panel = createTemporaryObject(contactsComponent, testCase)
        waitForRendering(panel, 1000)
        verify(!panel.loaded)
        compare(findChild(panel, "contactsEmpty").text, "Список ещё не загружен — нажмите «Обновить список».")
        mouseClick(findChild(panel, "contactsReload"))
        verify(panel.loaded)
        compare(panel.list.length, 3)
        waitForRendering(panel, 1000)
        // The invitation to us comes first, bold, with the accent dot and its answers.
        const invite = findChild(panel, "contact_0")
        verify(findChild(invite, "contactText").font.bold)
        compare(String(findChild(invite, "contactDot").color), ui.palette.accent)
        verify(findChild(invite, "contactAccept").visible)
        verify(!findChild(invite, "contactSend").visible)
        const established = findChild(panel, "contact_1")
        compare(String(findChild(established, "contactDot").color), ui.palette.success)
        verify(findChild(established, "contactSend").visible)
        compare(String(findChild(findChild(panel, "contact_2"), "contactDot").color), ui.palette.danger)
        compare(findChild(findChild(panel, "contact_2"), "contactText").text.indexOf("2BE-3"), 0)
        const loadsBefore = panel.loads
        mouseClick(findChild(invite, "contactAccept"))
        verify(fixture.operatorCalls("p1").indexOf("accept:2BE-2") >= 0)
        compare(panel.loads, loadsBefore + 1)
        const send = createTemporaryObject(spyComponent, testCase, { target: panel, signalName: "sendFileTo" })
        mouseClick(findChild(findChild(panel, "contact_1"), "contactSend"))
        compare(send.signalArguments[0][0], "2BE-1")
        // Another box: the book belonged to the first one.
        edo.operatorFilter = "p2"
        compare(panel.list.length, 3) // visible: loaded again at once from the new box
        verify(panel.loaded)
    }

    function test_emptyBookAfterLoading() {
        verify(fixture.start({ accounts: accounts(1) }))
        const panel = createTemporaryObject(contactsComponent, testCase)
        panel.reload()
        verify(panel.loaded)
        compare(findChild(panel, "contactsEmpty").text,
                "С этим ящиком пока никто не обменивается. Найдите контрагента по ИНН выше и пригласите к обмену.")
    }

    // A folder connection: the form says at once that nothing can go, sends
    // nothing and searches nothing; no PIN is asked even when pressed.
    // The form's explanation is the card's: a "?" on the title's line in
    // brief mode, a paragraph under the title in verbose mode; no mark
    // stands on a line of its own above the fields, at any text size.
    function test_sendFormExplanationBesideItsTitle_data() {
        return [{ tag: "900 at 1.8", width: 900, scale: 1.8 }, { tag: "1200 at 1.0", width: 1200, scale: 1.0 }]
    }

    function test_sendFormExplanationBesideItsTitle(data) {
        verify(fixture.start({ accounts: accounts(1) }))
        ui.fontScale = data.scale
        const page = createTemporaryObject(pageComponent, testCase, { width: data.width })
        page.startSend("")
        verify(page.sending)
        waitForRendering(page, 1000)
        const explanation = "Неформализованный документ — любой файл: договор, акт, письмо, скан. Он уходит "
                          + "контрагенту как есть и, если нужно, с вашей электронной подписью."
        const title = findChild(page, "cardTitle")
        compare(title.text, "Отправить документ")
        const mark = findChild(page, "cardHintMark")
        verify(mark.visible, "the \"?\" beside the title")
        compare(mark.text, explanation)
        const middle = mark.mapToItem(title, 0, mark.height / 2).y
        verify(middle > 0 && middle < title.height, "the mark on the title's line: " + middle + " in " + title.height)
        verify(mark.mapToItem(title, 0, 0).x >= title.width, "right of the title")
        compare(findChild(page.sendPanel, "hintTextMark"), null)
        // The first fields come right under the heading.
        const file = findChild(page.sendPanel, "sendFile")
        const gap = file.mapToItem(title, 0, 0).y - title.height
        verify(gap < page.sc(40), "the file field " + gap + " px under the title")

        ui.hintsVerbose = true
        waitForRendering(page, 1000)
        verify(!mark.visible)
        const line = findChild(page, "cardSubtitle")
        verify(line.visible)
        compare(line.text, explanation)
        compare(line.truncated, false)
    }

    // Items under `item` (drawn, with a size) whose right edge is past
    // `right` in `frame`; the inside of a clipping item is its own business.
    function pastTheEdge(item, frame, right, found) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible || child.width <= 0 || child.height <= 0)
                continue
            const end = child.mapToItem(frame, child.width, 0).x
            if (end > right + 0.5)
                found.push((child.objectName || String(child).replace(/\(.*/, "")) + (child.text ? " «" + child.text + "»" : "")
                           + " ends at " + Math.round(end) + " of " + Math.round(right))
            if (!child.clip)
                pastTheEdge(child, frame, right, found)
        }
        return found
    }

    // Every field, button and text of the send form stays inside the form's
    // card at every window and text size, the lines of fields going over two
    // lines where they do not fit side by side; the note of a connection
    // that cannot send is whole.
    function test_sendFormInsideItsCard_data() {
        return [{ tag: "900 at 1.8", width: 900, scale: 1.8 }, { tag: "900 at 1.5", width: 900, scale: 1.5 },
                { tag: "1024 at 1.0", width: 1024, scale: 1.0 }, { tag: "1200 at 1.0", width: 1200, scale: 1.0 }]
    }

    function test_sendFormInsideItsCard(data) {
        verify(fixture.start())
        ui.fontScale = data.scale
        const page = createTemporaryObject(pageComponent, testCase, { width: data.width })
        page.startSend("")
        verify(page.sending)
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        const scroll = findChild(page, "sendFormScroll")
        const found = pastTheEdge(panel, scroll, scroll.width, [])
        verify(found.length === 0, found.join("; "))
        const note = findChild(panel, "sendOffersNote")
        verify(note.visible)
        compare(note.truncated, false)
        verify(note.contentWidth <= note.width + 0.5, note.contentWidth + " in " + note.width)
        // Where everything fits, the fields keep their single lines.
        if (data.width === 1200) {
            const y = findChild(panel, "sendFile").y
            compare(findChild(panel, "sendRecipient").y, y)
            const sign = findChild(panel, "sendSign")
            verify(findChild(panel, "sendButton").mapToItem(sign, 0, 0).y < sign.height, "the send button beside the switches")
        }
    }

    // With the send form open in a low window at a large text, the empty
    // journal's text still stands whole inside the journal's part of the
    // page, the form giving up height to it (the form scrolls).
    function test_emptyJournalTextWithTheFormOpen() {
        verify(fixture.start())
        ui.fontScale = 1.8
        const page = createTemporaryObject(pageComponent, testCase, { width: 900, height: 540 })
        page.startSend("")
        waitForRendering(page, 1000)
        const empty = findChild(page, "journalEmpty")
        verify(empty.visible)
        const area = empty.parent
        const top = empty.mapToItem(area, 0, 0).y
        verify(top >= -0.5 && top + empty.contentHeight <= area.height + 0.5,
               "the text's " + Math.round(empty.contentHeight) + " px at " + Math.round(top) + " in " + area.height)
        const bottom = empty.mapToItem(page, 0, empty.height).y
        verify(bottom <= page.height + 0.5, "the text ends at " + Math.round(bottom) + " of the page's " + page.height)
        compare(empty.truncated, false)
        const form = findChild(page, "sendFormScroll")
        verify(form.height > page.sc(100), "the form keeps " + form.height + " px")
    }

    function test_sendFormOnAFolderConnection() {
        verify(fixture.start())
        const page = createTemporaryObject(pageComponent, testCase)
        page.startSend("")
        verify(page.sending)
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        const note = findChild(panel, "sendOffersNote")
        verify(note.visible)
        compare(note.text, "Подключение «folder-1» не отправляет неформализованные документы и не ищет ящики "
                + "контрагентов. Свои документы уходят через подключение к оператору ЭДО.")
        verify(!findChild(panel, "sendButton").enabled)
        verify(!findChild(panel, "sendSearch").enabled)

        const messages = createTemporaryObject(spyComponent, testCase, { target: edo, signalName: "message" })
        pinsAsked = 0
        // Leaving the INN field searches nothing.
        const inn = findChild(findChild(panel, "sendInn"), "rowField")
        inn.forceActiveFocus()
        fixture.typeText(inn, "7701234567")
        fixture.keyClick(inn, Qt.Key_Return)
        compare(messages.count, 0)
        // A send that gets through all the same is refused before signing.
        const pdf = fixture.dataDir + "/Договор.pdf"
        verify(fixture.writeText(pdf, "%PDF-1.4"))
        findChild(panel, "sendFile").text = pdf
        panel.recipient = "2BM-1"
        panel.send()
        compare(messages.count, 1)
        compare(messages.signalArguments[0][0],
                "Документ не отправлен: Этот оператор ЭДО не умеет отправлять неформализованные документы.")
        compare(pinsAsked, 0)
        compare(edo.unformalizedSent.length, 0)
        compare(fixture.files(fixture.dataDir + "/folder-1-out").length, 0)
    }

    // An EDO Lite connection sends signed documents only: with the signing
    // switch off the form says so and offers no send; nothing reaches the
    // stand-in and no PIN is asked.
    function test_sendFormOnAnEdoLiteConnection() {
        verify(fixture.start())
        edo.addOperator("edo-lite")
        const lite = edo.operators[edo.operators.length - 1].id
        const endpoint = fixture.edoLiteEndpoint()
        edo.setOperatorField(lite, "host", endpoint.host)
        edo.setOperatorField(lite, "port", String(endpoint.port))
        edo.setOperatorField(lite, "basePath", endpoint.basePath)
        edo.operatorFilter = lite
        const page = createTemporaryObject(pageComponent, testCase)
        page.startSend("")
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        const note = findChild(panel, "sendOffersNote")
        const button = findChild(panel, "sendButton")
        verify(!note.visible)
        verify(button.enabled)
        verify(findChild(panel, "sendSearch").enabled)
        mouseClick(findChild(panel, "sendSign"))
        verify(note.visible)
        verify(note.text.indexOf("отправляет документ только с подписью — включите «Подписать своей ЭП».") > 0,
               note.text)
        verify(!button.enabled)

        const messages = createTemporaryObject(spyComponent, testCase, { target: edo, signalName: "message" })
        pinsAsked = 0
        const pdf = fixture.dataDir + "/Договор.pdf"
        verify(fixture.writeText(pdf, "%PDF-1.4"))
        findChild(panel, "sendFile").text = pdf
        panel.recipient = "2LT-1"
        panel.send()
        compare(messages.count, 1)
        verify(messages.signalArguments[0][0].indexOf("Документ не отправлен: ") === 0)
        compare(pinsAsked, 0)
        compare(fixture.edoLiteRequests().length, 0)
        mouseClick(findChild(panel, "sendSign"))
        verify(!note.visible)
        verify(button.enabled)
    }

    // "Выбрать файл…" opens the file chooser in the documents folder (in
    // the folder of a path typed before); the file chosen in it becomes the
    // typed path.
    function test_fileChooserGivesAPath() {
        verify(fixture.start({ accounts: accounts(1) }))
        const page = createTemporaryObject(pageComponent, testCase)
        page.startSend("")
        waitForRendering(page, 1000)
        const panel = page.sendPanel
        const name = "Договор поставки № 7.pdf"
        const pdf = fixture.homeDir + "/Documents/" + name
        verify(fixture.writeText(pdf, "%PDF-1.4"))
        const dialog = panel.fileDialog
        findChild(panel, "sendFile").text = fixture.dataDir + "/nothing-yet.pdf"
        mouseClick(findChild(panel, "sendChooseFile"))
        tryCompare(dialog, "visible", true)
        compare(dialog.currentFolder.toString(), "file://" + fixture.dataDir)
        dialog.reject()
        tryCompare(dialog, "visible", false)
        findChild(panel, "sendFile").text = ""
        mouseClick(findChild(panel, "sendChooseFile"))
        tryCompare(dialog, "visible", true)
        compare(dialog.currentFolder.toString(), "file://" + fixture.homeDir + "/Documents")
        // The chooser's own list: the file is picked with the mouse.
        const list = findChild(page.Overlay.overlay, "fileDialogListView")
        verify(list, "the file chooser's list")
        let entry = null
        tryVerify(function () {
            for (let i = 0; i < list.contentItem.children.length && !entry; ++i) {
                const d = list.contentItem.children[i]
                if (d.fileName === name && d.visible)
                    entry = d
            }
            return entry !== null
        }, 5000)
        list.positionViewAtIndex(entry.index, ListView.Contain)
        waitForRendering(list, 1000)
        mouseClick(entry)
        verify(dialog.visible)
        dialog.accept()
        tryCompare(dialog, "visible", false)
        compare(findChild(panel, "sendFile").text, pdf)
        verify(edo.canSendFile(findChild(panel, "sendFile").text))
        verify(!findChild(panel, "sendTypeWarning").visible)
    }
}
