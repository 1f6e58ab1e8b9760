import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings tab: sections on the left, the chosen section's page on the
// right. It only navigates; the section survives tab switches.
Item {
    id: frame

    property int section: 0
    readonly property var sections: [
        { title: "ЭДО", hint: "Операторы, подпись, обмен с 1С" },
        { title: "Сканер", hint: "Устройство и мастер настройки" },
        { title: "Оформление", hint: "Тема, цвета, масштаб" },
        { title: "Обновление", hint: "Версия, источник, установка" }
    ]
    readonly property alias edoSettings: edoSettings

    function sc(n) { return Math.round(n * ui.fontScale) }

    // Where the window is narrow for the text size, the section list shows
    // the titles alone, as wide as the longest, and leaves the room to the
    // section's page.
    readonly property bool narrow: width < sc(230) + sc(640)
    readonly property real titlesWidth: {
        let widest = 0
        for (let i = 0; i < sectionRepeater.count; ++i) {
            const entry = sectionRepeater.itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.titleWidth)
        }
        return Math.ceil(widest) + 2 * 12 + 2 * 10 + 1
    }
    // The width that keeps every hint on one line; the column takes it where
    // the window has the room (up to a third of it), so that «обмен с 1С»
    // is never split over two lines.
    readonly property real hintsWidth: {
        let widest = 0
        for (let i = 0; i < sectionRepeater.count; ++i) {
            const entry = sectionRepeater.itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.hintWidth, entry.titleWidth)
        }
        return Math.ceil(widest) + 2 * 12 + 2 * 10 + 1
    }

    Rectangle {
        id: column
        objectName: "settingsSections"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: frame.narrow ? Math.min(frame.sc(230), frame.titlesWidth)
                            : Math.max(frame.sc(230), Math.min(frame.hintsWidth, frame.width / 3))
        color: ui.palette.panel

        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: ui.palette.line
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            spacing: 4
            Repeater {
                id: sectionRepeater
                model: frame.sections
                delegate: Rectangle {
                    id: item
                    required property var modelData
                    required property int index
                    readonly property bool current: frame.section === index
                    readonly property real titleWidth: titleMeasure.implicitWidth
                    readonly property real hintWidth: hintMeasure.implicitWidth
                    objectName: "section_" + index
                    Layout.fillWidth: true
                    implicitHeight: texts.implicitHeight + frame.sc(18)
                    radius: 10
                    color: area.pressed ? ui.palette.tilePressed : current ? ui.palette.panel2 : "transparent"
                    border.width: current ? 1 : 0
                    border.color: ui.palette.accent
                    ColumnLayout {
                        id: texts
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 0
                        PlainLabel {
                            objectName: "sectionTitle"
                            Layout.fillWidth: true
                            text: item.modelData.title
                            font.pixelSize: frame.sc(14)
                            font.bold: item.current
                            color: ui.palette.text
                            wrapMode: Text.WordWrap
                        }
                        // Wrapped, never cut: the hint says what the section holds.
                        PlainLabel {
                            objectName: "sectionHint"
                            visible: !frame.narrow
                            Layout.fillWidth: true
                            text: item.modelData.hint
                            font.pixelSize: frame.sc(11)
                            color: ui.palette.muted
                            wrapMode: Text.WordWrap
                        }
                    }
                    PlainLabel {
                        id: hintMeasure
                        visible: false
                        text: item.modelData.hint
                        font.pixelSize: frame.sc(11)
                    }
                    // The title's width in its bold (current) weight.
                    PlainLabel {
                        id: titleMeasure
                        visible: false
                        text: item.modelData.title
                        font.pixelSize: frame.sc(14)
                        font.bold: true
                    }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        onClicked: frame.section = item.index
                    }
                }
            }
        }
    }

    StackLayout {
        objectName: "settingsStack"
        anchors.left: column.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        currentIndex: frame.section

        EdoSettingsPage {
            id: edoSettings
            objectName: "edoSettingsPage"
        }
        SettingsPage {
            objectName: "scannerSettingsPage"
            SettingsCard {
                title: "Сканер штрихкодов"
                subtitle: "Программа принимает коды только с выбранного устройства. Мастер показывает коды, которые сформировал сам, — поэтому точно знает, что должно прийти, и называет причину расхождения."
                ScannerCard {
                    objectName: "scannerCard"
                    Layout.fillWidth: true
                    onOpenWizard: {
                        const win = frame.Window.window
                        if (win && win.openScannerWizard)
                            win.openScannerWizard()
                    }
                }
            }
        }
        AppearancePage {
            objectName: "appearancePage"
            saleMetrics: false
        }
        UpdatePage {
            objectName: "updateSettingsPage"
        }
    }
}
