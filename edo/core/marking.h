#pragma once
// Marking codes of the national marking system (GS1 element strings) and
// transport-package codes (SSCC). Documents and scanners go through the same
// reader, so reconciliation compares codes by GTIN and serial alone.
#include <optional>
#include <string>
#include <string_view>

namespace edo {

// One read marking code: GTIN (14 digits when padded) and serial; either may
// be empty, never both.
struct MarkCode {
    std::string gtin;
    std::string serial;

    bool operator==(const MarkCode&) const = default;
};

// Reads a raw code. separator, when it holds exactly one byte, names the byte
// a scanner sends in place of GS (0x1D); empty for codes taken from documents.
// No result when nothing could be read.
std::optional<MarkCode> parseMarkingCode(const std::string& code, const std::string& separator = {});
// The same reading into out, for callers that keep many codes: true when
// something could be read; out is unspecified otherwise.
bool readMarkingCode(std::string_view code, MarkCode& out, const std::string& separator = {});

// The quick reading of a code from a document in its usual shape ("01", a
// 14-digit GTIN, "21" and the serial): its GTIN and serial as views into
// code, exactly as readMarkingCode reads them, and true; false for a code of
// any other shape, which readMarkingCode reads the long way.
bool readUsualMarkingCode(std::string_view code, std::string_view& gtin, std::string_view& serial);

// True when the code is the SSCC of a transport package (box or pallet).
bool isTransportPackageCode(const std::string& code);

} // namespace edo
