// The operator factory and the catalog of operator kinds.
#include <gtest/gtest.h>

#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/edolite/edolite_internal.h"
#include "edo/operators/folder/folder_internal.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/saby/saby_internal.h"
#include "edo/service/operator_factory.h"
#include "tests/fakes/fake_registrar.h"

namespace {

// Pins the order of the catalog as well as its texts, since each row is compared with the entry at
// the same index.
TEST(OperatorCatalog, KindsTextsAndDefaults) {
    const auto& catalog = edo::operatorCatalog();
    // Both calls must give the same object; the address comparison with `findOperatorKind` below
    // relies on it.
    EXPECT_EQ(&catalog, &edo::operatorCatalog());
    // An assertion that stops the test, because the loop below indexes four entries.
    ASSERT_EQ(catalog.size(), 4u);
    struct Row {
        const char* id;
        const char* title;
        const char* basePath;
        // Only the beginning of the description; for two kinds the text goes on with a part that
        // is checked separately after the loop.
        const char* descriptionStart;
    };
    const Row rows[] = {
        {"platforma-edo", "Платформа ЭДО (Платформа ОФД)", "/edm-",
         "Вход по подписи сертификатом. Реквизиты подключения программа знает сама, GID абонента приходит из "
         "системы "
         "оператора. Тестовый контур — "},
        {"edo-lite", "ЭДО Лайт (ЦРПТ)", "/api/v1",
         "Вход по сертификату. Лимит 1000 исходящих документов в год."},
        {"astral-edo", "Астрал.ЭДО", "",
         "Вход по подписи сертификатом, организация (абонент) приходит из системы оператора. Регистрация — "
         "заявкой "
         "прямо из программы. Личный токен из кабинета "},
        {"saby-edo", "Saby (СБИС)", "",
         "Вход по сертификату из раздела «Подписи» (из папки сертификатов или с токена) либо по логину и "
         "паролю "
         "пользователя Saby "
         "без подтверждения по SMS. Титул и уведомления собирает Saby, программа их подписывает. Нужен тариф "
         "Saby "
         "«Обмен с контрагентами»."},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(catalog[i].id, rows[i].id);
        EXPECT_EQ(catalog[i].title, rows[i].title);
        EXPECT_EQ(catalog[i].basePath, rows[i].basePath);
        // `rfind` with position 0 can match only at the very start, so a result of 0 means "begins
        // with", and a match further on does not count.
        EXPECT_EQ(catalog[i].description.rfind(rows[i].descriptionStart, 0), 0u) << catalog[i].description;
        EXPECT_TRUE(catalog[i].needsApi);
        EXPECT_FALSE(catalog[i].defaultHost.empty());
        // The lookup returns the catalog's own entry, not an equal copy.
        EXPECT_EQ(&edo::findOperatorKind(rows[i].id), &catalog[i]);
    }
    EXPECT_EQ(catalog[1].defaultHost, edo::kEdoLiteDefaultHost);
    // The descriptions name hosts and end as written.
    EXPECT_NE(catalog[0].description.find(", задаётся в технических реквизитах."), std::string::npos);
    EXPECT_NE(catalog[2].description.find(" — запасной путь."), std::string::npos);

    // The lookup is exact: "Edo-Lite" differs from "edo-lite" only in case and still gets the
    // fallback. The fallback entry is not among the four of the catalog, so even "folder" is found
    // outside it.
    for (const char* id : {"Edo-Lite", "", "folder", "unknown"}) {
        const edo::OperatorCatalogEntry& fallback = edo::findOperatorKind(id);
        EXPECT_EQ(fallback.id, "folder") << id;
        EXPECT_EQ(fallback.title, "Папка обмена (устарело)");
        EXPECT_EQ(fallback.description,
                  "Обмен через папки отключён: документы забираются с сервера оператора.");
        EXPECT_FALSE(fallback.needsApi);
        EXPECT_TRUE(fallback.defaultHost.empty());
        EXPECT_TRUE(fallback.basePath.empty());
    }
}

// An unknown kind is not an error for `makeOperator`: it gives a folder operator over the
// account's own paths.
TEST(OperatorFactory, FolderForEveryUnknownKind) {
    for (const char* kind : {"folder", "", "Edo-Lite", "something"}) {
        edo::OperatorAccount account;
        account.kind = kind;
        // A different path for each kind, for example "/in/something", so that the inbox check
        // proves the path came from this account.
        account.incoming = "/in/" + std::string(kind);
        account.outgoing = "/out";
        auto op = edo::makeOperator(account);
        // The cast gives null for any other operator type, which is how the tests here tell which
        // class the factory chose.
        auto* folder = dynamic_cast<edo::FolderOperator*>(op.get());
        ASSERT_NE(folder, nullptr) << kind;
        EXPECT_EQ(folder->inbox(), account.incoming);
        EXPECT_EQ(folder->outbox(), "/out");
        EXPECT_EQ(op->info().id, "folder");
    }
}

// Addresses are compared, not values: the operator points at the settings inside the account it
// was made from. Changes to the account are therefore seen by the operator, and the account must
// outlive its use.
TEST(OperatorFactory, NetworkKindsKeepTheAccountSettings) {
    edo::OperatorAccount lite;
    lite.kind = "edo-lite";
    auto op = edo::makeOperator(lite);
    auto* edoLite = dynamic_cast<edo::EdoLiteOperator*>(op.get());
    ASSERT_NE(edoLite, nullptr);
    EXPECT_EQ(edoLite->settings, &lite.settings);
    edo::OperatorAccount platforma;
    platforma.kind = "platforma-edo";
    // Reusing `op` lets go of the previous operator, so `edoLite` must not be used from here on.
    op = edo::makeOperator(platforma);
    auto* real = dynamic_cast<edo::PlatformaEdoOperator*>(op.get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->settings, &platforma.settings);

    edo::OperatorAccount astral;
    astral.kind = "astral-edo";
    astral.settings.enabled = true;
    op = edo::makeOperator(astral);
    auto* connection = dynamic_cast<edo::AstralEdoOperator*>(op.get());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->settings, &astral.settings);
    // Goes through the interface rather than the concrete class, as a caller that knows only the
    // operator would.
    const edo::OperatorInfo info = op->info();
    EXPECT_EQ(info.id, "astral-edo");
    EXPECT_EQ(info.title, "Астрал.ЭДО");
    EXPECT_EQ(info.boxIdPrefix, "2AE");
    EXPECT_TRUE(info.needsApi);
    EXPECT_TRUE(op->buildsReplies());
}

// The same rule of pointing at the account's settings, for the Saby kind.
TEST(OperatorFactory, SabyKeepsTheAccountSettings) {
    edo::OperatorAccount account;
    account.kind = "saby-edo";
    auto op = edo::makeOperator(account);
    auto* saby = dynamic_cast<edo::SabyEdoOperator*>(op.get());
    ASSERT_NE(saby, nullptr);
    EXPECT_EQ(saby->settings, &account.settings);
    EXPECT_EQ(op->info().id, "saby-edo");
}

// The two registrars differ in one answer here: Astral needs a tariff, Platforma does not.
TEST(OperatorFactory, RegistrarsOnlyForPlatformaAndAstral) {
    edo::OperatorAccount account;
    account.kind = "platforma-edo";
    auto platforma = edo::makeRegistrar(account);
    ASSERT_NE(platforma, nullptr);
    EXPECT_FALSE(platforma->needsTariff());
    EXPECT_FALSE(platforma->needsTaxAuthority());
    EXPECT_TRUE(platforma->canListBoxes());
    account.kind = "astral-edo";
    auto astral = edo::makeRegistrar(account);
    ASSERT_NE(astral, nullptr);
    EXPECT_TRUE(astral->needsTariff());
    EXPECT_FALSE(astral->needsTaxAuthority());
    EXPECT_TRUE(astral->canListBoxes());
    // Before any sign-in the tariff list is empty and nothing is asked.
    edo::OpStatus status;
    EXPECT_TRUE(astral->tariffs(status).empty());
    EXPECT_EQ(status.code, 0);
    // Unlike `makeOperator`, `makeRegistrar` has no fallback: a kind without registration gives
    // null, so callers must check the result.
    for (const char* kind : {"edo-lite", "saby-edo", "folder", ""}) {
        account.kind = kind;
        EXPECT_EQ(edo::makeRegistrar(account), nullptr) << kind;
    }
}

// The installed maker is asked first, and a null from it means "not mine", after which the factory
// chooses by kind as usual. Both accounts have the kind "edo-lite", so only the id decides which
// way is taken.
TEST(OperatorFactory, TestMakerComesFirst) {
    edo::OperatorAccount account;
    account.kind = "edo-lite";
    auto folder = edo::makeFolderOperator("/x", "");
    edo::setOperatorMaker([&](edo::OperatorAccount& a) {
        return a.id == "fake" ? folder : std::shared_ptr<edo::IEdoOperator>();
    });
    account.id = "fake";
    EXPECT_EQ(edo::makeOperator(account), folder);
    account.id = "real";
    // The temporary operator lives until the end of the full expression, long enough for the cast
    // result to be compared with null.
    EXPECT_NE(dynamic_cast<edo::EdoLiteOperator*>(edo::makeOperator(account).get()), nullptr);
    // An empty maker switches the override off, so the id "fake" has no special meaning
    // afterwards. The lambda refers to the local `folder`, so it must not stay installed after the
    // test.
    edo::setOperatorMaker({});
    account.id = "fake";
    EXPECT_NE(edo::makeOperator(account), folder);
}

// Registration dialogs are tried against the fake registrar the same way.
TEST(OperatorFactory, TestRegistrarMakerComesFirst) {
    auto fake = std::make_shared<edo::testing::FakeRegistrar>();
    // The prepared failure comes back through the status of the `login` call below.
    fake->failure = {23, "Регистрация закрыта.", ""};
    edo::setRegistrarMaker([&](edo::OperatorAccount& a) {
        return a.id == "fake" ? fake : std::shared_ptr<edo::IEdoRegistrar>();
    });
    edo::OperatorAccount account;
    account.kind = "edo-lite"; // a kind without a registrar of its own
    account.id = "fake";
    auto registrar = edo::makeRegistrar(account);
    ASSERT_EQ(registrar, fake);
    edo::OpStatus status;
    registrar->login("AB", nullptr, status);
    EXPECT_EQ(status.message, "Регистрация закрыта.");
    // The fake writes each call down as name and argument, so "login:AB" shows that the call
    // reached it once and with what.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"login:AB"});
    account.id = "real";
    // The maker declines this id and the kind has no registrar, so null is the final answer; with
    // "platforma-edo" the same refusal leads to a real one.
    EXPECT_EQ(edo::makeRegistrar(account), nullptr);
    account.kind = "platforma-edo";
    EXPECT_NE(edo::makeRegistrar(account), nullptr);
    // Cleared for the same reason as the operator maker: it refers to a local. The null below then
    // shows that the fake is no longer offered.
    edo::setRegistrarMaker({});
    account.id = "fake";
    account.kind = "edo-lite";
    EXPECT_EQ(edo::makeRegistrar(account), nullptr);
}

} // namespace
