/*
 * Peels one raw frame from the outside in and returns a classified event. A working copy loses its
 * terminator, then prefix and suffix, then a leading three-character identifier, which moves to
 * aimId; in what is left, GS substitutes and inner function key markers become GS. Only a text
 * that still has no GS goes to restoreGroupSeparators, and only when the profile asks for it. The
 * order matters, since the edge steps expect their piece at the very start or end of what the
 * earlier steps left.
 */
#include "scanner/scancore/decode_frame.h"

#include "scanner/scancore/function_keys.h"
#include "scanner/scancore/gs1.h"

namespace scancore {

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
    // The size test comes first because a longer tail would make the subtraction wrap and substr
    // throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Function keys: those at the very start and the very end go, those between
// fields stand for GS.
void replaceFunctionKeys(std::string& text) {
    size_t len = 0;
    while (findFunctionKeyMarker(text, 0, &len) == 0)
        text.erase(0, len);
    // Markers are 5 or 6 bytes long, so each round finds the last one by searching from the front
    // and drops it if it ends the text; several trailing keys take several rounds.
    for (;;) {
        size_t last = std::string::npos;
        size_t lastLen = 0;
        for (size_t pos = findFunctionKeyMarker(text, 0, &len); pos != std::string::npos;
             pos = findFunctionKeyMarker(text, pos + len, &len)) {
            last = pos;
            lastLen = len;
        }
        if (last == std::string::npos || last + lastLen != text.size())
            break;
        text.erase(last);
    }
    // pos + 1 steps over the GS just written; two adjacent markers give two GS.
    for (size_t pos = findFunctionKeyMarker(text, 0, &len); pos != std::string::npos;
         pos = findFunctionKeyMarker(text, pos + 1, &len))
        text.replace(pos, len, 1, kGs);
}

} // namespace

ScanEvent decodeFrame(const ScannerProfile& profile, std::string_view frame, std::string_view device) {
    ScanEvent event;
    event.device = device;
    std::string text(frame);

    if (!profile.terminator.empty() && endsWith(text, profile.terminator)) {
        text.erase(text.size() - profile.terminator.size());
    } else {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
    }
    if (!profile.prefix.empty() && startsWith(text, profile.prefix))
        text.erase(0, profile.prefix.size());
    if (!profile.suffix.empty() && endsWith(text, profile.suffix))
        text.erase(text.size() - profile.suffix.size());
    // At least one byte must follow the identifier, so a bare "]d2" stays as text.
    if (text.size() >= 4 && text[0] == ']') {
        event.aimId = text.substr(0, 3);
        text.erase(0, 3);
    }
    if (!profile.gsSubstitute.empty()) {
        // Searching on from pos + 1 keeps a substitute that is itself GS from being found again
        // forever.
        for (size_t pos = text.find(profile.gsSubstitute); pos != std::string::npos;
             pos = text.find(profile.gsSubstitute, pos + 1))
            text.replace(pos, profile.gsSubstitute.size(), 1, kGs);
    }
    replaceFunctionKeys(text);

    if (profile.gsMissing && text.find(kGs) == std::string::npos) {
        GsRestoration restored = restoreGroupSeparators(text);
        if (restored.repaired) {
            event.gsRepaired = true;
            event.gsGuess = restored.ambiguous;
            if (restored.ambiguous) {
                event.suspect = true;
                event.warnings.push_back("Разделитель GS не передан сканером, и код "
                                         "допускает несколько разборов — границы полей "
                                         "расставлены ПРЕДПОЛОЖИТЕЛЬНО. Сверьте код с "
                                         "упаковкой или включите передачу GS в сканере");
            } else {
                event.warnings.push_back("Разделитель GS не передан сканером — границы "
                                         "полей восстановлены по структуре кода");
            }
            text = std::move(restored.text);
        }
    }
    event.text = std::move(text);
    event.classify();
    return event;
}

} // namespace scancore
