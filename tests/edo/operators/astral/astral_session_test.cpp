// Login, token check, session renewal and the account's own mailbox of the
// Astral connection, against the stand-in.
#include "astral_test_support.h"

namespace astral_test {
namespace {

const std::string kAuth = "/api/v2/auth/byCertificate";

TEST_F(AstralTest, CertificateLoginSignsTheDecodedChallenge) {
    // A JSON string literal with an escape, as a server may write it.
    server->challengeAsJson = false;
    server->challenge = R"("q7\/Zx+9w==")";
    edo::OpStatus status;
    const edo::SessionToken token = op->login("CERT-1", provider, status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    EXPECT_EQ(token.token, "acc-1");
    EXPECT_EQ(token.expiresAt, edo::parseIsoDateTime("2029-12-31T21:00:00Z"));
    EXPECT_EQ(op->tokens.refreshToken, "ref-1");
    // The JSON string was signed as its text, attached, in one "signedData" part named "auth.sig".
    ASSERT_EQ(provider->signedTexts.size(), 1u);
    EXPECT_EQ(provider->signedTexts[0], "q7/Zx+9w==");
    const auto posts = sent("POST", kAuth);
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].parts.size(), 1u);
    EXPECT_EQ(posts[0].parts[0].name, "signedData");
    EXPECT_EQ(posts[0].parts[0].fileName, "auth.sig");
    EXPECT_EQ(posts[0].parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(posts[0].parts[0].content, "SIG:q7/Zx+9w==");
    EXPECT_EQ(sent("GET", kAuth)[0].header("Accept"), "text/plain");
    EXPECT_EQ(sent("GET", kAuth)[0].header("Authorization"), "");
    // The mailbox was learnt, and the token check went without "abonentId".
    EXPECT_EQ(settings.boxId, kOwnBox);
    EXPECT_EQ(settings.subscriber, "ООО «Мы»");
    EXPECT_EQ(settings.edoId, kOwnGid);
    const auto checks = sent("GET", "/api/v1/abonents");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].query, "count=1");
    EXPECT_EQ(checks[1].header("abonentId"), "");
    EXPECT_EQ(checks[1].header("Authorization"), "Bearer acc-1");

    // A plain challenge, and a one-character one, are signed byte for byte.
    for (const std::string plain : {"plain-challenge", "Z"}) {
        server->challengeAsJson = false;
        server->challenge = plain;
        op->login("CERT-1", provider, status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(provider->signedTexts.back(), plain);
    }
}

TEST_F(AstralTest, OnlyAChallengeIsSigned) {
    // Whatever else the server sends where the challenge belongs, as text or
    // as a JSON string, is a refused login: nothing signed, nothing posted.
    for (const auto& bad : edo::testing::notChallenges()) {
        for (const bool asJson : {false, true}) {
            SCOPED_TRACE(std::string(bad.what) + (asJson ? " as JSON" : ""));
            server->clearRequests();
            server->challengeAsJson = asJson;
            server->challenge = bad.text;
            edo::OpStatus status;
            EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
            EXPECT_EQ(status.code, 10);
            EXPECT_EQ(status.message, "Астрал.ЭДО прислал для подписи при входе не строку входа — вход "
                                      "отклонён, ничего не подписано.");
            EXPECT_EQ(status.detail.find(bad.text.substr(0, 8)), std::string::npos);
            EXPECT_EQ(provider->calls, 0);
            EXPECT_EQ(server->requests().size(), 1u);
            EXPECT_TRUE(sent("POST", kAuth).empty());
        }
    }
}

TEST_F(AstralTest, CertificateRefusals) {
    struct Row {
        int status;
        int code;
        const char* message;
    };
    const std::string register_ = ". Если учётной записи в Астрале ещё нет — зарегистрируйтесь из программы "
                                  "(«Зарегистрироваться» в настройках подключения).";
    for (const Row& row :
         {Row{400, 10, "Астрал.ЭДО не пустил по этому сертификату: Нет доступа"},
          Row{401, 10, "Астрал.ЭДО не пустил по этому сертификату: Нет доступа"},
          Row{403, 10, "Астрал.ЭДО не пустил по этому сертификату: Нет доступа"},
          Row{404, 10, "Астрал.ЭДО не пустил по этому сертификату: Нет доступа"},
          Row{402, 10, "Астрал.ЭДО не выдал токен."}, Row{500, 10, "Астрал.ЭДО не выдал токен."},
          Row{201, 10, "Астрал.ЭДО не выдал токен."}}) {
        server->script("POST", kAuth,
                       {{row.status, R"({"message":"Нет доступа","accessToken":"leaked-token"})"}});
        edo::OpStatus status;
        bool refused = true;
        edo::AstralTokens tokens;
        EXPECT_FALSE(edo::astralLoginByCertificate(settings, "CERT-1", provider, tokens, &refused, status));
        EXPECT_EQ(status.code, row.code) << row.status;
        const bool isRefusal = row.status >= 400 && row.status <= 404 && row.status != 402;
        EXPECT_EQ(refused, isRefusal) << row.status;
        EXPECT_EQ(status.message, isRefusal ? row.message + register_ : std::string(row.message))
            << row.status;
        // The token answer never reaches the status.
        EXPECT_EQ(status.detail.find("leaked"), std::string::npos) << status.detail;
        EXPECT_EQ(status.detail, std::to_string(row.status) + " Нет доступа");
    }
    // A 200 without an access token.
    server->script("POST", kAuth, {{200, R"({"refreshToken":"r-secret"})"}});
    edo::OpStatus status;
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.message, "Астрал.ЭДО не выдал токен.");
    EXPECT_EQ(status.detail, "200");
    // The challenge answer is not shown either.
    server->script("GET", kAuth, {{500, R"({"message":"Сбой","challenge":"c-secret"})"}});
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Астрал.ЭДО не выдал данные для входа.");
    EXPECT_EQ(status.detail, "500 Сбой");
    server->script("GET", kAuth, {{200, ""}});
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.message, "Астрал.ЭДО не выдал данные для входа.");
    // A provider's failure passes through unchanged.
    provider->failCode = edo::CodeKeyNotOpened;
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, edo::CodeKeyNotOpened);
}

TEST_F(AstralTest, LoginRefusalsBeforeAnyRequest) {
    edo::OpStatus status;
    settings.enabled = false;
    EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Подключение к Астрал.ЭДО выключено.");
    settings.enabled = true;
    EXPECT_TRUE(op->login("", provider, status).token.empty());
    EXPECT_EQ(status.message, "Для Астрал.ЭДО выберите сертификат в разделе «Подписи» — вход идёт подписью.");
    // Plain http away from this computer: code 12 and no request.
    settings.tls = false;
    settings.host = "edo.example";
    EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
    EXPECT_EQ(status.code, 12);
    settings.apiKey = "personal";
    EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(provider->signedTexts.empty());
}

TEST_F(AstralTest, PersonalTokenLogin) {
    settings.apiKey = "personal-1";
    server->personalToken = "personal-1";
    edo::OpStatus status;
    // The box is empty: the account check runs first, then the token check.
    edo::SessionToken token = op->login("CERT-1", provider, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(token.token, "personal-1");
    EXPECT_EQ(token.expiresAt, 0);
    EXPECT_TRUE(provider->signedTexts.empty());
    EXPECT_EQ(count("", kAuth), 0u);
    ASSERT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(server->requests()[0].query, "count=100");
    EXPECT_EQ(server->requests()[1].query, "count=1");

    // With the box known: exactly one request, the token check, without "abonentId".
    server->clearRequests();
    op->login("CERT-1", provider, status);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("abonentId"), "");
    EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer personal-1");
    // Guarded requests carry the box.
    op->listIncoming({}, status);
    EXPECT_EQ(sent("GET", "/api/v2/docflows/incoming")[0].header("abonentId"), kOwnBox);
    EXPECT_EQ(op->loginModeText(), "вход по личному токену");

    // Token check outcomes: any status but 401 and 403 accepts.
    struct Row {
        int status;
        int code;
    };
    for (const Row& row : {Row{200, 0}, Row{404, 0}, Row{500, 0}, Row{401, 10}, Row{403, 10}}) {
        server->script("GET", "/api/v1/abonents", {{row.status, "{}"}});
        token = op->login("CERT-1", provider, status);
        EXPECT_EQ(status.code, row.code) << row.status;
        EXPECT_EQ(token.token.empty(), row.code != 0);
        if (row.code) {
            EXPECT_EQ(status.message,
                      std::string("Астрал.ЭДО не принял токен — он мог истечь или быть отозван в "
                                  "кабинете ") +
                          edo::astralCabinetHost + ".");
            EXPECT_EQ(status.detail, std::to_string(row.status));
        }
    }
    // With the certificate the refusal names the sign-in.
    settings.apiKey.clear();
    server->script("GET", "/api/v1/abonents", {{403, "{}"}});
    op->login("CERT-1", provider, status);
    EXPECT_EQ(status.message, "Астрал.ЭДО не принял вход по сертификату.");
}

TEST_F(AstralTest, CheckSessionRenewsInsideTheLastMinute) {
    login();
    const int64_t end = edo::parseIsoDateTime("2029-12-31T21:00:00Z");
    const edo::SessionToken token{"acc-1", end};
    struct Row {
        int64_t left;
        bool renewed;
    };
    for (const Row& row : {Row{61, false}, Row{59, true}}) {
        op->tokens.validBefore = end;
        const int64_t at = end - row.left;
        edo::setClock([at] { return at; });
        server->clearRequests();
        edo::OpStatus status;
        op->checkSession(token, status);
        EXPECT_EQ(status.code, 0) << row.left << " " << status.message;
        EXPECT_EQ(count("POST", "/api/v2/auth/refresh"), row.renewed ? 1u : 0u) << row.left;
    }
    // The refresh body is the refresh token as one JSON string literal.
    ASSERT_EQ(server->refreshBodies.size(), 1u);
    EXPECT_EQ(server->refreshBodies[0], "\"ref-1\"");
    EXPECT_EQ(op->tokens.accessToken, "acc-2");
    EXPECT_EQ(op->tokens.refreshToken, "ref-2");

    // A refused refresh keeps the old tokens; its answer is not shown.
    op->tokens.validBefore = 1;
    server->script("POST", "/api/v2/auth/refresh", {{401, R"({"message":"Истёк","refreshToken":"leak"})"}});
    edo::OpStatus status;
    op->checkSession(token, status);
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message, "Сессия с Астрал.ЭДО истекла — нужен новый вход.");
    EXPECT_EQ(status.detail, "401 Истёк");
    EXPECT_EQ(op->tokens.accessToken, "acc-2");
    // Without a refresh token, and in the personal-token mode.
    op->tokens.refreshToken.clear();
    op->checkSession(token, status);
    EXPECT_EQ(status.message, "Сессия с Астрал.ЭДО истекла.");
    settings.apiKey = "personal";
    op->checkSession(token, status);
    EXPECT_EQ(status.message, std::string("Токен Астрал.ЭДО истёк — выпустите новый в кабинете ") +
                                  edo::astralCabinetHost + ".");
}

// The account check takes only the mailbox of our own INN.
TEST_F(AstralTest, AccountCheckNeverAdoptsAnotherOrganisation) {
    server->abonents = {{"ab-other", "2AE-OTHER", "ООО «Чужие»", "", "5001000000", ""},
                        {"", "2AE-NOID", "Без id", "", kOwnInn, ""},
                        {kOwnBox, kOwnGid, "", "Общество «Мы»", kOwnInn, ""}};
    login();
    EXPECT_EQ(settings.boxId, kOwnBox);
    EXPECT_EQ(settings.subscriber, "Общество «Мы»");

    // An account with only another organisation's mailbox.
    server->abonents = {{"ab-other", "2AE-OTHER", "ООО «Чужие»", "", "5001000000", ""}};
    settings.boxId.clear();
    settings.subscriber.clear();
    settings.edoId.clear();
    edo::OpStatus status;
    op->checkAccount(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_NE(status.message.find(kOwnInn), std::string::npos) << status.message;
    EXPECT_EQ(settings.boxId, "");
    EXPECT_EQ(settings.subscriber, "");
    // ... so a guarded operation asks for nothing more.
    server->clearRequests();
    EXPECT_TRUE(op->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(count("GET", "/api/v2/docflows"), 0u);

    // Without an INN the first mailbox is taken; none at all is code 23.
    settings.inn.clear();
    op->checkAccount(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.boxId, "ab-other");
    server->abonents.clear();
    settings.boxId.clear();
    op->checkAccount(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "У учётной записи Астрал.ЭДО ещё нет организации — заявка на регистрацию не "
                              "отправлена или ещё не принята.");
    // Another box already set: neither name nor global id is written.
    server->abonents = {{"ab-x", "2AE-X", "X", "", "", ""}};
    settings.boxId = "ab-mine";
    settings.subscriber.clear();
    op->checkAccount(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.boxId, "ab-mine");
    EXPECT_EQ(settings.subscriber, "");
    // The list not read.
    server->script("GET", "/api/v1/abonents", {{503, R"({"message":"Сбой"})"}});
    op->checkAccount(status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список абонентов Астрал.ЭДО не получен.");
    EXPECT_EQ(status.detail, R"(503 {"message":"Сбой"})");
}

TEST_F(AstralTest, GuardAndConfiguration) {
    edo::OpStatus status;
    EXPECT_TRUE(op->contacts(status).empty());
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message, "Нет активной сессии с Астрал.ЭДО.");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(op->isConfigured());
    settings.cert.clear();
    EXPECT_FALSE(op->isConfigured());
    settings.apiKey = "k";
    EXPECT_TRUE(op->isConfigured());
    settings.enabled = false;
    EXPECT_FALSE(op->isConfigured());
    EXPECT_EQ(op->info().id, "astral-edo");
    EXPECT_EQ(op->info().boxIdPrefix, "2AE");
    EXPECT_EQ(op->loginModeText(), "вход по личному токену");
}

// The server's certificate is checked: a stand-in whose CA the client does
// not trust gives no session.
TEST_F(AstralTest, UntrustedCertificateIsNoConnection) {
    edo::testing::TempDir other;
    auto stranger = std::make_unique<AstralStandin>(other.path().string());
    // The trusted CA is now the stranger's; the first stand-in is not trusted any more.
    edo::OpStatus status;
    EXPECT_TRUE(op->login("CERT-1", provider, status).token.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Астрал.ЭДО недоступен: нет соединения с 127.0.0.1.");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AstralTest, LateAnswerIsNoConnection) {
    login();
    edo::AstralTimeouts shortened;
    shortened.client.read = std::chrono::milliseconds(200);
    edo::setAstralTimeouts(shortened);
    server->script("GET", "/api/v2/docflows/incoming", {{200, "[]", "application/json", 800}});
    edo::OpStatus status;
    EXPECT_TRUE(op->listIncoming({}, status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.detail, "нет соединения");
}

} // namespace
} // namespace astral_test
