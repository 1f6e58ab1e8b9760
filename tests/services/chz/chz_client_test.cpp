// The True API client against the loopback HTTPS stand-in: attempts and their
// waits, masking, the login with a GOST signature that openssl verifies, the
// sealed token cache, the operations and what stops a request.
#include <gtest/gtest.h>

#include <thread>

#include "chz_gost_suite.h"
#include "chz_test_support.h"
#include "edo/net/http_client.h"
#include "services/chz/chz_client.h"
#include "services/chz/chz_store.h"
#include "services/chz/token_seal.h"
#include "tests/fakes/login_challenges.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/standins/truapi/truapi_standin.h"

namespace {

using namespace brevanta::services::chz;
using edo::testing::GostSuite;
using edo::testing::LogLines;
using edo::testing::RawDb;
using edo::testing::TempDir;
using edo::testing::TrueApiStandin;
using edo::testing::VirtualClock;
using Fault = TrueApiStandin::Fault;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Ten digits, so it passes isValidInn. The cached token is filed under this value and the base URL
// together.
const std::string kInn = "7701234567";

class ChzClientTest : public GostSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.running());
        standin.setSignerCertificate(gost->identity.certPem);
        // The expiry is an absolute time, one hour after the clock's start. It does not move when
        // a test advances the clock, so a test that needs a later expiry sets a new reply.
        standin.setTokenReply(clock->wallSeconds() + 3600, "");
        store = std::make_unique<ChzStore>(dir / "chz.db", clock);
        client = std::make_unique<ChzClient>(store.get(), log.callback(), clock);
        // The extra slash at the end is dropped by the client, so token_for and the logged
        // addresses can be compared with standin.baseUrl() as it is.
        gost->configure(*client, standin.baseUrl() + "/", kInn, key);
    }

    std::string url(const std::string& path) const { return standin.baseUrl() + path; }
    // The pauses the client made between attempts, in order, as the virtual clock recorded them.
    // An empty list means nothing was retried.
    std::vector<milliseconds> waits() const { return clock->waits(); }

    TempDir dir;
    TrueApiStandin standin{dir.path()};
    // Shared by the store, the client and the test: advancing it here is what ages the cached
    // token.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(1767225600, false);
    LogLines log;
    std::string key = makeTokenKey();
    // Declared before the client, which is given a raw pointer to it; the client is therefore
    // destroyed first.
    std::unique_ptr<ChzStore> store;
    std::unique_ptr<ChzClient> client;
};

// Secrets in every shape a reply may hold them.
const std::string kSecret = "S3cr3tV4lue-0123456789";
const std::vector<std::string>& secretShapes() {
    static const std::vector<std::string> shapes = {
        R"({"token":")" + kSecret + R"("})",
        R"({"token" : ")" + kSecret + R"(", "note":"x"})",
        R"({"access_token":")" + kSecret + R"(","token_type":"bearer"})",
        R"({"uuidToken":")" + kSecret + R"("})",
        R"({"tokens":[")" + kSecret + R"(","second"]})",
        R"({"result":{"refresh_token":")" + kSecret + R"("}})",
        R"({"password":")" + kSecret + R"("})",
        R"({"data":")" + kSecret + R"("})",
        R"({"signature":")" + kSecret + R"("})",
        R"({"error_message":"bad grant {\"access_token\":\")" + kSecret + R"(\"}"})",
        R"({"message":"Authorization: Bearer )" + kSecret + R"("})",
        "Authorization: Bearer " + kSecret,
        "grant_type=x&refresh_token=" + kSecret + "&scope=y",
    };
    return shapes;
}

TEST(ChzClientText, MaskingForTheLog) {
    for (const std::string& shape : secretShapes()) {
        // The search is for the first six characters only, so a mask that hides the rest of the
        // secret but leaves its beginning also fails.
        const std::string masked = ChzClient::maskForLog(shape);
        EXPECT_EQ(masked.find(kSecret.substr(0, 6)), std::string::npos) << shape << " → " << masked;
        EXPECT_EQ(ChzClient::errorText(shape).find(kSecret.substr(0, 6)), std::string::npos) << shape;
    }
    // What is not secret stays as it was.
    EXPECT_EQ(ChzClient::maskForLog(R"({"note":"token","uuid":"u-1"})"), R"({"note":"token","uuid":"u-1"})");
    // The limit is 4000 characters: a text of just that length stays whole, and one character more
    // cuts it to 4000 with an ellipsis.
    EXPECT_EQ(ChzClient::maskForLog(std::string(4000, 'x')), std::string(4000, 'x'));
    EXPECT_EQ(ChzClient::maskForLog(std::string(4001, 'x')), std::string(4000, 'x') + "…");
}

TEST(ChzClientText, ErrorTextOfARefusal) {
    // The rows fix the order of choice. An empty error_message is passed over for message, one
    // that is a number for error, and description wins over message. A body that is not JSON is
    // its own text, and the text ends at 400 characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error_message":"","message":"Нет доступа"})", "Нет доступа"},
        {R"({"description":"d","message":"m"})", "d"},
        {R"({"error":"e","error_message":5})", "e"},
        {"<html>502 Bad Gateway</html>", "<html>502 Bad Gateway</html>"},
        {"", ""},
        {std::string(500, 'z'), std::string(400, 'z')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ChzClient::errorText(in), out) << in;
}

TEST(ChzClientText, BaseUrlGroupsAndEncoding) {
    // No store and no log are needed here, since nothing in this test logs in or sends a request.
    ChzClient client(nullptr, nullptr);
    EXPECT_EQ(client.baseUrl(), ChzClient::kProductionBaseUrl);
    ChzClient::Config config;
    // Both slashes at the end have to go: paths are appended with a slash of their own.
    config.baseUrl = "https://host/api/v3/true-api//";
    client.setConfig(config);
    EXPECT_EQ(client.baseUrl(), "https://host/api/v3/true-api");
    // Names are matched exactly, case included, and 0 is the answer for a name that is not in the
    // table.
    EXPECT_EQ(ChzClient::productGroupId("milk"), 8);
    EXPECT_EQ(ChzClient::productGroupId("pyrotechnics"), 59);
    EXPECT_EQ(ChzClient::productGroupId("Milk"), 0);
    EXPECT_EQ(ChzClient::productGroupId(""), 0);
    EXPECT_EQ(ChzClient::productGroups().size(), 48u);
    // Encoding goes byte by byte over UTF-8, so the last letter, a Cyrillic one, becomes two
    // escapes. The slash is escaped too, which keeps an id inside one path segment; the tilde and
    // the underscore stay.
    EXPECT_EQ(ChzClient::urlEncode("a b/c~d_е"), "a%20b%2Fc~d_%D0%B5");
    for (const std::string inn : {"7701234567", "500100732259"})
        EXPECT_TRUE(isValidInn(inn)) << inn;
    // Nine and eleven digits fall on either side of ten, and a letter, a trailing space or a path
    // is refused even where the length would fit.
    for (const std::string inn : {"", "770123456", "77012345678", "77012345ab", "7701234567 ", "../../x"})
        EXPECT_FALSE(isValidInn(inn)) << inn;
}

TEST(ChzClientText, TokenSealOpensOnlyUnderItsKey) {
    const std::string key = makeTokenKey();
    ASSERT_EQ(key.size(), kTokenKeySize);
    const std::string sealed = sealToken(key, "секретный-токен");
    EXPECT_EQ(sealed.find("секрет"), std::string::npos);
    EXPECT_EQ(openToken(key, sealed), "секретный-токен");
    EXPECT_NE(sealToken(key, "секретный-токен"), sealed) << "a fresh nonce each time";
    EXPECT_FALSE(openToken(makeTokenKey(), sealed));
    std::string changed = sealed;
    // The replacement depends on the character that is there, so the text is certain to change
    // whatever the random key and nonce made of it.
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(openToken(key, changed));
    EXPECT_FALSE(openToken(key, "плоский текст"));
    EXPECT_FALSE(openToken(key, ""));
    // A key of the wrong length is no exception: sealing gives an empty string and opening gives
    // nothing, and an empty string does not open under a good key either.
    EXPECT_EQ(sealToken("short", "x"), "");
    EXPECT_FALSE(openToken("short", sealed));
}

TEST_F(ChzClientTest, RetriedStatusesWaitFiveTenFifteenThenFail) {
    // Four faults for one call: the first attempt and three retries. The waits grow by five
    // seconds, 5, 10 and 15, and there is none after the fourth refusal. The error thrown carries
    // the status and body of the last reply, not of the first.
    standin.addFaults("/participants/" + kInn, {{503, R"({"error_message":"занято"})"},
                                                {429, ""},
                                                {502, "<html>"},
                                                {503, R"({"error_message":"занято"})"}});
    try {
        client->participant(kInn);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "ГИС МТ ответил 503: занято");
        EXPECT_EQ(e.code, 503);
        EXPECT_EQ(e.body, R"({"error_message":"занято"})");
    }
    EXPECT_EQ(standin.countTo("/participants/" + kInn), 4);
    EXPECT_EQ(waits(), (std::vector<milliseconds>{seconds(5), seconds(10), seconds(15)}));
    EXPECT_TRUE(log.contains("← GET " + url("/participants/" + kInn) + ": HTTP 502 за ", 2));
}

TEST_F(ChzClientTest, NoAnswerWaitsThreeSixNineThenFails) {
    // A forced login begins with /auth/key, so the four lost answers all fall on that one request.
    // Waits here are shorter than after a refusal: 3, 6 and 9 seconds.
    standin.addFaults("/auth/key",
                      {{.noAnswer = true}, {.noAnswer = true}, {.noAnswer = true}, {.noAnswer = true}});
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        // Only the beginning is compared, as the rest of the message depends on how the connection
        // broke.
        EXPECT_EQ(std::string(e.what()).rfind("Нет связи с ГИС МТ: ", 0), 0u) << e.what();
        // Code -1 stands for no HTTP answer at all, which sets it apart from a status and from the
        // 0 of a request the client itself refuses.
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.body, "");
    }
    EXPECT_EQ(waits(), (std::vector<milliseconds>{seconds(3), seconds(6), seconds(9)}));
    EXPECT_TRUE(log.contains(": нет связи за ", 2));
}

TEST_F(ChzClientTest, RetryAfterIsHonouredUpToAMinute) {
    // Three headers, three readings: 120 is cut to 60 seconds, "7 seconds" is read by its leading
    // number as 7, and a date gives no number, so the third wait is the usual 15.
    standin.addFaults("/participants/" + kInn,
                      {{503, "", "application/json", {{"Retry-After", "120"}}},
                       {503, "", "application/json", {{"Retry-After", "7 seconds"}}},
                       {429, "", "application/json", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}});
    // The empty group name between the two others is left out of the result.
    standin.setParticipant(kInn, R"({"status":"Зарегистрирован","productGroups":["milk","","water"]})");
    const ChzParticipant found = client->participant(kInn);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.status, "Зарегистрирован");
    EXPECT_EQ(found.productGroups, (std::vector<std::string>{"milk", "water"}));
    EXPECT_EQ(waits(), (std::vector<milliseconds>{seconds(60), seconds(7), seconds(15)}));
}

TEST_F(ChzClientTest, OtherRefusalsFailAtOnce) {
    // A 404 or a 400 is an answer, not a passing trouble: each task is asked for once and no wait
    // is recorded.
    standin.addFaults("/dispenser/tasks/t1", {{404, R"({"message":"нет задания"})"}});
    try {
        client->taskStatus("t1", "milk");
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "ГИС МТ ответил 404: нет задания");
        EXPECT_EQ(e.code, 404);
    }
    standin.addFaults("/dispenser/tasks/t2", {{400, ""}});
    try {
        client->taskStatus("t2", "milk");
        FAIL();
    } catch (const ChzError& e) {
        // With an empty body the message still ends in the colon and space, with nothing after
        // them.
        EXPECT_EQ(std::string(e.what()), "ГИС МТ ответил 400: ");
    }
    EXPECT_EQ(standin.countTo("/dispenser/tasks/t1"), 1);
    EXPECT_EQ(standin.countTo("/dispenser/tasks/t2"), 1);
    EXPECT_TRUE(waits().empty());
}

TEST_F(ChzClientTest, LoginSignsTheChallengeAndSealsTheToken) {
    // The store is empty at this point, so the call that may use the cache still has to go through
    // the whole login.
    const std::string token = client->token(false);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(standin.signIns(), 1) << "the stand-in checked the GOST signature with openssl";
    const auto signIn = standin.requestsTo("/auth/simpleSignIn").at(0);
    const edo::JsonValue body = edo::parseJson(signIn.body);
    EXPECT_TRUE(body.get("unitedToken").asBool());
    // The first sign-in leaves the INN out although the configuration has one;
    // ARefusalWithoutInnLeadsToASignInWithIt shows when it is added.
    EXPECT_FALSE(body.has("inn"));
    EXPECT_EQ(body.members().at(0).key, "uuid");

    const std::string stored = store->setting("token", "");
    EXPECT_EQ(stored.find(token), std::string::npos) << "the token is never stored in the clear";
    EXPECT_EQ(openToken(key, stored), token);
    // The sealed token is bound to the INN and the base URL. When either differs from the
    // configuration, the cached token is not used.
    EXPECT_EQ(store->setting("token_for", ""), kInn + "|" + standin.baseUrl());
    EXPECT_EQ(client->tokenTill(), clock->wallSeconds() + 3600);

    // Nothing secret reaches the log: no header, the token masked.
    const std::string lines = log.all();
    EXPECT_EQ(lines.find(token), std::string::npos);
    // The tail from the ninth character is looked for as well, which catches a token that was
    // logged in part.
    EXPECT_EQ(lines.find(token.substr(8)), std::string::npos);
    EXPECT_EQ(lines.find("Bearer"), std::string::npos);
    EXPECT_EQ(lines.find("Authorization"), std::string::npos);
    EXPECT_TRUE(log.contains("Вход в ГИС МТ выполнен, токен JWT до ", 1));
}

TEST_F(ChzClientTest, CachedTokenLivesWhileMoreThanTenMinutesAreLeft) {
    client->token(false);
    const int64_t till = client->tokenTill();
    // The token lasts 3600 s, so this moves the clock by 2999 s and leaves 601. One second more
    // leaves exactly 600, which is no longer more than ten minutes.
    clock->advance(seconds(till - clock->wallSeconds() - 601));
    client->token(false);
    EXPECT_EQ(standin.signIns(), 1) << "601 s left: reused";
    clock->advance(seconds(1));
    client->token(false);
    EXPECT_EQ(standin.signIns(), 2) << "600 s left: a new login";
    client->token(true);
    EXPECT_EQ(standin.signIns(), 3) << "forced";

    // Another INN or base URL does not use the cache.
    ChzClient::Config other = client->configSnapshot();
    other.inn = "500100732259";
    client->setConfig(other);
    client->token(false);
    EXPECT_EQ(standin.signIns(), 4);
}

TEST_F(ChzClientTest, ATokenThatDoesNotOpenMeansALogin) {
    client->token(false);
    // A second connection to the same database file changes the row behind the store's back.
    RawDb raw(dir / "chz.db");
    const std::string sealed = store->setting("token", "");
    // Only the last two characters of the sealed text are overwritten. The INN, address and expiry
    // beside it still match, so the login that follows comes from the seal not opening.
    ASSERT_EQ(raw.exec("UPDATE chz_settings SET value='" + sealed.substr(0, sealed.size() - 2) +
                       "AA' WHERE key='token'"),
              "");
    client->token(false);
    EXPECT_EQ(standin.signIns(), 2);
    // Under another user's key the cache does not open either.
    client->setTokenKey(makeTokenKey());
    client->token(false);
    EXPECT_EQ(standin.signIns(), 3);
    // Without a key (the secret layer could not give it) nothing is cached,
    // the log says so once, and the token sealed earlier is left for the
    // key's return.
    const std::string otherKey = makeTokenKey();
    // This login leaves a token sealed under otherKey, the one that has to survive the time
    // without a key.
    client->setTokenKey(otherKey);
    client->token(false);
    const std::string sealedEarlier = store->setting("token", "");
    client->setTokenKey("");
    client->token(false);
    client->token(false);
    // One sign-in at the start, one for the damaged seal, one for the new key, one for otherKey
    // and two without a key, as those two calls have nothing cached to share.
    EXPECT_EQ(standin.signIns(), 6);
    EXPECT_EQ(store->setting("token", ""), sealedEarlier);
    int said = 0;
    for (const auto& [level, text] : log.lines)
        said += text.find("Токен ГИС МТ не сохранён") != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1);
    client->setTokenKey(otherKey);
    client->token(false);
    EXPECT_EQ(standin.signIns(), 6) << "the key is back: the token opens";
}

TEST_F(ChzClientTest, AnExpiryThatDoesNotReadMeansALogin) {
    client->token(false);
    // The expiry is kept as text. tokenTill lets the failed conversion out as an exception, while
    // token treats it as having no cached token and signs in, writing a readable expiry again.
    store->setSetting("token_till", "никогда");
    EXPECT_THROW(client->tokenTill(), std::invalid_argument);
    client->token(false);
    EXPECT_EQ(standin.signIns(), 2);
    // This one is all digits but too large for 64 bits, so the conversion fails as out of range
    // and not as an invalid argument.
    store->setSetting("token_till", "99999999999999999999999");
    EXPECT_THROW(client->tokenTill(), std::out_of_range);
}

TEST_F(ChzClientTest, ExpiryFromTheReplyOrTheJwt) {
    // expireDate wins; beyond ten hours it is cut to ten hours.
    standin.setTokenReply(clock->wallSeconds() + 3600, "2099-01-01T00:00:00Z");
    client->token(true);
    EXPECT_EQ(client->tokenTill(), clock->wallSeconds() + 36000);
    EXPECT_FALSE(log.contains("не разобран"));
    // MSK is not a time, so the expiry inside the JWT is used instead: 1234 seconds from now.
    standin.setTokenReply(clock->wallSeconds() + 1234, "MSK");
    client->token(true);
    EXPECT_EQ(client->tokenTill(), clock->wallSeconds() + 1234);
    EXPECT_TRUE(log.contains("Срок токена ГИС МТ «MSK» не разобран или уже прошёл — считаем срок сами", 2));
    standin.setTokenReply(0, ""); // a UUID token without expiry: nine hours
    client->token(true);
    EXPECT_EQ(client->tokenTill(), clock->wallSeconds() + 32400);
    EXPECT_TRUE(log.contains("токен UUID до ", 1));
    // Without dots there is no payload to read, and the answer is nine hours from now, 9 * 3600 =
    // 32400.
    EXPECT_EQ(client->jwtExpiry("no-dots"), clock->wallSeconds() + 32400);
    // The time comes from the middle one of the dotted parts and loses its fraction. It is
    // returned even though it lies before the clock's present.
    EXPECT_EQ(client->jwtExpiry("a." + edo::base64Encode(edo::toBytes(R"({"exp":1700000000.9})")) + ".s"),
              1700000000);
}

TEST_F(ChzClientTest, ARefusalWithoutInnLeadsToASignInWithIt) {
    standin.setRequireInn(true);
    client->token(true);
    const auto signIns = standin.requestsTo("/auth/simpleSignIn");
    ASSERT_EQ(signIns.size(), 2u);
    EXPECT_FALSE(edo::parseJson(signIns[0].body).has("inn"));
    EXPECT_EQ(edo::parseJson(signIns[1].body).get("inn").asString(), kInn);
    EXPECT_TRUE(log.contains("Вход без ИНН отклонён (403) — пробуем с ИНН (МЧД)", 1));

    // With the INN sent at once, or without an INN, the 403 is final.
    ChzClient::Config config = client->configSnapshot();
    config.inn.clear();
    client->setConfig(config);
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(e.code, 403);
    }
    // Two requests from the first login and one from this one: without an INN in the configuration
    // there is nothing to add for a second try.
    EXPECT_EQ(standin.countTo("/auth/simpleSignIn"), 3);
}

TEST_F(ChzClientTest, A401LeadsToExactlyOneRelogin) {
    standin.setParticipant(kInn, R"({"status":"ok"})");
    client->participant(kInn);
    // The client still holds a token that looks good by its expiry, so only the 401 can tell it to
    // sign in again. It then repeats the request, and the caller sees just the result.
    standin.revokeTokens();
    EXPECT_TRUE(client->participant(kInn).found);
    EXPECT_EQ(standin.signIns(), 2);
    EXPECT_TRUE(log.contains("Токен не принят (401) — входим заново", 1));

    // The first 401 leads to the relogin and the second, given to the fresh token, is final. That
    // is why the sign-ins rise from 2 to 3 and no further.
    standin.addFaults("/participants/" + kInn,
                      {{401, R"({"error_message":"нет"})"}, {401, R"({"error_message":"нет"})"}});
    try {
        client->participant(kInn);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(e.code, 401);
    }
    EXPECT_EQ(standin.signIns(), 3);

    // A refused token is dropped, also when the new sign-in fails: the next
    // call signs in instead of offering it again.
    standin.revokeTokens();
    standin.addFaults("/auth/key", {{400, "{}"}, {400, "{}"}});
    EXPECT_THROW(client->participant(kInn), ChzError);
    // The second argument differs from the expected result on purpose of the comparison: an empty
    // string here is the stored value itself.
    EXPECT_EQ(store->setting("token", "x"), "");
    EXPECT_TRUE(client->participant(kInn).found);
    EXPECT_EQ(standin.signIns(), 4);
}

TEST_F(ChzClientTest, SignInFailuresAreNamed) {
    client->setSigner({});
    // The message is compared inside and the exception thrown on, because EXPECT_THROW checks the
    // type and does not hand the exception over.
    EXPECT_THROW(
        {
            try {
                client->token(true);
            } catch (const ChzError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Нет подписи: выберите сертификат организации в настройках.");
                throw;
            }
        },
        ChzError);
    // The signer reports failure by returning an empty string and filling in error, whose text
    // ends up in the message.
    client->setSigner([](const std::string&, std::string& error) {
        error = "ключ не открылся";
        return std::string();
    });
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "Подпись не создана: ключ не открылся");
    }
    // Any non-empty result is sent as the signature without a check of its own, so the refusal
    // comes from the server with its status.
    client->setSigner([](const std::string&, std::string&) { return std::string("bm90IGEgc2lnbmF0dXJl"); });
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(e.code, 401) << "the stand-in refuses what openssl does not verify";
    }
    client->setSigner(gost->signer());
    // The reply has a uuid but no data, so there is nothing to sign and the login ends before the
    // signer's result is needed.
    standin.addFaults("/auth/key", {{200, R"({"uuid":"u"})"}});
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "ГИС МТ вернул неожиданный ответ на /auth/key");
    }
    // The reply is quoted in the message to help the reader, but masked first: the value of data
    // becomes three asterisks while note stays.
    standin.addFaults("/auth/simpleSignIn", {{200, R"({"note":"nothing","data":"abcdefgh"})"}});
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), R"(ГИС МТ не выдал токен: {"note":"nothing","data":"***"})");
    }
}

TEST_F(ChzClientTest, NoSecretReachesTheLogOrAMessage) {
    // Each shape as a refused reply (the error text and its log line) and as
    // an accepted one (the detail line of its body).
    for (const std::string& shape : secretShapes()) {
        SCOPED_TRACE(shape);
        for (const int status : {400, 200}) {
            const bool json = shape[0] == '{';
            // The content type follows the shape, so the reply is labelled as what it is.
            standin.addFaults("/product/info", {{status, shape, json ? "application/json" : "text/plain"}});
            std::string message;
            // An accepted reply may or may not throw, depending on whether its body parses. When
            // nothing is thrown the message stays empty and only the log, checked at the end,
            // matters.
            try {
                client->productInfo({"04600000000017"});
            } catch (const std::exception& e) {
                message = e.what();
            }
            // Checked only for the refusal, to show that the message really came from this reply
            // and not from an earlier failure such as the login.
            if (status == 400)
                EXPECT_NE(message.find("ГИС МТ ответил 400"), std::string::npos) << message;
            EXPECT_EQ(message.find(kSecret.substr(0, 6)), std::string::npos) << message;
        }
    }
    // A sign-in reply without a token, naming one in a shape of its own.
    standin.addFaults("/auth/simpleSignIn", {{200, R"({"tokens":[")" + kSecret + R"("]})"}});
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()).find(kSecret.substr(0, 6)), std::string::npos) << e.what();
    }
    // A secret in an address: the request line, and a message naming the address.
    standin.setParticipant(kInn, R"({"status":"ok"})");
    // The last argument is the number of attempts; one is enough here, as only the logged request
    // line matters.
    client->authorizedRequest("GET", url("/participants/" + kInn + "?access_token=" + kSecret), "", 1);
    try {
        // This text is no address at all, so the request fails before it is sent, and the error
        // names the text it could not use.
        client->request("GET", "no address?access_token=" + kSecret, "", "", 1);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()).find(kSecret.substr(0, 6)), std::string::npos) << e.what();
    }
    const std::string lines = log.all();
    // Makes sure the lines with reply bodies were written, since a log without them would pass the
    // next check for no reason.
    EXPECT_TRUE(log.contains("ответ: ", 0));
    EXPECT_EQ(lines.find(kSecret.substr(0, 6)), std::string::npos) << lines;
}

TEST_F(ChzClientTest, OnlyAChallengeIsSigned) {
    int signatures = 0;
    const ChzClient::Signer real = gost->signer();
    // Wraps the real signer to count its calls; a good challenge still gets a valid signature at
    // the end of the test.
    client->setSigner([&](const std::string& challenge, std::string& error) {
        ++signatures;
        return real(challenge, error);
    });
    for (const auto& bad : edo::testing::notChallenges()) {
        SCOPED_TRACE(bad.what);
        const int keys = standin.countTo("/auth/key");
        // The bad text is quoted as JSON, so the reply itself always parses and the refusal is
        // about what the text says.
        standin.addFaults("/auth/key", {{200, R"({"uuid":"u-1","data":)" + edo::quoteJson(bad.text) + "}"}});
        try {
            client->token(true);
            FAIL();
        } catch (const ChzError& e) {
            EXPECT_EQ(
                std::string(e.what()),
                "ГИС МТ прислал для подписи при входе не строку входа — вход отклонён, ничего не подписано.");
            // Code 0 marks a refusal by the client, with no HTTP status behind it.
            EXPECT_EQ(e.code, 0);
        }
        EXPECT_EQ(signatures, 0);
        EXPECT_EQ(standin.countTo("/auth/simpleSignIn"), 0);
        // One more key request for each bad text: the login is not retried, nor tried again with
        // the INN.
        EXPECT_EQ(standin.countTo("/auth/key"), keys + 1);
    }
    // With the INN given on a refusal there is no second sign-in either.
    EXPECT_EQ(standin.signIns(), 0);
    client->token(true);
    EXPECT_EQ(signatures, 1);
}

TEST_F(ChzClientTest, ABadInnSendsNoRequest) {
    for (const std::string inn : {"77012345", "7701234567x", "../../etc"}) {
        ChzClient::Config config = client->configSnapshot();
        config.inn = inn;
        client->setConfig(config);
        // Two of the calls take the INN from the configuration and the third as its argument; all
        // three refuse it with the same message.
        for (auto call : std::vector<std::function<void()>>{[&] { client->token(true); },
                                                            [&] { client->createCisReport("milk"); },
                                                            [&] { client->participant(inn); }}) {
            try {
                call();
                FAIL() << inn;
            } catch (const ChzError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "ИНН организации «" + inn + "» неверный: нужно 10 или 12 цифр.");
            }
        }
    }
    // Not even /auth/key was asked, so the INN is checked before the login begins.
    EXPECT_TRUE(standin.requests().empty());
    ChzClient::Config config = client->configSnapshot();
    config.inn.clear();
    client->setConfig(config);
    try {
        // An empty INN is a case of its own: a login can do without one, but a report has to name
        // the participant.
        client->createCisReport("milk");
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "Не указан ИНН организации.");
    }
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ChzClientTest, CertificatesAreAlwaysVerified) {
    edo::net::setTrustedCaFile(""); // the system's store does not know the test CA
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        // A certificate that does not verify is treated like a lost connection: code -1 and the
        // three waits of 3, 6 and 9 seconds.
        EXPECT_EQ(std::string(e.what()).rfind("Нет связи с ГИС МТ: ", 0), 0u) << e.what();
        EXPECT_EQ(e.code, -1);
    }
    EXPECT_EQ(standin.signIns(), 0);
    edo::net::setTrustedCaFile(standin.ca().caCertPath);

    // Plain http only to this computer.
    ChzClient::Config config = client->configSnapshot();
    // The host is not this computer, so the address is refused before a connection is tried: code
    // 0 and no wait added.
    config.baseUrl = "http://markirovka.example/api/v3/true-api";
    client->setConfig(config);
    try {
        client->token(true);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_NE(std::string(e.what()).find("без шифрования запрещено"), std::string::npos) << e.what();
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_TRUE(waits().size() == 3u) << "only the three waits of the unverified attempts";
}

TEST_F(ChzClientTest, RequestPathsKeepTheirQueries) {
    client->token(false);
    standin.addFaults("/dispenser/tasks/a%20b%2Fc", {{200, R"({"currentStatus":"x"})"}});
    EXPECT_EQ(client->taskStatus("a b/c", "milk").get("currentStatus").asString(), "x");
    const auto status = standin.requests().back();
    EXPECT_EQ(status.path, "/dispenser/tasks/a%20b%2Fc");
    // The group name milk travels as its number, 8.
    EXPECT_EQ(status.query, "pg=8");

    // Cuts the address down to scheme, host and port. A request to it goes out with the path "/",
    // not with an empty one.
    const std::string server = standin.baseUrl().substr(0, standin.baseUrl().find("/api"));
    EXPECT_THROW(client->request("GET", server, "", "", 1), ChzError);
    EXPECT_EQ(standin.requests().back().path, "/");
    const size_t before = standin.requests().size();
    try {
        // With zero attempts nothing is sent, and the call ends in an error of its own instead of
        // returning an empty reply.
        client->request("GET", server, "", "", 0);
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "ГИС МТ не ответил");
        EXPECT_EQ(e.code, -1);
    }
    EXPECT_EQ(standin.requests().size(), before);
}

TEST_F(ChzClientTest, ReplyBodiesThatAreNotJson) {
    client->token(false);
    standin.addFaults("/dispenser/tasks/t", {{200, "<html>ok</html>"}});
    try {
        client->taskStatus("t", "milk");
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ГИС МТ вернул не JSON: ", 0), 0u) << e.what();
    }
    // An empty body with status 200 is taken as a null value, unlike a body that has text but is
    // not JSON.
    standin.addFaults("/dispenser/tasks/t", {{200, ""}});
    EXPECT_TRUE(client->taskStatus("t", "milk").isNull());
    // A large archive is logged as binary data, its size still shown.
    const std::string archive = "PK" + std::string(5000, 'z');
    // The body is 2 + 5000 = 5002 bytes, the size the log line has to show even though it leaves
    // the content out.
    standin.addFaults("/dispenser/results/r/file", {{200, archive, "application/zip"}});
    EXPECT_EQ(client->downloadResultFile("r", "milk"), archive);
    EXPECT_TRUE(log.contains("  ответ: (двоичные данные)", 0));
    EXPECT_TRUE(log.contains(": 200, 5002 байт, ", 1));
}

TEST_F(ChzClientTest, CodesReportTaskAndResult) {
    EXPECT_EQ(client->createCisReport("milk"), "task-1");
    const edo::JsonValue body = edo::parseJson(standin.requestsTo("/dispenser/tasks").at(0).body);
    // The comparison covers the order of the fields too. params is a string that holds JSON, hence
    // the escaped quotes, and the group code is sent as a string.
    EXPECT_EQ(body.dump(), R"({"format":"CSV","name":"FILTERED_CIS_REPORT","periodicity":"SINGLE",)"
                           R"("productGroupCode":"8","params":"{\"participantInn\":\"7701234567\",)"
                           R"(\"packageType\":[\"UNIT\"],\"status\":\"INTRODUCED\"}"})");
    ChzClient::Config config = client->configSnapshot();
    // With no package types configured the report still asks for UNIT, the same as before.
    config.packageTypes.clear();
    client->setConfig(config);
    client->createCisReport("water");
    EXPECT_NE(standin.requestsTo("/dispenser/tasks").at(1).body.find(R"(\"packageType\":[\"UNIT\"])"),
              std::string::npos);
    try {
        client->createCisReport("unknown");
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "Неизвестная товарная группа: unknown");
    }
    // A reply without a task id is an error even with status 200, and the message quotes the
    // reply.
    standin.addFaults("/dispenser/tasks", {{200, R"({"status":"x"})"}});
    try {
        client->createCisReport("milk");
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), R"(Задание на выгрузку не создано: {"status":"x"})");
    }

    // An entry without a taskId is accepted for the task asked about, so the first entry wins
    // although the second one names the task.
    standin.setResultEntry(R"({"id":"first"},{"taskId":"task-1","id":"named"})");
    EXPECT_EQ(client->findResult("task-1", "milk").get("id").asString(), "first")
        << "no taskId matches any task";
    // An entry that names another task is passed over. The id of the match is a number here and is
    // read as the text 7.
    standin.setResultEntry(R"({"taskId":"other","id":"x"},{"taskId":"task-1","id":7})");
    EXPECT_EQ(client->findResult("task-1", "milk").get("id").asString(), "7");
    EXPECT_EQ(standin.requestsTo("/dispenser/results").back().query, "page=0&size=10&pg=8&task_ids=task-1");
    // When every entry names another task the result is null, not an error.
    standin.setResultEntry(R"({"taskId":"other","id":"x"})");
    EXPECT_TRUE(client->findResult("task-1", "milk").isNull());
}

TEST_F(ChzClientTest, WarehouseBalancePages) {
    // Every entry has its own GTIN, so none is merged with another and the number of items shows
    // how many pages were really taken in.
    auto entries = [](int n) {
        std::vector<TrueApiStandin::BalanceEntry> list;
        for (int i = 0; i < n; ++i)
            list.push_back({std::to_string(4600000000000 + i), i % 2 ? "P1" : "", double(i)});
        return list;
    };
    // pages lists the page numbers the client asked for, in order, and items the number of entries
    // it returned.
    struct Case {
        int entries;
        bool fromOne;
        bool repeats;
        std::vector<int> pages;
        size_t items;
    };
    // A page holds 1000, and one that is not full ends the reading: 2500 entries need pages 0, 1
    // and 2. Exactly 1000 fill page 0, so page 1 is asked for and found empty. With numbering from
    // 1, page 0 is still tried first. Entries that a page repeats are not counted again, which
    // leaves 1000 of the 1500.
    const std::vector<Case> cases = {
        {2500, false, false, {0, 1, 2}, 2500},
        {1000, false, false, {0, 1}, 1000},
        {0, false, false, {0}, 0},
        {2500, true, false, {0, 1, 2, 3}, 2500},
        {1500, false, true, {0, 1, 2}, 1000},
    };
    for (const Case& c : cases) {
        TempDir other;
        TrueApiStandin fresh(other.path());
        fresh.setSignerCertificate(gost->identity.certPem);
        fresh.setTokenReply(clock->wallSeconds() + 3600, "");
        fresh.setBalance(entries(c.entries));
        fresh.setBalancePagesFromOne(c.fromOne);
        fresh.setBalanceRepeatsPage(c.repeats);
        ChzClient::Config config = client->configSnapshot();
        config.baseUrl = fresh.baseUrl();
        client->setConfig(config);
        const std::vector<ChzBalanceItem> items = client->warehouseBalance();
        std::vector<int> seen;
        for (const auto& request : fresh.requestsTo("/warehouse/balance"))
            seen.push_back(int(edo::parseJson(request.body).get("pagination").get("page").asNumber()));
        EXPECT_EQ(seen, c.pages) << c.entries;
        EXPECT_EQ(items.size(), c.items) << c.entries;
        EXPECT_EQ(edo::parseJson(fresh.requestsTo("/warehouse/balance").at(0).body)
                      .get("pagination")
                      .get("perPage")
                      .asNumber(),
                  1000);
    }
    // Each stand-in trusts its own CA while it lives: back to this test's.
    edo::net::setTrustedCaFile(standin.ca().caCertPath);
    ChzClient::Config config = client->configSnapshot();
    config.baseUrl = standin.baseUrl();
    client->setConfig(config);

    // A 400 on a later page reaches the caller; entries come keyed and sorted.
    standin.setBalance(entries(1200));
    standin.setBalancePagesFromOne(true);
    // The first 400 answers page 0 and makes the client go on with page 1, which gets the second
    // reply.
    standin.addFaults("/warehouse/balance", {{400, ""},
                                             {200, R"({"balances":[)"
                                                   R"({"gtin":"2","partNumber":"","quantity":"3.5"},)"
                                                   R"({"gtin":"1","quantity":2,"saldo":true}]})"}});
    const std::vector<ChzBalanceItem> small = client->warehouseBalance();
    ASSERT_EQ(small.size(), 2u);
    // The reply had GTIN 2 first, so the order comes from the client. A saldo of true is no number
    // and counts as 0, while the quantity written as the string 3.5 is read as a number.
    EXPECT_EQ(small[0].gtin, "1");
    EXPECT_EQ(small[0].saldo, 0);
    EXPECT_EQ(small[1].quantity, 3.5);
    // The first 400 is again taken as a sign of numbering from 1; the second, on page 1, has no
    // such meaning and is thrown.
    standin.addFaults("/warehouse/balance", {{400, ""}, {400, R"({"error_message":"плохая страница"})"}});
    try {
        client->warehouseBalance();
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(e.code, 400);
    }
}

TEST_F(ChzClientTest, ParticipantsAndProductCards) {
    // For a participant a 404 is a result and not an exception: found is false and the server's
    // text goes into error.
    standin.addFaults("/participants/" + kInn, {{404, R"({"error_message":"Участник не зарегистрирован"})"}});
    ChzParticipant p = client->participant(kInn);
    EXPECT_FALSE(p.found);
    EXPECT_EQ(p.error, "Участник не зарегистрирован");
    // With no usable text in the body the client writes its own, naming the INN. The three bodies
    // are empty, not JSON, and JSON with an empty message.
    for (const std::string body : {"", "<html>", R"({"error_message":""})"}) {
        standin.addFaults("/participants/" + kInn, {{404, body}});
        EXPECT_EQ(client->participant(kInn).error, "ГИС МТ не знает участника с ИНН " + kInn) << body;
    }

    std::vector<std::string> gtins;
    // One more than two full batches of 1000, so the last request carries a single GTIN.
    for (int i = 0; i < 2001; ++i)
        gtins.push_back(std::to_string(4600000000000 + i));
    // Cards exist only for the first and the last GTIN, which fall in the first and third
    // requests; finding both shows that the batches are joined in order.
    standin.setProductCard(gtins[0], R"({"gtin":"4600000000000","name":"Первый"})");
    standin.setProductCard(gtins[2000], R"({"gtin":"4600000002000","productName":"Последний"})");
    const edo::JsonValue cards = client->productInfo(gtins);
    ASSERT_EQ(cards.size(), 2u) << cards.dump();
    EXPECT_EQ(cards.at(1).get("productName").asString(), "Последний");
    const auto requests = standin.requestsTo("v4:/product/info");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(edo::parseJson(requests[0].body).get("gtins").size(), 1000u);
    EXPECT_EQ(edo::parseJson(requests[2].body).get("gtins").size(), 1u);
    // An empty list gives an empty array without a request, so the count stays at 3.
    EXPECT_EQ(client->productInfo({}).size(), 0u);
    EXPECT_EQ(standin.countTo("v4:/product/info"), 3);
}

// stop() ends a reply that is being held back and the waits between
// attempts, from another thread; later requests are refused until resume().
TEST_F(ChzClientTest, StopEndsARequestInFlightAndTheWaits) {
    // The login is done beforehand, so the only request the other thread makes is the one being
    // held back.
    client->token(false);
    standin.addFaults("/participants/" + kInn, {{.status = 200, .body = "{}", .holdMs = 60000}});
    std::string outcome;
    std::thread caller([&] {
        try {
            client->participant(kInn);
            outcome = "answered";
        } catch (const ChzError& e) {
            outcome = e.what();
        }
    });
    while (standin.countTo("/participants/" + kInn) == 0)
        std::this_thread::sleep_for(milliseconds(5));
    const int answeredBefore = standin.answered();
    client->stop();
    // The outcome is written by the other thread and may be read only after the join.
    caller.join();
    EXPECT_EQ(outcome, "Нет связи с ГИС МТ: запрос остановлен");
    EXPECT_EQ(standin.answered(), answeredBefore) << "the call waited for the held reply";
    const size_t before = standin.requests().size();
    EXPECT_THROW(client->participant(kInn), ChzError);
    EXPECT_EQ(standin.requests().size(), before) << "refused without a request";

    // Stopping lasts until this call. The empty object that follows counts as a participant found,
    // as the reply is no 404.
    client->resume();
    standin.setParticipant(kInn, "{}");
    EXPECT_TRUE(client->participant(kInn).found);
}

} // namespace
