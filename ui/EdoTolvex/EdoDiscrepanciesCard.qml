import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The discrepancies of the open document, one at a time opened into its
// decision cards. The program shows the consequences; the person chooses.
SettingsCard {
    id: card
    objectName: "discrepanciesCard"

    required property var screen
    readonly property bool editable: screen.answerable
    // Reasons typed into the decision cards, by document, line and option:
    // a row scrolled out of the page is destroyed with its fields, and the
    // text must be there again when it comes back.
    property var typedReasons: ({})

    function reasonKey(lineNo, optionKey) {
        return (edo.header.docId || 0) + "/" + lineNo + "/" + optionKey
    }

    title: "Расхождения · " + screen.discrepancyCount
    subtitle: "Правильных вариантов несколько, и выбор зависит не от размера расхождения, а от его причины. Программа показывает последствия, решение принимает человек."

    // At every opening of a document (another one opened in its place
    // included), the rows wait for its first frames when the lines above
    // them fill more than the page shows (a document opens at its top):
    // those frames then do not wait for rows below the view, nor does the
    // opening's own turn make them. Each line's row is at least 40 px tall
    // at text 1.0. While no document is open, the rows are held for the
    // next opening to decide.
    readonly property real shownDocument: card.screen.shownDocument
    property bool rowsMade: false
    function decideRows() {
        rowsMade = shownDocument !== 0 && edo.lineCount * sc(40) <= card.screen.page.height
        rowsPending = shownDocument !== 0 && !rowsMade
    }
    Component.onCompleted: decideRows()
    // Frames the rows wait for: cards made at an opening make the lines'
    // rows in its first turn, and these rows come after its first frame.
    // Cards made ahead, or kept from an earlier opening, make the lines'
    // rows after that frame, and these rows come a frame later, not in the
    // same turn.
    property int framesBeforeRows: 1
    onShownDocumentChanged: {
        framesBeforeRows = 2
        decideRows()
    }
    Connections {
        target: card.rowsPending && !card.rowsMade ? card.Window.window : null
        function onFrameSwapped() {
            if (--card.framesBeforeRows <= 0)
                card.rowsMade = true
            else
                card.Window.window.update()
        }
    }
    // Rows that waited for the opening's first frames are not made and
    // measured yet: until the height counted for the rows not made is taken
    // from them, the card's height may still move by the thousands.
    property bool rowsPending: false
    Connections {
        target: rows
        function onMeasuredChanged() {
            if (rows.measured && card.rowsMade)
                card.rowsPending = false
        }
    }
    // A document of thousands of lines has as many discrepancies: only those
    // the page shows exist.
    WindowedList {
        id: rows
        objectName: "discrepancyRows"
        Layout.fillWidth: true
        flickable: card.screen.page
        count: card.rowsMade ? card.screen.discrepancyCount : 0
        uniformRows: false
        // A row's decision cards come and go with a Repeater inside its
        // layout; a row taken again after they went can be moved before the
        // layout has let go of them, which Qt Quick Layouts 6.4 does not
        // survive. These rows are made anew each time.
        keptRows: 0
        rowSpacing: 10
        delegate: ColumnLayout {
            id: item
            required property int index
            // Read again on every change of the open document (discrepancyCount notifies each one).
            readonly property var d: { edo.discrepancyCount; return edo.discrepancyAt(index) }
            // An answered document is only looked at: its decisions stay closed.
            readonly property bool open: card.editable && card.screen.wizardLine === d.lineNo
            objectName: "discrepancy_" + index
            width: rows.width
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 6
                    width: 8
                    height: 8
                    radius: 4
                    color: item.d.resolved ? ui.palette.success : ui.palette.danger
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    PlainLabel {
                        objectName: "discrepancySummary"
                        Layout.fillWidth: true
                        text: (item.d.kind || "") + " · " + (item.d.summary || "")
                        font.pixelSize: card.sc(13)
                        font.bold: true
                        wrapMode: Text.WordWrap
                        color: ui.palette.text
                    }
                    // Which decision was taken, as its card named it.
                    PlainLabel {
                        objectName: "discrepancyChoice"
                        Layout.fillWidth: true
                        visible: item.d.resolved === true && text !== ""
                        text: {
                            const chosen = (item.d.options || []).find(o => o.key === item.d.resolution)
                            return chosen ? "Выбрано: «" + chosen.title + "»" : ""
                        }
                        font.pixelSize: card.sc(11)
                        font.bold: true
                        wrapMode: Text.WordWrap
                        color: ui.palette.success
                    }
                    PlainLabel {
                        objectName: "discrepancyDecision"
                        Layout.fillWidth: true
                        visible: item.d.resolved === true
                        text: "Решение принято" + (item.d.reason ? ": " + item.d.reason : "")
                        font.pixelSize: card.sc(11)
                        wrapMode: Text.WordWrap
                        color: ui.palette.success
                    }
                }
                ActionButton {
                    objectName: "discrepancyToggle"
                    enabled: card.editable
                    text: item.open ? "Свернуть" : "Разобрать"
                    Layout.preferredWidth: card.sc(150)
                    Layout.preferredHeight: card.sc(36)
                    onClicked: card.screen.wizardLine = item.open ? -2 : item.d.lineNo
                }
            }

            Repeater {
                model: item.open ? (item.d.options || []).length : 0
                delegate: Rectangle {
                    id: option
                    required property int index
                    readonly property var o: item.d.options[index] || ({})
                    objectName: "option_" + index
                    Layout.fillWidth: true
                    Layout.leftMargin: 18
                    implicitHeight: optionColumn.implicitHeight + 22
                    radius: 10
                    color: ui.palette.field
                    border.width: 1
                    border.color: o.recommended ? ui.palette.accent : ui.palette.line

                    // Closing the cards destroys this option: the decision goes first.
                    function choose() {
                        if (!card.editable)
                            return
                        const screen = card.screen
                        edo.resolve(item.d.lineNo, option.o.key, reason.text)
                        delete card.typedReasons[card.reasonKey(item.d.lineNo, option.o.key)]
                        screen.wizardLine = -2
                    }

                    ColumnLayout {
                        id: optionColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 11
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            PlainLabel {
                                objectName: "optionTitle"
                                Layout.fillWidth: true
                                text: option.o.title || ""
                                font.pixelSize: card.sc(13)
                                font.bold: true
                                wrapMode: Text.WordWrap
                                color: ui.palette.text
                            }
                            // On the title's first line. The row, given its
                            // height again after the title stopped wrapping,
                            // can leave the title at the height it had when it
                            // wrapped (Qt Quick Layouts 6.4), and a mark centred
                            // on that height stood over the explanation below.
                            PlainLabel {
                                objectName: "optionRecommended"
                                Layout.alignment: Qt.AlignRight | Qt.AlignTop
                                visible: option.o.recommended === true
                                text: "обычно так"
                                font.pixelSize: card.sc(11)
                                color: ui.palette.accent
                            }
                        }
                        PlainLabel {
                            objectName: "optionConsequence"
                            Layout.fillWidth: true
                            text: option.o.consequence || ""
                            font.pixelSize: card.sc(12)
                            wrapMode: Text.WordWrap
                            color: ui.palette.muted
                        }
                        // What the decision makes of the whole answer.
                        PlainLabel {
                            objectName: "optionEffect"
                            Layout.fillWidth: true
                            visible: option.o.refuses === true || option.o.remarked === true
                            text: option.o.refuses === true
                                  ? "Документ будет отклонён: поставщику уйдёт отказ с уточнением, товар на баланс не встанет."
                                  : "Документ будет принят с замечанием: оно уйдёт поставщику в титуле покупателя."
                            font.pixelSize: card.sc(12)
                            font.bold: true
                            wrapMode: Text.WordWrap
                            color: option.o.refuses === true ? ui.palette.danger : ui.palette.warning
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            TextField {
                                id: reason
                                objectName: "optionReason"
                                Layout.fillWidth: true
                                Layout.preferredHeight: card.sc(34)
                                readOnly: !card.editable
                                Component.onCompleted: text = card.typedReasons[card.reasonKey(item.d.lineNo, option.o.key)] || ""
                                onTextChanged: card.typedReasons[card.reasonKey(item.d.lineNo, option.o.key)] = text
                                // Enter takes this option with the reason typed.
                                onAccepted: option.choose()
                                placeholderText: "Причина — её прочитают через полгода"
                                placeholderTextColor: ui.palette.muted
                                color: ui.palette.text
                                font.pixelSize: card.sc(12)
                                leftPadding: 10
                                background: Rectangle {
                                    radius: 8
                                    color: ui.palette.bg
                                    border.width: reason.activeFocus ? 2 : 1
                                    border.color: reason.activeFocus ? ui.palette.accent : ui.palette.line
                                }
                            }
                            ActionButton {
                                objectName: "optionChoose"
                                text: "Выбрать"
                                enabled: card.editable
                                Layout.preferredHeight: card.sc(34)
                                Layout.preferredWidth: card.sc(120)
                                onClicked: option.choose()
                            }
                        }
                    }
                }
            }
        }
    }
}
