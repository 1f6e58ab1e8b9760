import QtQuick
import QtQuick.Controls

// A vertical scroll bar for a Flickable that stays drawn while the content
// does not fit, so a text cut at the bottom of a dialog shows that there is
// more below; the plain bar appears only while the view is being moved. (A
// ScrollView keeps its own bar, which it places, and binds its policy alike.)
ScrollBar {
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
