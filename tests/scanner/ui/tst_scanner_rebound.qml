import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The note that the scanner bound another device by itself: it names the
// device and the one chosen before, puts that one back at once when asked,
// and takes no keyboard focus, so that the next scan's Enter presses none of
// its buttons.
TestCase {
    id: testCase
    name: "ScannerRebound"
    when: windowShown

    Component {
        id: windowComponent
        ApplicationWindow {
            property alias note: theNote
            width: 1280
            height: 800
            visible: true
            TextField {
                objectName: "field"
                focus: true
            }
            ScannerRebound {
                id: theNote
            }
        }
    }

    function init() {
        failOnWarning(/.*/)
        scanner.reset()
    }

    function test_saidWithTheNameAndUndoneAtOnce() {
        const window = createTemporaryObject(windowComponent, null)
        verify(window)
        waitForRendering(window.contentItem)
        const note = window.note
        verify(!note.visible)
        const field = findChild(window.contentItem, "field")
        field.forceActiveFocus()

        scanner.rebind("Honeywell 1900 Scanner", "usb/scanner-1", "Zebra DS2208")
        tryVerify(() => note.opened)
        const text = findChild(note.contentItem, "reboundText").text
        verify(text.indexOf("«Honeywell 1900 Scanner»") >= 0, text)
        verify(text.indexOf("«Zebra DS2208»") >= 0, text)
        verify(field.activeFocus, "the note takes no focus")
        keyClick(Qt.Key_Return)
        verify(note.opened, "an Enter presses none of its buttons")
        compare(scanner.calls, [])

        mouseClick(findChild(note.contentItem, "reboundUndo"))
        tryVerify(() => !note.visible)
        compare(scanner.calls, ["bindDevice usb/scanner-1"])

        scanner.rebind("Honeywell 1900 Scanner", "usb/scanner-1", "")
        tryVerify(() => note.opened)
        verify(findChild(note.contentItem, "reboundText").text.indexOf("выбранного сканера") >= 0)
        mouseClick(findChild(note.contentItem, "reboundKeep"))
        tryVerify(() => !note.visible)
        compare(scanner.calls, ["bindDevice usb/scanner-1"])
    }
}
