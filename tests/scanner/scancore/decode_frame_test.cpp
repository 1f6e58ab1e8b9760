/*
 * Checks how a raw scanner frame and a scanner profile become a ScanEvent through decodeFrame. The
 * first test feeds frames through the removal steps: line end or terminator, prefix, suffix, AIM
 * identifier, then the conversion of substitutes and function keys to GS, and last the restoration
 * of lost separators. The second test looks only at restoration: which flags it raises and which
 * warning it gives. Both are tables with a fresh call per row, so no row depends on another.
 */
#include "scanner/scancore/decode_frame.h"

#include <gtest/gtest.h>

#include "scancore_test_support.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

// Both texts must equal those of decodeFrame byte for byte, since the test compares the whole list
// of warnings.
const std::string kRepairedWarning =
    "Разделитель GS не передан сканером — границы полей восстановлены по структуре кода";
// Takes the place of the text above when the borders are a guess; the two are not given together.
const std::string kGuessWarning =
    "Разделитель GS не передан сканером, и код допускает несколько разборов — границы полей расставлены "
    "ПРЕДПОЛОЖИТЕЛЬНО. Сверьте код с упаковкой или включите передачу GS в сканере";

// The profile fields that the rows vary, in an order that allows short initialisers: {"", "PRE"}
// sets only the prefix, and what is left out stays empty or false.
struct Framing {
    std::string terminator, prefix, suffix, gsSubstitute;
    bool gsMissing = false;
};

} // namespace

TEST(DecodeFrame, FramingIsRemovedStepByStep) {
    const std::string code = "01" + kGtin + "21ABC";
    const std::string longCode = testCode(3).payload;
    // A terminator is removed once if the frame ends with it, and nothing more is cut; otherwise
    // all trailing CR and LF go. Substitutes are replaced from left to right without overlap, so
    // "A~~~B" with "~~" keeps its third tilde. Function keys at the ends are dropped and one
    // between fields becomes GS. The kind does not need an identifier: several rows without one
    // still expect DataMatrix.
    const struct {
        std::string name;
        Framing profile;
        std::string frame;
        std::string text;
        std::string aimId;
        CodeKind kind;
    } cases[] = {
        {"CR LF without a terminator", {}, "ABCD\r\n", "ABCD", "", CodeKind::Code128},
        {"every trailing CR and LF", {}, "ABCD\n\r\n", "ABCD", "", CodeKind::Code128},
        {"terminator removed once", {"\t"}, "ABCD\t", "ABCD", "", CodeKind::Code128},
        {"not ending with the terminator", {"\t"}, "ABCD\t\r", "ABCD\t", "", CodeKind::Code128},
        {"terminator CR LF only once", {"\r\n"}, "ABCD\r\n\r\n", "ABCD\r\n", "", CodeKind::Code128},
        {"prefix absent", {"", "PRE"}, "XABCD\r", "XABCD", "", CodeKind::Code128},
        {"prefix present", {"", "PRE"}, "PREABCD\r", "ABCD", "", CodeKind::Code128},
        {"suffix only at the end", {"", "", "SUF"}, "SUFABCD\r", "SUFABCD", "", CodeKind::Code128},
        {"suffix at the end", {"", "", "SUF"}, "ABCDSUF\r", "ABCD", "", CodeKind::Code128},
        {"terminator, prefix, suffix, identifier",
         {"\t", "P", "S"},
         "P]E04600000000008S\t",
         "4600000000008",
         "]E0",
         CodeKind::Ean13},
        {"identifier before a marking code",
         {},
         "]d2" + code + GS + "93abcd\r\n",
         code + GS + "93abcd",
         "]d2",
         CodeKind::DataMatrix},
        {"identifier alone is data", {}, "]C1\r", "]C1", "", CodeKind::Code128},
        {"GS substitute", {"", "", "", "<GS>"}, "AB<GS>CD<GS>", "AB" + GS + "CD" + GS, "", CodeKind::Code128},
        {"GS substitute continues after each replacement",
         {"", "", "", "~~"},
         "A~~~B",
         "A" + GS + "~B",
         "",
         CodeKind::Code128},
        {"adjacent one-byte substitutes",
         {"", "", "", "|"},
         "A||B|",
         "A" + GS + GS + "B" + GS,
         "",
         CodeKind::Code128},
        {"adjacent two-byte substitutes",
         {"", "", "", "~~"},
         "A~~~~B",
         "A" + GS + GS + "B",
         "",
         CodeKind::Code128},
        {"identifier before the substitute",
         {"", "", "", "]"},
         "]d2" + code + "]93abcd",
         code + GS + "93abcd",
         "]d2",
         CodeKind::DataMatrix},
        {"function keys at start, between fields and at end",
         {},
         F8 + code + F8 + "93abcd" + F8 + "\r",
         code + GS + "93abcd",
         "",
         CodeKind::DataMatrix},
        {"several leading and trailing function keys",
         {},
         F8 + ESC + "[F12]" + "ABCD" + F8 + F8,
         "ABCD",
         "",
         CodeKind::Code128},
        {"three digits make no function key",
         {},
         "AB" + ESC + "[F123]CD",
         "AB" + ESC + "[F123]CD",
         "",
         CodeKind::Code128},
        {"no digits make no function key", {}, ESC + "[F]ABCD", ESC + "[F]ABCD", "", CodeKind::Code128},
        {"GS restored by structure",
         {"", "", "", "", true},
         withoutGs(longCode) + "\r",
         longCode,
         "",
         CodeKind::DataMatrix},
        {"no restoration when a GS came",
         {"", "", "", "", true},
         code + GS + "93abcd",
         code + GS + "93abcd",
         "",
         CodeKind::DataMatrix},
        {"no restoration of 17 bytes",
         {"", "", "", "", true},
         "01" + kGtin + "A",
         "01" + kGtin + "A",
         "",
         CodeKind::Code128},
        {"no restoration without 01",
         {"", "", "", "", true},
         "21ABCDEFGHIJKLM91EE10",
         "21ABCDEFGHIJKLM91EE10",
         "",
         CodeKind::Code128},
        {"empty frame", {}, "", "", "", CodeKind::Unknown},
        {"only line ends", {}, "\r\n", "", "", CodeKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so no setting carries over; fields not copied here keep their
        // defaults.
        ScannerProfile profile;
        profile.terminator = c.profile.terminator;
        profile.prefix = c.profile.prefix;
        profile.suffix = c.profile.suffix;
        profile.gsSubstitute = c.profile.gsSubstitute;
        profile.gsMissing = c.profile.gsMissing;
        const ScanEvent e = decodeFrame(profile, c.frame, "/dev/input/event7");
        EXPECT_EQ(shown(e.text), shown(c.text));
        EXPECT_EQ(e.aimId, c.aimId);
        EXPECT_EQ(e.kind, c.kind);
        // The device name passes through unchanged, also for an empty frame.
        EXPECT_EQ(e.device, "/dev/input/event7");
    }
}

// gsMissing is on throughout, yet restoration acts only where the structure asks for it. A clear
// reading sets gsRepaired alone; an uncertain one also sets gsGuess and suspect.
TEST(DecodeFrame, RestorationFlagsAndWarnings) {
    ScannerProfile profile;
    profile.gsMissing = true;
    // Ends with the 21 that opens the serial number, a field of variable length. Its end is
    // therefore what has to be found when the GS is lost.
    const std::string head = "01" + kGtin + "21";
    const std::string tail = "91EE10"
                             "92dGVzdC1jcnlwdG8tdGFpbC00NC1jaGFycy1sb25nISE=";
    // In the ambiguous row the serial itself contains 91 and 92, so the field could end at more
    // than one place. The date after 17 has a fixed length of six digits and needs no separator,
    // so that frame stays without flags.
    const struct {
        std::string name;
        std::string frame;
        bool repaired, guess, suspect;
        std::vector<std::string> warnings;
    } cases[] = {
        {"unambiguous", head + "ABCDEFGHIJKLM" + tail, true, false, false, {kRepairedWarning}},
        {"ambiguous", head + "ABC91DE91FG92" + tail, true, true, true, {kGuessWarning}},
        {"cut short", "01" + kGtin + repeat("10", 40), true, true, true, {kGuessWarning}},
        {"no GS needed", "01" + kGtin + "17260101", false, false, false, {}},
        {"no reading", "01" + kGtin + "99abcd", false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanEvent e = decodeFrame(profile, c.frame, "d");
        EXPECT_EQ(e.gsRepaired, c.repaired);
        EXPECT_EQ(e.gsGuess, c.guess);
        EXPECT_EQ(e.suspect, c.suspect);
        // Compares the full list, so an additional warning fails as well as a missing one.
        EXPECT_EQ(e.warnings, c.warnings);
    }
}
