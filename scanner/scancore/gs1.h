#pragma once
// GS1 element strings: the application identifiers a marking code uses,
// splitting, restoring group separators a scanner dropped, GTIN check digits
// and excise stamps. Pure computation on byte strings; GS is 0x1D.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scancore {

inline constexpr char kGs = 0x1D;

struct AiSpec {
    std::string ai;
    size_t fixedLength = 0; // 0 for a variable field
    size_t maxLength = 0;
};

struct AiLookup {
    const AiSpec* spec = nullptr;
    size_t length = 0; // bytes of the AI itself
};

struct AiField {
    std::string ai;
    std::string value;
};

// One way to read a text without group separators.
struct SplitCandidate {
    struct Field {
        std::string_view ai; // refers to the constant AI table or a literal
        size_t length = 0;   // of the value
    };
    std::vector<Field> fields;
    std::vector<size_t> gsPositions; // ascending; where a GS has to be inserted
};

struct SplitEnumeration {
    std::vector<SplitCandidate> candidates;
    bool cut = false;  // the search was cut short
    size_t visits = 0; // positions visited
};

struct GsRestoration {
    std::string text; // with the restored separators, or the input unchanged
    bool repaired = false;
    bool ambiguous = false;
};

struct ExciseStamp {
    int format = 0; // 0 no stamp, 1 the 68-character stamp, 2 the 150-character stamp
    bool truncated = false;
};

// Limits of the search for readings without separators: collected readings,
// fields per reading, and positions visited. The last one keeps long frames
// from exploring dead ends without end: a search that reaches it counts as
// cut short, like one that reaches the other two.
inline constexpr size_t kMaxSplitCandidates = 64;
inline constexpr size_t kMaxSplitFields = 12;
inline constexpr size_t kSplitVisitBudget = 20000;

// The 13 application identifiers known here.
const std::vector<AiSpec>& applicationIdentifiers();

// The text with every GS removed.
std::string withoutGroupSeparators(std::string_view text);

// True for a non-empty text of ASCII digits only.
bool isAllDigits(std::string_view text);
// 8, 12, 13 or 14 digits whose last one is the GS1 mod-10 check digit.
bool isValidGtin(std::string_view text);

std::optional<AiLookup> lookupApplicationIdentifier(std::string_view text, size_t position);
// Empty when the text is no valid element string.
std::vector<AiField> splitApplicationIdentifiers(std::string_view text);
// Every structurally possible reading of a text without GS, depth first.
SplitEnumeration enumerateSplits(std::string_view text, size_t visitBudget = kSplitVisitBudget);
int scoreSplit(const SplitCandidate& candidate);
GsRestoration restoreGroupSeparators(std::string_view text, size_t visitBudget = kSplitVisitBudget);
ExciseStamp parseExciseStamp(std::string_view text);

} // namespace scancore
