// The Astral registrar against the stand-in: its own sign-in, the account
// made by e-mail, tariffs and mailboxes, and the registration request from
// creation through requisites, tariff and dispatch to the state that
// connects the organisation.
#include "astral_test_support.h"
#include "edo/service/operator_factory.h"

namespace astral_test {
namespace {

// Drives a registrar that shares its settings object with the test, so what a registration
// connects can be read back from `shared`. The registrar keeps its token and request id between
// calls, and several tests depend on that: a second press of the button continues where the first
// one stopped.
class AstralRegistrar : public AstralTest {
protected:
    void SetUp() override {
        AstralTest::SetUp();
        // An abonent with our own INN would be connected at once, and no registration request
        // would be created.
        server->abonents.clear();
        // A copy of the base settings, held through a shared pointer: the registrar writes the box
        // and the subscriber into this same object.
        shared = std::make_shared<edo::OperatorSettings>(settings);
        registrar =
            std::dynamic_pointer_cast<edo::AstralEdoRegistrar>(edo::makeRegistrar("astral-edo", shared));
        ASSERT_NE(registrar, nullptr);
        form.inn = kOwnInn;
        form.kpp = "771201001";
        form.certificate = {0x30, 0x82, 0x01, 0x0A};
        form.taxBranch = "7712";
        form.region = "77";
        form.zip = "125167";
        form.city = "Москва";
        form.street = "Лесная";
        form.house = "5";
        form.building = "2";
        form.email = "boss@firm.example";
        form.phone = "8 (900) 123-45-67";
    }
    // Stands for one press of the "Зарегистрировать" button. The form is read afresh each time, so
    // a test can change a field between two presses.
    edo::RegistrationResult press(edo::OpStatus& status) {
        return registrar->registerSubscriber(form, "CERT-1", provider, status);
    }

    std::shared_ptr<edo::OperatorSettings> shared;
    std::shared_ptr<edo::AstralEdoRegistrar> registrar;
    edo::RegistrationForm form;
};

TEST_F(AstralRegistrar, SignInIsKeptWhileTheTokenIsValid) {
    edo::OpStatus status;
    registrar->login("CERT-1", provider, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(registrar->tokens.accessToken, "acc-1");
    registrar->login("CERT-1", provider, status);
    // Still one token after two calls: the second login found the first token valid and sent
    // nothing for a new one.
    EXPECT_EQ(server->tokensIssued, 1);
    // Sixty seconds or less ahead: a new sign-in.
    const int64_t end = registrar->tokens.validBefore;
    edo::setClock([end] { return end - 60; });
    registrar->login("CERT-1", provider, status);
    EXPECT_EQ(server->tokensIssued, 2);
    // The registrar's requests never carry "abonentId", even when the account has a box.
    shared->boxId = "ab-own";
    // The header would name a mailbox, but the registrar works for the user's account, so setting
    // a box in the shared settings must not change its requests.
    registrar->boxes(status);
    EXPECT_EQ(sent("GET", "/api/v1/abonents").back().header("abonentId"), "");
    EXPECT_EQ(sent("GET", "/api/v1/abonents").back().header("Authorization"), "Bearer acc-2");

    // A personal token: nothing is sent, whatever the certificate.
    auto personal = std::make_shared<edo::OperatorSettings>(settings);
    personal->apiKey = "personal-9";
    edo::AstralEdoRegistrar byToken(personal);
    server->clearRequests();
    // An empty certificate and a null provider are accepted here, because with a personal token
    // nothing has to be signed.
    byToken.login("", nullptr, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(byToken.tokens.accessToken, "personal-9");
    edo::RegistrationResult progress;
    // The account is taken as existing, so creation reports success without asking the server.
    EXPECT_TRUE(byToken.createAccount(form, "", nullptr, progress, status));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AstralRegistrar, AccountMadeByEmail) {
    server->accountExists = false;
    edo::OpStatus status;
    edo::RegistrationResult result;
    // Without an address the account cannot be made. Code 23 asks the user to complete the form,
    // and the same call succeeds once the e-mail is filled in.
    form.email.clear();
    EXPECT_FALSE(registrar->createAccount(form, "CERT-1", provider, result, status));
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message,
              "Учётной записи в Астрал.ЭДО ещё нет. Укажите e-mail — Астрал заведёт её на этот адрес.");

    form.email = "boss@firm.example";
    // Starts the progress list anew, so that lines from the refused attempt do not get into the
    // comparison below.
    result = {};
    ASSERT_TRUE(registrar->createAccount(form, "CERT-1", provider, result, status)) << status.message;
    // The order shows the path: try to sign in, create the account, then sign in again with the
    // same certificate.
    EXPECT_EQ(result.progress,
              (std::vector<std::string>{"Вход в Астрал.ЭДО по сертификату...",
                                        "Создание учётной записи пользователя (boss@firm.example)...",
                                        "Учётная запись создана, вход..."}));
    EXPECT_EQ(server->accountEmails, std::vector<std::string>{"boss@firm.example"});
    // The address travels in the query, so its "@" has to be encoded as %40.
    EXPECT_EQ(sent("GET", "/api/v1/account")[0].query, "email=boss%40firm.example");
    const auto put = sent("PUT", "/api/v1/account/certificate");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].parts[0].fileName, "account.sig");
    EXPECT_EQ(put[0].parts[0].content, "SIG:account-challenge"); // the JSON string decoded
    EXPECT_EQ(registrar->tokens.accessToken, "acc-1");

    // A refusal to create names Astral's reason.
    auto fresh = std::make_shared<edo::OperatorSettings>(settings);
    // A second registrar with settings of its own is needed, because the first now holds a valid
    // token and would not reach the creation step.
    edo::AstralEdoRegistrar other(fresh);
    // The creation above has made the account exist, so the flag is set back before the next
    // attempt.
    server->accountExists = false;
    server->script("PUT", "/api/v1/account/certificate", {{409, R"({"message":"E-mail занят"})"}});
    EXPECT_FALSE(other.createAccount(form, "CERT-1", provider, result, status));
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Астрал.ЭДО не создал учётную запись: E-mail занят");
    // A failure that is not a refusal ends at once.
    server->script("GET", "/api/v2/auth/byCertificate", {{503, ""}});
    EXPECT_FALSE(other.createAccount(form, "CERT-1", provider, result, status));
    EXPECT_EQ(status.code, 12);
}

TEST_F(AstralRegistrar, AccountChallengeIsOnlyAChallenge) {
    // The account's creation signs its own challenge: anything else is a
    // refused login, nothing signed, nothing put.
    for (const auto& bad : edo::testing::notChallenges()) {
        SCOPED_TRACE(bad.what);
        // Fresh settings and a fresh registrar for each bad text, so that nothing kept from one
        // round can affect the next.
        auto fresh = std::make_shared<edo::OperatorSettings>(settings);
        edo::AstralEdoRegistrar other(fresh);
        server->accountExists = false;
        server->accountChallenge = bad.text;
        server->clearRequests();
        // The provider is shared by the rounds, so its record is emptied to make the count below
        // belong to this one alone.
        provider->signedTexts.clear();
        edo::OpStatus status;
        edo::RegistrationResult result;
        EXPECT_FALSE(other.createAccount(form, "CERT-1", provider, result, status));
        EXPECT_EQ(status.code, 10);
        // Only the sign-in's own challenge was signed.
        ASSERT_EQ(provider->signedTexts.size(), 1u);
        // The one signed text is the sign-in's. The account's challenge was fetched but refused
        // before it reached the provider, which keeps the user's key from signing arbitrary text.
        EXPECT_EQ(provider->signedTexts[0], server->challenge);
        EXPECT_EQ(sent("GET", "/api/v1/account").size(), 1u);
        EXPECT_TRUE(sent("PUT", "/api/v1/account").empty());
    }
}

TEST_F(AstralRegistrar, TariffsAndBoxes) {
    edo::OpStatus status;
    EXPECT_TRUE(registrar->tariffs(status).empty()); // before any sign-in: nothing, code 0
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(registrar->boxes(status).empty());
    EXPECT_EQ(status.code, 10);
    EXPECT_TRUE(server->requests().empty());

    registrar->login("CERT-1", provider, status);
    // The title is built from the parts that are present: a missing duration or limit drops its
    // piece and the separator with it. The duration may also come as a string, as in t3. The entry
    // with an empty id is skipped, because it could not be chosen.
    server->tariffItems = {R"({"id":"t1","name":"Базовый","duration":365,"limit":100})",
                           R"({"id":"t2","name":"Простой"})", R"({"id":"","name":"Без id"})",
                           R"({"id":"t3","name":"Год","duration":"365"})"};
    const auto tariffs = registrar->tariffs(status);
    ASSERT_EQ(tariffs.size(), 3u);
    EXPECT_EQ(tariffs[0].title, "Базовый · 365 дн. · 100 док.");
    EXPECT_EQ(tariffs[1].title, "Простой");
    EXPECT_EQ(tariffs[2].title, "Год · 365 дн.");

    // The first abonent leaves the first of its two name fields empty, so the box takes its name
    // from the second. The other abonent has no id and is dropped.
    server->abonents = {
        {"ab-1", "2AE-1", "", "Общество с ограниченной ответственностью «Мы»", kOwnInn, "771201001"},
        {"", "2AE-2", "Без id", "", "", ""}};
    const auto boxes = registrar->boxes(status);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].name, "Общество с ограниченной ответственностью «Мы»");
    EXPECT_EQ(boxes[0].kpp, "771201001");
    server->script("GET", "/api/v1/abonents", {{500, ""}});
    registrar->boxes(status);
    EXPECT_EQ(status.message, "Список ящиков Астрал.ЭДО не получен.");
    server->script("GET", "/api/v1/registration/tariffs", {{500, ""}});
    registrar->tariffs(status);
    EXPECT_EQ(status.message, "Список тарифов Астрал.ЭДО не получен.");
}

TEST_F(AstralRegistrar, RegistrationFromCreationToDispatch) {
    edo::OpStatus status;
    // One press goes through the whole path: sign in, look for an existing request, create one,
    // send requisites and tariff, dispatch it and read its state.
    const edo::RegistrationResult result = press(status);
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    EXPECT_TRUE(result.done);
    // The single tariff is chosen without asking and named in the progress. The last line comes
    // from reading the state after the dispatch.
    EXPECT_EQ(result.progress,
              (std::vector<std::string>{
                  "Вход в Астрал.ЭДО по сертификату...", "Создание заявки на подключение...",
                  "Заполнение реквизитов...", "Тариф: Базовый · 365 дн. · 100 док. (единственный доступный).",
                  "Отправка заявки в Астрал.ЭДО...",
                  "Заявка отправлена. Астрал рассматривает её не сразу — проверьте позже кнопкой "
                  "«Проверить статус заявки».",
                  "Заявка rr-1: на рассмотрении."}));
    const auto created = sent("POST", "/api/v1/registration");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].parts[0].name, "certificateBody");
    // The certificate goes out as Base64 text inside the multipart field, not as raw bytes.
    EXPECT_EQ(created[0].parts[0].content, edo::base64Encode(form.certificate));
    const auto* request = server->registrationRequest("rr-1");
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->requisites.size(), 1u);
    // One address in the form fills both the legal and the actual address, and `building` is sent
    // as "housing". The phone typed as 8 (900) 123-45-67 is reduced to digits and its leading 8
    // becomes +7. The tax office code 7712 has been exchanged for the id "tax-7712".
    EXPECT_EQ(
        request->requisites[0],
        R"({"kpp":"771201001","taxAuthorityId":"tax-7712",)"
        R"("legalAddress":{"regionCode":"77","postalIndex":"125167","city":"Москва","street":"Лесная","house":"5","housing":"2"},)"
        R"("actualAddress":{"regionCode":"77","postalIndex":"125167","city":"Москва","street":"Лесная","house":"5","housing":"2"},)"
        R"("email":"boss@firm.example","phone":"+79001234567"})");
    EXPECT_EQ(request->tariffs, std::vector<std::string>{R"([{"id":"t1"}])"});
    EXPECT_EQ(request->status, "Sent");
    // The code is looked up first, because the requisites need the office's id and not its number.
    EXPECT_EQ(sent("GET", "/api/v1/registration/tax-authority")[0].query, "count=20&search=7712");
    // Existing requests are searched by our INN before a new one is created, so an unfinished
    // registration is continued and not filed twice.
    EXPECT_EQ(sent("GET", "/api/v1/registration/requests")[0].query, "count=50&Inn=7712345678");

    // The request is accepted: its state connects the organisation.
    server->registrationRequest("rr-1")->status = "Accepted";
    // The test plays Astral's part here by editing the stored request; the registrar learns of it
    // when it next reads the state.
    server->registrationRequest("rr-1")->abonentId = "ab-new";
    server->registrationRequest("rr-1")->organizationShortName = "ООО «Мы»";
    const edo::RegistrationResult state = registrar->registrationStatus(status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(state.done);
    EXPECT_EQ(state.boxId, "ab-new");
    EXPECT_EQ(state.progress,
              (std::vector<std::string>{"Заявка rr-1: принята.", "Организация подключена: ООО «Мы»."}));
    // The box and the name reach the shared settings, not just the returned result, and this is
    // what connects the organisation.
    EXPECT_EQ(shared->boxId, "ab-new");
    EXPECT_EQ(shared->subscriber, "ООО «Мы»");
}

TEST_F(AstralRegistrar, RequisitesByFormType) {
    struct Row {
        const char* type;
        const char* kpp;
        const char* taxAuthorityId;
        const char* region;
        const char* expected;
    };
    // The first row has a KPP in the form, but type "SP" leaves it out. The second has type "LE"
    // with an empty KPP, which is omitted instead of being sent as an empty string. With no
    // region, neither body contains an address.
    for (const Row& row :
         {Row{"SP", "771201001", "", "",
              R"({"taxAuthorityId":"tax-7712","email":"boss@firm.example","phone":"+79001234567"})"},
          Row{"LE", "", "given-id", "",
              R"({"taxAuthorityId":"given-id","email":"boss@firm.example","phone":"+79001234567"})"}}) {
        server->registrationRequests.clear();
        registrar->requestId.clear();
        server->clearRequests();
        form.type = row.type;
        form.kpp = row.kpp;
        form.taxAuthorityId = row.taxAuthorityId;
        form.region = row.region;
        edo::OpStatus status;
        press(status);
        ASSERT_EQ(status.code, 0) << status.message;
        ASSERT_FALSE(server->registrationRequests.empty());
        EXPECT_EQ(server->registrationRequests.back().requisites.at(0), row.expected) << row.type;
        // The first character of the string is zero when it is empty, so the test reads: no id
        // given, one lookup; id given, none.
        EXPECT_EQ(count("GET", "/api/v1/registration/tax-authority"), *row.taxAuthorityId ? 0u : 1u);
    }
    // An unknown tax office: code 23, no requisites sent.
    server->registrationRequests.clear();
    registrar->requestId.clear();
    // With an id in the form the branch code would not be looked up at all, so it has to be
    // cleared to reach this case.
    form.taxAuthorityId.clear();
    form.taxBranch = "9999";
    edo::OpStatus status;
    press(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Астрал.ЭДО не знает ИФНС с кодом 9999 — проверьте код налоговой.");
    // The request itself was already created and stays on the server; only the step after it was
    // stopped.
    EXPECT_TRUE(server->registrationRequests.back().requisites.empty());
}

TEST_F(AstralRegistrar, TwoTariffsThenAChosenOne) {
    // With two tariffs the registrar cannot choose for the user, so it stops with code 23.
    server->tariffItems = {R"({"id":"t1","name":"Базовый"})", R"({"id":"t2","name":"Расширенный"})"};
    edo::OpStatus status;
    edo::RegistrationResult result = press(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Заявка создана, осталось выбрать тариф — выберите его в списке и нажмите "
                              "«Зарегистрировать» ещё раз.");
    EXPECT_FALSE(result.done);
    // The requisites were sent before the choice of tariff stopped the registration, so the
    // request is left partly filled.
    EXPECT_EQ(server->registrationRequests.at(0).requisites.size(), 1u);

    // The second press continues the kept request with the chosen tariff.
    form.tariffId = "t2";
    result = press(status);
    ASSERT_EQ(status.code, 0) << status.message;
    // Still one request, which shows that the id kept from the first press was used.
    EXPECT_EQ(server->registrationRequests.size(), 1u);
    EXPECT_EQ(result.progress[0], "Продолжаю заявку rr-1.");
    EXPECT_EQ(server->registrationRequests[0].requisites.size(), 2u); // sent again
    EXPECT_EQ(server->registrationRequests[0].tariffs, std::vector<std::string>{R"([{"id":"t2"}])"});
    EXPECT_EQ(server->tokensIssued, 1); // the sign-in was kept

    // A third press finds it sent and only reads its state.
    server->clearRequests();
    // Forgetting the id makes the registrar find the request again through the search by INN. The
    // progress still names rr-1, so continuing does not depend on the same registrar having
    // created it.
    registrar->requestId.clear();
    result = press(status);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.progress,
              (std::vector<std::string>{"Продолжаю заявку rr-1.", "Заявка уже отправлена — на рассмотрении.",
                                        "Заявка rr-1: на рассмотрении."}));
    EXPECT_EQ(count("PATCH", ""), 0u);
}

// Only the organisation's own abonent is connected; a foreign one makes the
// registration file its request.
TEST_F(AstralRegistrar, ForeignAbonentIsNeverConnected) {
    // This abonent's INN differs from ours, although the account can see it. Connecting it would
    // attach another organisation's mailbox.
    server->abonents = {{"ab-other", "2AE-O", "ООО «Чужие»", "", "5001000000", ""}};
    edo::OpStatus status;
    edo::RegistrationResult result = press(status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(result.boxId, "");
    EXPECT_EQ(result.progress[1], "Создание заявки на подключение...");
    EXPECT_EQ(shared->boxId, "");

    // The accepted request names no INN: its own abonent id stands.
    server->registrationRequest("rr-1")->status = "Accepted";
    server->registrationRequest("rr-1")->abonentId = "ab-mine";
    // Without an INN there is nothing to compare, so the abonent id in the accepted request is
    // trusted as it is.
    server->registrationRequest("rr-1")->inn = "";
    server->clearRequests();
    result = registrar->registrationStatus(status);
    EXPECT_EQ(result.boxId, "ab-mine");
    EXPECT_EQ(shared->boxId, "ab-mine");
    // The id came from the request itself; the list of abonents was not needed to find it.
    EXPECT_EQ(count("GET", "/api/v1/abonents"), 0u);

    // Our own abonent exists: connected at once.
    server->abonents.push_back({"ab-own", "2AE-OWN", "ООО «Мы»", "", kOwnInn, ""});
    // The request rr-1 is still there, but an existing abonent of ours takes precedence and the
    // press ends with the connection.
    result = press(status);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.boxId, "ab-own");
    EXPECT_EQ(result.progress.back(),
              "Организация уже зарегистрирована в Астрал.ЭДО: ООО «Мы» — подключаю её.");
}

TEST_F(AstralRegistrar, StatusTextsAndRefusals) {
    edo::OpStatus status;
    // No token yet, so the call asks the user to press the button first and sends nothing.
    registrar->registrationStatus(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Сначала нажмите «Зарегистрировать» — статус смотрится после входа.");
    EXPECT_TRUE(server->requests().empty());
    registrar->login("CERT-1", provider, status);
    registrar->registrationStatus(status);
    EXPECT_EQ(status.message, "Заявок на регистрацию не найдено.");

    // The removed request comes first in the list and has to be passed over in favour of the one
    // awaiting payment.
    server->registrationRequests = {{"rr-gone", kOwnInn, "Removed"}, {"rr-pay", kOwnInn, "AwaitingPayment"}};
    const edo::RegistrationResult result = registrar->registrationStatus(status);
    // The cabinet's address comes from the same constant that the registrar uses, so the expected
    // text follows a change of host.
    EXPECT_EQ(result.progress,
              std::vector<std::string>{std::string("Заявка rr-pay: ждёт оплаты — счёт в кабинете ") +
                                       edo::astralCabinetHost + "."});
    // Only the reading of the single request fails; the list that leads to rr-pay still answers.
    server->script("GET", "/api/v1/registration/requests/rr-pay", {{500, ""}});
    EXPECT_FALSE(registrar->registrationStatus(status).done);
    EXPECT_EQ(status.message, "Статус заявки Астрал.ЭДО не получен.");

    // Without a certificate nothing is asked.
    form.certificate.clear();
    press(status);
    EXPECT_EQ(status.message, "Нужен сертификат для регистрации.");
    // A created request without an id: the next press looks for one again.
    form.certificate = {0x30, 0x01};
    // Without this the press would continue rr-pay and not reach the creation.
    server->registrationRequests.clear();
    registrar->requestId.clear();
    server->script("POST", "/api/v1/registration", {{200, R"({"status":"New"})"}});
    press(status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Астрал.ЭДО не вернул номер заявки.");
    // An empty id must not be kept as if it named a request, because a kept id decides whether the
    // next press continues or creates.
    EXPECT_EQ(registrar->requestId, "");
    // The press gets as far as creating again, and this time the 400 brings a reason, which is
    // appended to the message.
    server->script("POST", "/api/v1/registration", {{400, R"({"message":"Сертификат истёк"})"}});
    press(status);
    EXPECT_EQ(status.message, "Астрал.ЭДО не создал заявку: Сертификат истёк");
}

} // namespace
} // namespace astral_test
