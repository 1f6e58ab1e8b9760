// The EDO Lite connection: descriptor and simple answers, hosts and paths,
// headers, error texts, and the routing between the True API and the legacy
// host against a loopback HTTPS stand-in that trusts a CA made at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/operators/edolite/edolite_internal.h"
#include "tests/edo/operators/edolite_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace fs = std::filesystem;
using edo::EdoLiteOperator;
using edo::testing::EdoLiteStandin;
using edolite_test::kIncomingListPath;

namespace {

// The legacy form of "/incoming-documents": the relative path after the base path used when
// settings give none.
const std::string kListLegacy = "/api/v1/incoming-documents";

// Builds a reply by hand so that the text helpers can be checked without a server.
edo::net::Response fakeReply(int status, const std::string& body) {
    edo::net::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// Names are compared with exact case and the first match wins. A missing header gives a visible
// marker, which differs from a header that is present but empty.
std::string headerOf(const EdoLiteOperator::Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (key == name)
            return value;
    }
    return "(none)";
}

TEST(EdoLiteSimple, DescriptorConfigurationAndSession) {
    edo::OperatorSettings settings;
    // The operator keeps the pointer and reads the settings at each call, which is why the tests
    // can change them after construction. The settings must therefore outlive the operator, and
    // declaring them first ensures it.
    EdoLiteOperator op(&settings);
    const edo::OperatorInfo info = op.info();
    EXPECT_EQ(info.id, "edo-lite");
    EXPECT_EQ(info.title, "ЭДО Лайт (ЦРПТ)");
    EXPECT_EQ(info.boxIdPrefix, "2LT-");
    EXPECT_TRUE(info.needsApi);
    EXPECT_TRUE(op.buildsReplies());
    EXPECT_TRUE(op.loginModeText().empty());
    const edo::OperatorLimits limits = op.limits();
    EXPECT_TRUE(limits.limited);
    EXPECT_EQ(limits.used, 0);
    EXPECT_EQ(limits.yearlyLimit, 1000);

    struct Config {
        bool enabled;
        const char* host;
        const char* cert;
        bool configured;
    };
    // One complete row, then three that each drop a single condition, so the flag, the host and
    // the certificate are each shown to be required.
    for (const Config& c : {Config{true, "h", "AB", true}, Config{false, "h", "AB", false},
                            Config{true, "", "AB", false}, Config{true, "h", "", false}}) {
        settings.enabled = c.enabled;
        settings.host = c.host;
        settings.cert = c.cert;
        EXPECT_EQ(op.isConfigured(), c.configured);
    }

    // With the clock pinned at 1000, a token expiring at 1001 is valid and one expiring at 1000 is
    // already expired. Zero or a negative expiry means no known end, but an empty token fails
    // whatever its expiry.
    edo::setClock([] { return int64_t{1000}; });
    struct Token {
        const char* token;
        int64_t expiresAt;
        int code;
    };
    for (const Token& t : {Token{"t", 0, 0}, Token{"t", -5, 0}, Token{"t", 1001, 0}, Token{"t", 1000, 11},
                           Token{"t", 999, 11}, Token{"", 5000, 11}, Token{"", 0, 11}}) {
        edo::OpStatus status;
        op.checkSession({t.token, t.expiresAt}, status);
        EXPECT_EQ(status.code, t.code) << t.token << " " << t.expiresAt;
        if (t.code)
            EXPECT_EQ(status.message,
                      "Срок действия токена истёк — требуется повторная авторизация сертификатом.");
    }
    // The clock is global. Without this reset, later tests in the same process would still see the
    // time as 1000.
    edo::setClock({});
}

TEST(EdoLiteHostsAndPaths, Table) {
    const edo::EdoLiteHosts hosts = EdoLiteOperator::hosts();
    edo::OperatorSettings settings;
    EdoLiteOperator op(&settings);
    struct Row {
        std::string host;
        bool local;
        std::string marking;
        std::string legacy;
    };
    // Host names are compared with exact case: "LOCALHOST" is not local, and "edo.Sandbox.example"
    // goes to the production marking host. Only the default host is replaced on the legacy side;
    // other names pass through unchanged.
    const Row rows[] = {
        {"127.0.0.1", true, "127.0.0.1", "127.0.0.1"},
        {"localhost", true, "localhost", "localhost"},
        {"LOCALHOST", false, hosts.markingProduction, "LOCALHOST"},
        {"edo.sandbox.example", false, hosts.markingSandbox, "edo.sandbox.example"},
        {"edo.Sandbox.example", false, hosts.markingProduction, "edo.Sandbox.example"},
        {edo::kEdoLiteDefaultHost, false, hosts.markingProduction, hosts.legacy},
        {"other.example", false, hosts.markingProduction, "other.example"},
    };
    for (const Row& row : rows) {
        settings.host = row.host;
        EXPECT_EQ(op.isLocalHost(), row.local) << row.host;
        EXPECT_EQ(op.markingHost(), row.marking) << row.host;
        EXPECT_EQ(op.legacyHost(), row.legacy) << row.host;
    }
    struct PathRow {
        const char* base;
        const char* path;
    };
    // An empty base path falls back to /api/v1, and all trailing slashes are trimmed before
    // joining. A base of "/" therefore becomes empty and gives "/x", which is not the same as
    // leaving the setting empty.
    for (const PathRow& p :
         {PathRow{"", "/api/v1/x"}, PathRow{"/edo/", "/edo/x"}, PathRow{"/edo///", "/edo/x"},
          PathRow{"/", "/x"}, PathRow{"/api/v2", "/api/v2/x"}}) {
        settings.basePath = p.base;
        EXPECT_EQ(op.legacyPath("/x"), p.path) << p.base;
    }
}

TEST(EdoLiteHelpers, HeadersPathsAndEncoding) {
    edo::OperatorSettings settings;
    EdoLiteOperator op(&settings);
    // Before login there is no Authorization header at all, rather than one with an empty token;
    // the size check shows it.
    EdoLiteOperator::Headers headers = op.trueApiHeaders("application/json");
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headerOf(headers, "Accept"), "application/json");
    // The two logins hold separate tokens. Different values show that each header builder takes
    // its own and does not mix them up.
    op.sessionToken = "tok";
    op.cabinetToken = "cab";
    headers = op.trueApiHeaders("*/*");
    EXPECT_EQ(headerOf(headers, "Authorization"), "Bearer tok");
    EXPECT_EQ(headerOf(op.cabinetHeaders("*/*"), "Authorization"), "Bearer cab");

    // This encoder keeps the same characters as JavaScript's encodeURI, so slashes, "?" and "+"
    // survive. It suits whole paths, not a single id, which needs the stricter encoding done by
    // getRoutedById.
    EXPECT_EQ(EdoLiteOperator::urlEncode("file name.v1/x"), "file%20name.v1/x");
    EXPECT_EQ(EdoLiteOperator::urlEncode("Ж"), "%D0%96");
    EXPECT_EQ(EdoLiteOperator::urlEncode("-_.!~*'();/?:@&=+$,#"), "-_.!~*'();/?:@&=+$,#");
    EXPECT_EQ(EdoLiteOperator::urlEncode("%\"<>"), "%25%22%3C%3E");
}

TEST(EdoLiteHelpers, ErrorTexts) {
    edo::OperatorSettings settings;
    settings.host = "127.0.0.1";
    EdoLiteOperator op(&settings);
    struct Row {
        int status;
        const char* body;
        const char* text;
    };
    // The rows fix the order of preference: error_message comes before message, errorMessage
    // before detail, and message before error. The error member counts only when it is a plain
    // value, so 42 is shown as "42" while an object or array is passed over. With no usable member
    // the text falls back to the status number.
    const Row rows[] = {
        {400, R"({"error":"E","message":"M"})", "M"},
        {400, R"({"error_message":"first","message":"M"})", "first"},
        {400, R"({"errorMessage":"camel","detail":"d"})", "camel"},
        {400, R"({"error":{"x":1},"detail":"D"})", "D"},
        {400, R"({"error":[1],"title":"T"})", "T"},
        {400, R"({"error":42})", "42"},
        {502, "<html>Bad gateway</html>", "ответ 502"},
        {404, R"(["message"])", "ответ 404"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(EdoLiteOperator::errorBodyText(fakeReply(row.status, row.body)), row.text) << row.body;
    EXPECT_EQ(EdoLiteOperator::errorBodyText(edo::net::Response{}), "нет связи");

    // The excerpt is the first 300 bytes, with token-like members masked first.
    const std::string longBody =
        R"({"access_token":"SECRET-1","refresh_token":"SECRET-2","pad":")" + std::string(400, 'x') + "\"}";
    // Masking has to come before cutting: a token cut by the limit would no longer look like a
    // complete member and could stay in the excerpt.
    const std::string excerpt = op.transportErrorText(fakeReply(401, longBody));
    EXPECT_EQ(excerpt.rfind("401 {\"access_token\":\"***\"", 0), 0u) << excerpt;
    EXPECT_EQ(excerpt.find("SECRET"), std::string::npos);
    // Four bytes are the "401 " in front, followed by exactly 300 bytes of the masked body.
    EXPECT_EQ(excerpt.size(), 4u + 300u);

    edo::OpStatus status;
    EXPECT_FALSE(op.requireCabinet(status));
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Нет входа в личный кабинет «Честного знака» — войдите в ЭДО Лайт заново.");
    EXPECT_TRUE(status.detail.empty());
    // A recorded cabinet error replaces the general advice at the end of the message and is also
    // copied to the detail.
    op.cabinetError = "кабинет ответил 403";
    op.requireCabinet(status);
    EXPECT_EQ(status.message, "Нет входа в личный кабинет «Честного знака» — кабинет ответил 403.");
    EXPECT_EQ(status.detail, "кабинет ответил 403");
    // The token alone decides: the earlier cabinetError is still set, yet the check passes.
    op.cabinetToken = "c";
    EXPECT_TRUE(op.requireCabinet(status));
}

// The operator against the stand-in, as every EDO Lite test sets it up; the
// routing memory is forgotten after each test.
class EdoLiteRouting : public edolite_test::EdoLiteTest {
protected:
    // The fixture's own teardown runs first. The hosts are static and shared by all operators, so
    // hosts set by one test would otherwise carry over into the next.
    void TearDown() override {
        EdoLiteTest::TearDown();
        EdoLiteOperator::setHosts({});
    }
    // Returns the requests in recorded order, so one vector comparison checks the hosts tried,
    // their order and their number.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests())
            out.push_back(r.path);
        return out;
    }
    // "list" is the key under which the routing remembers its choice. The first path is the True
    // API's full path; the second is relative, and the legacy base path is put in front of it.
    edo::net::Response list() {
        return op->getRouted("list", kIncomingListPath, "/incoming-documents", "application/json");
    }
};

TEST_F(EdoLiteRouting, FallbackToLegacyIsRememberedAndForgotten) {
    // Only the legacy path gets a reply, so the first call has to try the True API and then fall
    // back.
    server->setReply(kListLegacy, {200, R"({"items":[]})"});
    edo::net::Response first = list();
    ASSERT_TRUE(first.answered());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(paths(), (std::vector<std::string>{kIncomingListPath, kListLegacy}));
    EXPECT_EQ(op->legacyMethods.count("list"), 1u);

    // Remembered: one exchange, on the legacy host only.
    server->clearRequests();
    ASSERT_TRUE(list().answered());
    EXPECT_EQ(paths(), (std::vector<std::string>{kListLegacy}));

    // The legacy host stops answering the method: legacy, True API, legacy again.
    server->setReply(kListLegacy, {404, R"({"message":"gone"})"});
    server->clearRequests();
    edo::net::Response gone = list();
    ASSERT_TRUE(gone.answered());
    EXPECT_EQ(gone.status, 404);
    // The remembered legacy host is asked first. Its 404 drops the memory and starts the full
    // order again, True API and then legacy, which makes three requests for one call.
    EXPECT_EQ(paths(), (std::vector<std::string>{kListLegacy, kIncomingListPath, kListLegacy}));
    // A 404 from the legacy host does not count as success, so the method is not remembered again.
    EXPECT_EQ(op->legacyMethods.count("list"), 0u);

    // Another method keeps its own memory.
    EXPECT_EQ(op->legacyMethods.count("content"), 0u);
}

TEST_F(EdoLiteRouting, TrueApiAnswersAndServerErrorsAreFinal) {
    server->setReply(kIncomingListPath, {200, "[]"});
    ASSERT_TRUE(list().answered());
    EXPECT_EQ(paths(), (std::vector<std::string>{kIncomingListPath}));
    server->setReply(kIncomingListPath, {500, R"({"message":"boom"})"});
    // The legacy host is ready with a good answer, so a wrong fallback after the 500 would show up
    // as status 200 and a second path.
    server->setReply(kListLegacy, {200, "[]"});
    server->clearRequests();
    edo::net::Response failed = list();
    ASSERT_TRUE(failed.answered());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(paths(), (std::vector<std::string>{kIncomingListPath}));
    EXPECT_TRUE(op->legacyMethods.empty());
    EXPECT_EQ(EdoLiteOperator::errorBodyText(failed), "boom");
}

TEST_F(EdoLiteRouting, TrueApi404AndSilentLegacyGiveThe404) {
    server->setReply(kIncomingListPath, {404, "{}"});
    // The legacy leg fails in transport without a request.
    auto call = [](edo::net::HttpClient& client, const std::string& path) {
        // The prefix tells the legacy leg from the True API leg, because the callable is given the
        // finished path. A default Response counts as no answer.
        if (path.rfind("/api/v1/", 0) == 0)
            return edo::net::Response{};
        return client.get(path);
    };
    edo::net::Response result =
        op->requestWithFallback("list", kIncomingListPath, "/incoming-documents", call);
    // The True API's 404 is the only real answer received, so it must be returned instead of the
    // later transport failure. Nothing is remembered, because the legacy host did not answer.
    ASSERT_TRUE(result.answered());
    EXPECT_EQ(result.status, 404);
    EXPECT_TRUE(op->legacyMethods.empty());
}

TEST_F(EdoLiteRouting, BearerTokenSentAndIdsEncodedOrRefused) {
    op->sessionToken = "session-secret";
    // The reply is registered under the encoded path, so the request finds it only if "a b+1" was
    // sent as a%20b%2B1.
    server->setReply("/api/v3/true-api/elk/incoming-documents/a%20b%2B1/content",
                     {200, "<x/>", "application/xml"});
    edo::OpStatus status;
    edo::net::Response ok =
        op->getRoutedById("content", "/api/v3/true-api/elk/incoming-documents/{id}/content",
                          "/incoming-documents/{id}/content", "a b+1", "", "application/xml", status);
    EXPECT_EQ(status.code, 0);
    ASSERT_TRUE(ok.answered());
    EXPECT_EQ(ok.body, "<x/>");
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer session-secret");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/xml");

    server->clearRequests();
    // Put in as they are, these ids would change the request: a slash adds a path segment, "?"
    // starts a query and "#" cuts the rest off. They are refused with code 15, and the reply stays
    // unanswered.
    for (const char* id : {"../../bff-elk/profile", "x/y", "a?b", "a#b"}) {
        edo::net::Response refused =
            op->getRoutedById("content", "/api/v3/true-api/elk/incoming-documents/{id}/content",
                              "/incoming-documents/{id}/content", id, "", "*/*", status);
        EXPECT_FALSE(refused.answered()) << id;
        EXPECT_EQ(status.code, 15) << id;
        EXPECT_EQ(status.message.find("session-secret"), std::string::npos);
    }
    // The second value fills {event} and is held to the same rule as the id, so ".." is refused
    // there although "doc" is fine.
    op->getRoutedById("event", "/e/{id}/events/{event}", "/e/{id}/events/{event}", "doc", "..", "*/*",
                      status);
    EXPECT_EQ(status.code, 15);
    // One check covers the whole loop and the event call: refusal happens before anything is sent.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(EdoLiteRouting, PostPlainText) {
    const std::string path = "/api/v3/true-api/edo/incoming-documents/D/events/E/signature";
    server->setReply(path, {200, "{}"});
    // This returns a callable, not a reply. requestWithFallback runs it with the client and path
    // it picks, so the same body and headers can go to either host.
    auto call = EdoLiteOperator::postPlainText("BASE64SIG", op->trueApiHeaders("application/json"));
    edo::net::Response result =
        op->requestWithFallback("sign", path, "/incoming-documents/D/events/E/signature", call);
    ASSERT_TRUE(result.answered());
    const auto requests = server->requests();
    // A 200 from the True API ends the routing, so the signature is posted once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "BASE64SIG");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "text/plain");
}

TEST_F(EdoLiteRouting, ServerCertificateIsVerified) {
    // A server whose certificate comes from a CA the client does not trust.
    const edo::testing::TestCa stranger = edo::testing::makeTestCa(dir.string(), "stranger");
    EdoLiteStandin impostor(stranger.serverCertPath, stranger.serverKeyPath);
    ASSERT_TRUE(impostor.running());
    settings.port = impostor.port();
    // Both paths would answer with 200, so only the certificate check can make this call fail.
    impostor.setReply(kIncomingListPath, {200, "[]"});
    impostor.setReply(kListLegacy, {200, "[]"});
    edo::net::Response result = list();
    EXPECT_FALSE(result.answered());
    // The TLS handshake fails before any HTTP is sent, so the server records no request and the
    // bearer token does not leave the client.
    EXPECT_TRUE(impostor.requests().empty());
    EXPECT_TRUE(op->legacyMethods.empty());
}

TEST_F(EdoLiteRouting, NoAnswerFromEitherHostNamesBoth) {
    // Plain http to loopback addresses where nothing listens: the marking host
    // is another loopback address, so the text names two different hosts.
    EdoLiteOperator::setHosts({"127.0.0.3", "127.0.0.4", "127.0.0.5"});
    settings.host = "127.0.0.2";
    settings.tls = false;
    settings.port = 1;
    edo::net::Response result = list();
    EXPECT_FALSE(result.answered());
    // The text names the marking host first and the legacy host second, then the transport's own
    // reason in brackets.
    EXPECT_EQ(op->transportErrorText(result),
              "нет соединения с 127.0.0.3 и 127.0.0.2 (" + result.error + ")");
    EXPECT_TRUE(op->legacyMethods.empty());
}

TEST_F(EdoLiteRouting, PlainHttpOnlyToThisComputer) {
    settings.tls = false;
    edo::OpStatus status;
    // With TLS off, the fixture's loopback host is still allowed, and all three ways of asking
    // must agree.
    EXPECT_TRUE(op->cabinetClient()->checkTransport(status));
    EXPECT_TRUE(op->legacyClient()->checkTransport(status));
    EXPECT_TRUE(op->checkTransport(status));

    // Plain http over loopback reaches a plain stand-in.
    EdoLiteStandin plain;
    ASSERT_TRUE(plain.running());
    settings.port = plain.port();
    plain.setReply(kIncomingListPath, {200, "[]"});
    ASSERT_TRUE(list().answered());
    EXPECT_EQ(plain.requests().size(), 1u);

    // Only the host changes here, so the refusal comes from leaving loopback and not from any
    // other setting.
    settings.host = "edo.example.org";
    EXPECT_FALSE(op->cabinetClient()->checkTransport(status));
    EXPECT_FALSE(op->legacyClient()->checkTransport(status));
    EXPECT_FALSE(op->checkTransport(status));
    EXPECT_EQ(status.code, 12);
    EXPECT_NE(status.message.find("без шифрования"), std::string::npos);
    // getRoutedById makes the transport check itself, so callers need not repeat it. The reason
    // reaches both the status and the text built from the unanswered reply.
    edo::net::Response refused = op->getRoutedById("content", "/c/{id}", "/c/{id}", "d", "", "*/*", status);
    EXPECT_FALSE(refused.answered());
    EXPECT_EQ(status.code, 12);
    EXPECT_NE(op->transportErrorText(refused).find("без шифрования"), std::string::npos);
}

} // namespace
