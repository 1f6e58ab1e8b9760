/*
 * Turns the digits of an in-store barcode into an item code with a mass or a price, and rewrites a
 * scan map to match. applyWeightRules filters the scans, then asks isPlain and decode; decode
 * takes the first usable rule and cuts the code by position: prefix, item code, value. Nothing is
 * kept between calls.
 */
#include "scanner/weight_barcode_rules.h"

#include "scanner/scanner_bridge.h"

namespace brevanta::app {

std::vector<WeightBarcodeRule> WeightBarcodeRules::defaultRules() {
    // Order matters: both rules list 23, so while the mass rule is enabled it wins that prefix.
    return {
        {QStringLiteral("Код товара и масса"),
         {"20", "22", "23", "24", "25", "26", "27", "28", "29"},
         5,
         5,
         WeightBarcodeRule::Grams,
         true},
        {QStringLiteral("Код товара и цена"), {"23"}, 5, 5, WeightBarcodeRule::PriceKopecks, false},
    };
}

bool WeightBarcodeRule::matches(const std::string& code) const {
    for (const std::string& prefix : prefixes) {
        // A code shorter than the prefix simply compares unequal. An empty prefix would match
        // every code, so it is passed over.
        if (!prefix.empty() && code.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

bool WeightBarcodeRules::isPlain(const std::string& code) const {
    return !plainPrefix.empty() && code.compare(0, plainPrefix.size(), plainPrefix) == 0;
}

WeightBarcodeMatch WeightBarcodeRules::decode(const std::string& code) const {
    if (!isAllDigits(code) || isPlain(code))
        return {};
    for (const WeightBarcodeRule& rule : rules) {
        if (!rule.enabled || rule.prefixes.empty() || !rule.matches(code) || rule.itemCodeLength <= 0 ||
            rule.valueLength <= 0)
            continue;
        const size_t p = rule.prefixes.front().size();
        const size_t itemLength = size_t(rule.itemCodeLength);
        const size_t valueLength = size_t(rule.valueLength);
        // Keeps both substr calls in range; a code too short for this rule may still fit a later
        // one.
        if (code.size() < p + itemLength + valueLength)
            continue;
        WeightBarcodeMatch match;
        match.matched = true;
        match.itemCode = code.substr(p, itemLength);
        // A long value only has to stay finite: it saturates.
        int64_t value = 0;
        // The bound leaves room for one more digit up to 9; once saturated, the value stays at
        // INT64_MAX.
        for (char d : code.substr(p + itemLength, valueLength))
            value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (d - '0');
        // With the default mass rule, 2212345012345 gives item 12345 and value 01234, hence 1.234
        // kg; the last 5 is ignored.
        if (rule.valueKind == WeightBarcodeRule::Grams)
            match.weightKg = double(value) / 1000;
        else if (rule.valueKind == WeightBarcodeRule::TensOfGrams)
            match.weightKg = double(value) / 100;
        else if (rule.valueKind == WeightBarcodeRule::PriceKopecks)
            match.priceKop = value;
        return match;
    }
    return {};
}

void applyWeightRules(const WeightBarcodeRules& rules, QVariantMap& scan) {
    const QString kind = scan.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("plain") && kind != QLatin1String("weight"))
        return;
    const std::string data = scan.value(QStringLiteral("data")).toString().toUtf8().toStdString();
    if (data.size() != 13)
        return;
    const auto makePlain = [&scan] {
        scan.insert(QStringLiteral("kind"), QStringLiteral("plain"));
        scan.insert(QStringLiteral("itemCode"), QString());
        scan.insert(QStringLiteral("weightKg"), 0.0);
    };
    // Checked apart from decode so that a scan already marked as weight loses its item code and
    // mass here.
    if (rules.isPlain(data)) {
        makePlain();
        return;
    }
    const WeightBarcodeMatch match = rules.decode(data);
    if (match.matched) {
        scan.insert(QStringLiteral("kind"), QStringLiteral("weight"));
        scan.insert(QStringLiteral("itemCode"), QString::fromStdString(match.itemCode));
        scan.insert(QStringLiteral("weightKg"), match.weightKg);
        if (match.priceKop >= 0)
            scan.insert(QStringLiteral("priceKop"), qint64(match.priceKop));
    } else if (kind == QLatin1String("weight")) {
        // No rule confirms the earlier weight verdict, so it is withdrawn; an unmatched plain scan
        // stays untouched.
        makePlain();
    }
}

} // namespace brevanta::app
