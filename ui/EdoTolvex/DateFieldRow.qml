import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one date input: a field that forgives shorthand (1.8.26, 01082026,
// 1 8 2026 all become 01.08.2026) and a month calendar under it. Text that
// does not read as a date stays as typed; judging it is the caller's job.
ColumnLayout {
    id: row

    property string label: ""
    property string value: ""
    property string placeholder: "дд.мм.гггг"
    property alias text: field.text
    readonly property alias field: field
    readonly property alias calendar: calendar

    signal committed(string v)

    function sc(n) { return Math.round(n * ui.fontScale) }

    function two(n) { return n < 10 ? "0" + n : "" + n }

    function normalize(s) {
        const trimmed = String(s === undefined || s === null ? "" : s).trim()
        if (trimmed === "")
            return ""
        const groups = trimmed.match(/[0-9]+/g) || []
        let day, month, year
        if (groups.length === 1 && groups[0].length === 8) {
            day = parseInt(groups[0].substring(0, 2), 10)
            month = parseInt(groups[0].substring(2, 4), 10)
            year = parseInt(groups[0].substring(4, 8), 10)
        } else if (groups.length === 3) {
            day = parseInt(groups[0], 10)
            month = parseInt(groups[1], 10)
            year = parseInt(groups[2], 10)
        } else {
            return trimmed
        }
        if (year < 100)
            year += 2000
        if (day < 1 || day > 31 || month < 1 || month > 12)
            return trimmed
        return two(day) + "." + two(month) + "." + year
    }

    function parsed() {
        const n = normalize(field.text)
        const m = /^([0-9]{2})\.([0-9]{2})\.([0-9]{4})$/.exec(n)
        if (!m)
            return undefined
        const day = parseInt(m[1], 10), month = parseInt(m[2], 10), year = parseInt(m[3], 10)
        const d = new Date(year, month - 1, day)
        // Years below 100 would be read as 19xx by Date.
        d.setFullYear(year)
        if (d.getDate() !== day || d.getMonth() !== month - 1)
            return undefined
        return d
    }

    function fromDate(dt) {
        return two(dt.getDate()) + "." + two(dt.getMonth() + 1) + "." + dt.getFullYear()
    }

    function setDate(dt) {
        field.text = fromDate(dt)
        committed(field.text)
    }

    spacing: 2
    Layout.minimumWidth: sc(120)

    onValueChanged: {
        if (!field.activeFocus)
            field.text = value
    }
    Component.onCompleted: field.text = value

    PlainLabel {
        objectName: "rowLabel"
        Layout.fillWidth: true
        visible: row.label !== ""
        text: row.label
        font.pixelSize: row.sc(11)
        color: ui.palette.muted
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        TextField {
            id: field
            objectName: "dateField"
            Layout.fillWidth: true
            Layout.preferredHeight: row.sc(38)
            font.pixelSize: row.sc(13)
            color: ui.palette.text
            placeholderText: row.placeholder
            placeholderTextColor: ui.palette.muted
            selectionColor: ui.palette.accent
            selectedTextColor: ui.palette.accentText
            leftPadding: 10
            rightPadding: 10
            selectByMouse: true
            inputMethodHints: Qt.ImhDigitsOnly
            onEditingFinished: {
                text = row.normalize(text)
                row.committed(text)
            }

            background: Rectangle {
                radius: 8
                color: ui.palette.field
                border.width: field.activeFocus ? 2 : 1
                border.color: field.activeFocus ? ui.palette.accent : ui.palette.line
            }

            Popup {
                id: calendar
                objectName: "calendarPopup"

                property int shownMonth: new Date().getMonth()
                property int shownYear: new Date().getFullYear()
                // The date in the field, followed while it is typed.
                readonly property var marked: { field.text; return row.parsed() }

                function move(n) {
                    const month = shownMonth + n
                    shownYear = shownYear + Math.floor(month / 12)
                    shownMonth = ((month % 12) + 12) % 12
                }

                x: 0
                y: field.height + 4
                width: row.sc(280)
                padding: 8
                modal: false
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

                background: Rectangle {
                    color: ui.palette.panel
                    border.width: 1
                    border.color: ui.palette.line
                    radius: 10
                }

                contentItem: ColumnLayout {
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Repeater {
                            model: [{ t: "‹‹", n: -12, o: "calendarBackYear" }, { t: "‹", n: -1, o: "calendarBackMonth" }]
                            delegate: calendarArrow
                        }
                        PlainLabel {
                            objectName: "calendarHeading"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: Qt.locale("ru_RU").standaloneMonthName(calendar.shownMonth, Locale.LongFormat)
                                  + " " + calendar.shownYear
                            font.bold: true
                            font.pixelSize: row.sc(13)
                            color: ui.palette.text
                        }
                        Repeater {
                            model: [{ t: "›", n: 1, o: "calendarForwardMonth" }, { t: "››", n: 12, o: "calendarForwardYear" }]
                            delegate: calendarArrow
                        }
                    }

                    DayOfWeekRow {
                        Layout.fillWidth: true
                        locale: Qt.locale("ru_RU")
                        delegate: PlainLabel {
                            required property string shortName
                            text: shortName
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: row.sc(11)
                            color: ui.palette.muted
                        }
                    }

                    MonthGrid {
                        id: grid
                        objectName: "calendarGrid"
                        Layout.fillWidth: true
                        Layout.preferredHeight: row.sc(180)
                        spacing: 2
                        month: calendar.shownMonth
                        year: calendar.shownYear
                        locale: Qt.locale("ru_RU")

                        delegate: Rectangle {
                            id: cell
                            required property int day
                            required property int month
                            required property int year
                            required property bool today
                            readonly property bool marked: calendar.marked !== undefined
                                                           && calendar.marked.getDate() === day
                                                           && calendar.marked.getMonth() === month
                                                           && calendar.marked.getFullYear() === year
                            objectName: "day_" + year + "_" + (month + 1) + "_" + day
                            radius: 6
                            color: marked ? ui.palette.accent : cellArea.pressed ? ui.palette.tilePressed : "transparent"
                            border.width: today ? 1 : 0
                            border.color: ui.palette.accent

                            PlainLabel {
                                anchors.centerIn: parent
                                text: cell.day
                                font.pixelSize: row.sc(13)
                                font.bold: cell.marked
                                color: cell.marked ? ui.palette.accentText
                                     : cell.month === grid.month ? ui.palette.text
                                     : ui.palette.muted
                                opacity: (!cell.marked && cell.month !== grid.month) ? 0.5 : 1.0
                            }
                            MouseArea {
                                id: cellArea
                                anchors.fill: parent
                                onClicked: {
                                    const d = new Date(cell.year, cell.month, cell.day)
                                    d.setFullYear(cell.year)
                                    row.setDate(d)
                                    calendar.close()
                                }
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6

                        Repeater {
                            model: [{ t: "Сегодня", o: "calendarToday" }, { t: "Очистить", o: "calendarClear" }]
                            delegate: Rectangle {
                                required property var modelData
                                objectName: modelData.o
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: row.sc(30)
                                radius: 6
                                color: footArea.pressed ? ui.palette.tilePressed : ui.palette.panel2
                                PlainLabel {
                                    anchors.centerIn: parent
                                    text: parent.modelData.t
                                    font.pixelSize: row.sc(12)
                                    color: ui.palette.text
                                }
                                MouseArea {
                                    id: footArea
                                    anchors.fill: parent
                                    onClicked: {
                                        if (parent.modelData.o === "calendarToday") {
                                            row.setDate(new Date())
                                        } else {
                                            field.text = ""
                                            row.committed("")
                                        }
                                        calendar.close()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: calendarButton
            objectName: "calendarButton"
            implicitWidth: row.sc(38)
            implicitHeight: row.sc(38)
            radius: 8
            color: buttonArea.pressed ? ui.palette.tilePressed : ui.palette.field
            border.width: 1
            border.color: calendar.visible ? ui.palette.accent : ui.palette.line

            // A page with a band and three day squares.
            Item {
                id: glyph
                anchors.centerIn: parent
                width: row.sc(18)
                height: row.sc(18)

                Rectangle {
                    y: glyph.height * 0.15
                    width: glyph.width
                    height: glyph.height - y
                    radius: 2
                    color: "transparent"
                    border.width: 1
                    border.color: ui.palette.text
                }
                Rectangle {
                    y: glyph.height * 0.15
                    width: glyph.width
                    height: glyph.height * 0.28
                    color: ui.palette.text
                }
                Repeater {
                    model: [0.13, 0.43, 0.73]
                    delegate: Rectangle {
                        required property real modelData
                        x: glyph.width * modelData
                        y: glyph.height * 0.60
                        width: glyph.width * 0.18
                        height: glyph.height * 0.14
                        color: ui.palette.text
                    }
                }
            }

            MouseArea {
                id: buttonArea
                anchors.fill: parent
                onClicked: {
                    const d = row.parsed() || new Date()
                    calendar.shownMonth = d.getMonth()
                    calendar.shownYear = d.getFullYear()
                    calendar.open()
                }
            }
        }
    }

    Component {
        id: calendarArrow
        Rectangle {
            required property var modelData
            objectName: modelData.o
            implicitWidth: row.sc(26)
            implicitHeight: row.sc(26)
            radius: 6
            color: arrowArea.pressed ? ui.palette.tilePressed : "transparent"
            PlainLabel {
                anchors.centerIn: parent
                text: parent.modelData.t
                font.pixelSize: row.sc(13)
                color: ui.palette.text
            }
            MouseArea {
                id: arrowArea
                anchors.fill: parent
                onClicked: calendar.move(parent.modelData.n)
            }
        }
    }
}
