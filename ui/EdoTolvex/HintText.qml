import QtQuick
import QtQuick.Controls

// An explanation paragraph. In brief mode it folds into a "?" mark while
// keeping one line of height; warnings and states use plain labels instead.
PlainLabel {
    id: hint

    property color tone: ui.palette.muted
    property bool alwaysShow: false
    readonly property bool folded: !ui.hintsVerbose && !alwaysShow

    color: folded ? "transparent" : tone
    font.pixelSize: Math.round(12 * ui.fontScale)
    wrapMode: Text.WordWrap
    maximumLineCount: folded ? 1 : 10000
    elide: folded ? Text.ElideRight : Text.ElideNone

    HintMark {
        objectName: "hintTextMark"
        anchors.left: parent.left
        anchors.leftMargin: -Math.round(4 * ui.fontScale)
        anchors.verticalCenter: parent.verticalCenter
        visible: hint.folded && hint.text !== ""
        text: hint.text
    }
}
