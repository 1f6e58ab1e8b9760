// EDO Lite login against the loopback stand-in: the order of sign-in
// variants, the remembered variant, token probes, the refusal summary, a
// cancelled PIN, token expiry, the cabinet sign-in, and that no token or
// sign-in answer ever reaches a status.
#include "tests/edo/operators/edolite_test_support.h"
#include "tests/fakes/login_challenges.h"

namespace {

using namespace edolite_test;

const std::string kLoginCabKey = "/bff-elk/api/v1/auth/key";
const std::string kLoginCabLogin = "/bff-elk/v1/united-auth/login";

// Each test starts from the scripted successful sign-in that playLogin sets up, then replaces just
// the replies it wants to fail or change. A path left alone keeps its successful answer.
class EdoLiteLogin : public EdoLiteTest {
protected:
    void SetUp() override {
        EdoLiteTest::SetUp();
        server->playLogin();
    }
    // Returns the sign-in bodies in order of arrival, so an index into the result tells which
    // variant was tried at that place.
    std::vector<std::string> signInBodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : server->requestsTo(kSignInPath))
            bodies.push_back(request.body);
        return bodies;
    }
};

// Without an INN there are two variants: UUID (unitedToken true), then JWT (unitedToken false).
// Both are refused, so the detail joins one entry per variant with "; ", each holding the HTTP
// status and the message field of the answer.
TEST_F(EdoLiteLogin, VariantsWithoutInnAndJoinedSummary) {
    server->setReply(kSignInPath, {403, R"({"message":"нет доступа"})"});
    edo::OpStatus status;
    const edo::SessionToken token = op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 10);
    EXPECT_TRUE(token.token.empty());
    EXPECT_EQ(status.message.rfind("ЭДО Лайт не принял вход ни одним способом.", 0), 0u);
    EXPECT_EQ(status.detail, "UUID без ИНН: True API не принял подпись. 403 нет доступа; "
                             "JWT без ИНН: True API не принял подпись. 403 нет доступа");
    const auto bodies = signInBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Joined by hand: exact member order and no blanks.
    EXPECT_EQ(bodies[0], R"({"uuid":"u-1","data":")" + edo::base64Encode(edo::toBytes("SIG:challenge-text")) +
                             R"(","unitedToken":true})");
    EXPECT_NE(bodies[1].find("\"unitedToken\":false}"), std::string::npos);
    for (const auto& request : server->requests())
        EXPECT_EQ(request.body.find("\"inn\""), std::string::npos) << request.path;
    EXPECT_TRUE(op->sessionToken.empty());
}

// With an INN the order is UUID with INN, UUID without, JWT with INN. The variant that succeeds
// goes first at the next login, and the others follow in their usual order. There is no JWT
// variant without INN here: even when everything is refused, just three bodies are sent.
TEST_F(EdoLiteLogin, VariantsWithInnAndRememberedVariantFirst) {
    settings.inn = "7701234567";
    // Two refusals, then the JWT variant with INN succeeds.
    server->setReplies(kSignInPath, {{400, "{}"}, {400, "{}"}, {200, R"({"token":"jwt-1"})"}});
    edo::OpStatus status;
    edo::SessionToken token = op->login("AB12", provider, status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    EXPECT_EQ(token.token, "jwt-1");
    auto bodies = signInBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0].find(R"("unitedToken":true,"inn":"7701234567"})"), std::string::npos);
    EXPECT_NE(bodies[1].find(R"("unitedToken":true})"), std::string::npos);
    EXPECT_NE(bodies[2].find(R"("unitedToken":false,"inn":"7701234567"})"), std::string::npos);
    EXPECT_EQ(op->loginModeText(), "вход JWT с ИНН, True API, кабинет");

    server->clearRequests();
    server->setReplies(kSignInPath, {{400, "{}"}});
    // This login is refused in each variant, so the bodies show the whole changed order: JWT with
    // INN, UUID with INN, UUID without.
    op->login("AB12", provider, status);
    bodies = signInBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0].find(R"("unitedToken":false,"inn")"), std::string::npos);
    EXPECT_NE(bodies[1].find(R"("unitedToken":true,"inn")"), std::string::npos);
    EXPECT_NE(bodies[2].find(R"("unitedToken":true})"), std::string::npos);
    // A failed login keeps the earlier session.
    EXPECT_EQ(op->sessionToken, "jwt-1");
}

// One sign-in answer can hold two candidate tokens. Each is tried with a one-item list request,
// uuidToken before token, and the first that is not refused becomes the session. Here uuid-1 gets
// 401, so jwt-2 is kept.
TEST_F(EdoLiteLogin, RefusedProbeMovesToNextCandidate) {
    server->setReply(kSignInPath, {200, R"({"uuidToken":"uuid-1","token":"jwt-2"})"});
    server->setReplies(kIncomingListPath, {{401, "{}"}, {200, R"({"items":[]})"}});
    edo::OpStatus status;
    const edo::SessionToken token = op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 0);
    // The refused first candidate leaves no trace in the status once a later one works.
    EXPECT_TRUE(status.detail.empty());
    EXPECT_EQ(token.token, "jwt-2");
    const auto probes = server->requestsTo(kIncomingListPath);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].header("Authorization"), "Bearer uuid-1");
    EXPECT_EQ(probes[1].header("Authorization"), "Bearer jwt-2");
    EXPECT_EQ(probes[0].query, "limit=1&offset=0");
    // Looks at the last header, so the test relies on trueApiHeaders adding Authorization at the
    // end.
    EXPECT_EQ(op->trueApiHeaders("a").back(),
              (std::pair<std::string, std::string>{"Authorization", "Bearer jwt-2"}));
}

// A 404 from the current list path does not condemn the token: the probe is repeated on the older
// path, where a bare array is a valid answer. The "list" entry in legacyMethods records that this
// method has to use the older path from now on.
TEST_F(EdoLiteLogin, ProbeOnLegacyHostIsRemembered) {
    server->setReply(kIncomingListPath, {404, "{}"});
    server->setReply("/api/v1/incoming-documents", {200, "[]"});
    edo::OpStatus status;
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op->loginModeText(), "вход UUID без ИНН, старые методы ЭДО Лайт, кабинет");
    EXPECT_EQ(op->legacyMethods.count("list"), 1u);
}

// Some failures would be the same for each variant, so the login ends at the first one instead of
// going through them. The provider's own code 5 reaches the caller unchanged, and the single
// challenge request shows that no second variant was started.
TEST_F(EdoLiteLogin, StopsAtOnceOnProviderOrChallengeFailure) {
    provider->failCode = 5;
    edo::OpStatus status;
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(server->requestsTo(kAuthKeyPath).size(), 1u);
    EXPECT_TRUE(server->requestsTo(kSignInPath).empty());

    provider->failCode = 0;
    server->clearRequests();
    server->setReply(kAuthKeyPath, {503, "down"});
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "True API (ГИС МТ) недоступен.");
    // Just the HTTP status is put in the detail here; the body "down" is left out.
    EXPECT_EQ(status.detail, "503");
    EXPECT_EQ(server->requests().size(), 1u);

    server->clearRequests();
    // The switch is read at login time and takes effect on an operator that already exists, before
    // any request.
    settings.enabled = false;
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 23);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(EdoLiteLogin, TokenExpiry) {
    const int64_t now = 1740787200; // 2025-03-01T00:00:00Z
    edo::setClock([now] { return now; });
    struct Case {
        std::string answer;
        int64_t expected;
    };
    // A missing or unreadable date gives 9 hours (32400 s). A readable one is shortened by 600 s
    // and limited on both sides. 11:00Z is 39600 s ahead but counts as 36000, giving 35400. 00:05Z
    // is 300 s ahead, which would fall before now, so it is raised to now + 60. 05:00+03:00 is
    // 02:00Z, so 7200 - 600 = 6600.
    for (const Case& c : {
             Case{R"({"token":"t"})", now + 32400},
             Case{R"({"token":"t","expireDate":"2025-03-01T11:00:00Z"})", now + 36000 - 600},
             Case{R"({"token":"t","expireDate":"2025-03-01T00:05:00Z"})", now + 60},
             Case{R"({"token":"t","expireDate":"2025-03-01T05:00:00+03:00"})", now + 7200 - 600},
             Case{R"({"token":"t","expireDate":"yesterday"})", now + 32400},
         }) {
        server->setReply(kSignInPath, {200, c.answer});
        edo::OpStatus status;
        const edo::SessionToken token = op->login("AB12", provider, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(token.expiresAt, c.expected) << c.answer;
        EXPECT_EQ(op->sessionExpiresAt, c.expected);
    }
}

TEST_F(EdoLiteLogin, OnlyAChallengeIsSigned) {
    // Anything but a challenge where the marking system's sign-in puts it is
    // a refused login: nothing signed, no other variant, no sign-in sent.
    for (const auto& bad : edo::testing::notChallenges()) {
        SCOPED_TRACE(bad.what);
        server->clearRequests();
        // The provider collects signed texts across logins; without clearing them the check below
        // would not speak for this round alone.
        provider->signedTexts.clear();
        // The text goes through quoteJson so that the answer stays valid JSON whatever characters
        // it holds. The refusal then comes from the challenge check and not from a parse error.
        server->setReply(kAuthKeyPath, {200, R"({"uuid":"u-1","data":)" + edo::quoteJson(bad.text) + "}"});
        edo::OpStatus status;
        EXPECT_TRUE(op->login("AB12", provider, status).token.empty());
        EXPECT_EQ(status.code, 10);
        EXPECT_EQ(status.message, "True API прислал для подписи при входе не строку входа — вход отклонён, "
                                  "ничего не подписано.");
        EXPECT_TRUE(provider->signedTexts.empty());
        EXPECT_EQ(server->requests().size(), 1u);
        EXPECT_TRUE(server->requestsTo(kSignInPath).empty());
    }
    // The cabinet's challenge too: the login stands, the cabinet is not signed in.
    server->setReply(kAuthKeyPath, {200, R"({"uuid":"u-1","data":"challenge-text"})"});
    for (const auto& bad : edo::testing::notChallenges()) {
        SCOPED_TRACE(bad.what);
        server->clearRequests();
        provider->signedTexts.clear();
        server->setReply(kLoginCabKey, {200, R"({"uuid":"c-1","data":)" + edo::quoteJson(bad.text) + "}"});
        edo::OpStatus status;
        op->login("AB12", provider, status);
        EXPECT_EQ(status.code, 0);
        // Exactly one text is signed: the True API challenge. The cabinet's text must not reach
        // the provider.
        EXPECT_EQ(provider->signedTexts, std::vector<std::string>{"challenge-text"});
        EXPECT_TRUE(server->requestsTo(kLoginCabLogin).empty());
        EXPECT_EQ(op->cabinetError, "кабинет прислал для подписи не строку входа — ничего не подписано");
    }
}

// The cabinet sign-in follows a successful main login and cannot fail it: the status stays 0, and
// the reason is kept in cabinetError. Methods that need the cabinet find out through
// requireCabinet.
TEST_F(EdoLiteLogin, CabinetSignIn) {
    settings.inn = "7701234567";
    edo::OpStatus status;
    op->login("AB12", provider, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(op->cabinetToken, "cab-token");
    auto logins = server->requestsTo(kLoginCabLogin);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, R"({"kep":{"data":")" +
                                  edo::base64Encode(edo::toBytes("SIG:cabinet-challenge")) +
                                  R"(","mrdToken":false,"uuid":"c-1","inn":"7701234567"}})");
    EXPECT_EQ(logins[0].header("Content-Type"), "application/json;charset=UTF-8");

    // Organisations without a token: one more attempt with mrdToken true.
    server->clearRequests();
    server->setReply(kLoginCabLogin, {200, R"({"organisations":[{"inn":"1"}]})"});
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 0);
    logins = server->requestsTo(kLoginCabLogin);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(logins[1].body.find("\"mrdToken\":true"), std::string::npos);
    // The first login had stored "cab-token". A later failed cabinet sign-in clears it, unlike a
    // failed main login, which keeps the earlier session.
    EXPECT_TRUE(op->cabinetToken.empty());
    EXPECT_EQ(op->cabinetError, "кабинет не выдал токен");
    EXPECT_EQ(op->loginModeText(), "вход UUID с ИНН, True API, без кабинета");

    server->setReply(kLoginCabKey, {500, "oops"});
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op->cabinetError, "кабинет ГИС МТ недоступен (500 oops)");
    edo::OpStatus need;
    // Here the missing cabinet becomes a real error, code 10, for the operation that depends on
    // it.
    EXPECT_FALSE(op->requireCabinet(need));
    EXPECT_EQ(need.code, 10);
}

// Plants a marked token in the answers of the sign-in, the cabinet and the token probe, then
// searches each text that may be shown to a user. Anyone who adds answer text to a message has to
// keep this test passing.
TEST_F(EdoLiteLogin, NoSecretInAnyDetail) {
    struct Case {
        Reply signIn;
        Reply cabinet;
    };
    for (const Case& c : {
             // A JWT-only answer whose tokens are equal gives no candidate in the JWT variant.
             Case{{200, R"({"uuidToken":"SECRET-A","token":"SECRET-A"})"}, {200, R"({"access_token":"x"})"}},
             Case{{400, R"({"message":"bad","token":"SECRET-A","refresh_token":"SECRET-A"})"},
                  {200, R"({"access_token":"x"})"}},
             Case{{200, R"({"token":"ok"})"}, {403, R"({"error":"denied","access_token":"SECRET-A"})"}},
         }) {
        server->setReply(kSignInPath, c.signIn);
        server->setReply(kLoginCabLogin, c.cabinet);
        // The probe's refusal carries the marker too, so copying its body into the detail would be
        // caught.
        server->setReply(kIncomingListPath, {401, R"({"token":"SECRET-A"})"});
        edo::OpStatus status;
        op->login("AB12", provider, status);
        EXPECT_EQ(status.message.find("SECRET"), std::string::npos);
        EXPECT_EQ(status.detail.find("SECRET"), std::string::npos) << status.detail;
        // The cabinet's error is held apart from the status, so it needs a check of its own.
        EXPECT_EQ(op->cabinetError.find("SECRET"), std::string::npos);
        EXPECT_EQ(op->loginModeText().find("SECRET"), std::string::npos);
    }
    // The refused variants are named in the summary, without the bodies.
    server->setReply(kSignInPath, {200, R"({"uuidToken":"SECRET-B","token":"SECRET-B"})"});
    server->setReply(kIncomingListPath, {401, "{}"});
    edo::OpStatus status;
    op->login("AB12", provider, status);
    EXPECT_EQ(status.code, 10);
    // For a refused probe the summary gives the variant and the HTTP status and nothing from the
    // answer.
    EXPECT_NE(status.detail.find("UUID без ИНН: ЭДО Лайт ответил 401"), std::string::npos);
    EXPECT_NE(status.detail.find("JWT без ИНН: True API не выдал токен."), std::string::npos);
    EXPECT_EQ(status.detail.find("SECRET"), std::string::npos);
}

} // namespace
