/*
 * Encodes text as a Code 128 symbol, one row of dark and light modules. code128Values() chooses
 * the code sets and produces the symbol values with their check value and stop; encodeCode128()
 * then widens each value into its bars and spaces. An empty value list carries a failure from the
 * first to the second.
 */
#include "scanner/scancore/barcode_encoders.h"

namespace scancore {

namespace {

constexpr int kStartB = 104;
constexpr int kStartC = 105;
constexpr int kCodeB = 100;
constexpr int kCodeC = 99;
constexpr int kFnc1 = 102;
constexpr int kStop = 106;

// Bar and space widths of every symbol value, dark first; the stop carries
// its final two-module bar.
constexpr const char* kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213",  "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221",  "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313",  "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321",  "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121",  "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421",  "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114",  "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212",  "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311",  "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

size_t digitRun(std::string_view text, size_t pos) {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - pos;
}

} // namespace

std::vector<int> code128Values(std::string_view payload, bool gs1) {
    if (payload.empty())
        return {};
    // Set C packs two digits into one value, so it is chosen from the start when at least four
    // digits lead.
    bool setC = digitRun(payload, 0) >= 4;
    std::vector<int> values{setC ? kStartC : kStartB};
    if (gs1)
        values.push_back(kFnc1);
    for (size_t pos = 0; pos < payload.size();) {
        const unsigned char c = static_cast<unsigned char>(payload[pos]);
        if (c == 0x1D) {
            values.push_back(kFnc1);
            ++pos;
        } else if (setC) {
            if (digitRun(payload, pos) >= 2) {
                values.push_back((payload[pos] - '0') * 10 + (payload[pos + 1] - '0'));
                pos += 2;
            } else {
                // Switching sets consumes no payload; the next pass encodes the same character in
                // set B. From "12345" come 12, 34, the switch, then 21 for the last digit.
                values.push_back(kCodeB);
                setC = false;
            }
        } else if (digitRun(payload, pos) >= 6) {
            values.push_back(kCodeC);
            setC = true;
        } else if (c >= 32 && c <= 126) {
            values.push_back(c - 32);
            ++pos;
        } else {
            // Control bytes other than GS, and bytes from 127 up, fail the whole payload rather
            // than being dropped.
            return {};
        }
    }
    // The start value counts once and each later value is multiplied by its position. For "1234"
    // that is 105 + 1 × 12 + 2 × 34 = 185, and 185 mod 103 gives 82.
    int check = values[0];
    for (size_t i = 1; i < values.size(); ++i)
        check = (check + int(i) * values[i]) % 103;
    values.push_back(check);
    values.push_back(kStop);
    return values;
}

BarcodeMatrix encodeCode128(std::string_view payload, bool gs1) {
    const std::vector<int> values = code128Values(payload, gs1);
    if (values.empty())
        return {};
    BarcodeMatrix m;
    // Each value takes 11 modules and the stop 13, which the added 2 covers: the five values of
    // "1234" make 57.
    m.width = int(values.size()) * 11 + 2;
    m.height = 1;
    m.modules.reserve(size_t(m.width));
    for (int value : values) {
        uint8_t dark = 1;
        // Every pattern starts dark. Six widths end on a light space, so the next symbol can start
        // dark again; the stop's seventh width ends it dark.
        for (const char* w = kPatterns[value]; *w; ++w, dark ^= 1)
            m.modules.insert(m.modules.end(), size_t(*w - '0'), dark);
    }
    return m;
}

} // namespace scancore
