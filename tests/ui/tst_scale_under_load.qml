import QtQuick
import QtQuick.Controls
import QtTest
import EdoTolvex

// The text size changed again and again while the marking-system worker
// retries a failing load and the EDO polls run, over the main window with an
// open document of many lines and every tab in turn. Built with the address
// sanitizer and run long (EDO_STRESS_SECONDS) it looks for the memory
// fault of such a moment; in the ordinary suite it runs a few seconds.
TestCase {
    id: testCase
    name: "ScaleUnderLoad"
    when: windowShown

    property var main: null

    function cleanup() {
        if (main) {
            main.destroy()
            main = null
            wait(0)
        }
    }

    function test_textSizeWhileLoadsRetryAndPollsRun() {
        verify(fixture.start({ documents: [{ number: "L-1", kind: "large", lines: 400 },
                                           { number: "R-1" }], stockRetrying: true }))
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        main = component.createObject(null)
        verify(main)
        tryVerify(function () { return main.visible && main.contentItem.width > 0 })
        edo.open(fixture.documentId("L-1"))
        verify(edo.opened)
        // Notice cards come and go quickly, as the retries and polls say things.
        const stack = findChild(main.contentItem, "noticeStack")
        verify(stack)
        stack.showMs = 300
        let said = 0
        const count = function () { ++said }
        edo.message.connect(count)
        stock.message.connect(count)

        const scales = [0.8, 1.0, 1.25, 1.5, 1.8, 1.1, 0.9, 1.6]
        const end = Date.now() + fixture.stressSeconds() * 1000
        let i = 0
        let polls = 0
        while (Date.now() < end) {
            ui.fontScale = scales[i % scales.length]
            if (i % 7 === 0 && !edo.pollRunning()) {
                edo.poll()
                ++polls
            }
            if (i % 13 === 0)
                main.page = (main.page + 1) % 6
            if (i % 29 === 0) {
                const id = edo.opened ? 0 : fixture.documentId(i % 2 ? "L-1" : "R-1")
                if (id)
                    edo.open(id)
                else
                    edo.close()
            }
            wait(i % 3 === 0 ? 0 : 5)
            ++i
        }
        verify(polls > 0)
        verify(said > 0)
        verify(stock.loading)
        edo.message.disconnect(count)
        stock.message.disconnect(count)
        ui.fontScale = 1.0
    }
}
