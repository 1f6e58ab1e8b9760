import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The scanner section of the settings: the chosen scanner and its state,
// the way into the set-up wizard, exclusive capture, the input devices to
// choose from, what the wizard found out, the last scan as it arrived, and
// the simulator. Everything comes from and goes back to "scanner".
ColumnLayout {
    id: card

    signal openWizard

    readonly property var pal: ui.palette
    readonly property real fs: ui.fontScale
    readonly property var speeds: [9600, 19200, 38400, 57600, 115200]
    // The chosen keyboard-mode scanner is not read as a device of its own
    // (it cannot be opened, it is gone, or no device is told apart): it is
    // not shown as set up.
    readonly property bool unread: scanner.bound && scanner.deviceProblem !== ""
    // Raw frames in a fixed-width face: Consolas where it exists, else the
    // system's monospace font.
    readonly property string mono: Qt.fontFamilies().indexOf("Consolas") >= 0 ? "Consolas" : "monospace"

    function px(v) {
        return Math.round(v * fs)
    }

    // The shared push button, sized for the rows of this card (the wizard
    // dialog uses it too, as ScannerCard.CardButton), and the shared hint.
    component CardButton: ActionButton {
        font.pixelSize: Math.round((big ? 16 : 14) * ui.fontScale)
        implicitHeight: Math.round((big ? 44 : 36) * ui.fontScale)
        leftPadding: Math.round(14 * ui.fontScale)
        rightPadding: Math.round(14 * ui.fontScale)
    }

    component CardHint: HintText {}

    component Panel: Rectangle {
        default property alias content: inner.data
        property int pad: Math.round(14 * ui.fontScale)

        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 2 * pad
        radius: Math.round(10 * ui.fontScale)
        color: ui.palette.panel2
        border.width: 1
        border.color: ui.palette.line

        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: parent.pad
            spacing: Math.round(6 * ui.fontScale)
        }
    }

    // Headings and device names wrap rather than lose their ends: a large
    // text in a narrow window has room for a line of a few words only.
    component Heading: PlainLabel {
        Layout.fillWidth: true
        color: ui.palette.text
        font.pixelSize: Math.round(15 * ui.fontScale)
        font.bold: true
        wrapMode: Text.Wrap
    }

    component Plain: PlainLabel {
        Layout.fillWidth: true
        color: ui.palette.text
        font.pixelSize: Math.round(13 * ui.fontScale)
        wrapMode: Text.Wrap
    }

    spacing: px(12)

    // The chosen scanner.
    Panel {
        objectName: "statePanel"
        border.color: card.unread ? pal.danger : scanner.configured ? pal.success
                      : scanner.bound ? pal.accent : pal.line

        RowLayout {
            Layout.fillWidth: true
            spacing: card.px(10)
            Heading {
                objectName: "stateTitle"
                text: scanner.bound ? scanner.boundName : "Сканер не выбран"
                font.pixelSize: card.px(16)
            }
            Rectangle {
                objectName: "stateBadge"
                readonly property string text: badgeText.text
                implicitWidth: badgeText.implicitWidth + card.px(16)
                implicitHeight: badgeText.implicitHeight + card.px(6)
                radius: height / 2
                readonly property bool ready: scanner.configured && !card.unread
                color: ready ? pal.success : pal.bg
                border.width: ready ? 0 : 1
                border.color: card.unread ? pal.danger : pal.line
                PlainLabel {
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.unread ? "не читается" : scanner.configured ? "настроен"
                          : scanner.bound ? "не настроен" : "нет"
                    color: parent.ready ? pal.successText : card.unread ? pal.danger : pal.muted
                    font.pixelSize: card.px(12)
                    font.bold: parent.ready || card.unread
                }
            }
        }
        Plain {
            objectName: "transportLine"
            text: "Подключение: " + scanner.transport
        }
        RowLayout {
            objectName: "serialRow"
            Layout.fillWidth: true
            visible: scanner.transport === "COM-порт"
            spacing: card.px(10)
            Plain {
                objectName: "serialState"
                text: scanner.serialStatus !== "" ? scanner.serialStatus : "Порт не открыт"
                color: scanner.serialOpen ? pal.success : pal.danger
            }
            PlainLabel {
                text: "Скорость:"
                color: pal.muted
                font.pixelSize: card.px(13)
            }
            ComboBox {
                id: baudChoice
                objectName: "baudChoice"
                model: card.speeds
                font.pixelSize: card.px(13)
                implicitWidth: card.px(120)
                // The theme's colours, not the style's light ones.
                palette.button: pal.field
                palette.buttonText: pal.text
                palette.text: pal.text
                palette.base: pal.field
                palette.window: pal.panel
                palette.windowText: pal.text
                palette.mid: pal.panel2
                palette.dark: pal.line
                palette.highlight: pal.accent
                palette.highlightedText: pal.accentText
                currentIndex: Math.max(0, card.speeds.indexOf(scanner.baud))
                onActivated: index => {
                    scanner.baud = card.speeds[index]
                    currentIndex = Qt.binding(() => Math.max(0, card.speeds.indexOf(scanner.baud)))
                }
            }
        }
        Plain {
            objectName: "anyDeviceNote"
            visible: !scanner.bound
            color: pal.muted
            text: "Пока сканер не выбран, касса принимает коды с любого устройства — в чек может попасть случайный набор с клавиатуры."
        }
        Plain {
            objectName: "deviceProblem"
            visible: scanner.deviceProblem !== ""
            color: pal.danger
            text: scanner.deviceProblem
        }
    }

    // One under the other when the card is narrow.
    WrappingRow {
        spacing: card.px(10)
        CardButton {
            objectName: "wizardButton"
            text: scanner.configured ? "Перенастроить сканер" : "Мастер настройки сканера"
            primary: !scanner.configured
            onClicked: card.openWizard()
        }
        CardButton {
            objectName: "refreshButton"
            text: "Обновить список"
            onClicked: scanner.refreshDevices()
        }
    }

    // Exclusive capture.
    Panel {
        objectName: "exclusivePanel"
        border.width: scanner.exclusiveCapture ? 2 : 1
        border.color: scanner.exclusiveCapture ? pal.accent : pal.line

        RowLayout {
            Layout.fillWidth: true
            spacing: card.px(10)
            ColumnLayout {
                Layout.fillWidth: true
                spacing: card.px(4)
                Heading {
                    text: "Не пропускать код в поля ввода"
                }
                CardHint {
                    objectName: "exclusiveHint"
                    Layout.fillWidth: true
                    text: "Скан срабатывает на любом экране и не «печатается» в строку поиска или в диалог оплаты. Требует выбранного сканера: гасятся только его нажатия, обычная клавиатура работает как раньше."
                }
            }
            FlatSwitch {
                id: exclusiveSwitch
                objectName: "exclusiveSwitch"
                checked: scanner.exclusiveCapture
                enabled: scanner.bound
                onToggled: {
                    scanner.exclusiveCapture = checked
                    checked = Qt.binding(() => scanner.exclusiveCapture)
                }
            }
        }
    }

    // The input devices.
    Heading {
        text: "Устройства ввода"
    }
    CardHint {
        objectName: "devicesHint"
        Layout.fillWidth: true
        text: "Выберите то, которое является сканером. Если не уверены — запустите мастер: он определит устройство по первому же сканированию."
    }
    Repeater {
        model: scanner.devices
        delegate: Panel {
            required property var modelData
            required property int index
            objectName: "device_" + index
            pad: card.px(10)
            border.width: modelData.bound ? 2 : 1
            border.color: modelData.bound ? card.pal.accent : card.pal.line

            RowLayout {
                Layout.fillWidth: true
                spacing: card.px(10)
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: card.px(2)
                    PlainLabel {
                        objectName: "deviceName_" + index
                        Layout.fillWidth: true
                        text: modelData.name
                        color: card.pal.text
                        wrapMode: Text.Wrap
                        font.pixelSize: card.px(14)
                    }
                    PlainLabel {
                        objectName: "deviceDetail_" + index
                        Layout.fillWidth: true
                        text: modelData.detail
                        color: card.pal.muted
                        wrapMode: Text.Wrap
                        font.pixelSize: card.px(12)
                    }
                    PlainLabel {
                        // Why nothing comes from this device (it cannot be read).
                        objectName: "deviceProblem_" + index
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: modelData.problem ?? ""
                        color: card.pal.danger
                        wrapMode: Text.Wrap
                        font.pixelSize: card.px(12)
                    }
                }
                CardButton {
                    objectName: "deviceButton_" + index
                    text: modelData.bound ? "Отвязать" : "Выбрать"
                    onClicked: modelData.bound ? scanner.unbind() : scanner.bindDevice(modelData.id)
                }
            }
        }
    }

    // What the wizard found out.
    Panel {
        objectName: "profilePanel"
        visible: scanner.configured

        Heading {
            text: "Что мастер выяснил про этот сканер"
        }
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: card.px(16)
            rowSpacing: card.px(4)
            PlainLabel {
                text: "Признак конца кода"
                color: card.pal.muted
                font.pixelSize: card.px(13)
            }
            Plain {
                objectName: "terminatorValue"
                text: scanner.profileInfo.terminator ?? ""
            }
            PlainLabel {
                text: "Префикс"
                color: card.pal.muted
                font.pixelSize: card.px(13)
            }
            Plain {
                objectName: "prefixValue"
                text: scanner.profileInfo.prefix || "нет"
            }
            PlainLabel {
                text: "Суффикс"
                color: card.pal.muted
                font.pixelSize: card.px(13)
            }
            Plain {
                objectName: "suffixValue"
                text: scanner.profileInfo.suffix || "нет"
            }
            PlainLabel {
                text: "Разделитель GS"
                color: card.pal.muted
                font.pixelSize: card.px(13)
            }
            Plain {
                objectName: "gsValue"
                text: scanner.profileInfo.gs ?? ""
            }
            PlainLabel {
                text: "Порог паузы"
                color: card.pal.muted
                font.pixelSize: card.px(13)
            }
            Plain {
                objectName: "burstGapValue"
                text: (scanner.profileInfo.burstGapMs ?? "") + " мс"
            }
        }
    }

    // The last scan, as it arrived.
    Heading {
        text: "Что приходит со сканера"
    }
    Panel {
        objectName: "monitor"
        // Red only for a scan that came from elsewhere, not before the first one.
        border.color: scanner.lastFromBound || scanner.lastRaw === "" ? pal.line : pal.danger

        PlainLabel {
            objectName: "monitorRaw"
            Layout.fillWidth: true
            text: scanner.lastRaw !== "" ? scanner.lastRaw : "— отсканируйте что-нибудь —"
            color: scanner.lastRaw !== "" ? pal.text : pal.muted
            font.family: card.mono
            font.pixelSize: card.px(14)
            wrapMode: Text.WrapAnywhere
        }
        PlainLabel {
            objectName: "monitorKind"
            Layout.fillWidth: true
            visible: scanner.lastKind !== ""
            text: "Распознано как: " + scanner.lastKind
                  + (scanner.lastDeviceName !== "" ? "   ·   " + scanner.lastDeviceName : "")
            color: scanner.lastFromBound ? pal.muted : pal.danger
            font.pixelSize: card.px(12)
            wrapMode: Text.Wrap
        }
    }

    // The simulator.
    Heading {
        text: "Имитатор сканера"
    }
    CardHint {
        objectName: "simulatorHint"
        Layout.fillWidth: true
        text: "Проигрывает типовые сканы и типовые неисправности — так можно проверить кассу и пройти мастер там, где сканера под рукой нет."
    }
    Flow {
        Layout.fillWidth: true
        spacing: card.px(8)
        Repeater {
            model: scanner.simulations
            delegate: CardButton {
                required property string modelData
                objectName: "simulate_" + modelData
                text: scanner.simulationTitle(modelData)
                onClicked: scanner.simulate(modelData)
            }
        }
    }
}
