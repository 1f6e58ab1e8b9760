#pragma once
// In-memory record of a received transfer document (the seller's title):
// parties, goods lines with their marking codes, totals and the bytes as
// received. The document database stores it and the title writers read it.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/marking.h"
#include "edo/core/records.h"

namespace edo {

// One goods line of a transfer document.
struct UpdLine {
    int lineNo = 0;       // the line's 1-based place in the document: unique, the line's key
    int sellerLineNo = 0; // НомСтр as the seller wrote it (any value, repeats too); the place when absent
    std::string name;
    std::string fullName;
    std::string article;
    std::string gtin;
    std::string okei;
    std::string unitName;
    int64_t quantity = 0;      // thousandths of a unit
    int64_t price = 0;         // kopecks
    int64_t sumWithoutVat = 0; // kopecks
    std::string vatRate;
    int64_t vatSum = 0;     // kopecks
    int64_t sumWithVat = 0; // kopecks
    std::string tnved;
    std::string countryCode;
    std::vector<MarkCode> codes;       // marking codes that could be parsed
    std::vector<std::string> rawCodes; // every marking-code entry as written
    std::vector<std::string> packages; // package codes of the line
    bool noCodes = false;              // a marking block without any value

    bool operator==(const UpdLine&) const = default;
};

struct UpdDocument {
    std::string formatVersion;
    int kind = 3; // 0 УПД, 1 corrected УПД, 2 correction document, 3 other
    std::string number;
    int64_t date = 0; // Unix seconds at 00:00 UTC; 0 = none
    PartyInfo seller;
    PartyInfo buyer;
    PartyInfo shipper;
    PartyInfo consignee;
    std::string basis;
    std::string signerPosition;
    std::string signerName;
    std::vector<UpdLine> lines;
    int64_t totalWithoutVat = 0; // kopecks
    int64_t totalVat = 0;        // kopecks
    int64_t totalWithVat = 0;    // kopecks
    std::string currency = "643";
    std::vector<uint8_t> rawXml; // exactly as received, not converted
    std::string encoding;        // declared encoding of rawXml, lower case

    // Lines with at least one parsed code, at least one package, or noCodes.
    int markedLineCount() const;
    // Sum of the lines' sumWithVat.
    int64_t linesTotalWithVat() const;
};

// "УПД", "УПДи (исправленный)", "УКД (корректировочный)", else "документ".
std::string documentKindName(int kind);

} // namespace edo
