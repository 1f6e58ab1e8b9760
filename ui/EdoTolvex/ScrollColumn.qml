import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A scrollable column for a form that may not fit the window.
ScrollView {
    id: view

    default property alias content: column.data

    spacing: 10
    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: view.spacing
    }
}
