/*
 * Compares a received frame with the code it should carry and describes the result in one
 * ReferenceCheck. checkAgainstReference strips the ending and the identifier through frameBody,
 * then tries looser and looser matches: the reference unchanged, with another byte or marker
 * standing for GS, and without GS. The first match returns at once with the bytes around it. When
 * all fail, it estimates where the code began and measures what was cut off or changed from there.
 */
#include "scanner/scancore/reference_check.h"

#include <algorithm>
#include <vector>

#include "scanner/scancore/function_keys.h"
#include "scanner/scancore/gs1.h"

namespace scancore {

namespace {

// Every occurrence, left to right, replaced by one GS.
std::string substituted(std::string_view text, std::string_view what) {
    std::string out;
    size_t from = 0;
    // The text to replace must not be empty: find would return the same place again and the loop
    // would not end.
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
        out.append(text.substr(from, at - from));
        out.push_back(kGs);
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

bool isPunctuation(unsigned char c) {
    return c > 0x20 && c < 0x80 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
           !(c >= 'A' && c <= 'Z');
}

// For a match by GS substitute, body is the copy with GS put in, so prefix and suffix show GS too
// where the frame had the substitute.
void matchAround(ReferenceCheck& check, std::string_view body, size_t at, size_t length) {
    check.matched = true;
    check.prefix = body.substr(0, at);
    check.suffix = body.substr(at + length);
}

} // namespace

std::string detectTerminator(std::string_view text) {
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
        return "\r\n";
    if (text.empty())
        return {};
    switch (text.back()) {
    case '\n':
        return "\n";
    case '\r':
        return "\r";
    case '\t':
        return "\t";
    default:
        return {};
    }
}

// The result points into raw, which must outlive it. terminator is overwritten on each call, aimId
// only when an identifier is cut off.
std::string_view frameBody(std::string_view raw, std::string* terminator, std::string* aimId) {
    const std::string ending = detectTerminator(raw);
    std::string_view body = raw.substr(0, raw.size() - ending.size());
    if (terminator)
        *terminator = ending;
    if (body.size() >= 4 && body[0] == ']') {
        if (aimId)
            *aimId = body.substr(0, 3);
        body.remove_prefix(3);
    }
    return body;
}

ReferenceCheck checkAgainstReference(std::string_view reference, std::string_view raw,
                                     std::string_view expectedAim) {
    ReferenceCheck check;
    const std::string_view body = frameBody(raw, &check.terminator, &check.aimId);
    check.aimMismatch = !check.aimId.empty() && !expectedAim.empty() && expectedAim != check.aimId;
    check.nonAscii =
        std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });

    if (const size_t at = body.find(reference); at != std::string_view::npos) {
        matchAround(check, body, at, reference.size());
        return check;
    }
    const std::string referenceNoGs = withoutGroupSeparators(reference);
    if (reference.find(kGs) != std::string_view::npos) {
        std::vector<std::string> candidates;
        size_t len = 0;
        for (size_t at = findFunctionKeyMarker(body, 0, &len); at != std::string_view::npos;
             at = findFunctionKeyMarker(body, at + len, &len)) {
            const std::string marker(body.substr(at, len));
            if (std::find(candidates.begin(), candidates.end(), marker) == candidates.end())
                candidates.push_back(marker);
        }
        for (const char c : {'\x1E', '\x1F', '\x1C', '|', '^', '~', '#', '$', '@', ']'})
            candidates.emplace_back(1, c);
        for (const std::string& candidate : candidates) {
            if (body.find(candidate) == std::string_view::npos)
                continue;
            // The candidate is replaced everywhere, also where it is data: for the reference A^B
            // GS C, a frame A^B^C becomes A GS B GS C and does not match by way of ^.
            const std::string copy = substituted(body, candidate);
            if (const size_t at = copy.find(reference); at != std::string::npos) {
                check.gsSubstitute = candidate;
                matchAround(check, copy, at, reference.size());
                return check;
            }
        }
        if (const size_t at = body.find(referenceNoGs); at != std::string_view::npos) {
            check.gsMissing = true;
            matchAround(check, body, at, referenceNoGs.size());
            return check;
        }
    }

    // No match: what kind of damage is it?
    std::string text(body);
    size_t len = 0;
    if (const size_t first = findFunctionKeyMarker(text, 0, &len); first != std::string::npos) {
        check.gsSubstitute = text.substr(first, len);
        // The marker has shrunk to one byte, so the search goes on right after it.
        for (size_t at = first; at != std::string::npos; at = findFunctionKeyMarker(text, at + 1, &len))
            text.replace(at, len, 1, kGs);
    }
    // The first four bytes of the reference show where the code begins; when they did not arrive,
    // the whole body is measured from its first byte.
    const size_t start = text.find(reference.substr(0, 4));
    const size_t split = start == std::string::npos ? 0 : start;
    check.prefix = text.substr(0, split);
    const std::string_view rest = std::string_view(text).substr(split);

    // An empty rest counts as a beginning too: an empty frame against 31 bytes is truncated with
    // 31 missing.
    const auto beginsWithRest = [&rest](std::string_view whole) {
        return rest.size() < whole.size() && whole.substr(0, rest.size()) == rest;
    };
    if (beginsWithRest(reference)) {
        check.truncated = true;
        check.missing = int(reference.size() - rest.size());
        return check;
    }
    if (beginsWithRest(referenceNoGs)) {
        check.truncated = true;
        check.gsMissing = true;
        check.missing = int(referenceNoGs.size() - rest.size());
        return check;
    }
    // A rest exactly as long as the reference without GS is compared with that one; against the
    // full reference, each byte after a lost separator would be shifted and count as different.
    const bool againstNoGs = rest.size() == referenceNoGs.size();
    const std::string_view target = againstNoGs ? std::string_view(referenceNoGs) : reference;
    check.gsMissing = againstNoGs && referenceNoGs.size() != reference.size();
    int mismatches = 0;
    int punctuation = 0;
    const size_t common = std::min(rest.size(), target.size());
    for (size_t i = 0; i < common; ++i) {
        if (rest[i] == target[i])
            continue;
        if (mismatches++ == 0) {
            // Counts from the estimated start of the code, in the target chosen above, which may
            // be the reference without GS.
            check.mismatchAt = int(i);
            check.expectedByte = target.substr(i, 1);
            check.receivedByte = rest.substr(i, 1);
        }
        if (isPunctuation(static_cast<unsigned char>(target[i])))
            ++punctuation;
    }
    if (rest.size() < target.size()) {
        check.truncated = true;
        check.missing = int(target.size() - rest.size());
    }
    // With 3 differences, 2 of them at expected punctuation, 3 <= 4 holds; with only 1 of them, 3
    // <= 2 does not.
    check.punctuationSpoiled = mismatches > 0 && mismatches <= 2 * punctuation;
    return check;
}

} // namespace scancore
