import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Theme presets, palette colours, sizes and the hint style, all kept by `ui`:
// every change applies and is saved at once.
SettingsPage {
    id: page

    // The tile size and receipt-row height belong to the till's sale screen.
    property bool saleMetrics: true

    function sc(n) { return Math.round(n * ui.fontScale) }

    SettingsCard {
        objectName: "themeCard"
        title: "Тема оформления"
        subtitle: "Готовые наборы цветов. Любой цвет ниже можно переопределить — тема станет «Своя», остальные при этом никуда не денутся."

        // As many tiles on a line as keep every title whole.
        GridLayout {
            readonly property real widestTitle: {
                let widest = 0
                for (let i = 0; i < presetTiles.count; ++i) {
                    const tile = presetTiles.itemAt(i)
                    if (tile)
                        widest = Math.max(widest, tile.titleWidth)
                }
                return Math.ceil(widest)
            }
            Layout.fillWidth: true
            // Counted from the page's width (less the card's margins), not
            // the grid's own, which the grid sets while it lays out.
            columns: Math.max(1, Math.min(ui.presets.length,
                                          Math.floor((page.availableWidth - 32 - 2 * page.sc(16) + columnSpacing)
                                                     / (widestTitle + 2 * 12 + columnSpacing))))
            columnSpacing: 10
            rowSpacing: 10
            Repeater {
                id: presetTiles
                model: ui.presets
                delegate: Rectangle {
                    id: theme
                    required property string modelData
                    readonly property real titleWidth: themeTitle.implicitWidth
                    objectName: "theme_" + modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: page.sc(96)
                    radius: 12
                    color: ui.presetColor(modelData, "bg")
                    border.width: ui.themeName === modelData ? 2 : 1
                    border.color: ui.themeName === modelData ? ui.palette.accent : ui.palette.line

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8
                        PlainLabel {
                            id: themeTitle
                            objectName: "themeTitle"
                            Layout.fillWidth: true
                            text: ui.presetTitle(theme.modelData)
                            color: ui.presetColor(theme.modelData, "text")
                            font.pixelSize: page.sc(15)
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        // The swatches narrow with a narrow tile.
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Repeater {
                                model: ["panel", "panel2", "accent", "success", "danger"]
                                delegate: Rectangle {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: page.sc(8)
                                    Layout.maximumWidth: page.sc(28)
                                    Layout.preferredWidth: page.sc(28)
                                    Layout.preferredHeight: page.sc(22)
                                    radius: 5
                                    color: ui.presetColor(theme.modelData, modelData)
                                }
                            }
                        }
                        Item { Layout.fillHeight: true }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: ui.applyPreset(theme.modelData)
                    }
                }
            }
        }
        PlainLabel {
            objectName: "themeNow"
            Layout.fillWidth: true
            text: "Сейчас выбрано: " + ui.presetTitle(ui.themeName)
            font.pixelSize: page.sc(13)
            color: ui.palette.muted
        }
    }

    SettingsCard {
        objectName: "colorsCard"
        title: "Цвета"
        subtitle: "Клик по образцу — палитра-подсказка, либо впишите HEX вручную."
        Repeater {
            model: [
                { label: "Фон окна", key: "bg", hint: "Основной фон за всеми панелями" },
                { label: "Панели", key: "panel", hint: "Шапка, строка сканера, панель подбора" },
                { label: "Выделенные панели", key: "panel2", hint: "" },
                { label: "Поля ввода", key: "field", hint: "" },
                { label: "Текст", key: "text", hint: "" },
                { label: "Второстепенный текст", key: "muted", hint: "" },
                { label: "Акцент", key: "accent", hint: "" },
                { label: "Кнопка оплаты", key: "success", hint: "" },
                { label: "Текст на кнопке оплаты", key: "successText", hint: "" },
                { label: "Плитка товара", key: "tile", hint: "" },
                { label: "Линии и рамки", key: "line", hint: "" },
                { label: "Удаление и ошибки", key: "danger", hint: "" },
                { label: "Предупреждения", key: "warning", hint: "" }
            ]
            delegate: ColorField {
                required property var modelData
                objectName: "color_" + modelData.key
                label: modelData.label
                colorKey: modelData.key
                hint: modelData.hint
            }
        }
    }

    SettingsCard {
        objectName: "sizesCard"
        title: "Размеры"
        subtitle: "Под монитор и зрение кассира. Масштаб тянет за собой весь интерфейс."
        SettingsSlider {
            objectName: "fontScaleSlider"
            label: "Масштаб шрифта"
            from: 0.8
            to: 1.8
            stepSize: 0.05
            value: ui.fontScale
            valueText: Math.round(ui.fontScale * 100) + " %"
            onMoved: function (v) { ui.fontScale = v }
        }
        SettingsSlider {
            objectName: "tileSizeSlider"
            visible: page.saleMetrics
            label: "Размер плиток"
            from: 90
            to: 240
            stepSize: 5
            value: ui.tileSize
            valueText: ui.tileSize + " px"
            onMoved: function (v) { ui.tileSize = Math.round(v) }
        }
        SettingsSlider {
            objectName: "rowHeightSlider"
            visible: page.saleMetrics
            label: "Высота строки чека"
            from: 40
            to: 110
            stepSize: 2
            value: ui.rowHeight
            valueText: ui.rowHeight + " px"
            onMoved: function (v) { ui.rowHeight = Math.round(v) }
        }
    }

    SettingsCard {
        objectName: "hintsCard"
        title: "Подсказки"
        ToggleRow {
            objectName: "hintsToggle"
            title: "Пояснения под настройками"
            body: "Включено — пояснение видно абзацем под каждой настройкой. Выключено — оно спрятано за значком «?»: наведите курсор или нажмите на значок."
            checked: ui.hintsVerbose
            onToggled: function (v) { ui.hintsVerbose = v }
        }
    }
}
