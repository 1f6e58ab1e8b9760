#pragma once
// The buyer's title that the program writes itself for documents received
// through the EDO Lite service: format 5.03, КНД 1115132, quoting the
// seller's title and embedding its signatures.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/op_status.h"

namespace edo {

// What the EDO Lite operator asks for (the buyer title and the
// clarification notice share it).
struct EdoLiteAnswer {
    int resultCode = 1; // 1 accepted, 2 accepted with discrepancies, 3 not accepted
    std::string contentText;
    std::string reason;
    int64_t time = 0; // written in local time; now() when 0 or less
    std::string signerName;
    std::string signerPosition;
    std::string organizationName;
    std::string inn;
    std::string programVersion = "Улмар";
    std::vector<std::string> sellerSignatures;
};

// An answer file built by the program.
struct TitleFile {
    std::string fileId;
    std::vector<uint8_t> xml; // windows-1251
    bool corrected = false;   // the answered seller's title was a corrected one
};

// Clears the status, then returns the title; on failure an empty title with
// the reason in the status.
TitleFile buildEdoLiteBuyerTitle(const std::vector<uint8_t>& sellerTitle, const EdoLiteAnswer& answer,
                                 OpStatus& status);

} // namespace edo
