import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// The program's own file chooser, in the theme's colours and in Russian
// (sizes in «КБ», not «KiB»): the folder's folders, then its files with
// their sizes and dates. It opens in the folder of the path already typed,
// else in the user's documents (or home) folder; never in whatever folder
// the program happened to be started from. A click on a folder goes into
// it; a click on a file picks it, a double click or «Открыть» takes it.
Popup {
    id: chooser

    property string title: ""
    // Entries such as "УПД (*.xml *.XML)"; the patterns in brackets filter
    // the files. Empty: every file.
    property var nameFilters: []
    property url currentFolder
    property url selectedFile
    property int filterIndex: 0
    readonly property alias list: fileList

    signal accepted()
    signal rejected()

    function sc(n) { return Math.round(n * ui.fontScale) }

    // A local path from the chooser's file URL.
    function pathOf(url) {
        const text = url.toString()
        return text.indexOf("file://") === 0 ? decodeURIComponent(text.substring(7)) : text
    }

    // Opens the chooser near `typed`, a path the person may have written.
    function openNear(typed) {
        const text = String(typed || "").trim()
        const slash = text.lastIndexOf("/")
        currentFolder = text.indexOf("/") === 0 && slash > 0 ? "file://" + text.substring(0, slash)
                                                             : edo.chooserFolder()
        open()
    }

    // The file picked, taken: the chooser closes and says so.
    function accept() {
        if (selectedFile.toString() === "")
            return
        taken = true
        close()
        accepted()
    }

    function reject() {
        close()
    }

    // A size as the clerk reads it: bytes, then КБ, МБ and ГБ of 1024.
    function sizeText(bytes) {
        const units = ["КБ", "МБ", "ГБ"]
        if (bytes < 1024)
            return bytes + " байт"
        let value = bytes / 1024
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        return value.toFixed(value < 10 ? 1 : 0).replace(".", ",") + " " + units[unit]
    }

    function openFolder(folderUrl) {
        selectedFile = ""
        currentFolder = folderUrl
        fileList.currentIndex = -1
    }

    property bool taken: false
    onAboutToShow: {
        taken = false
        selectedFile = ""
        fileList.currentIndex = -1
    }
    onOpened: fileList.forceActiveFocus()
    onClosed: if (!taken) rejected()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 40 : sc(680), sc(680))
    height: Math.min(parent ? parent.height - 40 : sc(560), sc(560))
    padding: 16

    FolderListModel {
        id: folderModel
        folder: chooser.currentFolder
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
        nameFilters: {
            const entry = chooser.nameFilters[chooser.filterIndex] || ""
            const inside = entry.match(/\(([^)]*)\)/)
            const patterns = (inside ? inside[1] : "").split(" ").filter(p => p !== "" && p !== "*")
            return patterns
        }
    }

    background: Rectangle {
        objectName: "chooserBackground"
        color: ui.palette.panel
        radius: 14
        border.width: 1
        border.color: ui.palette.line
    }

    contentItem: ColumnLayout {
        spacing: 10

        PlainLabel {
            objectName: "chooserTitle"
            Layout.fillWidth: true
            text: chooser.title !== "" ? chooser.title : "Выбор файла"
            font.pixelSize: chooser.sc(16)
            font.bold: true
            color: ui.palette.text
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ActionButton {
                objectName: "chooserUp"
                text: "Выше"
                Layout.preferredHeight: chooser.sc(34)
                enabled: folderModel.parentFolder.toString() !== ""
                onClicked: chooser.openFolder(folderModel.parentFolder)
            }
            PlainLabel {
                objectName: "chooserFolder"
                Layout.fillWidth: true
                text: chooser.pathOf(chooser.currentFolder)
                font.pixelSize: chooser.sc(12)
                color: ui.palette.muted
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: ui.palette.field
            border.width: 1
            border.color: ui.palette.line
            clip: true

            ListView {
                id: fileList
                objectName: "fileDialogListView"
                anchors.fill: parent
                anchors.margins: 4
                model: folderModel
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: true
                activeFocusOnTab: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Keys.onReturnPressed: {
                    const item = fileList.currentItem
                    if (item)
                        item.take()
                }

                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property string fileName
                    required property url fileUrl
                    required property real fileSize
                    required property var fileModified
                    required property bool fileIsDir
                    readonly property bool picked: !fileIsDir && chooser.selectedFile.toString() === fileUrl.toString()

                    function take() {
                        if (fileIsDir) {
                            chooser.openFolder(fileUrl)
                            return
                        }
                        chooser.selectedFile = fileUrl
                        chooser.accept()
                    }

                    width: ListView.view.width
                    implicitHeight: entryRow.implicitHeight + chooser.sc(10)
                    radius: 7
                    color: picked ? ui.palette.panel2 : entryArea.containsMouse ? ui.palette.bg : "transparent"
                    border.width: picked || (fileList.activeFocus && ListView.isCurrentItem) ? 1 : 0
                    border.color: ui.palette.accent

                    RowLayout {
                        id: entryRow
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 10
                        PlainLabel {
                            text: entry.fileIsDir ? "▸" : "·"
                            font.pixelSize: chooser.sc(13)
                            color: entry.fileIsDir ? ui.palette.accent : ui.palette.muted
                        }
                        PlainLabel {
                            objectName: "entryName"
                            Layout.fillWidth: true
                            text: entry.fileName + (entry.fileIsDir ? "/" : "")
                            font.pixelSize: chooser.sc(13)
                            font.bold: entry.fileIsDir
                            color: ui.palette.text
                            elide: Text.ElideMiddle
                        }
                        PlainLabel {
                            objectName: "entrySize"
                            visible: !entry.fileIsDir
                            text: chooser.sizeText(entry.fileSize)
                            font.pixelSize: chooser.sc(11)
                            color: ui.palette.muted
                        }
                        PlainLabel {
                            objectName: "entryDate"
                            text: Qt.formatDateTime(entry.fileModified, "dd.MM.yyyy hh:mm")
                            font.pixelSize: chooser.sc(11)
                            color: ui.palette.muted
                        }
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            fileList.currentIndex = entry.index
                            if (entry.fileIsDir)
                                chooser.openFolder(entry.fileUrl)
                            else
                                chooser.selectedFile = entry.fileUrl
                        }
                        onDoubleClicked: if (!entry.fileIsDir) entry.take()
                    }
                }

                PlainLabel {
                    objectName: "chooserEmpty"
                    anchors.centerIn: parent
                    width: parent.width - 20
                    visible: fileList.count === 0 && folderModel.status === FolderListModel.Ready
                    text: "В этой папке нет подходящих файлов."
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: chooser.sc(12)
                    color: ui.palette.muted
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: chooser.nameFilters.length > 0
            spacing: 8
            PlainLabel {
                text: "Тип файлов"
                font.pixelSize: chooser.sc(12)
                color: ui.palette.muted
            }
            Repeater {
                model: chooser.nameFilters
                delegate: ActionButton {
                    required property string modelData
                    required property int index
                    objectName: "chooserFilter_" + index
                    text: modelData
                    font.pixelSize: chooser.sc(12)
                    font.bold: chooser.filterIndex === index
                    Layout.preferredHeight: chooser.sc(32)
                    onClicked: chooser.filterIndex = index
                }
            }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PlainLabel {
                objectName: "chooserPicked"
                Layout.fillWidth: true
                text: chooser.selectedFile.toString() === "" ? "Файл не выбран"
                                                           : chooser.pathOf(chooser.selectedFile).split("/").pop()
                font.pixelSize: chooser.sc(12)
                color: chooser.selectedFile.toString() === "" ? ui.palette.muted : ui.palette.text
                elide: Text.ElideMiddle
            }
            ActionButton {
                objectName: "chooserCancel"
                text: "Отмена"
                Layout.preferredHeight: chooser.sc(40)
                onClicked: chooser.reject()
            }
            ActionButton {
                objectName: "chooserOpen"
                primary: true
                text: "Открыть"
                enabled: chooser.selectedFile.toString() !== ""
                Layout.preferredHeight: chooser.sc(40)
                onClicked: chooser.accept()
            }
        }
    }
}
