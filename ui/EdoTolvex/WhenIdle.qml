import QtQuick

// Runs a call that needs the EDO service at once, or, while the background
// poll runs or a call waits for the person, as soon as that is over: a list
// that fills by itself never shows "nothing" as if that were the answer.
QtObject {
    id: idle

    property var pending: null
    readonly property bool waiting: pending !== null
    readonly property string waitText: "Подождите: программа занята проверкой входящих — список появится сам."

    // True when the call ran now.
    function run(call) {
        if (!edo.busy) {
            pending = null
            call()
            return true
        }
        pending = call
        return false
    }
    function drop() { pending = null }

    property Connections watch: Connections {
        target: edo
        function onBusyChanged() {
            if (edo.busy || idle.pending === null)
                return
            const call = idle.pending
            idle.pending = null
            call()
        }
    }
}
