// The pure helpers of the Saby exchange: date-time texts, links, UUIDs,
// document states, attachment tests and participant objects.
#include <gtest/gtest.h>

#include <set>

#include "edo/core/json.h"
#include "edo/operators/saby/saby_protocol.h"

namespace {

using edo::JsonValue;

// Parses a literal of the tables below. It uses EXPECT because ASSERT cannot be used in a function
// that returns a value; a literal with a mistake is reported with its text and the test goes on.
JsonValue json(const std::string& text) {
    std::string error;
    JsonValue value = edo::parseJson(text, &error);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return value;
}

// 2024-03-05 11:07:09 UTC.
constexpr int64_t kMarch5 = 1709636829;
// Midnight UTC of the same day: kMarch5 less 11 h 7 min 9 s, that is 1709636829 - 40029.
constexpr int64_t kMarch5Midnight = 1709596800;

TEST(SabyDateTime, ReadsMoscowTimeAndBareDates) {
    // The three hours of Moscow time are taken off only when all six fields were read: 14.07.09
    // becomes 11:07:09 UTC, but a lone "14" stays at midnight plus 14 hours. Zero stands for "no
    // date" as well as for the epoch itself. The last second of 1969 would be -10801 and is given
    // as 0 too.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"05.03.2024 14.07.09", kMarch5},
        {"5.3.2024 14.7.9", kMarch5},
        {"05.03.2024   14.07.09", kMarch5},             // any run of blanks
        {"05.03.2024\t14.07.09 и дальше", kMarch5},     // reading stops at the first mismatch
        {"05.03.2024", kMarch5Midnight},                // bare date: midnight UTC
        {"05.03.2024 14", kMarch5Midnight + 14 * 3600}, // not all six fields: no shift
        {"01.01.1970 03.00.00", 0},
        {"31.12.1969 23.59.59", 0},
        {"05.03", 0},
        {"", 0},
        {"сегодня", 0},
        {"2024-03-05T11:07:09Z", 0},
    };
    for (const auto& [text, moment] : cases)
        EXPECT_EQ(edo::parseSabyDateTime(text), moment) << text;
}

// Fields out of their range give no date instead of a wrapped or
// overflowing moment.
TEST(SabyDateTime, OutOfRangeFieldsGiveNoDate) {
    // Each field is taken just past its limits, then below zero, then too large for its integer
    // type: 2147483648 is one more than a 32-bit int holds. Bare dates are among them, so the
    // ranges hold without a time as well.
    for (const std::string text :
         {"32.03.2024 10.00.00", "00.03.2024 10.00.00", "05.13.2024 10.00.00", "05.00.2024", "05.03.10000",
          "05.03.2024 24.00.00", "05.03.2024 10.60.00", "05.03.2024 10.00.60", "-5.03.2024 10.00.00",
          "05.03.2024 -1.00.00", "05.03.99999999999999999999 10.00.00", "05.03.2147483648",
          "99999999999.03.2024", "05.03.2024 10.00.99999999999999"})
        EXPECT_EQ(edo::parseSabyDateTime(text), 0) << text;
    // Year 9999 is still accepted and 10000 above is not, which fixes the upper limit from both
    // sides.
    EXPECT_GT(edo::parseSabyDateTime("31.12.9999 23.59.59"), 0);
}

TEST(SabyDateTime, WritesMoscowTime) {
    // Writing adds the three hours that reading takes off, so moment 0 appears as 03.00.00.
    EXPECT_EQ(edo::formatSabyDateTime(0), "01.01.1970 03.00.00");
    EXPECT_EQ(edo::formatSabyDateTime(kMarch5), "05.03.2024 14.07.09");
    // One second before midnight UTC is already 02.59.59 of the next day in Moscow: the shift has
    // to be made before the date is split into fields.
    EXPECT_EQ(edo::formatSabyDateTime(kMarch5Midnight - 1), "05.03.2024 02.59.59");
    // The round trip starts at 1, since a result of 0 could also mean that the text was not read.
    // The last moment is the final second of 2099 in UTC, which Moscow time writes as a date in
    // 2100.
    for (const int64_t moment : {int64_t(1), kMarch5, int64_t(4102444799)})
        EXPECT_EQ(edo::parseSabyDateTime(edo::formatSabyDateTime(moment)), moment);
}

TEST(SabyLinks, SplitIntoServerAndPath) {
    struct Case {
        std::string link, server, path;
    };
    // The server keeps its scheme and port, and the query stays with the path. A full link without
    // a path gets "/". A text without "://", even "a:/", is all path with an empty server, and an
    // empty link leaves both parts empty.
    const std::vector<Case> cases = {
        {"https://files.saby.example:8443/disk/a.xml?x=1&y=2", "https://files.saby.example:8443",
         "/disk/a.xml?x=1&y=2"},
        {"https://files.saby.example", "https://files.saby.example", "/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "/"},
        {"/disk/a.xml", "", "/disk/a.xml"},
        {"a:/", "", "a:/"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto [server, path] = edo::splitLink(c.link);
        EXPECT_EQ(server, c.server) << c.link;
        EXPECT_EQ(path, c.path) << c.link;
    }
}

TEST(SabyUuid, VersionFourShapeAndNoRepeats) {
    std::set<std::string> seen;
    std::set<char> variants;
    // Two thousand draws make it practically certain that all four variant digits turn up, so
    // comparing the whole set below does not fail by chance.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = edo::randomUuid();
        // The checks that follow index into the text, so a wrong length has to end the test here.
        ASSERT_EQ(id.size(), 36u);
        for (size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[at], '-') << id;
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth;
        // its two upper bits are fixed at 10, which leaves just 8, 9, a and b.
        EXPECT_EQ(id[14], '4') << id;
        variants.insert(id[19]);
        for (size_t at = 0; at < id.size(); ++at) {
            if (id[at] != '-')
                EXPECT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
        }
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

TEST(SabyState, CodeByNameInTableOrder) {
    // A state is found by a part of its name, with refusals tested before completions: "Подписан,
    // но Отклонен" contains both words and gives 4, not 5. Changing the order of the table would
    // turn such a document into an accepted one. Names that match nothing give 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Отклонен", 4},
        {"Подписан, но Отклонен", 4}, // the table is tested in order
        {"Аннулирован", 4},
        {"Уточнение", 4},
        {"требуется уточнение", 0},
        {"Выполнение завершено", 5},
        {"Утвержден", 5},
        {"Завершен", 5},
        {"Подписан", 5},
        {"подписан", 0}, // letter case matters
        {"Отправлен", 0},
        {"", 0},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(edo::sabyStateCode(json(R"({"Название":")" + name + R"("})")), code) << name;
    // A document without a state object is no error and gives 0, like an unknown name.
    EXPECT_EQ(edo::sabyStateCode(JsonValue()), 0);
}

TEST(SabyAttachments, UpdAndPlainFiles) {
    struct Case {
        std::string attachment;
        bool upd;
        bool plain;
    };
    // The two tests are not opposites: service files, other formalised files such as DP_IZVPOL,
    // and an XML with a format version are neither. The start of the file name decides for a UPD,
    // and a service mark overrides it. An attachment with no fields at all counts as plain.
    const std::vector<Case> cases = {
        {R"({"Файл":{"Имя":"ON_NSCHFDOPPR_1.xml"},"ВерсияФормата":"5.03"})", true, false},
        {R"({"Файл":{"Имя":"ON_SCHFDOPPR_1.xml"}})", true, false},
        {R"({"Файл":{"Имя":"on_nschfdoppr_1.xml"}})", false, true}, // letter case matters
        {R"({"Служебный":"Да","Файл":{"Имя":"ON_NSCHFDOPPR_1.xml"}})", false, false},
        {R"({"Файл":{"Имя":"ON_NSCHFDOPPOK_1.xml"}})", false, false},
        {R"({"Файл":{"Имя":"DP_IZVPOL_1.xml"}})", false, false},
        {R"({"Файл":{"Имя":"акт.pdf"}})", false, true},
        {R"({"Файл":{"Имя":"акт.xml"},"ВерсияФормата":"1.0"})", false, false},
        {R"({"Служебный":"Да","Файл":{"Имя":"акт.pdf"}})", false, false},
        {R"({})", false, true},
    };
    for (const Case& c : cases) {
        const JsonValue attachment = json(c.attachment);
        EXPECT_EQ(edo::isSabyUpdAttachment(attachment), c.upd) << c.attachment;
        EXPECT_EQ(edo::isSabyPlainAttachment(attachment), c.plain) << c.attachment;
    }
}

TEST(SabyParticipants, ObjectsByInnLength) {
    struct Case {
        std::string inn, kpp, object;
    };
    // Ten digits make a legal entity, and its KPP is written only if there is one. Twelve digits
    // make a person, whose KPP is dropped even when given. An empty INN falls into the person's
    // form too.
    const std::vector<Case> cases = {
        {"7701234567", "770101001", R"({"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001"}})"},
        {"7701234567", "", R"({"СвЮЛ":{"ИНН":"7701234567"}})"},
        {"500100732259", "770101001", R"({"СвФЛ":{"ИНН":"500100732259"}})"},
        {"", "770101001", R"({"СвФЛ":{"ИНН":""}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::sabyParticipant(c.inn, c.kpp).dump(), c.object) << c.inn;

    edo::OperatorSettings settings;
    // Without an INN of our own the result is null and not an object with empty fields, so a
    // caller can leave the organisation out of its request.
    EXPECT_TRUE(edo::sabyOwnOrganization(settings).isNull());
    settings.inn = "7712345678";
    settings.kpp = "771201001";
    EXPECT_EQ(edo::sabyOwnOrganization(settings).dump(),
              R"({"СвЮЛ":{"ИНН":"7712345678","КПП":"771201001"}})");
}

TEST(SabyParticipants, NamesReadFromAnswers) {
    struct Case {
        std::string object, inn, kpp, name;
    };
    // A ready name wins over the separate parts. Otherwise the parts present are joined after "ИП"
    // without a double blank for a missing one, and with no parts the name stays empty instead of
    // a bare "ИП". A KPP is not read for a person, and a legal entity that is no object is passed
    // over in favour of the person.
    const std::vector<Case> cases = {
        {R"({"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001","Название":"ООО Ромашка"}})", "7701234567",
         "770101001", "ООО Ромашка"},
        {R"({"СвФЛ":{"ИНН":"500100732259","Фамилия":"Петров","Отчество":"Петрович"}})", "500100732259", "",
         "ИП Петров Петрович"},
        {R"({"СвФЛ":{"ИНН":"500100732259","Фамилия":"Петров","Имя":"Пётр","Название":"ИП Петров П."}})",
         "500100732259", "", "ИП Петров П."},
        {R"({"СвФЛ":{"ИНН":"500100732259","КПП":"1"}})", "500100732259", "", ""},
        {R"({"СвЮЛ":"не объект","СвФЛ":{"ИНН":"1"}})", "1", "", ""},
        {R"({"Название":"нет сведений"})", "", "", ""},
    };
    for (const Case& c : cases) {
        const edo::PartyInfo party = edo::sabyParticipantName(json(c.object));
        EXPECT_EQ(party.inn, c.inn) << c.object;
        EXPECT_EQ(party.kpp, c.kpp) << c.object;
        EXPECT_EQ(party.name, c.name) << c.object;
        EXPECT_TRUE(party.edoId.empty() && party.address.empty());
    }
}

} // namespace
