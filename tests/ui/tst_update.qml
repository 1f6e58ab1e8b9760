import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import EdoTolvex

// The update section: the field and the switches write the program's update
// object at once and show what it holds; the state line, the notes and the
// two buttons follow the object's state.
TestCase {
    id: testCase
    name: "UpdatePage"
    width: 900
    height: 700
    visible: true
    when: windowShown

    Component { id: pageComponent; UpdatePage { width: testCase.width; height: testCase.height } }

    // An update object in any state, for the states a real check passes
    // through too quickly to look at.
    Component {
        id: fakeComponent
        QtObject {
            property string currentVersion: "0.4.1"
            property string feed: "https://обновления.example/ulmar-edo"
            property bool autoCheck: true
            property bool installOnStart: false
            property string state: "idle"
            property string stateText: ""
            property string availableVersion: ""
            property string notes: ""
            property real progress: 0
            property bool busy: false
            property int checks: 0
            property int installs: 0
            function check() { checks++ }
            function install() { installs++ }
        }
    }

    Component { id: signalSpyComponent; SignalSpy {} }

    function init() {
        ui.applyPreset("dark")
        ui.fontScale = 1.0
        verify(fixture.start())
    }

    function child(page, name) {
        const item = findChild(page, name)
        verify(item, name)
        return item
    }

    function test_feedCommitEnablesTheCheck() {
        const page = createTemporaryObject(pageComponent, testCase)
        compare(updates.feed, "")
        const check = child(page, "checkButton")
        verify(!check.enabled, "no feed, nothing to check")
        compare(child(page, "updateCard").subtitle.indexOf("Установлена версия " + updates.currentVersion + ". "), 0)

        const field = findChild(child(page, "feedRow"), "rowField")
        field.forceActiveFocus()
        fixture.typeText(field, "  " + fixture.dataDir + "  ")
        fixture.keyClick(field, Qt.Key_Return)
        // The controller trims what was typed and keeps it.
        compare(updates.feed, fixture.dataDir)
        verify(fixture.readText(fixture.dataDir + "/update.json").indexOf(fixture.dataDir) >= 0,
               "the feed is saved at once")
        tryVerify(function () { return check.enabled || updates.busy })

        // A feed without a manifest: the check ends in the error state.
        tryCompare(updates, "busy", false, 10000)
        if (updates.state !== "error") {
            verify(check.enabled)
            mouseClick(check)
        }
        tryCompare(updates, "state", "error", 10000)
        const line = child(page, "stateLine")
        verify(line.visible)
        compare(line.text, updates.stateText)
        verify(line.text !== "")
        compare(String(line.color), String(ui.palette.danger))
        verify(!child(page, "installButton").visible)
        verify(!child(page, "notesLine").visible)
        verify(check.enabled, "a failed check can be run again")
    }

    function test_switchesWriteAtOnceAndShowTheController() {
        const page = createTemporaryObject(pageComponent, testCase)
        const auto = findChild(child(page, "autoCheckRow"), "toggleSwitch")
        const onStart = findChild(child(page, "installOnStartRow"), "toggleSwitch")
        compare(auto.checked, updates.autoCheck)
        compare(onStart.checked, updates.installOnStart)

        const wasAuto = updates.autoCheck
        mouseClick(auto)
        compare(updates.autoCheck, !wasAuto)
        compare(auto.checked, !wasAuto)
        mouseClick(onStart)
        compare(updates.installOnStart, true)
        compare(onStart.checked, true)
        const saved = JSON.parse(fixture.readText(fixture.dataDir + "/update.json"))
        compare(saved.autoCheck, !wasAuto)
        compare(saved.installOnStart, true)

        // A change made elsewhere shows in the switch.
        updates.installOnStart = false
        compare(onStart.checked, false)
    }

    function test_states_data() {
        return [
            { tag: "idle", state: "idle", stateText: "", notes: "исправления", busy: false,
              line: "", color: "", notesShown: false, install: false, check: true },
            { tag: "checking", state: "checking", stateText: "Проверяю обновления…", notes: "", busy: true,
              line: "Проверяю обновления…", color: "text", notesShown: false, install: false, check: false },
            { tag: "downloading", state: "downloading", stateText: "Скачиваю версию 0.5.0…", progress: 0.424,
              notes: "новые формы", busy: true, line: "Скачиваю версию 0.5.0… 42 %", color: "text",
              notesShown: true, install: false, check: false },
            { tag: "ready", state: "ready", stateText: "Готова версия 0.5.0", notes: "новые формы", busy: false,
              line: "Готова версия 0.5.0", color: "warning", notesShown: true, install: true, check: true },
            { tag: "installing", state: "installing", stateText: "Ставлю 0.5.0…", notes: "новые формы",
              busy: true, line: "Ставлю 0.5.0…", color: "text", notesShown: false, install: false, check: false },
            { tag: "error", state: "error", stateText: "Обновление не скачалось: нет связи", notes: "новые формы",
              busy: false, line: "Обновление не скачалось: нет связи", color: "danger", notesShown: false,
              install: false, check: true },
        ]
    }

    function test_states(data) {
        const fake = createTemporaryObject(fakeComponent, testCase, {
            state: data.state, stateText: data.stateText, notes: data.notes, busy: data.busy,
            progress: data.progress || 0, availableVersion: "0.5.0" })
        const page = createTemporaryObject(pageComponent, testCase, { source: fake })
        const line = child(page, "stateLine")
        compare(line.visible, data.line !== "")
        if (data.line !== "") {
            compare(line.text, data.line)
            compare(String(line.color), String(ui.palette[data.color]))
        }
        const notes = child(page, "notesLine")
        compare(notes.visible, data.notesShown)
        if (data.notesShown)
            compare(notes.text, "Что нового: " + data.notes)
        const install = child(page, "installButton")
        compare(install.visible, data.install)
        if (data.install) {
            compare(install.text, "Установить 0.5.0 и перезапустить")
            mouseClick(install)
            compare(fake.installs, 1)
        }
        const check = child(page, "checkButton")
        compare(check.enabled, data.check)
        if (data.check) {
            mouseClick(check)
            compare(fake.checks, 1)
        }
    }

    function test_followsTheObjectsNotifications() {
        const fake = createTemporaryObject(fakeComponent, testCase, { feed: "" })
        const page = createTemporaryObject(pageComponent, testCase, { source: fake })
        const check = child(page, "checkButton")
        verify(!check.enabled)
        fake.feed = "\\\\сервер\\обновления"
        verify(check.enabled)
        compare(findChild(child(page, "feedRow"), "rowField").text, "\\\\сервер\\обновления")

        fake.availableVersion = "0.6.0"
        fake.stateText = "Скачиваю версию 0.6.0…"
        fake.state = "downloading"
        fake.busy = true
        fake.progress = 0.07
        compare(child(page, "stateLine").text, "Скачиваю версию 0.6.0… 7 %")
        verify(!check.enabled)
        fake.progress = 0.995
        compare(child(page, "stateLine").text, "Скачиваю версию 0.6.0… 100 %")
        fake.busy = false
        fake.state = "ready"
        verify(child(page, "installButton").visible)
        compare(child(page, "installButton").text, "Установить 0.6.0 и перезапустить")
        verify(check.enabled)

        // The empty field shows an address or a folder of this system.
        compare(findChild(child(page, "feedRow"), "rowField").placeholderText,
                "https://… или /mnt/обновления/ulmar-edo")
    }

    // The installed version stands on the page: as its own line while the
    // subtitle is folded into its "?" mark, in the subtitle when unfolded.
    function test_installedVersionOnThePage() {
        ui.hintsVerbose = false
        const page = createTemporaryObject(pageComponent, testCase)
        const line = child(page, "installedVersion")
        verify(line.visible)
        compare(line.text, "Установлена версия " + updates.currentVersion)
        verify(updates.currentVersion !== "")
        ui.hintsVerbose = true
        verify(!line.visible)
        compare(child(page, "updateCard").subtitle.indexOf("Установлена версия " + updates.currentVersion), 0)
        ui.hintsVerbose = false
    }

    // A build without a release key says once, on the page, that it takes no
    // update; nothing is checked, by hand or by itself.
    function test_aBuildWithoutAReleaseKey() {
        verify(fixture.start({ keyless: true }))
        const page = createTemporaryObject(pageComponent, testCase)
        verify(!updates.canUpdate)
        compare(updates.state, "nokey")
        const line = child(page, "stateLine")
        verify(line.visible)
        compare(line.text, "Эта сборка программы не получает обновления: в ней нет ключа выпуска, которым "
                + "проверяется подпись новой версии. Новую версию ставят заново.")
        compare(String(line.color), String(ui.palette.text))
        updates.feed = fixture.dataDir
        verify(!child(page, "checkButton").enabled)
        // Neither automatic behaviour shows on, nor can be switched on.
        updates.autoCheck = true
        updates.installOnStart = true
        for (const name of ["autoCheckRow", "installOnStartRow"]) {
            const toggle = child(child(page, name), "toggleSwitch")
            verify(!toggle.checked, name)
            verify(!toggle.enabled, name)
        }
        updates.check()
        compare(updates.state, "nokey")
        verify(!updates.busy)
    }
}
