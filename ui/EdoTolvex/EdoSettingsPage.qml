import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "ЭДО" section of the settings: operator connections, the
// organisation, signatures and the exchange with 1С. Every edit goes to the
// controller at once; connection cards repeat by count, so a card keeps its
// own state while the number of connections stays.
SettingsPage {
    id: page

    property string fillCertChosen: ""
    // Certificates of the test provider are never chosen for the user: they
    // stay in the lists, last, drawn as a warning.
    readonly property var certOptions: {
        const real = [], test = []
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            const c = list[i]
            let title = c.subject || ""
            if (c.organization)
                title += " — " + c.organization
            let sub = (c.owner || "") + " · " + (c.providerName || "")
            if (c.token)
                sub += " · " + c.token
            sub += " · до " + (c.validTo || "")
            if (c.expired)
                sub += " · СРОК ИСТЁК"
            if (c.inn)
                sub += " · ИНН " + c.inn
            if (c.kpp)
                sub += " · КПП " + c.kpp
            const isTest = c.provider === "test"
            const option = { key: c.thumbprint, title: title, subtitle: sub, warn: !!c.expired || isTest }
            if (isTest)
                test.push(option)
            else
                real.push(option)
        }
        return real.concat(test)
    }
    readonly property var operatorOptions: {
        const out = []
        const list = edo.operators || []
        for (let i = 0; i < list.length; ++i)
            out.push({ key: list[i].id, title: list[i].title, subtitle: list[i].kindTitle, warn: false })
        return out
    }
    // The supported tokens, one line per product: the controller lists
    // every install place of a product's library, and the product counts
    // as found when its library is in any of them.
    readonly property var tokenProducts: {
        const out = []
        const list = edo.tokens || []
        for (let i = 0; i < list.length; ++i) {
            const t = list[i]
            const same = out.find(o => o.product === t.product && o.vendor === t.vendor)
            if (same)
                same.found = same.found || !!t.found
            else
                out.push({ product: t.product, vendor: t.vendor, found: !!t.found })
        }
        return out
    }
    readonly property string fillCert: {
        if (fillCertChosen !== "")
            return fillCertChosen
        const signatures = edo.signatures || []
        for (let i = 0; i < signatures.length; ++i) {
            if (signatures[i].thumbprint)
                return signatures[i].thumbprint
        }
        const usable = realCertificates()
        return usable.length === 1 ? usable[0].thumbprint : ""
    }
    readonly property alias regDialog: regDialog
    readonly property alias boxDialog: boxDialog
    readonly property alias setWizard: setWizard

    function sc(n) { return Math.round(n * ui.fontScale) }

    function realCertificates() {
        const out = []
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i].provider !== "test")
                out.push(list[i])
        }
        return out
    }

    function certForBox(operatorId) {
        const signatures = edo.signatures || []
        for (let i = 0; i < signatures.length; ++i) {
            if (signatures[i].operatorId === operatorId && signatures[i].thumbprint)
                return signatures[i].thumbprint
        }
        return fillCert
    }

    function fillOrgFromCert(thumbprint) {
        edo.fillOrganizationFromCertificate(thumbprint)
    }

    RegistrationDialog { id: regDialog }
    ExistingBoxDialog { id: boxDialog }
    EdoSetupWizard { id: setWizard }

    // --- Operators ----------------------------------------------------------
    SettingsCard {
        objectName: "operatorsCard"
        title: "Операторы ЭДО"
        subtitle: "Выберите оператора — остальное программа заполнит сама: адрес сервера она знает, реквизиты берёт из справочника организаций, а абонентский ящик спрашивает у самого оператора при первом входе. Подключений может быть несколько сразу: поставщики сидят у разных операторов, а роуминг между ними работает не всегда."

        // Adding at the left, the check at the right end, or below them
        // when the page is narrow.
        WrappingRow {
            spacing: 10
            ActionButton {
                objectName: "addOperator"
                height: page.sc(40)
                text: "Добавить подключение"
                onClicked: edo.addOperator("")
            }
            ActionButton {
                objectName: "openWizard"
                height: page.sc(40)
                text: "Мастер подключения"
                onClicked: setWizard.start()
            }
            trailing: ActionButton {
                objectName: "connectOperators"
                height: page.sc(40)
                text: "Проверить связь"
                onClicked: edo.connectOperators()
            }
        }

        Repeater {
            objectName: "connectionCards"
            model: (edo.operators || []).length
            delegate: Rectangle {
                id: card
                required property int index
                readonly property var op: (edo.operators || [])[index] || ({})
                readonly property string opId: op.id || ""
                readonly property string kind: op.kind || ""
                property bool advanced: false
                objectName: "connection_" + index
                Layout.fillWidth: true
                implicitHeight: body.implicitHeight + page.sc(24)
                radius: 10
                color: ui.palette.bg
                border.width: 1
                border.color: op.enabled && op.configured ? ui.palette.success : ui.palette.line
                opacity: op.enabled ? 1.0 : 0.6

                ColumnLayout {
                    id: body
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: page.sc(12)
                    spacing: 8

                    // The name, the kind and «Удалить» on one line; on a narrow
                    // page the name takes a line of its own.
                    GridLayout {
                        id: opHead
                        readonly property bool narrow: page.availableWidth < page.sc(700)
                        Layout.fillWidth: true
                        columns: narrow ? 2 : 3
                        columnSpacing: 10
                        rowSpacing: 8
                        TextFieldRow {
                            objectName: "opTitle"
                            Layout.fillWidth: true
                            Layout.columnSpan: opHead.narrow ? 2 : 1
                            label: "Название подключения"
                            value: card.op.title || ""
                            onCommitted: function (v) { edo.setOperatorField(card.opId, "title", v) }
                        }
                        PickerRow {
                            objectName: "opKind"
                            Layout.preferredWidth: page.sc(240)
                            Layout.fillWidth: opHead.narrow
                            label: "Вид"
                            options: edo.operatorKinds
                            current: card.kind
                            onPicked: function (key) { edo.setOperatorField(card.opId, "kind", key) }
                        }
                        ActionButton {
                            objectName: "opRemove"
                            Layout.alignment: Qt.AlignBottom
                            Layout.preferredWidth: page.sc(110)
                            Layout.preferredHeight: page.sc(38)
                            text: "Удалить"
                            onClicked: edo.removeOperator(card.opId)
                        }
                    }

                    ToggleRow {
                        objectName: "opEnabled"
                        title: "Забирать входящие через это подключение"
                        body: card.op.secretUnavailable ? "Сохранённый токен сейчас недоступен: пока подключение опрашиваться не будет."
                              : card.op.configured ? "Реквизитов достаточно." : "Не хватает реквизитов: пока подключение опрашиваться не будет."
                        checked: !!card.op.enabled
                        onToggled: function (v) { edo.setOperatorEnabled(card.opId, v) }
                    }
                    PlainLabel {
                        objectName: "opSecretUnavailable"
                        visible: !!card.op.secretUnavailable
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        font.pixelSize: page.sc(12)
                        color: ui.palette.danger
                        text: "Сохранённый токен этого подключения при запуске не прочитан: хранилище паролей системы не ответило или файл секретов повреждён (причина — в уведомлении и в журнале). Он не стёрт — подключение снова заработает при следующем запуске программы или по «Подключиться» («Проверить связь»), когда хранилище ответит. Чтобы заменить токен, впишите новый."
                    }

                    // What the program knows by itself.
                    PlainLabel {
                        objectName: "opServer"
                        visible: !!card.op.needsApi
                        Layout.fillWidth: true
                        text: "Сервер оператора: " + (card.op.host || "") + (card.op.endpointCustom ? " (задан вручную)" : "")
                        font.pixelSize: page.sc(11)
                        color: ui.palette.muted
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "opOrganisation"
                        visible: !!card.op.needsApi
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: card.op.inn
                              ? "Организация: " + (card.op.boxOrgName ? card.op.boxOrgName + " · " : "") + "ИНН " + card.op.inn
                                + (card.op.kpp ? " · КПП " + card.op.kpp : "")
                              : "Организация ящика определится при первом входе — или заполните её по ЭЦП ниже."
                        font.pixelSize: page.sc(11)
                        color: card.op.inn ? ui.palette.muted : ui.palette.danger
                    }
                    RowLayout {
                        objectName: "opBoxOrgRow"
                        visible: !!card.op.needsApi && (edo.operators || []).length > 1
                        Layout.fillWidth: true
                        spacing: 10
                        TextFieldRow {
                            objectName: "opOrgName"
                            Layout.fillWidth: true
                            label: "Организация этого ящика"
                            placeholder: "ООО «Ромашка» — как в документах"
                            value: card.op.boxOrgName || ""
                            onCommitted: function (v) { edo.setOperatorField(card.opId, "orgName", v) }
                        }
                        ActionButton {
                            objectName: "opFillFromCert"
                            Layout.alignment: Qt.AlignBottom
                            Layout.preferredHeight: page.sc(38)
                            text: "Заполнить по ЭЦП"
                            onClicked: edo.fillOrganizationFromCertificate(page.certForBox(card.opId), card.opId)
                        }
                    }
                    PlainLabel {
                        objectName: "opSubscriber"
                        visible: !!card.op.needsApi && !(card.kind === "saby-edo" && !card.op.edoId) && text !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: {
                            const o = card.op
                            let t = ""
                            if (o.boxId)
                                t = "Абонент у оператора: " + (o.subscriber ? o.subscriber + " · " : "") + o.boxId
                            else if (!o.edoId)
                                t = "Абонент у оператора определится сам при первом входе (кнопка «Проверить связь»)."
                            if (o.edoId && o.edoId !== o.boxId)
                                t += (o.boxId ? "\n" : "") + "Идентификатор участника ЭДО: " + o.edoId
                            return t
                        }
                        font.pixelSize: page.sc(11)
                        color: ui.palette.muted
                    }
                    ActionButton {
                        id: copyButton
                        objectName: "opCopyRequisites"
                        visible: !!card.op.needsApi && !!card.op.edoId
                        Layout.preferredHeight: page.sc(36)
                        text: "Скопировать реквизиты ЭДО"
                        hoverEnabled: true
                        onClicked: edo.copyEdoRequisites(card.opId)
                        PlainToolTip {
                            visible: copyButton.hovered
                            delay: 400
                            text: copyButton.hovered ? edo.edoRequisitesText(card.opId) : ""
                        }
                    }

                    SecretFieldRow {
                        objectName: "opPersonalToken"
                        visible: card.kind === "astral-edo"
                        Layout.fillWidth: true
                        label: "Личный токен (необязательно)"
                        isSet: !!card.op.apiKeySet
                        emptyPlaceholder: "пусто — вход по сертификату; токен выдаётся на странице «Токены API» кабинета Астрал.ЭДО"
                        onCommitted: function (v) { edo.setOperatorField(card.opId, "apiKey", v) }
                        onErase: edo.setOperatorField(card.opId, "apiKey", "")
                    }
                    RowLayout {
                        objectName: "opSabyLogin"
                        visible: card.kind === "saby-edo"
                        Layout.fillWidth: true
                        spacing: 10
                        TextFieldRow {
                            objectName: "opLogin"
                            Layout.fillWidth: true
                            label: "Логин пользователя Saby"
                            placeholder: "пусто — вход по подписи"
                            value: card.op.login || ""
                            onCommitted: function (v) { edo.setOperatorField(card.opId, "login", v) }
                        }
                        SecretFieldRow {
                            objectName: "opPassword"
                            Layout.fillWidth: true
                            label: "Пароль"
                            isSet: !!card.op.apiKeySet
                            emptyPlaceholder: "пусто — вход по подписи"
                            onCommitted: function (v) { edo.setOperatorField(card.opId, "apiKey", v) }
                            onErase: edo.setOperatorField(card.opId, "apiKey", "")
                        }
                    }
                    PlainLabel {
                        objectName: "opLoginHint"
                        visible: !!card.op.needsApi
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        font.pixelSize: page.sc(11)
                        color: ui.palette.muted
                        text: {
                            const o = card.op
                            const now = o.subscriber ? " (сейчас: " + o.subscriber + ")" : ""
                            const tail = " Сертификат должен быть добавлен пользователю в кабинете Saby; им же подписываются титулы и уведомления."
                            if (card.kind === "saby-edo" && (o.login || o.apiKeySet))
                                return "Вход в Saby по логину и паролю" + now + ". Подтверждение входа по SMS у этого пользователя должно быть выключено. Чтобы входить по подписи, сотрите логин и пароль." + tail
                            if (card.kind === "saby-edo")
                                return "Вход в Saby по электронной подписи из списка ниже — логин и пароль не нужны" + now + ". PIN-код подписи спросят при «Подключиться»." + tail
                            if (card.kind === "astral-edo")
                                return "Вход в Астрал.ЭДО идёт по сертификату из списка подписей ниже, организация подставляется сама. Ящик уже есть — «Войти в существующий ящик»; нет — «Зарегистрироваться»: программа отправит заявку в Астрал."
                            return "Вход к оператору идёт по сертификату из списка подписей ниже: отдельный ключ для каждого подключения не нужен."
                        }
                    }
                    PlainLabel {
                        objectName: "opFolderWarning"
                        visible: card.kind === "folder"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        font.pixelSize: page.sc(12)
                        color: ui.palette.danger
                        text: "Это подключение прежнего формата — обмен через папки (" + (card.op.incoming || "папка не задана")
                              + "). Обмен идёт через сервер оператора: выберите вид подключения выше, и реквизиты заполнятся сами."
                    }
                    PlainLabel {
                        objectName: "opAdvancedToggle"
                        visible: !!card.op.needsApi
                        text: (card.advanced ? "▾" : "▸") + " Технические реквизиты"
                        font.pixelSize: page.sc(12)
                        color: ui.palette.muted
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: card.advanced = !card.advanced
                        }
                    }
                    ColumnLayout {
                        objectName: "opAdvanced"
                        visible: !!card.op.needsApi && card.advanced
                        Layout.fillWidth: true
                        spacing: 8
                        HintText {
                            Layout.fillWidth: true
                            text: "Только для наладки. Всё это программа подставляет сама: менять нужно лишь при работе на тестовом контуре оператора."
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            TextFieldRow {
                                objectName: "opHost"
                                Layout.fillWidth: true
                                label: "Адрес сервера оператора"
                                value: card.op.host || ""
                                onCommitted: function (v) { edo.setOperatorField(card.opId, "host", v) }
                            }
                            TextFieldRow {
                                objectName: "opPort"
                                Layout.preferredWidth: page.sc(110)
                                Layout.fillWidth: false
                                label: "Порт"
                                value: card.op.port !== undefined ? String(card.op.port) : ""
                                onCommitted: function (v) { edo.setOperatorField(card.opId, "port", v) }
                            }
                            TextFieldRow {
                                objectName: "opBasePath"
                                Layout.fillWidth: true
                                label: "Путь API"
                                value: card.op.basePath || ""
                                onCommitted: function (v) { edo.setOperatorField(card.opId, "basePath", v) }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            SecretFieldRow {
                                objectName: "opAccessToken"
                                visible: card.kind !== "astral-edo" && card.kind !== "saby-edo"
                                Layout.fillWidth: true
                                label: "Токен доступа (вместо входа по сертификату)"
                                isSet: !!card.op.apiKeySet
                                emptyPlaceholder: "пусто — вход по подписи сертификатом"
                                onCommitted: function (v) { edo.setOperatorField(card.opId, "apiKey", v) }
                                onErase: edo.setOperatorField(card.opId, "apiKey", "")
                            }
                            TextFieldRow {
                                objectName: "opBoxId"
                                visible: card.kind !== "saby-edo"
                                Layout.preferredWidth: page.sc(240)
                                Layout.fillWidth: card.kind === "astral-edo"
                                label: "GID абонента"
                                placeholder: "пусто — определится сам после входа"
                                value: card.op.boxId || ""
                                onCommitted: function (v) { edo.setOperatorField(card.opId, "boxId", v) }
                            }
                        }
                        SecretFieldRow {
                            objectName: "opPartnerToken"
                            visible: card.kind === "platforma-edo" && !card.op.boxId
                            Layout.fillWidth: true
                            label: "Партнёрский токен (необязательно)"
                            isSet: !!card.op.partnerTokenSet
                            emptyPlaceholder: "без него сначала зарегистрируйтесь с сертификатом в кабинете Платформы ЭДО — дальше программа всё сделает сама"
                            onCommitted: function (v) { edo.setOperatorField(card.opId, "partnerToken", v) }
                            onErase: edo.setOperatorField(card.opId, "partnerToken", "")
                        }
                        ActionButton {
                            objectName: "opResetEndpoint"
                            visible: !!card.op.endpointCustom
                            Layout.preferredHeight: page.sc(38)
                            text: "Вернуть адрес по умолчанию"
                            onClicked: edo.setOperatorField(card.opId, "resetEndpoint", "")
                        }
                    }
                    // The buttons at the right under the line, one under the
                    // other when the card is narrow.
                    ColumnLayout {
                        objectName: "opRegistration"
                        visible: edo.operatorSupportsRegistration(card.kind)
                        Layout.fillWidth: true
                        spacing: 8
                        PlainLabel {
                            objectName: "opRegistrationLine"
                            Layout.fillWidth: true
                            visible: text !== ""
                            wrapMode: Text.WordWrap
                            font.pixelSize: page.sc(11)
                            color: ui.palette.muted
                            text: card.op.boxId ? ""
                                  : edo.operatorSupportsExistingBoxes(card.kind)
                                    ? "Ящик ещё не выбран: войдите в существующий или зарегистрируйте организацию прямо отсюда."
                                    : "Учётной записи в этом операторе ещё нет — можно зарегистрироваться прямо отсюда."
                        }
                        WrappingRow {
                            spacing: 10
                            trailing: [
                                ActionButton {
                                    objectName: "opExistingBox"
                                    visible: edo.operatorSupportsExistingBoxes(card.kind)
                                    height: page.sc(38)
                                    text: card.op.boxId ? "Сменить ящик" : "Войти в существующий ящик"
                                    onClicked: boxDialog.open2(card.opId, card.op.cert || "", card.kind)
                                },
                                ActionButton {
                                    objectName: "opRegister"
                                    height: page.sc(38)
                                    text: card.op.boxId ? "Регистрация (уже есть учётка)" : "Зарегистрироваться"
                                    onClicked: regDialog.open2(card.opId, card.kind)
                                }
                            ]
                        }
                    }
                }
            }
        }
    }

    // --- Organisation -------------------------------------------------------
    SettingsCard {
        objectName: "organisationCard"
        title: "Организация"
        subtitle: "Реквизиты уходят в титул покупателя. Сертификат должен быть выдан на эту же организацию — иначе оператор отклонит документ."
        // INN, KPP and the name on one line; on a narrow page the name
        // takes a line of its own.
        GridLayout {
            id: orgRow
            readonly property bool narrow: page.availableWidth < page.sc(600)
            Layout.fillWidth: true
            columns: narrow ? 2 : 3
            columnSpacing: 10
            rowSpacing: 8
            TextFieldRow {
                objectName: "orgInn"
                Layout.fillWidth: orgRow.narrow
                Layout.preferredWidth: page.sc(150)
                label: "ИНН"
                value: edo.orgInn
                onCommitted: function (v) { edo.orgInn = v }
            }
            TextFieldRow {
                objectName: "orgKpp"
                Layout.fillWidth: orgRow.narrow
                Layout.preferredWidth: page.sc(150)
                label: "КПП"
                value: edo.orgKpp
                onCommitted: function (v) { edo.orgKpp = v }
            }
            TextFieldRow {
                objectName: "orgName"
                Layout.fillWidth: true
                Layout.columnSpan: orgRow.narrow ? 2 : 1
                label: "Наименование организации"
                value: edo.orgName
                onCommitted: function (v) { edo.orgName = v }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PickerRow {
                objectName: "fillCertPicker"
                Layout.fillWidth: true
                label: "Сертификат для реквизитов"
                options: page.certOptions
                current: page.fillCert
                placeholder: "не выбран"
                emptyText: "сертификаты не найдены — вставьте носитель и обновите список"
                onPicked: function (key) { page.fillCertChosen = key }
            }
            ActionButton {
                objectName: "orgFillFromCert"
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: page.sc(38)
                enabled: page.fillCert !== ""
                text: "Заполнить по ЭЦП"
                onClicked: page.fillOrgFromCert(page.fillCert)
            }
        }
    }

    // --- Signatures ---------------------------------------------------------
    SettingsCard {
        objectName: "signaturesCard"
        title: "Подписи"
        subtitle: "Подписей может быть несколько: у второго юрлица свой сертификат, а директор и кладовщик подписывают разными ключами. Пустое поле «Для подключения» значит «для любого»: такая подпись берётся, когда для оператора документа своей не нашлось."
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PlainLabel {
                objectName: "signerStatus"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: edo.signerStatus
                font.pixelSize: page.sc(12)
                color: edo.signerReady ? ui.palette.success : ui.palette.muted
            }
            ActionButton {
                objectName: "refreshCertificates"
                Layout.preferredHeight: page.sc(38)
                text: "Обновить список"
                onClicked: edo.refreshCertificates()
            }
        }
        PickerList {
            objectName: "signatureList"
            Layout.fillWidth: true
            items: edo.signatures
            addText: "Добавить подпись"
            emptyHint: "Ни одной подписи не задано — подписать приёмку будет нечем."
            fields: [
                { field: "thumbprint", label: "Сертификат", kind: "picker", options: page.certOptions,
                  placeholder: "не выбран", emptyText: "сертификатов не найдено — вставлен ли носитель?" },
                { field: "operatorId", label: "Для подключения", kind: "picker", width: 230, fill: false,
                  options: page.operatorOptions, allowEmpty: true, placeholder: "Любое подключение" },
                { field: "signer", label: "ФИО подписанта", kind: "text",
                  placeholder: "если пусто — возьмём из сертификата" },
                { field: "position", label: "Должность", kind: "text", width: 200, fill: false,
                  placeholder: "если в сертификате есть — подставится сама" },
                { field: "poa", label: "Номер МЧД (только если подписывает физлицо по доверенности)", kind: "text" }
            ]
            onAddRequested: edo.addSignature()
            onRemoveRequested: function (rowId) { edo.removeSignature(rowId) }
            onEdited: function (rowId, field, value) { edo.setSignatureField(rowId, field, value) }
        }
        PlainLabel {
            Layout.fillWidth: true
            text: "Поддерживаемые носители"
            font.pixelSize: page.sc(11)
            color: ui.palette.muted
        }
        Repeater {
            model: page.tokenProducts
            delegate: RowLayout {
                required property var modelData
                required property int index
                objectName: "token_" + index
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.preferredWidth: page.sc(7)
                    Layout.preferredHeight: page.sc(7)
                    radius: width / 2
                    color: modelData.found ? ui.palette.success : ui.palette.line
                }
                PlainLabel {
                    objectName: "tokenName"
                    Layout.fillWidth: true
                    text: modelData.product + " (" + modelData.vendor + ")"
                    font.pixelSize: page.sc(12)
                    color: modelData.found ? ui.palette.text : ui.palette.muted
                    elide: Text.ElideRight
                }
                PlainLabel {
                    text: modelData.found ? "библиотека найдена" : "драйвер не установлен"
                    font.pixelSize: page.sc(12)
                    color: ui.palette.muted
                }
            }
        }
    }

    // --- 1С -----------------------------------------------------------------
    SettingsCard {
        objectName: "exchange1cCard"
        title: "Обмен с 1С"
        subtitle: "Принятое поступление не должно вводиться в учётную систему второй раз руками — это и есть главный смысл приёмки по ЭДО."
        ToggleRow {
            objectName: "exchange1cToggle"
            title: "Передавать поступления в 1С"
            body: "Программа кладёт пакет JSON в каталог обмена, внешняя обработка 1С его забирает и возвращает квитанцию со ссылками."
            checked: edo.exchange1cEnabled
            onToggled: function (v) { edo.exchange1cEnabled = v }
        }
        RowLayout {
            visible: edo.exchange1cEnabled
            Layout.fillWidth: true
            spacing: 10
            TextFieldRow {
                objectName: "exchange1cDir"
                Layout.fillWidth: true
                label: "Каталог обмена с 1С"
                value: edo.exchange1cDir
                onCommitted: function (v) { edo.exchange1cDir = v }
            }
            TextFieldRow {
                objectName: "exchange1cBase"
                Layout.preferredWidth: page.sc(200)
                label: "База 1С"
                value: edo.exchange1cBase
                onCommitted: function (v) { edo.exchange1cBase = v }
            }
        }
    }
}
