#pragma once
// Measures one raw frame against the code it should carry: terminator,
// symbology identifier, bytes around the code, what stands in for GS, and
// when the code did not arrive intact, how it was damaged. Judges nothing.
#include <string>
#include <string_view>

namespace scancore {

struct ReferenceCheck {
    bool matched = false;            // found unchanged, with a GS substitute, or without GS
    std::string prefix;              // before the code (or its estimated start when not matched)
    std::string suffix;              // after the code; only when matched
    std::string terminator;          // CR LF, LF, CR, TAB or empty
    std::string aimId;               // the identifier the frame began with
    bool aimMismatch = false;        // an identifier came and differs from the expected one
    bool truncated = false;          // the frame ends before the reference does
    int missing = 0;                 // bytes missing at the end when truncated
    bool gsMissing = false;          // the reference's separators did not arrive at all
    std::string gsSubstitute;        // a single byte or a function-key marker sent for GS
    bool punctuationSpoiled = false; // at least half of the differences are punctuation
    bool nonAscii = false;           // a byte of 0x80 or above (layout translation)
    int mismatchAt = -1;             // first differing byte from the start of the code
    std::string expectedByte;
    std::string receivedByte;

    bool operator==(const ReferenceCheck&) const = default;
};

// expectedAim may be empty. Never fails; an empty frame simply matches nothing.
ReferenceCheck checkAgainstReference(std::string_view reference, std::string_view raw,
                                     std::string_view expectedAim);

// "\r\n", "\n", "\r" or "\t" as the text ends, else empty.
std::string detectTerminator(std::string_view text);

// The frame without its terminator and, when at least four bytes remain and
// begin with "]", without its three-byte symbology identifier.
std::string_view frameBody(std::string_view raw, std::string* terminator = nullptr,
                           std::string* aimId = nullptr);

} // namespace scancore
