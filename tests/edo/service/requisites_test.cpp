// Requisites by INN against a loopback stand-in of the requisites service,
// the parsing of its answer, and the form fields taken from a certificate.
#include <gtest/gtest.h>

#include "edo/service/requisites_lookup.h"
#include "tests/standins/requisites/requisites_standin.h"

namespace {

using edo::testing::RequisitesStandin;

// Members of a JSON object without the enclosing braces and without a "found" key, so this is not
// a whole answer by itself. The blanks around the kpp are deliberate: the first test expects
// "770101001" back.
const std::string kFound =
    R"("type":"LE","inn":"7701234567","kpp":" 770101001 ","ogrn":"1027700000001",)"
    R"("name":"ООО Альфа","fullName":"Общество Альфа","address":"г. Москва","zip":"101000",)"
    R"("region":"77","city":"Москва","street":"Тверская","house":"1","taxBranch":"7701",)"
    R"("director":{"last":"Иванов","first":"Иван","middle":"Иванович","post":"Директор"},)"
    R"("status":"active","statusNote":"")";

TEST(Requisites, FoundNotFoundAndFailures) {
    RequisitesStandin server;
    ASSERT_TRUE(server.running());
    server.addOrganisation("7701234567", kFound);
    server.addUnknown("7702000000");
    // From here on each INN gets its own kind of failure: a rate limit, a gateway page that is not
    // JSON, a 200 that claims "found" but has no INN, and a 200 that does not parse.
    server.setAnswer("7703000000", {429, "{}"});
    server.setAnswer("7704000000", {502, "<html><body>Bad gateway</body></html>", "text/html"});
    server.setAnswer("7705000000", {200, R"({"found":true,"name":"без ИНН"})"});
    server.setAnswer("7706000000", {200, "not json"});

    edo::OpStatus status;
    // The blank and the line break around the INN must be gone before the address is built; the
    // request path checked below ends in the bare ten digits.
    edo::Requisites found = edo::fetchRequisites(server.baseAddress(), " 7701234567\n", status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.type, "LE");
    EXPECT_EQ(found.kpp, "770101001");
    EXPECT_EQ(found.name, "ООО Альфа");
    EXPECT_EQ(found.signerLast, "Иванов");
    EXPECT_EQ(found.signerPosition, "Директор");
    EXPECT_EQ(found.status, "active");
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/ulmar/org/7701234567");
    EXPECT_EQ(request.header("Accept"), "application/json");

    // An organisation the service does not know is a successful lookup: the code stays 0 and only
    // `found` tells it from a hit.
    const edo::Requisites unknown = edo::fetchRequisites(server.baseAddress(), "7702000000", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(unknown.found);
    EXPECT_TRUE(unknown.type.empty());

    struct Case {
        const char* inn;
        int code;
        std::string message;
        std::string detail;
    };
    // The detail is the HTTP status, a blank and the body, so even a 200 appears there when its
    // body is unusable. The rate limit is the exception, with its own code and an empty detail.
    // 7707000000 was never registered above, which is how the 404 arises.
    for (const Case& c : {
             Case{"7703000000", 14, "Слишком много запросов реквизитов — попробуйте через час.", ""},
             Case{"7704000000", 12, "Сервер реквизитов не ответил.",
                  "502 <html><body>Bad gateway</body></html>"},
             Case{"7705000000", 12, "Сервер реквизитов не ответил.",
                  R"(200 {"found":true,"name":"без ИНН"})"},
             Case{"7706000000", 12, "Сервер реквизитов не ответил.", "200 not json"},
             Case{"7707000000", 12, "Сервер реквизитов не ответил.", R"(404 {"message":"not found"})"},
         }) {
        const edo::Requisites record = edo::fetchRequisites(server.baseAddress(), c.inn, status);
        EXPECT_EQ(status.code, c.code) << c.inn;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, c.detail);
        // Holds for 7705000000 too, whose body says found and carries a name: a rejected answer
        // must not leak half-filled fields to the caller.
        EXPECT_FALSE(record.found);
        EXPECT_TRUE(record.name.empty());
    }
}

TEST(Requisites, BadInnRefusedWithoutRequest) {
    RequisitesStandin server;
    // Empty, blank, 11 digits, a letter in tenth place, 9 digits, and a dash among ten characters.
    // The two ten-character entries would pass a check of length alone.
    for (const char* inn : {"", "   ", "77012345678", "770123456a", "770123456", "7701-23456"}) {
        edo::OpStatus status;
        edo::fetchRequisites(server.baseAddress(), inn, status);
        EXPECT_EQ(status.code, 23) << inn;
        EXPECT_EQ(status.message, "ИНН — 10 цифр у организации или 12 у ИП.");
    }
    // The refusal has to come before any network call, so the server has seen nothing.
    EXPECT_TRUE(server.requests().empty());
}

// Plain http goes to this computer only: an address that names it otherwise
// ("127.1", which the system reads as 127.0.0.1) is another host, and no
// request reaches the server behind it. An answer's text is masked like
// every other.
TEST(Requisites, PlainHttpAwayFromThisComputerRefusedAndSecretsMasked) {
    RequisitesStandin server;
    ASSERT_TRUE(server.running());
    // With this answer registered, a request that slipped through would end with code 0 and fail
    // the checks below.
    server.addUnknown("7701234567");
    const std::string local = server.baseAddress();
    const std::string port = local.substr(local.rfind(':') + 1, local.find('/', 7) - local.rfind(':') - 1);
    for (const std::string& host : {"127.1", "0177.0.0.1", "2130706433"}) {
        edo::OpStatus status;
        edo::fetchRequisites("http://" + host + ":" + port + "/ulmar/org", "7701234567", status);
        EXPECT_EQ(status.code, 12) << host;
        EXPECT_EQ(status.message, "Нет связи с сервером реквизитов.") << host;
        // A refused connection gives the same code and message, so only the detail proves that the
        // address itself was rejected.
        EXPECT_NE(status.detail.find("без шифрования запрещено"), std::string::npos) << status.detail;
    }
    // Must stay ahead of the next lookup, which does reach this server.
    EXPECT_TRUE(server.requests().empty());

    // One secret is a JSON value and the other follows "Bearer" inside free text. Both contain
    // "SECRET", so a single search covers them.
    server.setAnswer("7702000000",
                     {500, R"({"error":"db","access_token":"SECRET-1","trace":"Bearer SECRET-2 at x"})"});
    edo::OpStatus status;
    edo::fetchRequisites(local, "7702000000", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.detail.find("SECRET"), std::string::npos) << status.detail;
    // Only the value is masked; the key stays readable for diagnosis.
    EXPECT_NE(status.detail.find(R"("access_token":"***")"), std::string::npos) << status.detail;
}

TEST(Requisites, BaseAddressForms) {
    // A new server for each base keeps the request count at exactly one.
    for (const std::string& base : {std::string(), std::string("/"), std::string("/api/")}) {
        RequisitesStandin server(base);
        server.addUnknown("770123456789");
        edo::OpStatus status;
        edo::fetchRequisites(server.baseAddress(), "770123456789", status);
        EXPECT_EQ(status.code, 0) << base;
        ASSERT_EQ(server.requests().size(), 1u);
        // Exactly one slash must precede the INN: an empty base and "/" both give "/770123456789",
        // and "/api/" gives "/api/770123456789".
        const std::string expected = (base.empty() || base == "/" ? "/" : base) + "770123456789";
        EXPECT_EQ(server.requests()[0].path, expected);
    }
    // Nobody listens: no connection.
    edo::OpStatus status;
    edo::fetchRequisites("http://127.0.0.1:1/org", "7701234567", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Нет связи с сервером реквизитов.");
    EXPECT_FALSE(status.detail.empty());
}

TEST(Requisites, ParseAnswer) {
    // The same record is reused on purpose, so values left from an earlier answer would show up in
    // the later checks.
    edo::Requisites record;
    EXPECT_TRUE(edo::parseRequisites(R"({"found":"1","inn":"7701234567","type":"SP"})", record));
    EXPECT_TRUE(record.found);
    EXPECT_EQ(record.type, "SP");
    // The type is matched with case: "sp" is not "SP" and falls back to "LE". A director given as
    // a string instead of an object is passed over without failing the answer.
    EXPECT_TRUE(
        edo::parseRequisites(R"({"found":1,"inn":"7701234567","type":"sp","director":"Иванов"})", record));
    EXPECT_EQ(record.type, "LE");
    EXPECT_TRUE(record.signerLast.empty());
    // "Not found" is a valid answer, so parsing succeeds, but the INN sent with it is dropped.
    EXPECT_TRUE(edo::parseRequisites(R"({"found":false,"inn":"1"})", record));
    EXPECT_FALSE(record.found);
    EXPECT_TRUE(record.inn.empty());
    // A found organisation needs an INN that is not blank; after that come a missing "found", an
    // array instead of an object, and empty text.
    EXPECT_FALSE(edo::parseRequisites(R"({"found":true,"inn":"  "})", record));
    EXPECT_FALSE(edo::parseRequisites(R"({"inn":"1"})", record));
    EXPECT_FALSE(edo::parseRequisites(R"([1])", record));
    EXPECT_FALSE(edo::parseRequisites("", record));
}

TEST(Requisites, CertificateFormFields) {
    edo::CertificateInfo person;
    person.surname = " Петров ";
    // The first word becomes the first name and the rest the middle name, with the double blank
    // between them swallowed.
    person.givenName = "Пётр  Петрович";
    // Only the leading number is kept as the region, while the city loses its "г." prefix even
    // with no blank after it. The street is merely trimmed and keeps "ул.".
    person.region = "77 г. Москва";
    person.city = "г.Москва";
    person.street = " ул. Ленина ";
    edo::CertificateFormFields fields = edo::certificateRequisitesForForm(person);
    EXPECT_EQ(fields.signerLast, "Петров");
    EXPECT_EQ(fields.signerFirst, "Пётр");
    EXPECT_EQ(fields.signerMiddle, "Петрович");
    EXPECT_EQ(fields.region, "77");
    EXPECT_EQ(fields.city, "Москва");
    EXPECT_EQ(fields.street, "ул. Ленина");

    edo::CertificateInfo organisation;
    // With no surname the subject is looked at, but this two-word company name must not be split
    // into a signer.
    organisation.subject = "ООО «Ромашка»";
    organisation.region = "Москва";
    organisation.city = "город Тверь";
    fields = edo::certificateRequisitesForForm(organisation);
    EXPECT_TRUE(fields.signerLast.empty());
    EXPECT_TRUE(fields.signerFirst.empty());
    EXPECT_TRUE(fields.region.empty());
    EXPECT_EQ(fields.city, "Тверь");

    edo::CertificateInfo bySubject;
    // Words beyond the third stay in the middle name, so nothing of the subject is lost.
    bySubject.subject = "Сидоров Семён Семёнович младший";
    // Three digits are not taken as a region and are not cut to "12"; a single digit, tried below,
    // passes without padding.
    bySubject.region = "123 край";
    bySubject.city = "г. Тула";
    fields = edo::certificateRequisitesForForm(bySubject);
    EXPECT_EQ(fields.signerLast, "Сидоров");
    EXPECT_EQ(fields.signerFirst, "Семён");
    EXPECT_EQ(fields.signerMiddle, "Семёнович младший");
    EXPECT_TRUE(fields.region.empty());
    EXPECT_EQ(fields.city, "Тула");
    bySubject.region = "5";
    EXPECT_EQ(edo::certificateRequisitesForForm(bySubject).region, "5");

    std::string text = "  a  b ";
    EXPECT_EQ(edo::trim(text), "a  b");
    // The argument is changed in place: the word and the whole gap after it are removed, so
    // repeated calls walk through the text until it is empty.
    std::string rest = "a  b c";
    EXPECT_EQ(edo::takeFirstWord(rest), "a");
    EXPECT_EQ(rest, "b c");
    std::string one = "solo";
    EXPECT_EQ(edo::takeFirstWord(one), "solo");
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(edo::trim(" \t\r\n"), "");
}

} // namespace
