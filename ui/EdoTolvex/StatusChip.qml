import QtQuick

// The coloured status label of a document or a file: a ready title, or the
// title of a known status key.
Rectangle {
    id: chip

    property string status: ""
    property string title: ""

    readonly property var titles: ({
        "new": "новый", "accepted": "принята", "rejected": "отказ", "differences": "расхождение",
        "done": "обработан", "error": "ошибка", "repeal_requested": "ждёт отмены приёмки",
        "repealed": "приёмка отменена", "act_queued": "акт в очереди", "act_signed": "подписана",
        "act_sent": "отправлена", "pending": "в очереди", "sent": "отправлен", "confirmed": "принят ЕГАИС",
        "failed": "не ушёл", "received": "получен", "to_accept": "черновик приёмки",
        "discrepancy": "расхождение", "signed": "титул отправлен", "completed": "завершён",
        "cancelled": "аннулирован"
    })
    // Background and text palette keys by status key.
    readonly property var tones: ({
        "new": ["accent", "accentText"], "accepted": ["success", "successText"],
        "rejected": ["danger", "accentText"], "done": ["success", "successText"],
        "error": ["danger", "accentText"], "confirmed": ["success", "successText"],
        "failed": ["danger", "accentText"], "received": ["accent", "accentText"],
        "signed": ["success", "successText"], "completed": ["success", "successText"],
        "cancelled": ["danger", "accentText"]
    })
    readonly property var tone: tones[status] || ["panel2", "muted"]
    readonly property string shownText: title !== "" ? title : (titles[status] !== undefined ? titles[status] : status)

    implicitHeight: Math.round(22 * ui.fontScale)
    implicitWidth: label.implicitWidth + Math.round(18 * ui.fontScale)
    radius: height / 2
    color: ui.palette[tone[0]]

    PlainLabel {
        id: label
        objectName: "chipText"
        anchors.centerIn: parent
        text: chip.shownText
        color: ui.palette[chip.tone[1]]
        font.pixelSize: Math.round(11 * ui.fontScale)
    }
}
