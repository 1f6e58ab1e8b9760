/*
 * Compares received frames with a reference code and checks the whole resulting record, not just
 * whether they matched. Each row of the main table supplies a reference, a raw frame, the
 * identifier expected and a function that fills a fresh ReferenceCheck; checkAgainstReference must
 * then return an equal record. The damaged frames are derived from shared test codes by cutting
 * them, dropping or replacing GS, or changing bytes. A second test covers the splitting of a frame
 * into terminator, identifier and body on its own.
 */
#include "scanner/scancore/reference_check.h"

#include <gtest/gtest.h>

#include "scancore_test_support.h"

using namespace scancore;
using namespace scancore::testing;

namespace scancore {

// GoogleTest finds this overload through the namespace of its argument, so it has to sit directly
// in scancore and not in the unnamed namespace below. A field left out here could fail a
// comparison without appearing in the message.
void PrintTo(const ReferenceCheck& c, std::ostream* os) {
    *os << "{matched " << c.matched << ", prefix " << shown(c.prefix) << ", suffix " << shown(c.suffix)
        << ", terminator " << shown(c.terminator) << ", aimId " << c.aimId << ", aimMismatch "
        << c.aimMismatch << ", truncated " << c.truncated << ", missing " << c.missing << ", gsMissing "
        << c.gsMissing << ", gsSubstitute " << shown(c.gsSubstitute) << ", punctuationSpoiled "
        << c.punctuationSpoiled << ", nonAscii " << c.nonAscii << ", mismatchAt " << c.mismatchAt
        << ", expected " << shown(c.expectedByte) << ", received " << shown(c.receivedByte) << "}";
}

} // namespace scancore

namespace {

// Returns a whole record, so a row assigns it first and sets further fields afterwards; assigned
// later it would wipe them. The terminator leads the arguments although it comes last in a frame.
ReferenceCheck matched(std::string terminator = "", std::string prefix = "", std::string suffix = "") {
    ReferenceCheck c;
    c.matched = true;
    c.terminator = std::move(terminator);
    c.prefix = std::move(prefix);
    c.suffix = std::move(suffix);
    return c;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, because find would then
    // match at every position.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

TEST(ReferenceCheck, MeasuresTheFrame) {
    const std::string ean = testCode(0).payload;
    const std::string tobacco = testCode(2).payload;
    const std::string longCode = testCode(3).payload;
    const std::string charset = testCode(4).payload;
    const std::string longNoGs = withoutGs(longCode);

    // The charset code typed through a layout that moves some punctuation.
    std::string layoutSpoiled = charset;
    for (char& c : layoutSpoiled) {
        if (c == '"')
            c = '@';
        else if (c == '#')
            c = '~';
        else if (c == '&')
            c = '?';
    }
    std::string oneDigitWrong = charset;
    // The byte at index 5 must not already be 9, or this frame would simply match.
    oneDigitWrong[5] = '9';
    // The first difference is the one reported, so the layout case needs a double quote to come
    // before any # or & in the code.
    const size_t firstSpoiled = charset.find('"');

    const struct {
        std::string name;
        std::string reference, raw, aim;
        // Fields that a row does not set keep their defaults, so a row also checks that no other
        // flag is raised.
        std::function<void(ReferenceCheck&)> expected; // fields of a fresh record
    } cases[] = {
        {"exact with CR LF", ean, ean + "\r\n", "", [](auto& c) { c = matched("\r\n"); }},
        {"terminators", ean, "PRE" + ean + "SUF\t", "", [](auto& c) { c = matched("\t", "PRE", "SUF"); }},
        {"LF", ean, ean + "\n", "", [](auto& c) { c = matched("\n"); }},
        {"CR", ean, ean + "\r\r", "", [](auto& c) { c = matched("\r", "", "\r"); }},
        {"identifier as expected", ean, "]E0" + ean + "\r", "]E0",
         [](auto& c) {
             c = matched("\r");
             c.aimId = "]E0";
         }},
        {"identifier differs", ean, "]E0" + ean + "\r", "]C1",
         [](auto& c) {
             c = matched("\r");
             c.aimId = "]E0";
             // A wrong identifier does not spoil the match: the code is still found and only this
             // flag is raised.
             c.aimMismatch = true;
         }},
        {"no identifier expected", ean, "]E0" + ean, "",
         [](auto& c) {
             c = matched("");
             // With no identifier expected, the received one is recorded and does not count as a
             // mismatch.
             c.aimId = "]E0";
         }},
        {"three bytes beginning with ] are data", "]C1", "]C1\r", "]C1", [](auto& c) { c = matched("\r"); }},
        {"~ for GS", tobacco, replaceAll(tobacco, GS, "~") + "\r", "]d2",
         [](auto& c) {
             c = matched("\r");
             c.gsSubstitute = "~";
         }},
        {"F8 for GS", tobacco, "]d2" + replaceAll(tobacco, GS, F8) + "\r\n", "]d2",
         [](auto& c) {
             c = matched("\r\n");
             c.aimId = "]d2";
             c.gsSubstitute = F8;
         }},
        {"GS left out, the code's own # and ~ untouched", charset, withoutGs(charset) + "\r", "",
         [](auto& c) {
             c = matched("\r");
             // The # and ~ in this code are data and must not be taken for a replaced GS, so
             // gsSubstitute stays unset.
             c.gsMissing = true;
         }},
        {"GS left out with bytes around", tobacco, "<<" + withoutGs(tobacco) + ">>", "",
         [](auto& c) {
             c = matched("", "<<", ">>");
             c.gsMissing = true;
         }},
        {"long code cut after 60 bytes", longCode, longCode.substr(0, 60) + "\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             c.truncated = true;
             c.missing = int(longCode.size()) - 60;
         }},
        {"long code without GS cut after 60 bytes", longCode, longNoGs.substr(0, 60) + "\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             c.truncated = true;
             c.gsMissing = true;
             // The count runs against the reference stripped of GS, so separators that were left
             // out are not counted as cut off.
             c.missing = int(longNoGs.size()) - 60;
         }},
        {"cut code behind a prefix, F8 for GS", longCode, "PFX" + replaceAll(longCode, GS, F8).substr(0, 39),
         "",
         [&](auto& c) {
             c.prefix = "PFX";
             c.gsSubstitute = F8;
             c.truncated = true;
             // The F8 marker takes five bytes where GS takes one, so 39 received bytes cover 39 -
             // 4 = 35 bytes of the reference.
             c.missing = int(longCode.size()) - 35; // up to the second GS
         }},
        {"punctuation spoiled by the layout", charset, layoutSpoiled + "\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             c.punctuationSpoiled = true;
             c.mismatchAt = int(firstSpoiled);
             c.expectedByte = "\"";
             c.receivedByte = "@";
         }},
        {"one wrong digit among good punctuation", charset, oneDigitWrong + "\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             // One wrong digit leaves punctuationSpoiled unset, because the punctuation itself
             // arrived intact.
             c.mismatchAt = 5;
             c.expectedByte = std::string(1, charset[5]);
             c.receivedByte = "9";
         }},
        {"wrong byte without GS", tobacco, withoutGs(tobacco).replace(20, 1, "x") + "\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             c.gsMissing = true;
             // The index counts in the text without GS, which is why the expected byte is also
             // read from the stripped code.
             c.mismatchAt = 20;
             c.expectedByte = std::string(1, withoutGs(tobacco)[20]);
             c.receivedByte = "x";
         }},
        {"Cyrillic", longCode, "]d2" + longCode.substr(0, 20) + "ФЫВА" + longCode.substr(28) + "\r", "]d2",
         [&](auto& c) {
             c.terminator = "\r";
             c.aimId = "]d2";
             c.nonAscii = true;
             c.mismatchAt = 20;
             c.expectedByte = longCode.substr(20, 1);
             // The four letters are eight UTF-8 bytes replacing eight bytes of the code, so the
             // length is right and truncated stays unset. Mismatches are reported by byte: 0xD0 is
             // only the first half of the first letter.
             c.receivedByte = "\xD0";
         }},
        {"Cyrillic in an otherwise matching frame", ean, "Ж" + ean, "",
         [](auto& c) {
             c = matched("", "Ж");
             // The flag concerns the whole frame, so a letter in the prefix raises it even though
             // the code matched.
             c.nonAscii = true;
         }},
        {"nothing in common", ean, "hello\r", "",
         [&](auto& c) {
             c.terminator = "\r";
             c.mismatchAt = 0;
             c.expectedByte = "4";
             c.receivedByte = "h";
             c.truncated = true;
             // The five bytes of "hello" against a 13-byte code leave 8. This number and the "4"
             // above depend on the first test code.
             c.missing = 8;
         }},
        {"empty frame", longCode, "", "",
         [&](auto& c) {
             c.truncated = true;
             c.missing = int(longCode.size());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceCheck expected;
        c.expected(expected);
        EXPECT_EQ(checkAgainstReference(c.reference, c.raw, c.aim), expected);
    }
}

TEST(ReferenceCheck, TerminatorAndBody) {
    // Only CR LF in that order counts as a two-byte terminator; in any other mix just the last
    // byte does, so "A\n\r" ends in "\r" and "A\t\n" in "\n".
    const std::pair<std::string, std::string> cases[] = {
        {"A\r\n", "\r\n"}, {"A\n", "\n"}, {"A\r", "\r"},    {"A\t", "\t"},   {"A\n\r", "\r"},
        {"A", ""},         {"", ""},      {"\r\n", "\r\n"}, {"A\t\n", "\n"},
    };
    for (const auto& [text, terminator] : cases)
        EXPECT_EQ(detectTerminator(text), terminator) << shown(text);
    std::string terminator, aim;
    EXPECT_EQ(frameBody("]d2ABC\r\n", &terminator, &aim), "ABC");
    EXPECT_EQ(terminator, "\r\n");
    EXPECT_EQ(aim, "]d2");
    // An identifier is split off only when something follows it; three bytes on their own are the
    // body. The output pointers may be omitted.
    EXPECT_EQ(frameBody("]d2\r"), "]d2");
}
