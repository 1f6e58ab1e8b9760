import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import EdoTolvex

// The wizard dialog over a fake scanner: opening and closing, the step page,
// the placement of a linear code, the report.
TestCase {
    id: testCase
    name: "ScannerWizard"
    when: windowShown

    readonly property var pal: ui.palette

    Component {
        id: windowComponent
        ApplicationWindow {
            property alias dialog: theDialog
            width: 1280
            height: 800
            visible: true
            ScannerWizard {
                id: theDialog
            }
        }
    }

    property var window
    property var dialog

    function init() {
        failOnWarning(/.*/)
        scanner.reset()
        ui.fontScale = 1.0
    }

    function openAt(w, h) {
        window = createTemporaryObject(windowComponent, null, {width: w, height: h})
        verify(window)
        waitForRendering(window.contentItem)
        dialog = window.dialog
        dialog.open()
        tryVerify(() => dialog.opened)
        return dialog
    }

    function item(name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function test_everyCloseEndsTheWizardMode() {
        openAt(1280, 800)
        compare(scanner.calls, ["startWizard"])
        // A click outside keeps it; Escape closes it as it closes any dialog.
        mouseClick(window.contentItem, 5, 5)
        verify(dialog.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        compare(scanner.calls, ["startWizard", "cancelWizard"])

        dialog.open()
        tryVerify(() => dialog.opened)
        mouseClick(item("cancelButton"))
        tryVerify(() => !dialog.visible)
        compare(scanner.calls.slice(-2), ["startWizard", "cancelWizard"])

        dialog.open()
        tryVerify(() => dialog.opened)
        scanner.showStep(5)
        verify(!item("skipButton").visible)
        verify(item("applyButton").visible)
        verify(item("applyButton").primary)
        mouseClick(item("applyButton"))
        tryVerify(() => !dialog.visible)
        compare(scanner.calls.slice(-3), ["startWizard", "applyWizardResult", "cancelWizard"])

        dialog.open()
        tryVerify(() => dialog.opened)
        dialog.close()
        tryVerify(() => !dialog.visible)
        compare(scanner.calls.slice(-2), ["startWizard", "cancelWizard"])
    }

    function test_theStepPage() {
        openAt(1280, 800)
        compare(item("stepLabel").text, "Шаг 1 из 5")
        verify(item("stepPage").visible)
        verify(!item("reportPage").visible)
        verify(item("barcode").visible)
        compare(item("barcode").modulesX, 95)
        compare(item("codeLengthLine").text, "В коде 13 символов   ·   сканер определится по этому коду")
        compare(item("promptLabel").text, "Товарный штрихкод")
        verify(item("hintLabel").text.startsWith("Базовая проверка"))
        compare(item("expectedText").text, "4600000000008")
        compare(String(item("expectedText").color), pal.success)
        compare(item("receivedText").text, "ждём…")
        verify(item("receivedBox").height >= Math.round(80 * ui.fontScale))
        verify(item("keyboardOnlyNote").visible)
        verify(!item("portClosedNote").visible)
        verify(item("sizeRow").visible)
        verify(!item("code128Note").visible)
        // The bars: done, current, to come.
        scanner.showStep(2)
        const bars = findChild(dialog.contentItem, "stepBars")
        compare(String(bars.children[0].color), pal.success)
        compare(String(bars.children[1].color), pal.success)
        compare(String(bars.children[2].color), pal.accent)
        compare(String(bars.children[3].color), pal.line)
        compare(item("stepLabel").text, "Шаг 3 из 5")
        verify(!item("sizeRow").visible, "a DataMatrix has no size buttons")
        verify(item("expectedText").text.indexOf("⟨GS⟩") > 0)

        scanner.bound = true
        scanner.lastRaw = "4600000000008<CR>"
        compare(item("codeLengthLine").text, "В коде 43 символов")
        compare(item("receivedText").text, "4600000000008<CR>")

        scanner.showStep(1)
        verify(item("code128Note").visible)
        verify(item("sizeRow").visible)

        mouseClick(item("simulate_perfect"))
        compare(item("simulate_perfect").text, "Сценарий perfect")
        compare(scanner.calls.slice(-1), ["simulate perfect"])
        mouseClick(item("skipButton"))
        compare(scanner.calls.slice(-1), ["skipWizardStep"])
    }

    // A scan made before the wizard opened is no answer of this run: it
    // waits for one made while it is open, each time it opens.
    function test_onlyScansMadeWhileItIsOpenAreShown() {
        scanner.lastRaw = "4607001234567<CR>"
        openAt(1280, 800)
        compare(item("receivedText").text, "ждём…")
        scanner.lastRaw = "4600000000008<CR>"
        compare(item("receivedText").text, "4600000000008<CR>")
        dialog.close()
        tryVerify(() => !dialog.visible)
        dialog.open()
        tryVerify(() => dialog.opened)
        compare(item("receivedText").text, "ждём…")
    }

    function test_serialNotes() {
        openAt(1280, 800)
        scanner.transport = "COM-порт"
        verify(!item("keyboardOnlyNote").visible)
        verify(item("portClosedNote").visible)
        compare(item("portClosedNote").text, "COM-порт сканера не открыт. Пока порт закрыт, сканы сюда не придут.")
        compare(String(item("portClosedNote").color), pal.danger)
        scanner.serialStatus = "/dev/ttyUSB0 не найден — сканер отключён или ему назначен другой номер порта."
        compare(item("portClosedNote").text,
                "/dev/ttyUSB0 не найден — сканер отключён или ему назначен другой номер порта. Пока порт закрыт, сканы сюда не придут.")
        scanner.serialStatus = "/dev/ttyUSB0 не открывается: нет доступа к порту — нужна группа dialout. Выполните в терминале и войдите в систему заново:\nsudo usermod -aG dialout \"$USER\""
        compare(item("portClosedNote").text, scanner.serialStatus + "\nПока порт закрыт, сканы сюда не придут.",
                "the command keeps its own line")
        scanner.serialOpen = true
        scanner.serialStatus = "/dev/ttyUSB0 открыт, 9600 бод."
        verify(!item("portClosedNote").visible)
        compare(item("portOpenNote").text, "Слушаем /dev/ttyUSB0 открыт, 9600 бод. Если сканы не приходят — проверьте скорость порта в карточке сканера (у сканера и кассы она должна совпадать).")
    }

    function test_unreadableDeviceNote() {
        openAt(1280, 800)
        verify(!item("deviceProblemNote").visible)
        scanner.deviceProblem = "С выбранного устройства сканы не придут. Нет доступа к устройству, и у него нет USB-кодов производителя и модели, по которым доступ открывают одному устройству."
        verify(item("deviceProblemNote").visible)
        compare(item("deviceProblemNote").text, scanner.deviceProblem)
        compare(String(item("deviceProblemNote").color), pal.danger)
        scanner.transport = "COM-порт"
        verify(!item("deviceProblemNote").visible, "a port says for itself")
    }

    function test_sizeOfTheDialog() {
        openAt(1280, 800)
        compare(dialog.maxWidth, 1240)
        compare(dialog.width, 900)
        compare(dialog.height, 760)
        compare(dialog.textColumn, 300)
        verify(!dialog.codeVertical)
        compare(dialog.codePx, item("barcode").basePx)
        scanner.showStep(1) // 200 modules
        compare(dialog.codeColumn, 456, "the code's width at about half a millimetre a module")
        compare(dialog.width, 900)
        // Centred on the window.
        compare(dialog.x, (1280 - 900) / 2)
        compare(dialog.y, 20)
    }

    function test_aNarrowWindowStandsTheCodeUp() {
        // 660 of width leave 384 for a code of 200 + 20 modules: one pixel a
        // module at ratio 1, two at 1.5, below half a millimetre.
        openAt(700, 900)
        scanner.showStep(1)
        waitForRendering(window.contentItem)
        compare(dialog.maxWidth, 660)
        compare(dialog.width, 660)
        compare(dialog.textColumn, 240)
        compare(dialog.fitAcross, Screen.devicePixelRatio > 1.25 ? 2 : 1)
        verify(dialog.codeVertical)
        const barcode = item("barcode")
        verify(barcode.vertical)
        const smaller = item("smallerButton")
        const larger = item("largerButton")
        verify(smaller.enabled)
        for (let i = 0; i < 5 && dialog.codePx > 1; ++i) {
            mouseClick(smaller)
            waitForRendering(window.contentItem)
        }
        compare(dialog.codePx, 1)
        verify(!smaller.enabled, "one device pixel per module is the least")
        verify(larger.enabled)
        mouseClick(larger)
        compare(dialog.codePx, 2)
        compare(barcode.zoom, 2 - barcode.basePx)
        // The size is kept between steps and openings.
        scanner.showStep(0)
        compare(barcode.zoom, 2 - barcode.basePx)
        dialog.close()
        dialog.open()
        tryVerify(() => dialog.opened)
        compare(barcode.zoom, 2 - barcode.basePx)
    }

    // The smallest window at the largest text: the code, the texts beside it
    // and the buttons stay inside the dialog, for a linear code and a
    // DataMatrix alike.
    function test_theSmallestWindowAtTheLargestText_data() {
        return [ { tag: "EAN-13", step: 0 }, { tag: "GS1-128", step: 1 }, { tag: "DataMatrix", step: 2 } ]
    }

    function test_theSmallestWindowAtTheLargestText(data) {
        ui.fontScale = 1.8
        openAt(900, 640)
        scanner.showStep(data.step)
        waitForRendering(window.contentItem)
        const box = Qt.rect(dialog.x, dialog.y, dialog.width, dialog.height)
        const inside = function (name) {
            const it = item(name)
            verify(it.visible, name)
            const r = it.mapToItem(window.contentItem, 0, 0, it.width, it.height)
            verify(r.x >= box.x - 0.5 && r.y >= box.y - 0.5 && r.x + r.width <= box.x + box.width + 0.5
                   && r.y + r.height <= box.y + box.height + 0.5,
                   name + " " + JSON.stringify(r) + " in " + JSON.stringify(box))
            return r
        }
        const code = inside("barcode")
        const text = inside("stepText")
        inside("cancelButton")
        inside("skipButton")
        verify(text.width >= Math.round(240 * ui.fontScale) - 0.5, "the texts keep their least width: " + text.width + " beside " + code.width)
        verify(code.x + code.width <= text.x, "side by side")
        verify(code.height > 0)
    }

    function test_theReport() {
        openAt(1280, 800)
        scanner.findings = [
            {level: "ok", title: "Признак конца кода", detail: "Сканер завершает передачу Enter (CR).", advice: ""},
            {level: "warn", title: "Сканер печатает медленно", detail: "Пауза 90 мс.", advice: "Уменьшите задержку."},
            {level: "fail", title: "Разделитель полей не передаётся", detail: "Не пришёл GS.", advice: "Включите GS."},
        ]
        scanner.wizardSummary = "Прочитано верно 3 из 5 кодов. 1 проблем(ы) требуют перенастройки самого сканера."
        scanner.showStep(5)
        compare(item("stepLabel").text, "Готово")
        verify(!item("stepPage").visible)
        verify(item("reportPage").visible)
        compare(item("summaryLabel").text, scanner.wizardSummary)
        const list = item("findingsList")
        compare(list.count, 3)
        tryVerify(() => list.height > 0)
        list.forceLayout()
        const expectBorder = [pal.line, pal.accent, pal.danger]
        const expectDot = [pal.success, pal.accent, pal.danger]
        for (let i = 0; i < 3; ++i) {
            const card = list.itemAtIndex(i)
            verify(card, "finding " + i)
            compare(String(card.border.color), expectBorder[i])
            compare(String(findChild(card, "findingDot").color), expectDot[i])
        }
    }
}
