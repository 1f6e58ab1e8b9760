// The one JSON-RPC call of the Saby connection against the loopback
// stand-in: envelope, endpoints and headers, re-login and one repeat after a
// 401, Saby's error answers, no answer at all, TLS and plain-http rules, the
// secrets of the login answers, and the download of links.
#include "saby_test_support.h"

namespace {

using namespace saby_test;

// Splices the text in as it is, so the argument must itself be valid JSON: {"Документ":[]} becomes
// {"jsonrpc":"2.0","result":{"Документ":[]},"id":0}. A result that is a string has to bring its
// own quotes.
std::string success(const std::string& resultJson) {
    return R"({"jsonrpc":"2.0","result":)" + resultJson + R"(,"id":0})";
}

TEST_F(SabyTest, EnvelopeEndpointsAndHeaders) {
    edo::OpStatus status;
    op->login({}, edo::makeTestProvider(), status);
    ASSERT_EQ(status.code, 0) << status.message;
    op->documentState("d1", status);
    EXPECT_EQ(status.code, 13); // the stand-in knows no such document

    const auto calls = saby->calls();
    // A hard stop, because the loop indexes expected by the number of calls and calls[1] is read
    // after it. A third call, such as an unexpected second login, would run past the table.
    ASSERT_EQ(calls.size(), 2u);
    struct Expected {
        std::string method, endpoint, query;
        bool session;
    };
    const std::vector<Expected> expected = {
        {"СБИС.Аутентифицировать", "/auth/service/", "", false},
        {"СБИС.ПрочитатьДокумент", "/service/", "srv=1", true},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, expected[i].method);
        EXPECT_EQ(calls[i].endpoint, expected[i].endpoint);
        EXPECT_EQ(calls[i].query, expected[i].query);
        EXPECT_EQ(calls[i].hasSession, expected[i].session) << calls[i].method;
        EXPECT_TRUE(calls[i].envelopeOk) << calls[i].body;
        EXPECT_EQ(calls[i].contentType, "application/json-rpc; charset=utf-8");
        EXPECT_EQ(calls[i].accept, "application/json");
    }
    // The session that the login stored in the operator is the one the next request must present.
    EXPECT_EQ(calls[1].session, op->sessionId);
    // Compared as text, not as parsed JSON, so a change in key order or spacing fails here even
    // when the meaning stays the same.
    EXPECT_EQ(calls[1].body, R"({"jsonrpc":"2.0","method":"СБИС.ПрочитатьДокумент","params":{"Документ":)"
                             R"({"Идентификатор":"d1"}},"id":0})");
}

// A base path ending in "/" gives no double slash.
TEST_F(SabyTest, BasePathGoesBeforeBothEndpoints) {
    // The three spellings run against a server whose prefix is fixed at "/saby-api", so each must
    // lead to the same two endpoints. "/saby-api//" shows that more than one trailing slash is
    // dropped.
    for (const std::string basePath : {"/saby-api", "/saby-api/", "/saby-api//"}) {
        SCOPED_TRACE(basePath);
        // A new server for each spelling starts with an empty call log, which is why calls[0] is
        // the login and calls[1] the account check.
        SabyStandin prefixed(&ca, "/saby-api");
        ASSERT_TRUE(prefixed.running());
        settings.port = prefixed.port();
        settings.basePath = basePath;
        SabyEdoOperator fresh(&settings);
        edo::OpStatus status;
        fresh.login({}, edo::makeTestProvider(), status);
        ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
        // The status is left unchecked here: the test is about where the request went, not what
        // came back.
        fresh.checkAccount(status);
        const auto calls = prefixed.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].endpoint, "/saby-api/auth/service/");
        EXPECT_EQ(calls[1].endpoint, "/saby-api/service/");
        EXPECT_EQ(calls[1].method, "СБИС.ИнформацияОТекущемПользователе");
    }
}

// A 401 drops the session; the call logs in once more and repeats itself
// exactly once.
TEST_F(SabyTest, RepeatsOnceAfterRefusedSession) {
    // faults are queued replies, used up one per call of the method; after them the server answers
    // in its usual way. reads and logins count calls made after the session was set up, so the
    // login inside connect() is not among them.
    struct Case {
        std::string name;
        bool password;
        std::vector<Reply> faults;
        int code;
        std::string message;
        size_t reads;
        size_t logins;
    };
    // In the first case the single 401 is used up by the first read, and the repeat gets the
    // server's own answer for the unknown d1, hence code 13 with 2 reads and 1 login. With two
    // 401s the second is reported as an ordinary error: code 12, or 13 when its body has an error
    // object, and no third read follows. Without login and password there is nothing to log in
    // with, so one read ends in code 11.
    const std::vector<Case> cases = {
        {"401 then 200", true, {{401, "Unauthorized", "text/plain"}}, 13, "Saby: Документ не найден.", 2, 1},
        {"401 twice",
         true,
         {{401, "Unauthorized", "text/plain"}, {401, "Unauthorized", "text/plain"}},
         12,
         "Saby ответил ошибкой.",
         2,
         1},
        {"401 then 401 with an error object",
         true,
         {{401, "Unauthorized", "text/plain"}, {401, SabyStandin::errorBody("Доступ запрещён.")}},
         13,
         "Saby: Доступ запрещён.",
         2,
         1},
        {"401 without login and password",
         false,
         {{401, "Unauthorized", "text/plain"}},
         11,
         "Сессия Saby истекла — нажмите «Подключиться», чтобы войти по подписи.",
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new operator carries no session over from the previous case. It is given the address
        // of the settings, so the login and password set after this line still reach it.
        op = std::make_unique<SabyEdoOperator>(&settings);
        settings.login = c.password ? "robot" : "";
        settings.apiKey = c.password ? "пароль-робота" : "";
        if (c.password) {
            connect();
        } else {
            // A session as a certificate login would leave it, planted on both sides: the operator
            // sends it and the server knows it. With empty credentials connect() could not log in
            // by password.
            op->sessionId = "cert-session";
            saby->edit([](SabyStandin::State& s) { s.sessions.insert("cert-session"); });
            // The server lives through all the cases, so without this the counts would include the
            // calls of earlier ones.
            saby->clearCalls();
        }
        const std::string before = op->sessionId;
        saby->fail("СБИС.ПрочитатьДокумент", c.faults);
        edo::OpStatus status;
        op->documentState("d1", status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(saby->callsOf("СБИС.ПрочитатьДокумент").size(), c.reads);
        EXPECT_EQ(saby->callsOf("СБИС.Аутентифицировать").size(), c.logins);
        if (c.password) {
            const auto reads = saby->callsOf("СБИС.ПрочитатьДокумент");
            // The first read went out with the old session and the last with the new one, which
            // the operator also keeps for later calls.
            EXPECT_EQ(reads.front().session, before);
            EXPECT_NE(reads.back().session, before);
            EXPECT_EQ(reads.back().session, op->sessionId);
        } else {
            // With no way to renew it, the refused session is wiped together with its expiry, so
            // it is not offered to Saby again.
            EXPECT_TRUE(op->sessionId.empty());
            EXPECT_EQ(op->sessionExpiry, 0);
        }
        // Keeps a reply that a case did not use up from answering the next case.
        saby->edit([](SabyStandin::State& s) { s.faults.clear(); });
    }
}

// Saby ends the session on its side: the next call is refused with 401,
// logs in again and goes through with the new session.
TEST_F(SabyTest, SessionEndedBySaby) {
    connect();
    const std::string before = op->sessionId;
    // The session is forgotten at the server alone. The operator still holds it as unexpired, so
    // it tries it first and learns of the end from the 401.
    saby->expireSessions();
    edo::OpStatus status;
    op->checkAccount(status);
    EXPECT_EQ(methods(),
              (std::vector<std::string>{"СБИС.ИнформацияОТекущемПользователе", "СБИС.Аутентифицировать",
                                        "СБИС.ИнформацияОТекущемПользователе"}));
    EXPECT_NE(op->sessionId, before);
    EXPECT_EQ(saby->calls().back().session, op->sessionId);
    EXPECT_EQ(settings.subscriber, "robot");
}

// Checks the expiry the operator keeps itself: a session past it is replaced before the call,
// without waiting for a 401.
TEST_F(SabyTest, ExpiredOrMissingSessionLogsInFirst) {
    int64_t clock = 1709636829;
    // The variable is captured by reference, so adding to clock below moves the time the operator
    // sees.
    edo::setClock([&clock] { return clock; });
    edo::OpStatus status;
    op->documentState("d1", status); // no session yet
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.Аутентифицировать", "СБИС.ПрочитатьДокумент"}));
    // A session counts for 72000 seconds, that is 20 hours, from the login.
    EXPECT_EQ(op->sessionExpiry, clock + 72000);

    saby->clearCalls();
    // One second before the expiry the session is still used as it is.
    clock += 71999;
    op->documentState("d1", status);
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.ПрочитатьДокумент"}));
    saby->clearCalls();
    // Now the time equals the expiry exactly, and that already counts as expired: a session is
    // valid while now is less than sessionExpiry.
    clock += 1;
    op->documentState("d1", status);
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.Аутентифицировать", "СБИС.ПрочитатьДокумент"}));

    // A re-login that fails ends the call with the login's status.
    op->sessionId.clear();
    // Changes the password on the server's side, so the one in the settings is refused and the
    // forced login fails.
    saby->edit([](SabyStandin::State& s) { s.password = "другой"; });
    op->documentState("d1", status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Saby: Неверный логин или пароль.");
}

TEST_F(SabyTest, ErrorAnswers) {
    const std::string sms = "Saby просит подтвердить вход кодом из SMS. Для обмена по API заведите в Saby "
                            "отдельного пользователя "
                            "без подтверждения входа.";
    // 606 characters, longer than the 400 that a status detail keeps of a body. The expected
    // detail therefore ends after "<html>" and 394 of the x characters.
    const std::string junk = "<html>" + std::string(600, 'x');
    struct Case {
        std::string name;
        Reply reply;
        int code;
        std::string message;
        std::string detail; // "" when not checked
    };
    // An error object decides the outcome whether it came over HTTP 200 or 500. Its text is the
    // message, else the details, else the method name. The SMS class gives code 10 and is found in
    // braces or bare, but in all capitals or all lower case; "1Fa" falls through to the ordinary
    // 13. A body without a usable object gives 12, while an object with neither error nor result
    // counts as success.
    const std::vector<Case> cases = {
        {"SMS class in capitals",
         {500, SabyStandin::errorBody("Нужен код.", "", "{00000000-0000-0000-0000-1FA000001002}")},
         10,
         sms,
         "Нужен код."},
        {"SMS class in lower case, details only",
         {200, SabyStandin::errorBody("", "Введите код.", "1fa000001002")},
         10,
         sms,
         "Введите код."},
        {"SMS class in mixed case",
         {500, SabyStandin::errorBody("Нужен код.", "", "{1Fa000001002}")},
         13,
         "Saby: Нужен код.",
         ""},
        {"error object over HTTP 500",
         {500, SabyStandin::errorBody("Документ занят.", "подробности")},
         13,
         "Saby: Документ занят.",
         ""},
        {"error object over HTTP 200", {200, SabyStandin::errorBody("Нельзя.")}, 13, "Saby: Нельзя.", ""},
        {"details without message",
         {500, SabyStandin::errorBody("", "только подробности")},
         13,
         "Saby: только подробности",
         ""},
        {"neither message nor details",
         {500, SabyStandin::errorBody("", "")},
         13,
         "Saby: СБИС.ПрочитатьДокумент",
         ""},
        {"HTTP 500 without an error object",
         {500, "busy", "text/plain"},
         12,
         "Saby ответил ошибкой.",
         "СБИС.ПрочитатьДокумент 500 busy"},
        {"HTTP 200 that is no JSON",
         {200, junk, "text/html"},
         12,
         "Saby ответил ошибкой.",
         "СБИС.ПрочитатьДокумент 200 " + junk.substr(0, 400)},
        {"HTTP 200 with a JSON array",
         {200, "[1,2]"},
         12,
         "Saby ответил ошибкой.",
         "СБИС.ПрочитатьДокумент 200 [1,2]"},
        {"HTTP 200 without result", {200, R"({"jsonrpc":"2.0","id":0})"}, 0, "", ""},
    };
    // One session serves all the cases, which lets the check after the loop show that none of
    // these answers caused a login.
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saby->fail("СБИС.ПрочитатьДокумент", {c.reply});
        edo::OpStatus status;
        // The return value is 0 for the failures and for the answer without result alike, so a
        // caller has to look at the status to tell them apart.
        EXPECT_EQ(op->documentState("d1", status), 0);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        if (!c.detail.empty())
            EXPECT_EQ(status.detail, c.detail);
        // For Saby's own errors the detail must start with the method, the HTTP status and the
        // opening of the JSON object, for example "СБИС.ПрочитатьДокумент 500 {".
        if (c.code == 13)
            EXPECT_EQ(
                status.detail.rfind("СБИС.ПрочитатьДокумент " + std::to_string(c.reply.status) + " {", 0), 0u)
                << status.detail;
    }
    EXPECT_EQ(saby->callsOf("СБИС.Аутентифицировать").size(), 0u); // no error answer logs in again
}

TEST_F(SabyTest, NoAnswerAtAll) {
    connect();
    // Late: the read time-out is shortened for the test.
    op->timeouts.read = std::chrono::milliseconds(300);
    // A valid, empty list that comes after 1500 ms against a limit of 300 ms, so lateness is the
    // one reason to fail. The rows would be empty either way; the status code is what tells a
    // time-out from an empty list.
    saby->fail("СБИС.СписокИзменений", {{200, success(R"({"Документ":[]})"), "application/json", 1500}});
    edo::OpStatus status;
    const auto rows = op->listIncoming({}, status);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Saby недоступен.");
    EXPECT_EQ(status.detail, "нет соединения с 127.0.0.1");

    // Nobody listens on the port any more.
    saby.reset();
    op->documentState("d1", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Saby недоступен.");
}

// Login against a server whose certificate comes from a CA other than the trusted one.
TEST_F(SabyTest, ServerCertificateIsAlwaysChecked) {
    TempDir other;
    const edo::testing::TestCa stranger = edo::testing::makeTestCa(other.path(), "stranger");
    // Replaces the trusted CA with one that did not sign the server's certificate, so the TLS
    // handshake fails.
    edo::net::setTrustedCaFile(stranger.caCertPath);
    edo::OpStatus status;
    const edo::SessionToken token = op->login({}, edo::makeTestProvider(), status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Saby недоступен.");
    EXPECT_TRUE(token.token.empty());
    // The connection fails before any request is sent, so login and password do not leave the
    // program.
    EXPECT_TRUE(saby->calls().empty());
}

TEST_F(SabyTest, PlainHttpOnlyOnThisComputer) {
    // Made without a CA, this server speaks plain http.
    SabyStandin plain;
    ASSERT_TRUE(plain.running());
    settings.tls = false;
    settings.port = plain.port();
    edo::OpStatus status;
    op->login({}, edo::makeTestProvider(), status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(plain.calls().size(), 1u);

    // The same settings with a host that is not this computer: the login must be refused over
    // plain http.
    settings.host = "saby.example";
    op->sessionId.clear();
    op->login({}, edo::makeTestProvider(), status);
    EXPECT_EQ(status.code, 12);
    // An unreachable host also gives code 12, so the text of the message is what shows that the
    // refusal came from the missing encryption.
    EXPECT_NE(status.message.find("без шифрования"), std::string::npos) << status.message;
    EXPECT_EQ(plain.calls().size(), 1u);
}

// The answers of the two login calls carry the session: no byte of them
// reaches a status. The password travels only in its own login call.
TEST_F(SabyTest, LoginAnswersNeverReachTheStatus) {
    // certificate chooses the login path: by thumbprint with empty credentials, or by login and
    // password. Only one of the two methods gets the prepared reply.
    struct Case {
        std::string name;
        Reply reply;
        bool certificate;
        int code;
        std::string message;
    };
    // A marker placed in every prepared reply; finding it in a status means that part of the
    // answer leaked.
    const std::string secret = "S-SECRET-4711";
    const std::vector<Case> cases = {
        {"refusal echoing the password",
         {500, SabyStandin::errorBody("Неверный логин или пароль.", "пароль-робота " + secret)},
         false,
         10,
         "Saby: Неверный логин или пароль."},
        {"a session that is no text",
         {200, success(R"({"Сессия":")" + secret + R"("})")},
         false,
         10,
         "Saby не выдал сессию."},
        {"HTTP 500 carrying the session", {500, secret, "text/plain"}, false, 12, "Saby ответил ошибкой."},
        {"no JSON", {200, secret, "text/plain"}, false, 12, "Saby ответил ошибкой."},
        {"certificate: no Base64 text",
         {200, success(R"({"Сессия":")" + secret + R"("})")},
         true,
         10,
         "Saby не выдал сессию по сертификату."},
        {"certificate: HTTP 502 carrying the envelope",
         {502, secret, "text/plain"},
         true,
         12,
         "Saby ответил ошибкой."},
    };
    auto provider = edo::makeTestProvider();
    edo::OpStatus listed;
    const auto certificates = provider->certificates(listed);
    // front() is called on this list in the certificate cases, so an empty one must stop the test
    // here.
    ASSERT_FALSE(certificates.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.login = c.certificate ? "" : "robot";
        settings.apiKey = c.certificate ? "" : "пароль-робота";
        const std::string method =
            c.certificate ? "СБИС.АутентифицироватьПоСертификату" : "СБИС.Аутентифицировать";
        saby->fail(method, {c.reply});
        edo::OpStatus status;
        op->login(c.certificate ? certificates.front().thumbprint : std::string(), provider, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        // The detail is searched as well as the message, since for other methods it quotes the
        // answer's body.
        for (const std::string& text : {status.message, status.detail}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            EXPECT_EQ(text.find("пароль-робота"), std::string::npos) << text;
        }
    }

    // The certificate cases left the credentials empty; the second half needs them for connect()
    // and for the login after the 401.
    settings.login = "robot";
    settings.apiKey = "пароль-робота";
    saby->clearCalls();
    edo::OpStatus status;
    connect();
    saby->fail("СБИС.ПрочитатьДокумент", {{401, "Unauthorized", "text/plain"}});
    op->documentState("d1", status);
    op->checkAccount(status);
    size_t carried = 0;
    for (const auto& request : saby->server().requests()) {
        // The closing quote is part of the search, so the method for certificates, whose name
        // begins the same way, does not match.
        const bool login = request.body.find("СБИС.Аутентифицировать\"") != std::string::npos;
        carried += request.body.find("пароль-робота") != std::string::npos;
        // Checked in both directions: the login must carry the password and every other request
        // must not.
        EXPECT_EQ(login, request.body.find("пароль-робота") != std::string::npos) << request.body;
        for (const auto& [name, value] : request.headers)
            EXPECT_EQ(value.find("пароль-робота"), std::string::npos) << name;
        EXPECT_EQ(request.query.find("пароль"), std::string::npos);
    }
    EXPECT_EQ(carried, 1u); // the login after the 401
}

// The session id goes with a download only to the configured server.
TEST_F(SabyTest, DownloadsCarryTheSessionOnlyToSaby) {
    // Signed by the same CA as the configured server, so its TLS is accepted and the session is
    // withheld because of the address alone.
    SabyStandin foreign(&ca);
    SabyStandin plainHost;
    connect();
    const std::string own = saby->putFile("/disk/own.xml", "own");
    const std::string elsewhere = foreign.putFile("/disk/a.xml", "foreign");
    const std::string plainElsewhere = plainHost.putFile("/disk/b.xml", "plain");
    struct Case {
        std::string link;
        SabyStandin* host;
        std::string path;
        std::string body;
        bool session;
    };
    // A bare path is resolved against the configured server and so carries the session, as does
    // its address written out in full. Links to other servers are still downloaded, just without
    // the header.
    const std::vector<Case> cases = {
        {own, saby.get(), "/disk/own.xml", "own", true},
        {"/disk/own.xml", saby.get(), "/disk/own.xml", "own", true},
        {"https://127.0.0.1:" + std::to_string(saby->port()) + "/disk/own.xml", saby.get(), "/disk/own.xml",
         "own", true},
        {elsewhere, &foreign, "/disk/a.xml", "foreign", false},
        {plainElsewhere, &plainHost, "/disk/b.xml", "plain", false},
        {"https://localhost:" + std::to_string(saby->port()) + "/disk/own.xml", saby.get(), "/disk/own.xml",
         "own", false}, // another spelling of the host is another server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // The configured server serves several cases, and each expects exactly one GET of its own.
        c.host->server().clearRequests();
        edo::OpStatus status;
        EXPECT_EQ(textOf(op->downloadByLink(c.link, status)), c.body);
        EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
        const auto got = c.host->server().requestsTo(c.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "GET");
        // Where no session may go, the expected value is the empty string, which is what a request
        // without the header gives.
        EXPECT_EQ(got[0].header("X-SBISSessionID"), c.session ? op->sessionId : std::string());
    }

    // An expired session is not sent; the download never logs in.
    const int64_t later = edo::now() + 100000;
    // 100000 seconds ahead is past the 72000 that a session lasts, so the one from connect() has
    // expired.
    edo::setClock([later] { return later; });
    saby->server().clearRequests();
    edo::OpStatus status;
    EXPECT_EQ(textOf(op->downloadByLink(own, status)), "own");
    EXPECT_EQ(saby->server().requestsTo("/disk/own.xml").at(0).header("X-SBISSessionID"), "");
    // No JSON-RPC call was made, so the expired session led to no login, and the file still came.
    EXPECT_TRUE(saby->calls().empty());
}

// Whatever the cause, a failed download gives no bytes, code 12 and one fixed message; the cause
// is told by the detail.
TEST_F(SabyTest, DownloadFailures) {
    connect();
    struct Case {
        std::string link;
        std::string detail;
    };
    const std::string missing = saby->origin() + "/disk/missing.xml";
    // An HTTP failure puts the status before the link, as in "404 " and the address. An empty
    // detail means that the exact text is not compared.
    const std::vector<Case> cases = {
        {missing, "404 " + missing},
        {"http://files.saby.example/disk/a.xml", ""}, // plain http away from this computer: no request
        {"", ""},
        {"https://[bad/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        edo::OpStatus status;
        EXPECT_TRUE(op->downloadByLink(c.link, status).empty());
        EXPECT_EQ(status.code, 12);
        EXPECT_EQ(status.message, "Файл из Saby не загружен.");
        if (!c.detail.empty())
            EXPECT_EQ(status.detail, c.detail);
        // The detail must name the link that failed. For the empty link this holds for any detail,
        // since an empty string is found at position 0.
        EXPECT_NE(status.detail.find(c.link), std::string::npos);
    }
}

} // namespace
