import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The scanner card over a fake scanner: what it shows in each state and
// what its controls call.
TestCase {
    id: testCase
    name: "ScannerCard"
    when: windowShown
    width: 760
    height: 1500

    Component {
        id: windowComponent
        ApplicationWindow {
            property alias card: theCard
            width: 760
            height: 1500
            visible: true
            color: ui.palette.panel
            ScannerCard {
                id: theCard
                x: 20
                y: 20
                width: parent.width - 40
            }
        }
    }

    property var card
    property var pal: ui.palette

    function init() {
        failOnWarning(/.*/)
        scanner.reset()
        scanner.devices = devicesBound(-1)
        const window = createTemporaryObject(windowComponent, null)
        verify(window)
        waitForRendering(window.contentItem)
        card = window.card
        verify(card)
    }

    function item(name) {
        const found = findChild(card, name)
        verify(found, name)
        return found
    }

    // The three devices of the list, one of them bound (or none for -1).
    function devicesBound(which) {
        return [
            {id: "kbd", name: "AT Translated Set 2 keyboard", detail: "VID_0001 PID_0001", transport: "hid", bound: which === 0},
            {id: "usb-2#VID_0C2E&PID_0B61", name: "Honeywell 1900", detail: "VID_0C2E PID_0B61", transport: "hid", bound: which === 1},
            {id: "SIM", name: "Имитатор сканера", detail: "Проигрывает типовые сканы и типовые неисправности", transport: "sim", bound: which === 2},
        ]
    }

    function bindScanner(configured) {
        scanner.devices = devicesBound(1)
        wait(0) // the list's old rows go
        waitForRendering(card)
        scanner.bound = true
        scanner.boundName = "Honeywell 1900"
        scanner.configured = configured
        scanner.profileInfo = {terminator: "<CR>", prefix: "", suffix: "<3>", gs: "передаётся как есть (0x1D)",
                               burstGapMs: 60}
    }

    function test_nothingBound() {
        compare(item("stateTitle").text, "Сканер не выбран")
        compare(item("stateBadge").text, "нет")
        compare(String(item("statePanel").border.color), pal.line)
        verify(!item("exclusiveSwitch").enabled)
        verify(item("anyDeviceNote").visible)
        compare(item("wizardButton").text, "Мастер настройки сканера")
        verify(item("wizardButton").primary)
        verify(!item("profilePanel").visible)
        verify(!item("serialRow").visible)
        compare(item("transportLine").text, "Подключение: USB-клавиатура")
        for (let i = 0; i < 3; ++i) {
            compare(item("device_" + i).border.width, 1, "no row is highlighted")
            compare(item("deviceButton_" + i).text, "Выбрать")
        }
        compare(item("monitorRaw").text, "— отсканируйте что-нибудь —")
        compare(String(item("monitorRaw").color), pal.muted)
        scanner.lastFromBound = false // as at start
        compare(String(item("monitor").border.color), pal.line, "nothing scanned yet: no alarm")
        verify(!item("monitorKind").visible)
    }

    function test_boundButNotSetUp() {
        bindScanner(false)
        compare(item("stateTitle").text, "Honeywell 1900")
        compare(item("stateBadge").text, "не настроен")
        compare(String(item("statePanel").border.color), pal.accent)
        verify(item("wizardButton").primary)
        verify(!item("profilePanel").visible)
        verify(!item("anyDeviceNote").visible)
        verify(item("exclusiveSwitch").enabled)
        compare(item("device_1").border.width, 2)
        compare(String(item("device_1").border.color), pal.accent)
        compare(item("deviceButton_1").text, "Отвязать")
    }

    // A device the program cannot read says why, in its row and, once
    // chosen, under the scanner's name.
    function test_unreadableDevice() {
        const access = "Нет доступа к устройству. Чтобы программа читала этот сканер, и только его, выполните в терминале (сканер переподключать не нужно):\necho 'SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{idVendor}==\"0c2e\", ATTRS{idProduct}==\"0b61\", TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-ulmar-scanner-0c2e-0b61.rules\nsudo udevadm control --reload-rules && sudo udevadm trigger"
        const rows = devicesBound(-1)
        rows[1].problem = access
        scanner.devices = rows
        wait(0)
        waitForRendering(card)
        verify(!item("deviceProblem_0").visible)
        verify(item("deviceProblem_1").visible)
        compare(item("deviceProblem_1").text, access)
        compare(String(item("deviceProblem_1").color), pal.danger)
        verify(!item("deviceProblem").visible, "other keyboards are read")

        scanner.bound = true
        scanner.boundName = "Honeywell 1900"
        scanner.deviceProblem = "Выбранное устройство не открывается; пока это так, сканы принимаются по скорости набора, не отличая сканер от клавиатуры. " + access
        verify(item("deviceProblem").visible)
        compare(item("deviceProblem").text, scanner.deviceProblem)
        compare(String(item("deviceProblem").color), pal.danger)
        // Never a green «настроен» for a scanner that cannot be read.
        for (const configured of [false, true]) {
            scanner.configured = configured
            compare(item("stateBadge").text, "не читается")
            verify(String(item("stateBadge").color) !== String(pal.success))
            compare(String(item("statePanel").border.color), pal.danger)
        }
        scanner.deviceProblem = ""
        compare(item("stateBadge").text, "настроен")
        compare(String(item("stateBadge").color), pal.success)
        scanner.deviceProblem = "Выбранное устройство не открывается; пока это так, сканы принимаются по скорости набора, не отличая сканер от клавиатуры. " + access
        waitForRendering(card)
        verify(item("deviceProblem").lineCount > 1, "wrapped")
        verify(item("deviceProblem").width <= item("statePanel").width, "inside its panel")
    }

    function test_configured() {
        bindScanner(true)
        compare(item("stateBadge").text, "настроен")
        compare(String(item("statePanel").border.color), pal.success)
        compare(item("wizardButton").text, "Перенастроить сканер")
        verify(!item("wizardButton").primary)
        verify(item("profilePanel").visible)
        compare(item("terminatorValue").text, "<CR>")
        compare(item("prefixValue").text, "нет")
        compare(item("suffixValue").text, "<3>")
        compare(item("gsValue").text, "передаётся как есть (0x1D)")
        compare(item("burstGapValue").text, "60 мс")
    }

    function test_serialPort() {
        scanner.transport = "COM-порт"
        scanner.baud = 12345
        verify(item("serialRow").visible)
        const choice = item("baudChoice")
        compare(choice.currentIndex, 0, "a speed outside the list shows the first entry")
        compare(choice.displayText, "9600")
        compare(item("serialState").text, "Порт не открыт")
        compare(String(item("serialState").color), pal.danger)
        scanner.serialOpen = true
        scanner.serialStatus = "/dev/ttyUSB0 открыт, 12345 бод."
        compare(item("serialState").text, "/dev/ttyUSB0 открыт, 12345 бод.")
        compare(String(item("serialState").color), pal.success)

        mouseClick(choice)
        tryVerify(() => choice.popup.opened)
        const entry = choice.popup.contentItem.itemAtIndex(2)
        verify(entry)
        mouseClick(entry)
        compare(scanner.baud, 38400)
        compare(choice.currentIndex, 2)
        scanner.baud = 115200 // the scanner changes it: the choice follows
        compare(choice.currentIndex, 4)
    }

    // The speed field and its list read in every theme: the theme's field
    // and text colours, never the style's light ones.
    function test_speedFieldFollowsTheTheme_data() {
        return [{ tag: "dark", preset: "dark" }, { tag: "light", preset: "light" }]
    }

    function test_speedFieldFollowsTheTheme(data) {
        ui.applyPreset(data.preset)
        scanner.transport = "COM-порт"
        const choice = item("baudChoice")
        compare(String(choice.background.color), String(ui.palette.field))
        compare(String(choice.contentItem.color), String(ui.palette.text))
        mouseClick(choice)
        tryVerify(() => choice.popup.opened)
        compare(String(choice.popup.background.color), String(ui.palette.panel))
        const entry = choice.popup.contentItem.itemAtIndex(1)
        compare(String(entry.contentItem.color), String(ui.palette.text))
        choice.popup.close()
        ui.applyPreset("dark")
    }

    function test_theMonitor() {
        scanner.lastRaw = "0104607097291111<GS>3103000123<CR>"
        scanner.lastKind = "GS1-128"
        scanner.lastDeviceName = "Honeywell 1900"
        compare(item("monitorRaw").text, "0104607097291111<GS>3103000123<CR>")
        compare(item("monitorKind").text, "Распознано как: GS1-128   ·   Honeywell 1900")
        compare(String(item("monitorKind").color), pal.muted)
        compare(String(item("monitor").border.color), pal.line)
        // From another scanner: red.
        scanner.lastFromBound = false
        scanner.lastKind = "чужой сканер"
        scanner.lastDeviceName = ""
        compare(item("monitorKind").text, "Распознано как: чужой сканер")
        compare(String(item("monitorKind").color), pal.danger)
        compare(String(item("monitor").border.color), pal.danger)
    }

    function test_controlsCallTheScanner() {
        const spy = createTemporaryObject(signalSpyComponent, testCase, {target: card, signalName: "openWizard"})
        mouseClick(item("wizardButton"))
        compare(spy.count, 1)
        mouseClick(item("refreshButton"))
        mouseClick(item("deviceButton_1"))
        bindScanner(false)
        mouseClick(item("deviceButton_1"))
        mouseClick(item("simulate_nogs"))
        compare(item("simulate_nogs").text, "Сценарий nogs")
        compare(scanner.calls, ["refreshDevices", "bindDevice usb-2#VID_0C2E&PID_0B61", "unbind", "simulate nogs"])
        const toggle = item("exclusiveSwitch")
        mouseClick(toggle)
        verify(scanner.exclusiveCapture)
        compare(item("exclusivePanel").border.width, 2)
        compare(String(item("exclusivePanel").border.color), pal.accent)
        compare(String(findChild(toggle, "switchTrack").color), String(ui.palette.accent))
        scanner.exclusiveCapture = false // the scanner's word counts
        verify(!toggle.checked)
        compare(String(findChild(toggle, "switchTrack").color), String(ui.palette.panel2))
    }

    function test_hintsFoldUnlessVerbose() {
        verify(!ui.hintsVerbose)
        const names = ["exclusiveHint", "devicesHint", "simulatorHint"]
        const folded = names.map(n => item(n).height)
        for (const n of names)
            verify(item(n).folded, n)
        ui.hintsVerbose = true
        for (let i = 0; i < names.length; ++i) {
            verify(!item(names[i]).folded, names[i])
            tryVerify(() => item(names[i]).height > folded[i], 1000, names[i] + " is a whole paragraph")
        }
        ui.hintsVerbose = false
        tryCompare(item("devicesHint"), "height", folded[1])
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
