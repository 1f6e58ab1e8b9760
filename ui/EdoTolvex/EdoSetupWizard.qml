import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A first connection in three steps: the organisation's signature, the
// operator with its box, the check. It makes the same controller calls as
// the settings page; every step takes effect at once.
Dialog {
    id: wizard
    objectName: "setupWizard"

    property int step: 0
    property string thumb: ""
    property string orgText: ""
    property string kind: ""
    property string opId: ""
    property string checkText: ""
    property bool checkOk: false
    // The test provider's certificate is offered only when asked for: it
    // signs nothing an operator accepts.
    property bool testAsked: false
    // What the certificate leaves to check by hand, said in the wizard
    // itself: the cards that tell it stand clear of the whole wizard.
    property string orgHint: ""
    // The notification cards stand clear of the whole wizard: below or
    // above it where there is room, else they wait under the bell.
    KeepClearOfNotices { target: wizard.background }
    readonly property bool hasTest: {
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i].provider === "test")
                return true
        }
        return false
    }
    // Valid certificates first, then the expired, then, when asked for (or
    // already chosen), those of the test provider (never chosen for the user).
    readonly property var certs: {
        const valid = [], expired = [], test = []
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            const c = list[i]
            if (c.provider === "test") {
                if (testAsked || c.thumbprint === thumb)
                    test.push(c)
            } else if (c.expired) {
                expired.push(c)
            } else {
                valid.push(c)
            }
        }
        return valid.concat(expired).concat(test)
    }
    readonly property var kindText: ({
        "platforma-edo": "Ящик у Платформы ОФД или Эвотор ОФД. Вход по электронной подписи.",
        "edo-lite": "Бесплатный ЭДО от «Честного знака»: документы на маркированный товар и обычные файлы. Договор не нужен — вход по подписи.",
        "astral-edo": "Астрал.ЭДО (Астрал-Отчёт и другие программы Астрала). Вход по подписи.",
        "saby-edo": "Saby (СБИС, Тензор). Вход по этой же подписи; логин и пароль — только если подпись на токене, которого программа не видит."
    })
    readonly property var op: opById(opId)
    // The chosen certificate is one the list shows: a refresh that loses it
    // leaves nothing chosen, and "Дальше" saves only what is there.
    readonly property bool thumbListed: thumb !== "" && certificateOf(thumb) !== null
    readonly property alias boxDialog: wizBoxDialog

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

    function start() {
        step = 0
        let chosen = ""
        const signatures = edo.signatures || []
        for (let i = 0; i < signatures.length && chosen === ""; ++i) {
            const t = signatures[i].thumbprint || ""
            const c = certificateOf(t)
            // A signature holding the test certificate is not a choice made for
            // the user, nor one whose certificate is no longer listed.
            if (t !== "" && c && c.provider !== "test")
                chosen = t
        }
        if (chosen === "") {
            const usable = realCertificates()
            if (usable.length === 1)
                chosen = usable[0].thumbprint
        }
        thumb = chosen
        testAsked = false
        orgText = ""
        orgHint = ""
        kind = ""
        opId = ""
        checkText = ""
        checkOk = false
        open()
    }

    function certificateOf(thumbprint) {
        const list = edo.certificates || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i].thumbprint === thumbprint)
                return list[i]
        }
        return null
    }

    // The title the operator catalog gives a kind, or "".
    function kindTitle(k) {
        const kinds = edo.operatorKinds || []
        for (let i = 0; i < kinds.length; ++i) {
            if (kinds[i].key === k)
                return kinds[i].title || ""
        }
        return ""
    }

    function opById(id) {
        const list = edo.operators || []
        for (let i = 0; i < list.length; ++i) {
            if (list[i].id === id)
                return list[i]
        }
        return ({})
    }

    function takeCertificate() {
        if (!thumbListed)
            return
        const signatures = edo.signatures || []
        let has = false
        for (let i = 0; i < signatures.length; ++i)
            has = has || signatures[i].thumbprint === thumb
        if (!has) {
            let id = ""
            for (let i = 0; i < signatures.length && id === ""; ++i) {
                if (!signatures[i].thumbprint)
                    id = signatures[i].id
            }
            if (id === "") {
                edo.addSignature()
                const now = edo.signatures || []
                id = now.length > 0 ? now[now.length - 1].id : ""
            }
            if (id !== "")
                edo.setSignatureField(id, "thumbprint", thumb)
        }
        const r = edo.fillOrganizationFromCertificate(thumb)
        orgText = r && r.ok ? r.name + " · ИНН " + r.inn + (r.kpp ? " · КПП " + r.kpp : "") : ""
        orgHint = r && r.ok && r.keepKpp ? "КПП в сертификате нет — проверьте его вручную." : ""
        step = 1
    }

    function chooseKind(k) {
        kind = k
        let id = ""
        const list = edo.operators || []
        for (let i = 0; i < list.length && id === ""; ++i) {
            if (list[i].kind === k && !list[i].boxId)
                id = list[i].id
        }
        if (id === "" && list.length === 1 && !list[0].boxId) {
            id = list[0].id
            edo.setOperatorField(id, "kind", k)
            // Named by its new kind: the old name would go on naming the
            // connection in the sign-in prompt and in its failures.
            const title = kindTitle(k)
            if (title !== "" && opById(id).title !== title)
                edo.setOperatorField(id, "title", title)
        }
        if (id === "") {
            edo.addOperator(k)
            const now = edo.operators || []
            id = now.length > 0 ? now[now.length - 1].id : ""
        }
        if (id !== "")
            edo.setOperatorEnabled(id, true)
        opId = id
    }

    // The outcome is what the controller returns, never a word of its status.
    function runCheck() {
        const ok = edo.connectOperators()
        checkText = edo.status
        checkOk = ok === true
        if (checkOk)
            edo.poll()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : 720, sc(720))
    height: Math.min(parent ? parent.height - 40 : 600, sc(600))
    padding: 20

    background: Rectangle {
        color: ui.palette.panel
        radius: 14
        border.width: 1
        border.color: ui.palette.line
    }

    ExistingBoxDialog { id: wizBoxDialog; objectName: "wizBoxDialog" }

    // A new list without the chosen certificate: nothing stays marked.
    Connections {
        target: edo
        function onCertsChanged() {
            if (wizard.thumb !== "" && wizard.certificateOf(wizard.thumb) === null)
                wizard.thumb = ""
        }
    }

    component Choice: Rectangle {
        id: choice
        property bool chosen: false
        property bool dim: false
        property string first: ""
        property string second: ""
        property color secondColor: ui.palette.muted
        property bool wrapSecond: false
        signal activated()
        Layout.fillWidth: true
        implicitHeight: Math.max(Math.round(ui.fontScale * 54), lines.implicitHeight + Math.round(ui.fontScale * 14))
        radius: 10
        color: chosen ? ui.palette.panel2 : ui.palette.bg
        border.width: 1
        border.color: chosen ? ui.palette.accent : ui.palette.line
        opacity: dim ? 0.55 : 1.0
        ColumnLayout {
            id: lines
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 2
            PlainLabel {
                Layout.fillWidth: true
                text: (choice.chosen ? "✓ " : "") + choice.first
                font.bold: true
                font.pixelSize: Math.round(ui.fontScale * 13)
                color: ui.palette.text
                elide: Text.ElideRight
            }
            PlainLabel {
                Layout.fillWidth: true
                text: choice.second
                font.pixelSize: Math.round(ui.fontScale * 11)
                color: choice.secondColor
                wrapMode: choice.wrapSecond ? Text.WordWrap : Text.NoWrap
                elide: choice.wrapSecond ? Text.ElideNone : Text.ElideRight
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: choice.activated()
        }
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: ["1. Подпись", "2. Оператор и ящик", "3. Проверка"]
                delegate: Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "wizardStep_" + index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: wizard.sc(32)
                    radius: 8
                    border.width: 1
                    border.color: ui.palette.line
                    color: index === wizard.step ? ui.palette.accent : index < wizard.step ? ui.palette.panel2 : ui.palette.bg
                    PlainLabel {
                        anchors.centerIn: parent
                        width: parent.width - 12
                        horizontalAlignment: Text.AlignHCenter
                        text: (index < wizard.step ? "✓ " : "") + modelData
                        font.pixelSize: wizard.sc(12)
                        font.bold: index === wizard.step
                        color: index === wizard.step ? ui.palette.accentText : ui.palette.text
                        elide: Text.ElideRight
                    }
                }
            }
        }

        // --- Step 1: the signature ---------------------------------------
        ColumnLayout {
            objectName: "wizardSignature"
            visible: wizard.step === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            // Wrapped texts stand in a column that places them by their drawn
            // height: a layout keeps the height it asked before the width was
            // known, and the next line was drawn over the last one.
            Column {
                id: signatureHead
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                spacing: 8
                PlainLabel {
                    width: signatureHead.width
                    text: "Выберите электронную подпись организации"
                    font.pixelSize: wizard.sc(17)
                    font.bold: true
                    color: ui.palette.text
                    wrapMode: Text.WordWrap
                }
                PlainLabel {
                    objectName: "wizardSignatureHint"
                    width: signatureHead.width
                    text: "Этой подписью программа войдёт к оператору и будет подписывать документы. Название, ИНН и КПП организации возьмутся из неё же. Не видите своей подписи — положите сертификат и его ключ в папку сертификатов или вставьте токен и нажмите «Обновить список»."
                    font.pixelSize: wizard.sc(12)
                    color: ui.palette.muted
                    wrapMode: Text.WordWrap
                }
                // Where a certificate is put on this computer, with the way there.
                Item {
                    width: signatureHead.width
                    height: Math.max(folderLabel.height, openFolder.height)
                    PlainLabel {
                        id: folderLabel
                        objectName: "wizardCertFolder"
                        anchors.left: parent.left
                        anchors.right: openFolder.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Папка сертификатов: " + edo.certificateFolder
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: wizard.sc(12)
                        color: ui.palette.text
                    }
                    ActionButton {
                        id: openFolder
                        objectName: "wizardOpenFolder"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        height: wizard.sc(36)
                        text: "Открыть папку"
                        onClicked: edo.openCertificateFolder()
                    }
                }
            }
            ScrollView {
                id: certScroll
                objectName: "wizardCertScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                // A column that places its entries by their drawn heights:
                // the wrapped link under the list takes its second line
                // into the list's height instead of standing under the
                // buttons below.
                Column {
                    id: certColumn
                    width: certScroll.availableWidth
                    spacing: 6
                    PlainLabel {
                        objectName: "wizardNoCerts"
                        // Never above a list that has an entry.
                        visible: wizard.certs.length === 0
                        width: certColumn.width
                        text: "Подписей на компьютере не найдено. Нужна квалифицированная электронная подпись (КЭП): сертификат с закрытым ключом в папке сертификатов (два файла с одним именем: ivanov.cer и ivanov.key) или токен с модулем PKCS#11. Алгоритмы ГОСТ программа подключает сама — отдельный криптопровайдер не нужен."
                        wrapMode: Text.WordWrap
                        font.pixelSize: wizard.sc(12)
                        color: ui.palette.danger
                    }
                    Repeater {
                        model: wizard.certs.length
                        delegate: Choice {
                            required property int index
                            readonly property var cert: wizard.certs[index] || ({})
                            readonly property bool isTest: cert.provider === "test"
                            objectName: "wizardCert_" + index
                            width: certColumn.width
                            chosen: cert.thumbprint === wizard.thumb
                            dim: !!cert.expired
                            first: cert.organization || cert.subject || ""
                            second: (cert.organization ? cert.subject : cert.owner) + (cert.inn ? " · ИНН " + cert.inn : "")
                                    + (cert.expired ? " · срок истёк" : " · до " + cert.validTo)
                                    + (isTest ? " · тестовая подпись, не для работы" : "")
                            secondColor: cert.expired || isTest ? ui.palette.danger : ui.palette.muted
                            onActivated: {
                                if (!cert.expired)
                                    wizard.thumb = cert.thumbprint
                            }
                        }
                    }
                    PlainLabel {
                        objectName: "wizardShowTest"
                        visible: wizard.hasTest && !wizard.testAsked
                        width: certColumn.width
                        topPadding: 4
                        text: "Только проверить программу, без настоящей подписи? Показать тестовую подпись"
                        wrapMode: Text.WordWrap
                        font.pixelSize: wizard.sc(12)
                        font.underline: true
                        color: ui.palette.muted
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: wizard.testAsked = true
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ActionButton {
                    objectName: "wizardRefresh"
                    Layout.preferredHeight: wizard.sc(40)
                    text: "Обновить список"
                    onClicked: edo.refreshCertificates()
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "wizardCancel"
                    Layout.preferredHeight: wizard.sc(40)
                    text: "Отмена"
                    onClicked: wizard.close()
                }
                ActionButton {
                    objectName: "wizardNext1"
                    Layout.preferredHeight: wizard.sc(40)
                    primary: true
                    enabled: wizard.thumbListed
                    text: "Дальше"
                    onClicked: wizard.takeCertificate()
                }
            }
        }

        // --- Step 2: operator and box ------------------------------------
        ColumnLayout {
            objectName: "wizardOperator"
            visible: wizard.step === 1
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            PlainLabel {
                objectName: "wizardOrg"
                visible: wizard.orgText !== ""
                Layout.fillWidth: true
                text: "Организация: " + wizard.orgText
                font.pixelSize: wizard.sc(12)
                color: ui.palette.success
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "wizardOrgHint"
                visible: wizard.orgText !== "" && wizard.orgHint !== ""
                Layout.fillWidth: true
                Layout.preferredWidth: wizard.availableWidth
                text: wizard.orgHint
                font.pixelSize: wizard.sc(12)
                color: ui.palette.danger
                wrapMode: Text.WordWrap
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Где ваш ящик ЭДО?"
                font.pixelSize: wizard.sc(17)
                font.bold: true
                color: ui.palette.text
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Оператор ЭДО — это компания, через которую ходят документы, как почта. Не знаете своего — спросите поставщика, через кого он присылает УПД, или выберите ЭДО Лайт: он бесплатный. Второй ящик можно добавить потом."
                font.pixelSize: wizard.sc(12)
                color: ui.palette.muted
                wrapMode: Text.WordWrap
                // Wrapped text in a layout: as wide as the dialog, never its one-line width.
                Layout.preferredWidth: wizard.availableWidth
            }
            ScrollView {
                id: kindScroll
                objectName: "wizardKindScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.vertical.size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                ColumnLayout {
                    width: kindScroll.availableWidth
                    spacing: 6
                    Repeater {
                        model: edo.operatorKinds
                        delegate: Choice {
                            required property var modelData
                            required property int index
                            objectName: "wizardKind_" + modelData.key
                            chosen: modelData.key === wizard.kind
                            first: modelData.title
                            second: wizard.kindText[modelData.key] || modelData.subtitle || ""
                            wrapSecond: true
                            onActivated: wizard.chooseKind(modelData.key)
                        }
                    }
                }
            }
            RowLayout {
                visible: wizard.kind === "saby-edo" && wizard.opId !== ""
                Layout.fillWidth: true
                spacing: 10
                TextFieldRow {
                    objectName: "wizardSabyLogin"
                    Layout.fillWidth: true
                    label: "Логин Saby (необязательно)"
                    placeholder: "пусто — вход по подписи"
                    value: wizard.op.login || ""
                    onCommitted: function (v) { edo.setOperatorField(wizard.opId, "login", v) }
                }
                SecretFieldRow {
                    objectName: "wizardSabyPassword"
                    Layout.fillWidth: true
                    label: "Пароль"
                    isSet: !!wizard.op.apiKeySet
                    emptyPlaceholder: "пусто — вход по подписи"
                    onCommitted: function (v) { edo.setOperatorField(wizard.opId, "apiKey", v) }
                    onErase: edo.setOperatorField(wizard.opId, "apiKey", "")
                }
            }
            RowLayout {
                visible: wizard.opId !== "" && edo.operatorSupportsExistingBoxes(wizard.kind)
                Layout.fillWidth: true
                spacing: 10
                PlainLabel {
                    objectName: "wizardBoxLine"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    font.pixelSize: wizard.sc(12)
                    text: wizard.op.boxId ? "Ящик выбран: " + (wizard.op.subscriber ? wizard.op.subscriber + " · " : "") + wizard.op.boxId
                                          : "Найдите свой ящик у оператора: программа войдёт вашей подписью и покажет ящики организации."
                    color: wizard.op.boxId ? ui.palette.success : ui.palette.muted
                }
                ActionButton {
                    objectName: "wizardFindBox"
                    Layout.preferredHeight: wizard.sc(40)
                    text: "Найти мой ящик"
                    onClicked: wizBoxDialog.open2(wizard.opId, wizard.thumb, wizard.kind)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ActionButton {
                    objectName: "wizardBack2"
                    Layout.preferredHeight: wizard.sc(40)
                    text: "Назад"
                    onClicked: wizard.step = 0
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "wizardNext2"
                    Layout.preferredHeight: wizard.sc(40)
                    primary: true
                    enabled: wizard.opId !== ""
                    text: "Дальше"
                    onClicked: {
                        wizard.step = 2
                        wizard.checkText = ""
                        wizard.checkOk = false
                    }
                }
            }
        }

        // --- Step 3: the check -------------------------------------------
        ColumnLayout {
            objectName: "wizardCheck"
            visible: wizard.step === 2
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            PlainLabel {
                Layout.fillWidth: true
                text: "Проверим вход"
                font.pixelSize: wizard.sc(17)
                font.bold: true
                color: ui.palette.text
            }
            PlainLabel {
                Layout.fillWidth: true
                text: "Программа войдёт к оператору и может спросить PIN-код подписи — обычно один раз за сеанс. Если входящие уже есть, они сразу появятся в списке."
                font.pixelSize: wizard.sc(12)
                color: ui.palette.muted
                wrapMode: Text.WordWrap
                // Wrapped text in a layout: as wide as the dialog, never its one-line width.
                Layout.preferredWidth: wizard.availableWidth
            }
            ActionButton {
                objectName: "wizardConnect"
                Layout.preferredWidth: wizard.sc(200)
                Layout.preferredHeight: wizard.sc(44)
                primary: !wizard.checkOk
                text: "Подключиться"
                onClicked: wizard.runCheck()
            }
            PlainLabel {
                objectName: "wizardResult"
                visible: wizard.checkText !== ""
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font.pixelSize: wizard.sc(13)
                color: wizard.checkOk ? ui.palette.success : ui.palette.danger
                // A connection that failed is said in its own words: the
                // signature is not what to check then.
                text: wizard.checkOk ? "Готово: связь с оператором есть. Документы будут забираться сами каждые две минуты."
                                     : "Не получилось: " + wizard.checkText
                                       + (edo.connectionFailed ? "\nПопробуйте ещё раз позже. Подробности — в «Настройки → ЭДО»."
                                                               : "\nПроверьте, вставлена ли подпись, и попробуйте ещё раз. Подробности — в «Настройки → ЭДО».")
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ActionButton {
                    objectName: "wizardBack3"
                    Layout.preferredHeight: wizard.sc(40)
                    text: "Назад"
                    onClicked: wizard.step = 1
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "wizardFinish"
                    Layout.preferredHeight: wizard.sc(40)
                    primary: wizard.checkOk
                    text: wizard.checkOk ? "Готово" : "Закрыть"
                    onClicked: wizard.close()
                }
            }
        }
    }
}
