#pragma once
// The buyer's answer to a seller's title when the operator does not build
// answers itself (folder exchange): the buyer title (Функция "ПОЛ") and the
// buyer clarification (Функция "УВУТОЧ"), windows-1251 XML with КНД 1115131.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/records.h"
#include "edo/core/upd_document.h"

namespace edo {

// One line whose accepted quantity differs from the seller's document.
struct AcceptedLine {
    int32_t lineNo = 0; // the seller's number of the line (НомСтр as written)
    int64_t quantity = 0; // thousandths of a unit
};

// What the EDO service fills for both builders.
struct BuyerTitleInput {
    PartyInfo buyer; // our organisation: inn, kpp and name are written
    std::string signerName;
    std::string signerPosition;
    std::string powerOfAttorney;
    int64_t time = 0; // moment of the answer, Unix seconds
    std::string note;
    std::string senderId;   // our EDO participant id
    std::string receiverId; // the seller's EDO participant id
    std::string programVersion = "Улмар";
    std::vector<AcceptedLine> acceptedLines;
};

// Both builders read only formatVersion, number and date of the document,
// never fail and touch no state.
std::vector<uint8_t> buildBuyerTitle(const UpdDocument& doc, const BuyerTitleInput& input);
std::vector<uint8_t> buildBuyerClarification(const UpdDocument& doc, const BuyerTitleInput& input,
                                             const std::string& reason);

} // namespace edo
