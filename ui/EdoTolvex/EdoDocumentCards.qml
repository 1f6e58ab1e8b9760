import QtQuick
import QtQuick.Layouts

// The open document's cards: the receipt, the discrepancies, the
// cancellation and the actions. Made at the first opening and kept.
ColumnLayout {
    id: cards

    required property var screen
    // Every row of buttons of the cards stands at its height.
    readonly property bool rowsSettled: receiptCard.rowsSettled && actionsCard.rowsSettled

    spacing: 14
    EdoReceiptCard {
        id: receiptCard
        screen: cards.screen
    }
    EdoDiscrepanciesCard {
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
