import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Signs in with a chosen certificate, lists the boxes of that operator
// account and hands the chosen one to the connection.
Dialog {
    id: dialog
    objectName: "existingBoxDialog"
    // The notification cards stand clear of its buttons.
    KeepClearOfNotices { target: buttonRow }

    property string operatorId: ""
    property string kind: "astral-edo"
    property string thumbprint: ""
    property var boxes: []
    property string chosen: ""
    property bool tried: false
    property string error: ""
    readonly property string operatorIn: kind === "platforma-edo" ? "Платформе ЭДО" : "Астрал.ЭДО"
    readonly property string cabinet: kind === "platforma-edo" ? "lk.platforma.example" : "lk.astral.example"
    readonly property var certOptions: {
        const real = [], test = []
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            const c = list[i]
            let sub = c.inn ? "ИНН " + c.inn : ""
            if (c.expired)
                sub += (sub !== "" ? " · " : "") + "СРОК ИСТЁК"
            const isTest = c.provider === "test"
            const option = { key: c.thumbprint, title: (c.subject || "") + (c.organization ? " — " + c.organization : ""),
                             subtitle: sub, warn: !!c.expired || isTest }
            if (isTest)
                test.push(option)
            else
                real.push(option)
        }
        return real.concat(test)
    }

    function sc(n) { return Math.round(n * ui.fontScale) }

    function open2(id, certThumbprint, k) {
        operatorId = id || ""
        thumbprint = certThumbprint || ""
        kind = k || "astral-edo"
        boxes = []
        chosen = ""
        tried = false
        open()
    }

    function signIn() {
        boxes = edo.existingBoxes(operatorId, thumbprint)
        error = edo.lastBoxesError()
        tried = true
        chosen = boxes.length === 1 ? boxes[0].id : ""
    }

    function chosenName() {
        for (let i = 0; i < boxes.length; ++i) {
            if (boxes[i].id === chosen)
                return boxes[i].name || ""
        }
        return ""
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : sc(620), sc(620))
    height: Math.min(parent ? parent.height - 40 : sc(520), sc(520))
    padding: 18

    background: Rectangle {
        color: ui.palette.panel
        radius: 16
        border.width: 1
        border.color: ui.palette.line
    }

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            text: "Вход в существующий ящик"
            font.pixelSize: dialog.sc(18)
            font.bold: true
            color: ui.palette.text
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "boxIntro"
            Layout.fillWidth: true
            text: "Если организация уже работает в " + dialog.operatorIn
                  + ", регистрироваться заново не нужно: выберите ЭЦП, которой входите в кабинет " + dialog.cabinet
                  + ", и нажмите «Войти»."
            wrapMode: Text.WordWrap
            font.pixelSize: dialog.sc(12)
            color: ui.palette.muted
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PickerRow {
                objectName: "boxCertPicker"
                Layout.fillWidth: true
                label: "Сертификат"
                options: dialog.certOptions
                current: dialog.thumbprint
                placeholder: "не выбран"
                emptyText: "сертификатов не найдено"
                onPicked: function (key) {
                    dialog.thumbprint = key
                    dialog.boxes = []
                    dialog.tried = false
                    dialog.error = ""
                }
            }
            ActionButton {
                objectName: "boxSignIn"
                Layout.alignment: Qt.AlignBottom
                Layout.preferredWidth: dialog.sc(120)
                Layout.preferredHeight: dialog.sc(38)
                enabled: dialog.thumbprint !== ""
                primary: dialog.boxes.length === 0
                text: "Войти"
                onClicked: dialog.signIn()
            }
        }
        PlainLabel {
            objectName: "boxError"
            Layout.fillWidth: true
            visible: dialog.tried && dialog.boxes.length === 0
            text: dialog.error !== "" ? "Не вышло: " + dialog.error : "Ящиков не найдено."
            wrapMode: Text.WordWrap
            font.pixelSize: dialog.sc(12)
            color: ui.palette.danger
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ColumnLayout {
                width: parent ? parent.width : 0
                spacing: 6
                Repeater {
                    model: dialog.boxes.length
                    delegate: Rectangle {
                        id: entry
                        required property int index
                        readonly property var box: dialog.boxes[index] || ({})
                        readonly property bool isChosen: dialog.chosen === box.id
                        objectName: "boxEntry_" + index
                        Layout.fillWidth: true
                        implicitHeight: lines.implicitHeight + dialog.sc(16)
                        radius: 10
                        color: isChosen ? ui.palette.accent : ui.palette.field
                        border.width: 1
                        border.color: ui.palette.line
                        ColumnLayout {
                            id: lines
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.margins: 10
                            spacing: 2
                            PlainLabel {
                                Layout.fillWidth: true
                                text: entry.box.name || (entry.box.inn ? "Организация с ИНН " + entry.box.inn : entry.box.id)
                                font.pixelSize: dialog.sc(13)
                                font.bold: true
                                color: entry.isChosen ? ui.palette.accentText : ui.palette.text
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: {
                                    const b = entry.box
                                    let t = b.inn ? "ИНН " + b.inn : ""
                                    if (b.kpp)
                                        t += (t !== "" ? " · " : "") + "КПП " + b.kpp
                                    return t + (t !== "" ? " · " : "") + b.id
                                }
                                font.pixelSize: dialog.sc(11)
                                color: entry.isChosen ? ui.palette.accentText : ui.palette.muted
                                elide: Text.ElideRight
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: dialog.chosen = entry.box.id
                        }
                    }
                }
            }
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "boxClose"
                Layout.preferredWidth: dialog.sc(120)
                Layout.preferredHeight: dialog.sc(40)
                text: "Закрыть"
                onClicked: dialog.close()
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "boxUse"
                Layout.preferredHeight: dialog.sc(40)
                primary: true
                enabled: dialog.chosen !== ""
                text: "Подключить ящик"
                onClicked: {
                    edo.useExistingBox(dialog.operatorId, dialog.chosen, dialog.chosenName(), dialog.thumbprint)
                    dialog.close()
                }
            }
        }
    }
}
