import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The EDO settings page over the real controller: connection cards keep
// their state while the number of connections stays, a kind change shows
// that kind's fields, stored secrets never come back to the screen, and the
// test provider's certificate is never chosen for the user.
TestCase {
    id: testCase
    name: "EdoSettings"
    width: 1100
    height: 900
    visible: true
    when: windowShown

    Component { id: pageComponent; EdoSettingsPage { width: 1100; height: 900 } }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        ui.hintsVerbose = false
    }

    function accounts(n) {
        const list = []
        for (let i = 1; i <= n; ++i)
            list.push({ id: "p" + i, kind: "platforma-edo", name: "Организация " + i, inn: "770000000" + i })
        return list
    }

    function card(page, i) { return findChild(page, "connection_" + i) }

    function test_cardsKeepTheirStateWhileTheCountStays() {
        verify(fixture.start({ accounts: accounts(2) }))
        const page = createTemporaryObject(pageComponent, testCase)
        const first = card(page, 0)
        verify(first)
        mouseClick(findChild(first, "opAdvancedToggle"))
        verify(first.advanced)
        verify(findChild(first, "opAdvanced").visible)
        edo.setOperatorField("p1", "title", "Склад")
        compare(card(page, 0), first)
        verify(first.advanced)
        compare(findChild(first, "opTitle").value, "Склад")
        // Two connections: each card offers the box's own organisation.
        verify(findChild(first, "opBoxOrgRow").visible)
        edo.removeOperator("p2")
        verify(card(page, 0) !== first)
        verify(!card(page, 0).advanced)
        verify(!findChild(card(page, 0), "opBoxOrgRow").visible)
    }

    function test_kindChangeShowsTheNewKindsFields() {
        verify(fixture.start({ accounts: accounts(1) }))
        const page = createTemporaryObject(pageComponent, testCase)
        const c = card(page, 0)
        verify(!findChild(c, "opPersonalToken").visible)
        verify(findChild(c, "opRegistration").visible)
        edo.setOperatorField("p1", "kind", "astral-edo")
        compare(card(page, 0), c)
        compare(findChild(c, "opKind").current, "astral-edo")
        verify(findChild(c, "opPersonalToken").visible)
        verify(!findChild(c, "opSabyLogin").visible)
        edo.setOperatorField("p1", "kind", "saby-edo")
        verify(findChild(c, "opSabyLogin").visible)
        verify(!findChild(c, "opPersonalToken").visible)
        verify(!findChild(c, "opRegistration").visible)
        verify(findChild(c, "opLoginHint").text.indexOf("по электронной подписи") >= 0)
        edo.setOperatorField("p1", "kind", "edo-lite")
        verify(!findChild(c, "opSabyLogin").visible)
        verify(!findChild(c, "opRegistration").visible)
    }

    // Secrets: the field starts empty, says whether a value is stored, an
    // empty commit keeps it, "Стереть" removes it.
    function test_secretFields() {
        verify(fixture.start({ accounts: [{ id: "p1", kind: "platforma-edo" }] }))
        const page = createTemporaryObject(pageComponent, testCase)
        const c = card(page, 0)
        mouseClick(findChild(c, "opAdvancedToggle"))
        const token = findChild(c, "opAccessToken")
        const input = findChild(token, "rowField")
        compare(input.text, "")
        compare(input.placeholderText, "пусто — вход по подписи сертификатом")
        verify(!findChild(token, "secretErase").visible)
        input.forceActiveFocus()
        input.text = "секрет-1"
        keyClick(Qt.Key_Return)
        verify(edo.operators[0].apiKeySet)
        compare(input.text, "")
        compare(input.placeholderText, "значение сохранено — впишите новое, чтобы заменить")
        verify(findChild(token, "secretErase").visible)
        // Nothing typed: the stored value stays.
        input.forceActiveFocus()
        keyClick(Qt.Key_Return)
        verify(edo.operators[0].apiKeySet)
        // The partner token reads its own flag.
        edo.setOperatorField("p1", "partnerToken", "партнёр")
        verify(findChild(findChild(c, "opPartnerToken"), "secretErase").visible)
        mouseClick(findChild(token, "secretErase"))
        verify(!edo.operators[0].apiKeySet)
        verify(edo.operators[0].partnerTokenSet)
        verify(!findChild(token, "secretErase").visible)
        // Saby: the login explanation reads the flag, not a secret.
        edo.setOperatorField("p1", "kind", "saby-edo")
        edo.setOperatorField("p1", "apiKey", "пароль")
        verify(findChild(c, "opLoginHint").text.indexOf("по логину и паролю") >= 0)
    }

    // The test provider's certificate stays in the lists, last and drawn as
    // a warning, and is never chosen for the user.
    function test_testCertificateIsNeverChosen() {
        verify(fixture.start())
        const page = createTemporaryObject(pageComponent, testCase)
        let real = ""
        let test = ""
        for (const c of edo.certificates) {
            if (c.provider === "test")
                test = c.thumbprint
            else
                real = c.thumbprint
        }
        verify(real !== "" && test !== "")
        const options = page.certOptions
        compare(options[options.length - 1].key, test)
        verify(options[options.length - 1].warn)
        // The signature's certificate first.
        compare(page.fillCert, real)
        edo.setSignatureField(edo.signatures[0].id, "thumbprint", "")
        // One real certificate besides the test one: that one.
        compare(page.fillCert, real)
        verify(findChild(page, "orgFillFromCert").enabled)
        page.fillCertChosen = test
        compare(page.fillCert, test)
    }

    function test_signatureWithAMissingCertificate() {
        verify(fixture.start())
        const page = createTemporaryObject(pageComponent, testCase)
        edo.setSignatureField(edo.signatures[0].id, "thumbprint", "00FF")
        const row = findChild(findChild(page, "signatureList"), "pickerListRow_0")
        const picker = findChild(row, "field_thumbprint")
        tryCompare(findChild(picker, "pickerText"), "text", "выбранное недоступно")
    }

    function test_folderConnectionShowsOnlyItsWarning() {
        verify(fixture.start())
        const page = createTemporaryObject(pageComponent, testCase)
        const c = card(page, 0)
        verify(findChild(c, "opFolderWarning").visible)
        verify(findChild(c, "opFolderWarning").text.indexOf("folder-1-in") >= 0)
        for (const name of ["opServer", "opSubscriber", "opLoginHint", "opAdvancedToggle", "opRegistration"])
            verify(!findChild(c, name).visible, name)
    }

    // Each supported token is listed once, whatever number of places its
    // library may be installed in.
    function test_supportedTokensOncePerProduct() {
        verify(fixture.start())
        const page = createTemporaryObject(pageComponent, testCase)
        verify(edo.tokens.length > 3, "the controller lists every install place")
        const products = []
        for (let i = 0; findChild(page, "token_" + i); ++i) {
            const label = findChild(findChild(page, "token_" + i), "tokenName")
            verify(products.indexOf(label.text) < 0, label.text + " is listed twice")
            products.push(label.text)
        }
        compare(products, ["Рутокен ЭЦП 3.0 (Актив)", "JaCarta-2 ГОСТ (Аладдин Р.Д.)",
                           "MS_KEY K «АНГАРА» (МультиСофт Системз)"])
    }
}
