import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The send form of an unformalized document: file (typed or chosen in the
// desktop's file chooser), recipient (typed or found by INN, with an
// invitation where exchange is not set up), subject, number and date,
// signing. Every outward call settles the box first. What the connection
// cannot do is said at once and not offered: nothing is signed, and no PIN
// asked, for a send that cannot go.
ColumnLayout {
    id: panel

    property bool showSent: true
    readonly property string seenBox: edo.operatorFilter
    property alias recipient: recipientRow.text
    readonly property alias fileField: fileRow
    readonly property alias recipientField: recipientRow
    readonly property alias searchButton: searchButton
    readonly property alias dateField: dateRow
    readonly property alias fileDialog: fileDialog
    // What the current box's connection offers; "known" is false while the
    // box question is still to decide which connection a send takes.
    readonly property var offers: {
        edo.operators
        return edo.sendAbilities(edo.operatorFilter)
    }
    readonly property bool canSearch: !offers.known || offers.search
    readonly property bool canSend: !offers.known || (offers.send && (offers.sendUnsigned || signToggle.checked))
    // The reason sending or searching is not offered, or empty.
    readonly property string offersNote: !offers.known ? ""
                                         : offers.note !== "" ? offers.note
                                         : !signToggle.checked ? offers.unsignedNote : ""

    function sc(n) { return Math.round(n * ui.fontScale) }

    function chooseFile() {
        fileDialog.openNear(fileRow.text)
    }

    function prefill(gid) {
        recipientRow.text = gid
    }

    function search() {
        askBox.withBox("Поиск получателя", function () {
            // The box just chosen may be one without the search: its note shows instead.
            if (edo.sendAbilities(edo.operatorFilter).search === false)
                return
            searchButton.found = edo.findBoxes(innRow.text, kppRow.text)
        })
    }

    function send() {
        askBox.withBox("Отправка документа", function () {
            edo.sendUnformalized({
                file: fileRow.text,
                recipient: recipientRow.text,
                topic: topicRow.text,
                number: numberRow.text,
                date: dateRow.normalize(dateRow.text),
                operatorId: edo.operatorFilter,
                sign: signToggle.checked,
                counterSignature: counterToggle.checked
            })
        })
    }

    onSeenBoxChanged: searchButton.found = []

    spacing: 10

    // The notification cards stand clear of the sending button.
    KeepClearOfNotices { target: sendButton }
    BoxAskDialog { id: askBox; objectName: "sendAsk" }

    FileChooser {
        id: fileDialog
        objectName: "sendFileDialog"
        title: "Файл документа"
        onAccepted: fileRow.text = pathOf(selectedFile)
    }

    PlainLabel {
        objectName: "sendOffersNote"
        Layout.fillWidth: true
        visible: panel.offersNote !== ""
        text: panel.offersNote
        wrapMode: Text.WordWrap
        font.pixelSize: panel.sc(12)
        color: ui.palette.danger
    }
    // Each line of fields keeps its fields side by side where they fit
    // the form and goes over two lines where they do not (a narrow window,
    // a large text). The counts follow the form's width as its card gives
    // it, never the lines' own widths.
    GridLayout {
        Layout.fillWidth: true
        columns: panel.width >= panel.sc(220) + chooseButton.implicitWidth + panel.sc(260) + 20 ? 3 : 2
        columnSpacing: 10
        TextFieldRow {
            id: fileRow
            objectName: "sendFile"
            Layout.fillWidth: true
            label: "Файл документа"
            placeholder: "/home/user/Документы/Договор поставки.pdf"
        }
        ActionButton {
            id: chooseButton
            objectName: "sendChooseFile"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredHeight: panel.sc(38)
            text: "Выбрать файл…"
            onClicked: panel.chooseFile()
        }
        TextFieldRow {
            id: recipientRow
            objectName: "sendRecipient"
            Layout.preferredWidth: panel.sc(260)
            Layout.fillWidth: parent.columns < 3
            Layout.columnSpan: parent.columns < 3 ? 2 : 1
            label: "Получатель: идентификатор ЭДО (GID)"
            placeholder: "2VO-7712345678-…"
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: panel.width >= panel.sc(350) + searchButton.implicitWidth + 20 ? 4 : 2
        columnSpacing: 10
        TextFieldRow {
            id: innRow
            objectName: "sendInn"
            Layout.preferredWidth: panel.sc(200)
            Layout.fillWidth: false
            label: "ИНН получателя"
            placeholder: "7712345678"
            onCommitted: function (v) {
                if (v.trim() !== "" && panel.canSearch)
                    panel.search()
            }
        }
        TextFieldRow {
            id: kppRow
            objectName: "sendKpp"
            Layout.preferredWidth: panel.sc(150)
            Layout.fillWidth: false
            label: "КПП (необязательно)"
            placeholder: "771201001"
        }
        ActionButton {
            id: searchButton
            objectName: "sendSearch"
            property var found: []
            Layout.alignment: Qt.AlignBottom
            Layout.preferredHeight: panel.sc(38)
            enabled: panel.canSearch
            text: "Найти ящик"
            onClicked: panel.search()
        }
        Item { Layout.fillWidth: true }
    }
    Repeater {
        model: searchButton.found.length
        delegate: RowLayout {
            id: foundRow
            required property int index
            readonly property var box: searchButton.found[index] || ({})
            objectName: "sendFound_" + index
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.preferredWidth: panel.sc(8)
                Layout.preferredHeight: panel.sc(8)
                radius: width / 2
                color: foundRow.box.ready ? ui.palette.success : ui.palette.muted
            }
            PlainLabel {
                Layout.fillWidth: true
                text: foundRow.box.gid + "  ·  " + foundRow.box.operator
                      + (foundRow.box.name ? "  ·  " + foundRow.box.name : "")
                      + (foundRow.box.kpp ? "  ·  КПП " + foundRow.box.kpp : "")
                      + "  ·  " + foundRow.box.linkTitle
                font.pixelSize: panel.sc(11)
                color: ui.palette.text
                elide: Text.ElideRight
            }
            ActionButton {
                objectName: "sendInvite"
                visible: !!foundRow.box.canInvite
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                text: foundRow.box.invitedUs ? "Принять приглашение" : "Пригласить к обмену"
                onClicked: {
                    edo.inviteBox(foundRow.box.gid)
                    panel.search()
                }
            }
            ActionButton {
                objectName: "sendChoose"
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                primary: recipientRow.text === foundRow.box.gid
                text: "Выбрать"
                onClicked: recipientRow.text = foundRow.box.gid
            }
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: panel.width >= panel.sc(560) + 20 ? 3 : 2
        columnSpacing: 10
        TextFieldRow {
            id: topicRow
            objectName: "sendTopic"
            Layout.fillWidth: true
            Layout.columnSpan: parent.columns < 3 ? 2 : 1
            label: "Тема (пусто — имя файла)"
            placeholder: "Договор поставки № 142"
        }
        TextFieldRow {
            id: numberRow
            objectName: "sendNumber"
            Layout.preferredWidth: panel.sc(150)
            Layout.fillWidth: false
            label: "Номер"
            placeholder: "142"
        }
        DateFieldRow {
            id: dateRow
            objectName: "sendDate"
            Layout.preferredWidth: panel.sc(190)
            label: "Дата документа"
        }
    }
    GridLayout {
        Layout.fillWidth: true
        columns: panel.width >= signToggle.implicitWidth + counterToggle.implicitWidth + sendButton.implicitWidth
                                + 3 * columnSpacing + panel.sc(16) ? 4 : 1
        columnSpacing: 16
        FlatSwitch {
            id: signToggle
            objectName: "sendSign"
            checked: true
            text: "Подписать своей ЭП"
        }
        FlatSwitch {
            id: counterToggle
            objectName: "sendCounter"
            checked: true
            text: "Запросить ответную подпись"
        }
        Item { Layout.fillWidth: true }
        ActionButton {
            id: sendButton
            objectName: "sendButton"
            Layout.preferredHeight: panel.sc(42)
            primary: true
            enabled: panel.canSend
            text: signToggle.checked ? "Отправить и подписать" : "Отправить"
            onClicked: panel.send()
        }
    }
    PlainLabel {
        objectName: "sendTypeWarning"
        Layout.fillWidth: true
        visible: fileRow.text.trim() !== "" && !edo.canSendFile(fileRow.text)
        text: "Файл с таким расширением оператор не примет. Подойдут pdf, docx, xlsx, xml, txt, jpg, png, zip."
        wrapMode: Text.WordWrap
        font.pixelSize: panel.sc(12)
        color: ui.palette.danger
    }
    ColumnLayout {
        objectName: "sendSentList"
        visible: panel.showSent && (edo.unformalizedSent || []).length > 0
        Layout.fillWidth: true
        spacing: 4
        PlainLabel {
            Layout.topMargin: 6
            text: "Отправленные неформализованные документы"
            font.bold: true
            font.pixelSize: panel.sc(13)
            color: ui.palette.text
        }
        Repeater {
            model: panel.showSent ? (edo.unformalizedSent || []).length : 0
            delegate: RowLayout {
                id: sentRow
                required property int index
                readonly property var doc: (edo.unformalizedSent || [])[index] || ({})
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.preferredWidth: panel.sc(8)
                    Layout.preferredHeight: panel.sc(8)
                    radius: width / 2
                    color: sentRow.doc.ok ? ui.palette.success : ui.palette.danger
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: sentRow.doc.file + (sentRow.doc.signed ? "  ·  подписан" : "  ·  без подписи")
                          + "  ·  " + sentRow.doc.recipient + (sentRow.doc.ok ? "" : "  ·  " + sentRow.doc.error)
                    font.pixelSize: panel.sc(12)
                    color: sentRow.doc.ok ? ui.palette.muted : ui.palette.danger
                    elide: Text.ElideRight
                }
                PlainLabel {
                    text: sentRow.doc.sentAt || ""
                    font.pixelSize: panel.sc(11)
                    color: ui.palette.muted
                }
            }
        }
    }
}
