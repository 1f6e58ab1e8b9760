import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The address book of the current box: counterparties, invitations to us
// and from us. Loaded from the operator on request, once per box; a change
// of box empties it.
SettingsCard {
    id: panel

    property var list: []
    property bool loaded: false
    // How many times the book was loaded from the operator.
    property int loads: 0
    readonly property string seenBox: edo.operatorFilter
    readonly property alias searchButton: searchButton

    signal sendFileTo(string gid)

    function reload() {
        boxAsk.withBox("Контрагенты", function () {
            // The book comes from the operator: while the poll runs it is
            // asked for as soon as the poll is over.
            idle.run(function () {
                panel.list = edo.contacts()
                panel.loaded = true
                panel.loads += 1
            })
        })
    }

    WhenIdle { id: idle }

    function search() {
        boxAsk.withBox("Поиск контрагента", function () {
            searchButton.found = edo.findBoxes(innRow.text, kppRow.text)
        })
    }

    // The box the book was shown for; a real change of box empties it.
    property string knownBox: ""
    property bool started: false
    Component.onCompleted: {
        knownBox = edo.operatorFilter
        started = true
    }

    onSeenBoxChanged: {
        if (!started || seenBox === knownBox)
            return
        knownBox = seenBox
        searchButton.found = []
        list = []
        loaded = false
        // A box chosen in this panel's own question loads through the action.
        if (visible && !boxAsk.opened)
            reload()
    }

    Layout.leftMargin: 0
    Layout.rightMargin: 0
    title: "Контрагенты и приглашения"
    subtitle: (edo.multiOperator && edo.operatorFilter === "" ? "Выберите ящик — у каждого своя адресная книга. " : "")
              + "Приглашения других операторов принимайте здесь: пока обмен не настроен, документы от них не дойдут."

    BoxAskDialog { id: boxAsk }

    // The search, and the reload at the right end, or under the search
    // when the page is narrow; the buttons stand level with the fields.
    WrappingRow {
        objectName: "contactsSearchRow"
        spacing: 10
        TextFieldRow {
            id: innRow
            objectName: "contactsInn"
            width: panel.sc(200)
            label: "ИНН контрагента"
            placeholder: "7712345678"
            onCommitted: function (v) {
                if (v.trim() !== "")
                    panel.search()
            }
        }
        TextFieldRow {
            id: kppRow
            objectName: "contactsKpp"
            width: panel.sc(150)
            label: "КПП (необязательно)"
            placeholder: "771201001"
        }
        Item {
            width: searchButton.implicitWidth
            height: innRow.height
            ActionButton {
                id: searchButton
                objectName: "contactsSearch"
                property var found: []
                anchors.bottom: parent.bottom
                width: parent.width
                height: panel.sc(38)
                text: "Найти ящик"
                onClicked: panel.search()
            }
        }
        trailing: Item {
            width: reloadButton.implicitWidth
            height: innRow.height
            ActionButton {
                id: reloadButton
                objectName: "contactsReload"
                anchors.bottom: parent.bottom
                width: parent.width
                height: panel.sc(38)
                text: "Обновить список"
                onClicked: panel.reload()
            }
        }
    }

    Repeater {
        model: searchButton.found.length
        delegate: RowLayout {
            id: foundRow
            required property int index
            readonly property var box: searchButton.found[index] || ({})
            objectName: "contactsFound_" + index
            Layout.fillWidth: true
            spacing: 8
            PlainLabel {
                Layout.fillWidth: true
                text: foundRow.box.gid + "  ·  " + foundRow.box.operator
                      + (foundRow.box.name ? "  ·  " + foundRow.box.name : "")
                      + (foundRow.box.kpp ? "  ·  КПП " + foundRow.box.kpp : "")
                      + "  ·  " + foundRow.box.linkTitle
                font.pixelSize: panel.sc(11)
                color: ui.palette.text
                wrapMode: Text.Wrap
            }
            ActionButton {
                objectName: "foundInvite"
                visible: !!foundRow.box.canInvite
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                text: foundRow.box.invitedUs ? "Принять приглашение" : "Пригласить к обмену"
                onClicked: {
                    edo.inviteBox(foundRow.box.gid)
                    panel.search()
                    panel.reload()
                }
            }
            ActionButton {
                objectName: "foundSend"
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                text: "Отправить файл"
                onClicked: panel.sendFileTo(foundRow.box.gid)
            }
        }
    }

    PlainLabel {
        objectName: "contactsEmpty"
        Layout.fillWidth: true
        visible: panel.list.length === 0
        text: idle.waiting ? idle.waitText
            : panel.loaded ? "С этим ящиком пока никто не обменивается. Найдите контрагента по ИНН выше и пригласите к обмену."
                           : "Список ещё не загружен — нажмите «Обновить список»."
        wrapMode: Text.WordWrap
        font.pixelSize: panel.sc(12)
        color: ui.palette.muted
    }

    Repeater {
        model: panel.list.length
        delegate: RowLayout {
            id: contactRow
            required property int index
            readonly property var c: panel.list[index] || ({})
            objectName: "contact_" + index
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "contactDot"
                Layout.preferredWidth: panel.sc(8)
                Layout.preferredHeight: panel.sc(8)
                radius: width / 2
                color: contactRow.c.link === "ESTABLISHED" ? ui.palette.success
                     : contactRow.c.invitedUs ? ui.palette.accent
                     : (contactRow.c.link === "REJECTED" || contactRow.c.link === "BROKEN") ? ui.palette.danger
                     : ui.palette.muted
            }
            PlainLabel {
                objectName: "contactText"
                Layout.fillWidth: true
                text: (contactRow.c.name || contactRow.c.gid)
                      + (contactRow.c.inn ? "  ·  ИНН " + contactRow.c.inn : "")
                      + (contactRow.c.operator ? "  ·  " + contactRow.c.operator : "") + "  ·  " + contactRow.c.linkTitle
                      + (contactRow.c.at ? "  ·  " + contactRow.c.at : "")
                font.pixelSize: panel.sc(12)
                font.bold: !!contactRow.c.invitedUs
                color: ui.palette.text
                // Wrapped, never cut: the name and the date are what the
                // line is read for.
                wrapMode: Text.Wrap
            }
            ActionButton {
                objectName: "contactDecline"
                visible: !!contactRow.c.invitedUs
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                text: "Отклонить"
                onClicked: {
                    edo.answerInvitation(contactRow.c, false)
                    panel.reload()
                }
            }
            ActionButton {
                objectName: "contactAccept"
                visible: !!contactRow.c.invitedUs
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                primary: true
                text: "Принять"
                onClicked: {
                    edo.answerInvitation(contactRow.c, true)
                    panel.reload()
                }
            }
            ActionButton {
                objectName: "contactSend"
                visible: contactRow.c.link === "ESTABLISHED"
                Layout.preferredHeight: panel.sc(32)
                font.pixelSize: panel.sc(12)
                text: "Отправить файл"
                onClicked: panel.sendFileTo(contactRow.c.gid)
            }
        }
    }
}
