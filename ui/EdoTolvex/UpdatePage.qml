import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update section of the settings: the installed version, the feed, the
// two automatic behaviours, the state of a running check or download and the
// install button. The page keeps nothing of its own; every value is the
// update object's and every action goes to it.
SettingsPage {
    id: page

    // The update object shown; the program's own unless a test gives another.
    property QtObject source: updates

    readonly property string stateName: source ? source.state : ""
    readonly property bool downloading: stateName === "downloading"
    readonly property bool ready: stateName === "ready"
    // A build without a release key takes no update; an object that does not
    // say so can.
    readonly property bool canUpdate: !source || source.canUpdate !== false

    function sc(n) { return Math.round(n * ui.fontScale) }

    // The state text, with the whole percent while a download runs.
    function stateLine() {
        if (!source || source.stateText === "")
            return ""
        if (downloading)
            return source.stateText + " " + Math.round(source.progress * 100) + " %"
        return source.stateText
    }

    SettingsCard {
        objectName: "updateCard"
        title: "Обновление программы"
        subtitle: "Установлена версия " + (page.source ? page.source.currentVersion : "")
                  + ". Программа сама проверяет источник при запуске и раз в 6 часов, скачивает новую версию"
                  + " в фоне и проверяет её подпись. Ставит — по кнопке или при запуске. Если новая версия"
                  + " не запустится, вернётся прежняя."

        // The installed version stands on the page; the subtitle that also
        // names it folds into its "?" mark in brief mode.
        PlainLabel {
            objectName: "installedVersion"
            Layout.fillWidth: true
            visible: !ui.hintsVerbose
            text: "Установлена версия " + (page.source ? page.source.currentVersion : "")
            wrapMode: Text.WordWrap
            font.pixelSize: page.sc(13)
            color: ui.palette.text
        }

        TextFieldRow {
            objectName: "feedRow"
            Layout.fillWidth: true
            label: "Источник обновлений: адрес https://… или папка (сетевая, флешка)"
            placeholder: "https://… или /mnt/обновления/ulmar-edo"
            value: page.source ? page.source.feed : ""
            onCommitted: function (v) {
                if (page.source)
                    page.source.feed = v
            }
        }

        ToggleRow {
            objectName: "autoCheckRow"
            title: "Проверять обновления автоматически"
            body: "При запуске и раз в 6 часов. Найденная версия скачивается в фоне."
            // A build that takes no update does neither: shown off, and
            // not to be switched on.
            checked: page.canUpdate && page.source ? page.source.autoCheck : false
            enabledRow: page.canUpdate
            onToggled: function (value) {
                if (page.source)
                    page.source.autoCheck = value
            }
        }

        ToggleRow {
            objectName: "installOnStartRow"
            title: "Устанавливать при запуске"
            body: "Если при запуске есть новая версия, программа сразу ставит её и перезапускается."
            checked: page.canUpdate && page.source ? page.source.installOnStart : false
            enabledRow: page.canUpdate
            onToggled: function (value) {
                if (page.source)
                    page.source.installOnStart = value
            }
        }

        PlainLabel {
            objectName: "stateLine"
            Layout.fillWidth: true
            visible: text !== ""
            text: page.stateLine()
            wrapMode: Text.WordWrap
            font.pixelSize: page.sc(13)
            color: page.stateName === "error" ? ui.palette.danger
                 : page.ready ? ui.palette.warning
                 : ui.palette.text
        }

        PlainLabel {
            objectName: "notesLine"
            Layout.fillWidth: true
            visible: page.source !== null && page.source.notes !== "" && (page.ready || page.downloading)
            text: "Что нового: " + (page.source ? page.source.notes : "")
            wrapMode: Text.WordWrap
            font.pixelSize: page.sc(12)
            color: ui.palette.muted
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ActionButton {
                objectName: "checkButton"
                text: "Проверить обновления"
                enabled: page.source !== null && page.canUpdate && !page.source.busy && page.source.feed !== ""
                onClicked: page.source.check()
            }

            ActionButton {
                objectName: "installButton"
                primary: true
                visible: page.ready
                text: "Установить " + (page.source ? page.source.availableVersion : "") + " и перезапустить"
                onClicked: page.source.install()
            }

            Item { Layout.fillWidth: true }
        }
    }
}
