/*
 * Turns reply kinds and document status numbers into words and labels, and orders waybills. One
 * table serves the status functions in both directions, and a value outside the known range gets a
 * default instead of an error.
 */
#include "edo/contract/exchange_records.h"

#include <array>

#include "edo/core/status_words.h"

namespace edo {

namespace {

struct StatusRow {
    const char* word;
    const char* label;
};

// A row's index is its DocStatus value, so the order must follow that enum: DocSigned is 3 and
// kStatusSigned stands in row 3.
constexpr std::array<StatusRow, 7> kStatuses{{
    {kStatusReceived, "Новый"},
    {kStatusToAccept, "Приёмка начата"},
    {kStatusDiscrepancy, "Есть расхождения"},
    {kStatusSigned, "Принят и подписан"},
    {kStatusRejected, "Отказ отправлен"},
    {kStatusCompleted, "Завершён"},
    {kStatusCancelled, "Аннулирован"},
}};

bool knownStatus(int32_t status) {
    return status >= 0 && status < static_cast<int32_t>(kStatuses.size());
}

} // namespace

std::string titleRoleName(int32_t kind) {
    switch (kind) {
    case ReplyReceipt:
        return "receipt";
    case ReplyClarification:
        return "rejection";
    case ReplyCancelAccept:
        return "cancel_accept";
    case ReplyCancelDecline:
        return "cancel_decline";
    // ReplyBuyerTitle lands here together with unknown kinds, whereas replyName gives unknown
    // kinds the clarification text.
    default:
        return "buyer";
    }
}

std::string replyName(int32_t kind) {
    switch (kind) {
    case ReplyReceipt:
        return "Извещение о получении";
    case ReplyBuyerTitle:
        return "Титул покупателя";
    case ReplyCancelAccept:
        return "Согласие на аннулирование";
    case ReplyCancelDecline:
        return "Отказ в аннулировании";
    default:
        return "Уведомление об уточнении";
    }
}

bool transportWaybillOrder(const TransportWaybill& a, const TransportWaybill& b) {
    const bool aOnWay = a.status == "CARGO_ON_WAY";
    const bool bOnWay = b.status == "CARGO_ON_WAY";
    // Times decide only within one group. Equal times give false both ways round, as a sort's
    // strict ordering requires.
    if (aOnWay != bOnWay)
        return aOnWay;
    return a.createdAt > b.createdAt;
}

int32_t docStatusFromString(const std::string& word) {
    for (size_t i = 0; i < kStatuses.size(); ++i) {
        if (word == kStatuses[i].word)
            return static_cast<int32_t>(i);
    }
    return DocReceived;
}

std::string docStatusName(int32_t status) {
    return knownStatus(status) ? kStatuses[status].word : kStatusReceived;
}

// An unknown number gets its own label, not the one in row 0.
std::string docStatusLabel(int32_t status) {
    return knownStatus(status) ? kStatuses[status].label : "Получен";
}

} // namespace edo
