import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Registers the organisation as a new subscriber of an operator. The form
// fills itself from the chosen certificate and from the register by INN;
// what the user typed is never overwritten by a later fill.
Dialog {
    id: dialog
    objectName: "registrationDialog"
    // The notification cards stand clear of its buttons.
    KeepClearOfNotices { target: buttonRow }

    property string operatorId: ""
    property string kind: ""
    property bool needsTax: false
    property bool needsTariff: false
    property var tariffs: []
    property var f: ({ type: "LE" })
    property var auto: ({ type: true })
    property string lookupState: ""
    property string lookupText: ""
    property string lookupInn: ""
    readonly property bool sp: f.type === "SP"
    readonly property var certOptions: {
        const real = [], test = []
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            const c = list[i]
            let sub = c.inn ? "ИНН " + c.inn : ""
            if (c.expired)
                sub += (sub !== "" ? " · " : "") + "СРОК ИСТЁК"
            const isTest = c.provider === "test"
            const option = { key: c.thumbprint, title: (c.subject || "") + (c.organization ? " — " + c.organization : ""),
                             subtitle: sub, warn: !!c.expired || isTest }
            if (isTest)
                test.push(option)
            else
                real.push(option)
        }
        return real.concat(test)
    }
    readonly property var tariffOptions: {
        const out = []
        for (let i = 0; i < tariffs.length; ++i)
            out.push({ key: tariffs[i].id, title: tariffs[i].title })
        return out
    }
    readonly property var typeOptions: [{ key: "LE", title: "Юридическое лицо" },
                                        { key: "SP", title: "Индивидуальный предприниматель" }]

    function sc(n) { return Math.round(n * ui.fontScale) }

    function val(key) {
        const v = f[key]
        return v === undefined || v === null ? "" : String(v)
    }

    // Typed by the user: the key is no longer the program's to fill.
    function set(key, value) {
        const next = Object.assign({}, f)
        next[key] = value
        const a = Object.assign({}, auto)
        delete a[key]
        auto = a
        f = next
    }

    // Filled by the program: empty values never clear a field; a key is
    // written when empty, or when `override` and the program filled it.
    function fillAuto(map, override) {
        const next = Object.assign({}, f)
        const a = Object.assign({}, auto)
        for (const key in map) {
            const v = map[key]
            if (v === undefined || v === null || v === "")
                continue
            const current = next[key]
            const empty = current === undefined || current === null || current === ""
            if (empty || (override && a[key])) {
                next[key] = v
                a[key] = true
            }
        }
        auto = a
        f = next
    }

    function nameCase(v) {
        const text = String(v || "").trim()
        if (text === "" || text !== text.toUpperCase())
            return text
        const lower = text.toLowerCase()
        let out = ""
        for (let i = 0; i < lower.length; ++i) {
            const starts = i === 0 || lower.charAt(i - 1) === " " || lower.charAt(i - 1) === "-"
            out += starts ? lower.charAt(i).toUpperCase() : lower.charAt(i)
        }
        return out
    }

    function innOk(v) { return /^(\d{10}|\d{12})$/.test(String(v || "").trim()) }

    function lookup() {
        const inn = val("inn").trim()
        if (!innOk(inn)) {
            lookupState = "error"
            lookupText = "ИНН — 10 цифр у организации или 12 у ИП."
            return
        }
        lookupInn = inn
        lookupState = "wait"
        lookupText = "Ищем реквизиты по ИНН " + inn + "…"
        edo.lookupRequisites(inn)
    }

    function answer(inn, r, error) {
        if (inn !== lookupInn || lookupInn === "")
            return
        if (error !== "") {
            lookupState = "error"
            lookupText = error + " Остальное можно вписать руками."
            return
        }
        if (!r || !r.inn) {
            lookupState = "none"
            lookupText = "ИНН " + inn + " в ЕГРЮЛ/ЕГРИП не найден — проверьте его."
            return
        }
        const isSp = r.type === "SP"
        const fill = {
            type: r.type, kpp: isSp ? "" : r.kpp, ogrn: r.ogrn,
            name: isSp ? String(r.name || "").replace(/^ИП\s+/, "") : r.name,
            taxBranch: r.taxBranch, zip: r.zip, region: r.region, city: r.city, district: r.district,
            settlement: r.settlement, street: r.street, house: r.house, building: r.building,
            apartment: r.apartment
        }
        const formNames = [val("signerLast"), val("signerFirst"), val("signerMiddle")].join(" ").toLowerCase()
        const headNames = [r.signerLast || "", r.signerFirst || "", r.signerMiddle || ""].join(" ").toLowerCase()
        if (val("signerLast") === "" || (formNames === headNames && auto.signerLast)) {
            fill.signerLast = r.signerLast
            fill.signerFirst = r.signerFirst
            fill.signerMiddle = r.signerMiddle
        }
        if (val("signerPosition") === "" || auto.signerPosition)
            fill.signerPosition = r.signerPosition
        fillAuto(fill, true)
        const active = r.status === "active" || !r.status
        lookupState = active ? "ok" : "error"
        lookupText = (active ? "Заполнено по ЕГРЮЛ/ЕГРИП: "
                             : "Внимание — " + (r.statusNote || "организация не действует") + ": ")
                     + (r.name || "") + (r.address ? ". Адрес: " + r.address : "")
                     + ". Проверьте и поправьте, если нужно."
    }

    function certificate(thumbprint) {
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i].thumbprint === thumbprint)
                return list[i]
        }
        return null
    }

    function fillFromCert(thumbprint) {
        const next = Object.assign({}, f)
        next.certThumbprint = thumbprint
        f = next
        const innBefore = val("inn").trim()
        const c = certificate(thumbprint)
        if (c) {
            const isSp = !!c.isSP
            const owner = [nameCase(c.signerLast), nameCase(c.signerFirst), nameCase(c.signerMiddle)]
                          .filter(function (s) { return s !== "" }).join(" ")
            fillAuto({
                type: isSp ? "SP" : (c.kpp ? "LE" : ""),
                inn: c.inn, kpp: isSp ? "" : c.kpp, ogrn: c.ogrn,
                name: isSp ? owner : c.organization,
                region: c.region, city: c.city, street: c.street, email: c.email,
                signerLast: nameCase(c.signerLast), signerFirst: nameCase(c.signerFirst),
                signerMiddle: nameCase(c.signerMiddle),
                signerPosition: c.position || (isSp ? "Индивидуальный предприниматель" : "")
            }, true)
        }
        const inn = val("inn").trim()
        if (innOk(inn) && (inn !== innBefore || lookupState === "" || lookupState === "error"))
            lookup()
        if (needsTariff)
            tariffs = edo.registrationTariffs(operatorId, thumbprint)
    }

    function open2(id, k) {
        operatorId = id || ""
        kind = k || ""
        needsTax = edo.operatorNeedsTaxAuthority(kind)
        needsTariff = edo.operatorNeedsTariff(kind)
        f = { type: "LE" }
        auto = { type: true }
        lookupState = ""
        lookupText = ""
        lookupInn = ""
        edo.organizationFacts(operatorId)
        tariffs = needsTariff ? edo.registrationTariffs(operatorId) : []
        open()
        if (innOk(val("inn")) && lookupState === "")
            lookup()
    }

    function register() {
        edo.registerSubscriber(operatorId, f)
        if (needsTariff && tariffs.length === 0)
            tariffs = edo.registrationTariffs(operatorId, "")
    }

    Connections {
        target: edo
        function onRequisitesFound(inn, r, error) { dialog.answer(inn, r, error) }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : 720, sc(720))
    height: Math.min(parent ? parent.height - 40 : 680, sc(680))
    padding: 18

    background: Rectangle {
        color: ui.palette.panel
        radius: 16
        border.width: 1
        border.color: ui.palette.line
    }

    // A text field of the form: typed values go through the owner's set().
    component FormField: TextFieldRow {
        property var owner: null
        property string key: ""
        Layout.fillWidth: true
        value: owner ? owner.val(key) : ""
        onCommitted: function (v) {
            if (owner)
                owner.set(key, v)
        }
    }
    component Heading: PlainLabel {
        Layout.fillWidth: true
        Layout.topMargin: 4
        font.pixelSize: Math.round(12 * ui.fontScale)
        font.bold: true
        color: ui.palette.muted
    }

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            text: "Регистрация в операторе ЭДО"
            font.pixelSize: dialog.sc(18)
            font.bold: true
            color: ui.palette.text
            elide: Text.ElideRight
        }
        HintText {
            Layout.fillWidth: true
            text: "Выберите сертификат — реквизиты, адрес, код ИФНС и подписант подставятся сами: из сертификата и из ЕГРЮЛ/ЕГРИП по ИНН. Проверьте их и впишите телефон."
        }

        ScrollView {
            id: scroll
            objectName: "regScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 8

                PickerRow {
                    objectName: "regCert"
                    Layout.fillWidth: true
                    label: "Сертификат"
                    options: dialog.certOptions
                    current: dialog.val("certThumbprint")
                    placeholder: "не выбран"
                    emptyText: "сертификатов не найдено"
                    onPicked: function (key) { dialog.fillFromCert(key) }
                }
                PickerRow {
                    objectName: "regType"
                    visible: dialog.kind === "platforma-edo"
                    Layout.fillWidth: true
                    label: "Тип субъекта"
                    options: dialog.typeOptions
                    current: dialog.val("type") || "LE"
                    onPicked: function (key) { dialog.set("type", key) }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    TextFieldRow {
                        id: innField
                        objectName: "regInn"
                        Layout.fillWidth: false
                        Layout.preferredWidth: dialog.sc(150)
                        label: "ИНН"
                        value: dialog.val("inn")
                        onCommitted: function (v) {
                            const inn = v.trim()
                            const before = dialog.val("inn")
                            dialog.set("inn", inn)
                            if (inn !== before && dialog.innOk(inn))
                                dialog.lookup()
                        }
                    }
                    FormField {
                        owner: dialog
                        objectName: "regKpp"
                        key: "kpp"
                        visible: !dialog.sp
                        Layout.fillWidth: false
                        Layout.preferredWidth: dialog.sc(140)
                        label: "КПП"
                    }
                    FormField {
                        owner: dialog
                        objectName: "regOgrn"
                        key: "ogrn"
                        label: dialog.sp ? "ОГРНИП" : "ОГРН"
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    PlainLabel {
                        objectName: "regLookupLine"
                        Layout.fillWidth: true
                        text: dialog.lookupText
                        wrapMode: Text.WordWrap
                        font.pixelSize: dialog.sc(12)
                        color: dialog.lookupState === "ok" ? ui.palette.success
                             : dialog.lookupState === "wait" ? ui.palette.muted : ui.palette.warning
                    }
                    ActionButton {
                        objectName: "regLookup"
                        Layout.preferredHeight: dialog.sc(36)
                        enabled: dialog.lookupState !== "wait"
                        text: "Заполнить по ИНН"
                        onClicked: {
                            const typed = innField.text.trim()
                            if (typed !== dialog.val("inn"))
                                dialog.set("inn", typed)
                            dialog.lookup()
                        }
                    }
                }
                FormField {
                    owner: dialog
                    objectName: "regName"
                    key: "name"
                    label: dialog.sp ? "ФИО (как в ЕГРИП)" : "Наименование организации"
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField {
                        owner: dialog
                        objectName: "regTaxBranch"
                        key: "taxBranch"
                        Layout.fillWidth: false
                        Layout.preferredWidth: dialog.sc(120)
                        label: "Код ИФНС"
                        placeholder: "7715"
                    }
                    FormField {
                        owner: dialog
                        objectName: "regTaxAuthority"
                        key: "taxAuthorityId"
                        visible: dialog.needsTax
                        label: "Код налогового органа (Астрал)"
                    }
                    Item { visible: !dialog.needsTax; Layout.fillWidth: true }
                }
                PickerRow {
                    objectName: "regTariff"
                    visible: dialog.needsTariff
                    Layout.fillWidth: true
                    label: "Тариф"
                    options: dialog.tariffOptions
                    current: dialog.val("tariffId")
                    emptyText: dialog.kind === "astral-edo" ? "появится после выбора сертификата и входа"
                                                            : "список тарифов не загружен"
                    onPicked: function (key) { dialog.set("tariffId", key) }
                }
                Heading { text: "Адрес" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField { owner: dialog; objectName: "regZip"; key: "zip"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(110); label: "Индекс" }
                    FormField { owner: dialog; objectName: "regRegion"; key: "region"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(90); label: "Регион (код)"; placeholder: "77" }
                    FormField { owner: dialog; objectName: "regCity"; key: "city"; label: "Город" }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField { owner: dialog; objectName: "regStreet"; key: "street"; label: "Улица" }
                    FormField { owner: dialog; objectName: "regHouse"; key: "house"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(90); label: "Дом" }
                    FormField { owner: dialog; objectName: "regBuilding"; key: "building"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(100); label: "Строение" }
                    FormField { owner: dialog; objectName: "regApartment"; key: "apartment"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(100); label: "Офис/кв." }
                }
                Heading { text: "Контакты" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField { owner: dialog; objectName: "regEmail"; key: "email"; label: "Email" }
                    FormField { owner: dialog; objectName: "regPhone"; key: "phone"; Layout.fillWidth: false; Layout.preferredWidth: dialog.sc(160); label: "Телефон"; placeholder: "79161234567" }
                }
                Heading { text: "Подписант" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField { owner: dialog; objectName: "regSignerLast"; key: "signerLast"; label: "Фамилия" }
                    FormField { owner: dialog; objectName: "regSignerFirst"; key: "signerFirst"; label: "Имя" }
                    FormField { owner: dialog; objectName: "regSignerMiddle"; key: "signerMiddle"; label: "Отчество" }
                }
                FormField { owner: dialog; objectName: "regSignerPosition"; key: "signerPosition"; label: "Должность" }
            }
        }

        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "regClose"
                Layout.preferredWidth: dialog.sc(120)
                Layout.preferredHeight: dialog.sc(40)
                text: "Закрыть"
                onClicked: dialog.close()
            }
            ActionButton {
                objectName: "regStatus"
                visible: dialog.needsTariff
                Layout.preferredHeight: dialog.sc(40)
                text: "Проверить статус заявки"
                onClicked: edo.checkRegistrationStatus(dialog.operatorId)
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "regSubmit"
                Layout.preferredHeight: dialog.sc(40)
                primary: true
                enabled: dialog.val("certThumbprint") !== ""
                text: "Зарегистрировать"
                onClicked: dialog.register()
            }
        }
    }
}
