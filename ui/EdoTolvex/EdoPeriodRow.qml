import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The incoming list's period row: two dates and "Загрузить".
ColumnLayout {
    id: row

    function sc(n) { return Math.round(n * ui.fontScale) }

    objectName: "periodRow"
    spacing: 6
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        DateFieldRow {
            id: fromDate
            objectName: "periodFrom"
            label: "С даты"
            Layout.preferredWidth: row.sc(200)
        }
        DateFieldRow {
            id: toDate
            objectName: "periodTo"
            label: "По дату"
            Layout.preferredWidth: row.sc(200)
        }
        ActionButton {
            objectName: "periodLoad"
            primary: true
            text: "Загрузить"
            Layout.alignment: Qt.AlignBottom
            Layout.preferredHeight: row.sc(38)
            // The fields' texts as they stand, read as dates the way a
            // commit would read them: the click comes before the commit.
            onClicked: edo.fetchRange(fromDate.normalize(fromDate.text), toDate.normalize(toDate.text))
        }
        Item { Layout.fillWidth: true }
    }
    HintText {
        Layout.fillWidth: true
        text: "Пустая дата — граница не задана. Оператор спросит сертификат: вход по подписи, PIN один раз за сеанс."
    }
}
