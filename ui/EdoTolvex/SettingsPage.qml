import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A scrolling settings section: the cards declared inside stand in one
// column as wide as the view, so that nothing scrolls sideways.
ScrollView {
    id: view

    default property alias content: column.data

    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: 14
    }
}
