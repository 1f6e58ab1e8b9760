import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The registration and existing-box dialogs and the setup wizard over the
// real controller: fill rules of the form (typed values survive, name case,
// lookup states against the requisites stand-in, stale answers dropped), a
// lone box chosen at once, and the wizard's three steps against the EDO
// Lite stand-in.
TestCase {
    id: testCase
    name: "Registration"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    readonly property string found7712: '"type":"LE","inn":"7712345678","kpp":"771201001","ogrn":"1157746123456",'
        + '"name":"ООО «Ромашка»","address":"г. Москва, ул. Ленина, д. 1","zip":"101000","region":"77",'
        + '"city":"Москва","street":"Ленина","house":"1","taxBranch":"7715",'
        + '"director":{"last":"ИВАНОВ","first":"ИВАН","middle":"ИВАНОВИЧ","post":"Генеральный директор"},'
        + '"status":"active"'

    Component { id: regComponent; RegistrationDialog {} }
    Component { id: boxComponent; ExistingBoxDialog {} }
    Component { id: wizardComponent; EdoSetupWizard {} }

    property var prompts: []

    Connections {
        target: edo
        function onPinRequested(prompt) {
            testCase.prompts.push(prompt)
            Qt.callLater(function () { edo.providePin(fixture.pin) })
        }
    }

    // A certificate a failed test left out of its folder goes back; a window
    // a test made small is as large again.
    function cleanup() {
        const window = testCase.Window.window
        window.width = testCase.width
        window.height = testCase.height
        const folder = edo ? edo.certificateFolder : ""
        if (folder !== "")
            fixture.moveFile(folder + "/signer.pem.away", folder + "/signer.pem")
    }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
    }

    function realCert() {
        for (const c of edo.certificates) {
            if (c.provider !== "test")
                return c
        }
        return null
    }

    function field(dialog, name) { return findChild(dialog.contentItem, name) }

    function test_nameCase_data() {
        return [
            { tag: "capitals", v: " ИВАНОВ ", out: "Иванов" },
            { tag: "hyphenated", v: "РИМСКИЙ-КОРСАКОВ", out: "Римский-Корсаков" },
            { tag: "two words", v: "ИВАН ИВАНОВИЧ", out: "Иван Иванович" },
            { tag: "mixed", v: "фон Браун", out: "фон Браун" },
            { tag: "empty", v: "  ", out: "" },
        ]
    }

    function test_nameCase(data) {
        verify(fixture.start())
        const dialog = createTemporaryObject(regComponent, testCase)
        compare(dialog.nameCase(data.v), data.out)
    }

    // The certificate fills the form and starts the lookup; the register
    // refines what the program filled and never touches what was typed.
    function test_fillRulesAndLookup() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }], requisites: { "7712345678": found7712 } }))
        const dialog = createTemporaryObject(regComponent, testCase)
        dialog.open2("p1", "platforma-edo")
        tryCompare(dialog, "opened", true)
        compare(dialog.f.type, "LE")
        verify(!field(dialog, "regSubmit").enabled)
        dialog.set("phone", "79160000000")
        dialog.set("signerPosition", "Кладовщик")
        const cert = realCert()
        dialog.fillFromCert(cert.thumbprint)
        verify(field(dialog, "regSubmit").enabled)
        compare(dialog.f.inn, "7712345678")
        compare(dialog.f.name, "ООО «Ромашка»")
        compare(dialog.f.signerLast, "Иванов")
        compare(dialog.f.signerPosition, "Кладовщик")
        compare(dialog.lookupState, "wait")
        compare(dialog.lookupText, "Ищем реквизиты по ИНН 7712345678…")
        verify(!field(dialog, "regLookup").enabled)
        tryCompare(dialog, "lookupState", "ok", 5000)
        compare(dialog.f.taxBranch, "7715")
        compare(dialog.f.house, "1")
        compare(dialog.f.zip, "101000")
        // The same person in the register: its writing of the names replaces
        // the certificate's, since the program filled them.
        compare(dialog.f.signerLast, "ИВАНОВ")
        compare(dialog.f.signerPosition, "Кладовщик")
        compare(dialog.f.phone, "79160000000")
        compare(dialog.lookupText, "Заполнено по ЕГРЮЛ/ЕГРИП: ООО «Ромашка». Адрес: г. Москва, ул. Ленина, д. 1. Проверьте и поправьте, если нужно.")
        compare(String(field(dialog, "regLookupLine").color), ui.palette.success)
        // Picking the same certificate again (same INN) starts no lookup.
        const asked = fixture.requisitesRequests().length
        dialog.fillFromCert(cert.thumbprint)
        compare(fixture.requisitesRequests().length, asked)
        // Registering sends the whole form; the registrar reports a step.
        field(dialog, "regSubmit").clicked()
        verify(fixture.registrarCalls("p1").indexOf("register:" + cert.thumbprint) >= 0)
        verify(dialog.opened)
    }

    function test_innCheckAndStaleAnswers() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }],
                               requisites: { "7701234567": "unknown", "7709999999": "unknown" }, requisitesDelay: 300 }))
        const dialog = createTemporaryObject(regComponent, testCase)
        dialog.open2("p1", "platforma-edo")
        const inn = field(dialog, "regInn")
        inn.text = "77012345678"
        field(dialog, "regLookup").clicked()
        compare(dialog.lookupState, "error")
        compare(dialog.lookupText, "ИНН — 10 цифр у организации или 12 у ИП.")
        compare(fixture.requisitesRequests().length, 0)
        // Two quick lookups: only the last INN's answer counts.
        inn.text = "7701234567"
        field(dialog, "regLookup").clicked()
        dialog.lookupState = ""
        inn.text = "7709999999"
        field(dialog, "regLookup").clicked()
        tryCompare(dialog, "lookupState", "none", 5000)
        compare(dialog.lookupText, "ИНН 7709999999 в ЕГРЮЛ/ЕГРИП не найден — проверьте его.")
        wait(400)
        compare(dialog.lookupText, "ИНН 7709999999 в ЕГРЮЛ/ЕГРИП не найден — проверьте его.")
        compare(String(field(dialog, "regLookupLine").color), ui.palette.warning)
        // Reopened: an answer still on its way is dropped.
        field(dialog, "regLookup").clicked()
        dialog.open2("p1", "platforma-edo")
        wait(500)
        compare(dialog.lookupState, "")
        compare(dialog.f.inn, undefined)
    }

    function test_soleProprietorLabels() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }] }))
        const dialog = createTemporaryObject(regComponent, testCase)
        dialog.open2("p1", "platforma-edo")
        verify(field(dialog, "regType").visible)
        verify(field(dialog, "regKpp").visible)
        dialog.set("type", "SP")
        verify(!field(dialog, "regKpp").visible)
        compare(field(dialog, "regOgrn").label, "ОГРНИП")
        compare(field(dialog, "regName").label, "ФИО (как в ЕГРИП)")
        // Typed values survive a certificate fill.
        dialog.set("name", "Сидоров Пётр")
        dialog.fillFromCert(realCert().thumbprint)
        compare(dialog.f.name, "Сидоров Пётр")
        compare(dialog.f.type, "SP")
    }

    function test_astralAsksForTariffs() {
        verify(fixture.start({ accounts: [{ id: "a1", kind: "astral-edo" }], tariffs: [{ id: "t1", title: "Базовый" }] }))
        const dialog = createTemporaryObject(regComponent, testCase)
        dialog.open2("a1", "astral-edo")
        verify(dialog.needsTariff)
        verify(field(dialog, "regStatus").visible)
        verify(!field(dialog, "regType").visible)
        compare(dialog.tariffs.length, 1)
        compare(fixture.registrarCalls("a1"), ["tariffs"])
    }

    function test_existingBoxLoneBoxIsChosen() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }],
                               registrarBoxes: [{ id: "2PL-9", name: "ООО Альфа", inn: "7701234567", kpp: "770101001" }] }))
        const dialog = createTemporaryObject(boxComponent, testCase)
        dialog.open2("p1", "", "platforma-edo")
        tryCompare(dialog, "opened", true)
        verify(!field(dialog, "boxSignIn").enabled)
        dialog.thumbprint = realCert().thumbprint
        field(dialog, "boxSignIn").clicked()
        compare(dialog.boxes.length, 1)
        compare(dialog.chosen, "2PL-9")
        verify(field(dialog, "boxUse").enabled)
        field(dialog, "boxUse").clicked()
        compare(edo.operators[0].boxId, "2PL-9")
        compare(edo.operators[0].subscriber, "ООО Альфа")
        tryCompare(dialog, "opened", false)
    }

    function test_existingBoxNothingFound() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }] }))
        const dialog = createTemporaryObject(boxComponent, testCase)
        dialog.open2("p1", realCert().thumbprint, "platforma-edo")
        field(dialog, "boxSignIn").clicked()
        verify(field(dialog, "boxError").visible)
        verify(field(dialog, "boxError").text.indexOf("Не вышло: вход этой ЭЦП прошёл") === 0)
        // Another certificate clears the list and the line.
        field(dialog, "boxCertPicker").picked(realCert().thumbprint)
        verify(!field(dialog, "boxError").visible)
    }

    // --- The wizard --------------------------------------------------------

    function test_wizardThreeStepsAgainstEdoLite() {
        verify(fixture.start())
        const wizard = createTemporaryObject(wizardComponent, testCase)
        const signaturesBefore = edo.signatures.length
        wizard.start()
        tryCompare(wizard, "opened", true)
        // One real certificate besides the test one: chosen, never the test one.
        compare(wizard.thumb, realCert().thumbprint)
        verify(findChild(wizard.contentItem, "wizardNext1").enabled)
        findChild(wizard.contentItem, "wizardNext1").clicked()
        compare(wizard.step, 1)
        compare(edo.signatures.length, signaturesBefore)
        verify(wizard.orgText.indexOf("ИНН 7712345678") >= 0)
        // One connection without a box: its kind is changed, none added.
        wizard.chooseKind("edo-lite")
        compare(edo.operators.length, 1)
        compare(edo.operators[0].kind, "edo-lite")
        compare(wizard.opId, edo.operators[0].id)
        verify(edo.operators[0].enabled)
        const endpoint = fixture.edoLiteEndpoint()
        edo.setOperatorField(wizard.opId, "host", endpoint.host)
        edo.setOperatorField(wizard.opId, "port", String(endpoint.port))
        edo.setOperatorField(wizard.opId, "basePath", endpoint.basePath)
        // Choosing it again reuses the same connection.
        wizard.chooseKind("edo-lite")
        compare(edo.operators.length, 1)
        findChild(wizard.contentItem, "wizardNext2").clicked()
        compare(wizard.step, 2)
        const connect = findChild(wizard.contentItem, "wizardConnect")
        verify(connect.primary)
        connect.clicked()
        compare(wizard.checkText, "Связь с операторами есть.")
        verify(wizard.checkOk)
        compare(findChild(wizard.contentItem, "wizardFinish").text, "Готово")
        verify(!connect.primary)
        verify(fixture.edoLiteRequests().length > 0)
    }

    // The one connection the wizard takes over is named by its new kind:
    // the sign-in prompt names the kind chosen, never the connection's
    // former name.
    function test_wizardNamesTheConnectionByItsKind_data() {
        return [
            { tag: "an old folder exchange", kind: "folder", title: "Папка обмена" },
            { tag: "a connection of another kind", kind: "platforma-edo", title: "Мой ящик" },
            { tag: "one named by its id", kind: "folder", title: "folder-1" }
        ]
    }

    function test_wizardNamesTheConnectionByItsKind(data) {
        verify(fixture.start({ accounts: [{ id: "folder-1", kind: data.kind, title: data.title }] }))
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        findChild(wizard.contentItem, "wizardNext1").clicked()
        wizard.chooseKind("edo-lite")
        compare(edo.operators.length, 1)
        const kindTitle = edo.operatorKinds.filter(function (k) { return k.key === "edo-lite" })[0].title
        compare(edo.operators[0].kind, "edo-lite")
        compare(edo.operators[0].title, kindTitle)
        // A second choice of the same kind leaves a name given since alone.
        edo.setOperatorField(wizard.opId, "title", "Основной ящик")
        wizard.chooseKind("edo-lite")
        compare(edo.operators[0].title, "Основной ящик")
        edo.setOperatorField(wizard.opId, "title", kindTitle)
        const endpoint = fixture.edoLiteEndpoint()
        edo.setOperatorField(wizard.opId, "host", endpoint.host)
        edo.setOperatorField(wizard.opId, "port", String(endpoint.port))
        edo.setOperatorField(wizard.opId, "basePath", endpoint.basePath)
        wizard.step = 2
        prompts = []
        const messages = []
        const take = function (text) { messages.push(text) }
        edo.message.connect(take)
        findChild(wizard.contentItem, "wizardConnect").clicked()
        edo.message.disconnect(take)
        verify(wizard.checkOk, wizard.checkText)
        // What names the connection (the PIN prompt, the operator's notices)
        // names it by its kind.
        const said = prompts.concat(messages)
        verify(said.some(function (t) { return t.indexOf("«" + kindTitle + "»") >= 0 }), said.join(" | "))
        verify(!said.some(function (t) { return t.indexOf("«" + data.title + "»") >= 0 }), said.join(" | "))
    }

    function test_wizardFailedCheck() {
        verify(fixture.start())
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        findChild(wizard.contentItem, "wizardNext1").clicked()
        wizard.chooseKind("edo-lite")
        // A closed port on this machine.
        edo.setOperatorField(wizard.opId, "host", "127.0.0.1")
        edo.setOperatorField(wizard.opId, "port", "1")
        wizard.step = 2
        findChild(wizard.contentItem, "wizardConnect").clicked()
        verify(!wizard.checkOk)
        compare(wizard.checkText, edo.status)
        const result = findChild(wizard.contentItem, "wizardResult")
        verify(result.text.indexOf("Не получилось: ") === 0)
        verify(findChild(wizard.contentItem, "wizardConnect").primary)
        compare(findChild(wizard.contentItem, "wizardFinish").text, "Закрыть")
        // No connection is said in the connection's words: the signature is
        // not what to check.
        verify(edo.connectionFailed)
        compare(result.text, "Не получилось: " + edo.status
                             + "\nПопробуйте ещё раз позже. Подробности — в «Настройки → ЭДО».")
        // A certificate that is not there keeps the advice about the signature.
        edo.setOperatorField(wizard.opId, "cert", "00")
        findChild(wizard.contentItem, "wizardConnect").clicked()
        verify(!wizard.checkOk)
        verify(!edo.connectionFailed, edo.status)
        compare(result.text, "Не получилось: " + edo.status
                             + "\nПроверьте, вставлена ли подпись, и попробуйте ещё раз. Подробности — в «Настройки → ЭДО».")
    }

    function test_wizardFillsABlankSignature() {
        verify(fixture.start())
        edo.setSignatureField(edo.signatures[0].id, "thumbprint", "")
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        // The blank signature is not a choice; one real certificate is.
        compare(wizard.thumb, realCert().thumbprint)
        findChild(wizard.contentItem, "wizardNext1").clicked()
        // The blank signature got the certificate instead of a new one.
        compare(edo.signatures.length, 1)
        compare(edo.signatures[0].thumbprint, realCert().thumbprint)
    }

    // The first step names this computer's certificate folder and opens it;
    // a refresh that loses the chosen certificate leaves nothing chosen, and
    // "Дальше" saves only a certificate the list shows.
    function test_wizardCertificateFolderAndAStaleChoice() {
        verify(fixture.start({ noSignature: true }))
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        const cert = realCert()
        compare(wizard.thumb, cert.thumbprint)
        const folder = edo.certificateFolder
        verify(folder !== "")
        compare(field(wizard, "wizardCertFolder").text, "Папка сертификатов: " + folder)
        fixture.takeOpened()
        // Clicked once the dialog is drawn, as a clerk sees it.
        waitForRendering(wizard.contentItem, 1000)
        mouseClick(field(wizard, "wizardOpenFolder"))
        compare(fixture.takeOpened(), ["file://" + folder])

        // The certificate taken out of the folder: the refresh forgets the choice.
        const next = field(wizard, "wizardNext1")
        verify(next.enabled)
        verify(fixture.moveFile(folder + "/signer.pem", folder + "/signer.pem.away"))
        mouseClick(field(wizard, "wizardRefresh"))
        verify(realCert() === null)
        compare(wizard.thumb, "")
        verify(!next.enabled)
        // Nor does a thumbprint that no listed certificate has make a signature.
        wizard.thumb = cert.thumbprint
        verify(!next.enabled)
        wizard.takeCertificate()
        compare(wizard.step, 0)
        compare(edo.signatures.length, 0)

        // Put back: listed, yet not chosen until clicked.
        wizard.thumb = ""
        verify(fixture.moveFile(folder + "/signer.pem.away", folder + "/signer.pem"))
        mouseClick(field(wizard, "wizardRefresh"))
        verify(realCert() !== null)
        compare(wizard.thumb, "")
        verify(!next.enabled)
        let index = -1
        for (let i = 0; i < wizard.certs.length; ++i) {
            if (wizard.certs[i].thumbprint === cert.thumbprint)
                index = i
        }
        verify(index >= 0)
        waitForRendering(wizard.contentItem, 1000)
        mouseClick(field(wizard, "wizardCert_" + index))
        compare(wizard.thumb, cert.thumbprint)
        verify(next.enabled)
        mouseClick(next)
        compare(wizard.step, 1)
        compare(edo.signatures.length, 1)
        compare(edo.signatures[0].thumbprint, cert.thumbprint)
        verify(edo.certificates.some(c => c.thumbprint === edo.signatures[0].thumbprint))
    }

    // At every text size the first step's wrapped texts take the room their
    // lines need: none is drawn over the line, button or list below it.
    function test_wizardTextsStandApart_data() {
        return [{ tag: "1.0", scale: 1.0 }, { tag: "1.25", scale: 1.25 }, { tag: "1.5", scale: 1.5 }]
    }

    function test_wizardTextsStandApart(data) {
        verify(fixture.start({ noSignature: true }))
        ui.fontScale = data.scale
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        waitForRendering(wizard.contentItem, 1000)
        const page = wizard.contentItem
        const top = item => item.mapToItem(page, 0, 0).y
        const drawnBottom = item => item.mapToItem(page, 0, Math.max(item.height, item.contentHeight || 0)).y
        const hint = field(wizard, "wizardSignatureHint")
        const folder = field(wizard, "wizardCertFolder")
        const open = field(wizard, "wizardOpenFolder")
        const firstCert = field(wizard, "wizardCert_0")
        verify(hint.lineCount > 1, "the hint wraps: " + hint.lineCount)
        tryVerify(() => drawnBottom(hint) <= top(folder) && drawnBottom(hint) <= top(open), 1000,
                  "hint ends at " + drawnBottom(hint) + ", the folder line starts at " + top(folder))
        tryVerify(() => drawnBottom(folder) <= top(firstCert) && drawnBottom(open) <= top(firstCert), 1000,
                  "folder line ends at " + drawnBottom(folder) + ", the list starts at " + top(firstCert))
    }

    // In the smallest window at the largest text the lists do not fit: their
    // scroll bar is drawn without the clerk touching it, so a line cut at the
    // bottom (the offer of the test signature) shows there is more below.
    function test_overflowingListShowsItsScrollBar_data() {
        return [
            { tag: "wizard signatures", wizard: true, step: 0, scroll: "wizardCertScroll" },
            { tag: "wizard operators", wizard: true, step: 1, scroll: "wizardKindScroll" },
            { tag: "registration form", wizard: false, scroll: "regScroll" },
        ]
    }

    function test_overflowingListShowsItsScrollBar(data) {
        verify(fixture.start({ noSignature: true, accounts: [{ id: "p1", kind: "platforma-edo" }] }))
        ui.fontScale = 1.8
        // The dialogs stand in the window's overlay and take their size from it.
        const window = testCase.Window.window
        window.width = 900
        window.height = 640
        let dialog
        if (data.wizard) {
            dialog = createTemporaryObject(wizardComponent, testCase)
            dialog.start()
            dialog.step = data.step
        } else {
            dialog = createTemporaryObject(regComponent, testCase)
            dialog.open2("p1", "platforma-edo")
        }
        tryCompare(dialog, "opened", true)
        const scroll = field(dialog, data.scroll)
        verify(scroll.visible)
        const bar = scroll.ScrollBar.vertical
        tryVerify(() => bar.size > 0 && bar.size < 1, 1000, "the content overflows: " + bar.size)
        // Not while the view moves or the pointer is on it, but at rest: a
        // bar shown only then has faded out by now.
        tryVerify(() => !bar.active, 1000)
        wait(1000)
        verify(bar.visible && bar.contentItem.opacity > 0.5, "the bar is drawn: " + bar.contentItem.opacity)
        // At the right edge of the list, along its height.
        const place = bar.mapToItem(scroll, 0, 0)
        verify(place.x >= scroll.width - bar.width - 1 && place.x < scroll.width, "the bar stands at x " + place.x)
        verify(place.y >= 0 && bar.height > scroll.height / 2 && bar.contentItem.height > 0,
               "the bar is " + bar.height + " high in a list " + scroll.height + " high")
        compare(bar.position, 0)
    }

    // With no certificate at all the wizard says what works on this computer.
    function test_wizardWithoutCertificates() {
        verify(fixture.start({ noSignature: true }))
        const folder = edo.certificateFolder
        verify(fixture.moveFile(folder + "/signer.pem", folder + "/signer.pem.away"))
        edo.refreshCertificates()
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        const none = field(wizard, "wizardNoCerts")
        verify(none.visible)
        verify(none.text.indexOf("папке сертификатов") >= 0, none.text)
        verify(none.text.indexOf("PKCS#11") >= 0, none.text)
        verify(none.text.indexOf("ГОСТ программа подключает сама") >= 0, none.text)
        verify(!field(wizard, "wizardNext1").enabled)
        // The built-in test signature only when asked for; then the list has
        // an entry and nothing above it says none was found.
        compare(field(wizard, "wizardCert_0"), null)
        const ask = field(wizard, "wizardShowTest")
        verify(ask.visible)
        mouseClick(ask)
        const test = field(wizard, "wizardCert_0")
        verify(test.second.indexOf("тестовая подпись") >= 0, test.second)
        verify(!none.visible)
        verify(!ask.visible)
        verify(!field(wizard, "wizardNext1").enabled)
        verify(fixture.moveFile(folder + "/signer.pem.away", folder + "/signer.pem"))
    }

    // Beside a real certificate the test one is not offered until asked for.
    function test_wizardOffersTheTestSignatureWhenAsked() {
        verify(fixture.start({ noSignature: true }))
        const wizard = createTemporaryObject(wizardComponent, testCase)
        wizard.start()
        waitForRendering(wizard.contentItem, 1000)
        compare(wizard.certs.length, 1)
        verify(wizard.certs[0].provider !== "test")
        compare(wizard.thumb, wizard.certs[0].thumbprint)
        verify(!field(wizard, "wizardNoCerts").visible)
        mouseClick(field(wizard, "wizardShowTest"))
        compare(wizard.certs.length, 2)
        compare(wizard.certs[1].provider, "test")
        // Each opening starts without it.
        wizard.close()
        wizard.start()
        compare(wizard.certs.length, 1)
    }
}
