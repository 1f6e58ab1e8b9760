import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The scanner set-up wizard as a modal dialog: each test code on the screen
// with what should arrive and what did arrive, then the findings and the
// button that applies the result. Opening starts the wizard over; every
// close ends the wizard mode. All state lives in "scanner".
Popup {
    id: dialog
    objectName: "scannerWizard"
    // The notification cards stand clear of its buttons.
    KeepClearOfNotices { target: buttonRow }

    readonly property var pal: ui.palette
    readonly property real fs: ui.fontScale
    readonly property var code: scanner.wizardCode
    readonly property bool hasCode: code.hasCode === true
    readonly property bool linear: code.linear === true
    readonly property bool finished: scanner.wizardStep >= scanner.wizardTotal
    // Frames in a fixed-width face: Consolas where it exists, else the system's monospace font.
    readonly property string mono: Qt.fontFamilies().indexOf("Consolas") >= 0 ? "Consolas" : "monospace"

    // Size, and where a linear code goes (logical pixels).
    readonly property int maxWidth: parent ? parent.width - 40 : 960
    readonly property int textColumn: linear
        ? Math.max(px(240), Math.min(px(300), maxWidth - 36 - barcode.widthFor(barcode.linearPx)))
        : px(300)
    // The code's column leaves the texts their least width (beside the two
    // margins and the gap between the columns, 54), also in a small window
    // at a large text size.
    readonly property int narrowColumn: Math.min(px(360), Math.max(px(160), maxWidth - 54 - px(240)))
    readonly property int fitAcross: barcode.fitPx(maxWidth - 36 - textColumn)
    readonly property int fitDown: barcode.fitPx(barcode.height)
    readonly property bool codeVertical: linear && fitAcross < barcode.linearPx && fitDown > fitAcross
    readonly property int codePx: Math.max(1, Math.min(barcode.linearPx, codeVertical ? fitDown : fitAcross))
    readonly property int codeColumn: linear && !codeVertical
        ? Math.max(narrowColumn, barcode.widthFor(codePx)) : narrowColumn

    function px(v) {
        return Math.round(v * fs)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Escape closes it as it closes the other dialogs; a press outside does
    // not, so that a stray click loses no step.
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    width: Math.min(maxWidth, Math.max(px(900), codeColumn + 36 + textColumn))
    height: parent ? Math.min(parent.height - 40, px(760)) : 760

    // What came from the scanner is shown only once something came while
    // the wizard is open: a scan made before it is not this run's answer.
    property bool heard: false
    readonly property string lastRaw: scanner.lastRaw
    onLastRawChanged: if (visible) heard = true
    Connections {
        target: scanner
        ignoreUnknownSignals: true
        function onLastScanChanged() {
            if (dialog.visible)
                dialog.heard = true
        }
    }

    onAboutToShow: heard = false
    onOpened: scanner.startWizard()
    onClosed: scanner.cancelWizard()

    background: Rectangle {
        color: dialog.pal.panel
        radius: dialog.px(12)
        border.color: dialog.pal.line
    }

    component Caption: PlainLabel {
        Layout.fillWidth: true
        color: ui.palette.text
        font.pixelSize: Math.round(13 * ui.fontScale)
        wrapMode: Text.Wrap
    }

    component Box: Rectangle {
        id: box

        default property alias content: boxColumn.data
        property string title

        Layout.fillWidth: true
        implicitHeight: boxColumn.implicitHeight + Math.round(20 * ui.fontScale)
        radius: Math.round(8 * ui.fontScale)
        color: ui.palette.field
        border.color: ui.palette.line

        ColumnLayout {
            id: boxColumn
            anchors.fill: parent
            anchors.margins: Math.round(10 * ui.fontScale)
            spacing: Math.round(4 * ui.fontScale)
            PlainLabel {
                text: box.title
                color: ui.palette.muted
                font.pixelSize: Math.round(12 * ui.fontScale)
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: dialog.px(12)
            ColumnLayout {
                Layout.fillWidth: true
                spacing: dialog.px(2)
                PlainLabel {
                    text: "Настройка сканера"
                    color: dialog.pal.text
                    font.pixelSize: dialog.px(20)
                    font.bold: true
                }
                PlainLabel {
                    objectName: "stepLabel"
                    text: dialog.finished ? "Готово"
                                          : "Шаг " + (scanner.wizardStep + 1) + " из " + scanner.wizardTotal
                    color: dialog.pal.muted
                    font.pixelSize: dialog.px(13)
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Row {
                objectName: "stepBars"
                spacing: dialog.px(4)
                Repeater {
                    model: scanner.wizardTotal
                    delegate: Rectangle {
                        required property int index
                        width: dialog.px(26)
                        height: dialog.px(6)
                        radius: height / 2
                        color: index < scanner.wizardStep ? dialog.pal.success
                             : index === scanner.wizardStep ? dialog.pal.accent : dialog.pal.line
                    }
                }
            }
        }

        // One test code.
        RowLayout {
            objectName: "stepPage"
            visible: !dialog.finished
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 18

            ColumnLayout {
                Layout.fillWidth: false
                Layout.preferredWidth: dialog.codeColumn
                Layout.minimumWidth: dialog.codeColumn
                Layout.fillHeight: true
                spacing: dialog.px(8)
                BarcodeView {
                    id: barcode
                    objectName: "barcode"
                    visible: dialog.hasCode
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // A third of a low dialog leaves room for the buttons below.
                    Layout.minimumHeight: Math.min(dialog.px(220), Math.round(dialog.height / 3))
                    bits: dialog.code.bits || ""
                    modulesX: dialog.code.width || 0
                    modulesY: dialog.code.height || 0
                    linear: dialog.linear
                    vertical: dialog.codeVertical
                }
                PlainLabel {
                    id: codeLengthLine
                    objectName: "codeLengthLine"
                    visible: dialog.hasCode
                    Layout.fillWidth: true
                    // Two lines where one is too narrow, in a height that does
                    // not follow the width (the code's size follows the height).
                    Layout.preferredHeight: Math.ceil(lengthMetrics.height * maximumLineCount)
                    text: "В коде " + (dialog.code.length || 0) + " символов"
                          + (scanner.bound ? "" : "   ·   сканер определится по этому коду")
                    color: dialog.pal.muted
                    font.pixelSize: dialog.px(12)
                    wrapMode: Text.WordWrap
                    maximumLineCount: scanner.bound ? 1 : 2
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignTop
                    FontMetrics {
                        id: lengthMetrics
                        font: codeLengthLine.font
                    }
                }
                Item {
                    visible: !dialog.hasCode
                    Layout.fillHeight: true
                }
            }

            Flickable {
                id: side
                objectName: "stepText"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: dialog.textColumn
                clip: true
                contentWidth: width
                contentHeight: sideColumn.height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {
                    id: sideBar
                }

                Column {
                    id: sideColumn
                    // Beside the scroll bar while there is one, not under it.
                    width: side.width - (sideBar.size < 1.0 ? sideBar.width + dialog.px(6) : 0)
                    spacing: dialog.px(10)

                    ColumnLayout {
                        id: sideTop
                        width: parent.width
                        spacing: dialog.px(10)
                        PlainLabel {
                            objectName: "promptLabel"
                            Layout.fillWidth: true
                            text: scanner.wizardPrompt
                            color: dialog.pal.text
                            font.pixelSize: dialog.px(21)
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        PlainLabel {
                            objectName: "hintLabel"
                            Layout.fillWidth: true
                            text: scanner.wizardHint
                            color: dialog.pal.muted
                            font.pixelSize: dialog.px(13)
                            wrapMode: Text.Wrap
                        }
                        Caption {
                            objectName: "keyboardOnlyNote"
                            visible: scanner.transport !== "COM-порт"
                            color: dialog.pal.muted
                            text: "Сканер подключён как COM-порт (USB-COM, RS-232)? Сначала выберите его порт в списке устройств — сам по себе мастер слушает только клавиатурный ввод."
                        }
                        Caption {
                            objectName: "deviceProblemNote"
                            visible: scanner.transport !== "COM-порт" && scanner.deviceProblem !== ""
                            color: dialog.pal.danger
                            text: scanner.deviceProblem
                        }
                        Caption {
                            objectName: "portClosedNote"
                            visible: scanner.transport === "COM-порт" && !scanner.serialOpen
                            color: dialog.pal.danger
                            // A status that ends in a command keeps it on its own line.
                            text: (scanner.serialStatus !== "" ? scanner.serialStatus : "COM-порт сканера не открыт.")
                                  + (scanner.serialStatus.indexOf("\n") >= 0 ? "\n" : " ")
                                  + "Пока порт закрыт, сканы сюда не придут."
                        }
                        Caption {
                            objectName: "portOpenNote"
                            visible: scanner.transport === "COM-порт" && scanner.serialOpen
                            text: "Слушаем " + scanner.serialStatus
                                  + " Если сканы не приходят — проверьте скорость порта в карточке сканера (у сканера и кассы она должна совпадать)."
                        }
                        ColumnLayout {
                            objectName: "sizeRow"
                            visible: dialog.linear && dialog.hasCode
                            Layout.fillWidth: true
                            spacing: dialog.px(6)
                            Caption {
                                text: "Не читается — другой размер:"
                            }
                            RowLayout {
                                spacing: dialog.px(8)
                                ScannerCard.CardButton {
                                    objectName: "smallerButton"
                                    text: "Мельче"
                                    enabled: dialog.codePx > 1
                                    onClicked: barcode.zoom = dialog.codePx - 1 - barcode.basePx
                                }
                                ScannerCard.CardButton {
                                    objectName: "largerButton"
                                    text: "Крупнее"
                                    enabled: dialog.codePx < Math.max(dialog.fitAcross, dialog.fitDown)
                                    onClicked: barcode.zoom = dialog.codePx + 1 - barcode.basePx
                                }
                            }
                        }
                        Caption {
                            objectName: "code128Note"
                            visible: dialog.code.symbology === "code128"
                            color: dialog.pal.muted
                            text: "Если код не читается ни в каком размере — в сканере, скорее всего, выключен Code 128 (GS1-128). Включите его настроечным кодом из инструкции к сканеру или пропустите шаг: для маркировки он не обязателен."
                        }
                        Box {
                            objectName: "expectedBox"
                            visible: dialog.hasCode
                            title: "Должно прийти:"
                            PlainLabel {
                                objectName: "expectedText"
                                Layout.fillWidth: true
                                text: dialog.code.payload || ""
                                color: dialog.pal.success
                                font.family: dialog.mono
                                font.pixelSize: dialog.px(14)
                                wrapMode: Text.WrapAnywhere
                            }
                        }
                    }

                    Box {
                        id: receivedBox
                        objectName: "receivedBox"
                        width: parent.width
                        height: Math.max(implicitHeight, dialog.px(80),
                                         side.height - sideTop.height - sideBottom.height - 2 * sideColumn.spacing)
                        title: "Пришло со сканера:"
                        PlainLabel {
                            objectName: "receivedText"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignTop
                            text: dialog.heard && scanner.lastRaw !== "" ? scanner.lastRaw : "ждём…"
                            color: dialog.heard && scanner.lastRaw !== "" ? dialog.pal.text : dialog.pal.muted
                            font.family: dialog.mono
                            font.pixelSize: dialog.px(14)
                            wrapMode: Text.WrapAnywhere
                        }
                    }

                    ColumnLayout {
                        id: sideBottom
                        width: parent.width
                        spacing: dialog.px(6)
                        Caption {
                            text: "Проверить без сканера:"
                            color: dialog.pal.muted
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: dialog.px(6)
                            Repeater {
                                model: scanner.simulations
                                delegate: ScannerCard.CardButton {
                                    required property string modelData
                                    objectName: "simulate_" + modelData
                                    text: scanner.simulationTitle(modelData)
                                    font.pixelSize: dialog.px(12)
                                    font.bold: false
                                    leftPadding: dialog.px(10)
                                    rightPadding: dialog.px(10)
                                    implicitHeight: dialog.px(30)
                                    onClicked: scanner.simulate(modelData)
                                }
                            }
                        }
                    }
                }
            }
        }

        // The findings.
        ColumnLayout {
            objectName: "reportPage"
            visible: dialog.finished
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: dialog.px(12)
            PlainLabel {
                objectName: "summaryLabel"
                Layout.fillWidth: true
                text: scanner.wizardSummary
                color: dialog.pal.text
                font.pixelSize: dialog.px(16)
                font.bold: true
                wrapMode: Text.Wrap
            }
            ListView {
                objectName: "findingsList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: dialog.px(8)
                model: scanner.findings
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: OverflowScrollBar {}
                delegate: Rectangle {
                    required property var modelData
                    readonly property color levelColor: modelData.level === "fail" ? dialog.pal.danger
                                                      : modelData.level === "warn" ? dialog.pal.accent
                                                      : dialog.pal.success
                    width: ListView.view.width
                    implicitHeight: findingColumn.implicitHeight + dialog.px(20)
                    radius: dialog.px(8)
                    color: dialog.pal.panel2
                    border.color: modelData.level === "fail" ? dialog.pal.danger
                                : modelData.level === "warn" ? dialog.pal.accent : dialog.pal.line
                    ColumnLayout {
                        id: findingColumn
                        anchors.fill: parent
                        anchors.margins: dialog.px(10)
                        spacing: dialog.px(4)
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: dialog.px(8)
                            Rectangle {
                                objectName: "findingDot"
                                width: dialog.px(10)
                                height: width
                                radius: width / 2
                                color: levelColor
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: modelData.title
                                color: dialog.pal.text
                                font.pixelSize: dialog.px(14)
                                font.bold: true
                                wrapMode: Text.Wrap
                            }
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: modelData.detail
                            color: dialog.pal.muted
                            font.pixelSize: dialog.px(13)
                            wrapMode: Text.Wrap
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            visible: modelData.advice !== ""
                            text: "→ " + modelData.advice
                            color: dialog.pal.accent
                            font.pixelSize: dialog.px(13)
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        // Buttons.
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: dialog.px(10)
            ScannerCard.CardButton {
                objectName: "cancelButton"
                text: "Отмена"
                Layout.preferredWidth: dialog.px(140)
                onClicked: dialog.close()
            }
            Item {
                Layout.fillWidth: true
            }
            ScannerCard.CardButton {
                objectName: "skipButton"
                visible: !dialog.finished
                text: "Пропустить шаг"
                Layout.preferredWidth: dialog.px(180)
                onClicked: scanner.skipWizardStep()
            }
            ScannerCard.CardButton {
                objectName: "applyButton"
                visible: dialog.finished
                primary: true
                text: "Применить и закрыть"
                Layout.preferredWidth: dialog.px(230)
                onClicked: {
                    scanner.applyWizardResult()
                    dialog.close()
                }
            }
        }
    }
}
