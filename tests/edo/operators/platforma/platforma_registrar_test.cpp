// The registrar against the stand-in: its own sign-in, the mailboxes of the
// signed-in user, the pre-registration check, and the registration of a
// user and an organisation with each case of a run resumed after a failure.
#include "edo/core/trace.h"
#include "edo/service/operator_factory.h"
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

const std::string kToken = "/security/public/api/v3/oauth/token";
const std::string kRegistrarMemberships = "/subscriber/public/api/v3/memberships";
const std::string kRegistrarProfile = "/security/public/api/v3/users/me";

class PlatformaRegistrar : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        shared = std::make_shared<edo::OperatorSettings>(settings);
        shared->partnerToken = "partner-1";
        registrar = edo::makeRegistrar("platforma-edo", shared);
        ASSERT_NE(registrar, nullptr);
        form = registrationForm();
        form.zip.clear();
        form.street.clear();
        form.house.clear();
        form.signerMiddle.clear();
        server->memberships.clear();
        edo::setTraceFile(dir / "trace.log");
    }
    void TearDown() override {
        edo::setTraceFile("");
        PlatformaTest::TearDown();
    }
    edo::PlatformaEdoRegistrar& inside() { return static_cast<edo::PlatformaEdoRegistrar&>(*registrar); }
    edo::RegistrationResult registerNow(edo::OpStatus& status) {
        return registrar->registerSubscriber(form, "CERT-1", provider, status);
    }

    std::shared_ptr<edo::OperatorSettings> shared;
    std::shared_ptr<edo::IEdoRegistrar> registrar;
    edo::RegistrationForm form;
};

TEST_F(PlatformaRegistrar, ConstantsAndFactory) {
    EXPECT_FALSE(registrar->needsTariff());
    EXPECT_FALSE(registrar->needsTaxAuthority());
    EXPECT_TRUE(registrar->canListBoxes());
    edo::OpStatus status{5, "old", "old"};
    EXPECT_TRUE(registrar->tariffs(status).empty());
    EXPECT_EQ(status.code, 0);
    status = {5, "kept", ""};
    const edo::RegistrationResult nothing = registrar->registrationStatus(status);
    EXPECT_FALSE(nothing.done);
    EXPECT_EQ(status.code, 5); // left untouched
    EXPECT_EQ(edo::makeRegistrar("saby-edo", shared), nullptr);
    EXPECT_EQ(edo::makeRegistrar("platforma-edo", nullptr), nullptr);
    // The landed form works on a copy: the account itself is never written.
    edo::OperatorAccount account;
    account.kind = "platforma-edo";
    account.settings = *shared;
    account.settings.partnerToken.clear();
    server->memberships = {{"PF-7712345678-0042", "Наша", "1", ""}};
    auto copy = edo::makeRegistrar(account);
    copy->registerSubscriber(form, "CERT-1", provider, status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_TRUE(account.settings.boxId.empty());
}

TEST_F(PlatformaRegistrar, OneTokenRequestPerValidToken) {
    edo::setClock([] { return int64_t(100000); });
    edo::OpStatus status;
    registrar->login("CERT-1", provider, status);
    registrar->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(count("POST", kToken), 1u);
    EXPECT_EQ(inside().token, "tok-1");
    EXPECT_EQ(inside().expiry, 100000 + 3540);
    // Expired and refused: the old token is gone.
    edo::setClock([] { return int64_t(200000); });
    server->refuseSignature = true;
    registrar->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Этот сертификат не зарегистрирован в Платформе ЭДО — войти им нельзя. Нужна "
                              "регистрация: кнопка «Зарегистрироваться».");
    EXPECT_EQ(status.detail.substr(0, 4), "401 ");
    EXPECT_TRUE(inside().token.empty());
    registrar->boxes(status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message, "Сначала войдите сертификатом.");
    // Other statuses keep the token request's own words; the registrar's
    // detail is the status and 300 bytes of the body.
    server->script("POST", kToken, {{503, std::string(500, 'x')}});
    registrar->login("CERT-1", provider, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Платформа ЭДО ответила ошибкой на вход по подписи.");
    EXPECT_EQ(status.detail, "503 " + std::string(300, 'x'));
}

TEST_F(PlatformaRegistrar, BoxesFromEveryKindOfAnswer) {
    struct Case {
        std::string memberships; // "" : the stand-in's (none)
        std::string profile;
        std::vector<edo::RegistrarBox> boxes;
        size_t profileRequests;
    };
    const std::vector<Case> cases = {
        {R"([{"subscriberGid":"PF-7712345678-1","subscriberName":"Наша"},{"subscriberGid":"PF-7712345678-1"}])",
         "",
         {{"PF-7712345678-1", "Наша", "7712345678", ""}},
         0},
        // Not JSON, but the member names are there.
        {R"([{"subscriberGid":"PF-7712345678-1"},{"subscriberGid":"PF-7701234566-2"},{"subscriberGid":"PF-7712345678-1",)",
         "",
         {{"PF-7712345678-1", "", "7712345678", ""}, {"PF-7701234566-2", "", "7701234566", ""}},
         0},
        // Nothing in the memberships: the profile names the box.
        {"[]",
         R"({"login":"ivanov","subscriber":{"subscriberGid":"PF-7712345678-3","name":"Из профиля"}})",
         {{"PF-7712345678-3", "Из профиля", "7712345678", ""}},
         1},
        {"[]", R"({"login":"ivanov"})", {}, 1},
        // One box without a name: named from the profile when the INNs agree.
        {R"([{"subscriberGid":"PF-7712345678-1"}])",
         R"({"organization":{"inn":"7712345678","kpp":"771201001","name":"ООО Наша"}})",
         {{"PF-7712345678-1", "ООО Наша", "7712345678", "771201001"}},
         1},
        {R"([{"subscriberGid":"PF-7712345678-1"}])",
         R"({"inn":"7799999999","name":"Чужая"})",
         {{"PF-7712345678-1", "", "7712345678", ""}},
         1},
        {R"([{"subscriberGid":"PF-7712345678-1"},{"subscriberGid":"PF-7712345678-2"}])",
         R"({"inn":"7712345678","name":"Наша"})",
         {{"PF-7712345678-1", "", "7712345678", ""}, {"PF-7712345678-2", "", "7712345678", ""}},
         0},
    };
    edo::OpStatus status;
    registrar->login("CERT-1", provider, status);
    for (const Case& c : cases) {
        server->script("GET", kRegistrarMemberships, {{200, c.memberships}});
        server->profileBody = c.profile;
        server->clearRequests();
        const std::vector<edo::RegistrarBox> boxes = registrar->boxes(status);
        EXPECT_EQ(status.code, 0);
        ASSERT_EQ(boxes.size(), c.boxes.size()) << c.memberships;
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].id, c.boxes[i].id);
            EXPECT_EQ(boxes[i].name, c.boxes[i].name) << c.memberships;
            EXPECT_EQ(boxes[i].inn, c.boxes[i].inn);
            EXPECT_EQ(boxes[i].kpp, c.boxes[i].kpp);
        }
        EXPECT_EQ(count("GET", kRegistrarProfile), c.profileRequests) << c.memberships;
        EXPECT_EQ(sent("GET", kRegistrarMemberships).front().header("Authorization"), "Bearer tok-1");
    }
    // The trace lines show the answers, never a secret of them.
    const std::string lines = edo::testing::readText(dir / "trace.log");
    EXPECT_NE(lines.find("Платформа ЭДО, memberships: 200 "), std::string::npos);
    EXPECT_NE(lines.find(R"(Платформа ЭДО, users/me: 200 {"login":"***")"), std::string::npos);
    EXPECT_EQ(lines.find("ivanov"), std::string::npos);

    server->script("GET", kRegistrarMemberships, {{500, "down"}});
    EXPECT_TRUE(registrar->boxes(status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список ящиков Платформы ЭДО не получен.");
    EXPECT_EQ(status.detail, "500 down");
}

TEST_F(PlatformaRegistrar, DemoFlag) {
    server->addSubscriber({"PF-7712345678-1", "1", "7712345678", "", "", "\"\"", true});
    server->addSubscriber({"PF-x", "2", "7712345678", "", "", "\"\"", false});
    server->acceptedTokens.insert("t");
    const std::unique_ptr<edo::net::HttpClient> http = inside().client();
    EXPECT_TRUE(inside().checkDemoFlag(*http, "t", "7700000000", "PF-7712345678-1"));
    EXPECT_EQ(sent("GET", "/subscriber/public/api/v3/subscribers").back().query, "inn=7712345678");
    // A box id without an INN asks with the INN given.
    EXPECT_FALSE(inside().checkDemoFlag(*http, "t", "7712345678", "PF-x"));
    EXPECT_EQ(sent("GET", "/subscriber/public/api/v3/subscribers").back().query, "inn=7712345678");
    EXPECT_FALSE(inside().checkDemoFlag(*http, "t", "7712345678", "PF-unknown"));
    for (const std::string demo : {R"("false")", "false", R"("true ")"}) {
        server->script("GET", "/subscriber/public/api/v3/subscribers",
                       {{200, R"([{"gid":"PF-x","details":{"demo":)" + demo + "}}]"}});
        EXPECT_FALSE(inside().checkDemoFlag(*http, "t", "7712345678", "PF-x")) << demo;
    }
    server->script("GET", "/subscriber/public/api/v3/subscribers",
                   {{200, R"([{"gid":"PF-x","details":{"demo":"true"}}])"}});
    EXPECT_TRUE(inside().checkDemoFlag(*http, "t", "7712345678", "PF-x"));
    server->script("GET", "/subscriber/public/api/v3/subscribers", {{500, R"({"access_token":"leak"})"}});
    EXPECT_FALSE(inside().checkDemoFlag(*http, "t", "7712345678", "PF-x"));
    const std::string lines = edo::testing::readText(dir / "trace.log");
    EXPECT_NE(lines.find(R"(Платформа ЭДО, признак demo не проверен: 500 {"access_token":"***"})"),
              std::string::npos);
}

TEST_F(PlatformaRegistrar, RegistrationOfAnOrganisation) {
    edo::OpStatus status;
    const edo::RegistrationResult result = registerNow(status);
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.boxId, "PF-7712345678-new");
    EXPECT_EQ(shared->boxId, "PF-7712345678-new"); // read back by the caller
    EXPECT_EQ(
        result.progress,
        (std::vector<std::string>{"Регистрация пользователя в ЭДО...", "Пользователь зарегистрирован.",
                                  "Вход по сертификату...", "Получение и подпись публичной оферты...",
                                  "Регистрация абонента (организации)...",
                                  "Абонент зарегистрирован: PF-7712345678-new", "Присоединение к абоненту...",
                                  "Готово: абонент PF-7712345678-new зарегистрирован и присоединён."}));
    ASSERT_EQ(server->userRequests.size(), 1u);
    EXPECT_EQ(
        server->userRequests[0],
        R"({"certificate":"MIIB","edmUser":{"email":"a@b.example","fullName":{"first":"Иван","last":"Иванов"},)"
        R"("phone":79001234567,"position":"Директор"}})");
    const auto user = sent("POST", "/security/public/api/v3/partner/users");
    EXPECT_EQ(user[0].header("Authorization"), "Bearer partner-1");
    EXPECT_EQ(user[0].header("Content-Type"), "application/json;charset=UTF-8");
    // The offer is signed over its exact bytes, detached.
    ASSERT_EQ(provider->signedTexts.size(), 3u); // login, offer, fresh login
    EXPECT_EQ(provider->signedTexts[1], server->offer);
    const std::string signature = edo::base64Encode(edo::toBytes("SIG:" + server->offer));
    ASSERT_EQ(server->subscriberRequests.size(), 1u);
    EXPECT_EQ(server->subscriberRequests[0],
              R"({"type":"LE","details":{"inn":"7712345678","kpp":"771201001","name":"ООО \"Мы\"",)"
              R"("ogrn":"1027700000001","taxBranch":7712,"address":{"state":77,"city":"Москва"}},)"
              R"("offerAcceptance":{"signature":")" +
                  signature + R"(","signer":{"first":"Иван","last":"Иванов"}}})");
    const auto offer = sent("GET", "/subscriber/public/api/v3/offer");
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_NE(offer[0].header("Accept"), "application/json");
    EXPECT_EQ(offer[0].header("Authorization"), "Bearer tok-1");
    const auto subscriber = sent("POST", "/subscriber/public/api/v3/subscribers");
    EXPECT_EQ(subscriber[0].header("Accept"), "application/json;charset=UTF-8");
    // The member request carries the fresh token.
    const auto member = sent("PUT", "/subscriber/public/api/v3/subscribers/PF-7712345678-new/members/me");
    ASSERT_EQ(member.size(), 1u);
    EXPECT_EQ(member[0].body, "{}");
    EXPECT_EQ(member[0].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(member[0].header("Content-Type"), "application/json");
}

TEST_F(PlatformaRegistrar, SoleProprietorBody) {
    form.type = "SP";
    form.inn = "500100732259";
    form.kpp.clear();
    form.signerMiddle = "Петрович";
    form.taxBranch = "0042";
    form.region.clear();
    form.zip = "141400";
    form.district = "Химкинский";
    form.phone = "";
    server->registeredGid = "PF-500100732259-new";
    edo::OpStatus status;
    ASSERT_TRUE(registerNow(status).done) << status.message;
    EXPECT_EQ(
        server->userRequests[0],
        R"({"certificate":"MIIB","edmUser":{"email":"a@b.example","fullName":{"first":"Иван","last":"Иванов",)"
        R"("middle":"Петрович"},"phone":0,"position":"Директор"}})");
    EXPECT_EQ(
        server->subscriberRequests[0],
        R"({"type":"SP","details":{"inn":"500100732259","name":{"first":"Иван","last":"Иванов",)"
        R"("middle":"Петрович"},"ogrn":"1027700000001","taxBranch":42,"address":{"state":0,"zip":"141400",)"
        R"("district":"Химкинский","city":"Москва"}},"offerAcceptance":{"signature":")" +
            edo::base64Encode(edo::toBytes("SIG:" + server->offer)) +
            R"(","signer":{"first":"Иван","last":"Иванов","middle":"Петрович"}}})");
}

TEST_F(PlatformaRegistrar, ResumedRuns) {
    edo::OpStatus status;
    // The user exists already: the run goes on.
    server->userExists = true;
    edo::RegistrationResult result = registerNow(status);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.progress[1], "Пользователь уже был зарегистрирован — продолжаю.");

    // The organisation is among the user's mailboxes now: connected, no offer.
    server->clearRequests();
    shared->boxId.clear();
    server->memberships = {{"PF-7799999999-1", "Чужая", "1", ""}, {"PF-7712345678-new", "ООО Мы", "2", ""}};
    result = registerNow(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.boxId, "PF-7712345678-new"); // the form's INN, not the first box
    EXPECT_EQ(result.progress.back(),
              "Организация уже зарегистрирована: ООО Мы (PF-7712345678-new) — подключаю её.");
    EXPECT_EQ(shared->subscriber, "ООО Мы");
    EXPECT_EQ(count("GET", "/subscriber/public/api/v3/offer"), 0u);

    // Only another organisation's box: registration goes on.
    server->memberships = {{"PF-7799999999-1", "Чужая", "1", ""}};
    server->clearRequests();
    result = registerNow(status);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(count("GET", "/subscriber/public/api/v3/offer"), 1u);
    EXPECT_EQ(result.boxId, "PF-7712345678-new");

    // Pre-registered (demo) with the same GID: completed without the member request.
    server->memberships = {{"PF-7712345678-new", "", "2", ""}};
    server->subscribers = {{"PF-7712345678-new", "2", "7712345678", "", "", "\"\"", true}};
    server->clearRequests();
    result = registerNow(status);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.progress[3],
              "Организация только предрегистрирована (демо): PF-7712345678-new — завершаю "
              "регистрацию.");
    EXPECT_EQ(count("PUT", "/subscriber/public/api/v3/subscribers/"), 0u);
    EXPECT_EQ(count("POST", kToken), 2u); // the fresh token is still fetched
}

TEST_F(PlatformaRegistrar, FailingSteps) {
    struct Case {
        std::string method;
        std::string path;
        Reply reply;
        int code;
        std::string message;
        std::string lastProgress;
    };
    const std::vector<Case> cases = {
        {"POST",
         "/security/public/api/v3/partner/users",
         {400, R"({"message":"bad phone"})"},
         13,
         "Платформа ЭДО отказала в регистрации пользователя.",
         "Регистрация пользователя в ЭДО..."},
        {"GET",
         "/subscriber/public/api/v3/offer",
         {500, "down"},
         12,
         "Не удалось получить оферту.",
         "Получение и подпись публичной оферты..."},
        {"POST",
         "/subscriber/public/api/v3/subscribers",
         {422, "{}"},
         13,
         "Платформа ЭДО отказала в регистрации абонента.",
         "Регистрация абонента (организации)..."},
        {"POST",
         "/subscriber/public/api/v3/subscribers",
         {200, R"({"id":"1","refresh_token":"r"})"},
         13,
         "Платформа ЭДО не вернула GID абонента.",
         "Регистрация абонента (организации)..."},
        {"PUT",
         "/subscriber/public/api/v3/subscribers/",
         {201, "{}"},
         13,
         "Не удалось присоединить пользователя к абоненту.",
         "Присоединение к абоненту..."},
        {"POST", kToken, {500, "down"}, 12, "", ""},
    };
    for (const Case& c : cases) {
        server->clearRequests();
        if (c.path == kToken)
            server->script(c.method, c.path, {PlatformaStandin::pass(), {500, "down"}});
        else
            server->script(c.method, c.path, {c.reply});
        edo::OpStatus status;
        const edo::RegistrationResult result = registerNow(status);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(status.code, c.code) << c.path;
        if (!c.message.empty()) {
            EXPECT_EQ(status.message, c.message);
            EXPECT_EQ(result.progress.back(), c.lastProgress);
        }
        EXPECT_EQ(status.detail.find(R"("refresh_token":"r")"), std::string::npos) << status.detail;
        if (c.path == kToken)
            EXPECT_EQ(result.progress.back(),
                      "Не удалось обновить токен: Платформа ЭДО ответила ошибкой на вход по "
                      "подписи.");
    }
    // The offer's signature failing ends the run with the provider's status.
    provider->signaturesLeft = 1; // the login only
    edo::OpStatus status;
    edo::RegistrationResult result = registerNow(status);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(result.progress.back(), "Подпись оферты не удалась: Подпись не создана.");
    provider->signaturesLeft = -1;
}

TEST_F(PlatformaRegistrar, LoginRefusedAndPreconditions) {
    server->refuseSignature = true;
    edo::OpStatus status;
    edo::RegistrationResult result = registerNow(status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message,
              "Платформа ЭДО не приняла подпись. Проверьте, что этот сертификат зарегистрирован в "
              "ЭДО (метод регистрации пользователя партнёром) и не истёк.");
    EXPECT_EQ(result.progress.back().find("Не удалось войти: Платформа ЭДО не приняла подпись."), 0u);
    // Without a partner token: no user request, and the cabinet is named.
    shared->partnerToken.clear();
    server->clearRequests();
    result = registerNow(status);
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.message,
              "Этот сертификат ещё не зарегистрирован в Платформе ЭДО. Зарегистрируйтесь им в личном "
              "кабинете lk.edo.platforma-ofd.example и повторите — программа доделает остальное. Либо "
              "укажите партнёрский токен, тогда регистрация пройдёт целиком отсюда.");
    EXPECT_EQ(status.detail.substr(0, 4), "401 ");
    EXPECT_EQ(result.progress[0],
              "Партнёрского токена нет — регистрацию пользователя пропускаю, вхожу сертификатом.");
    EXPECT_EQ(count("POST", "/security/public/api/v3/partner/users"), 0u);

    // Nothing is sent without a certificate, or with numbers that are not digits.
    server->clearRequests();
    result = registrar->registerSubscriber(form, "", provider, status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Нужен сертификат для регистрации.");
    EXPECT_TRUE(result.progress.empty());
    form.taxBranch = "77,\"kpp\":\"1\"";
    result = registerNow(status);
    EXPECT_EQ(status.code, 15);
    form.taxBranch = "7712";
    form.region = "77 ";
    result = registerNow(status);
    EXPECT_EQ(status.code, 15);
    EXPECT_TRUE(server->requests().empty());
}

} // namespace
} // namespace platforma_test
