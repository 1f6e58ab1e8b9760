#pragma once
// Answers that a server might put where a login expects its challenge (or
// its session id), each of which no login may sign or send back: a text far
// longer than any challenge, an XML document, the bytes of a printable
// document, a letter. Every stand-in test of a login runs through them.
#include <string>
#include <vector>

namespace edo::testing {

struct NotAChallenge {
    const char* what;
    std::string text;
};

inline std::vector<NotAChallenge> notChallenges() {
    std::string longText;
    for (int i = 0; longText.size() < 10 * 1024; ++i)
        longText += "Qm9vazEyMzQ1Njc4OTBhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx" + std::to_string(i % 10);
    return {
        {"10 KB of letters and digits", longText},
        {"an XML document",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Файл ИдФайл=\"ON_NSCHFDOPPR_1\"><Документ "
         "КНД=\"1115131\"><СвСчФакт НомерДок=\"15\"/></Документ></Файл>"},
        {"a document's bytes",
         "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
        {"a letter", "Прошу перечислить 100000 рублей по счёту 15"},
        {"one character out of the set", "abc\"def"},
    };
}

} // namespace edo::testing
