#pragma once
// One check of an update feed: both feed files read, the signature proven
// over the exact manifest bytes, the manifest parsed, and the release
// compared with the running version and its minimum-version gate.
#include "services/update/feed.h"
#include "services/update/manifest.h"

#include <string>

namespace brevanta::services::update {

struct CheckResult {
    bool ok = false;        // files read, signature holds, manifest valid
    bool available = false; // ok, newer than the running version, the gate passed
    Manifest manifest;      // filled only when ok
    std::string error;      // why not ok; with ok, empty or the gate's refusal
};

// `stop` ends the check's web requests from another thread.
CheckResult checkForUpdate(const std::string& feedText, const std::string& currentVersion,
                           const std::string& keyHex, TransferStop* stop = nullptr);

// The build's release key (64 hexadecimal digits), or an empty text for a
// build made without one: such a build never accepts a manifest.
std::string releaseKeyHex();

} // namespace brevanta::services::update
