import QtQuick
import QtTest

TestCase {
    name: "Main"
    when: windowShown

    function createMain() {
        const component = Qt.createComponent("qrc:/qt/qml/EdoTolvex/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = component.createObject(null)
        verify(window)
        return window
    }

    function test_titleIsTheApplicationName() {
        const window = createMain()
        compare(window.title, "Улмар ЭДО")
        const label = findChild(window.header, "titleLabel")
        verify(label)
        compare(label.text, "Улмар ЭДО")
        verify(label.visible)
        window.destroy()
    }

    function test_coloursFollowTheTheme() {
        const window = createMain()
        ui.applyPreset("dark")
        compare(String(window.color), "#0f1420")
        ui.applyPreset("light")
        compare(String(window.color), "#f2f5fa")
        compare(String(window.header.color), "#ffffff")
        ui.setColor("bg", "#123456")
        compare(String(window.color), "#123456")
        ui.applyPreset("dark")
        window.destroy()
    }
}
