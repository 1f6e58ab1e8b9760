import QtQuick
import QtQuick.Layouts

// The open document's cards: the receipt, the discrepancies, the
// cancellation and the actions. Made once and kept.
ColumnLayout {
    id: cards

    required property var screen
    // Every row of buttons of the cards stands at its height, and the
    // discrepancies' rows that waited for the first frames are measured.
    readonly property bool rowsSettled: receiptCard.rowsSettled && actionsCard.rowsSettled
                                        && (!discrepanciesCard.rowsPending || !discrepanciesCard.visible)

    // Made ahead, the cards make ahead the rows of their lines that a page
    // of that height shows first.
    function prepareRows(pageHeight) {
        receiptCard.prepareRows(pageHeight)
    }

    spacing: 14
    EdoReceiptCard {
        id: receiptCard
        screen: cards.screen
    }
    EdoDiscrepanciesCard {
        id: discrepanciesCard
        screen: cards.screen
        visible: cards.screen.discrepancyCount > 0
    }
    EdoCancellationCard {
        screen: cards.screen
        visible: cards.screen.header.cancelOffer === true || cards.screen.header.cancelByUs === true || marked
    }
    EdoActionsCard {
        id: actionsCard
        screen: cards.screen
    }
    Item {
        Layout.preferredHeight: 20
    }
}
