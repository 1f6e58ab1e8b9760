/*
 * Reads texts made of application identifiers and their values, with or without GS between the
 * fields. With GS present, splitApplicationIdentifiers walks the text once. Without it,
 * restoreGroupSeparators has enumerateSplits collect possible readings within set limits, rates
 * each with scoreSplit, inserts GS where the best one needs it and marks the result ambiguous when
 * a rival comes close or the search was cut. Both ways find identifiers through aiRowAt, whose
 * results index kAiRows. The GTIN and excise stamp checks stand apart from this.
 */
#include "scanner/scancore/gs1.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace scancore {

namespace {

struct AiRow {
    std::string_view ai;
    size_t fixedLength;
    size_t maxLength;
};

// aiRowAt returns fixed indices into this table, and applicationIdentifiers keeps the same order,
// so moving or inserting a row means changing the switch as well.
constexpr AiRow kAiRows[] = {
    {"01", 14, 14}, {"11", 6, 6},   {"13", 6, 6},     {"15", 6, 6},  {"17", 6, 6},
    {"20", 2, 2},   {"8005", 6, 6}, {"7003", 10, 10}, {"10", 0, 20}, {"21", 0, 20},
    {"91", 0, 90},  {"92", 0, 90},  {"93", 0, 90},
};

// The row of the AI at the position, or -1. Runs for every position the
// separator search visits, hence the switch in place of a table walk.
int aiRowAt(std::string_view text, size_t position) {
    // Checking position first keeps the subtraction from wrapping.
    if (position > text.size() || text.size() - position < 2)
        return -1;
    const std::string_view rest = text.substr(position);
    const char second = rest[1];
    switch (rest[0]) {
    case '0':
        return second == '1' ? 0 : -1;
    case '1':
        return second == '1'   ? 1
               : second == '3' ? 2
               : second == '5' ? 3
               : second == '7' ? 4
               : second == '0' ? 8
                               : -1;
    case '2':
        return second == '0' ? 5 : second == '1' ? 9 : -1;
    case '7': // no two-character AI begins with 7 or 8
        return rest.substr(0, 4) == "7003" ? 7 : -1;
    case '8':
        return rest.substr(0, 4) == "8005" ? 6 : -1;
    case '9':
        return second == '1' ? 10 : second == '2' ? 11 : second == '3' ? 12 : -1;
    default:
        return -1;
    }
}

} // namespace

const std::vector<AiSpec>& applicationIdentifiers() {
    // Built once on first use and not changed afterwards, so the spec pointers handed out in
    // AiLookup stay valid.
    static const std::vector<AiSpec> table = [] {
        std::vector<AiSpec> rows;
        for (const AiRow& row : kAiRows)
            rows.push_back({std::string(row.ai), row.fixedLength, row.maxLength});
        return rows;
    }();
    return table;
}

std::string withoutGroupSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != kGs; });
    return out;
}

bool isAllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isValidGtin(std::string_view text) {
    const size_t n = text.size();
    if (!isAllDigits(text) || (n != 8 && n != 12 && n != 13 && n != 14))
        return false;
    int sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        // Weight 3 on the digit next to the check digit, then 1, 3, ...
        const size_t fromCheck = n - 1 - i;
        sum += (text[i] - '0') * (fromCheck % 2 == 1 ? 3 : 1);
    }
    // 12345670 sums to 60, and the outer % 10 makes the expected digit 0 rather than 10.
    return (10 - sum % 10) % 10 == text[n - 1] - '0';
}

std::optional<AiLookup> lookupApplicationIdentifier(std::string_view text, size_t position) {
    const int row = aiRowAt(text, position);
    if (row < 0)
        return std::nullopt;
    return AiLookup{&applicationIdentifiers()[size_t(row)], kAiRows[row].ai.size()};
}

std::vector<AiField> splitApplicationIdentifiers(std::string_view text) {
    std::vector<AiField> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        // GS is skipped wherever a field could begin, so leading, doubled and trailing ones are
        // accepted, as is one after a fixed field.
        if (text[pos] == kGs) {
            ++pos;
            continue;
        }
        const auto ai = lookupApplicationIdentifier(text, pos);
        // One unknown identifier discards the fields already read.
        if (!ai)
            return {};
        const size_t start = pos + ai->length;
        size_t end;
        if (ai->spec->fixedLength > 0) {
            end = start + ai->spec->fixedLength;
            if (end > text.size())
                return {};
        } else {
            // find gives npos when no GS follows, and min turns that into the end of the text.
            end = std::min(text.find(kGs, start), text.size());
        }
        fields.push_back({ai->spec->ai, std::string(text.substr(start, end - start))});
        pos = end;
    }
    return fields;
}

namespace {

// Depth-first walk over the readings. The reading being built lives in
// fixed arrays (it never holds more than kMaxSplitFields + 1 fields) and is
// copied out only when it reaches the end of the text.
struct SplitSearch {
    std::string_view text;
    size_t visitBudget;
    size_t visits = 0;
    SplitEnumeration result;
    std::array<SplitCandidate::Field, kMaxSplitFields + 1> fields{};
    std::array<size_t, kMaxSplitFields + 1> gsPositions{};
    size_t fieldCount = 0;
    size_t gsCount = 0;

    // Whether a step at this depth is refused: too many readings, too many
    // fields, or no visits left. Checked before each step is taken, so that
    // a refused branch costs nothing.
    bool refused(size_t depth) {
        // walk asks with depth + 1 before it stores a field, and fieldCount equals depth on entry
        // to walk, so at most 12 of the 13 array places are filled.
        if (result.candidates.size() >= kMaxSplitCandidates || depth > kMaxSplitFields ||
            visits >= visitBudget) {
            result.cut = true;
            return true;
        }
        return false;
    }

    // Extends the current reading from pos. Each call puts fieldCount and gsCount back before it
    // returns, so the caller can try its next length on the same arrays.
    void walk(size_t pos, size_t depth) {
        ++visits;
        if (pos == text.size()) {
            result.candidates.push_back({{fields.begin(), fields.begin() + fieldCount},
                                         {gsPositions.begin(), gsPositions.begin() + gsCount}});
            return;
        }
        const int row = aiRowAt(text, pos);
        if (row < 0)
            return;
        const AiRow& ai = kAiRows[row];
        const size_t start = pos + ai.ai.size();
        const size_t remaining = text.size() - start;
        if (ai.fixedLength > 0) {
            // refused comes last, so cut is set only when a possible step was turned down, not
            // when the text itself does not fit.
            if (ai.fixedLength > remaining || !isAllDigits(text.substr(start, ai.fixedLength)) ||
                refused(depth + 1))
                return;
            fields[fieldCount++] = {ai.ai, ai.fixedLength};
            walk(start + ai.fixedLength, depth + 1);
            --fieldCount;
            return;
        }
        const size_t longest = std::min(remaining, ai.maxLength);
        // Without GS nothing marks the end of a variable value, so each length is tried, shortest
        // first; an end where no identifier follows costs one visit.
        for (size_t j = 1; j <= longest; ++j) {
            const unsigned char last = static_cast<unsigned char>(text[start + j - 1]);
            // Every longer value would contain this byte too, so the loop ends here instead of
            // going on to the next length.
            if (last < 0x21 || last > 0x7E || refused(depth + 1))
                return;
            const size_t end = start + j;
            fields[fieldCount++] = {ai.ai, j};
            // A value that reaches the end of the text needs no GS after it.
            const bool separated = end != text.size();
            if (separated)
                gsPositions[gsCount++] = end;
            walk(end, depth + 1);
            gsCount -= separated ? 1 : 0;
            --fieldCount;
        }
    }
};

bool sameAis(const SplitCandidate& a, const SplitCandidate& b) {
    // Lengths are ignored; the four-iterator form makes lists of different size unequal.
    return std::equal(
        a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(),
        [](const SplitCandidate::Field& x, const SplitCandidate::Field& y) { return x.ai == y.ai; });
}

} // namespace

SplitEnumeration enumerateSplits(std::string_view text, size_t visitBudget) {
    SplitSearch search{text, visitBudget};
    // A budget of 0 is refused here and gives no readings, with cut set.
    if (!search.refused(0))
        search.walk(0, 0);
    search.result.visits = search.visits;
    return std::move(search.result);
}

// Rates how well the value lengths fit the preferred ones; higher is better. 01 with 14 digits, 21
// with 13 characters and 93 with 4 give 15 + 30 - 3 = 42, while the same text read as 01 and a
// 19-character 21 gives 2 - 2 = 0. A repeated AI costs 40 per pair, so three of a kind cost 120.
int scoreSplit(const SplitCandidate& candidate) {
    int score = 0;
    const auto& fields = candidate.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const SplitCandidate::Field& f = fields[i];
        if (f.ai == "91")
            score += f.length == 4 ? 40 : -10;
        else if (f.ai == "92")
            score += f.length == 44 || f.length == 88 ? 40 : -10;
        else if (f.ai == "93")
            score += f.length == 4 ? 30 : -5;
        else if (f.ai == "21")
            score += f.length == 13 ? 15 : f.length == 6 || f.length == 7 ? 12 : f.length <= 20 ? 2 : 0;
        else if (f.ai == "10")
            score -= 8;
        // One pair with every earlier field of the same AI.
        for (size_t j = 0; j < i; ++j)
            score -= fields[j].ai == f.ai ? 40 : 0;
    }
    return score - int(fields.size());
}

GsRestoration restoreGroupSeparators(std::string_view text, size_t visitBudget) {
    GsRestoration result{std::string(text)};
    // 18 bytes are 01, its 14 digits and two more for another identifier; a shorter text has no
    // place for a separator.
    if (text.size() < 18 || text.substr(0, 2) != "01")
        return result;
    const SplitEnumeration found = enumerateSplits(text, visitBudget);
    if (found.candidates.empty())
        return result;
    std::vector<int> scores;
    for (const SplitCandidate& c : found.candidates)
        scores.push_back(scoreSplit(c));
    // max_element picks the first of equal scores, so a tie goes to the reading found earliest.
    const size_t bestIndex = size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
    const SplitCandidate& best = found.candidates[bestIndex];
    const int bestScore = scores[bestIndex];
    // A reading whose only variable field comes last needs no GS, so the text is returned
    // unchanged.
    if (best.gsPositions.empty())
        return result;

    bool tie = false;
    bool sameAisOtherBorders = false;
    std::optional<int> runnerUp;
    for (size_t i = 0; i < found.candidates.size(); ++i) {
        const SplitCandidate& c = found.candidates[i];
        // A position has at most one identifier, so equal separators mean the same reading, and
        // this skips best itself.
        if (c.gsPositions == best.gsPositions)
            continue;
        tie = tie || scores[i] == bestScore;
        runnerUp = std::max(runnerUp.value_or(scores[i]), scores[i]);
        // The same identifiers with other borders within 10 points count as doubt even when the
        // margin is 5 or more.
        sameAisOtherBorders = sameAisOtherBorders || (scores[i] >= bestScore - 10 && sameAis(c, best));
    }
    // Without a rival the margin is set high, which leaves a cut search as the only reason for
    // doubt.
    const int margin = runnerUp ? bestScore - *runnerUp : 1000;
    result.ambiguous = tie || sameAisOtherBorders || margin < 5 || found.cut;

    std::string repaired;
    repaired.reserve(text.size() + best.gsPositions.size());
    size_t from = 0;
    // Positions refer to the text without GS, so pieces are copied from it; inserting in place
    // would shift each later position.
    for (size_t pos : best.gsPositions) {
        repaired.append(text.substr(from, pos - from));
        repaired.push_back(kGs);
        from = pos;
    }
    repaired.append(text.substr(from));
    result.text = std::move(repaired);
    result.repaired = true;
    return result;
}

ExciseStamp parseExciseStamp(std::string_view text) {
    const bool stampBytes = std::all_of(
        text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
    const size_t n = text.size();
    // all_of is true for an empty text, hence the separate test of n.
    if (!stampBytes || n == 0)
        return {};
    if (n == 68)
        return {1, false};
    if (n == 150)
        return {2, false};
    // A length just short of a full stamp counts as truncated; below 60, from 69 to 119 and above
    // 150 there is no stamp.
    if (n >= 60 && n <= 67)
        return {1, true};
    if (n >= 120 && n <= 149)
        return {2, true};
    return {};
}

} // namespace scancore
