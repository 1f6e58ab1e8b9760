// The connection's address, paths and headers, the texts of HTTP results,
// both logins against the stand-in, and the transport rules: certificates
// verified, plain http only to this computer, late answers cut off.
#include <regex>

#include "edo/operators/request_text.h"
#include "platforma_test_support.h"
#include "tests/standins/edolite/test_ca.h"

namespace platforma_test {
namespace {

// These tests cover the connection layer from the inside out. Plain functions come first, turning
// settings and responses into paths, origins, texts and token lifetimes. The fixture tests then
// log in against a local server with scripted replies and check three things: the status the
// caller gets, the session the operator keeps, and the requests that arrived. The operator reads
// the fixture's settings at each call, so tests change them in place between calls, and later
// steps of a test often build on earlier ones. Tests that depend on time set a fixed clock before
// logging in.
TEST(PlatformaAccess, ApiPathsUnderTheBasePath) {
    struct Case {
        std::string base;
        std::string path;
        std::string target;
    };
    // Base and path are joined as plain text, with no slash added or removed. That lets a base
    // such as /edm- become part of the first path segment, and it is also why /api/ with /x keeps
    // both slashes.
    for (const Case& c : std::vector<Case>{
             {"/edm-", "/security/public/api/v3/oauth/token", "/edm-security/public/api/v3/oauth/token"},
             {"/api", "/security/public/api/v3/oauth/token", "/api/security/public/api/v3/oauth/token"},
             {"", "/security/public/api/v3/oauth/token", "/security/public/api/v3/oauth/token"},
             {"/api/", "/x", "/api//x"},
             {"/edm-", "x", "/edm-x"},
             {"/edm-", "", "/edm-"}}) {
        EXPECT_EQ(edo::platformaApiPath(c.base, c.path), c.target) << c.base << " " << c.path;
    }
    // The origin names the port even when it is the scheme's usual one, as 443 for https shows.
    edo::OperatorSettings settings;
    settings.host = "edo.example";
    settings.port = 8080;
    settings.tls = false;
    EXPECT_EQ(edo::platformaEndpoint(settings).origin(), "http://edo.example:8080");
    settings.tls = true;
    settings.port = 443;
    EXPECT_EQ(edo::platformaEndpoint(settings).origin(), "https://edo.example:443");
}

// A response whose status was never set counts as no connection. The variant with the error adds
// the transport's own text in brackets. With an empty body the text is the bare status, without a
// trailing blank.
TEST(PlatformaAccess, HttpResultTexts) {
    edo::net::Response none;
    none.error = "Could not establish connection";
    EXPECT_EQ(edo::httpResultText(none), "нет соединения");
    EXPECT_EQ(edo::httpResultTextWithError(none), "нет соединения (Could not establish connection)");
    edo::net::Response answered;
    answered.status = 500;
    EXPECT_EQ(edo::httpResultText(answered), "500");
    // At most 400 characters of the body are shown, so a long error page cannot flood a status
    // detail.
    answered.body = std::string(1000, 'x');
    EXPECT_EQ(edo::httpResultTextWithError(answered), "500 " + std::string(400, 'x'));
    // Secrets are masked before the cut.
    answered.status = 400;
    // The password value holds an escaped quote. Masking has to run on to the real closing quote,
    // or the rest of the value would stay in the text.
    answered.body = R"({"login":"ivanov","access_token":"abc","password":"p\"w","note":"ok"})";
    EXPECT_EQ(edo::httpResultText(answered),
              R"(400 {"login":"***","access_token":"***","password":"***","note":"ok"})");
    // Masking also reaches members of nested objects.
    EXPECT_EQ(edo::maskSecretsForLog(R"({"a":{"login":"x"},"refresh_token":"r"})"),
              R"({"a":{"login":"***"},"refresh_token":"***"})");
}

TEST_F(PlatformaTest, HeadersCarryThePastedTokenFirst) {
    EXPECT_EQ(op->headers("application/pdf"), (edo::net::Headers{{"Accept", "application/pdf"}}));
    op->sessionToken = {"session", 0};
    EXPECT_EQ(op->headers("*/*"),
              (edo::net::Headers{{"Accept", "*/*"}, {"Authorization", "Bearer session"}}));
    // The session token is still set here, so the changed header shows that the pasted one takes
    // precedence. Without either token, no Authorization header is sent at all.
    settings.apiKey = "pasted";
    EXPECT_EQ(op->headers("*/*"), (edo::net::Headers{{"Accept", "*/*"}, {"Authorization", "Bearer pasted"}}));
}

// Being configured takes three things: the connection is enabled, a host is set, and there is a
// certificate or a pasted token. Each step below changes one setting and leaves the earlier
// changes in place, so their order matters.
TEST_F(PlatformaTest, ConfigurationAndDescriptor) {
    EXPECT_TRUE(op->isConfigured());
    settings.cert.clear();
    EXPECT_FALSE(op->isConfigured());
    settings.apiKey = "pasted";
    EXPECT_TRUE(op->isConfigured());
    settings.host.clear();
    EXPECT_FALSE(op->isConfigured());
    settings.host = "127.0.0.1";
    settings.enabled = false;
    EXPECT_FALSE(op->isConfigured());
    const edo::OperatorInfo info = op->info();
    EXPECT_EQ(info.id, "platforma-edo");
    EXPECT_EQ(info.title, "Платформа ЭДО (Платформа ОФД)");
    EXPECT_EQ(info.boxIdPrefix, "PF-");
    EXPECT_TRUE(info.needsApi);
    EXPECT_TRUE(op->buildsReplies());
    EXPECT_EQ(op->loginModeText(), "");
    EXPECT_FALSE(op->limits().limited);
}

TEST_F(PlatformaTest, SignedNonceLogin) {
    // With a fixed clock, both the expiry and the time inside the signed document can be compared
    // exactly. The 3540 seconds are what a token of 3600 seconds is given, a minute less than its
    // stated life.
    edo::setClock([] { return int64_t(1709288100); });
    edo::OpStatus status;
    const edo::SessionToken token = op->login("CERT-1", provider, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(token.token, "tok-1");
    EXPECT_EQ(token.expiresAt, 1709288100 + 3540);
    EXPECT_EQ(op->sessionToken.token, "tok-1");

    const auto requests = sent("POST", "/security/public/api/v3/oauth/token");
    ASSERT_EQ(requests.size(), 1u);
    // The request is looked up by its path without the base, while the recorded path carries the
    // /edm- prefix from the settings.
    EXPECT_EQ(requests[0].path, "/edm-security/public/api/v3/oauth/token");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("x-client-id"), "brevanta");
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The form: grant_type first, then the Base64 of the whole signature,
    // percent-encoded as a form value.
    const std::vector<std::string> pairs = queryPairs(requests[0].body);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], "grant_type=signature");
    ASSERT_EQ(provider->signedTexts.size(), 1u);
    // Base64 can contain +, / and =. In a form body a bare + is read as a blank, so the value must
    // be percent-encoded or the signature would arrive changed.
    const std::string signature = "SIG:" + provider->signedTexts[0];
    EXPECT_EQ(pairs[1], "signature=" + edo::urlEncode(edo::base64Encode(edo::toBytes(signature))));
    // The signed document: {"ts":<now>,"nonce":"<UUID v4>"} without blanks.
    const std::regex document(
        R"(\{"ts":1709288100,"nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
    EXPECT_TRUE(std::regex_match(provider->signedTexts[0], document)) << provider->signedTexts[0];
    // The server must have received the very text that was signed, byte for byte.
    EXPECT_EQ(server->loginDocuments.back(), provider->signedTexts[0]);
}

// A token is treated as expired 60 seconds early, but is given at least 60 seconds: 3600 becomes
// 3540, while 90 would leave 30 and is raised to 60. An answer without a lifetime counts as 900
// seconds, unlike an explicit 0, which gives 60.
TEST_F(PlatformaTest, TokenLifetimes) {
    edo::setClock([] { return int64_t(1000000); });
    struct Case {
        int expiresIn; // below 0: none in the answer
        int64_t lifetime;
    };
    for (const Case& c : std::vector<Case>{{3600, 3540}, {90, 60}, {59, 60}, {30, 60}, {0, 60}, {-1, 900}}) {
        server->tokenExpiresIn = c.expiresIn;
        edo::OpStatus status;
        const edo::SessionToken token = op->login("CERT-1", provider, status);
        EXPECT_EQ(token.expiresAt, 1000000 + c.lifetime) << c.expiresIn;
    }
    // Lifetimes are read by their leading digits and never overflow.
    EXPECT_EQ(edo::platformaTokenLifetime("120s"), 60);
    EXPECT_EQ(edo::platformaTokenLifetime("abc"), 60);
    // A number too large for 64 bits is capped at the maximum first, and the 60 seconds come off
    // after that.
    EXPECT_EQ(edo::platformaTokenLifetime("99999999999999999999999"), INT64_MAX - 60);
    // Here the capped lifetime is added to the clock's 1000000, which would exceed the 64-bit
    // range. The expiry stops at the maximum instead of wrapping to a negative value, which
    // checkSession would take for a token without expiry.
    server->script("POST", "/security/",
                   {{200, R"({"access_token":"t","expires_in":99999999999999999999999})"}});
    edo::OpStatus status;
    EXPECT_EQ(op->login("CERT-1", provider, status).expiresAt, INT64_MAX);
}

// Codes separate a refusal from a fault. A 400 or 401 means the signature was not accepted and
// gives 10, as does a 200 without a token; other error statuses give 12.
TEST_F(PlatformaTest, SignedLoginFailures) {
    struct Case {
        Reply reply;
        int code;
        std::string message;
        std::string detail;
    };
    const std::string refused =
        "Платформа ЭДО не приняла подпись. Проверьте, что этот сертификат "
        "зарегистрирован в ЭДО (метод регистрации пользователя партнёром) и не истёк.";
    // For error statuses the detail is the status, a blank and the masked body cut to 400
    // characters. The blank stays when the body is empty, hence "401 ".
    const std::vector<Case> cases = {
        {{400, R"({"error":"invalid_grant"})"}, 10, refused, R"(400 {"error":"invalid_grant"})"},
        {{401, ""}, 10, refused, "401 "},
        {{401, R"({"refresh_token":"r1","error":"x"})"},
         10,
         refused,
         R"(401 {"refresh_token":"***","error":"x"})"},
        {{403, "forbidden"}, 12, "Платформа ЭДО ответила ошибкой на вход по подписи.", "403 forbidden"},
        {{502, std::string(1000, 'e')},
         12,
         "Платформа ЭДО ответила ошибкой на вход по подписи.",
         "502 " + std::string(400, 'e')},
        // A token answer never shows its body, whatever else it holds.
        {{200, R"({"token_type":"Bearer","refresh_token":"secret-r","id_token":"secret-i"})"},
         10,
         "Платформа ЭДО не выдала токен.",
         "200"},
        {{200, "not json"}, 10, "Платформа ЭДО не выдала токен.", "200"},
    };
    for (const Case& c : cases) {
        server->script("POST", "/security/public/api/v3/oauth/token", {c.reply});
        // An older session is put in place before each login, so the last check of the loop can
        // tell whether a failure touched it.
        op->sessionToken = {"old", 0};
        edo::OpStatus status;
        const edo::SessionToken token = op->login("CERT-1", provider, status);
        EXPECT_TRUE(token.token.empty());
        EXPECT_EQ(status.code, c.code) << c.reply.status;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(op->sessionToken.token, "old"); // a failed login keeps the session it had
    }
    // A signing failure passes through and sends nothing.
    server->clearRequests();
    // The provider now fails with its own code 5. The login has to report that code as it is,
    // since without a signature there is nothing to send.
    provider->failCode = 5;
    edo::OpStatus status;
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(count("", "/"), 0u);
}

// Both refusals are decided from the settings and arguments alone, before any request. The second
// call passes a certificate, so only the switched-off connection can be the reason for it.
TEST_F(PlatformaTest, LoginPreconditions) {
    edo::OpStatus status;
    EXPECT_TRUE(op->login("", provider, status).token.empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message,
              "Для Платформы ЭДО нужен сертификат для входа по подписи (раздел «Подписи») либо "
              "вручную вставленный токен доступа в настройках подключения.");
    settings.enabled = false;
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Подключение к Платформе ЭДО выключено.");
    EXPECT_EQ(count("", "/"), 0u);
}

// A pasted token is not exchanged for another one. Login tries it with a single read of the
// profile and then returns it as the session token.
TEST_F(PlatformaTest, PastedToken) {
    settings.apiKey = "pasted-1";
    server->acceptedTokens.insert("pasted-1");
    edo::OpStatus status;
    // The pasted token wins over a chosen certificate, which is never signed with.
    edo::SessionToken token = op->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(token.token, "pasted-1");
    // Zero stands for an expiry that is not known; checkSession accepts such a token at any time.
    EXPECT_EQ(token.expiresAt, 0);
    EXPECT_TRUE(provider->signedTexts.empty());
    EXPECT_EQ(count("POST", "/security/public/api/v3/oauth/token"), 0u);
    const auto checks = sent("GET", "/security/public/api/v3/users/me");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].header("Authorization"), "Bearer pasted-1");

    // Accepted on 404 as well.
    server->profileMissing = true;
    token = op->login("", provider, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(token.token, "pasted-1");

    struct Case {
        Reply reply;
        int code;
        std::string message;
        std::string detail;
    };
    const std::string refused =
        "Платформа ЭДО не приняла токен доступа. Он мог истечь — вставьте новый вручную или "
        "настройте вход по сертификату.";
    // For 401 and 403 the detail is the bare status, and the body is left out even when there is
    // one. Other errors show it masked. Note that 403 is a refusal with code 10 here, while the
    // signed login reports it with code 12.
    for (const Case& c : std::vector<Case>{{{401, R"({"login":"ivanov"})"}, 10, refused, "401"},
                                           {{403, ""}, 10, refused, "403"},
                                           {{500, R"({"login":"ivanov"})"},
                                            12,
                                            "Платформа ЭДО ответила ошибкой.",
                                            R"(500 {"login":"***"})"}}) {
        // The session is filled again for every case, because each refusal empties it. This is the
        // opposite of the signed login, where a failure leaves the earlier session alone.
        op->sessionToken = {"pasted-1", 0};
        server->script("GET", "/security/public/api/v3/users/me", {c.reply});
        token = op->login("", provider, status);
        EXPECT_TRUE(token.token.empty());
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_TRUE(op->sessionToken.token.empty()); // refused: the session is gone
    }
    // The pasted token stays in the settings and later requests still carry it.
    EXPECT_EQ(settings.apiKey, "pasted-1");
    EXPECT_EQ(op->headers("application/json").back().second, "Bearer pasted-1");
}

// A session is valid when its token is not empty and its expiry is zero, negative or later than
// now. The bound is strict: at 5000 a token expiring at 5001 still holds, and one expiring at 5000
// does not. An empty token fails whatever its expiry.
TEST_F(PlatformaTest, CheckSession) {
    edo::setClock([] { return int64_t(5000); });
    struct Case {
        edo::SessionToken token;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{{"t", 0}, true},
                                           {{"t", -1}, true},
                                           {{"t", 5001}, true},
                                           {{"t", 5000}, false},
                                           {{"", 9000}, false},
                                           {{"", 0}, false}}) {
        edo::OpStatus status;
        op->checkSession(c.token, status);
        EXPECT_EQ(status.code, c.valid ? 0 : 11) << c.token.token << " " << c.token.expiresAt;
        if (!c.valid)
            EXPECT_EQ(status.message, "Сессия с Платформой ЭДО истекла — нужен повторный вход.");
    }
}

// In the 36-character form, position 14 opens the third group and holds the version digit.
// Position 19 opens the fourth, where the variant allows only 8, 9, a or b. The set would come out
// smaller than 200 if a value repeated.
TEST(PlatformaNonce, VersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = edo::PlatformaEdoOperator::newNonce();
        ASSERT_EQ(nonce.size(), 36u);
        EXPECT_EQ(nonce[14], '4');
        EXPECT_NE(std::string("89ab").find(nonce[19]), std::string::npos);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Transport: nothing leaves without TLS unless the host is this computer,
// an unknown certificate is refused, and a late answer is cut off; each is a
// missing connection (code 12) with nothing stored.
TEST_F(PlatformaTest, PlainHttpOnlyToThisComputer) {
    settings.tls = false;
    settings.host = "edo.example";
    // A session and a box id are set so that the calls get as far as the transport. Without a
    // session, checkAccount for one stops earlier with code 11 and would say nothing about plain
    // http.
    op->sessionToken = {"t", 0};
    settings.boxId = kOwnBox;
    // Each entry pairs a name for the failure output with one call of the operator. A new
    // operation that talks to the service belongs in this table, or the rule goes untested for it.
    const std::vector<std::pair<std::string, std::function<void(edo::OpStatus&)>>> calls = {
        {"login", [&](edo::OpStatus& s) { op->login("CERT-1", provider, s); }},
        {"listIncoming", [&](edo::OpStatus& s) { op->listIncoming({}, s); }},
        {"download", [&](edo::OpStatus& s) { op->download("d1", s); }},
        {"prepareReply", [&](edo::OpStatus& s) { op->prepareReply("d1", {}, s); }},
        {"submitReplySignature",
         [&](edo::OpStatus& s) {
             op->submitReplySignature({"r1", {}, false, {}}, {1}, s);
         }},
        {"sendUnformalized",
         [&](edo::OpStatus& s) {
             // The recipient and some content are filled in so that the document itself gives no
             // reason to refuse the call.
             edo::UnformalizedOutgoing document;
             document.recipientBoxId = "2BE-1";
             document.content = {1};
             op->sendUnformalized(document, {}, s);
         }},
        {"sendTitle", [&](edo::OpStatus& s) { op->sendTitle("d1", "", {1}, {1}, s); }},
        {"findBoxes", [&](edo::OpStatus& s) { op->findBoxes("7701234566", "", s); }},
        {"invite", [&](edo::OpStatus& s) { op->invite("2BE-1", s); }},
        {"answerInvitation", [&](edo::OpStatus& s) { op->answerInvitation({"2BE-1"}, false, s); }},
        {"contacts", [&](edo::OpStatus& s) { op->contacts(s); }},
        {"listWaybills", [&](edo::OpStatus& s) { op->listWaybills(s); }},
        {"printForm", [&](edo::OpStatus& s) { op->printForm("d1", s); }},
        {"titleTransferStatus", [&](edo::OpStatus& s) { op->titleTransferStatus("d1", s); }},
        {"checkAccount", [&](edo::OpStatus& s) { op->checkAccount(s); }},
    };
    for (const auto& [name, call] : calls) {
        edo::OpStatus status;
        call(status);
        // The code is the same as for other connection failures, so the message is checked too; it
        // shows that the missing encryption was the reason.
        EXPECT_EQ(status.code, 12) << name << ": " << status.message;
        EXPECT_NE(status.message.find("без шифрования"), std::string::npos) << name;
    }
}

TEST_F(PlatformaTest, UntrustedCertificateAndLateAnswers) {
    // A second server whose CA nobody trusts.
    const edo::testing::TestCa stranger = edo::testing::makeTestCa(dir.path().string(), "stranger");
    edo::testing::EdoLiteStandin impostor(stranger.serverCertPath, stranger.serverKeyPath);
    ASSERT_TRUE(impostor.running());
    // This server would hand out a token if it were asked. An empty token from the login therefore
    // shows that the exchange never got that far.
    impostor.setReply("/edm-security/public/api/v3/oauth/token", {200, R"({"access_token":"stolen"})"});
    settings.port = impostor.port();
    edo::OpStatus status;
    EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
    EXPECT_EQ(status.code, 12);
    // The two calls word the same cause differently: login names the host and port it tried, while
    // download gives the certificate as the reason.
    EXPECT_EQ(status.detail, "нет соединения с 127.0.0.1:" + std::to_string(impostor.port()));
    op->sessionToken = {"t", 0};
    settings.boxId = kOwnBox;
    op->download("d1", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.detail, "нет соединения (сертификат сервера не прошёл проверку)");
    // No request was recorded, so the connection ended at the certificate check, before a token or
    // signature was sent.
    EXPECT_TRUE(impostor.requests().empty());
    // Back to the fixture's own server, whose certificate is accepted; the second half needs a
    // login that works.
    settings.port = server->port();

    edo::PlatformaTimeouts shortened;
    // The read limit is cut to 200 milliseconds so that the delayed list answer below arrives too
    // late without making the test slow.
    shortened.operatorClient.read = std::chrono::milliseconds(200);
    edo::setPlatformaTimeouts(shortened);
    login();
    server->addIncoming("late-1", "<x/>", "1");
    server->script("GET", "/document/public/api/v3/document-flows", {{200, "[]", "application/json", 800}});
    const std::vector<edo::IncomingDocumentInfo> rows = op->listIncoming({}, status);
    // The late body is itself an empty array, so an empty result proves nothing alone. Code 12 and
    // the detail show that the answer was cut off and not taken for a list without documents.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список документов не получен.");
    EXPECT_EQ(status.detail, "нет соединения (соединение оборвалось при чтении ответа)");
}

} // namespace
} // namespace platforma_test
