#pragma once
// Payment invoice ("Счёт на оплату") for the goods of a received transfer
// document: one self-contained UTF-8 HTML page laid out for A4 printing.
#include <string>

#include "edo/core/records.h"
#include "edo/core/upd_document.h"

namespace edo {

// Texts the user may set for the invoice; an empty option takes its value
// from the document (see renderInvoiceHtml).
struct InvoiceOptions {
    std::string number;
    std::string date; // DD.MM.YYYY is spelled out in the heading
    std::string basis;
    std::string bankName;
    std::string bik;
    std::string corrAccount;
    std::string account;
    std::string signerPosition;
    std::string signerName;
};

// The whole HTML page; never fails. Every value from the document and the
// options is escaped where it enters the page.
std::string renderInvoiceHtml(const UpdDocument& doc, const InvoiceOptions& options);

// The name under which a party is printed: typographic quotes, and for an
// individual entrepreneur (12-digit INN) title case and the "ИП " prefix.
std::string partyDisplayName(const PartyInfo& party);

} // namespace edo
