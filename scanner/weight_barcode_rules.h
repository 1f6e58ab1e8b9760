#pragma once
// In-store EAN-13 codes of weighed goods: the rules that read an item code
// and a mass (or a price) from their digits, and the re-judging of a scan
// map by them just before the scanner object hands it out.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <vector>

namespace brevanta::app {

struct WeightBarcodeRule {
    enum ValueKind { Grams = 0, TensOfGrams = 1, PriceKopecks = 2 };

    QString title;
    std::vector<std::string> prefixes; // all of one length
    int itemCodeLength = 0;            // digits right after the prefix
    int valueLength = 0;               // digits right after the item code
    int valueKind = Grams;
    bool enabled = false;

    // One of the non-empty prefixes begins the code.
    bool matches(const std::string& code) const;
};

struct WeightBarcodeMatch {
    bool matched = false;
    std::string itemCode;
    double weightKg = 0;
    int64_t priceKop = -1; // -1: no price
};

// The fixed rule set; nothing reads rules from a file or a setting.
struct WeightBarcodeRules {
    std::string plainPrefix = "21"; // 13-digit codes beginning with it are never weight codes
    std::vector<WeightBarcodeRule> rules = defaultRules();

    static std::vector<WeightBarcodeRule> defaultRules();

    bool isPlain(const std::string& code) const;
    // The first enabled rule that fits decides; the check digit is not read.
    WeightBarcodeMatch decode(const std::string& code) const;
};

// Re-judges a "plain" or "weight" scan map whose data has 13 bytes: its
// kind, itemCode, weightKg and priceKop follow the rules; kindName stays.
void applyWeightRules(const WeightBarcodeRules& rules, QVariantMap& scan);

} // namespace brevanta::app
