// Operator sessions through the factory seam and a fake provider: silent and
// interactive logins, the PIN asked once, back-off under a settable clock,
// connecting every account, the session lookup and the write-back of what an
// operator learned at login.
#include <gtest/gtest.h>

#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "service_test_support.h"

namespace {

using edo::testing::FakeProvider;
using edo::testing::ScriptedOperator;
using edo::testing::TempDir;

// Accounts added to the config become sessions only through rebuildOperators, which also runs the
// operator maker. A test therefore fills setups and the account settings first, rebuilds, and then
// reaches a session by its account's position.
class SessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace = dir / "trace.log";
        edo::setTraceFile(trace);
        edo::setClock([this] { return clock; });
        // The setup for an account id is looked up at the moment its operator is made, so an entry
        // added to setups after rebuildOperators has no effect until the next rebuild.
        edo::setOperatorMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            if (account.kind == "folder")
                return nullptr; // the real folder operator
            // The operator is given the address of the account's settings, not a copy, so it works
            // on the settings of the very account passed in.
            auto op = std::make_shared<ScriptedOperator>(&account.settings);
            if (auto setup = setups.find(account.id); setup != setups.end())
                setup->second(*op);
            // A plain observer: the returned shared_ptr owns the operator, so this pointer is good
            // only while the service keeps it. Making an operator for the same id again overwrites
            // the entry.
            fakes[account.id] = op.get();
            return op;
        });
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        provider = std::make_shared<FakeProvider>(
            "fake", std::vector<edo::CertificateInfo>{edo::testing::makeCert("CERT-1", "7700000001")});
        // Replaces the whole list, so certificates and PIN checks in these tests come from the
        // fake alone.
        service->providers() = {provider};
        service->onPinRequest = [this](const std::string& prompt, std::string& pin) {
            ++pinPrompts;
            prompts.push_back(prompt);
            pin = "1234";
            return true;
        };
        service->onMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    void TearDown() override {
        // The service goes first, while the maker, clock and trace file it was built with are
        // still in place. The hooks capture this fixture and must then be cleared, or they would
        // outlive it and point at a destroyed object.
        service.reset();
        edo::setOperatorMaker({});
        edo::setClock({});
        edo::setTraceFile("");
    }
    // The reference points into the accounts vector, so the next addAccount may reallocate it
    // away. Finish setting up one account before adding another.
    edo::OperatorAccount& addAccount(const std::string& id, const std::string& kind,
                                     const std::string& title = {}) {
        edo::OperatorAccount account;
        account.id = id;
        account.kind = kind;
        account.title = title;
        service->config().accounts.push_back(account);
        return service->config().accounts.back();
    }
    // The index is checked by at(), so a forgotten rebuildOperators throws here instead of reading
    // past the list.
    edo::OperatorSession& session(size_t i) { return *service->sessions().at(i); }

    // Declared before the service, so the directory with the database outlives it on destruction
    // as well.
    TempDir dir;
    std::string trace;
    // Read by the clock hook on each call, so a test moves time by adding seconds. The setups that
    // give a token an expiry repeat this number literally, as they capture nothing; change them
    // together.
    int64_t clock = 1'700'000'000;
    std::map<std::string, std::function<void(ScriptedOperator&)>> setups;
    std::map<std::string, ScriptedOperator*> fakes;
    std::unique_ptr<edo::EdoService> service;
    std::shared_ptr<FakeProvider> provider;
    int pinPrompts = 0;
    std::vector<std::string> prompts;
    std::vector<std::string> messages;
};

// The last argument of ensureLogin says whether the user may be asked. Both accounts here must log
// in with it false.
TEST_F(SessionsTest, SilentLoginsNeedNoPin) {
    // A folder account, and a certificate kind with a manual API key.
    edo::OperatorAccount& folder = addAccount("folder", "folder");
    folder.incoming = dir / "in";
    edo::OperatorAccount& keyed = addAccount("keyed", "platforma-edo");
    // The manual key is what makes this kind silent: with a certificate instead, the same
    // non-interactive call is refused with code 11, as the next test shows.
    keyed.settings.apiKey = "manual-token";
    service->rebuildOperators();

    edo::OpStatus status;
    EXPECT_TRUE(service->ensureLogin(session(0), status, false)) << status.message;
    EXPECT_EQ(session(0).token.token, "folder");
    // 31536000 is 365 × 86400, a year from the current clock.
    EXPECT_EQ(session(0).token.expiresAt, clock + 31536000);
    EXPECT_TRUE(session(0).loggedIn);

    EXPECT_TRUE(service->ensureLogin(session(1), status, false)) << status.message;
    ASSERT_EQ(fakes["keyed"]->logins.size(), 1u);
    EXPECT_EQ(fakes["keyed"]->logins[0], "@test"); // no certificate, the built-in test provider
    EXPECT_EQ(pinPrompts, 0);
    EXPECT_TRUE(provider->unlocked.empty());
}

// The refusal has to leave a mark on the session, so that the interface can offer the login later,
// and must touch neither the PIN handler nor the operator.
TEST_F(SessionsTest, NonInteractiveCertificateLoginOnlyMarksTheNeed) {
    addAccount("lite", "edo-lite", "ЭДО Лайт склад").settings.cert = "CERT-1";
    service->rebuildOperators();
    edo::OpStatus status;
    EXPECT_FALSE(service->ensureLogin(session(0), status, false));
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message,
              "Оператор «ЭДО Лайт склад»: нужен вход по сертификату. Нажмите «Подключиться» — "
              "носитель спросит PIN один раз за сеанс.");
    EXPECT_TRUE(status.detail.empty());
    EXPECT_TRUE(session(0).needsLogin);
    EXPECT_FALSE(session(0).loggedIn);
    EXPECT_EQ(pinPrompts, 0);
    EXPECT_TRUE(fakes["lite"]->logins.empty());
    // The list carries the account's title, not its id "lite".
    EXPECT_EQ(service->accountsNeedingLogin(), (std::vector<std::string>{"ЭДО Лайт склад"}));
}

// The poll's notice names the operator once, also when the reason names it.
TEST_F(SessionsTest, PollNamesTheOperatorOnce) {
    addAccount("lite", "edo-lite", "ЭДО Лайт склад").settings.cert = "CERT-1";
    addAccount("b", "edo-lite", "Б").settings.cert = "CERT-1";
    // The failure is given as code, message and detail; the detail turns up in square brackets in
    // the notice.
    setups["b"] = [](ScriptedOperator& op) { op.listFailure = {12, "Нет связи.", "timeout"}; };
    service->rebuildOperators();
    // Logged in by hand, without an expiry, so the poll gets past the login and reaches the
    // failing list call.
    session(1).loggedIn = true;
    session(1).token.token = "T";
    edo::OpStatus status;
    service->poll(status);
    // The first reason already begins with the operator's name and is shown as it stands; the
    // second, "Нет связи.", does not and gets the name put in front. The order is that of the
    // accounts.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Оператор «ЭДО Лайт склад»: нужен вход по сертификату. Нажмите «Подключиться» — "
                            "носитель спросит PIN один раз за сеанс.",
                            "Оператор «Б»: Нет связи. [timeout]"}));
}

TEST_F(SessionsTest, InteractiveLoginAsksThePinOnce) {
    addAccount("lite", "edo-lite").settings.cert = "CERT-1";
    // Valid for 600 seconds from the starting clock; the two steps of 599 and 1 below probe this
    // boundary.
    setups["lite"] = [](ScriptedOperator& op) { op.expiresAt = 1'700'000'000 + 600; };
    service->rebuildOperators();
    edo::OpStatus status;
    // A silent attempt first, so that needsLogin is set and the interactive login can be seen to
    // clear it.
    service->ensureLogin(session(0), status, false);
    EXPECT_TRUE(session(0).needsLogin);

    EXPECT_TRUE(service->ensureLogin(session(0), status, true)) << status.message;
    EXPECT_EQ(pinPrompts, 1);
    // The prompt says it is a sign-in and whose certificate, not its thumbprint.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Вход к оператору «lite».\nСертификат: CN=CERT-1, ООО "
                                                 "«Ромашка».\nPIN для."}));
    EXPECT_EQ(provider->unlocked, (std::vector<std::string>{"CERT-1"}));
    // Recorded as certificate@provider: the operator was handed the certificate found by
    // thumbprint and the provider holding it.
    EXPECT_EQ(fakes["lite"]->logins, (std::vector<std::string>{"CERT-1@fake"}));
    EXPECT_TRUE(session(0).loggedIn);
    EXPECT_FALSE(session(0).needsLogin);
    EXPECT_TRUE(service->accountsNeedingLogin().empty());
    EXPECT_EQ(session(0).token.token, "SECRET-TOKEN-123");

    // The token still counts: no operator call, no PIN.
    clock += 599;
    // The clock stands at 1'700'000'599, one second short of the expiry. Asking is allowed here,
    // so the unchanged PIN count is due to the token and not to a silent refusal.
    EXPECT_TRUE(service->ensureLogin(session(0), status, true));
    EXPECT_EQ(pinPrompts, 1);
    EXPECT_EQ(fakes["lite"]->logins.size(), 1u);
    // Expired: a new login.
    clock += 1;
    // The clock now equals expiresAt, 1'700'000'600, and the token no longer counts: it is valid
    // strictly before that second.
    EXPECT_TRUE(service->ensureLogin(session(0), status, true));
    EXPECT_EQ(pinPrompts, 2);
    EXPECT_EQ(fakes["lite"]->logins.size(), 2u);

    // No secret reaches a message or the trace.
    for (const std::string& text : messages)
        EXPECT_EQ(text.find("SECRET-TOKEN"), std::string::npos);
    // The trace file is checked as well as the messages, since the login writes to both
    // independently.
    EXPECT_EQ(edo::testing::readText(trace).find("SECRET-TOKEN"), std::string::npos);
}

TEST_F(SessionsTest, TokensWithoutExpiryCountForever) {
    addAccount("a", "edo-lite").settings.cert = "CERT-1";
    addAccount("b", "edo-lite").settings.cert = "CERT-1";
    // An empty token after a successful login: the session must go by its logged-in state, not by
    // the token text.
    setups["b"] = [](ScriptedOperator& op) { op.token = ""; };
    service->rebuildOperators();
    edo::OpStatus status;
    ASSERT_TRUE(service->ensureLogin(session(0), status, true));
    ASSERT_TRUE(service->ensureLogin(session(1), status, true));
    clock += 10 * 365 * 86400;
    // Ten years on, and without permission to ask: had either session needed a new login, this
    // call would fail with code 11.
    EXPECT_TRUE(service->ensureLogin(session(0), status, false));
    EXPECT_TRUE(service->ensureLogin(session(1), status, false));
    EXPECT_EQ(pinPrompts, 2);
}

TEST_F(SessionsTest, LoginFailures) {
    addAccount("off", "edo-lite", "Выключенный");
    addAccount("nocert", "edo-lite", "Без сертификата");
    addAccount("cancel", "edo-lite").settings.cert = "CERT-1";
    addAccount("refused", "edo-lite").settings.cert = "CERT-1";
    // This account has no certificate either, so code 23 below also shows that the configuration
    // is checked before the certificate.
    setups["off"] = [](ScriptedOperator& op) { op.configured = false; };
    setups["refused"] = [](ScriptedOperator& op) {
        op.loginCode = 10;
        op.loginDetail = "401";
    };
    service->rebuildOperators();

    edo::OpStatus status;
    EXPECT_FALSE(service->ensureLogin(session(0), status, true));
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Оператор «Выключенный» не настроен: укажите учётные данные или папку обмена.");

    // Asking is allowed, yet without a certificate there is nothing to unlock, so the failure
    // comes before any PIN prompt.
    EXPECT_FALSE(service->ensureLogin(session(1), status, true));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "Для входа к оператору «Без сертификата» нужен сертификат: выберите его в "
                              "настройках, раздел «Подписи».");
    EXPECT_EQ(pinPrompts, 0);

    // Returning false stands for the user cancelling. The login ends with code 5 and the operator
    // is not called.
    service->onPinRequest = [this](const std::string&, std::string&) {
        ++pinPrompts;
        return false;
    };
    EXPECT_FALSE(service->ensureLogin(session(2), status, true));
    EXPECT_EQ(status.code, 5);
    EXPECT_TRUE(fakes["cancel"]->logins.empty());
    EXPECT_FALSE(session(2).loggedIn);

    service->onPinRequest = [](const std::string&, std::string& pin) {
        pin = "1234";
        return true;
    };
    // Here the PIN is given and the operator itself refuses; its code and detail reach the caller
    // unchanged.
    EXPECT_FALSE(service->ensureLogin(session(3), status, true));
    EXPECT_EQ(status.code, 10);
    EXPECT_EQ(status.detail, "401");
    EXPECT_FALSE(session(3).loggedIn);
}

// Two things follow a login: a failed account check is only reported, and the values the operator
// learned are written back to the stored accounts.
TEST_F(SessionsTest, AccountCheckFailureKeepsTheLoginAndLearnedValuesGoBack) {
    edo::OperatorAccount& lite = addAccount("lite", "edo-lite", "Лайт");
    lite.settings.cert = "CERT-1";
    lite.settings.edoId = "2LT-STORED";
    lite.settings.kpp = "770001001";
    setups["lite"] = [](ScriptedOperator& op) {
        op.checkCode = 13;
        op.learnedBoxId = "2LT-NEW";
        op.learnedInn = "7700000001";
        op.learnedEdoId = "";
    };
    service->rebuildOperators();
    // The session holds its own copy of the account. Clearing the KPP here while the config still
    // has 770001001 shows whether the write-back copies an empty value.
    session(0).account.settings.kpp.clear(); // the operator learned an empty KPP
    edo::OpStatus status;
    EXPECT_TRUE(service->ensureLogin(session(0), status, true));
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(session(0).loggedIn);
    EXPECT_EQ(messages, (std::vector<std::string>{"Оператор «Лайт»: Ящик не найден. [404]"}));
    // The config's accounts and the service's accounts() are both read, as the learned values must
    // show up in either.
    const std::vector<edo::OperatorAccount>* lists[] = {&service->config().accounts, &service->accounts()};
    for (const auto* list : lists) {
        const edo::OperatorSettings& s = list->at(0).settings;
        EXPECT_EQ(s.boxId, "2LT-NEW");
        EXPECT_EQ(s.inn, "7700000001");
        EXPECT_EQ(s.edoId, "2LT-STORED"); // an empty EDO id never replaces a stored one
        EXPECT_TRUE(s.kpp.empty());       // INN and KPP are copied even when empty
    }
}

// The wait doubles from 60 seconds and stops at 900: after 480 the next would be 960, which is
// cut. A back-off also drops the login, and retryAt counts from the clock at the moment of the
// call.
TEST_F(SessionsTest, BackOffSequence) {
    edo::OperatorSession session;
    session.loggedIn = true;
    for (int expected : {60, 120, 240, 480, 900, 900, 900}) {
        session.backOff();
        EXPECT_FALSE(session.loggedIn);
        EXPECT_EQ(session.backoffSeconds, expected);
        EXPECT_EQ(session.retryAt, clock + expected);
        clock += expected;
    }
}

TEST_F(SessionsTest, ConnectOperatorsOneSuccessOneFailure) {
    addAccount("good", "edo-lite", "Хороший").settings.cert = "CERT-1";
    addAccount("bad", "edo-lite", "Плохой").settings.cert = "CERT-1";
    addAccount("off", "edo-lite", "Выкл").enabled = false;
    setups["good"] = [](ScriptedOperator& op) { op.mode = "единый токен"; };
    setups["bad"] = [](ScriptedOperator& op) {
        op.loginCode = 10;
        op.loginDetail = "HTTP 403";
    };
    service->rebuildOperators();
    // A wait left from earlier failures: connecting by hand goes ahead despite it, and success
    // resets both fields to 0.
    session(0).backoffSeconds = 480;
    session(0).retryAt = clock + 480;

    edo::OpStatus status;
    // One success is enough for true and an empty status; the failed account is told of only
    // through its message.
    EXPECT_TRUE(service->connectOperators(status));
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(status.message.empty());
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Оператор «Хороший»: подключено (единый токен).",
                                        "Оператор «Плохой»: Оператор не принял подпись. [HTTP 403]"}));
    EXPECT_EQ(session(0).backoffSeconds, 0);
    EXPECT_EQ(session(0).retryAt, 0);
    // The disabled account does have an operator, or this lookup would give null, but connecting
    // passes it by.
    EXPECT_TRUE(fakes["off"]->logins.empty());
    // One prompt for each enabled account, although both use CERT-1; the refused one was asked
    // too, as the refusal comes after the PIN.
    EXPECT_EQ(pinPrompts, 2);
}

TEST_F(SessionsTest, ConnectOperatorsOnlyFailuresOrNothingEnabled) {
    edo::OpStatus status;
    // No accounts: the default account is made, disabled.
    EXPECT_FALSE(service->connectOperators(status));
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Ни одно подключение к ЭДО не включено.");

    // Removes the default account made by the call above, so that only the two below are tried.
    service->config().accounts.clear();
    addAccount("a", "edo-lite", "А");
    addAccount("b", "edo-lite", "Б").settings.cert = "CERT-1";
    setups["b"] = [](ScriptedOperator& op) {
        op.loginCode = 12;
        op.loginMessage = "Нет связи.";
        op.loginDetail = "timeout";
    };
    service->rebuildOperators();
    EXPECT_FALSE(service->connectOperators(status));
    // Account "a" fails first for want of a certificate, then "b" with 12. With no success the
    // status is that of the last failure, while both are in the messages.
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Нет связи.");
    EXPECT_EQ(status.detail, "timeout");
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Оператор «Б»: Нет связи. [timeout]");
}

TEST_F(SessionsTest, SessionFor) {
    edo::OpStatus status;
    addAccount("off", "edo-lite").enabled = false;
    EXPECT_EQ(service->sessionFor("off", status), nullptr);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Подключение к оператору не найдено или выключено.");
    EXPECT_EQ(status.detail, "off");
    // An empty id asks for the first enabled account, so its failure has its own message and no id
    // in the detail.
    EXPECT_EQ(service->sessionFor("", status), nullptr);
    EXPECT_EQ(status.message, "Не настроено ни одного подключения к оператору ЭДО.");
    EXPECT_TRUE(status.detail.empty());

    service->config().accounts.clear();
    addAccount("first", "edo-lite").settings.cert = "CERT-1";
    addAccount("second", "edo-lite").settings.cert = "CERT-1";
    setups["second"] = [](ScriptedOperator& op) { op.expiresAt = 1'700'000'000 + 100; };
    service->rebuildOperators();
    // A pending back-off does not stop an explicit request: the login runs at once and retryAt
    // goes back to 0.
    session(1).retryAt = clock + 900;
    edo::OperatorSession* found = service->sessionFor("second", status);
    ASSERT_NE(found, nullptr) << status.message;
    EXPECT_EQ(found->account.id, "second");
    EXPECT_EQ(found->retryAt, 0);
    EXPECT_EQ(pinPrompts, 1);
    EXPECT_EQ(service->sessionFor("second", status), found);
    EXPECT_EQ(pinPrompts, 1);
    clock += 100;
    // The token expired exactly now, so the PIN is asked again, but the session object stays the
    // same and pointers to it remain good.
    EXPECT_EQ(service->sessionFor("second", status), found);
    EXPECT_EQ(pinPrompts, 2);
    EXPECT_EQ(service->sessionFor("", status)->account.id, "first");
}

} // namespace
