/*
 * Turns an account's kind string into an operator connection or a registrar, and serves the
 * catalog of kinds that a user can choose from. Two program-wide maker slots come first: when one
 * is filled and returns an object, that object is used, otherwise the comparisons of the kind
 * string decide. The catalog and those comparisons are tied together only by equal id strings, so
 * a new kind needs a catalog entry and a branch in makeOperator(), and also one in makeRegistrar()
 * if it can register.
 */
#include "edo/service/operator_factory.h"

#include "edo/operators/astral/astral_operator.h"
#include "edo/operators/edolite/edolite_operator.h"
#include "edo/operators/folder/folder_operator.h"
#include "edo/operators/operator_defaults.h"
#include "edo/operators/platforma/platforma_operator.h"
#include "edo/operators/saby/saby_operator.h"

namespace edo {

namespace {

// Default hosts of the operators' services, as each service's public
// documentation names them. No public page names the hosts of the Platforma
// and Astral.EDO interfaces: theirs stay placeholders ("….example") that the
// account's settings replace.
const char* const kPlatformaHost = "api.edo.platforma-ofd.example";
const char* const kPlatformaTestHost = "test-api.edo.platforma-ofd.example";
const char* const kAstralHost = "api.edo.astral.example";
const char* const kAstralCabinetHost = "lk.edo.astral.example";
// https://sbis.ru/help/integration/api/all_methods/authinput_ep names
// https://online.sbis.ru/auth/service/ for the sign-in, and
// https://sbis.ru/help/integration/api/all_methods/repeat_stage
// https://online.sbis.ru/service/?srv=1 for every other method.
const char* const kSabyHost = "online.sbis.ru";

// Handed out by reference for ids the catalog lacks, so it has to live as long as the program. It
// is not in operatorCatalog(), so it is not listed among the kinds on offer.
const OperatorCatalogEntry kFallbackKind{
    "folder",
    "Папка обмена (устарело)",
    "Обмен через папки отключён: документы забираются с сервера оператора.",
    false,
    "",
    ""};

// A function-local static is built on first use, so a maker can be set even while other static
// objects are still being initialised.
OperatorMaker& makerSlot() {
    static OperatorMaker maker;
    return maker;
}

RegistrarMaker& registrarMakerSlot() {
    static RegistrarMaker maker;
    return maker;
}

} // namespace

const std::vector<OperatorCatalogEntry>& operatorCatalog() {
    // Built once, on the first call, and const afterwards: references to its entries stay valid
    // until the program ends. The std::string around some first literals is needed because two
    // plain character pointers cannot be joined with +.
    static const std::vector<OperatorCatalogEntry> catalog{
        {"platforma-edo", "Платформа ЭДО (Платформа ОФД)",
         std::string("Вход по подписи сертификатом. Реквизиты подключения программа знает сама, GID абонента "
                     "приходит из системы оператора. Тестовый контур — ") +
             kPlatformaTestHost + ", задаётся в технических реквизитах.",
         true, kPlatformaHost, "/edm-"},
        {"edo-lite", "ЭДО Лайт (ЦРПТ)", "Вход по сертификату. Лимит 1000 исходящих документов в год.", true,
         kEdoLiteDefaultHost, "/api/v1"},
        {"astral-edo", "Астрал.ЭДО",
         std::string("Вход по подписи сертификатом, организация (абонент) приходит из системы оператора. "
                     "Регистрация — заявкой прямо из программы. Личный токен из кабинета ") +
             kAstralCabinetHost + " — запасной путь.",
         true, kAstralHost, ""},
        {"saby-edo", "Saby (СБИС)",
         "Вход по сертификату из раздела «Подписи» (из папки сертификатов или с токена) либо по логину и "
         "паролю "
         "пользователя "
         "Saby без подтверждения по SMS. Титул и уведомления собирает Saby, программа их подписывает. Нужен "
         "тариф "
         "Saby «Обмен с контрагентами».",
         true, kSabyHost, ""},
    };
    return catalog;
}

const OperatorCatalogEntry& findOperatorKind(const std::string& id) {
    for (const OperatorCatalogEntry& entry : operatorCatalog()) {
        if (entry.id == id)
            return entry;
    }
    return kFallbackKind;
}

void setOperatorMaker(OperatorMaker maker) {
    makerSlot() = std::move(maker);
}

std::shared_ptr<IEdoOperator> makeOperator(OperatorAccount& account) {
    if (makerSlot()) {
        if (auto made = makerSlot()(account))
            return made;
    }
    const std::string& kind = account.kind;
    if (kind == "edo-lite")
        return makeEdoLiteOperator(&account.settings);
    if (kind == "saby-edo")
        return makeSabyOperator(&account.settings);
    if (kind == "platforma-edo")
        return makePlatformaOperator(&account.settings);
    if (kind == "astral-edo")
        return makeAstralOperator(&account.settings);
    // Any kind not named above ends here, in line with the folder entry that findOperatorKind()
    // falls back to.
    return makeFolderOperator(account.incoming, account.outgoing);
}

void setRegistrarMaker(RegistrarMaker maker) {
    registrarMakerSlot() = std::move(maker);
}

std::shared_ptr<IEdoRegistrar> makeRegistrar(OperatorAccount& account) {
    // The registrar gets its own copy: what it writes there does not reach the account, and later
    // edits of the account do not reach it.
    return makeRegistrar(account, std::make_shared<OperatorSettings>(account.settings));
}

std::shared_ptr<IEdoRegistrar> makeRegistrar(OperatorAccount& account,
                                             std::shared_ptr<OperatorSettings> settings) {
    if (registrarMakerSlot()) {
        // The maker receives the account alone; when it answers, the shared settings are not used.
        if (auto made = registrarMakerSlot()(account))
            return made;
    }
    return makeRegistrar(account.kind, std::move(settings));
}

std::shared_ptr<IEdoRegistrar> makeRegistrar(const std::string& kind,
                                             std::shared_ptr<OperatorSettings> settings) {
    // Tested before the kind, so null settings give an empty result for every kind.
    if (!settings)
        return nullptr;
    if (kind == "platforma-edo")
        return makePlatformaRegistrar(std::move(settings));
    if (kind == "astral-edo")
        return makeAstralRegistrar(std::move(settings));
    // "edo-lite" and "saby-edo" end here too, so callers must test the result before using it.
    return nullptr;
}

} // namespace edo
