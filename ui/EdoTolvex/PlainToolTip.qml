import QtQuick
import QtQuick.Controls

// The tooltip of the interface, in the style's own look; like every label
// it draws its text exactly as given, never as markup.
ToolTip {
    id: tip

    contentItem: PlainLabel {
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
