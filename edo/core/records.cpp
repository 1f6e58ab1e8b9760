/*
 * Converts check modes and resolutions between stored numbers and words, builds fallback item
 * names and classifies certificates. Unknown input falls back to a default, so nothing here
 * reports an error.
 */
#include "edo/core/records.h"

#include "edo/core/dates.h"

namespace edo {

std::string checkModeName(int mode) {
    switch (mode) {
    case 0:
        return "none";
    case 2:
        return "full";
    default:
        return "sampling";
    }
}

// Any unrecognised word, the empty one included, gives 1, mirroring the default branch of
// checkModeName.
int parseCheckMode(const std::string& text) {
    if (text == "none")
        return 0;
    if (text == "full")
        return 2;
    return 1;
}

namespace {
const char* const kResolutionWords[] = {"none",        "accept_as_is",          "accept_with_remark",
                                        "request_ukd", "request_corrected_upd", "reject"};
}

std::string resolutionName(int resolution) {
    if (resolution >= 1 && resolution <= 5)
        return kResolutionWords[resolution];
    return "none";
}

int parseResolution(const std::string& text) {
    // Starts at 1 because "none" and unknown words both end as 0.
    for (int i = 1; i <= 5; ++i) {
        if (text == kResolutionWords[i])
            return i;
    }
    return 0;
}

std::string unnamedItemName(const std::string& gtin, const std::string& origin) {
    if (!gtin.empty())
        return "Товар " + gtin;
    return origin.empty() ? std::string("Товар без наименования") : "Товар " + origin;
}

bool CertificateInfo::isExpired() const {
    // A validTo of 0 is unknown, so it never counts as expired.
    return validTo > 0 && validTo < now();
}

int CertificateInfo::ownerKind() const {
    // Tested first: a sole proprietor's number outweighs any organisation fields.
    if (!ogrnip.empty())
        return 0;
    if (!innLe.empty() || !ogrn.empty())
        return 1;
    if (!organization.empty())
        return 1;
    return 2;
}

} // namespace edo
