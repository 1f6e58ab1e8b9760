import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks for the token PIN at the moment of signing. The typed text is handed
// over once and the field is emptied at once: the PIN is kept nowhere.
Popup {
    id: dialog
    objectName: "pinDialog"
    // The notification cards stand clear of the whole question.
    KeepClearOfNotices { target: dialog.contentItem }

    property string prompt: ""
    // A scan was typed into the prompt (the scanner object took it back out).
    property bool scanTyped: false
    // The scanner object keeps what is typed here private: it never becomes
    // a scan, and while the prompt is open no scan reaches any screen.
    readonly property bool privateKeys: true
    // Set by the scanner object when it emptied the field: "scan" when the
    // keys came at a scanner's pace, "retype" when a few came too quickly
    // to tell. Either way nothing of them is submitted.
    property string keysTakenOut: ""
    readonly property bool keysRefused: scanTyped || keysTakenOut !== ""

    function sc(n) { return Math.round(n * ui.fontScale) }

    function ask(text) {
        prompt = text === undefined || text === null ? "" : String(text)
        pinField.text = ""
        scanTyped = false
        keysTakenOut = ""
        open()
        pinField.forceActiveFocus()
    }

    // An empty field is a refusal, except right after keys were taken back
    // out of it: that Enter is the person's answer to a PIN that is not
    // there, and the note above says why.
    function submit() {
        const pin = pinField.text
        if (pin === "" && keysRefused)
            return
        pinField.text = ""
        close()
        edo.providePin(pin)
    }

    function cancel() {
        pinField.text = ""
        close()
        edo.cancelPin()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    width: sc(420)
    padding: 18

    Connections {
        target: edo
        function onPinRequested(prompt) { dialog.ask(prompt) }
    }
    Connections {
        target: scanner
        function onScanKeysHeld() {
            if (dialog.opened)
                dialog.scanTyped = true
        }
    }

    background: Rectangle {
        color: ui.palette.panel
        radius: 16
        border.width: 1
        border.color: ui.palette.line
    }

    contentItem: ColumnLayout {
        spacing: 10

        // A key opened to sign in at an operator signs nothing: the dialog
        // says so.
        PlainLabel {
            objectName: "pinTitle"
            Layout.fillWidth: true
            text: edo.pinSignIn ? "Вход к оператору" : "Подпись документа"
            font.pixelSize: dialog.sc(18)
            font.bold: true
            color: ui.palette.text
        }
        PlainLabel {
            objectName: "pinPrompt"
            Layout.fillWidth: true
            text: dialog.prompt !== "" ? dialog.prompt : "Введите PIN носителя с электронной подписью."
            font.pixelSize: dialog.sc(13)
            color: ui.palette.muted
            wrapMode: Text.WordWrap
        }
        PlainLabel {
            objectName: "pinScanNote"
            Layout.fillWidth: true
            visible: dialog.keysRefused
            text: dialog.scanTyped || dialog.keysTakenOut === "scan"
                  ? "Это был скан штрихкода, а не PIN: он не отправлен. Введите PIN с клавиатуры."
                  : "Поле очищено, PIN не отправлен: клавиши пришли слишком быстро. Введите PIN ещё раз."
            font.pixelSize: dialog.sc(13)
            color: ui.palette.danger
            wrapMode: Text.WordWrap
        }
        TextField {
            id: pinField
            objectName: "pinField"
            Layout.fillWidth: true
            Layout.preferredHeight: dialog.sc(46)
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            font.pixelSize: dialog.sc(18)
            color: ui.palette.text
            leftPadding: 12
            rightPadding: 12
            selectionColor: ui.palette.accent
            selectedTextColor: ui.palette.accentText
            onAccepted: dialog.submit()

            background: Rectangle {
                radius: 10
                color: ui.palette.field
                border.width: pinField.activeFocus ? 2 : 1
                border.color: pinField.activeFocus ? ui.palette.accent : ui.palette.line
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "pinCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.sc(46)
                text: "Отмена"
                onClicked: dialog.cancel()
            }
            ActionButton {
                objectName: "pinSubmit"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: dialog.sc(46)
                primary: true
                enabled: pinField.text !== ""
                text: edo.pinSignIn ? "Войти" : "Подписать"
                onClicked: dialog.submit()
            }
        }
    }
}
