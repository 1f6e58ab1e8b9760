import QtQuick
import QtQuick.Dialogs

// The desktop's file chooser, opened in the folder of the path already
// typed, else in the user's documents (or home) folder; never in whatever
// folder the program happened to be started from.
FileDialog {
    id: chooser

    fileMode: FileDialog.OpenFile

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
}
