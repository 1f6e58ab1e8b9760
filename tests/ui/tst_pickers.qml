import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// Picker row and picker list: the box shows exactly the chosen object, never
// another in its place, and never picks by itself; the list keeps its rows
// (and the field being edited) while the number of items stays.
TestCase {
    id: testCase
    name: "Pickers"
    width: 900
    height: 700
    visible: true
    when: windowShown

    readonly property var certs: [
        { key: "A1", title: "Иванов", subtitle: "до 01.01.2027" },
        { key: "B2", title: "Петров" },
        { key: "C3", title: "Сидоров", warn: true }
    ]

    Component { id: rowComponent; PickerRow { width: 400 } }
    Component { id: listComponent; PickerList { width: 800 } }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
    }

    function textOf(row) { return findChild(row, "pickerText") }

    function test_closedBoxTexts_data() {
        return [
            { tag: "nothing chosen", allowEmpty: false, current: "", options: certs, text: "не выбрано", muted: true, enabled: true },
            { tag: "empty entry shown", allowEmpty: true, current: "", options: certs, text: "не выбрано", muted: false, enabled: true },
            { tag: "chosen", allowEmpty: false, current: "B2", options: certs, text: "Петров", muted: false, enabled: true },
            { tag: "missing key", allowEmpty: false, current: "Z9", options: certs, text: "выбранное недоступно", muted: true, enabled: true },
            { tag: "no options", allowEmpty: false, current: "A1", options: [], text: "список пуст", muted: true, enabled: false },
            { tag: "no options, empty allowed", allowEmpty: true, current: "", options: [], text: "не выбрано", muted: false, enabled: true },
        ]
    }

    function test_closedBoxTexts(data) {
        const row = createTemporaryObject(rowComponent, testCase,
                                          { allowEmpty: data.allowEmpty, current: data.current, options: data.options })
        const spy = createTemporaryObject(spyComponent, testCase, { target: row, signalName: "picked" })
        compare(textOf(row).text, data.text)
        compare(String(textOf(row).color), data.muted ? ui.palette.muted : ui.palette.text)
        compare(row.box.enabled, data.enabled)
        compare(row.box.opacity, data.enabled ? 1.0 : 0.5)
        compare(spy.count, 0)
    }

    // A new list never picks, and the chosen object stays shown wherever it
    // now stands; a key that turns up later is shown without a pick.
    function test_rebuiltOptionsKeepTheChoiceWithoutPicking() {
        const row = createTemporaryObject(rowComponent, testCase, { current: "Z9", options: certs })
        const spy = createTemporaryObject(spyComponent, testCase, { target: row, signalName: "picked" })
        compare(textOf(row).text, "выбранное недоступно")
        row.options = [{ key: "Z9", title: "Новый" }].concat(certs)
        compare(textOf(row).text, "Новый")
        row.current = "C3"
        row.options = certs.slice().reverse()
        compare(textOf(row).text, "Сидоров")
        compare(spy.count, 0)
    }

    function test_userPicksByKeyAndSeesTheOpenList() {
        const row = createTemporaryObject(rowComponent, testCase, { current: "A1", options: certs })
        const spy = createTemporaryObject(spyComponent, testCase, { target: row, signalName: "picked" })
        mouseClick(row.box)
        tryCompare(row.box.popup, "opened", true)
        waitForRendering(row.box.popup.contentItem, 500)
        const listView = row.box.popup.contentItem
        tryVerify(function () { return listView.count === 3 })
        const warned = listView.itemAtIndex(2)
        compare(String(findChild(warned, "pickerEntryTitle").color), ui.palette.danger)
        compare(listView.itemAtIndex(0).height, Math.round(46 * ui.fontScale))
        compare(listView.itemAtIndex(1).height, Math.round(34 * ui.fontScale))
        mouseClick(listView.itemAtIndex(1))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "B2")
        // The owner has not stored it: the box still shows what `current` says.
        compare(textOf(row).text, "Иванов")
    }

    function test_longListScrollsWithin320() {
        const many = []
        for (let i = 0; i < 30; ++i)
            many.push({ key: "k" + i, title: "Сертификат " + i })
        const row = createTemporaryObject(rowComponent, testCase, { options: many })
        mouseClick(row.box)
        tryCompare(row.box.popup, "opened", true)
        verify(row.box.popup.height <= Math.round(320 * ui.fontScale))
        row.box.popup.close()
    }

    readonly property var fields: [
        { field: "thumbprint", label: "Сертификат", kind: "picker", options: certs },
        { field: "operatorId", label: "Для подключения", kind: "picker", allowEmpty: true, placeholder: "Любое подключение", width: 230, fill: false },
        { field: "signer", label: "ФИО подписанта", kind: "text" },
        { field: "hidden", label: "Скрытое", kind: "text", visible: false },
        { field: "other", label: "Чужое", kind: "slider" }
    ]

    function test_listRowsSurviveAnArrayOfTheSameLength() {
        const list = createTemporaryObject(listComponent, testCase, {
            fields: fields,
            items: [{ id: 1, thumbprint: "A1", signer: "Иванов" }, { id: 2, thumbprint: 0, signer: false }]
        })
        const edited = createTemporaryObject(spyComponent, testCase, { target: list, signalName: "edited" })
        const row0 = findChild(list, "pickerListRow_0")
        verify(row0)
        const signer = findChild(row0, "field_signer")
        verify(!findChild(row0, "field_hidden"))
        verify(!findChild(row0, "field_other"))
        compare(findChild(findChild(list, "pickerListRow_1"), "field_thumbprint").current, "")
        compare(findChild(findChild(list, "pickerListRow_1"), "field_signer").value, "")
        signer.field.forceActiveFocus()
        signer.field.text = "Иванов И."
        list.items = [{ id: 1, thumbprint: "B2", signer: "Иванов" }, { id: 2 }]
        // Same row object, still focused, typed text kept; the picker follows the new array.
        compare(findChild(list, "pickerListRow_0"), row0)
        verify(signer.field.activeFocus)
        compare(signer.field.text, "Иванов И.")
        compare(textOf(findChild(row0, "field_thumbprint")).text, "Петров")
        keyClick(Qt.Key_Return)
        compare(edited.count, 1)
        compare(Array.prototype.slice.call(edited.signalArguments[0]), ["1", "signer", "Иванов И."])
        // A new length rebuilds the rows.
        list.items = [{ id: 1 }]
        verify(findChild(list, "pickerListRow_0") !== row0)
    }

    function test_removeButtonsAndEmptyHint() {
        const list = createTemporaryObject(listComponent, testCase, { fields: fields, items: [], canRemoveLast: false })
        verify(findChild(list, "pickerListEmpty").visible)
        verify(findChild(list, "pickerListAdd").visible)
        list.items = [{ id: "s1" }]
        verify(!findChild(list, "pickerListEmpty").visible)
        verify(!findChild(findChild(list, "pickerListRow_0"), "removeRow").visible)
        list.items = [{ id: "s1" }, { id: "s2" }]
        verify(findChild(findChild(list, "pickerListRow_0"), "removeRow").visible)
        const removed = createTemporaryObject(spyComponent, testCase, { target: list, signalName: "removeRequested" })
        mouseClick(findChild(findChild(list, "pickerListRow_1"), "removeRow"))
        compare(removed.signalArguments[0][0], "s2")
    }
}
