import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A captioned slider whose value belongs to its owner: it follows `value`
// while not held, and reports the person's moves only through moved(v).
ColumnLayout {
    id: row

    property string label: ""
    property string valueText: ""
    property real from: 0
    property real to: 1
    property real stepSize: 0.1
    property real value: 0
    readonly property alias slider: slider

    signal moved(real v)

    function sc(n) { return Math.round(n * ui.fontScale) }

    spacing: 2
    Layout.fillWidth: true

    onValueChanged: {
        if (!slider.pressed && slider.value !== value)
            slider.value = value
    }
    Component.onCompleted: slider.value = value

    RowLayout {
        Layout.fillWidth: true
        PlainLabel {
            objectName: "sliderLabel"
            Layout.fillWidth: true
            text: row.label
            font.pixelSize: row.sc(14)
            color: ui.palette.text
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "sliderValue"
            text: row.valueText
            font.pixelSize: row.sc(13)
            font.bold: true
            color: ui.palette.muted
        }
    }

    Slider {
        id: slider
        objectName: "slider"
        Layout.fillWidth: true
        Layout.preferredHeight: row.sc(30)
        from: row.from
        to: row.to
        stepSize: row.stepSize
        snapMode: Slider.SnapAlways
        onMoved: row.moved(slider.value)

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: row.sc(6)
            radius: height / 2
            color: ui.palette.line
            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: height / 2
                color: ui.palette.accent
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: row.sc(20)
            height: width
            radius: width / 2
            color: slider.pressed ? ui.palette.accent : ui.palette.text
            border.width: 2
            border.color: ui.palette.accent
        }
    }
}
