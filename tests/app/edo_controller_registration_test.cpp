// Mailbox registration, existing boxes and the requisites lookup through
// the controller: the four kind questions, tariffs with and without a
// certificate, a registration in three presses, the status check, the box
// list and its errors, binding a box, registrars that follow their account
// (and go with it), and lookups by INN against the requisites stand-in on
// the controller's small pool.
#include "app/requisites_pool.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/fake_registrar.h"
#include "tests/standins/requisites/requisites_standin.h"

#include <map>

using namespace edoctl_test;
using edo::testing::FakeRegistrar;
using edo::testing::RequisitesStandin;

namespace {

const QString kPin = QStringLiteral("2468");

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

} // namespace

class RegistrationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        thumbprint = makeStoreCertificate(root.filePath("store"), kPin);
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(root.filePath("store")));
        edo::setRegistrarMaker([this](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoRegistrar> {
            if (account.kind != "platforma-edo" && account.kind != "astral-edo")
                return {};
            auto made = std::make_shared<FakeRegistrar>();
            made->tariffNeeded = account.kind == "astral-edo";
            if (script)
                script(*made);
            made->listsBoxes = listsBoxes;
            registrars[account.id].push_back(made);
            settingsOf[made.get()] = &account.settings;
            return made;
        });
    }
    void cleanupTestCase() { edo::setRegistrarMaker({}); }
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
        script = {};
        listsBoxes = true;
        pinAnswer = kPin;
    }
    void cleanup() {
        controller.reset();
        data.reset();
        registrars.clear();
        settingsOf.clear();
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

    void tariffsWithAndWithoutCertificate() {
        script = [](FakeRegistrar& r) { r.tariffList = {{"t1", "Базовый"}, {"t2", "Расширенный"}}; };
        start();
        Notices notices(*controller);
        QVariantList rows = controller->registrationTariffs("astral");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].toMap().value("title").toString(), QStringLiteral("Расширенный"));
        FakeRegistrar& r = *registrars.at("astral").back();
        QCOMPARE(r.calls, (std::vector<std::string>{"tariffs"}));

        // With a certificate: its key is opened and the registrar logs in first.
        rows = controller->registrationTariffs("astral", thumbprint);
        QCOMPARE(r.calls,
                 (std::vector<std::string>{"tariffs", "login:" + thumbprint.toStdString(), "tariffs"}));
        QVERIFY(notices.texts.isEmpty());

        // A refused PIN is not reported here; the tariffs are still asked.
        pinAnswer.clear();
        r.failure = {13, "Сначала войдите.", ""};
        rows = controller->registrationTariffs("astral", thumbprint);
        QVERIFY(rows.isEmpty());
        QCOMPARE(r.calls.back(), std::string("tariffs"));
        QCOMPARE(notices.texts, QStringList{"Список тарифов: Сначала войдите."});
        // One registrar per account for the whole run.
        QCOMPARE(registrars.at("astral").size(), 1u);
        QVERIFY(controller->registrationTariffs("нет такого").isEmpty());
    }

    // --- Registration --------------------------------------------------------

    void registrationRefusals() {
        start();
        Notices notices(*controller);
        controller->registerSubscriber("platforma", {});
        controller->registerSubscriber("platforma", {{"certThumbprint", "  "}});
        controller->registerSubscriber("platforma", {{"certThumbprint", "0000"}});
        controller->registerSubscriber("нет такого", {{"certThumbprint", thumbprint}});
        pinAnswer.clear();
        controller->registerSubscriber("platforma", {{"certThumbprint", thumbprint}});
        QCOMPARE(notices.texts.size(), 4);
        QCOMPARE(notices.texts[0], QStringLiteral("Регистрация: выберите сертификат."));
        QCOMPARE(notices.texts[1],
                 QStringLiteral("Регистрация: сертификат не найден — вставлен ли носитель?"));
        QCOMPARE(notices.texts[2],
                 QStringLiteral("Регистрация: сертификат не найден — вставлен ли носитель?"));
        QVERIFY(notices.texts[3].startsWith(QStringLiteral("Регистрация: ")));
        QVERIFY(!registrars.count("platforma"));

        // A kind without registration asks for the PIN first, then says so.
        pinAnswer = kPin;
        QSignalSpy pins(controller.get(), &EdoController::pinRequested);
        controller->registerSubscriber("saby", {{"certThumbprint", thumbprint}});
        QCOMPARE(pins.count(), 1);
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("У этого вида подключения нет регистрации через программу — "
                                "заведите учётку в личном кабинете оператора."));
    }

    // An empty form takes what the certificate knows; a typed first name
    // alone keeps the surname empty.
    void formFilledFromCertificate() {
        start();
        const QVariantMap cert = rowOf(controller->certificates(), "thumbprint", thumbprint);
        controller->registerSubscriber("platforma",
                                       {{"certThumbprint", thumbprint}, {"phone", " 79990000000 "}});
        const edo::RegistrationForm form = registrars.at("platforma").back()->lastForm;
        QCOMPARE(QString::fromStdString(form.type), QStringLiteral("LE"));
        QCOMPARE(QString::fromStdString(form.inn), cert.value("inn").toString());
        QCOMPARE(QString::fromStdString(form.kpp), QStringLiteral("771201001"));
        QCOMPARE(QString::fromStdString(form.ogrn), QStringLiteral("1157746123456"));
        QCOMPARE(QString::fromStdString(form.name), QStringLiteral("ООО «Ромашка»"));
        QCOMPARE(QString::fromStdString(form.email), QStringLiteral("ivanov@example.ru"));
        QCOMPARE(QString::fromStdString(form.signerPosition), QStringLiteral("Генеральный директор"));
        QCOMPARE(QString::fromStdString(form.signerLast), QStringLiteral("Иванов"));
        QCOMPARE(QString::fromStdString(form.signerFirst), QStringLiteral("Иван"));
        QCOMPARE(QString::fromStdString(form.signerMiddle), QStringLiteral("Иванович"));
        QCOMPARE(QString::fromStdString(form.phone), QStringLiteral("79990000000"));
        QVERIFY(!form.certificate.empty());

        controller->registerSubscriber(
            "platforma", {{"certThumbprint", thumbprint}, {"signerFirst", "Ольга"}, {"inn", "7709999999"}});
        const edo::RegistrationForm typed = registrars.at("platforma").back()->lastForm;
        QCOMPARE(QString::fromStdString(typed.signerFirst), QStringLiteral("Ольга"));
        QCOMPARE(QString::fromStdString(typed.signerLast), QString());
        QCOMPARE(QString::fromStdString(typed.signerMiddle), QString());
        QCOMPARE(QString::fromStdString(typed.inn), QStringLiteral("7709999999"));
    }

    // Three presses of one registration: each step's progress as notices,
    // the box id saved once it comes; the status check follows it later.
    void registrationInThreePresses() {
        start();
        Notices notices(*controller);
        controller->checkRegistrationStatus("astral");
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Сначала отправьте заявку — статус проверяется только в рамках "
                                "текущего сеанса программы."));
        QVERIFY(!registrars.count("astral"));

        const QVariantMap form{{"certThumbprint", thumbprint}};
        controller->registerSubscriber("astral", form);
        FakeRegistrar& r = *registrars.at("astral").back();
        r.result.progress = {"Учётная запись создана."};
        notices.texts.clear();
        controller->registerSubscriber("astral", form);
        QCOMPARE(notices.texts, QStringList{"Регистрация: Учётная запись создана."});
        r.failure = {13, "Оператор занят.", "503"};
        controller->registerSubscriber("astral", form);
        QCOMPARE(notices.texts.mid(1), QStringList{"Регистрация: Оператор занят."});
        QCOMPARE(data->readConfig().value("operators").toArray()[1].toObject().value("boxId").toString(),
                 QString());
        r.failure = {};
        r.result.progress = {"Заявка на ящик отправлена.", "Ящик выдан."};
        r.result.boxId = "2AE-777";
        notices.texts.clear();
        controller->registerSubscriber("astral", form);
        QCOMPARE(notices.texts,
                 (QStringList{"Регистрация: Заявка на ящик отправлена.", "Регистрация: Ящик выдан.",
                              "Готово: подключение получило идентификатор 2AE-777."}));
        QCOMPARE(rowOf(controller->operators(), "id", "astral").value("boxId").toString(),
                 QStringLiteral("2AE-777"));
        QCOMPARE(data->readConfig().value("operators").toArray()[1].toObject().value("boxId").toString(),
                 QStringLiteral("2AE-777"));
        QCOMPARE(registrars.at("astral").size(), 1u);

        // The status of the same run asks the kept registrar.
        r.result = {};
        r.result.boxId = "2AE-888";
        notices.texts.clear();
        controller->checkRegistrationStatus("astral");
        QCOMPARE(r.calls.back(), std::string("status"));
        QVERIFY(notices.texts.isEmpty());
        QCOMPARE(rowOf(controller->operators(), "id", "astral").value("boxId").toString(),
                 QStringLiteral("2AE-888"));
    }

    // A kept registrar reads its own copy of its account's current settings;
    // a removed account takes its registrar with it.
    void registrarFollowsItsAccount() {
        start();
        controller->registrationTariffs("astral");
        FakeRegistrar* first = registrars.at("astral").back().get();
        const edo::OperatorSettings* seen = settingsOf.at(first);
        controller->setOperatorField("astral", "host", "astral.test");
        controller->registrationTariffs("astral");
        QCOMPARE(QString::fromStdString(seen->host), QStringLiteral("astral.test"));
        QCOMPARE(registrars.at("astral").size(), 1u);

        Notices notices(*controller);
        controller->removeOperator("astral");
        QVERIFY(rowOf(controller->operators(), "id", "astral").isEmpty());
        controller->checkRegistrationStatus("astral");
        QVERIFY(notices.texts.isEmpty()); // no account: nothing
        // A new account starts without a registrar.
        controller->addOperator("astral-edo");
        const QString added = controller->operators().last().toMap().value("id").toString();
        controller->checkRegistrationStatus(added);
        QCOMPARE(notices.texts.last(),
                 QStringLiteral("Сначала отправьте заявку — статус проверяется только в рамках "
                                "текущего сеанса программы."));
        QCOMPARE(first->calls.size(), 2u);
    }

    // --- Existing boxes ------------------------------------------------------

    void existingBoxesErrors() {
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
        script = [](FakeRegistrar& r) { r.failure = {10, "оператор не принял подпись.", "401"}; };
        QVERIFY(controller->existingBoxes("platforma", thumbprint).isEmpty());
        QCOMPARE(controller->lastBoxesError(), QStringLiteral("оператор не принял подпись."));
        QCOMPARE(registrars.at("platforma").back()->calls,
                 (std::vector<std::string>{"login:" + thumbprint.toStdString()}));

        // A login without any box: the long text names the program's own log file.
        script = {};
        QVERIFY(controller->existingBoxes("platforma", thumbprint).isEmpty());
        QVERIFY(controller->lastBoxesError().startsWith(
            QStringLiteral("вход этой ЭЦП прошёл, но оператор не привязал")));
        QVERIFY(!controller->lastBoxesError().contains(QStringLiteral("C:\\")));
        QVERIFY2(controller->lastBoxesError().contains(data->path("startup-error.log")),
                 qPrintable(controller->lastBoxesError()));

        // Every call starts with the error emptied, and makes a fresh registrar.
        script = [](FakeRegistrar& r) { r.boxList = {{"2PL-1", "ООО Альфа", "7701234567", "770101001"}}; };
        const QVariantList rows = controller->existingBoxes("platforma", thumbprint);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toMap().value("kpp").toString(), QStringLiteral("770101001"));
        QCOMPARE(controller->lastBoxesError(), QString());
        QCOMPARE(registrars.at("platforma").size(), 3u);
        listsBoxes = false;
        QVERIFY(controller->existingBoxes("platforma", thumbprint).isEmpty());
        QCOMPARE(controller->lastBoxesError(),
                 QStringLiteral("этот оператор сам находит ящик при входе — нажмите «Проверить связь»."));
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
        QCOMPARE(data->readConfig().value("operators").toArray()[0].toObject().value("boxId").toString(),
                 QStringLiteral("2PL-2"));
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
                          "application/json", 400});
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
    // Platforma, Astral and Saby accounts; the PIN prompt answered with
    // pinAnswer (refused when it is empty).
    void start() {
        const QJsonArray accounts{
            QJsonObject{
                {"id", "platforma"}, {"kind", "platforma-edo"}, {"title", "Платформа"}, {"enabled", false}},
            QJsonObject{{"id", "astral"}, {"kind", "astral-edo"}, {"title", "Астрал"}, {"enabled", false}},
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
    bool listsBoxes = true;
    std::function<void(FakeRegistrar&)> script;
    std::map<std::string, std::vector<std::shared_ptr<FakeRegistrar>>> registrars;
    std::map<const FakeRegistrar*, const edo::OperatorSettings*> settingsOf;
    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
};

QTEST_MAIN(RegistrationTest)
#include "edo_controller_registration_test.moc"
