// Exchange records: defaults, the document status words and labels, reply
// words and names, the waybill order and the status record rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "edo/contract/exchange_records.h"
#include "edo/core/op_status.h"

namespace {

// The values checked come from the defaults in the header, so changing one there changes what a
// caller gets who sets only some of the fields.
TEST(ExchangeRecords, Defaults) {
    const edo::CounterpartyBox box;
    EXPECT_EQ(box.state, "NONE");
    EXPECT_TRUE(box.id.empty() && box.operatorName.empty() && box.name.empty() && box.kpp.empty() &&
                box.source.empty() && box.invitedBy.empty());
    // Kind 3 cannot come from zeroing the record with {}; it needs an initializer of its own.
    EXPECT_EQ(edo::IncomingDocumentInfo{}.kind, 3);
    EXPECT_EQ(edo::IncomingDocumentInfo{}.state, 0);
    const edo::ReplyRequest request;
    EXPECT_EQ(request.kind, edo::ReplyBuyerTitle);
    EXPECT_EQ(request.result, "ACCEPTED");
    EXPECT_EQ(request.date, 0);
    const edo::ListPeriod period;
    EXPECT_EQ(period.limit, 100);
    EXPECT_FALSE(period.from || period.to || period.offset);
    const edo::UnformalizedOutgoing outgoing;
    EXPECT_EQ(outgoing.label, "Неформализованный");
    EXPECT_TRUE(outgoing.counterSignature);
    const edo::OperatorLimits limits;
    EXPECT_FALSE(limits.limited);
    EXPECT_EQ(limits.used, 0);
    EXPECT_EQ(limits.yearlyLimit, 0);
    EXPECT_FALSE(edo::FileToSign{}.nothingToSign);
    EXPECT_EQ(edo::SessionToken{}.expiresAt, 0);
}

// Each row is checked in three directions: word to number, number to word, number to label.
TEST(ExchangeRecords, DocumentStatusTable) {
    struct Row {
        int value;
        const char* word;
        const char* label;
    };
    const Row rows[] = {
        {0, "received", "Новый"},
        {1, "to_accept", "Приёмка начата"},
        {2, "discrepancy", "Есть расхождения"},
        {3, "signed", "Принят и подписан"},
        {4, "rejected", "Отказ отправлен"},
        {5, "completed", "Завершён"},
        {6, "cancelled", "Аннулирован"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(edo::docStatusFromString(row.word), row.value);
        EXPECT_EQ(edo::docStatusName(row.value), row.word);
        EXPECT_EQ(edo::docStatusLabel(row.value), row.label);
    }
    // The match is exact in case and spaces: "signed" gives 3, but "signed " gives 0. An unknown
    // word therefore cannot be told from a real "received".
    for (const char* word : {"Signed", "SIGNED", "signed ", " signed", "", "unknown"})
        EXPECT_EQ(edo::docStatusFromString(word), 0) << word;
    // -1 and 7 lie just outside the table's 0 to 6. The word falls back to that of status 0, but
    // the label does not: it is "Получен", while status 0 has "Новый".
    for (int value : {-1, 7, 100}) {
        EXPECT_EQ(edo::docStatusName(value), "received");
        EXPECT_EQ(edo::docStatusLabel(value), "Получен");
    }
}

// Kinds 7 and -1 show that the two functions fall back separately: titleRoleName gives the word of
// kind 1, replyName the name of kind 2.
TEST(ExchangeRecords, ReplyWordsAndNames) {
    struct Row {
        int kind;
        const char* word;
        const char* name;
    };
    const Row rows[] = {
        {0, "receipt", "Извещение о получении"},        {1, "buyer", "Титул покупателя"},
        {2, "rejection", "Уведомление об уточнении"},   {3, "cancel_accept", "Согласие на аннулирование"},
        {4, "cancel_decline", "Отказ в аннулировании"}, {7, "buyer", "Уведомление об уточнении"},
        {-1, "buyer", "Уведомление об уточнении"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(edo::titleRoleName(row.kind), row.word) << row.kind;
        EXPECT_EQ(edo::replyName(row.kind), row.name) << row.kind;
    }
}

// The order has two keys: the exact status CARGO_ON_WAY first, then the larger last number. So 200
// and 100 go before 900, and the lower-case status, which does not count as on the way, ends
// behind 900 with its 500.
TEST(ExchangeRecords, WaybillsOnTheWayFirstThenNewest) {
    std::vector<edo::TransportWaybill> list(4);
    // The fields are filled by position: id first, status fifth, the compared number tenth.
    // Swapping string members of the struct would still compile and put the status elsewhere.
    list[0] = {"old-way", "", "", "", "CARGO_ON_WAY", "", "", "", "", 100};
    list[1] = {"newer-other", "", "", "", "DELIVERED", "", "", "", "", 900};
    list[2] = {"new-way", "", "", "", "CARGO_ON_WAY", "", "", "", "", 200};
    list[3] = {"lower-case", "", "", "", "cargo_on_way", "", "", "", "", 500};
    std::sort(list.begin(), list.end(), edo::transportWaybillOrder);
    EXPECT_EQ(list[0].id, "new-way");
    EXPECT_EQ(list[1].id, "old-way");
    EXPECT_EQ(list[2].id, "newer-other");
    EXPECT_EQ(list[3].id, "lower-case");
}

TEST(OpStatusRules, ReuseAndWrapping) {
    edo::OpStatus status;
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(status.message.empty() && status.detail.empty());
    edo::setStatus(status, 12, "Документ не загружен.", "HTTP 500");
    EXPECT_EQ(status.code, 12);
    // A later successful call on the same record leaves it clear.
    status.clear();
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(status.message.empty() && status.detail.empty());
    // An outer operation lengthens the message and keeps code and detail.
    edo::setStatus(status, 13, "ЭДО Лайт не принял подпись документа.", "400 bad");
    edo::OpStatus outer = status;
    // Only the copy's message grows; status itself keeps the shorter text.
    outer.message = "Титул покупателя не отправлен: " + outer.message;
    EXPECT_EQ(outer.code, 13);
    EXPECT_EQ(outer.detail, "400 bad");
    EXPECT_EQ(outer.message, "Титул покупателя не отправлен: ЭДО Лайт не принял подпись документа.");
}

} // namespace
