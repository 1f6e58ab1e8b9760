import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Остатки ЧЗ" tab. Left: the connection to the marking system, the
// product groups, the load button and the latest loads. Right: the codes on
// balance grouped by GTIN with a group filter, a search, pages of 100 rows,
// the exports, the hand-over to the catalog and the codes of one GTIN.
// Everything shown is read from `stock`; the controller's messages appear as
// the window's notification cards.
Item {
    id: root

    property string pg: ""
    property string query: ""
    property int page: 0
    property var result: ({ total: 0, rows: [] })
    property bool showAllGroups: false
    readonly property int pageSize: 100
    readonly property int pageCount: Math.ceil(result.total / pageSize)
    readonly property var certOptions: {
        const list = []
        const certs = edo.certificates || []
        for (let i = 0; i < certs.length; ++i) {
            const c = certs[i]
            list.push({ key: c.thumbprint, title: c.title,
                        subtitle: (c.inn ? "ИНН " + c.inn + " · " : "") + (c.provider || ""), warn: false })
        }
        return list
    }
    readonly property string loadedAt: {
        const groups = stock.stockGroups || []
        for (let i = 0; i < groups.length; ++i) {
            if (groups[i].loadedAt && (pg === "" || groups[i].pg === pg))
                return groups[i].loadedAt
        }
        return ""
    }
    readonly property alias codesDialog: codesDialog
    readonly property alias searchRow: searchRow

    function sc(n) { return Math.round(n * ui.fontScale) }
    // The rows come as stock.stockRowsReady: within the same frame when the
    // store answers quickly, later when it does not.
    function reload() { stock.requestStockRows(pg, query, page) }

    // A new group or search starts at the first page: one reload either way.
    function toFirstPage() {
        if (page !== 0)
            page = 0
        else
            reload()
    }

    onPgChanged: toFirstPage()
    onQueryChanged: toFirstPage()
    onPageChanged: reload()
    Component.onCompleted: reload()

    Connections {
        target: stock
        function onStockChanged() { root.reload() }
        function onStockRowsReady(answer) { root.result = answer }
        function onCodesOfGtinReady(gtin, codes) { codesDialog.take(gtin, codes) }
    }
    Connections {
        target: catalog
        function onChanged() { root.reload() }
    }
    Connections {
        target: scanner
        function onCodeScanned(scan) {
            if (!root.visible || codesDialog.opened || !scan || !scan.gtin)
                return
            searchRow.text = scan.gtin
        }
    }
    Timer {
        id: searchTimer
        objectName: "stockSearchTimer"
        interval: 300
        onTriggered: root.query = searchRow.text
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: root.sc(14)
        spacing: root.sc(14)

        // The left panel; on a narrow page it leaves the table more than half.
        Rectangle {
            objectName: "stockLeftFrame"
            Layout.fillHeight: true
            Layout.preferredWidth: Math.min(root.sc(350), Math.round(root.width * 0.42))
            color: ui.palette.panel
            border.color: ui.palette.line
            radius: 12

            ScrollView {
                id: leftScroll
                objectName: "stockLeftPanel"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ColumnLayout {
                    x: root.sc(14)
                    width: leftScroll.availableWidth - root.sc(28)
                    spacing: root.sc(10)

                    Item { Layout.preferredHeight: root.sc(4) }
                    Heading { text: "Подключение к ГИС МТ" }

                    TextFieldRow {
                        objectName: "stockInn"
                        Layout.fillWidth: true
                        label: "ИНН организации"
                        value: stock.orgInn
                        placeholder: stock.effectiveInn !== "" ? stock.effectiveInn + " — из настроек ЭДО"
                                                               : "ИНН участника оборота"
                        inputMethodHints: Qt.ImhDigitsOnly
                        onCommitted: function (v) { stock.orgInn = v }
                    }
                    PickerRow {
                        objectName: "stockCert"
                        Layout.fillWidth: true
                        label: "Сертификат для входа"
                        options: root.certOptions
                        current: stock.certThumbprint
                        allowEmpty: true
                        placeholder: "как в подписи ЭДО"
                        emptyText: "сертификатов нет — вставьте носитель"
                        onPicked: function (key) { stock.certThumbprint = key }
                    }
                    PickerRow {
                        objectName: "stockContour"
                        Layout.fillWidth: true
                        label: "Контур"
                        options: [{ key: "бой", title: "Рабочий (" + stock.productionHost + ")", subtitle: "", warn: false },
                                  { key: "песочница", title: "Песочница для проверок", subtitle: "", warn: false }]
                        current: stock.contour
                        onPicked: function (key) { stock.contour = key }
                    }
                    PlainLabel {
                        objectName: "stockTokenInfo"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: stock.tokenInfo
                        wrapMode: Text.WordWrap
                        color: stock.loginFailed ? ui.palette.danger : ui.palette.muted
                        font.pixelSize: root.sc(11)
                    }
                    ActionButton {
                        objectName: "stockCheckLogin"
                        Layout.fillWidth: true
                        implicitHeight: root.sc(40)
                        text: "Проверить вход"
                        enabled: !stock.busy && stock.configured
                        onClicked: stock.checkLogin()
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: root.sc(6)
                        spacing: root.sc(8)
                        Heading {
                            Layout.fillWidth: true
                            text: "Товарные группы"
                        }
                        ActionButton {
                            objectName: "stockDetect"
                            implicitHeight: root.sc(34)
                            font.pixelSize: root.sc(12)
                            text: "Определить по ИНН"
                            enabled: !stock.busy && stock.configured
                            onClicked: stock.detectGroups()
                        }
                    }
                    FlatCheck {
                        objectName: "stockShowAll"
                        Layout.fillWidth: true
                        text: "Показать все группы"
                        textColor: ui.palette.muted
                        checked: root.showAllGroups
                        onToggled: root.showAllGroups = checked
                    }
                    Repeater {
                        objectName: "stockGroupList"
                        model: stock.groups
                        delegate: FlatCheck {
                            required property var modelData
                            objectName: "stockGroup_" + modelData.code
                            Layout.fillWidth: true
                            visible: modelData.selected || root.showAllGroups
                            text: modelData.name
                            checked: modelData.selected
                            onToggled: {
                                stock.setGroupSelected(modelData.code, checked)
                                checked = Qt.binding(() => modelData.selected)
                            }
                        }
                    }
                    ActionButton {
                        objectName: "stockLoad"
                        Layout.fillWidth: true
                        Layout.topMargin: root.sc(4)
                        implicitHeight: root.sc(44)
                        primary: true
                        text: stock.loading ? "Загрузка идёт…" : "Загрузить остатки из ЧЗ"
                        // While the sign-in before a load runs, nothing is queued twice.
                        enabled: !stock.loading && !stock.busy && stock.configured
                        onClicked: stock.loadFromChz()
                    }
                    // While a sign-in or a request runs in the background the
                    // buttons wait; this line says what runs and for how long,
                    // so that a slow server is not taken for a dead button.
                    PlainLabel {
                        id: busyLine
                        objectName: "stockBusyLine"
                        property int seconds: 0
                        Layout.fillWidth: true
                        visible: stock.busy && stock.busyTitle !== ""
                        text: stock.busyTitle + "… идёт " + seconds + " с"
                        wrapMode: Text.WordWrap
                        color: ui.palette.accent
                        font.pixelSize: root.sc(12)
                        onVisibleChanged: seconds = 0
                        Timer {
                            interval: 1000
                            repeat: true
                            running: busyLine.visible
                            onTriggered: ++busyLine.seconds
                        }
                    }

                    Heading {
                        Layout.topMargin: root.sc(6)
                        visible: (stock.loads || []).length > 0
                        text: "Последние загрузки"
                    }
                    Repeater {
                        model: stock.loads
                        delegate: Rectangle {
                            id: loadCard
                            required property var modelData
                            required property int index
                            objectName: "stockLoad_" + index
                            Layout.fillWidth: true
                            implicitHeight: loadColumn.implicitHeight + root.sc(16)
                            radius: 8
                            color: ui.palette.panel2
                            border.width: 1
                            border.color: modelData.failed ? ui.palette.danger : ui.palette.line

                            ColumnLayout {
                                id: loadColumn
                                x: root.sc(10)
                                y: root.sc(8)
                                width: parent.width - root.sc(20)
                                spacing: 2

                                RowLayout {
                                    Layout.fillWidth: true
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        text: loadCard.modelData.kind
                                        elide: Text.ElideRight
                                        color: ui.palette.text
                                        font.bold: true
                                        font.pixelSize: root.sc(12)
                                    }
                                    PlainLabel {
                                        objectName: "loadCancel"
                                        visible: loadCard.modelData.running
                                        text: "✕"
                                        color: ui.palette.muted
                                        font.pixelSize: root.sc(14)
                                        TapHandler { onTapped: stock.cancelLoad(loadCard.modelData.id) }
                                    }
                                }
                                PlainLabel {
                                    objectName: "loadState"
                                    Layout.fillWidth: true
                                    text: loadCard.modelData.state
                                          + (loadCard.modelData.rows >= 0 ? " · " + loadCard.modelData.rows : "")
                                    elide: Text.ElideRight
                                    color: loadCard.modelData.failed ? ui.palette.danger : ui.palette.text
                                    font.pixelSize: root.sc(12)
                                }
                                PlainLabel {
                                    Layout.fillWidth: true
                                    visible: text !== ""
                                    text: loadCard.modelData.text
                                    wrapMode: Text.WordWrap
                                    color: ui.palette.muted
                                    font.pixelSize: root.sc(11)
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    PlainLabel {
                                        Layout.fillWidth: true
                                        text: loadCard.modelData.updatedAt
                                        color: ui.palette.muted
                                        font.pixelSize: root.sc(11)
                                    }
                                    // A load that stopped is started again from its card.
                                    ActionButton {
                                        objectName: "loadRetry"
                                        visible: !!loadCard.modelData.failed
                                        enabled: !stock.busy
                                        implicitHeight: root.sc(28)
                                        font.pixelSize: root.sc(12)
                                        text: "Повторить"
                                        onClicked: stock.retryLoad(loadCard.modelData.id)
                                    }
                                }
                            }
                        }
                    }
                    Item { Layout.preferredHeight: root.sc(6) }
                }
            }
        }

        // The right part. Where the page is too low for the chips, the
        // tools and some rows of the table, it scrolls as a whole.
        Flickable {
            id: rightScroll
            objectName: "stockRightScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: rightColumn.height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: rightColumn
                width: rightScroll.width
                height: Math.max(rightScroll.height, implicitHeight)
                spacing: root.sc(10)

                Flow {
                    objectName: "stockChips"
                    Layout.fillWidth: true
                    spacing: root.sc(6)

                    Chip {
                        objectName: "stockChip_all"
                        text: "Все группы"
                        current: root.pg === ""
                        onClicked: root.pg = ""
                    }
                    Repeater {
                        model: stock.stockGroups
                        delegate: Chip {
                            required property var modelData
                            objectName: "stockChip_" + modelData.pg
                            text: modelData.name + " · " + modelData.codes
                            current: root.pg === modelData.pg
                            onClicked: root.pg = modelData.pg
                        }
                    }
                }

                // The search beside the buttons; where that leaves the search
                // too narrow, it takes a line of its own and the buttons wrap
                // below it.
                Flow {
                    id: tools
                    objectName: "stockTools"
                    readonly property real buttonsWidth: {
                        let sum = 0
                        for (let i = 0; i < children.length; ++i) {
                            const child = children[i]
                            if (child !== searchRow && child.visible)
                                sum += child.implicitWidth + spacing
                        }
                        return sum
                    }
                    readonly property bool searchBeside: width - buttonsWidth >= root.sc(220)
                    Layout.fillWidth: true
                    spacing: root.sc(8)

                    TextFieldRow {
                        id: searchRow
                        objectName: "stockSearch"
                        width: tools.searchBeside ? tools.width - tools.buttonsWidth : tools.width
                        placeholder: "Поиск: GTIN, наименование, код маркировки"
                        takesCodes: true
                        onTextChanged: searchTimer.restart()
                    }
                    ActionButton {
                        objectName: "stockExportGoods"
                        implicitHeight: root.sc(40)
                        text: "Товары в Excel"
                        onClicked: stock.exportStock("goods", root.pg)
                    }
                    ActionButton {
                        objectName: "stockExportCodes"
                        implicitHeight: root.sc(40)
                        text: "Коды в Excel"
                        onClicked: stock.exportStock("codes", root.pg)
                    }
                    ActionButton {
                        objectName: "stockExportOsu"
                        implicitHeight: root.sc(40)
                        visible: stock.osuSummary.gtins > 0
                        text: "ОСУ в Excel"
                        onClicked: stock.exportStock("osu", "")
                    }
                    ActionButton {
                        objectName: "stockToCatalog"
                        implicitHeight: root.sc(40)
                        text: "В номенклатуру"
                        onClicked: stock.addToCatalog(root.pg)
                    }
                }

                PlainLabel {
                    objectName: "stockSummary"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    color: ui.palette.muted
                    font.pixelSize: root.sc(12)
                    text: "Товаров: " + root.result.total
                          + (root.loadedAt !== "" ? " · загружено " + root.loadedAt : "")
                          + (stock.osuSummary.gtins > 0
                             ? " · ОСУ: " + stock.osuSummary.gtins + " GTIN, " + stock.osuSummary.qty + " шт." : "")
                }

                Rectangle {
                    objectName: "stockTable"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // The header and some rows at the least.
                    Layout.minimumHeight: root.sc(34) + 6 * root.sc(36) + 2
                    color: ui.palette.panel
                    border.color: ui.palette.line
                    radius: 10
                    clip: true

                    // Codes and counts whole; the name and the group give
                    // way first, and the codes window names the goods whole.
                    DataTable {
                        id: table
                        anchors.fill: parent
                        anchors.margins: 1
                        headerName: "stockHeader"
                        listName: "stockList"
                        titles: ["GTIN", "Наименование", "Группа", "Кодов", "В номенклатуре"]
                        shares: [0.18, 0.46, 0.16, 0.08, 0.12]
                        keep: ["00000000000000", "", "", longest(root.result.rows, "codes"), "нет"]
                        model: root.result.rows

                        delegate: TableRow {
                            required property var modelData
                            required property int index
                            objectName: "stockRow_" + index
                            width: ListView.view.width
                            shaded: index % 2 === 1
                            clickable: true
                            widths: table.widths
                            cells: [modelData.gtin, modelData.name ? modelData.name : "—", modelData.pgName,
                                    modelData.codes, modelData.inCatalog ? "да" : "нет"]
                            cellColors: ["", "", "", "", modelData.inCatalog ? "" : ui.palette.warning]
                            onClicked: codesDialog.show(modelData)
                        }
                    }

                    PlainLabel {
                        objectName: "stockEmpty"
                        anchors.centerIn: parent
                        width: Math.min(parent.width - root.sc(40), root.sc(560))
                        visible: root.result.rows.length === 0
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        color: ui.palette.muted
                        font.pixelSize: root.sc(13)
                        text: root.query !== "" ? "Ничего не найдено"
                            : stock.configured ? "Остатков пока нет. Отметьте товарные группы слева и нажмите "
                                                 + "«Загрузить остатки из ЧЗ»."
                            : "Укажите ИНН организации слева или заполните реквизиты в " + "«Настройки → ЭДО»."
                    }
                }

                RowLayout {
                    objectName: "stockPager"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.result.total > root.pageSize
                    spacing: root.sc(10)

                    ActionButton {
                        objectName: "stockPrev"
                        implicitHeight: root.sc(34)
                        implicitWidth: root.sc(44)
                        text: "‹"
                        enabled: root.page > 0
                        onClicked: root.page = root.page - 1
                    }
                    PlainLabel {
                        objectName: "stockPageLabel"
                        text: (root.page + 1) + " / " + root.pageCount
                        color: ui.palette.text
                        font.pixelSize: root.sc(13)
                    }
                    ActionButton {
                        objectName: "stockNext"
                        implicitHeight: root.sc(34)
                        implicitWidth: root.sc(44)
                        text: "›"
                        enabled: (root.page + 1) * root.pageSize < root.result.total
                        onClicked: root.page = root.page + 1
                    }
                }
            }
        }
    }

    // The codes of one GTIN.
    Popup {
        id: codesDialog
        objectName: "codesDialog"

        property var goods: ({})
        property var codes: []

        // Opens once the codes have come.
        function show(row) {
            goods = row
            stock.requestCodesOfGtin(row.gtin)
        }
        function take(gtin, list) {
            if (!goods || goods.gtin !== gtin)
                return
            codes = list
            open()
        }
        function addToCatalog() {
            const gtin = goods.gtin
            catalog.save({
                name: goods.name ? goods.name : "Товар " + gtin,
                gtin: gtin,
                isMarked: true,
                markingGroup: goods.pg,
                vatRate: "22%",
                ean13: gtin.charAt(0) === "0" ? gtin.substring(1) : ""
            })
            close()
        }

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: Math.min(root.sc(900), root.width - 40)
        height: Math.min(root.sc(600), root.height - 40)
        padding: root.sc(18)

        background: Rectangle {
            color: ui.palette.panel
            border.color: ui.palette.line
            radius: 14
        }

        contentItem: ColumnLayout {
            spacing: root.sc(10)

            PlainLabel {
                objectName: "codesTitle"
                Layout.fillWidth: true
                text: (codesDialog.goods.name ? codesDialog.goods.name : codesDialog.goods.gtin)
                      + " · кодов: " + codesDialog.codes.length
                elide: Text.ElideRight
                color: ui.palette.text
                font.pixelSize: root.sc(16)
                font.bold: true
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: ui.palette.field
                border.color: ui.palette.line
                radius: 8
                clip: true

                ListView {
                    objectName: "codesList"
                    anchors.fill: parent
                    anchors.margins: root.sc(8)
                    clip: true
                    model: codesDialog.codes
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: PlainLabel {
                        required property var modelData
                        width: ListView.view.width
                        text: modelData.cis + "   ·   " + modelData.statusText
                              + (modelData.expires ? "   ·   годен до " + modelData.expires : "")
                              + (modelData.parent ? "   ·   короб " + modelData.parent : "")
                        elide: Text.ElideRight
                        color: ui.palette.text
                        font.family: "Consolas"
                        font.pixelSize: root.sc(12)
                        topPadding: 2
                        bottomPadding: 2
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: root.sc(10)

                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "codesToCatalog"
                    implicitHeight: root.sc(40)
                    visible: !codesDialog.goods.inCatalog
                    text: "Завести в номенклатуру"
                    primary: true
                    onClicked: codesDialog.addToCatalog()
                }
                ActionButton {
                    objectName: "codesClose"
                    implicitHeight: root.sc(40)
                    text: "Закрыть"
                    onClicked: codesDialog.close()
                }
            }
        }
    }

    // A bold heading of the left panel.
    // Wrapped, never cut: beside a button in a narrow panel a heading
    // takes a second line.
    component Heading: PlainLabel {
        color: ui.palette.text
        font.bold: true
        font.pixelSize: Math.round(14 * ui.fontScale)
        wrapMode: Text.Wrap
    }

    // A group chip: highlighted when it is the group shown.
    component Chip: Rectangle {
        id: chip

        property string text: ""
        property bool current: false
        signal clicked()

        implicitWidth: chipLabel.implicitWidth + Math.round(24 * ui.fontScale)
        implicitHeight: Math.round(30 * ui.fontScale)
        radius: height / 2
        color: current ? ui.palette.accent : ui.palette.panel
        border.color: current ? ui.palette.accent : ui.palette.line

        PlainLabel {
            id: chipLabel
            anchors.centerIn: parent
            text: chip.text
            color: chip.current ? ui.palette.accentText : ui.palette.text
            font.pixelSize: Math.round(12 * ui.fontScale)
        }
        TapHandler { onTapped: chip.clicked() }
    }
}
