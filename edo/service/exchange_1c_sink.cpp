/*
 * Turns a receipt snapshot into a JSON package for 1С and writes it to the exchange folder.
 * Delivery derives a package id from the snapshot's identifying fields, builds the text around
 * that id, hashes the text for the export log, then writes the file and logs the result. The id
 * also names the file, so the id and the text must come from the same snapshot. The log is
 * optional: without an open database the package is still written.
 */
#include "edo/service/exchange_1c_sink.h"

#include <cstdio>
#include <cstdlib>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/json.h"
#include "edo/core/local_database.h"
#include "edo/core/money.h"
#include "edo/service/reconciliation.h"

namespace edo {

namespace {

// The receipt row of the document whose decimal id the snapshot carries; 0
// when there is none.
int64_t storedReceiptId(LocalDatabase* database, const std::string& receiptId) {
    if (!database || receiptId.empty())
        return 0;
    char* end = nullptr;
    const long long docId = std::strtoll(receiptId.c_str(), &end, 10);
    // The whole string must be a positive number: "42" passes, while "42a" stops at the letter and
    // "0" or "-5" fails the range test, so these give 0.
    if (!end || *end != '\0' || docId <= 0)
        return 0;
    return database->receiptIdOf(docId);
}

} // namespace

// Mixes in each byte by XOR and then a multiplication that wraps at 64 bits, and returns 16
// lowercase hex digits with leading zeros kept. receiptFingerprint cuts the result at fixed
// positions and relies on that length. Changing a constant or the order of the two steps would
// change package ids and file names for the same receipts.
std::string receiptHash(const std::string& text) {
    uint64_t h = 0x14650fb0739d0383ULL;
    for (const unsigned char byte : text) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    }
    // Sixteen digits and the terminating zero.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
    return buffer;
}

// Builds a stable id in 8-4-4-4-12 form: the first three groups are the 16 digits of h1, the last
// two the 16 digits of h2. Only the fields joined below count, so a change in the receipt's lines
// keeps the id, and with it the file name, while another number or date gives a new one.
std::string receiptFingerprint(const ReceiptSnapshot& snapshot) {
    const std::string t = snapshot.edoDocId + "|" + snapshot.number + "|" + std::to_string(snapshot.date) +
                          "|" + snapshot.seller.inn + "|" + snapshot.receiptId;
    const std::string h1 = receiptHash(t);
    // Hashing h1 together with the text gives 16 more digits that differ from the first ones,
    // since one hash is too short for the 32 needed.
    const std::string h2 = receiptHash(h1 + t);
    return h1.substr(0, 8) + "-" + h1.substr(8, 4) + "-" + h1.substr(12, 4) + "-" + h2.substr(0, 4) + "-" +
           h2.substr(4, 12);
}

std::string jsonEscape1c(const std::string& text) {
    return jsonEscape(text);
}

std::string jsonQuote1c(const std::string& text) {
    return "\"" + jsonEscape1c(text) + "\"";
}

// Writes the JSON by hand in a fixed order. Text goes through q, which adds the quotes and
// escapes, while numbers and booleans are written bare. An item without a reference is described
// in new_items and pointed to from the receipt's lines by its line number.
std::string receiptPackageJson(const ReceiptSnapshot& snapshot, const std::string& packageId,
                               const ExchangeSettings& settings) {
    const auto q = jsonQuote1c;
    std::string out;
    out += "{\n";
    out += "  \"format\": \"edo-tolvex/receipt-package\",\n";
    out += "  \"version\": 1,\n";
    out += "  \"package_id\": " + q(packageId) + ",\n";
    out += "  \"base_1c\": " + q(settings.base) + ",\n";
    out += "  \"created_at\": " + q(formatIsoUtc(now())) + ",\n";
    out += "  \"new_items\": [";
    bool any = false;
    for (const ReceiptLine& line : snapshot.lines) {
        if (!line.itemRef.empty())
            continue;
        out += any ? "," : "";
        any = true;
        out += "\n    {\"local_id\": " + std::to_string(line.lineNo) + ", \"name\": " + q(line.supplierName) +
               ", \"sku\": " + q(line.supplierSku) + ", \"gtin\": " + q(line.gtin) +
               ", \"vat_rate\": " + q(line.vatRate) +
               ", \"is_marked\": " + (isMarkedLine(line) ? "true" : "false") + "}";
    }
    if (any)
        out += "\n  ";
    out += "],\n";
    const PartyInfo& seller = snapshot.seller;
    out += "  \"new_counterparties\": [\n    {\"inn\": " + q(seller.inn) + ", \"kpp\": " + q(seller.kpp) +
           ", \"name\": " + q(seller.name) + ", \"edo_id\": " + q(seller.edoId) + "}\n  ],\n";
    out += "  \"receipt\": {\n";
    out += "    \"local_id\": " + q(snapshot.receiptId) + ",\n";
    out += "    \"organization_ref\": " + q(settings.organizationRef) + ",\n";
    out += "    \"warehouse_ref\": " + q(settings.warehouseRef) + ",\n";
    out += "    \"counterparty_inn\": " + q(seller.inn) + ",\n";
    out += "    \"number_in\": " + q(snapshot.number) + ",\n";
    out += "    \"date_in\": " + q(formatDate(snapshot.date)) + ",\n";
    out += "    \"edo_doc_id\": " + q(snapshot.edoDocId) + ",\n";
    out += "    \"contract\": " + q(snapshot.basis) + ",\n";
    // The std::string is needed because two C strings cannot be joined with a plus.
    out += std::string("    \"post\": ") + (settings.post ? "true" : "false") + ",\n";
    out += "    \"lines\": [";
    for (size_t i = 0; i < snapshot.lines.size(); ++i) {
        const ReceiptLine& line = snapshot.lines[i];
        out += i ? "," : "";
        out += "\n      {\"line_no\": " + std::to_string(line.lineNo) + ", ";
        if (!line.itemRef.empty())
            out += "\"item_ref\": " + q(line.itemRef);
        else
            out += "\"item_local_id\": " + std::to_string(line.lineNo);
        out += ", \"qty\": " + q(formatQuantity(line.qtyFact)) +
               ", \"price\": " + q(formatMoney(line.price)) + ", \"vat_rate\": " + q(line.vatRate) +
               ", \"marking_codes\": [";
        // Scanned codes replace the expected ones as a whole; the two lists are not merged. With 5
        // expected and 3 scanned, 3 are written, and the expected ones serve only when nothing was
        // scanned.
        const std::vector<MarkCode>& codes =
            line.scannedCodes.empty() ? line.expectedCodes : line.scannedCodes;
        for (size_t k = 0; k < codes.size(); ++k) {
            out += k ? ", " : "";
            out += "{\"gtin\": " + q(codes[k].gtin) + ", \"serial\": " + q(codes[k].serial) + "}";
        }
        out += "]}";
    }
    out += "\n    ]";
    // The key is left out when there are no discrepancies. That is why the comma after the lines
    // array is written here and not with its closing bracket.
    if (!snapshot.discrepancies.empty()) {
        out += ",\n    \"discrepancies\": [";
        for (size_t i = 0; i < snapshot.discrepancies.size(); ++i) {
            const Discrepancy& item = snapshot.discrepancies[i];
            out += i ? "," : "";
            out += "\n      {\"line_no\": " + std::to_string(item.lineNo) +
                   ", \"summary\": " + q(item.summary) +
                   ", \"resolution\": " + q(resolutionName(item.resolution)) +
                   ", \"reason\": " + q(item.reason) + ", \"user\": " + q(item.user) + "}";
        }
        out += "\n    ]";
    }
    out += "\n  }\n}\n";
    return out;
}

// Also guards the pointer: deliver dereferences settings_ only after this has returned true.
bool Exchange1cSink::enabled() const {
    return settings_ && settings_->enabled && !settings_->exchangeFolder.empty();
}

void Exchange1cSink::deliver(const ReceiptSnapshot& snapshot, OpStatus& status) {
    status.clear();
    if (!enabled()) {
        setStatus(status, CodeNotOffered, "Обмен с 1С выключен: не задана база и каталог обмена.", "");
        return;
    }
    const std::string packageId = receiptFingerprint(snapshot);
    const std::string text = receiptPackageJson(snapshot, packageId, *settings_);
    const std::string hash = receiptHash(text);
    const int64_t receiptRow = storedReceiptId(database_, snapshot.receiptId);
    const bool haveLog = database_ && database_->isOpen();
    if (haveLog && database_->exportExists("1c", hash)) {
        // The same package was delivered before: the delivery is done either
        // way, and a missing "ok" row only leaves the log one line shorter.
        static_cast<void>(database_->logExport(receiptRow, "1c", "ok", hash, "{\"duplicate\":true}", ""));
        return;
    }
    const std::string& folder = settings_->exchangeFolder;
    // The id consists of hex digits and dashes, so it can go into a file name without escaping.
    const std::string path = folder + "/receipt-" + packageId + ".json";
    // Written whole under its name or not at all, so that the 1С side never
    // sees a half-written package.
    if (!writeFileAtomic(path, text)) {
        // The failure is reported below whether or not its log row is written.
        if (haveLog)
            static_cast<void>(
                database_->logExport(receiptRow, "1c", "failed", hash, "", "нет доступа к " + path));
        setStatus(status, CodeOutputUnavailable, "Пакет для 1С не записан: нет доступа к каталогу обмена.",
                  path);
        return;
    }
    // The package is in place, but without its log row the delivery is not
    // recorded: reported, so that it is not counted as done. Delivering again
    // writes the same package under the same id.
    if (haveLog && !database_->logExport(receiptRow, "1c", "sent", hash, "", ""))
        setStatus(status, CodeOutputUnavailable,
                  "Пакет для 1С записан, но не отмечен в журнале обмена программы.", database_->lastError());
}

} // namespace edo
