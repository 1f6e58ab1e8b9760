#pragma once
// One raw frame into one classified scan: the scanner's framing (terminator,
// prefix, suffix, symbology identifier, GS substitute, function keys) is
// removed, dropped group separators are restored when the profile says the
// scanner drops them, and the result is classified.
#include <string_view>

#include "scanner/scancore/scan_event.h"
#include "scanner/scancore/scanner_profile.h"

namespace scancore {

// Reads the profile's terminator, prefix, suffix, gsSubstitute and gsMissing
// only. Never fails: an empty or unrecognisable frame gives kind 0 or 6.
ScanEvent decodeFrame(const ScannerProfile& profile, std::string_view frame, std::string_view device);

} // namespace scancore
