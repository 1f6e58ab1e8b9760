// Mailbox registration, existing boxes and the requisites lookup through
// the controller: the four kind questions, tariffs with and without a
// certificate, a registration press by press, the status check, the box
// list and its errors, binding a box, registrars that follow their account
// (and go with it), and lookups by INN against the requisites stand-in on
// the controller's small pool.
//
// The registration tests run three times: with the fake registrar through
// the registrar-maker seam, and with the real Platforma and Astral
// registrars against their stand-ins, whose address the accounts carry.
#include "app/requisites_pool.h"
#include "edo/core/json.h"
#include "edo/core/text.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/fake_registrar.h"
#include "tests/standins/astral/astral_standin.h"
#include "tests/standins/platforma/platforma_standin.h"
#include "tests/standins/requisites/requisites_standin.h"

#include <functional>
#include <map>

using namespace edoctl_test;
using edo::testing::AstralStandin;
using edo::testing::FakeRegistrar;
using edo::testing::PlatformaStandin;
using edo::testing::RequisitesStandin;

namespace {

const QString kRegistrationPin = QStringLiteral("2468");

const QString kNoRequestYet = QStringLiteral(
    "Сначала отправьте заявку — статус проверяется только в рамках текущего сеанса программы.");

const std::string kFound =
    R"("type":"LE","inn":"7701234567","kpp":"770101001","ogrn":"1027700000001",)"
    R"("name":"ООО Альфа","fullName":"Общество Альфа","address":"г. Москва","zip":"101000",)"
    R"("region":"77","city":"Москва","street":"Тверская","house":"1","taxBranch":"7701",)"
    R"("director":{"last":"Петров","first":"Пётр","middle":"Петрович","post":"Директор"},)"
    R"("status":"active","statusNote":"")";

// The answers of requisitesFound, in order of arrival.
struct Answers {
    explicit Answers(EdoController& controller) {
        QObject::connect(&controller, &EdoController::requisitesFound,
                         [this](const QString& inn, const QVariantMap& r, const QString& error) {
                             inns << inn;
                             maps << r;
                             errors << error;
                         });
    }
    QStringList inns;
    QList<QVariantMap> maps;
    QStringList errors;
};

QStringList titlesOf(const QVariantList& rows) {
    QStringList titles;
    for (const QVariant& row : rows)
        titles << row.toMap().value("title").toString();
    return titles;
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Whether a CMS signature (DER) verifies with OpenSSL: a detached one over
// `content`, an attached one carrying exactly `content`. The signer's
// certificate is made at test time, so its chain is not checked.
bool cmsVerifies(const QString& folder, const QByteArray& der, const QByteArray& content, bool detached) {
    static int made = 0;
    const QString base = folder + QStringLiteral("/cms-%1").arg(++made);
    writeFile(base + ".der", der);
    QStringList arguments{"cms",     "-verify", "-engine", "gost",        "-binary", "-noverify",
                          "-inform", "DER",     "-in",     base + ".der", "-out",    base + ".out"};
    if (detached) {
        writeFile(base + ".txt", content);
        arguments << "-content" << base + ".txt";
    }
    if (!run("openssl", arguments))
        return false;
    return readFile(base + ".out") == content;
}

// One press of the registration dialog: what the service is told first, the
// fields typed beside the certificate (or a status check instead), and what
// the user then reads and the account holds.
struct Press {
    std::function<void()> before;
    QVariantMap fields;
    bool statusCheck = false;
    QStringList notices;
    QString boxId;
};

// The registrar under test and the service behind it. The fake answers
// through the registrar-maker seam; the real registrars talk to their
// stand-ins. Whatever a registrar cannot be told to do (fail one list while
// its sign-in works, say) answers false.
class Service {
public:
    virtual ~Service() = default;
    // The account its registrar serves, and that account's connection settings.
    virtual QString account() const = 0;
    virtual QJsonObject endpoint() const { return {}; }
    // Sign-ins that reached the service, and every request that did.
    virtual int signIns() const = 0;
    virtual int requests() const = 0;

    virtual void setTariffs(const std::vector<edo::RegistrationTariff>& tariffs) = 0;
    virtual int tariffReads() const = 0;
    virtual bool failTariffs() = 0;

    virtual void refuseSignIn(bool refuse) = 0;
    virtual void setBoxes(const std::vector<edo::RegistrarBox>& boxes) = 0;
    virtual bool failBoxes() = 0;
    virtual bool stopListing() { return false; }

    // The registration form as the service saw it at the last press, under
    // the controller's field names; only what reaches the service is there.
    virtual QVariantMap sentForm() const = 0;
    virtual void forgetRequests() = 0;

    virtual std::vector<Press> presses() = 0;
    // The number of signatures the service received, each verified with
    // OpenSSL; -1 when one does not verify.
    virtual int verifiedSignatures(const QString&) const { return 0; }

    // A second address for the account, set through the controller; true
    // once the next press reached it.
    virtual void moveAccount(EdoController& controller) = 0;
    virtual bool followed() const = 0;
};

// --- The fake registrar --------------------------------------------------

class FakeService : public Service {
public:
    QString account() const override { return QStringLiteral("astral"); }

    std::shared_ptr<edo::IEdoRegistrar> make(edo::OperatorAccount& made) {
        if (made.kind != "platforma-edo" && made.kind != "astral-edo")
            return {};
        auto fake = std::make_shared<FakeRegistrar>();
        fake->tariffNeeded = made.kind == "astral-edo";
        if (script)
            script(*fake);
        fake->listsBoxes = listsBoxes;
        registrars[made.id].push_back(fake);
        settingsOf[fake.get()] = &made.settings;
        return fake;
    }

    int signIns() const override { return count("login:"); }
    int requests() const override { return count(""); }

    void setTariffs(const std::vector<edo::RegistrationTariff>& tariffs) override {
        chain([tariffs](FakeRegistrar& r) { r.tariffList = tariffs; });
    }
    int tariffReads() const override { return count("tariffs"); }
    bool failTariffs() override {
        last().failure = {13, "Сначала войдите.", ""};
        return true;
    }

    void refuseSignIn(bool refuse) override {
        script = refuse ? std::function<void(FakeRegistrar&)>([](FakeRegistrar& r) {
            r.failure = {10, "оператор не принял подпись.", "401"};
        })
                        : nullptr;
    }
    void setBoxes(const std::vector<edo::RegistrarBox>& boxes) override {
        chain([boxes](FakeRegistrar& r) { r.boxList = boxes; });
    }
    // Its failure is every call's: the sign-in would fail first.
    bool failBoxes() override { return false; }
    bool stopListing() override {
        listsBoxes = false;
        return true;
    }

    QVariantMap sentForm() const override {
        const edo::RegistrationForm& form = last().lastForm;
        return {{"type", fromUtf8(form.type)},
                {"inn", fromUtf8(form.inn)},
                {"kpp", fromUtf8(form.kpp)},
                {"ogrn", fromUtf8(form.ogrn)},
                {"name", fromUtf8(form.name)},
                {"email", fromUtf8(form.email)},
                {"phone", fromUtf8(form.phone)},
                {"signerPosition", fromUtf8(form.signerPosition)},
                {"signerLast", fromUtf8(form.signerLast)},
                {"signerFirst", fromUtf8(form.signerFirst)},
                {"signerMiddle", fromUtf8(form.signerMiddle)},
                {"certificate", !form.certificate.empty()}};
    }
    void forgetRequests() override {}

    // The fake is told each step's answer: nothing, a progress text, a
    // failure, the box id, and a later status with another box id.
    std::vector<Press> presses() override {
        return {
            {{}, {}, false, {}, {}},
            {[this] { last().result.progress = {"Учётная запись создана."}; },
             {},
             false,
             {"Регистрация: Учётная запись создана."},
             {}},
            {[this] {
                 last().failure = {13, "Оператор занят.", "503"};
             },
             {},
             false,
             {"Регистрация: Оператор занят."},
             {}},
            {[this] {
                 last().failure = {};
                 last().result.progress = {"Заявка на ящик отправлена.", "Ящик выдан."};
                 last().result.boxId = "2AE-777";
             },
             {},
             false,
             {"Регистрация: Заявка на ящик отправлена.", "Регистрация: Ящик выдан.",
              "Готово: подключение получило идентификатор 2AE-777."},
             "2AE-777"},
            {[this] {
                 last().result = {};
                 last().result.boxId = "2AE-888";
             },
             {},
             true,
             {},
             "2AE-888"},
        };
    }

    void moveAccount(EdoController& controller) override {
        controller.setOperatorField(account(), "host", "astral.test");
    }
    bool followed() const override {
        return settingsOf.at(&last())->host == "astral.test" && registrars.at(us(account())).size() == 1;
    }

    FakeRegistrar& last() const { return *registrars.at(us(account())).back(); }
    size_t made() const {
        const auto found = registrars.find(us(account()));
        return found == registrars.end() ? 0 : found->second.size();
    }

    std::function<void(FakeRegistrar&)> script;
    bool listsBoxes = true;
    std::map<std::string, std::vector<std::shared_ptr<FakeRegistrar>>> registrars;
    std::map<const FakeRegistrar*, const edo::OperatorSettings*> settingsOf;

private:
    static std::string us(const QString& text) { return text.toStdString(); }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& [id, list] : registrars) {
            for (const auto& fake : list) {
                for (const std::string& call : fake->calls)
                    n += call.rfind(prefix, 0) == 0 ? 1 : 0;
            }
        }
        return n;
    }
    // The answer goes to the registrars made from now on and to the last one.
    void chain(std::function<void(FakeRegistrar&)> step) {
        auto before = script;
        script = [before, step](FakeRegistrar& r) {
            if (before)
                before(r);
            step(r);
        };
        if (made())
            step(last());
    }
};

// --- Stand-ins of the real services ----------------------------------------

const std::string kToken = "/security/public/api/v3/oauth/token";
const std::string kMemberships = "/subscriber/public/api/v3/memberships";
const std::string kPlatformaBox = "PF-7712345678-new";

// A registrar's real service behind one stand-in, and a second one to move
// the account to. Each stand-in makes a CA of its own, which the program
// trusts from then on: the one made last is the one it can reach. A fresh
// stand-in starts with no boxes.
template <typename Standin> class StandinService : public Service {
public:
    explicit StandinService(const QString& folder) : folder(folder) {
        first = start("first");
        server = first.get();
    }
    int requests() const override {
        return static_cast<int>(first->requests().size() + (second ? second->requests().size() : 0));
    }

    // The account now points at the second stand-in; what the first one has
    // heard until now is remembered.
    void moveTo(EdoController& controller) {
        controller.setOperatorField(account(), "port", QString::number(second->port()));
        firstRequests = first->requests().size();
    }
    std::unique_ptr<Standin> start(const QString& name) {
        const QString dir = folder + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        auto made = std::make_unique<Standin>(dir.toStdString());
        std::lock_guard<std::mutex> lock(made->mutex());
        emptyBoxes(*made);
        return made;
    }
    static void emptyBoxes(PlatformaStandin& standin) {
        standin.memberships.clear();
        standin.ownBox.clear();
    }
    static void emptyBoxes(AstralStandin& standin) { standin.abonents.clear(); }

    QString folder;
    std::unique_ptr<Standin> first; // destroyed last
    std::unique_ptr<Standin> second;
    Standin* server = nullptr;
    size_t firstRequests = 0;
};

class PlatformaService : public StandinService<PlatformaStandin> {
public:
    using StandinService::StandinService;
    QString account() const override { return QStringLiteral("platforma"); }
    QJsonObject endpoint() const override {
        return {{"endpointCustom", true}, {"host", "127.0.0.1"},
                {"port", first->port()},  {"tls", true},
                {"basePath", "/edm-"},    {"partnerToken", "partner-1"}};
    }
    int signIns() const override { return static_cast<int>(first->requests("POST", kToken).size()); }

    // The service has no tariffs: the list is always empty and never fails.
    void setTariffs(const std::vector<edo::RegistrationTariff>&) override {}
    int tariffReads() const override { return 0; }
    bool failTariffs() override { return false; }

    void refuseSignIn(bool refuse) override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->refuseSignature = refuse;
    }
    void setBoxes(const std::vector<edo::RegistrarBox>& boxes) override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->memberships.clear();
        for (const edo::RegistrarBox& box : boxes)
            server->memberships.push_back({box.id, box.name, "1001", ""});
    }
    bool failBoxes() override {
        server->script("GET", kMemberships, {{500, "down"}});
        return true;
    }

    QVariantMap sentForm() const override {
        std::lock_guard<std::mutex> lock(server->mutex());
        QVariantMap seen;
        if (!server->userRequests.empty()) {
            const edo::JsonValue user = edo::parseJson(server->userRequests.back());
            const edo::JsonValue edm = user.get("edmUser");
            seen.insert("email", fromUtf8(edm.get("email").asString()));
            seen.insert("phone", fromUtf8(edm.get("phone").dump()));
            seen.insert("signerPosition", fromUtf8(edm.get("position").asString()));
            seen.insert("signerLast", fromUtf8(edm.get("fullName").get("last").asString()));
            seen.insert("signerFirst", fromUtf8(edm.get("fullName").get("first").asString()));
            seen.insert("signerMiddle", fromUtf8(edm.get("fullName").get("middle").asString()));
            seen.insert("certificate", !user.get("certificate").asString().empty());
        }
        if (!server->subscriberRequests.empty()) {
            const edo::JsonValue subscriber = edo::parseJson(server->subscriberRequests.back());
            const edo::JsonValue details = subscriber.get("details");
            seen.insert("type", fromUtf8(subscriber.get("type").asString()));
            seen.insert("inn", fromUtf8(details.get("inn").asString()));
            seen.insert("kpp", fromUtf8(details.get("kpp").asString()));
            seen.insert("ogrn", fromUtf8(details.get("ogrn").asString()));
            seen.insert("name", fromUtf8(details.get("name").asString()));
        }
        return seen;
    }
    void forgetRequests() override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->userRequests.clear();
        server->subscriberRequests.clear();
        server->memberships.clear();
        server->subscribers.clear();
    }

    // A user registered before the offer failed; the next press finds the
    // user and registers the organisation; the third finds it among the
    // user's mailboxes. The service keeps no request to follow: the status
    // check says nothing.
    std::vector<Press> presses() override {
        const QString box = QString::fromStdString(kPlatformaBox);
        return {
            {[this] {
                 server->script("GET", "/subscriber/public/api/v3/offer", {{500, "down"}});
             },
             {},
             false,
             {"Регистрация: Регистрация пользователя в ЭДО...", "Регистрация: Пользователь зарегистрирован.",
              "Регистрация: Вход по сертификату...", "Регистрация: Получение и подпись публичной оферты...",
              "Регистрация: Не удалось получить оферту."},
             {}},
            {{},
             {},
             false,
             {"Регистрация: Регистрация пользователя в ЭДО...",
              "Регистрация: Пользователь уже был зарегистрирован — продолжаю.",
              "Регистрация: Вход по сертификату...", "Регистрация: Получение и подпись публичной оферты...",
              "Регистрация: Регистрация абонента (организации)...",
              "Регистрация: Абонент зарегистрирован: " + box, "Регистрация: Присоединение к абоненту...",
              "Регистрация: Готово: абонент " + box + " зарегистрирован и присоединён.",
              "Готово: подключение получило идентификатор " + box + "."},
             box},
            {{},
             {},
             false,
             {"Регистрация: Регистрация пользователя в ЭДО...",
              "Регистрация: Пользователь уже был зарегистрирован — продолжаю.",
              "Регистрация: Вход по сертификату...",
              "Регистрация: Организация уже зарегистрирована: Новый абонент (" + box + ") — подключаю её.",
              "Готово: подключение получило идентификатор " + box + "."},
             box},
            {{}, {}, true, {}, box},
        };
    }

    // The offers accepted, each signed over the offer's exact bytes.
    int verifiedSignatures(const QString& folder) const override {
        std::lock_guard<std::mutex> lock(server->mutex());
        int verified = 0;
        for (const std::string& body : server->subscriberRequests) {
            const std::string signature =
                edo::parseJson(body).get("offerAcceptance").get("signature").asString();
            const std::vector<uint8_t> der = edo::base64Decode(signature);
            if (!cmsVerifies(folder,
                             QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())),
                             QByteArray::fromStdString(server->offer), true))
                return -1;
            ++verified;
        }
        return verified;
    }

    // Another address and another partner token: the next press signs in
    // there and registers the user with the new token.
    void moveAccount(EdoController& controller) override {
        second = start("second");
        {
            std::lock_guard<std::mutex> lock(second->mutex());
            second->partnerToken = "partner-2";
        }
        controller.setOperatorField(account(), "partnerToken", "partner-2");
        moveTo(controller);
    }
    bool followed() const override {
        std::lock_guard<std::mutex> lock(second->mutex());
        return first->requests().size() == firstRequests && second->userRequests.size() == 1 &&
               !second->requests("POST", kToken).empty();
    }
};

class AstralService : public StandinService<AstralStandin> {
public:
    using StandinService::StandinService;
    QString account() const override { return QStringLiteral("astral"); }
    QJsonObject endpoint() const override {
        return {{"endpointCustom", true},
                {"host", "127.0.0.1"},
                {"port", first->port()},
                {"tls", true},
                {"basePath", "/astral"}};
    }
    int signIns() const override {
        return static_cast<int>(first->requests("POST", "/api/v2/auth/byCertificate").size());
    }

    void setTariffs(const std::vector<edo::RegistrationTariff>& tariffs) override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->tariffItems.clear();
        for (const edo::RegistrationTariff& t : tariffs)
            server->tariffItems.push_back("{\"id\":\"" + edo::jsonEscape(t.id) + "\",\"name\":\"" +
                                          edo::jsonEscape(t.title) + "\"}");
    }
    int tariffReads() const override {
        return static_cast<int>(first->requests("GET", "/api/v1/registration/tariffs").size());
    }
    bool failTariffs() override {
        server->script("GET", "/api/v1/registration/tariffs", {{500, ""}});
        return true;
    }

    void refuseSignIn(bool refuse) override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->accountExists = !refuse;
    }
    void setBoxes(const std::vector<edo::RegistrarBox>& boxes) override {
        std::lock_guard<std::mutex> lock(server->mutex());
        server->abonents.clear();
        for (const edo::RegistrarBox& box : boxes)
            server->abonents.push_back({box.id, "2AE-" + box.id, box.name, "", box.inn, box.kpp});
    }
    bool failBoxes() override {
        server->script("GET", "/api/v1/abonents", {{500, ""}});
        return true;
    }

    // The operator takes the organisation from the certificate: of the
    // form only the KPP, e-mail and phone are sent, with the INN in the
    // search for an open request.
    QVariantMap sentForm() const override {
        std::lock_guard<std::mutex> lock(server->mutex());
        QVariantMap seen;
        for (const auto& request : first->requests("GET", "/api/v1/registration/requests")) {
            const size_t at = request.query.find("Inn=");
            if (at != std::string::npos)
                seen.insert("inn", fromUtf8(request.query.substr(at + 4)));
        }
        const auto created = first->requests("POST", "/api/v1/registration");
        if (!created.empty() && !created.back().parts.empty())
            seen.insert("certificate", !created.back().parts[0].content.empty());
        if (!server->registrationRequests.empty() &&
            !server->registrationRequests.back().requisites.empty()) {
            const edo::JsonValue requisites =
                edo::parseJson(server->registrationRequests.back().requisites.back());
            seen.insert("kpp", fromUtf8(requisites.get("kpp").asString()));
            seen.insert("email", fromUtf8(requisites.get("email").asString()));
            // Sent normalised, with the plus sign.
            seen.insert("phone", fromUtf8(requisites.get("phone").asString()).remove(QLatin1Char('+')));
        }
        return seen;
    }
    void forgetRequests() override { first->clearRequests(); }

    // Two tariffs: the first press stops at the choice; the second sends the
    // request with the chosen one; the service accepts it and the status
    // check connects the organisation; a status that cannot be read says so
    // and keeps the box.
    std::vector<Press> presses() override {
        return {
            {[this] {
                 setTariffs({{"t1", "Базовый"}, {"t2", "Расширенный"}});
             },
             {},
             false,
             {"Регистрация: Вход в Астрал.ЭДО по сертификату...",
              "Регистрация: Создание заявки на подключение...", "Регистрация: Заполнение реквизитов...",
              "Регистрация: Заявка создана, осталось выбрать тариф — выберите его в списке и нажмите "
              "«Зарегистрировать» ещё раз."},
             {}},
            {{},
             {{"tariffId", "t2"}},
             false,
             {"Регистрация: Продолжаю заявку rr-1.", "Регистрация: Заполнение реквизитов...",
              "Регистрация: Отправка заявки в Астрал.ЭДО...",
              "Регистрация: Заявка отправлена. Астрал рассматривает её не сразу — проверьте позже кнопкой "
              "«Проверить статус заявки».",
              "Регистрация: Заявка rr-1: на рассмотрении."},
             {}},
            {[this] {
                 std::lock_guard<std::mutex> lock(server->mutex());
                 AstralStandin::RegistrationRequest* request = server->registrationRequest("rr-1");
                 request->status = "Accepted";
                 request->abonentId = "ab-new";
                 request->organizationShortName = "ООО «Ромашка»";
             },
             {},
             true,
             {"Регистрация: Заявка rr-1: принята.", "Регистрация: Организация подключена: ООО «Ромашка»."},
             "ab-new"},
            {[this] {
                 server->script("GET", "/api/v1/registration/requests/rr-1", {{500, ""}});
             },
             {},
             true,
             {"Регистрация: Статус заявки Астрал.ЭДО не получен."},
             "ab-new"},
        };
    }

    // The sign-ins, each an attached signature of the challenge.
    int verifiedSignatures(const QString& folder) const override {
        std::lock_guard<std::mutex> lock(server->mutex());
        int verified = 0;
        for (const std::string& der : server->signedChallenges) {
            if (!cmsVerifies(folder, QByteArray::fromStdString(der),
                             QByteArray::fromStdString(server->challenge), false))
                return -1;
            ++verified;
        }
        return verified;
    }

    void moveAccount(EdoController& controller) override {
        second = start("second");
        moveTo(controller);
    }
    bool followed() const override {
        return first->requests().size() == firstRequests && !second->requests().empty();
    }
};

} // namespace

class RegistrationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        thumbprint = makeStoreCertificate(root.filePath("store"), kRegistrationPin);
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(root.filePath("store")));
        // Only the fake row makes fakes; otherwise the account's kind picks
        // the real registrar.
        edo::setRegistrarMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoRegistrar> {
            return fake ? fake->make(account) : nullptr;
        });
    }
    void cleanupTestCase() { edo::setRegistrarMaker({}); }
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
        pinAnswer = kRegistrationPin;
    }
    void cleanup() {
        controller.reset();
        service.reset();
        fake = nullptr;
        data.reset();
        qunsetenv("ULMAR_REQUISITES_URL");
    }

    // --- The four questions ------------------------------------------------

    void kindQuestions() {
        start();
        struct Case {
            QString kind;
            bool registration, tariff, existing;
        };
        const Case cases[] = {{"platforma-edo", true, false, true}, {" astral-edo ", true, true, true},
                              {"edo-lite", false, false, false},    {"saby-edo", false, false, false},
                              {"folder", false, false, false},      {"", false, false, false}};
        for (const Case& c : cases) {
            QCOMPARE(controller->operatorSupportsRegistration(c.kind), c.registration);
            QCOMPARE(controller->operatorNeedsTariff(c.kind), c.tariff);
            QCOMPARE(controller->operatorSupportsExistingBoxes(c.kind), c.existing);
            QCOMPARE(controller->operatorNeedsTaxAuthority(c.kind), false);
        }
    }

    // --- Tariffs -------------------------------------------------------------

    void tariffsWithAndWithoutCertificate_data() {
        QTest::addColumn<QString>("registrar");
        QTest::addColumn<QStringList>("withoutCertificate");
        QTest::addColumn<QStringList>("withCertificate");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("signInsAtEnd");
        const QStringList both{"Базовый", "Расширенный"};
        // The fake lists without a sign-in and signs in at every call.
        QTest::newRow("fake") << "fake" << both << both << "Список тарифов: Сначала войдите." << 2;
        // Astral lists only after a sign-in, which it keeps.
        QTest::newRow("astral") << "astral" << QStringList() << both
                                << "Список тарифов: Список тарифов Астрал.ЭДО не получен." << 1;
        // Platforma has no tariffs: always none, never a failure.
        QTest::newRow("platforma") << "platforma" << QStringList() << QStringList() << QString() << 1;
    }
    void tariffsWithAndWithoutCertificate() {
        QFETCH(QString, registrar);
        QFETCH(QStringList, withoutCertificate);
        QFETCH(QStringList, withCertificate);
        QFETCH(QString, failure);
        QFETCH(int, signInsAtEnd);
        use(registrar);
        service->setTariffs({{"t1", "Базовый"}, {"t2", "Расширенный"}});
        start();
        Notices notices(*controller);
        const QString account = service->account();

        QCOMPARE(titlesOf(controller->registrationTariffs(account)), withoutCertificate);
        QCOMPARE(service->signIns(), 0);

        // A refused PIN is not reported, and nobody signs in; the tariffs
        // are still asked.
        pinAnswer.clear();
        QSignalSpy pins(controller.get(), &EdoController::pinRequested);
        QCOMPARE(titlesOf(controller->registrationTariffs(account, thumbprint)), withoutCertificate);
        QCOMPARE(pins.count(), 1);
        QCOMPARE(service->signIns(), 0);
        QVERIFY(notices.texts.isEmpty());
        // The PIN is asked for a sign-in, which the dialog names as such.
        QVERIFY(pins.front().front().toString().startsWith(QStringLiteral("Вход к оператору «")));
        QVERIFY(controller->pinSignIn());

        // With a certificate: its key is opened and the registrar signs in first.
        pinAnswer = kRegistrationPin;
        QCOMPARE(titlesOf(controller->registrationTariffs(account, thumbprint)), withCertificate);
        QCOMPARE(service->signIns(), 1);
        QVERIFY(notices.texts.isEmpty());

        // A failed read is reported; the kept registrar is asked again (a
        // kept sign-in is not repeated).
        const int reads = service->tariffReads();
        const bool failing = service->failTariffs();
        QCOMPARE(failing, !failure.isEmpty());
        QVERIFY(controller->registrationTariffs(account, thumbprint).isEmpty());
        QCOMPARE(service->tariffReads(), failing ? reads + 1 : reads);
        QCOMPARE(notices.texts, failing ? QStringList{failure} : QStringList());
        QCOMPARE(service->signIns(), signInsAtEnd);
        // One registrar per account for the whole run.
        if (fake)
            QCOMPARE(fake->made(), 1u);
        QVERIFY(controller->registrationTariffs("нет такого").isEmpty());
    }

    // --- Registration --------------------------------------------------------

    void registrationRefusals_data() { registrars(); }
    void registrationRefusals() {
        QFETCH(QString, registrar);
        use(registrar);
        start();
        const QString account = service->account();
        Notices notices(*controller);
        controller->registerSubscriber(account, {});
        controller->registerSubscriber(account, {{"certThumbprint", "  "}});
        controller->registerSubscriber(account, {{"certThumbprint", "0000"}});
        controller->registerSubscriber("нет такого", {{"certThumbprint", thumbprint}});
        pinAnswer.clear();
        controller->registerSubscriber(account, {{"certThumbprint", thumbprint}});
        QCOMPARE(notices.texts.size(), 4);
        QCOMPARE(notices.texts[0], QStringLiteral("Регистрация: выберите сертификат."));
        QCOMPARE(notices.texts[1],
                 QStringLiteral("Регистрация: сертификат не найден — вставлен ли носитель?"));
        QCOMPARE(notices.texts[2],
                 QStringLiteral("Регистрация: сертификат не найден — вставлен ли носитель?"));
        // A refused PIN is told as the cancelled sign-in it is, not as a
        // failed registration.
        QCOMPARE(notices.texts[3], QStringLiteral("Вход к оператору отменён."));
        // Nothing reached the registrar or its service.
        QCOMPARE(service->requests(), 0);
        if (fake)
            QCOMPARE(fake->made(), 0u);

        // A kind without registration asks for the PIN first, then says so.
        pinAnswer = kRegistrationPin;
        QSignalSpy pins(controller.get(), &EdoController::pinRequested);
        controller->registerSubscriber("saby", {{"certThumbprint", thumbprint}});
        QCOMPARE(pins.count(), 1);
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("У этого вида подключения нет регистрации через программу — "
                                "заведите учётку в личном кабинете оператора."));
        QCOMPARE(service->requests(), 0);
    }

    // An empty form takes what the certificate knows; a typed first name
    // alone keeps the surname empty. Each service is shown what it gets of
    // the form.
    void formFilledFromCertificate_data() { registrars(); }
    void formFilledFromCertificate() {
        QFETCH(QString, registrar);
        use(registrar);
        service->setTariffs({{"t1", "Базовый"}});
        start();
        const QString account = service->account();
        const QVariantMap cert = rowOf(controller->certificates(), "thumbprint", thumbprint);
        QCOMPARE(cert.value("inn").toString(), QStringLiteral("7712345678"));
        controller->registerSubscriber(account, {{"certThumbprint", thumbprint}, {"phone", " 79990000000 "}});
        const QVariantMap fromCertificate{{"type", "LE"},
                                          {"inn", "7712345678"},
                                          {"kpp", "771201001"},
                                          {"ogrn", "1157746123456"},
                                          {"name", "ООО «Ромашка»"},
                                          {"email", "ivanov@example.ru"},
                                          {"phone", "79990000000"},
                                          {"signerPosition", "Генеральный директор"},
                                          {"signerLast", "Иванов"},
                                          {"signerFirst", "Иван"},
                                          {"signerMiddle", "Иванович"},
                                          {"certificate", true}};
        compareSeen(service->sentForm(), fromCertificate);

        service->forgetRequests();
        controller->registerSubscriber(
            account, {{"certThumbprint", thumbprint}, {"signerFirst", "Ольга"}, {"inn", "7709999999"}});
        QVariantMap typed = fromCertificate;
        typed.insert("signerFirst", "Ольга");
        typed.insert("signerLast", "");
        typed.insert("signerMiddle", "");
        typed.insert("inn", "7709999999");
        typed.insert("phone", registrar == "platforma" ? "0" : "");
        compareSeen(service->sentForm(), typed);
    }

    // A registration press by press: each step's progress as notices, the
    // box id saved once it comes; the status check before any request
    // sends nothing, and later asks the kept registrar.
    void registrationPressByPress_data() {
        QTest::addColumn<QString>("registrar");
        QTest::addColumn<int>("signatures");
        QTest::newRow("fake") << "fake" << 0;
        QTest::newRow("platforma") << "platforma" << 1; // the one offer accepted
        QTest::newRow("astral") << "astral" << 1;       // the one sign-in, kept
    }
    void registrationPressByPress() {
        QFETCH(QString, registrar);
        QFETCH(int, signatures);
        use(registrar);
        start();
        const QString account = service->account();
        Notices notices(*controller);
        controller->checkRegistrationStatus(account);
        QCOMPARE(notices.texts, QStringList{kNoRequestYet});
        QCOMPARE(service->requests(), 0);
        if (fake)
            QCOMPARE(fake->made(), 0u);

        const std::vector<Press> presses = service->presses();
        for (size_t i = 0; i < presses.size(); ++i) {
            const Press& press = presses[i];
            if (press.before)
                press.before();
            notices.texts.clear();
            if (press.statusCheck) {
                controller->checkRegistrationStatus(account);
            } else {
                QVariantMap fields = press.fields;
                fields.insert("certThumbprint", thumbprint);
                controller->registerSubscriber(account, fields);
            }
            const QByteArray step = QByteArray("press ") + QByteArray::number(qulonglong(i));
            QVERIFY2(notices.texts == press.notices, step + ": " + notices.texts.join(" | ").toUtf8());
            QCOMPARE(rowOf(controller->operators(), "id", account).value("boxId").toString(), press.boxId);
            QCOMPARE(storedAccount(account).value("boxId").toString(), press.boxId);
        }
        if (fake) {
            QCOMPARE(fake->made(), 1u);
            QCOMPARE(fake->last().calls.back(), std::string("status"));
        }
        // What the real services received was signed with the chosen
        // certificate, and OpenSSL agrees.
        QCOMPARE(service->verifiedSignatures(data->path("cms")), signatures);
    }

    // A kept registrar reads its own copy of its account's current settings;
    // a removed account takes its registrar with it.
    void registrarFollowsItsAccount_data() { registrars(); }
    void registrarFollowsItsAccount() {
        QFETCH(QString, registrar);
        use(registrar);
        start();
        const QString account = service->account();
        const QString kind = rowOf(controller->operators(), "id", account).value("kind").toString();
        controller->registrationTariffs(account, thumbprint);
        QCOMPARE(service->signIns(), 1);

        service->moveAccount(*controller);
        controller->registerSubscriber(account, {{"certThumbprint", thumbprint}});
        QVERIFY(service->followed());

        // Removed between two presses: the next press finds no account and
        // reaches nobody; a new account starts without a registrar.
        Notices notices(*controller);
        controller->removeOperator(account);
        QVERIFY(rowOf(controller->operators(), "id", account).isEmpty());
        const int before = service->requests();
        controller->checkRegistrationStatus(account);
        controller->registerSubscriber(account, {{"certThumbprint", thumbprint}});
        QVERIFY(controller->registrationTariffs(account, thumbprint).isEmpty());
        QVERIFY(notices.texts.isEmpty());
        QCOMPARE(service->requests(), before);
        controller->addOperator(kind);
        const QString added = controller->operators().last().toMap().value("id").toString();
        QCOMPARE(controller->operators().last().toMap().value("kind").toString(), kind);
        controller->checkRegistrationStatus(added);
        QCOMPARE(notices.texts, QStringList{kNoRequestYet});
    }

    // --- Existing boxes ------------------------------------------------------

    // Refusals of the controller itself, before any registrar.
    void existingBoxesRefusals() {
        use("fake");
        start();
        Notices notices(*controller);
        struct Case {
            QString account, cert, error;
        };
        const Case cases[] = {
            {"нет", thumbprint, "подключение не найдено."},
            {"platforma", "", "выберите сертификат."},
            {"platforma", "ABCD", "сертификат не найден — вставлен ли носитель?"},
            {"saby", thumbprint, "этот оператор сам находит ящик при входе — нажмите «Проверить связь»."},
        };
        for (const Case& c : cases) {
            QVERIFY(controller->existingBoxes(c.account, c.cert).isEmpty());
            QCOMPARE(controller->lastBoxesError(), c.error);
            QCOMPARE(notices.texts.last(), QStringLiteral("Вход в ящик: ") + c.error);
        }
        QCOMPARE(fake->requests(), 0);
    }

    void existingBoxesFromTheRegistrar_data() {
        QTest::addColumn<QString>("registrar");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("listFailure");
        QTest::addColumn<QString>("boxId");
        QTest::addColumn<QVariantMap>("row");
        QTest::newRow("fake") << "fake"
                              << "оператор не принял подпись." << QString() << "2PL-1"
                              << QVariantMap{{"id", "2PL-1"},
                                             {"name", "ООО Альфа"},
                                             {"inn", "7701234567"},
                                             {"kpp", "770101001"}};
        // The INN comes from the box id; the KPP is not known.
        QTest::newRow("platforma")
            << "platforma"
            << "Этот сертификат не зарегистрирован в Платформе ЭДО — войти им нельзя. Нужна регистрация: "
               "кнопка «Зарегистрироваться»."
            << "Список ящиков Платформы ЭДО не получен."
            << "PF-7701234567-0001"
            << QVariantMap{
                   {"id", "PF-7701234567-0001"}, {"name", "ООО Альфа"}, {"inn", "7701234567"}, {"kpp", ""}};
        QTest::newRow("astral") << "astral"
                                << "Астрал.ЭДО не пустил по этому сертификату: Сертификат не привязан к "
                                   "учётной записи. Если учётной записи в Астрале ещё нет — "
                                   "зарегистрируйтесь из программы («Зарегистрироваться» в настройках "
                                   "подключения)."
                                << "Список ящиков Астрал.ЭДО не получен."
                                << "ab-1"
                                << QVariantMap{{"id", "ab-1"},
                                               {"name", "ООО Альфа"},
                                               {"inn", "7701234567"},
                                               {"kpp", "770101001"}};
    }
    void existingBoxesFromTheRegistrar() {
        QFETCH(QString, registrar);
        QFETCH(QString, refused);
        QFETCH(QString, listFailure);
        QFETCH(QString, boxId);
        QFETCH(QVariantMap, row);
        use(registrar);
        start();
        const QString account = service->account();
        Notices notices(*controller);
        int calls = 0; // each call signs in with a fresh registrar

        service->refuseSignIn(true);
        QVERIFY(controller->existingBoxes(account, thumbprint).isEmpty());
        ++calls;
        QCOMPARE(controller->lastBoxesError(), refused);
        QCOMPARE(notices.texts.last(), QStringLiteral("Вход в ящик: ") + refused);
        QCOMPARE(service->signIns(), calls);
        if (fake) // no list asked after a refused sign-in
            QCOMPARE(fake->last().calls, std::vector<std::string>{"login:" + thumbprint.toStdString()});

        // A sign-in without any box: the long text names the program's own log file.
        service->refuseSignIn(false);
        service->setBoxes({});
        QVERIFY(controller->existingBoxes(account, thumbprint).isEmpty());
        ++calls;
        QVERIFY2(controller->lastBoxesError().startsWith(
                     QStringLiteral("вход этой ЭЦП прошёл, но оператор не привязал")),
                 qPrintable(controller->lastBoxesError()));
        QVERIFY(!controller->lastBoxesError().contains(QStringLiteral("C:\\")));
        QVERIFY2(controller->lastBoxesError().contains(data->path("startup-error.log")),
                 qPrintable(controller->lastBoxesError()));

        const std::vector<edo::RegistrarBox> boxes{
            {boxId.toStdString(), "ООО Альфа", "7701234567", "770101001"}};
        service->setBoxes(boxes);
        if (service->failBoxes()) {
            QVERIFY(controller->existingBoxes(account, thumbprint).isEmpty());
            ++calls;
            QCOMPARE(controller->lastBoxesError(), listFailure);
        }

        // Every call starts with the error emptied.
        const QVariantList rows = controller->existingBoxes(account, thumbprint);
        ++calls;
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toMap(), row);
        QCOMPARE(controller->lastBoxesError(), QString());
        QCOMPARE(service->signIns(), calls);
        if (fake)
            QCOMPARE(fake->made(), size_t(calls));

        // The chosen box is bound to the account and written to the file.
        controller->useExistingBox(account, row.value("id").toString(), row.value("name").toString(),
                                   thumbprint);
        QCOMPARE(notices.texts.last(), QStringLiteral("Подключено к ящику ООО Альфа (") + boxId +
                                           QStringLiteral("). Нажмите «Проверить связь»."));
        QCOMPARE(storedAccount(account).value("boxId").toString(), boxId);
        QCOMPARE(storedAccount(account).value("subscriber").toString(), QStringLiteral("ООО Альфа"));
        QCOMPARE(storedAccount(account).value("cert").toString(), thumbprint);

        // A registrar that cannot list boxes (only the fake can be one).
        if (service->stopListing()) {
            QVERIFY(controller->existingBoxes(account, thumbprint).isEmpty());
            QCOMPARE(controller->lastBoxesError(),
                     QStringLiteral("этот оператор сам находит ящик при входе — нажмите «Проверить связь»."));
        }
    }

    void useExistingBoxBindsIt() {
        start();
        Notices notices(*controller);
        controller->useExistingBox("platforma", "  ", "Имя", thumbprint);
        controller->useExistingBox("нет", "2PL-1", "Имя", thumbprint);
        QVERIFY(notices.texts.isEmpty());
        controller->useExistingBox("platforma", " 2PL-1 ", " ООО Альфа ", thumbprint);
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Подключено к ящику ООО Альфа (2PL-1). Нажмите «Проверить связь»."));
        const QVariantMap row = rowOf(controller->operators(), "id", "platforma");
        QCOMPARE(row.value("boxId").toString(), QStringLiteral("2PL-1"));
        QCOMPARE(row.value("subscriber").toString(), QStringLiteral("ООО Альфа"));
        QCOMPARE(row.value("cert").toString(), thumbprint);
        controller->useExistingBox("platforma", "2PL-2", "", "");
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Подключено к ящику 2PL-2. Нажмите «Проверить связь»."));
        QCOMPARE(storedAccount("platforma").value("boxId").toString(), QStringLiteral("2PL-2"));
    }

    // --- Requisites by INN ----------------------------------------------------

    void requisitesAnswers() {
        RequisitesStandin server;
        QVERIFY(server.running());
        server.addOrganisation("7701234567", kFound);
        server.addUnknown("7709999999");
        server.setAnswer("7702222222", {429, "{}"});
        server.setAnswer("7703333333", {502, "<html>Bad gateway</html>", "text/html"});
        server.setAnswer("7704444444",
                         {200, "{\"found\":true,\"inn\":\"7704444444\",\"name\":\"ООО Поздняя\"}",
                          "application/json", 1500});
        qputenv("ULMAR_REQUISITES_URL", server.baseAddress().c_str());
        start();
        Answers answers(*controller);
        controller->lookupRequisites(QStringLiteral("7704444444")); // answers late
        controller->lookupRequisites(QStringLiteral(" 7701234567 "));
        controller->lookupRequisites(QStringLiteral("7709999999"));
        controller->lookupRequisites(QStringLiteral("7702222222"));
        controller->lookupRequisites(QStringLiteral("7703333333"));
        controller->lookupRequisites(QStringLiteral("77012345678"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.inns.size(), 6, 10000);
        // The late answer arrives after a later one.
        QVERIFY(answers.inns.indexOf("7704444444") > answers.inns.indexOf(" 7701234567 "));
        const auto at = [&](const QString& inn) { return answers.inns.indexOf(inn); };
        const QVariantMap found = answers.maps[at(" 7701234567 ")];
        QCOMPARE(found.size(), 23);
        QCOMPARE(found.value("signerLast").toString(), QStringLiteral("Петров"));
        QCOMPARE(found.value("taxBranch").toString(), QStringLiteral("7701"));
        QCOMPARE(answers.errors[at(" 7701234567 ")], QString());
        QVERIFY(answers.maps[at("7709999999")].isEmpty());
        QCOMPARE(answers.errors[at("7709999999")], QString());
        QCOMPARE(answers.errors[at("7702222222")],
                 QStringLiteral("Слишком много запросов реквизитов — попробуйте через час."));
        QCOMPARE(answers.errors[at("7703333333")], QStringLiteral("Сервер реквизитов не ответил."));
        QCOMPARE(answers.errors[at("77012345678")],
                 QStringLiteral("ИНН — 10 цифр у организации или 12 у ИП."));
        QVERIFY(answers.maps[at("77012345678")].isEmpty());
        // The trimmed INN was asked; the 11 digits never were.
        QStringList paths;
        for (const auto& request : server.requests())
            paths << QString::fromStdString(request.path);
        QVERIFY(paths.contains("/ulmar/org/7701234567"));
        QCOMPARE(paths.size(), 5);
    }

    // Ten lookups at once never run more requests than the pool has threads.
    void lookupsShareTheSmallPool() {
        RequisitesStandin server;
        for (int i = 0; i < 10; ++i)
            server.setAnswer("770100000" + std::to_string(i),
                             {200, "{\"found\":false}", "application/json", 150});
        qputenv("ULMAR_REQUISITES_URL", server.baseAddress().c_str());
        start();
        Answers answers(*controller);
        for (int i = 0; i < 10; ++i)
            controller->lookupRequisites(QStringLiteral("770100000%1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(answers.inns.size(), 10, 15000);
        QVERIFY(server.maxInFlight() >= 1);
        QVERIFY2(server.maxInFlight() <= brevanta::app::requisites::kPoolThreads,
                 qPrintable(QString::number(server.maxInFlight())));
    }

    // The controller destroyed while the service answers: the lookup ends,
    // and its answer is dropped without a signal.
    void controllerGoneMidLookup() {
        RequisitesStandin server;
        server.setAnswer("7701234567", {200, "{\"found\":false}", "application/json", 300});
        qputenv("ULMAR_REQUISITES_URL", server.baseAddress().c_str());
        start();
        int heard = 0;
        QObject::connect(controller.get(), &EdoController::requisitesFound, [&heard] { ++heard; });
        controller->lookupRequisites(QStringLiteral("7701234567"));
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(server.requests().size()), 1, 5000);
        controller.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.answered(), 1, 5000);
        QTest::qWait(100);
        QCOMPARE(heard, 0);
        // The pool still serves the next controller.
        start();
        Answers answers(*controller);
        server.setAnswer("7701234567", {200, "{\"found\":false}"});
        controller->lookupRequisites(QStringLiteral("7701234567"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.inns.size(), 1, 5000);
    }

    void emptyAddressSettingMeansTheDefault() {
        qputenv("ULMAR_REQUISITES_URL", "");
        start();
        Answers answers(*controller);
        // The default address is not asked for an INN that fails the check.
        controller->lookupRequisites(QStringLiteral("123"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.inns.size(), 1, 5000);
        QCOMPARE(answers.errors[0], QStringLiteral("ИНН — 10 цифр у организации или 12 у ИП."));
    }

private:
    // The three registrars as rows of a test.
    static void registrars(std::initializer_list<const char*> names = {"fake", "platforma", "astral"}) {
        QTest::addColumn<QString>("registrar");
        for (const char* name : names)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // The service of a row: the fake through the seam, or a stand-in.
    void use(const QString& registrar) {
        const QString folder = data->path(QStringLiteral("standins"));
        if (registrar == QLatin1String("fake")) {
            auto made = std::make_unique<FakeService>();
            fake = made.get();
            service = std::move(made);
        } else if (registrar == QLatin1String("platforma")) {
            auto made = std::make_unique<PlatformaService>(folder);
            QVERIFY(made->first->running());
            service = std::move(made);
        } else {
            auto made = std::make_unique<AstralService>(folder);
            QVERIFY(made->first->running());
            service = std::move(made);
        }
    }

    // The account of the configuration file, by id.
    QJsonObject storedAccount(const QString& id) const {
        for (const QJsonValue& value : data->readConfig().value("operators").toArray()) {
            if (value.toObject().value("id").toString() == id)
                return value.toObject();
        }
        return {};
    }

    // Every field that the service saw holds the expected value.
    static void compareSeen(const QVariantMap& seen, const QVariantMap& expected) {
        QVERIFY(!seen.isEmpty());
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() == expected.value(it.key()),
                     qPrintable(it.key() + ": " + it.value().toString() +
                                " != " + expected.value(it.key()).toString()));
    }

    // Platforma, Astral and Saby accounts, the first two at the row's
    // stand-in; the PIN prompt answered with pinAnswer (refused when it is
    // empty).
    void start() {
        QJsonObject platforma{
            {"id", "platforma"}, {"kind", "platforma-edo"}, {"title", "Платформа"}, {"enabled", false}};
        QJsonObject astral{{"id", "astral"}, {"kind", "astral-edo"}, {"title", "Астрал"}, {"enabled", false}};
        if (service) {
            QJsonObject& mine = service->account() == QLatin1String("platforma") ? platforma : astral;
            const QJsonObject endpoint = service->endpoint();
            for (auto it = endpoint.begin(); it != endpoint.end(); ++it)
                mine.insert(it.key(), it.value());
        }
        const QJsonArray accounts{
            platforma, astral,
            QJsonObject{{"id", "saby"}, {"kind", "saby-edo"}, {"title", "Saby"}, {"enabled", false}}};
        QJsonObject config = folderConfig(*data, thumbprint, QString());
        config.insert("operators", accounts);
        data->writeConfig(config);
        controller = data->make();
        EdoController* c = controller.get();
        QObject::connect(c, &EdoController::pinRequested, c, [this, c] {
            QTimer::singleShot(0, c, [this, c] {
                if (pinAnswer.isEmpty())
                    c->cancelPin();
                else
                    c->providePin(pinAnswer);
            });
        });
    }

    QTemporaryDir root;
    QString thumbprint;
    QString pinAnswer;
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<Service> service;
    FakeService* fake = nullptr;
    std::unique_ptr<EdoController> controller;
};

QTEST_MAIN(RegistrationTest)
#include "edo_controller_registration_test.moc"
