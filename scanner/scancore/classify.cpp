// What a decoded scan is: symbology identifier, excise stamp, GS1 element
// string, product code by its digits, or anything else as Code 128.
#include "scanner/scancore/gs1.h"
#include "scanner/scancore/scan_event.h"

namespace scancore {

namespace {

// Takes digits only, without checking them; the five weight digits passed to it reach 99999 at
// most, far from overflowing an int.
int digitsValue(std::string_view digits) {
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Only the middle character decides: "]d2" gives DataMatrix, and the final modifier is ignored.
// The result is a first guess that classify() may replace from the text itself.
CodeKind kindFromAimId(const std::string& aimId, size_t textLength) {
    if (aimId.size() != 3)
        return CodeKind::Unknown;
    switch (aimId[1]) {
    case 'A':
        return CodeKind::Code39;
    case 'C':
        return CodeKind::Code128;
    case 'E':
        return textLength == 8 ? CodeKind::Ean8 : CodeKind::Ean13;
    case 'I':
        return CodeKind::Itf14;
    case 'Q':
        return CodeKind::Qr;
    case 'd':
        return CodeKind::DataMatrix;
    default:
        return CodeKind::Unknown;
    }
}

} // namespace

// Tests run from the most specific form to the least, and a match returns at once, so their order
// decides ambiguous texts. Only kind is reset here: warnings and checkPart are appended to, so the
// event should come in freshly filled.
void ScanEvent::classify() {
    kind = CodeKind::Unknown;
    if (text.empty())
        return;
    kind = kindFromAimId(aimId, text.size());

    if (const ExciseStamp stamp = parseExciseStamp(text); stamp.format != 0) {
        kind = CodeKind::ExciseStamp;
        if (stamp.truncated) {
            suspect = true;
            truncated = true;
            warnings.push_back("Акцизная марка пришла обрезанной (" + std::to_string(text.size()) +
                               " симв. вместо " + (stamp.format == 1 ? "68" : "150") +
                               ") — увеличьте максимальную длину кода в "
                               "настройках сканера");
        }
        return;
    }

    // Without a GS the text needs 16 characters, the "01" and the 14 digits of a GTIN, before it
    // is tried as GS1. If the split finds no fields, the text goes on to the digit tests below.
    if (text.find(kGs) != std::string::npos || (text.size() >= 16 && text.compare(0, 2, "01") == 0)) {
        const std::vector<AiField> fields = splitApplicationIdentifiers(text);
        if (!fields.empty()) {
            bool hasGtin = false;
            bool hasSerial = false;
            for (const AiField& f : fields) {
                if (f.ai == "01") {
                    gtin = f.value;
                    hasGtin = true;
                } else if (f.ai == "21") {
                    serial = f.value;
                    hasSerial = true;
                } else if (f.ai == "91" || f.ai == "92" || f.ai == "93") {
                    checkPart += (checkPart.empty() ? "" : "|") + f.value;
                }
            }
            // GTIN with serial means a marking code whatever the symbology identifier said. With
            // either one absent, a kind known from the identifier stands, and only an unknown one
            // becomes GS1-128.
            if (hasGtin && hasSerial) {
                kind = CodeKind::DataMatrix;
                if (checkPart.empty()) {
                    suspect = true;
                    truncated = true;
                    warnings.push_back("В коде нет проверочной части (91/92/93) — "
                                       "возможно, сканер обрезал хвост");
                }
            } else if (kind == CodeKind::Unknown) {
                kind = CodeKind::Gs1_128;
            }
            if (hasGtin && !isValidGtin(gtin)) {
                suspect = true;
                warnings.push_back("Контрольная цифра GTIN не сходится — код "
                                   "прочитан с ошибкой");
            }
            return;
        }
    }

    const bool digits = isAllDigits(text);
    if (digits) {
        const size_t n = text.size();
        const bool valid = isValidGtin(text);
        if (n == 13 && valid) {
            if (text[0] == '2') {
                kind = CodeKind::Weight;
                // In 21 12345 01234 plus check digit, the item code is 12345 and 01234 is grams,
                // giving 1.234 kg.
                itemCode = text.substr(2, 5);
                weightKg = digitsValue(std::string_view(text).substr(7, 5)) / 1000.0;
            } else {
                kind = CodeKind::Ean13;
            }
            return;
        }
        // A matching check digit outranks the symbology identifier here: the length alone picks
        // the kind.
        if (valid && (n == 8 || n == 12 || n == 14)) {
            kind = n == 8 ? CodeKind::Ean8 : n == 12 ? CodeKind::UpcA : CodeKind::Itf14;
            return;
        }
        // Valid codes of these lengths have returned already, so only a failed check digit arrives
        // here. The scan is marked suspect but still gets a kind below.
        if (n == 13 || n == 14) {
            suspect = true;
            warnings.push_back("Длина как у товарного штрихкода, но контрольная "
                               "цифра не сходится — проверьте префикс и суффикс "
                               "сканера");
        }
    }
    if (kind == CodeKind::Unknown)
        kind = CodeKind::Code128;
    // Placed last so that a long run of digits becomes a loyalty card even when the identifier
    // named another kind.
    if (digits && text.size() >= 16)
        kind = CodeKind::LoyaltyCard;
}

} // namespace scancore
