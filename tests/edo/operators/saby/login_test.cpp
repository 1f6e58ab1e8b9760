// The two logins of the Saby connection against the loopback stand-in: by
// login and password, and by certificate, whose session Saby seals to the
// certificate (with openssl for a GOST certificate of the store provider,
// or as the test provider's envelope); the session check and the
// configuration test.
#include <stdlib.h>

#include "edo/crypto/crypto_provider.h"
#include "saby_test_support.h"
#include "tests/fakes/login_challenges.h"

namespace {

using namespace saby_test;

// Fixture for the login tests. The operator gets a pointer to settings and reads it on every call,
// so a test may change the account after op exists and the next login or session check follows the
// new values.
class SabyLogin : public SabyTest {
protected:
    // A certificate account: no login and no password.
    void certificateAccount() {
        // Both fields have to go together. With just one of them empty, login refuses with code 23
        // as a half-filled account and never reaches the certificate route.
        settings.login.clear();
        settings.apiKey.clear();
    }
};

TEST_F(SabyLogin, PasswordLoginTrimsTheSession) {
    // The tails with zero bytes are built with an explicit length, because a plain literal would
    // end at its first zero byte. The last one, for example, is four bytes: blank, CR, LF and
    // zero.
    const std::vector<std::string> tails = {"", "\r\n", std::string("\n\0\0", 3), std::string(" \r\n\0", 4)};
    for (const std::string& tail : tails) {
        SCOPED_TRACE(testing::PrintToString(tail));
        // A new operator for each tail, so the sessionId and sessionExpiry checked below can only
        // come from this login and not from the tail before.
        op = std::make_unique<SabyEdoOperator>(&settings);
        saby->edit([&](SabyStandin::State& s) { s.sessionTail = tail; });
        edo::OpStatus status;
        const edo::SessionToken token = op->login({}, edo::makeTestProvider(), status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(token.token.rfind("sess-", 0), 0u);
        // The set of forbidden characters needs its length as well: without the 4 the zero byte
        // would drop out of the search and an untrimmed zero would pass.
        EXPECT_EQ(token.token.find_first_of(std::string(" \r\n\0", 4)), std::string::npos);
        // The expiry is compared exactly, not within a margin, which works because the operator's
        // clock stands at kNow during the test.
        EXPECT_EQ(token.expiresAt, kNow + 72000);
        EXPECT_EQ(op->sessionId, token.token);
        EXPECT_EQ(op->sessionExpiry, kNow + 72000);
        // Saby takes the session back as it stands.
        saby->clearCalls();
        op->checkAccount(status);
        // The calls were cleared after the login, so the first method here belongs to
        // checkAccount. Together with the zero logins below it shows that the stored session was
        // used as it is and not renewed first.
        EXPECT_EQ(methods().front(), "СБИС.ИнформацияОТекущемПользователе");
        EXPECT_EQ(saby->callsOf("СБИС.Аутентифицировать").size(), 0u);
    }
}

// Every row starts from a working password account and breaks one thing in it. The calls column
// tells the refusals decided before anything is sent (0) from those that follow an answer of Saby
// (1).
TEST_F(SabyLogin, Refusals) {
    struct Case {
        std::string name;
        std::function<void(edo::OperatorSettings&, SabyStandin::State&)> setUp;
        std::string thumbprint;
        int code;
        std::string message;
        size_t calls;
    };
    const std::string sms = "Saby просит подтвердить вход кодом из SMS. Для обмена по API заведите в Saby "
                            "отдельного пользователя "
                            "без подтверждения входа.";
    const std::string halfFilled = "Для входа в Saby по паролю нужны и логин, и пароль. Чтобы входить по "
                                   "электронной подписи, оставьте оба поля пустыми.";
    const std::vector<Case> cases = {
        {"switched off", [](auto& o, auto&) { o.enabled = false; }, "", 23, "Подключение к Saby выключено.",
         0},
        {"switched off, certificate account",
         [](auto& o, auto&) {
             // The account has no login and no password here, yet the answer is still the
             // switched-off text with code 23: the switch is looked at before the certificate
             // route is taken.
             o.enabled = false;
             o.login.clear();
             o.apiKey.clear();
         },
         "AB", 23, "Подключение к Saby выключено.", 0},
        {"login without password", [](auto& o, auto&) { o.apiKey.clear(); }, "", 23, halfFilled, 0},
        {"password without login", [](auto& o, auto&) { o.login.clear(); }, "", 23, halfFilled, 0},
        {"wrong password", [](auto&, auto& s) { s.password = "другой"; }, "", 10,
         "Saby: Неверный логин или пароль.", 1},
        {"SMS confirmation", [](auto&, auto& s) { s.smsClassId = "{1fa000001002}"; }, "", 10, sms, 1},
        {"an empty session", [](auto&, auto& s) { s.sessionText = "\r\n"; }, "", 10, "Saby не выдал сессию.",
         1},
        {"certificate route without a certificate",
         [](auto& o, auto&) {
             // With an empty thumbprint there is nothing to look up, so the user is told to choose
             // a certificate. The next row passes a thumbprint that the provider does not know and
             // gets another text under the same code 2.
             o.login.clear();
             o.apiKey.clear();
         },
         "", 2,
         "Для входа в Saby по подписи выберите сертификат в разделе «Подписи» или впишите логин и пароль "
         "пользователя Saby.",
         0},
        {"certificate the provider does not have",
         [](auto& o, auto&) {
             // Zero calls are expected here too: the certificate is looked up in the provider
             // before Saby is contacted.
             o.login.clear();
             o.apiKey.clear();
         },
         "NOT-THERE", 2, "Сертификат для входа в Saby не найден — вставлен ли носитель?", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are copied for each row, so fields cleared by one setUp do not reach the
        // next row.
        edo::OperatorSettings fresh = settings;
        saby->edit([&](SabyStandin::State& s) {
            // The server's state, unlike the settings, is shared by all rows. What a row may have
            // changed is put back first and setUp runs last; otherwise the rows after "wrong
            // password" would go on with the changed password.
            s.password = "пароль-робота";
            s.smsClassId.clear();
            s.sessionText.clear();
            c.setUp(fresh, s);
        });
        SabyEdoOperator subject(&fresh);
        // Values planted straight into the operator. In a new operator without them, a session
        // left alone could not be told from one wiped by the failed login.
        subject.sessionId = "earlier";
        subject.sessionExpiry = 5;
        saby->clearCalls();
        edo::OpStatus status;
        const edo::SessionToken token = subject.login(c.thumbprint, edo::makeTestProvider(), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        EXPECT_TRUE(token.token.empty());
        EXPECT_EQ(saby->calls().size(), c.calls);
        // A failed login leaves the earlier session as it was.
        EXPECT_EQ(subject.sessionId, "earlier");
        EXPECT_EQ(subject.sessionExpiry, 5);
    }
}

// A GOST certificate of the store provider: Saby seals the session with
// openssl, the provider opens it with the certificate's key.
TEST_F(SabyLogin, CertificateLoginOpensTheEnvelopeWithTheStore) {
    using edo::testing::GostIdentity;
    const GostIdentity identity = edo::testing::makeGostIdentity(dir.path(), "signer", 256);
    const std::string store = dir / "store";
    // The store is a plain directory that holds the certificate and its key under the same base
    // name, signer.
    ASSERT_TRUE(
        edo::testing::run("mkdir -p " + store + " && cp " + identity.certPem + " " + store + "/signer.pem"));
    edo::testing::writePkcs8(identity.keyPem, store + "/signer.key", "");
    // The variable belongs to the whole process. It is set before the provider is made and stays
    // set until login has opened the envelope, which needs the key from the store.
    setenv("EDO_CERT_STORE", store.c_str(), 1);
    const auto provider = edo::makeCapiProvider();
    edo::OpStatus status;
    const auto certificates = provider->certificates(status);
    // An ASSERT and not an EXPECT, because certificates[0] is read below and must exist.
    ASSERT_EQ(certificates.size(), 1u) << status.message;
    saby->edit([&](SabyStandin::State& s) {
        // The DER bytes are what Saby recognises the certificate by. The PEM file is given for
        // sealing with openssl; the rows with the test provider leave it empty and fill in the
        // thumbprint instead.
        s.certificates = {{identity.der, identity.certPem, ""}};
        s.sessionTail = "\r\n";
    });
    certificateAccount();
    const edo::SessionToken token = op->login(certificates[0].thumbprint, provider, status);
    unsetenv("EDO_CERT_STORE");
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    // The line end set as the session tail was sealed inside the envelope, so the exact match
    // proves that trimming takes place after opening.
    EXPECT_EQ(token.token, "sess-1");
    EXPECT_EQ(token.expiresAt, kNow + 72000);
    const auto logins = saby->callsOf("СБИС.АутентифицироватьПоСертификату");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].endpoint, "/auth/service/");
    // A login request carries no session header, since there is no session yet.
    EXPECT_FALSE(logins[0].hasSession);
    // Comparing the whole dump shows that the certificate in base64 is the only parameter: neither
    // a thumbprint nor a login goes along with it.
    EXPECT_EQ(logins[0].params.dump(),
              R"({"Сертификат":{"ДвоичныеДанные":")" + edo::base64Encode(identity.der) + R"("}})");
    op->checkAccount(status);
    // The text taken out of the envelope is what the next call sends as its session.
    EXPECT_EQ(saby->callsOf("СБИС.ИнформацияОТекущемПользователе").at(0).session, "sess-1");
}

TEST_F(SabyLogin, CertificateLoginWithTheTestProvider) {
    const auto provider = edo::makeTestProvider();
    edo::OpStatus status;
    const edo::CertificateInfo certificate = provider->certificates(status).at(0);
    struct Case {
        std::string name;
        SabyStandin::Certificate accepted;
        // An empty text makes the server hand out its usual "sess-" id. A session that is really
        // empty therefore has to be imitated with blanks and line ends.
        std::string sessionText;
        std::string tail;
        int code;
        std::string message;
    };
    const std::string notRegistered =
        "Saby: Сертификат не зарегистрирован у пользователя. Сертификат должен быть добавлен пользователю в "
        "кабинете Saby («Сотрудники → карточка → Электронные подписи»).";
    // The rows fail at successive steps. Unknown DER bytes are refused by Saby itself (10); a
    // known certificate with an envelope sealed for "OTHER" passes Saby but cannot be opened (4);
    // an envelope that opens to " \r\n" and a zero byte has nothing left after trimming (10).
    const std::vector<Case> cases = {
        {"sealed for us",
         {certificate.der, "", certificate.thumbprint},
         "",
         std::string("\r\n\0\0", 4),
         0,
         ""},
        {"unknown to Saby", {{0x30, 0x01}, "", certificate.thumbprint}, "", "", 10, notRegistered},
        {"sealed for another key",
         {certificate.der, "", "OTHER"},
         "",
         "",
         4,
         "Вход в Saby по подписи: Ответ зашифрован не на этот сертификат или его ключа нет на компьютере."},
        {"an empty session",
         {certificate.der, "", certificate.thumbprint},
         " \r\n",
         std::string("\0", 1),
         10,
         "Saby прислал пустую сессию."},
    };
    certificateAccount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        op = std::make_unique<SabyEdoOperator>(&settings);
        // All three fields are set for every row, so nothing is carried over from the row before.
        saby->edit([&](SabyStandin::State& s) {
            s.certificates = {c.accepted};
            s.sessionText = c.sessionText;
            s.sessionTail = c.tail;
        });
        const edo::SessionToken token = op->login(certificate.thumbprint, provider, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        // The token is filled exactly when the code is 0; a failed login must not hand out a
        // partial session.
        EXPECT_EQ(token.token.empty(), c.code != 0);
        if (c.code == 0)
            EXPECT_EQ(token.token.rfind("sess-", 0), 0u) << token.token;
    }
}

TEST_F(SabyLogin, OnlyASessionIdOpensTheSession) {
    // An envelope that opens to anything but a session id is a refused
    // login: the opened text is never sent back as the session header.
    const auto provider = edo::makeTestProvider();
    edo::OpStatus status;
    const edo::CertificateInfo certificate = provider->certificates(status).at(0);
    certificateAccount();
    for (const auto& bad : edo::testing::notChallenges()) {
        SCOPED_TRACE(bad.what);
        op = std::make_unique<SabyEdoOperator>(&settings);
        saby->clearCalls();
        saby->edit([&](SabyStandin::State& s) {
            s.certificates = {{certificate.der, "", certificate.thumbprint}};
            // The unsuitable text goes into the envelope with no tail, so the refusal is due to
            // the text alone and not to what trimming does with it.
            s.sessionText = bad.text;
            s.sessionTail.clear();
        });
        const edo::SessionToken token = op->login(certificate.thumbprint, provider, status);
        EXPECT_EQ(status.code, 10);
        EXPECT_EQ(status.message, "Saby прислал по сертификату не идентификатор сессии — вход отклонён.");
        EXPECT_TRUE(token.token.empty());
        EXPECT_TRUE(op->sessionId.empty());
        // With no session kept and no password to log in with, checkAccount has to stop before
        // sending. The single call counted below is the certificate login itself.
        op->checkAccount(status);
        for (const auto& call : saby->calls())
            EXPECT_FALSE(call.hasSession) << call.method;
        EXPECT_EQ(saby->calls().size(), 1u);
    }
}

TEST_F(SabyLogin, SessionCheck) {
    struct Case {
        std::string name;
        bool password;
        edo::SessionToken token;
        int code;
        size_t logins;
    };
    // An expiry of 0 means that none is known, and the session counts as valid. Otherwise the
    // expiry must lie strictly after now: kNow + 1 is valid, kNow has expired. An empty token is
    // invalid even with expiry 0. A password account then logs in again by itself, once; a
    // certificate account gets code 11, as the user has to sign.
    const std::vector<Case> cases = {
        {"valid without expiry", true, {"s", 0}, 0, 0},
        {"valid until later", false, {"s", kNow + 1}, 0, 0},
        {"expired, password account", true, {"s", kNow}, 0, 1},
        {"empty, password account", true, {"", 0}, 0, 1},
        {"expired, certificate account", false, {"s", kNow}, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same operator serves all rows and sees the new account through its settings pointer.
        settings.login = c.password ? "robot" : "";
        settings.apiKey = c.password ? "пароль-робота" : "";
        saby->clearCalls();
        edo::OpStatus status;
        op->checkSession(c.token, status);
        EXPECT_EQ(status.code, c.code);
        if (c.code == 11)
            EXPECT_EQ(status.message, "Сессия Saby истекла — нужен повторный вход по подписи.");
        EXPECT_EQ(saby->callsOf("СБИС.Аутентифицировать").size(), c.logins);
    }
}

TEST_F(SabyLogin, ConfigurationAndDescription) {
    struct Case {
        bool enabled;
        std::string host, login, password;
        bool configured;
    };
    // Configured means switched on, with a host, and with login and password either both filled or
    // both empty. The empty pair is the certificate account, so it counts as complete, while one
    // field alone does not.
    const std::vector<Case> cases = {
        {true, "saby.example", "robot", "secret", true}, {true, "saby.example", "", "", true},
        {false, "saby.example", "", "", false},          {true, "", "robot", "secret", false},
        {true, "saby.example", "robot", "", false},      {true, "saby.example", "", "secret", false},
    };
    for (const Case& c : cases) {
        edo::OperatorSettings s;
        s.enabled = c.enabled;
        s.host = c.host;
        s.login = c.login;
        s.apiKey = c.password;
        EXPECT_EQ(edo::makeSabyOperator(&s)->isConfigured(), c.configured) << c.host << "|" << c.login;
    }
    // This operator has made no login, so the empty call list at the end also covers info,
    // buildsReplies and loginModeText: they answer without the network.
    const edo::OperatorInfo info = op->info();
    EXPECT_EQ(info.id, "saby-edo");
    EXPECT_EQ(info.title, "Saby (СБИС)");
    EXPECT_EQ(info.boxIdPrefix, "2BE");
    EXPECT_TRUE(info.needsApi);
    EXPECT_TRUE(op->buildsReplies());
    EXPECT_TRUE(op->loginModeText().empty());
    // Creating the connection sends nothing.
    EXPECT_TRUE(saby->calls().empty());
}

} // namespace
