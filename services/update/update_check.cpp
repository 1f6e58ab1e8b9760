/*
 * Runs the update check as a chain in which each step works on what the earlier ones produced, and
 * the first failure ends it with its reason in the result.
 */
#include "services/update/update_check.h"

#include "services/update/feed.h"

namespace brevanta::services::update {

CheckResult checkForUpdate(const std::string& feedText, const std::string& currentVersion,
                           const std::string& keyHex, TransferStop* stop) {
    CheckResult result;
    const Feed feed(feedText);
    std::string manifestBytes;
    std::string signature;
    // The order matters: the signature is checked before parsing, so bytes that fail it never
    // reach the parser.
    if (!feed.fetch("manifest.json", manifestBytes, result.error, stop) ||
        !feed.fetch("manifest.sig", signature, result.error, stop) ||
        !verifyManifestSignature(manifestBytes, signature, keyHex, result.error) ||
        !parseManifest(manifestBytes, result.manifest, result.error))
        return result;
    result.ok = true;
    result.available = compareVersions(result.manifest.version, currentVersion) == 1;
    const std::string& minVersion = result.manifest.minVersion;
    // Running 1.0 with release 3.0 and minimum 2.0: the release is newer, yet it is withdrawn,
    // while ok stays true.
    if (result.available && !minVersion.empty() && compareVersions(currentVersion, minVersion) == -1) {
        result.available = false;
        result.error = "версия " + result.manifest.version + " ставится только поверх " + minVersion +
                       " и новее — нужна промежуточная установка";
    }
    return result;
}

} // namespace brevanta::services::update
