import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The PIN prompt answering real requests: signing a document with a key of
// the certificate store that needs a PIN, refused once and then given; the
// prompt says what will be sent and whose key opens.
TestCase {
    id: testCase
    name: "Pin"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component { id: pinComponent; PinDialog {} }

    // Runs `steps` one after another while the controller waits for the PIN
    // inside the signing call.
    Component {
        id: answererComponent
        Timer {
            property var steps: []
            property var seen: []
            interval: 50
            repeat: true
            running: true
            onTriggered: {
                if (steps.length === 0) {
                    stop()
                    return
                }
                if (steps[0]())
                    steps.shift()
            }
        }
    }

    function prepare() {
        verify(fixture.start({ documents: [{ number: "PIN-1" }] }))
        edo.open(fixture.documentId("PIN-1"))
        verify(edo.opened)
        edo.acceptAll()
        edo.createItemsForUnmapped()
        verify(edo.readyToSign, edo.blocker)
    }

    function test_refusedThenGiven() {
        prepare()
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const submit = findChild(dialog.contentItem, "pinSubmit")
        const notices = []
        edo.message.connect(function (t) { notices.push(t) })

        // First request: something typed, then "Отмена".
        const first = createTemporaryObject(answererComponent, testCase)
        first.steps = [
            function () { return dialog.opened },
            function () {
                first.seen.push(field.text, submit.enabled, findChild(dialog.contentItem, "pinPrompt").text)
                fixture.typeText(field, "1234")
                first.seen.push(field.text, submit.enabled)
                mouseClick(findChild(dialog.contentItem, "pinCancel"))
                return true
            }
        ]
        edo.signAndSend()
        compare(first.seen[0], "")
        compare(first.seen[1], false)
        verify(first.seen[2] !== "")
        compare(first.seen[3], "1234")
        compare(first.seen[4], true)
        verify(!dialog.opened)
        compare(field.text, "")
        verify(edo.opened, "a refused PIN signs nothing")

        // Second request: the field is empty again; the PIN and Enter sign.
        const second = createTemporaryObject(answererComponent, testCase)
        second.steps = [
            function () { return dialog.opened },
            function () {
                second.seen.push(field.text, field.echoMode === TextInput.Password)
                fixture.typeText(field, fixture.pin)
                fixture.keyClick(field, Qt.Key_Return)
                return true
            }
        ]
        edo.signAndSend()
        compare(second.seen, ["", true])
        verify(!dialog.opened)
        compare(field.text, "")
        verify(!edo.opened)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='PIN-1'"), ["signed"])
        verify(notices.indexOf("Документ подписан.") >= 0, notices.join(" | "))
    }

    // A decision that refuses the document: the prompt says so before the
    // PIN, and names the certificate by its owner, not by its thumbprint.
    function test_promptSaysARefusalGoesOut() {
        prepare()
        edo.setFactQty(3, "9")
        edo.resolve(3, "request_corrected_upd", "опечатка")
        verify(edo.readyToSign, edo.blocker)
        const dialog = createTemporaryObject(pinComponent, testCase)
        const answer = createTemporaryObject(answererComponent, testCase)
        answer.steps = [
            function () { return dialog.opened },
            function () {
                answer.seen.push(findChild(dialog.contentItem, "pinPrompt").text)
                mouseClick(findChild(dialog.contentItem, "pinCancel"))
                return true
            }
        ]
        edo.signAndSend()
        compare(answer.seen.length, 1)
        compare(answer.seen[0], "УПД № PIN-1 от 13.12.2025, ООО \"Ромашка\".\n"
                + "Будет отправлен отказ с уточнением: Носки спортивные: недостача 1 — опечатка.\n"
                + "Сертификат: Иванов Иван Иванович, ООО «Ромашка».\n"
                + "Введите PIN носителя для сертификата.")
        verify(edo.opened, "a refused PIN sends nothing")
    }

    // A signature's request is titled as a signature (a sign-in's is not:
    // see the controller's registration test, whose key asks for a PIN).
    function test_signatureIsCalledASignature() {
        prepare()
        const dialog = createTemporaryObject(pinComponent, testCase)
        const signing = createTemporaryObject(answererComponent, testCase)
        signing.steps = [
            function () { return dialog.opened },
            function () {
                signing.seen = [findChild(dialog.contentItem, "pinTitle").text,
                                findChild(dialog.contentItem, "pinSubmit").text, edo.pinSignIn]
                mouseClick(findChild(dialog.contentItem, "pinCancel"))
                return true
            }
        ]
        edo.signAndSend()
        compare(signing.seen, ["Подпись документа", "Подписать", false])
    }

    function test_emptyEnterIsARefusal() {
        prepare()
        const dialog = createTemporaryObject(pinComponent, testCase)
        const field = findChild(dialog.contentItem, "pinField")
        const answer = createTemporaryObject(answererComponent, testCase)
        answer.steps = [
            function () { return dialog.opened },
            function () {
                fixture.keyClick(field, Qt.Key_Return)
                return true
            }
        ]
        edo.signAndSend()
        verify(!dialog.opened)
        verify(edo.opened)
        compare(fixture.query("SELECT status FROM edo_document WHERE number='PIN-1'"), ["to_accept"])
    }
}
