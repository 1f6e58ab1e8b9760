// The Astral connection's text helpers: zoned times, phones, error texts,
// list items, token replies, status words, document numbers, challenges and
// ids put into paths.
#include <gtest/gtest.h>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"

namespace {

TEST(AstralText, ZonedTimes) {
    // Expected values are epoch seconds built by the plain parser from UTC texts. A zone east of
    // UTC is subtracted, so +03:00 takes off 10800 seconds, while -05:30 adds 19800.
    const int64_t jan1 = edo::parseIsoDateTime("2030-01-01T00:00:00Z");
    const int64_t ten = edo::parseIsoDateTime("2024-03-01T10:00:00Z");
    struct Row {
        const char* text;
        int64_t expected;
    };
    // Two kinds of bad input part ways here: a good date with an unusable zone still gives the
    // date read as UTC, while text that is no date gives 0.
    for (const Row& row : {
             Row{"2030-01-01T00:00:00+03:00", jan1 - 3 * 3600}, // 21:00:00 UTC on 31 December 2029
             Row{"2030-01-01T00:00:00", jan1},                  // no zone: UTC
             Row{"2030-01-01T00:00:00Z", jan1},
             Row{"2024-03-01T10:00:00.1234567+03:00", ten - 3 * 3600},
             Row{"2024-03-01T10:00:00-05:30", ten + 5 * 3600 + 30 * 60},
             Row{"2024-03-01T10:00:00+0300", ten},   // not "hh:mm": ignored
             Row{"2024-03-01T10:00:00+03:00x", ten}, // does not end with the zone
             Row{"not a date at all, really", 0},
         }) {
        EXPECT_EQ(edo::parseIsoDateTimeWithZone(row.text), row.expected) << row.text;
    }
    // The formatter must show the shift across midnight, which here changes day, month and year at
    // once.
    EXPECT_EQ(edo::formatIsoUtc(edo::parseIsoDateTimeWithZone("2030-01-01T00:00:00+03:00")),
              "2029-12-31T21:00:00Z");
}

TEST(AstralText, Phones) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // Only the digits decide. Eleven digits starting with 8 swap it for +7, ten digits gain +7,
    // and other lengths just get a plus, so "00" becomes "+00". Text without digits gives an empty
    // string, not a lone plus.
    for (const Row& row : {Row{"8 (900) 123-45-67", "+79001234567"}, Row{"900 123 45 67", "+79001234567"},
                           Row{"+7 900 123-45-67", "+79001234567"}, Row{"00", "+00"}, Row{"нет", ""},
                           Row{"", ""}, Row{"123456789012", "+123456789012"}}) {
        EXPECT_EQ(edo::normalizePhone(row.text), row.expected) << row.text;
    }
}

TEST(AstralText, ErrorTexts) {
    struct Row {
        int status;
        const char* body;
        const char* expected;
    };
    // The message comes first, then each non-empty reason, joined with "; ". An empty reason must
    // leave no doubled separator, and a message that is not a string counts as absent. Bodies that
    // are not JSON give an empty text whatever the status.
    for (
        const Row& row : {
            Row{400,
                R"({"message":"M","data":{"validationErrors":[{"reason":"R1"},{"reason":""},{"reason":"R2"}]}})",
                "M; R1; R2"},
            Row{400, R"({"data":{"validationErrors":[{"reason":"R1"},{"reason":"R2"}]}})", "R1; R2"},
            Row{500, R"({"message":5})", ""},
            Row{500, "<html>oops</html>", ""},
            Row{502, "", ""},
            Row{0, "", ""},
        }) {
        edo::net::Response reply;
        reply.status = row.status;
        reply.body = row.body;
        EXPECT_EQ(edo::astralErrorText(reply), row.expected) << row.body;
    }
    // A token answer shows its status and Astral's text only.
    edo::net::Response tokenReply;
    tokenReply.status = 402;
    // The body carries a token beside the message, so the exact comparison below fails if any of
    // the token reaches the detail text.
    tokenReply.body = R"({"message":"Оплатите","accessToken":"secret-access"})";
    EXPECT_EQ(edo::astralSecretReplyDetail(tokenReply), "402 Оплатите");
    // A default reply has no HTTP status, so the detail names the lost connection instead of
    // printing a number.
    EXPECT_EQ(edo::astralSecretReplyDetail(edo::net::Response{}), "нет соединения");
}

TEST(AstralText, ListItems) {
    struct Row {
        const char* body;
        size_t count;
    };
    // Items are taken from a top-level array or from an array under "data". An object there,
    // another member name or broken JSON gives zero items, so a caller can loop over the result
    // without a separate check.
    for (const Row& row : {Row{"[1,2]", 2}, Row{R"({"data":[1,2,3]})", 3}, Row{R"({"data":{"a":1}})", 0},
                           Row{R"({"items":[1]})", 0}, Row{"[1,,", 0}}) {
        const edo::JsonValue value = edo::parseJson(row.body);
        EXPECT_EQ(edo::jsonDataItems(value).size(), row.count) << row.body;
    }
}

TEST(AstralText, TokenReplies) {
    // The old values are non-empty so that the checks below can tell a cleared member from one
    // left untouched.
    edo::AstralTokens tokens{"old", "old-refresh", 5};
    EXPECT_TRUE(edo::readAstralTokens(
        R"({"accessToken":"a","refreshToken":"r","validBefore":"2030-01-01T00:00:00+03:00"})", tokens));
    EXPECT_EQ(tokens.accessToken, "a");
    EXPECT_EQ(tokens.refreshToken, "r");
    EXPECT_EQ(tokens.validBefore, edo::parseIsoDateTime("2029-12-31T21:00:00Z"));
    // Only accessToken is required. The members missing from this reply are reset, so the expiry
    // and refresh token of the earlier reply do not survive beside the new access token.
    EXPECT_TRUE(edo::readAstralTokens(R"({"accessToken":"a"})", tokens));
    EXPECT_EQ(tokens.validBefore, 0);
    EXPECT_EQ(tokens.refreshToken, "");
    // A false result does not mean the struct is unchanged, so callers have to test the result
    // before they use or store the tokens.
    EXPECT_FALSE(edo::readAstralTokens(R"({"refreshToken":"r"})", tokens));
    EXPECT_EQ(tokens.refreshToken, "r"); // overwritten in every case
    EXPECT_FALSE(edo::readAstralTokens("not json", tokens));
}

TEST(AstralText, WordsAndNames) {
    struct Status {
        const char* word;
        int32_t code;
    };
    // Words match by exact case: "Signed" gives 3 but "signed" gives 0, the code shared by every
    // word not recognised here.
    for (const Status& row :
         {Status{"Completed", 5}, Status{"Rejected", 4}, Status{"Cancelled", 4}, Status{"Revoked", 4},
          Status{"Signed", 3}, Status{"signed", 0}, Status{"", 0}, Status{"Delivered", 0}}) {
        EXPECT_EQ(edo::astralStatusCode(row.word), row.code) << row.word;
    }
    struct Name {
        const char* name;
        const char* number;
    };
    // The number is what stands between "№" and " от", with or without a space after the sign.
    // When nothing follows the sign, or there is no sign, the whole name comes back, so the result
    // is not empty for these names.
    for (const Name& row :
         {Name{"УПД № 15 от 01.03.2024", "15"}, Name{"Счёт-фактура №А-7/1 от 1.1.2024", "А-7/1"},
          Name{"№ 7", "7"}, Name{"№", "№"}, Name{"Акт сверки", "Акт сверки"}}) {
        EXPECT_EQ(edo::numberFromDocumentName(row.name), row.number) << row.name;
    }
    EXPECT_EQ(edo::astralRequestStatusText("Sent"), "на рассмотрении");
    EXPECT_EQ(edo::astralRequestStatusText("AwaitingPayment"),
              std::string("ждёт оплаты — счёт в кабинете ") + edo::astralCabinetHost);
    // An empty word has its own text, while an unknown word is shown as it came, so a new status
    // stays readable.
    EXPECT_EQ(edo::astralRequestStatusText(""), "неизвестно");
    EXPECT_EQ(edo::astralRequestStatusText("Odd"), "Odd");
}

TEST(AstralText, ChallengesAndPathIds) {
    // A body that is exactly one JSON string literal is unquoted and unescaped; the other bodies
    // here come back as they are.
    EXPECT_EQ(edo::astralChallengeText(R"("a\"b\\c")"), "a\"b\\c");
    EXPECT_EQ(edo::astralChallengeText("plain"), "plain");
    EXPECT_EQ(edo::astralChallengeText("\""), "\"");
    EXPECT_EQ(edo::astralChallengeText(R"("a" "b")"), R"("a" "b")"); // not one string literal

    std::string path = "unchanged";
    edo::OpStatus status;
    // The id is percent-encoded by its UTF-8 bytes: the space becomes %20, the plus %2B, and "ю"
    // the two bytes D1 8E.
    EXPECT_TRUE(edo::astralIdPath("/api/v1/docflows/{id}/actions", "a b+ю", path, status));
    EXPECT_EQ(path, "/api/v1/docflows/a%20b%2B%D1%8E/actions");
    // These ids could change the path's structure, so they are refused rather than encoded. Two
    // dots are refused even inside a word, as in "x..y", and the output path must keep its earlier
    // value.
    for (const char* hostile : {"a/b", "a?x=1", "a#b", "..", "x..y"}) {
        path = "unchanged";
        EXPECT_FALSE(edo::astralIdPath("/api/v1/docflows/{id}", hostile, path, status)) << hostile;
        EXPECT_EQ(status.code, edo::CodeBadInput);
        EXPECT_EQ(path, "unchanged");
    }
    // "ON_NSCHFDOPPOK" begins both this name and the one expected to give 1, so that prefix alone
    // cannot decide the kind.
    EXPECT_EQ(edo::astralReplyKindOfFile(edo::toBytes("<Файл ИдФайл=\"ON_NSCHFDOPPOK_DP_IZVPOL_1\"/>")), 0);
    EXPECT_EQ(edo::astralReplyKindOfFile(edo::toBytes("DP_UVUTOCH_1")), 2);
    EXPECT_EQ(edo::astralReplyKindOfFile(edo::toBytes("ON_NSCHFDOPPOKUP_1")), 1);
}

} // namespace
