import QtQuick
import QtTest
import EdoTolvex

// The date row: shorthand normalised on commit, the calendar opened at the
// field's date, month and year moves, days of neighbouring months, today
// and clear.
TestCase {
    id: testCase
    name: "DateField"
    width: 800
    height: 700
    visible: true
    when: windowShown

    Component { id: rowComponent; DateFieldRow { x: 20; y: 20; width: 300; label: "С даты" } }
    Component { id: spyComponent; SignalSpy { signalName: "committed" } }

    function makeRow(props) {
        const row = createTemporaryObject(rowComponent, testCase, props || {})
        const spy = createTemporaryObject(spyComponent, testCase, { target: row })
        return { row: row, spy: spy, field: findChild(row, "dateField") }
    }

    function type(t, text) {
        t.field.forceActiveFocus()
        t.field.selectAll()
        keyClick(Qt.Key_Delete)
        t.field.insert(0, text)
        keyClick(Qt.Key_Return)
    }

    function test_typedTexts_data() {
        return [
            { tag: "dots, short year", typed: "1.8.26", result: "01.08.2026" },
            { tag: "eight digits", typed: "01082026", result: "01.08.2026" },
            { tag: "blanks", typed: "1 8 2026", result: "01.08.2026" },
            { tag: "slashes", typed: "1/8/26", result: "01.08.2026" },
            { tag: "dashes", typed: "1-8-26", result: "01.08.2026" },
            { tag: "year 0026", typed: "1.8.0026", result: "01.08.2026" },
            { tag: "three-digit year", typed: "1.8.126", result: "01.08.126" },
            { tag: "31 February", typed: "31.02.2026", result: "31.02.2026" },
            { tag: "six digits", typed: "010826", result: "010826" },
            { tag: "two groups", typed: "1.8", result: "1.8" },
            { tag: "day 32", typed: "32.01.2026", result: "32.01.2026" },
            { tag: "ISO", typed: "2026-08-01", result: "2026-08-01" },
            { tag: "blanks around garbage", typed: "  завтра  ", result: "завтра" },
            { tag: "blank", typed: "   ", result: "" },
        ]
    }

    function test_typedTexts(data) {
        const t = makeRow()
        compare(t.row.normalize(data.typed), data.result)
        type(t, data.typed)
        compare(t.field.text, data.result)
        compare(t.spy.count, 1)
        compare(t.spy.signalArguments[0][0], data.result)
    }

    function test_parsed_data() {
        return [
            { tag: "date", text: "01.08.2026", day: 1, month: 7, year: 2026 },
            { tag: "shorthand", text: "1.8.26", day: 1, month: 7, year: 2026 },
            { tag: "rolls over", text: "31.02.2026" },
            { tag: "three-digit year", text: "1.8.126" },
            { tag: "empty", text: "" },
            { tag: "ISO", text: "2026-08-01" },
        ]
    }

    function test_parsed(data) {
        const t = makeRow()
        t.row.text = data.text
        const d = t.row.parsed()
        if (data.day === undefined) {
            compare(d, undefined)
        } else {
            compare(d.getDate(), data.day)
            compare(d.getMonth(), data.month)
            compare(d.getFullYear(), data.year)
        }
    }

    function test_enterTwiceCommitsTwice() {
        const t = makeRow()
        t.field.forceActiveFocus()
        t.field.insert(0, "1.8.26")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        compare(t.spy.count, 2)
        compare(t.spy.signalArguments[1][0], "01.08.2026")
    }

    function test_valueWhileTyping() {
        const t = makeRow({ value: "05.05.2025" })
        compare(t.field.text, "05.05.2025")
        t.field.forceActiveFocus()
        t.field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of ["1", ".", "8", ".", "2", "6"])
            keyClick(ch)
        t.row.value = "09.09.2029"
        compare(t.field.text, "1.8.26")
        testCase.forceActiveFocus()
        compare(t.field.text, "01.08.2026")
        compare(t.spy.count, 1)
        t.row.value = "10.10.2030"
        compare(t.field.text, "10.10.2030")
        compare(t.spy.count, 1)
    }

    function openCalendar(t) {
        mouseClick(findChild(t.row, "calendarButton"))
        tryCompare(t.row.calendar, "opened", true)
        waitForItemPolished(t.row.calendar.contentItem)
    }

    function heading(t) {
        return findChild(t.row.calendar.contentItem, "calendarHeading").text
    }

    function clickIn(t, name) {
        const item = findChild(t.row.calendar.contentItem, name)
        verify(item, name)
        waitForItemPolished(t.row.calendar.contentItem)
        mouseClick(item)
    }

    function test_calendarMoves() {
        const t = makeRow()
        t.row.text = "01.08.2026"
        openCalendar(t)
        compare(heading(t), "август 2026")
        const first = findChild(t.row.calendar.contentItem, "day_2026_8_1")
        compare(String(first.color), ui.palette.accent)
        clickIn(t, "calendarBackMonth")
        compare(heading(t), "июль 2026")
        clickIn(t, "calendarForwardYear")
        compare(heading(t), "июль 2027")
        clickIn(t, "calendarBackYear")
        clickIn(t, "calendarBackYear")
        compare(heading(t), "июль 2025")
        t.row.calendar.close()

        t.row.text = "15.01.2026"
        openCalendar(t)
        clickIn(t, "calendarBackMonth")
        compare(heading(t), "декабрь 2025")
        clickIn(t, "calendarForwardMonth")
        clickIn(t, "calendarForwardMonth")
        compare(heading(t), "февраль 2026")
        t.row.calendar.close()

        t.row.text = "10.12.2026"
        openCalendar(t)
        clickIn(t, "calendarForwardMonth")
        compare(heading(t), "январь 2027")
        t.row.calendar.close()
    }

    function test_calendarWithoutDateOpensToday() {
        const t = makeRow()
        t.row.text = "31.02.2026"
        openCalendar(t)
        const today = new Date()
        compare(t.row.calendar.shownMonth, today.getMonth())
        compare(t.row.calendar.shownYear, today.getFullYear())
        compare(t.row.calendar.marked, undefined)
        t.row.calendar.close()
    }

    function test_dayOfNextMonth() {
        const t = makeRow()
        t.row.text = "01.08.2026"
        openCalendar(t)
        // August 2026 ends on a Monday: the grid goes on into September.
        clickIn(t, "day_2026_9_2")
        tryCompare(t.row.calendar, "opened", false)
        compare(t.field.text, "02.09.2026")
        compare(t.spy.signalArguments[t.spy.count - 1][0], "02.09.2026")
    }

    function test_todayAndClear() {
        const t = makeRow()
        openCalendar(t)
        clickIn(t, "calendarToday")
        tryCompare(t.row.calendar, "opened", false)
        compare(t.field.text, t.row.fromDate(new Date()))
        compare(t.spy.signalArguments[t.spy.count - 1][0], t.row.fromDate(new Date()))

        openCalendar(t)
        clickIn(t, "calendarClear")
        compare(t.field.text, "")
        const before = t.spy.count
        openCalendar(t)
        clickIn(t, "calendarClear")
        compare(t.spy.count, before + 1)
        compare(t.spy.signalArguments[t.spy.count - 1][0], "")
    }

    function test_highlightFollowsTyping() {
        const t = makeRow()
        t.row.text = "03.08.2026"
        openCalendar(t)
        verify(findChild(t.row.calendar.contentItem, "day_2026_8_3").marked)
        t.row.text = "04.08.2026"
        verify(!findChild(t.row.calendar.contentItem, "day_2026_8_3").marked)
        verify(findChild(t.row.calendar.contentItem, "day_2026_8_4").marked)
        t.row.calendar.close()
    }

    function test_fromDate() {
        const t = makeRow()
        compare(t.row.fromDate(new Date(2026, 0, 5)), "05.01.2026")
        compare(t.row.fromDate(new Date(2026, 10, 25)), "25.11.2026")
    }
}
