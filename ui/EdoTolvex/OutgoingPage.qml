import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The outgoing tab: the journal of everything sent in the organisation's
// name, failed attempts included, with filters and a search; above it the
// send form.
Item {
    id: page

    property bool sending: false
    property string filter: "all"
    property string query: ""
    readonly property var journal: edo.outgoing || []
    readonly property var rows: {
        const out = []
        const q = query.trim().toLowerCase()
        for (let i = 0; i < journal.length; ++i) {
            const e = journal[i]
            if (filter === "failed" && e.ok)
                continue
            if (filter === "unsent" && !e.canResend)
                continue
            if (q !== "") {
                const hay = [e.party, e.partyInn, e.title, e.kindTitle, e.error, e.reason].join(" ").toLowerCase()
                if (hay.indexOf(q) < 0)
                    continue
            }
            out.push(e)
        }
        return out
    }
    readonly property int failedCount: {
        let n = 0
        for (let i = 0; i < journal.length; ++i)
            n += (journal[i].ok || journal[i].superseded) ? 0 : 1
        return n
    }
    readonly property int unsentCount: {
        let n = 0
        for (let i = 0; i < journal.length; ++i)
            n += journal[i].canResend ? 1 : 0
        return n
    }
    readonly property alias sendPanel: sendPanel
    // The recipient field of the send form.
    property alias recipient: sendPanel.recipient
    readonly property alias searchField: searchField

    signal openDocument(int docId)

    function sc(n) { return Math.round(n * ui.fontScale) }

    function startSend(gid) {
        outAsk.withBox("Отправка документа", function () {
            page.sending = true
            if (gid)
                sendPanel.prefill(gid)
        })
    }

    BoxAskDialog { id: outAsk }

    Timer {
        id: searchPause
        interval: 250
        onTriggered: page.query = searchField.text
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ActionButton {
                objectName: "sendToggle"
                Layout.preferredHeight: page.sc(42)
                primary: !page.sending
                text: page.sending ? "Скрыть форму" : "Отправить документ…"
                onClicked: {
                    if (page.sending)
                        page.sending = false
                    else
                        page.startSend("")
                }
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Договор, акт, письмо, скан — любой файл контрагенту, с вашей подписью или без. Ниже — всё, что программа уже отправила."
                wrapMode: Text.WordWrap
                font.pixelSize: page.sc(12)
                color: ui.palette.muted
            }
        }

        ScrollView {
            id: formScroll
            objectName: "sendFormScroll"
            visible: page.sending
            Layout.fillWidth: true
            // As tall as the form where the page has the room: the journal
            // below gets what the open form leaves (its empty text whole),
            // and the form scrolls only when the page is shorter than the
            // form itself.
            readonly property real tallest: sendCard.implicitHeight + 8
            Layout.fillHeight: true
            Layout.preferredHeight: tallest
            Layout.maximumHeight: tallest
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ColumnLayout {
                width: formScroll.availableWidth
                SettingsCard {
                    id: sendCard
                    Layout.leftMargin: 0
                    Layout.rightMargin: 0
                    title: "Отправить документ"
                    // The explanation of the form: a "?" beside the title in
                    // brief mode, a line under it in verbose mode.
                    subtitle: "Неформализованный документ — любой файл: договор, акт, письмо, скан. Он уходит контрагенту как есть и, если нужно, с вашей электронной подписью."
                    EdoSendPanel {
                        id: sendPanel
                        objectName: "sendPanel"
                        Layout.fillWidth: true
                        showSent: false
                    }
                }
            }
        }

        // The filters and the count of an empty journal leave their room
        // to the open form: there is nothing to filter yet.
        RowLayout {
            objectName: "journalFilters"
            visible: !page.sending || page.journal.length > 0
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: [
                    { key: "all", title: "Все" },
                    { key: "failed", title: "С ошибкой" + (page.failedCount ? " · " + page.failedCount : "") },
                    { key: "unsent", title: "Подпись не дошла" + (page.unsentCount ? " · " + page.unsentCount : "") }
                ]
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool current: page.filter === modelData.key
                    objectName: "chip_" + modelData.key
                    implicitWidth: chipText.implicitWidth + 24
                    implicitHeight: page.sc(32)
                    radius: height / 2
                    color: current ? ui.palette.accent : ui.palette.panel2
                    border.width: 1
                    border.color: ui.palette.line
                    PlainLabel {
                        id: chipText
                        objectName: "chipText"
                        anchors.centerIn: parent
                        text: modelData.title
                        font.pixelSize: page.sc(13)
                        color: parent.current ? ui.palette.accentText : ui.palette.text
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.filter = modelData.key
                    }
                }
            }
            TextField {
                id: searchField
                objectName: "journalSearch"
                Layout.fillWidth: true
                Layout.preferredHeight: page.sc(36)
                placeholderText: "Поиск: контрагент, ИНН, номер документа, текст ошибки"
                placeholderTextColor: ui.palette.muted
                color: ui.palette.text
                font.pixelSize: page.sc(13)
                leftPadding: 10
                selectByMouse: true
                onTextChanged: searchPause.restart()
                background: Rectangle {
                    radius: 8
                    color: ui.palette.field
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? ui.palette.accent : ui.palette.line
                }
            }
        }

        PlainLabel {
            objectName: "journalCount"
            visible: !page.sending || page.journal.length > 0
            text: "Записей: " + page.rows.length
            font.pixelSize: page.sc(12)
            color: ui.palette.muted
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The empty journal's text whole: the open form takes the rest.
            Layout.minimumHeight: page.rows.length === 0 ? journalEmpty.implicitHeight : 0

            ListView {
                id: list
                objectName: "journalList"
                anchors.fill: parent
                clip: true
                spacing: 6
                model: page.rows.length
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: entry
                    required property int index
                    readonly property var e: page.rows[index] || ({})
                    objectName: "journalRow_" + index
                    width: list.width - 12
                    implicitHeight: content.implicitHeight + page.sc(20)
                    radius: 10
                    color: ui.palette.panel
                    border.width: 1
                    // A failed attempt that a later answer replaced is history, not a problem.
                    readonly property bool problem: !e.ok && !e.superseded
                    border.color: problem ? ui.palette.danger : ui.palette.line

                    RowLayout {
                        id: content
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.margins: 12
                        spacing: 10

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Rectangle {
                                    implicitWidth: kindText.implicitWidth + 16
                                    implicitHeight: kindText.implicitHeight + 6
                                    radius: height / 2
                                    color: entry.problem ? ui.palette.danger : ui.palette.panel2
                                    PlainLabel {
                                        id: kindText
                                        objectName: "kindChip"
                                        anchors.centerIn: parent
                                        text: entry.e.kindTitle || ""
                                        font.pixelSize: page.sc(11)
                                        color: entry.problem ? "#ffffff" : ui.palette.text
                                    }
                                }
                                PlainLabel {
                                    objectName: "entryTitle"
                                    Layout.fillWidth: true
                                    text: entry.e.title || ""
                                    font.bold: true
                                    font.pixelSize: page.sc(13)
                                    color: ui.palette.text
                                    elide: Text.ElideRight
                                }
                                PlainLabel {
                                    text: entry.e.at || ""
                                    font.pixelSize: page.sc(11)
                                    color: ui.palette.muted
                                }
                            }
                            PlainLabel {
                                objectName: "entryParty"
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: {
                                    const e = entry.e
                                    let t = e.party ? "Кому: " + e.party : ""
                                    if (e.partyInn && e.partyInn !== e.party)
                                        t += " · ИНН " + e.partyInn
                                    if (e.operator)
                                        t += "   ·   " + e.operator
                                    return t
                                }
                                font.pixelSize: page.sc(11)
                                color: ui.palette.muted
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                objectName: "entryReason"
                                Layout.fillWidth: true
                                visible: !!entry.e.reason
                                text: "Причина: " + (entry.e.reason || "")
                                wrapMode: Text.WordWrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                font.pixelSize: page.sc(12)
                                color: ui.palette.text
                            }
                            PlainLabel {
                                objectName: "entryError"
                                Layout.fillWidth: true
                                visible: !!entry.e.error
                                text: entry.e.error || ""
                                wrapMode: Text.WordWrap
                                maximumLineCount: 4
                                elide: Text.ElideRight
                                font.pixelSize: page.sc(12)
                                color: entry.problem ? ui.palette.danger : ui.palette.muted
                            }
                            PlainLabel {
                                objectName: "entrySuperseded"
                                Layout.fillWidth: true
                                visible: entry.e.superseded === true
                                text: "Позже ответ по документу ушёл — эта попытка больше не нужна."
                                wrapMode: Text.WordWrap
                                font.pixelSize: page.sc(12)
                                color: ui.palette.success
                            }
                        }
                        ActionButton {
                            objectName: "entryResend"
                            visible: !!entry.e.canResend
                            Layout.preferredHeight: page.sc(36)
                            primary: true
                            font.pixelSize: page.sc(12)
                            text: "Дослать подпись"
                            onClicked: edo.resendSignature(entry.e.docId)
                        }
                        ActionButton {
                            objectName: "entryOpen"
                            visible: (entry.e.docId || 0) > 0
                            Layout.preferredHeight: page.sc(36)
                            font.pixelSize: page.sc(12)
                            text: "Документ"
                            onClicked: page.openDocument(entry.e.docId)
                        }
                    }
                }
            }

            PlainLabel {
                id: journalEmpty
                objectName: "journalEmpty"
                visible: page.rows.length === 0
                anchors.centerIn: parent
                width: parent.width * 0.7
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: (page.query.trim() !== "" || page.filter !== "all")
                      ? "Ничего не найдено"
                      : "Отправленного пока нет. Здесь появятся подписанные титулы, отказы, свои документы (кнопка «Отправить документ…» выше) и приглашения к обмену."
                font.pixelSize: page.sc(14)
                color: ui.palette.muted
            }
        }
    }
}
