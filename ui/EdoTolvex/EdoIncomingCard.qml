import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The incoming documents list: login and setup banners, the action row with
// its menu, four to-do tiles that filter the list, the period and import
// rows and the document rows.
SettingsCard {
    id: card
    objectName: "incomingCard"

    required property var screen
    property bool periodShown: false
    property bool importShown: false
    readonly property alias menu: moreMenu

    onPeriodShownChanged: if (periodShown && !periodLoader.item) periodLoader.source = "EdoPeriodRow.qml"
    onImportShownChanged: if (importShown && !importLoader.item) importLoader.source = "EdoImportRow.qml"

    title: "Входящие документы"
    subtitle: edo.status !== "" ? edo.status
              : "Документы забираются автоматически у всех включённых операторов. Подключения, реквизиты и подпись — в разделе «Настройки → ЭДО»."

    // A state never folds: in brief mode the subtitle sits behind the "?"
    // mark, so the status line is also shown here.
    PlainLabel {
        objectName: "statusLine"
        Layout.fillWidth: true
        visible: !ui.hintsVerbose && edo.status !== ""
        text: edo.status
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(12)
        color: ui.palette.muted
    }

    // Login banner.
    Rectangle {
        objectName: "loginBanner"
        visible: edo.needsLogin
        Layout.fillWidth: true
        implicitHeight: Math.max(card.sc(56), loginRow.implicitHeight + 16)
        radius: 10
        color: ui.palette.bg
        border.width: 1
        border.color: ui.palette.accent

        RowLayout {
            id: loginRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 8
            spacing: 10
            PlainLabel {
                objectName: "loginHint"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: edo.loginHint
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(12)
                color: ui.palette.text
            }
            ActionButton {
                objectName: "connectButton"
                primary: true
                text: "Подключиться"
                Layout.preferredHeight: card.sc(40)
                onClicked: edo.connectOperators()
            }
        }
    }

    // Setup banner.
    Rectangle {
        objectName: "setupBanner"
        visible: card.screen.needsSetup
        Layout.fillWidth: true
        // Plain anchors rather than a layout: the wrapped hint takes the width
        // left beside the button and the banner is exactly as tall as its text.
        implicitHeight: Math.max(setupText.implicitHeight, setupButton.height) + 20
        radius: 10
        color: ui.palette.bg
        border.width: 1
        border.color: ui.palette.warning

        Column {
            id: setupText
            anchors.left: parent.left
            anchors.right: setupButton.left
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 2
            PlainLabel {
                width: parent.width
                text: "ЭДО ещё не настроено"
                font.bold: true
                font.pixelSize: card.sc(13)
                color: ui.palette.text
            }
            PlainLabel {
                width: parent.width
                text: "Три шага: выбрать электронную подпись, указать оператора и свой ящик, проверить вход. Займёт пару минут."
                wrapMode: Text.WordWrap
                font.pixelSize: card.sc(12)
                color: ui.palette.muted
            }
        }
        ActionButton {
            id: setupButton
            objectName: "setupButton"
            primary: true
            text: "Настроить"
            height: card.sc(40)
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            onClicked: card.screen.dialog("setupWizard").start()
        }
    }

    // Action row.
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ActionButton {
            objectName: "pollButton"
            text: "Проверить входящие"
            Layout.preferredHeight: card.sc(40)
            onClicked: edo.poll()
        }
        ActionButton {
            id: moreButton
            objectName: "moreButton"
            text: "Ещё ▾"
            Layout.preferredHeight: card.sc(40)
            onClicked: moreMenu.opened ? moreMenu.close() : moreMenu.open()

            Popup {
                id: moreMenu
                objectName: "moreMenu"
                y: moreButton.height + 4
                padding: 6
                modal: false
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                // The menu's rows are made at its first opening.
                onAboutToShow: menuContent.active = true
                background: Rectangle {
                    color: ui.palette.panel
                    radius: 10
                    border.width: 1
                    border.color: ui.palette.line
                }
                contentItem: Loader {
                    id: menuContent
                    active: false
                    sourceComponent: ColumnLayout {
                        spacing: 2
                        Repeater {
                            model: [
                                { o: "menuPeriod", t: "Загрузить за период…", h: "Документы старше 30 дней" },
                                { o: "menuImport", t: "Загрузить документ из файла…", h: "XML из кабинета оператора" },
                                { o: "menuWaybills", t: "Транспортные накладные (ЭТрН)…", h: "Груз в пути: принять или отказать" },
                                { o: "menuWizard", t: "Мастер подключения…", h: "Подпись, оператор, ящик — заново" }
                            ]
                            delegate: Rectangle {
                                id: item
                                required property var modelData
                                objectName: modelData.o
                                Layout.fillWidth: true
                                implicitWidth: Math.max(itemTitle.implicitWidth, itemHint.implicitWidth) + 20
                                implicitHeight: itemColumn.implicitHeight + 12
                                radius: 8
                                color: itemArea.containsMouse ? ui.palette.panel2 : "transparent"
                                ColumnLayout {
                                    id: itemColumn
                                    anchors.left: parent.left
                                    anchors.top: parent.top
                                    anchors.margins: 6
                                    anchors.leftMargin: 10
                                    spacing: 0
                                    PlainLabel {
                                        id: itemTitle
                                        text: item.modelData.t
                                        font.pixelSize: card.sc(13)
                                        color: ui.palette.text
                                    }
                                    PlainLabel {
                                        id: itemHint
                                        text: item.modelData.h
                                        font.pixelSize: card.sc(11)
                                        color: ui.palette.muted
                                    }
                                }
                                MouseArea {
                                    id: itemArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: {
                                        moreMenu.close()
                                        switch (item.modelData.o) {
                                        case "menuPeriod": card.periodShown = !card.periodShown; break
                                        case "menuImport": card.importShown = !card.importShown; break
                                        case "menuWaybills": card.screen.toggleWaybills(); break
                                        default: card.screen.dialog("setupWizard").start()
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Item { Layout.fillWidth: true }
    }

    // To-do tiles, made with the list: before it is read their counts are
    // not known, and the loading text below says so. Four in a line where
    // every title fits a quarter of it, two by two where one does not (a
    // narrow window, a large text); the hints wrap.
    GridLayout {
        id: tiles
        objectName: "tiles"
        readonly property var titles: [
            { key: "answer", title: "Ждут вашего ответа" },
            { key: "files", title: "Файлы на подпись" },
            { key: "unsent", title: "Подпись не ушла" },
            { key: "undelivered", title: "Товар не в каталоге" }
        ]
        readonly property int tilePadding: 20
        readonly property real widestTitle: {
            // Read again when the font follows the text size.
            void titleMetrics.height
            let widest = 0
            for (const t of titles)
                widest = Math.max(widest, titleMetrics.advanceWidth(t.title))
            return Math.ceil(widest)
        }
        visible: edo.documentsLoaded && (!card.screen.needsSetup || card.screen.docs.length > 0)
        Layout.fillWidth: true
        // From the card's own width (inside its margins), not the grid's:
        // a count that followed the width the layout is giving would change
        // the layout in the middle of its pass.
        columns: (card.width - 2 * card.sc(16) - 3 * columnSpacing) / 4 - tilePadding >= widestTitle ? 4 : 2
        columnSpacing: 10
        rowSpacing: 10

        FontMetrics {
            id: titleMetrics
            font.pixelSize: card.sc(12)
        }

        Repeater {
            model: edo.documentsLoaded ? tiles.titles : 0
            delegate: Rectangle {
                id: tile
                required property var modelData
                readonly property string key: modelData.key
                readonly property int number: key === "answer" ? card.screen.todo.answer
                                            : key === "files" ? edo.filesPending
                                            : key === "unsent" ? card.screen.todo.unsent
                                            : card.screen.todo.undelivered
                readonly property string hint: {
                    if (number === 0)
                        return "всё в порядке"
                    if (key === "answer")
                        return card.screen.todo.urgent > 0 ? "срочно: " + card.screen.todo.urgent + " — меньше суток"
                                                            : "есть время до срока"
                    if (key === "files")
                        return "договоры, акты, письма"
                    if (key === "unsent")
                        return "нажмите «Отправить» в строке"
                    return "подписан у оператора, на склад не попал"
                }
                readonly property bool hintDanger: (key === "answer" && card.screen.todo.urgent > 0)
                                                   || (key === "unsent" && card.screen.todo.unsent > 0)
                readonly property bool selected: card.screen.docFilter === key
                objectName: "tile_" + key
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                implicitHeight: Math.max(card.sc(74), tileTexts.implicitHeight + 16)
                radius: 10
                color: selected ? ui.palette.panel2 : ui.palette.bg
                border.width: 1
                border.color: selected ? ui.palette.accent : ui.palette.line

                ColumnLayout {
                    id: tileTexts
                    anchors.fill: parent
                    anchors.margins: 8
                    anchors.leftMargin: 12
                    spacing: 0
                    PlainLabel {
                        objectName: "tileTitle"
                        Layout.fillWidth: true
                        text: tile.modelData.title
                        font.pixelSize: card.sc(12)
                        color: ui.palette.muted
                        wrapMode: Text.WordWrap
                    }
                    PlainLabel {
                        objectName: "tileNumber"
                        text: tile.number
                        font.pixelSize: card.sc(22)
                        font.bold: true
                        color: tile.number > 0 ? ui.palette.text : ui.palette.muted
                    }
                    PlainLabel {
                        objectName: "tileHint"
                        Layout.fillWidth: true
                        text: tile.hint
                        font.pixelSize: card.sc(11)
                        wrapMode: Text.WordWrap
                        color: tile.number === 0 ? ui.palette.success
                             : tile.hintDanger ? ui.palette.danger : ui.palette.muted
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.screen.docFilter = tile.selected ? "" : tile.key
                }
            }
        }
    }

    // Filter line.
    RowLayout {
        objectName: "filterLine"
        visible: card.screen.docFilter !== ""
        spacing: 8
        PlainLabel {
            text: "Показаны только: " + card.screen.filterTitle
            font.pixelSize: card.sc(12)
            color: ui.palette.accent
        }
        PlainLabel {
            objectName: "showAll"
            text: "показать все"
            font.pixelSize: card.sc(12)
            font.underline: true
            color: ui.palette.muted
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: card.screen.docFilter = ""
            }
        }
    }

    // Period row, made at its first showing.
    Loader {
        id: periodLoader
        Layout.fillWidth: true
        visible: card.periodShown
    }

    // Import row, made at its first showing; it goes once the document is in.
    Loader {
        id: importLoader
        Layout.fillWidth: true
        visible: card.importShown
    }
    Connections {
        target: importLoader.item
        function onLoaded() { card.importShown = false }
    }

    // Until the list is read it says so, never that there are no documents.
    PlainLabel {
        objectName: "loadingText"
        Layout.fillWidth: true
        visible: !edo.documentsLoaded && card.screen.docFilter !== "files"
        text: "Загружаю список документов…"
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(12)
        color: ui.palette.muted
    }

    PlainLabel {
        objectName: "emptyText"
        Layout.fillWidth: true
        visible: edo.documentsLoaded && card.screen.docFilter !== "files" && card.screen.filteredDocs.length === 0
                 && !card.screen.needsSetup
        text: card.screen.docFilter !== "" ? "Таких документов нет — всё в порядке."
              : "Новых документов нет. Программа проверяет входящие сама каждые две минуты; документ от поставщика появится здесь, и рядом будет написано, до какого числа на него нужно ответить."
        wrapMode: Text.WordWrap
        font.pixelSize: card.sc(12)
        color: ui.palette.muted
    }

    WindowedList {
        id: rows
        objectName: "documentRows"
        Layout.fillWidth: true
        flickable: card.screen.page
        count: card.screen.filteredDocs.length
        rowHeight: card.sc(70)
        rowSpacing: 6
        // A row without room for its buttons beside its texts gives them a
        // line of their own.
        uniformRows: false
        delegate: EdoDocumentRow {
            screen: card.screen
            width: rows.width
        }
    }
}
