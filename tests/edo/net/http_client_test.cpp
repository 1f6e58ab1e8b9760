// The HTTP(S) client every connection goes through: its text rules (loopback
// hosts, secret masking, ids in paths, addresses), and its requests against
// loopback stand-ins that speak TLS with a CA made at test time: methods and
// bodies, verified certificates, plain http kept to this computer, time-outs,
// stopping a request in flight, and streamed downloads; one kept connection
// per client and per pool, a new one when the server closed it, the overall
// deadline of a trickling answer, and the switch that stops a thread's
// requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <thread>

#include "edo/core/json.h"
#include "edo/net/http_client.h"
#include "tests/edo/core/zip_bomb_test_support.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace {

namespace net = edo::net;
namespace fs = std::filesystem;
using edo::testing::EdoLiteStandin;
using Reply = EdoLiteStandin::Reply;

TEST(Loopback, OnlyTheNamesOfThisComputer) {
    for (const char* host :
         {"localhost", "127.0.0.1", "127.1.2.3", "127.255.255.255", "127.0.0.0", "::1", "[::1]"})
        EXPECT_TRUE(net::isLoopbackHost(host)) << host;
    // Names that only start or look like a loopback address are other hosts.
    for (const char* host : {"LOCALHOST",
                             "127.0.0.1.example.com",
                             "127.0.0.1.example",
                             "localhost.evil",
                             "localhost.",
                             "127.0.0.1.",
                             "127.0.0.1evil",
                             "127.0.0.1:80",
                             "127.0.0.1/x",
                             " 127.0.0.1",
                             "127.0.0.01",
                             "127.000.0.1",
                             "127.256.0.1",
                             "127..0.1",
                             "127.1",
                             "127.0.0",
                             "0x7f.0.0.1",
                             "10.0.0.1",
                             "128.0.0.1",
                             "example.org",
                             "",
                             "[::1].evil",
                             "::1.evil",
                             "::2"})
        EXPECT_FALSE(net::isLoopbackHost(host)) << host;
}

TEST(PathIds, HostileIdsRefusedOthersEncoded) {
    // '|' joins ids into the ids of prepared answers ("ev|document|event").
    for (const char* id : {"a/b", "../etc", "..", "x?y=1", "frag#1", "a..b", "/", "d1|77", "|"}) {
        edo::OpStatus status;
        EXPECT_FALSE(net::checkPathId(id, status)) << id;
        EXPECT_EQ(status.code, 15) << id;
        EXPECT_FALSE(status.message.empty());
    }
    edo::OpStatus status;
    status.code = 9;
    EXPECT_TRUE(net::checkPathId("doc-1.v2_~", status));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(net::encodePathSegment("doc-1.v2_~"), "doc-1.v2_~");
    EXPECT_EQ(net::encodePathSegment("a b%\\c;Ж"), "a%20b%25%5Cc%3B%D0%96");
}

TEST(PathIds, FilledAsOneSegmentEachOrNotAtAll) {
    struct Row {
        std::string pathTemplate;
        std::string id;
        std::string event;
        int code;
        std::string path;
    };
    const Row rows[] = {
        {"/d/{id}/e/{event}/c", "D1", "E1", 0, "/d/D1/e/E1/c"},
        {"/d/{id}/{id}", "X", "", 0, "/d/X/{id}"},
        {"/plain", "X", "Y", 0, "/plain"},
        {"/d/{id}", "a b+Ж", "", 0, "/d/a%20b%2B%D0%96"},
        {"/d/{id}", "100%", "", 0, "/d/100%25"},
        {"/d/{id}/e/{event}", "../../profile", "E", 15, "untouched"},
        {"/d/{id}/e/{event}", "D", "x/y", 15, "untouched"},
        {"/d/{id}/e/{event}", "D", "..", 15, "untouched"},
        {"/d/{id}", "a?b", "", 15, "untouched"},
        {"/d/{id}", "a#b", "", 15, "untouched"},
        {"/d/{id}/e/{event}", "D", "77|78", 15, "untouched"},
    };
    for (const Row& row : rows) {
        std::string path = "untouched";
        edo::OpStatus status;
        const bool filled =
            net::fillPathIds(path, row.pathTemplate, {{"id", row.id}, {"event", row.event}}, status);
        EXPECT_EQ(filled, row.code == 0) << row.id << " " << row.event;
        EXPECT_EQ(status.code, row.code) << row.id << " " << row.event;
        EXPECT_EQ(path, row.path) << row.id << " " << row.event;
    }
}

TEST(MaskSecrets, TokenLikeMembersMasked) {
    const std::string body =
        R"({"token":"abc.def","access_token" : "AT-1","refresh_token":"RT","uuidToken":"U-9",)"
        R"("expires_in":300,"password":"p\"w","apiKey":12345,"user":"ivan","nested":{"token":"T2"}})";
    const std::string masked = net::maskSecrets(body);
    for (const char* secret : {"abc.def", "AT-1", "RT\"", "U-9", "p\\\"w", "12345", "T2"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
    EXPECT_NE(masked.find(R"("expires_in":300)"), std::string::npos);
    EXPECT_NE(masked.find(R"("user":"ivan")"), std::string::npos);
    EXPECT_NE(masked.find(R"("access_token" : "***")"), std::string::npos);
    // Text that is not JSON, and a body cut inside a secret, leak nothing.
    EXPECT_EQ(net::maskSecrets("<html>502</html>"), "<html>502</html>");
    EXPECT_EQ(net::maskSecrets(R"({"token":"abc)"), R"({"token":"***")");
}

TEST(MaskSecrets, AuthorizationAndPinMembers) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {R"({"Authorization":"Bearer T-1","x":1})", R"({"Authorization":"***","x":1})"},
        {R"({"authorization": "Basic QQ=="})", R"({"authorization": "***"})"},
        {R"({"pin":"1234","pinned":"yes"})", R"({"pin":"***","pinned":"yes"})"},
        {R"({"PIN":5678})", R"({"PIN":***})"},
        {R"({"client_secret":"S","apiKey":"K","passwd":"P"})",
         R"({"client_secret":"***","apiKey":"***","passwd":"***"})"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(net::maskSecrets(row.in), row.out) << row.in;
}

// Every shape in which a secret reaches an answer's text: the excerpt of it
// that a status, a message, a log or the trace shows holds none of it.
TEST(MaskSecrets, EveryShapeOfASecret) {
    struct Row {
        std::string name;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"array value", R"({"tokens":["T-1","T-2"],"x":1})", R"({"tokens":***,"x":1})"},
        {"object value", R"({"token":{"value":"T-1","exp":[1,2]},"x":1})", R"({"token":***,"x":1})"},
        {"key with unicode escapes", R"({"\u0061ccess_token":"T-1","x":"\u0074"})",
         R"({"\u0061ccess_token":"***","x":"\u0074"})"},
        {"key written all in escapes", R"({"\u0070\u0069\u006e":"1234"})", R"({"\u0070\u0069\u006e":"***"})"},
        {"form body", "grant_type=password&access_token=T-1&password=P%26W&user=ivan",
         "grant_type=password&access_token=***&password=***&user=ivan"},
        {"query in a URL in a string", R"({"url":"https://x/cb?access_token=T-1&state=7"})",
         R"({"url":"https://x/cb?access_token=***&state=7"})"},
        {"Bearer in an HTML page", "<html><body>Authorization: Bearer eyJhbGci.T-1_x= rejected</body></html>",
         "<html><body>Authorization: Bearer *** rejected</body></html>"},
        {"bearer in lower case, in a JSON message", R"({"message":"token bearer T-1/x+y== expired"})",
         R"({"message":"token bearer *** expired"})"},
        {"escaped JSON in a string value", R"({"error":"refused: {\"access_token\":\"T-1\",\"n\":2}"})",
         R"({"error":"refused: {\"access_token\":\"***\",\"n\":2}"})"},
        {"escaped JSON in plain text", R"(upstream said {\"token\": \"T-1\"} and stopped)",
         R"(upstream said {\"token\": \"***\"} and stopped)"},
        {"twice escaped JSON", R"({"e":"{\"inner\":\"{\\\"pin\\\":\\\"1234\\\"}\"}"})",
         R"({"e":"{\"inner\":\"{\\\"pin\\\":\\\"***\\\"}\"}"})"},
        {"escaped JSON cut inside the secret", R"({"error":"{\"refresh_token\":\"T-1)",
         R"({"error":"{\"refresh_token\":\"***)"},
        {"single quotes", "{'api_key': 'T-1'}", "{'api_key': '***'}"},
        {"array value in escaped JSON", R"({"e":"{\"tokens\":[\"T-1\",\"T-2\"],\"n\":1}"})",
         R"({"e":"{\"tokens\":***,\"n\":1}"})"},
        {"object value in escaped JSON", R"({"e":"{\"token\":{\"v\":\"T-1\"},\"n\":1}"})",
         R"({"e":"{\"token\":***,\"n\":1}"})"},
        {"escaped key in escaped JSON", R"({"e":"{\"\\u0070in\":\"T-1\"}"})",
         R"({"e":"{\"\\u0070in\":\"***\"}"})"},
        {"quote inside an escaped secret", R"({"e":"{\"password\":\"T-1\\\"x\",\"n\":1}"})",
         R"({"e":"{\"password\":\"***\",\"n\":1}"})"},
        {"form pairs in a string value", R"({"body":"user=ivan&password=T-1&x=2"})",
         R"({"body":"user=ivan&password=***&x=2"})"},
        {"escaped JSON after a line break and Cyrillic", R"({"e":"Ошибка\n\u0442\t{\"token\":\"T-1\"}"})",
         R"({"e":"Ошибка\nт\t{\"token\":\"***\"}"})"},
        {"escapes kept as written where nothing is masked", R"({"e":"a\/b \u0442 {\"n\":1}","token":"T-1"})",
         R"({"e":"a\/b \u0442 {\"n\":1}","token":"***"})"},
    };
    for (const Row& row : rows) {
        const std::string masked = net::maskSecrets(row.in);
        EXPECT_EQ(masked, row.out) << row.name;
        EXPECT_EQ(masked.find("T-1"), std::string::npos) << row.name;
    }
    // Text that only speaks of secrets keeps its words.
    for (const char* text : {"<p>Token expired: sign in again</p>", R"({"message":"bad password"})",
                             "tokens: 3, pin code wrong", "Bearer"})
        EXPECT_EQ(net::maskSecrets(text), text);
}

TEST(Addresses, ParsedIntoEndpointAndPath) {
    struct Row {
        std::string url;
        bool ok;
        bool tls;
        std::string host;
        int port;
        std::string path;
    };
    const Row rows[] = {
        {"https://req.example/ulmar/org", true, true, "req.example", 0, "/ulmar/org"},
        {"HTTPS://req.example:8443", true, true, "req.example", 8443, "/"},
        {"http://127.0.0.1:9000/a/?q=1", true, false, "127.0.0.1", 9000, "/a/?q=1"},
        {"127.0.0.1:9000/x", true, false, "127.0.0.1", 9000, "/x"},
        {"https://[::1]:8443/p", true, true, "[::1]", 8443, "/p"},
        {"ftp://req.example/", false, false, "", 0, ""},
        {"https://:443/", false, false, "", 0, ""},
        {"https://host:http/", false, false, "", 0, ""},
        {"https://host:70000/", false, false, "", 0, ""},
        {"", false, false, "", 0, ""},
    };
    for (const Row& row : rows) {
        net::Endpoint endpoint;
        std::string path;
        EXPECT_EQ(net::parseUrl(row.url, endpoint, path), row.ok) << row.url;
        if (!row.ok)
            continue;
        EXPECT_EQ(endpoint.tls, row.tls) << row.url;
        EXPECT_EQ(endpoint.host, row.host) << row.url;
        EXPECT_EQ(endpoint.port, row.port) << row.url;
        EXPECT_EQ(path, row.path) << row.url;
    }
    net::Endpoint endpoint;
    endpoint.host = "::1";
    EXPECT_EQ(endpoint.origin(), "https://[::1]:443");
    endpoint.tls = false;
    endpoint.host = "127.0.0.1";
    EXPECT_EQ(endpoint.origin(), "http://127.0.0.1:80");
}

TEST(Responses, ExcerptMasksBeforeTheCut) {
    net::Response response;
    response.status = 401;
    response.body = R"({"access_token":"SECRET-1","pad":")" + std::string(400, 'x') + "\"}";
    const std::string excerpt = response.excerpt(300);
    EXPECT_EQ(excerpt.size(), 300u);
    EXPECT_EQ(excerpt.rfind("{\"access_token\":\"***\"", 0), 0u) << excerpt;
    EXPECT_EQ(response.summary(300), "401 " + excerpt);
    // Cut right inside the token: nothing of it is left either.
    response.body = R"({"token":"ABCDEFGHIJ"})";
    EXPECT_EQ(response.excerpt(14), R"({"token":"***")");
    net::Response none;
    none.error = "Could not establish connection";
    EXPECT_EQ(none.summary(300), "Could not establish connection");
    response.headers = {{"Content-Disposition", "attachment"}, {"X-A", "1"}, {"x-a", "2"}};
    EXPECT_EQ(response.header("content-disposition"), "attachment");
    EXPECT_EQ(response.header("X-a"), "1");
    EXPECT_TRUE(response.hasHeader("X-A"));
    EXPECT_FALSE(response.hasHeader("X-B"));
    EXPECT_EQ(response.header("X-B"), "");
}

// A TLS stand-in on 127.0.0.1 with a CA made for the test, trusted by the
// client through the test seam.
class HttpsClient : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "edo-net-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        server = std::make_unique<edo::testing::TrustedStandin>(dir.string());
        ASSERT_TRUE(server->running());
        endpoint.host = "127.0.0.1";
        endpoint.port = server->port();
        endpoint.basePath = "/api/v2/";
    }
    void TearDown() override {
        server.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
    std::unique_ptr<edo::testing::TrustedStandin> server;
    net::Endpoint endpoint;
};

TEST_F(HttpsClient, EveryMethodAndBodyArrivesAsSent) {
    net::HttpClient client(endpoint);
    struct Row {
        std::string method;
        net::Body body;
        std::string contentType;
        std::string arrived;
    };
    const std::vector<Row> rows = {
        {"GET", {}, "", ""},
        {"POST", net::Body::jsonText(R"({"a":1})"), "application/json", R"({"a":1})"},
        {"PUT", net::Body::raw(std::vector<uint8_t>{0, 1, 0xFF}, "application/octet-stream"),
         "application/octet-stream", std::string("\0\1\xFF", 3)},
        {"PATCH", net::Body::json(edo::parseJson(R"({"state":"x"})")), "application/json",
         R"({"state":"x"})"},
        {"POST", net::Body::form({{"a b", "1&2"}, {"ж", "x=y"}}), "application/x-www-form-urlencoded",
         "a+b=1%262&%D0%B6=x%3Dy"},
        {"DELETE", {}, "", ""},
        {"POST", net::Body::raw("plain text", "text/plain"), "text/plain", "plain text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.contentType);
        server->clearRequests();
        server->setReply("/api/v2/things/1", {201, R"({"id":"t-1"})"});
        net::Request request;
        request.method = row.method;
        request.path = "/things/1?x=y";
        request.headers = {{"Accept", "application/json"}, {"X-Trace", "t1"}};
        request.body = row.body;
        const net::Response response = client.send(request);
        EXPECT_EQ(response.status, 201);
        EXPECT_TRUE(response.ok());
        EXPECT_EQ(response.body, R"({"id":"t-1"})");
        EXPECT_EQ(response.header("content-type"), "application/json");
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, row.method);
        EXPECT_EQ(requests[0].path, "/api/v2/things/1");
        EXPECT_EQ(requests[0].query, "x=y");
        EXPECT_EQ(requests[0].header("X-Trace"), "t1");
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
        EXPECT_EQ(requests[0].header("Content-Type"), row.contentType);
        EXPECT_EQ(requests[0].body, row.arrived);
    }
    // The short forms are the same requests.
    server->clearRequests();
    EXPECT_EQ(client.get("/things/1").status, 201);
    EXPECT_EQ(client.post("/things/1", net::Body::jsonText("{}")).status, 201);
    EXPECT_EQ(client.put("/things/1", net::Body::jsonText("{}")).status, 201);
    EXPECT_EQ(client.patch("/things/1", net::Body::jsonText("{}")).status, 201);
    EXPECT_EQ(client.del("/things/1").status, 201);
    std::vector<std::string> methods;
    for (const auto& request : server->requests())
        methods.push_back(request.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "PUT", "PATCH", "DELETE"}));
}

TEST_F(HttpsClient, MultipartPartsArriveWithNamesFilesAndTypes) {
    net::HttpClient client(endpoint);
    server->setReply("/api/v2/upload", {200, "{}"});
    const std::string binary("%PDF\0\r\n--x\xFF", 11);
    const net::Response response =
        client.post("/upload", net::Body::multipart({{"content", binary, "Счёт 1.pdf", "application/pdf"},
                                                     {"doc_id", "D-1", "", ""},
                                                     {"signature", "U0lH", "", ""}}));
    EXPECT_EQ(response.status, 200);
    const auto requests = server->requestsTo("/api/v2/upload");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_NE(requests[0].part("content"), nullptr);
    EXPECT_EQ(requests[0].part("content")->content, binary);
    EXPECT_EQ(requests[0].part("content")->fileName, "Счёт 1.pdf");
    EXPECT_EQ(requests[0].part("content")->contentType, "application/pdf");
    ASSERT_NE(requests[0].part("doc_id"), nullptr);
    EXPECT_EQ(requests[0].part("doc_id")->content, "D-1");
    EXPECT_EQ(requests[0].part("doc_id")->fileName, "");
    ASSERT_NE(requests[0].part("signature"), nullptr);
    EXPECT_EQ(requests[0].part("signature")->content, "U0lH");
}

// Text from outside (a seller's ids, a recipient's id) that reaches a header
// or the header of a multipart part must not add a header line or change
// what the server reads: no request leaves, and the caller gets code 15.
TEST_F(HttpsClient, UnsafeHeadersAndPartHeadersAreRefusedWithoutARequest) {
    server->setReply("/api/v2/send", {200, "{}"});
    const net::FormPart content{"content", "<x/>", "title.xml", "application/xml"};
    struct Row {
        std::string name;
        net::Headers headers;
        std::vector<net::FormPart> parts;
    };
    const Row rows[] = {
        {"header value with a line break", {{"participant_id_edo", "2LT-1\r\nX-Injected: 1"}}, {content}},
        {"header value with a bare line feed", {{"participant_id_edo", "2LT-1\nX-Injected: 1"}}, {content}},
        {"header value with a quote", {{"X-Box", "a\"b"}}, {content}},
        {"header value with a NUL", {{"X-Box", std::string("a\0b", 3)}}, {content}},
        {"header name with a line break", {{"X-A\r\nX-Injected", "1"}}, {content}},
        {"part file name with a line break",
         {},
         {{"content", "<x/>", "ON_1\r\nContent-Type: text/evil.xml", "application/xml"}}},
        {"part file name with a quote",
         {},
         {{"content", "<x/>", "a\"; name=\"doc_id.xml", "application/xml"}}},
        {"part name with a quote", {}, {{"doc_id\"", "D-1", "", ""}}},
        {"part type with a line break",
         {},
         {{"content", "<x/>", "t.xml", "application/xml\r\nX-Injected: 1"}}},
    };
    net::HttpClient client(endpoint);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const net::Response response = client.post("/send", net::Body::multipart(row.parts), row.headers);
        EXPECT_TRUE(response.badRequest);
        EXPECT_TRUE(response.refused);
        EXPECT_EQ(response.status, 0);
        edo::OpStatus status;
        EXPECT_TRUE(net::refusedAsBadInput(response, status));
        EXPECT_EQ(status.code, 15);
        EXPECT_EQ(status.message.rfind("Запрос не отправлен: ", 0), 0u) << status.message;
    }
    EXPECT_TRUE(server->requests().empty());

    // The same request with plain values goes out, every header as given.
    const net::Response sent =
        client.post("/send", net::Body::multipart({content}), {{"participant_id_edo", "2LT-1"}});
    EXPECT_FALSE(sent.badRequest);
    edo::OpStatus status;
    EXPECT_FALSE(net::refusedAsBadInput(sent, status));
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("participant_id_edo"), "2LT-1");
    EXPECT_EQ(server->requests()[0].header("X-Injected"), "");
}

// A hostile server's compressed answer that inflates without end (a body of
// 4 GiB of zeros in some 4 MB, as gzip and as deflate): the request ends
// with no answer and says the body was too large, in a process whose address
// space is 2 GiB, which the inflated body would exhaust.
TEST_F(HttpsClient, ACompressedBombEndsAsTooLargeNotAsExhaustedMemory) {
    using namespace edo::testing;
    const uint64_t inflated = uint64_t(4) << 30;
    const std::string stream = deflatedZeros(inflated);
    std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    gzip += stream;
    const uint32_t crc = crcOfZeros(inflated);
    for (int shift = 0; shift < 32; shift += 8)
        gzip.push_back(static_cast<char>((crc >> shift) & 0xFF));
    for (int shift = 0; shift < 32; shift += 8)
        gzip.push_back(static_cast<char>((inflated >> shift) & 0xFF));
    // A zlib stream: header, the same deflate data; its checksum is never reached.
    const std::string deflate = std::string("\x78\x9c", 2) + stream;
    const std::pair<const char*, std::string> bombs[] = {{"gzip", gzip}, {"deflate", deflate}};
    for (const auto& [encoding, body] : bombs) {
        SCOPED_TRACE(encoding);
        Reply reply{200, body, "application/octet-stream"};
        reply.headers.emplace("Content-Encoding", encoding);
        server->setReply("/api/v2/bomb", reply);
        const int result = runWithAddressLimit(kBombAddressLimit, [&] {
            net::HttpClient client(endpoint);
            const net::Response response = client.get("/bomb");
            if (!response.tooLarge || response.answered() || !response.body.empty())
                return 1;
            if (response.error.find("256 МиБ") == std::string::npos)
                return 2;
            return 0;
        });
        EXPECT_EQ(result, 0);
    }
    // An answer of ordinary size still arrives whole, compressed or not.
    Reply small{200, std::string(1 << 20, 'a'), "text/plain"};
    server->setReply("/api/v2/small", small);
    net::HttpClient client(endpoint);
    const net::Response response = client.get("/small");
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.tooLarge);
    EXPECT_EQ(response.body, std::string(1 << 20, 'a'));
}

TEST_F(HttpsClient, ServerCertificatesAreAlwaysVerified) {
    server->setReply("/api/v2/x", {200, "ok"});
    // Not trusted: neither the system's store nor a CA file knows the test CA.
    net::setTrustedCaFile("");
    const net::Response untrusted = net::HttpClient(endpoint).get("/x");
    EXPECT_FALSE(untrusted.answered());
    EXPECT_FALSE(untrusted.error.empty());

    // Another CA trusted instead: still refused.
    const edo::testing::TestCa stranger = edo::testing::makeTestCa(dir.string(), "stranger");
    net::setTrustedCaFile(stranger.caCertPath);
    EXPECT_FALSE(net::HttpClient(endpoint).get("/x").answered());

    // The client's own CA file wins over the process-wide one.
    net::ClientOptions options;
    options.caFile = server->ca.caCertPath;
    EXPECT_EQ(net::HttpClient(endpoint, options).get("/x").status, 200);

    // The certificate names 127.0.0.1 and localhost, not another loopback address.
    net::setTrustedCaFile(server->ca.caCertPath);
    net::Endpoint otherName = endpoint;
    otherName.host = "127.0.0.2";
    EXPECT_FALSE(net::HttpClient(otherName).get("/x").answered());

    // Only the answered request reached the server's handler.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(HttpsClient, PlainHttpOnlyToThisComputer) {
    EdoLiteStandin plain;
    ASSERT_TRUE(plain.running());
    plain.setReply("/x", {200, "plain"});
    net::Endpoint local;
    local.tls = false;
    local.host = "127.0.0.1";
    local.port = plain.port();
    net::HttpClient loopback(local);
    edo::OpStatus status;
    EXPECT_TRUE(loopback.checkTransport(status));
    EXPECT_EQ(loopback.get("/x").body, "plain");

    // Away from this computer no request is made; the name "127.0.0.1.example"
    // is another host.
    for (const char* host : {"edo.example.org", "127.0.0.1.example", "localhost.evil"}) {
        net::Endpoint away;
        away.tls = false;
        away.host = host;
        away.port = plain.port();
        net::HttpClient client(away);
        EXPECT_FALSE(client.checkTransport(status)) << host;
        EXPECT_EQ(status.code, 12) << host;
        EXPECT_NE(status.message.find("без шифрования"), std::string::npos) << status.message;
        const net::Response refused = client.get("/x");
        EXPECT_TRUE(refused.refused) << host;
        EXPECT_FALSE(refused.answered()) << host;
        EXPECT_EQ(refused.error, status.message);
        // A client that may use plain http (content checked by other means)
        // passes the check; no request is sent here.
        net::ClientOptions options;
        options.allowPlainHttp = true;
        EXPECT_TRUE(net::HttpClient(away, options).checkTransport(status)) << host;
        EXPECT_EQ(status.code, 0);
    }
    EXPECT_EQ(plain.requests().size(), 1u);
}

// Why no answer came is said in words a person reads: a port where nothing
// listens is "сервер не отвечает", not the HTTP library's "Connection".
TEST_F(HttpsClient, NoServerIsSaidInRussian) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "over plain http");
        net::Endpoint closed;
        closed.tls = tls;
        closed.host = "127.0.0.1";
        closed.port = 9;
        const net::Response reply = net::HttpClient(closed).get("/x");
        EXPECT_FALSE(reply.answered());
        EXPECT_EQ(reply.error, "сервер не отвечает: соединение не установлено");
    }
}

TEST_F(HttpsClient, TimeOutsOfTheClientAndOfOneRequest) {
    server->setReply("/api/v2/slow", {200, "late", "text/plain", 1500});
    net::ClientOptions quick;
    quick.timeouts.read = std::chrono::milliseconds(200);
    const net::Response timedOut = net::HttpClient(endpoint, quick).get("/slow");
    EXPECT_FALSE(timedOut.answered());
    EXPECT_FALSE(timedOut.error.empty());

    // The request's own time-out wins over the client's.
    net::HttpClient patient(endpoint);
    net::Request request;
    request.path = "/slow";
    request.timeouts = net::Timeouts{};
    request.timeouts->read = std::chrono::milliseconds(200);
    EXPECT_FALSE(patient.send(request).answered());
    request.timeouts->read = std::chrono::seconds(10);
    EXPECT_EQ(patient.send(request).body, "late");
}

TEST_F(HttpsClient, StopShutsTheRequestInFlightAndRefusesLaterOnes) {
    server->setReply("/api/v2/hang", {200, "too late", "text/plain", 2000});
    net::HttpClient client(endpoint);
    net::Response response;
    std::thread caller([&] { response = client.get("/hang"); });
    // The request is in flight once the server has it.
    for (int i = 0; i < 500 && server->requestsTo("/api/v2/hang").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->requestsTo("/api/v2/hang").size(), 1u);
    client.stop();
    caller.join();
    // The request ended while the server was still waiting to answer: the
    // socket was shut, the late answer never awaited.
    EXPECT_EQ(server->answered(), 0);
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.error, "запрос остановлен");
    EXPECT_TRUE(client.stopped());

    const net::Response later = client.get("/hang");
    EXPECT_TRUE(later.refused);
    EXPECT_FALSE(later.answered());
    EXPECT_EQ(server->requestsTo("/api/v2/hang").size(), 1u);
}

TEST_F(HttpsClient, DownloadsStreamToASinkOrAFile) {
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    server->setReply("/api/v2/package.zip", {200, big, "application/zip"});
    server->setReply("/api/v2/missing.zip", {404, R"({"message":"no package","token":"T-9"})"});
    net::HttpClient client(endpoint);

    std::string received;
    uint64_t lastProgress = 0;
    uint64_t total = 0;
    net::Response whole = client.download(
        "/package.zip", {},
        [&](const char* data, size_t size) {
            received.append(data, size);
            return true;
        },
        [&](uint64_t done, uint64_t length) {
            lastProgress = done;
            total = length;
            return true;
        });
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(received, big);
    EXPECT_EQ(lastProgress, big.size());
    EXPECT_EQ(total, big.size());

    // The progress callback stops the transfer halfway.
    received.clear();
    const net::Response stopped = client.download(
        "/package.zip", {},
        [&](const char* data, size_t size) {
            received.append(data, size);
            return true;
        },
        [](uint64_t done, uint64_t) { return done < 300000; });
    EXPECT_FALSE(stopped.answered());
    EXPECT_TRUE(stopped.aborted);
    EXPECT_LT(received.size(), big.size());

    // The sink refuses more.
    const net::Response refused =
        client.download("/package.zip", {}, [](const char*, size_t) { return false; });
    EXPECT_TRUE(refused.aborted);
    EXPECT_FALSE(refused.answered());

    // An error answer keeps its body for the caller and gives the sink nothing.
    bool sinkCalled = false;
    const net::Response missing = client.download("/missing.zip", {}, [&](const char*, size_t) {
        sinkCalled = true;
        return true;
    });
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(sinkCalled);
    EXPECT_EQ(missing.summary(300), R"(404 {"message":"no package","token":"***"})");

    // Into a file: complete, or no file at all.
    const std::string file = (dir / "package.zip").string();
    EXPECT_EQ(client.downloadToFile("/package.zip", {}, file).status, 200);
    std::ifstream in(file, std::ios::binary);
    std::stringstream copy;
    copy << in.rdbuf();
    EXPECT_EQ(copy.str(), big);
    const std::string partial = (dir / "partial.zip").string();
    const net::Response cut = client.downloadToFile("/package.zip", {}, partial,
                                                    [](uint64_t done, uint64_t) { return done < 300000; });
    EXPECT_TRUE(cut.aborted);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(client.downloadToFile("/missing.zip", {}, partial).status, 404);
    EXPECT_FALSE(fs::exists(partial));
}

// Many requests of one client go over one TLS connection; an answer that
// closes the connection costs one new handshake, and the next request goes
// out on it without the caller noticing.
TEST_F(HttpsClient, OneClientKeepsOneConnection) {
    server->setReply("/api/v2/item", {200, R"({"ok":true})"});
    net::HttpClient client(endpoint);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(client.get("/item").status, 200) << i;
    EXPECT_EQ(server->handshakes(), 1);

    Reply closing{200, R"({"last":true})"};
    closing.closeConnection = true;
    server->setReply("/api/v2/closing", closing);
    EXPECT_EQ(client.get("/closing").status, 200);
    EXPECT_EQ(client.post("/item", net::Body::jsonText("{}")).body, R"({"ok":true})");
    EXPECT_EQ(client.get("/item").status, 200);
    EXPECT_EQ(server->handshakes(), 2);

    // A second client is a second connection.
    net::HttpClient other(endpoint);
    EXPECT_EQ(other.get("/item").status, 200);
    EXPECT_EQ(server->handshakes(), 3);
}

// A pool hands the same kept client for the same server and options, another
// for another host or other options; two pools (two accounts) never share.
TEST_F(HttpsClient, PoolsKeepOneClientPerServerAndNeverShare) {
    server->setReply("/api/v2/item", {200, "{}"});
    net::ClientPool pool;
    net::ClientPool otherAccount;
    net::Endpoint byName = endpoint;
    byName.host = "localhost";
    net::ClientOptions slow;
    slow.timeouts.read = std::chrono::seconds(5);
    const auto first = pool.client(endpoint, {});
    EXPECT_EQ(pool.client(endpoint, {}), first);
    EXPECT_NE(pool.client(byName, {}), first);
    EXPECT_NE(pool.client(endpoint, slow), first);
    EXPECT_NE(otherAccount.client(endpoint, {}), first);

    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(pool.client(endpoint, {})->get("/item").status, 200);
        ASSERT_EQ(otherAccount.client(endpoint, {})->get("/item").status, 200);
    }
    EXPECT_EQ(server->handshakes(), 2);
    pool.clear();
    EXPECT_EQ(pool.client(endpoint, {})->get("/item").status, 200);
    EXPECT_EQ(server->handshakes(), 3);
}

// A server on 127.0.0.1, plain or TLS, that answers one request per
// connection with keep-alive and then closes the connection without saying
// so, as a server does when a kept connection idles out (over TLS it sends
// its close alert first); or, with `readSecond`, that closes it only once the
// next request has arrived on it, unanswered: the server gave up on the
// connection just as the client sent.
class ClosingServer {
public:
    explicit ClosingServer(bool readSecond = false, const edo::testing::TestCa* tls = nullptr)
        : readSecond_(readSecond) {
        if (tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(context_, tls->serverCertPath.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(context_, tls->serverKeyPath.c_str(), SSL_FILETYPE_PEM) != 1)
                return;
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable())
            thread_.join();
        if (context_)
            SSL_CTX_free(context_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    int closed() const { return closed_.load(); }
    int unanswered() const { return unanswered_.load(); }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            ++accepted_;
            SSL* tls = nullptr;
            if (context_) {
                tls = SSL_new(context_);
                SSL_set_fd(tls, connection);
                if (SSL_accept(tls) != 1) {
                    SSL_free(tls);
                    ::close(connection);
                    continue;
                }
            }
            auto receive = [&](char* buffer, int size) {
                return tls ? SSL_read(tls, buffer, size)
                           : static_cast<int>(::recv(connection, buffer, size, 0));
            };
            char buffer[4096];
            // The whole request, its body included: a socket closed with
            // bytes unread would reset the connection and lose the answer.
            auto readRequest = [&] {
                std::string request;
                for (;;) {
                    const size_t head = request.find("\r\n\r\n");
                    if (head != std::string::npos) {
                        const size_t length = request.find("Content-Length: ");
                        const size_t body =
                            length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
                        if (request.size() >= head + 4 + body)
                            return true;
                    }
                    const int got = receive(buffer, sizeof buffer);
                    if (got <= 0)
                        return false;
                    request.append(buffer, static_cast<size_t>(got));
                }
            };
            readRequest();
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
                "keep-alive\r\n\r\nok";
            if (tls)
                SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
            else
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (readSecond_ && readRequest())
                ++unanswered_;
            if (tls) {
                SSL_shutdown(tls);
                SSL_free(tls);
            }
            ::close(connection);
            ++closed_;
        }
    }

    const bool readSecond_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> unanswered_{0};
};

// The server closed the kept connection between two requests without a
// word: the next request, a POST as much as a GET, goes out on a new
// connection and is answered, over TLS (where the server's close alert
// waits unread on the socket) as over plain http.
TEST_F(HttpsClient, AConnectionTheServerClosedMeanwhileIsOpenedAgain) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ClosingServer closing(false, tls ? &server->ca : nullptr);
        ASSERT_GT(closing.port(), 0);
        net::Endpoint where;
        where.tls = tls;
        where.host = "127.0.0.1";
        where.port = closing.port();
        net::HttpClient client(where);
        const std::vector<std::string> methods{"GET", "POST", "POST", "GET"};
        for (size_t i = 0; i < methods.size(); ++i) {
            SCOPED_TRACE(methods[i] + " " + std::to_string(i));
            // The server's close has happened before the next request.
            for (int wait = 0; wait < 500 && closing.closed() < static_cast<int>(i); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            net::Request request;
            request.method = methods[i];
            request.path = "/feed";
            if (methods[i] == "POST")
                request.body = net::Body::jsonText("{}");
            const net::Response response = client.send(request);
            EXPECT_EQ(response.status, 200) << response.error;
            EXPECT_EQ(response.body, "ok");
        }
        EXPECT_EQ(closing.accepted(), 4);
    }
}

// The server dropped the kept connection as the request went out: a GET is
// sent once more on a new connection and answered; a POST, which the server
// may have acted on, is not sent twice and ends without an answer.
TEST_F(HttpsClient, AConnectionDroppedAsTheRequestWentOutRetriesOnlyWhatMayBeRepeated) {
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        ClosingServer server(true);
        ASSERT_GT(server.port(), 0);
        net::Endpoint where;
        where.tls = false;
        where.host = "127.0.0.1";
        where.port = server.port();
        net::HttpClient client(where);
        ASSERT_EQ(client.get("/first").status, 200);
        net::Request request;
        request.method = method;
        request.path = "/second";
        if (method == "POST")
            request.body = net::Body::jsonText("{}");
        const net::Response response = client.send(request);
        for (int wait = 0; wait < 500 && server.unanswered() < 1; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server.unanswered(), 1);
        if (method == "GET") {
            EXPECT_EQ(response.status, 200) << response.error;
            EXPECT_EQ(server.accepted(), 2);
        } else {
            EXPECT_FALSE(response.answered());
            EXPECT_EQ(server.accepted(), 1);
        }
    }
}

// Time-outs are per read: a server that trickles its answer is cut by the
// overall deadline of the request. A streamed download has none.
TEST_F(HttpsClient, ADeadlineEndsATricklingAnswer) {
    Reply trickling{200, std::string(200, 'x'), "text/plain"};
    trickling.trickleMs = 50; // ten seconds for the whole body
    server->setReply("/api/v2/trickle", trickling);
    Reply brief{200, "abcdef", "text/plain"};
    brief.trickleMs = 20;
    server->setReply("/api/v2/brief", brief);

    struct Row {
        std::string path;
        std::chrono::milliseconds total;
        bool streamed;
        bool answered;
    };
    const std::vector<Row> rows{
        {"/trickle", std::chrono::milliseconds(300), false, false},
        {"/brief", std::chrono::milliseconds(0), false, true},
        {"/brief", std::chrono::seconds(30), false, true},
        {"/brief", std::chrono::milliseconds(30), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + std::to_string(row.total.count()) + (row.streamed ? " streamed" : ""));
        net::ClientOptions options;
        options.timeouts.read = std::chrono::seconds(30);
        options.timeouts.total = row.total;
        net::HttpClient client(endpoint, options);
        std::string streamed;
        const net::Response response = row.streamed ? client.download(row.path, {},
                                                                      [&](const char* data, size_t size) {
                                                                          streamed.append(data, size);
                                                                          return true;
                                                                      })
                                                    : client.get(row.path);
        EXPECT_EQ(response.answered(), row.answered) << response.error;
        if (row.answered) {
            EXPECT_EQ(row.streamed ? streamed : response.body, "abcdef");
        } else {
            EXPECT_TRUE(response.body.empty());
            EXPECT_NE(response.error.find("запрос прерван"), std::string::npos) << response.error;
        }
    }
}

// Every way an exchange ends before its answer is whole, over TLS as over
// plain http: the server resets the connection before the head or inside
// the body, the caller's switch stops a request that waits, the overall
// deadline cuts an answer that trickles, and a download into a file is
// stopped on request. Each ends on both with the same message, nothing of
// the body kept and no file left behind. (Over TLS the library then writes
// a close alert to the broken socket; this process ignores SIGPIPE, as both
// programs do, because the stand-ins' library set it so.)
TEST_F(HttpsClient, ACutExchangeEndsAlikeOverTlsAndPlainHttp) {
    EdoLiteStandin plain;
    ASSERT_TRUE(plain.running());
    const std::string body(64 * 1024, 'b');
    enum class How { Get, StopSwitch, DownloadStopped, Download };
    struct Case {
        std::string name;
        Reply reply;
        How how;
        std::string error;
        std::chrono::milliseconds total{300000};
    };
    Reply resetAtOnce{200, body, "application/xml"};
    resetAtOnce.resetAfter = 0;
    Reply resetInBody{200, body, "application/xml"};
    resetInBody.resetAfter = 1000;
    Reply waits{200, body, "application/xml", 20000};
    Reply trickles{200, body, "application/xml"};
    trickles.trickleMs = 20;
    const std::string resetError = "соединение оборвалось при чтении ответа";
    const std::vector<Case> cases{
        {"reset before the head", resetAtOnce, How::Get, resetError},
        {"reset inside the body", resetInBody, How::Get, resetError},
        {"download reset inside the body", resetInBody, How::Download, resetError},
        {"stopped while it waits", waits, How::StopSwitch, "запрос остановлен"},
        {"deadline against a trickle", trickles, How::Get,
         "сервер не ответил целиком за 1 с — запрос прерван", std::chrono::milliseconds(400)},
        {"download stopped on request", trickles, How::DownloadStopped, "запрос остановлен"},
    };
    for (const Case& c : cases) {
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(c.name + (tls ? " over TLS" : " over plain http"));
            EdoLiteStandin& standin = tls ? static_cast<EdoLiteStandin&>(*server) : plain;
            standin.clearRequests();
            standin.setReply("/api/v2/doc", c.reply);
            net::Endpoint where = endpoint;
            where.tls = tls;
            where.port = standin.port();
            net::ClientOptions options;
            options.timeouts.total = c.total;
            auto client = std::make_shared<net::HttpClient>(where, options);
            const std::string file = (dir / "doc.xml").string();
            std::atomic<uint64_t> received{0};
            net::Response response;
            const auto stopSwitch = std::make_shared<net::StopSwitch>();
            std::thread exchange([&] {
                const net::StopScope scope(stopSwitch);
                if (c.how == How::Get || c.how == How::StopSwitch)
                    response = client->get("/doc");
                else
                    response = client->downloadToFile("/doc", {}, file, [&](uint64_t done, uint64_t) {
                        received = done;
                        return true;
                    });
            });
            if (c.how == How::StopSwitch || c.how == How::DownloadStopped) {
                for (int i = 0; i < 1000 && (standin.requestsTo("/api/v2/doc").empty() ||
                                             (c.how == How::DownloadStopped && received == 0));
                     ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_EQ(standin.requestsTo("/api/v2/doc").size(), 1u);
                if (c.how == How::StopSwitch)
                    stopSwitch->stop();
                else
                    client->stop();
            }
            exchange.join();
            EXPECT_FALSE(response.answered());
            EXPECT_EQ(response.error, c.error);
            EXPECT_TRUE(response.body.empty());
            EXPECT_FALSE(fs::exists(file));
            if (c.how == How::Download || c.how == How::DownloadStopped)
                EXPECT_GT(received.load(), 0u); // cut inside the body
        }
    }
}

// The deadline cap (the test seam of the program built for tests) shortens
// every request's own deadline, never gives one to a request that has none,
// and its message names the deadline that ended the request.
TEST_F(HttpsClient, TheDeadlineCapShortensEveryDeadline) {
    Reply trickling{200, std::string(20, 'x'), "text/plain"};
    trickling.trickleMs = 50; // a second for the whole body
    server->setReply("/api/v2/trickle", trickling);
    net::setDeadlineCap(std::chrono::milliseconds(300));
    struct Uncapped {
        ~Uncapped() { net::setDeadlineCap(std::chrono::milliseconds(0)); }
    } uncapped;
    struct Row {
        std::chrono::milliseconds total;
        bool answered;
        std::string error;
    };
    const std::vector<Row> rows{
        {std::chrono::minutes(5), false, "сервер не ответил целиком за 1 с — запрос прерван"},
        {std::chrono::milliseconds(0), true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total.count());
        net::ClientOptions options;
        options.timeouts.total = row.total;
        const net::Response response = net::HttpClient(endpoint, options).get("/trickle");
        EXPECT_EQ(response.answered(), row.answered);
        EXPECT_EQ(response.error, row.error);
    }
    std::string streamed;
    const net::Response download =
        net::HttpClient(endpoint).download("/trickle", {}, [&](const char* data, size_t size) {
            streamed.append(data, size);
            return true;
        });
    EXPECT_EQ(download.status, 200) << download.error;
    EXPECT_EQ(streamed, std::string(20, 'x'));
}

// A switch stops the request in flight of the thread inside its scope,
// whichever client makes it, and refuses that thread's later requests; the
// client itself stays usable elsewhere, on a new connection.
TEST_F(HttpsClient, AStopSwitchEndsTheRequestsOfItsScope) {
    server->setReply("/api/v2/item", {200, R"({"item":1})"});
    server->setReply("/api/v2/hang", {200, "too late", "text/plain", 20000});
    auto client = std::make_shared<net::HttpClient>(endpoint);
    ASSERT_EQ(client->get("/item").status, 200); // a kept connection
    auto stopSwitch = std::make_shared<net::StopSwitch>();
    net::Response hung;
    net::Response after;
    std::thread poll([&] {
        const net::StopScope scope(stopSwitch);
        hung = client->get("/hang");
        after = net::HttpClient(endpoint).get("/item");
    });
    for (int i = 0; i < 500 && server->requestsTo("/api/v2/hang").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->requestsTo("/api/v2/hang").size(), 1u);
    stopSwitch->stop();
    poll.join();
    EXPECT_FALSE(hung.answered());
    EXPECT_EQ(hung.error, "запрос остановлен");
    EXPECT_TRUE(after.refused);
    EXPECT_EQ(server->requestsTo("/api/v2/item").size(), 1u);
    EXPECT_EQ(server->answered(), 1);

    // Outside the scope the client answers as before, never with the rest of
    // the cut answer.
    EXPECT_FALSE(client->stopped());
    const net::Response later = client->get("/item");
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(later.body, R"({"item":1})");

    // A switch stopped before the request: nothing leaves.
    std::thread again([&] {
        const net::StopScope scope(stopSwitch);
        after = client->get("/item");
    });
    again.join();
    EXPECT_TRUE(after.refused);
    EXPECT_EQ(server->requestsTo("/api/v2/item").size(), 2u);
}

// A helper thread that opens a scope of the switch its starter runs under
// (StopScope::current) is stopped with it: its request in flight is cut and
// its later ones are refused. Outside every scope there is no switch.
TEST_F(HttpsClient, AHelperThreadInAScopeOfTheCurrentSwitchStopsWithIt) {
    server->setReply("/api/v2/hang", {200, "too late", "text/plain", 20000});
    EXPECT_EQ(net::StopScope::current(), nullptr);
    auto stopSwitch = std::make_shared<net::StopSwitch>();
    std::shared_ptr<net::StopSwitch> seen;
    std::shared_ptr<net::StopSwitch> afterInner;
    net::Response hung;
    net::Response after;
    std::thread poll([&] {
        const net::StopScope scope(stopSwitch);
        { const net::StopScope inner(std::make_shared<net::StopSwitch>()); }
        afterInner = net::StopScope::current();
        std::thread helper([&, handed = net::StopScope::current()] {
            const net::StopScope helperScope(handed);
            seen = net::StopScope::current();
            hung = net::HttpClient(endpoint).get("/hang");
            after = net::HttpClient(endpoint).get("/hang");
        });
        helper.join();
    });
    for (int i = 0; i < 3000 && server->requestsTo("/api/v2/hang").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->requestsTo("/api/v2/hang").size(), 1u);
    stopSwitch->stop();
    poll.join();
    EXPECT_EQ(afterInner, stopSwitch);
    EXPECT_EQ(seen, stopSwitch);
    EXPECT_FALSE(hung.answered());
    EXPECT_EQ(hung.error, "запрос остановлен");
    EXPECT_TRUE(after.refused);
    EXPECT_EQ(server->requestsTo("/api/v2/hang").size(), 1u);
    EXPECT_EQ(net::StopScope::current(), nullptr);
}

} // namespace
