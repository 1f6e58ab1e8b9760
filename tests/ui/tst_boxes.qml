import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The box switcher and the box question over the real controller with one,
// two and three folder accounts.
TestCase {
    id: testCase
    name: "Boxes"
    width: 1100
    height: 700
    visible: true
    when: windowShown

    Component { id: switcherComponent; BoxSwitcher { x: 20; y: 20; width: 400 } }
    Component { id: askComponent; BoxAskDialog {} }

    function boxes(n, pendings) {
        const accounts = []
        const documents = []
        for (let i = 1; i <= n; ++i) {
            accounts.push({ id: "box-" + i, kind: "folder", name: "Организация " + i, inn: "770000000" + i,
                            edoId: i === 2 ? "" : "2BM-EDO-" + i })
            for (let k = 0; k < (pendings ? pendings[i - 1] : 0); ++k)
                documents.push({ account: "box-" + i, number: "B" + i + "-" + k, kind: "plain" })
        }
        return { accounts: accounts, documents: documents }
    }

    function open(switcher) {
        mouseClick(findChild(switcher, "boxSwitcherArea"))
        tryCompare(switcher.list, "opened", true)
        waitForRendering(switcher.list.contentItem, 500)
    }

    function test_noBoxHidesTheSwitcher() {
        verify(fixture.start({ accounts: [{ id: "off", kind: "folder" }] }))
        edo.setOperatorEnabled("off", false)
        const switcher = createTemporaryObject(switcherComponent, testCase)
        compare(edo.boxes.length, 0)
        verify(!switcher.visible)
    }

    function test_oneBox() {
        verify(fixture.start(boxes(1, [2])))
        const switcher = createTemporaryObject(switcherComponent, testCase)
        verify(switcher.visible)
        compare(edo.operatorFilter, "")
        compare(findChild(switcher, "boxSwitcherTitle").text, "Организация 1")
        verify(findChild(switcher, "boxSwitcherSubtitle").text.indexOf("ИНН 7700000001") >= 0)
        verify(!findChild(switcher, "boxSwitcherElsewhere").visible)
        verify(!findChild(switcher, "boxSwitcherMark").visible)
        compare(String(switcher.border.color), ui.palette.line)
        open(switcher)
        compare(findChild(switcher.list.contentItem, "boxListHeading").text,
                "Ящик один. Второй добавляется в «Настройки → ЭДО».")
        verify(findChild(switcher.list.contentItem, "boxRow_0"))
        verify(!findChild(switcher.list.contentItem, "boxRowAll").visible)
        compare(findChild(findChild(switcher.list.contentItem, "boxRow_0"), "boxRowWaiting").text, "ждут ответа: 2")
        switcher.list.close()
    }

    function test_threeBoxes() {
        verify(fixture.start(boxes(3, [2, 5, 0])))
        edo.operatorFilter = "box-1"
        const switcher = createTemporaryObject(switcherComponent, testCase)
        const pill = findChild(switcher, "boxSwitcherElsewhere")
        verify(pill.visible)
        compare(pill.children[0].text, "ещё 5")
        verify(findChild(switcher, "boxSwitcherMark").visible)

        open(switcher)
        compare(findChild(switcher.list.contentItem, "boxListHeading").text, "Выберите ящик, в котором работаете")
        const first = findChild(switcher.list.contentItem, "boxRow_0")
        verify(first.chosen)
        const all = findChild(switcher.list.contentItem, "boxRowAll")
        verify(all.visible)
        verify(!all.chosen)
        verify(!findChild(all, "boxRowCopy").visible)

        // The all-boxes row: viewing only.
        mouseClick(findChild(all, "boxRowPick"))
        tryCompare(switcher.list, "opened", false)
        compare(edo.operatorFilter, "")
        verify(switcher.all)
        compare(findChild(switcher, "boxSwitcherTitle").text, "Все ящики — только просмотр")
        compare(findChild(switcher, "boxSwitcherSubtitle").text, "Чтобы отправить или подписать, выберите ящик")
        compare(String(switcher.border.color), ui.palette.warning)
        verify(!pill.visible)

        // Picking the second box.
        open(switcher)
        mouseClick(findChild(findChild(switcher.list.contentItem, "boxRow_1"), "boxRowPick"))
        tryCompare(switcher.list, "opened", false)
        compare(edo.operatorFilter, "box-2")
        compare(findChild(switcher, "boxSwitcherTitle").text, "Организация 2")
        compare(pill.children[0].text, "ещё 2")
    }

    function test_waitingLabel() {
        verify(fixture.start({
            accounts: [{ id: "box-1", kind: "folder", name: "Первая" }, { id: "box-2", kind: "folder", name: "Вторая" }],
            documents: [
                { account: "box-1", number: "U1", kind: "plain", deadlineHours: 5 },
                { account: "box-1", number: "U2", kind: "plain" },
                { account: "box-1", number: "U3", kind: "plain" },
                { account: "box-1", number: "U4", kind: "plain" },
                { account: "box-2", number: "V1", kind: "plain" },
            ]
        }))
        const switcher = createTemporaryObject(switcherComponent, testCase)
        open(switcher)
        const urgent = findChild(findChild(switcher.list.contentItem, "boxRow_0"), "boxRowWaiting")
        compare(urgent.text, "срочно: 1 из 4")
        compare(String(urgent.color), ui.palette.danger)
        const plain = findChild(findChild(switcher.list.contentItem, "boxRow_1"), "boxRowWaiting")
        compare(plain.text, "ждут ответа: 1")
        compare(String(plain.color), ui.palette.warning)
        switcher.list.close()
    }

    function test_copyDoesNotPick() {
        verify(fixture.start(boxes(3, [0, 0, 0])))
        edo.operatorFilter = "box-1"
        const switcher = createTemporaryObject(switcherComponent, testCase)
        open(switcher)
        // The second box has no EDO id: no copy button.
        verify(!findChild(findChild(switcher.list.contentItem, "boxRow_1"), "boxRowCopy").visible)
        const third = findChild(switcher.list.contentItem, "boxRow_2")
        const copy = findChild(third, "boxRowCopy")
        verify(copy.visible)
        // A click just beside the copy button picks nothing either.
        const pick = findChild(third, "boxRowPick")
        verify(pick.x + pick.width <= copy.x - 10 + 0.5)
        mouseClick(copy)
        compare(edo.operatorFilter, "box-1")
        verify(switcher.list.opened)
        switcher.list.close()
    }

    function test_withBox() {
        verify(fixture.start(boxes(3, [0, 0, 0])))
        const ask = createTemporaryObject(askComponent, testCase)
        let runs = []

        // With a box chosen: at once, nothing shown.
        edo.operatorFilter = "box-3"
        ask.withBox("Отправка документа", function () { runs.push(edo.operatorFilter) })
        compare(runs, ["box-3"])
        verify(!ask.opened)

        // All boxes: the question; cancel runs nothing.
        edo.operatorFilter = ""
        ask.withBox("Отправка документа", function () { runs.push("cancelled " + edo.operatorFilter) })
        tryCompare(ask, "opened", true)
        compare(findChild(ask.contentItem, "boxAskText").text.indexOf("«Отправка документа» делается"), 0)
        mouseClick(findChild(ask.contentItem, "boxAskCancel"))
        tryCompare(ask, "opened", false)
        compare(runs, ["box-3"])
        compare(edo.operatorFilter, "")

        // Escape runs nothing either.
        ask.withBox("Контрагенты", function () { runs.push("escaped") })
        tryCompare(ask, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(ask, "opened", false)
        compare(runs, ["box-3"])

        // A choice sets the filter first, then runs the action once.
        ask.withBox("", function () { runs.push("chosen " + edo.operatorFilter + " " + edo.documents.length) })
        tryCompare(ask, "opened", true)
        compare(findChild(ask.contentItem, "boxAskText").text.indexOf("Это делается"), 0)
        waitForRendering(ask.contentItem, 500)
        mouseClick(findChild(ask.contentItem, "boxAskRow_1"))
        tryCompare(ask, "opened", false)
        compare(runs, ["box-3", "chosen box-2 0"])
        compare(edo.operatorFilter, "box-2")
        compare(ask.action, null)

        // One box: at once. The question above goes first: the program's
        // objects are made anew, and no question outlives its own.
        ask.destroy()
        wait(0)
        verify(fixture.start(boxes(1, [0])))
        const single = createTemporaryObject(askComponent, testCase)
        single.withBox("Поиск контрагента", function () { runs.push("single") })
        compare(runs[runs.length - 1], "single")
        verify(!single.opened)
    }
}
