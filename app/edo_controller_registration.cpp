// Mailbox registration at an operator, the mailboxes of an existing
// operator account, and the requisites of an organisation by INN (the one
// job of the controller that runs off the GUI thread).
#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "app/requisites_pool.h"
#include "edo/core/trace.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "edo/service/requisites_lookup.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Kind names are compared as exact strings, so an account whose kind differs in letter case counts
// as another kind.
const std::string kPlatforma = "platforma-edo";
const std::string kAstral = "astral-edo";

std::string kindOf(const QString& kind) {
    return us(kind.trimmed());
}

QString formText(const QVariantMap& fields, const char* key) {
    return fields.value(QLatin1String(key)).toString().trimmed();
}

// The form value, or the fallback when the form leaves it empty.
std::string formOr(const QVariantMap& fields, const char* key, const std::string& fallback = {}) {
    // The value is trimmed before the test, so a field holding only spaces counts as empty and
    // gives the fallback.
    const QString value = formText(fields, key);
    return value.isEmpty() ? fallback : us(value);
}

// Flattens the requisites into a map whose keys equal the field names. The table holds pointers
// into r, so it must not outlive this call. Empty fields are inserted too: a found organisation
// has every key, while a completely empty map is left to mean that nothing was found.
QVariantMap requisitesMap(const edo::Requisites& r) {
    QVariantMap map;
    const std::pair<const char*, const std::string*> keys[] = {{"type", &r.type},
                                                               {"inn", &r.inn},
                                                               {"kpp", &r.kpp},
                                                               {"ogrn", &r.ogrn},
                                                               {"name", &r.name},
                                                               {"fullName", &r.fullName},
                                                               {"address", &r.address},
                                                               {"zip", &r.zip},
                                                               {"region", &r.region},
                                                               {"city", &r.city},
                                                               {"district", &r.district},
                                                               {"settlement", &r.settlement},
                                                               {"street", &r.street},
                                                               {"house", &r.house},
                                                               {"building", &r.building},
                                                               {"apartment", &r.apartment},
                                                               {"taxBranch", &r.taxBranch},
                                                               {"signerLast", &r.signerLast},
                                                               {"signerFirst", &r.signerFirst},
                                                               {"signerMiddle", &r.signerMiddle},
                                                               {"signerPosition", &r.signerPosition},
                                                               {"status", &r.status},
                                                               {"statusNote", &r.statusNote}};
    for (const auto& [key, value] : keys)
        map.insert(QLatin1String(key), qs(*value));
    return map;
}

// The program's own log file, named in texts that send the user to it.
QString logFileName(const QString& configPath) {
    // The first file the log itself reports wins. Without one, the name is built next to the
    // configuration file, so a configuration at /home/u/app/conf.json gives
    // /home/u/app/startup-error.log; an empty configuration path falls back to the current
    // directory.
    if (!startupLogFiles().isEmpty())
        return QDir::toNativeSeparators(startupLogFiles().constFirst());
    const QString folder = configPath.isEmpty() ? QDir::currentPath() : QFileInfo(configPath).absolutePath();
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("startup-error.log")));
}

} // namespace

// --- Requisites by INN ------------------------------------------------------

void EdoController::lookupRequisites(const QString& inn) {
    // qgetenv gives an empty array both for an unset and for an empty variable, so either one
    // selects the default address.
    const QByteArray configured = qgetenv("ULMAR_REQUISITES_URL");
    const std::string base =
        configured.isEmpty() ? std::string(edo::kRequisitesDefaultAddress) : configured.toStdString();
    // The service is asked with the trimmed INN, but the text as typed travels along in "asked"
    // and comes back in the signal, so the receiver can match the answer to its own input.
    const std::string trimmed = us(inn.trimmed());
    // The guarded pointer is only read on the GUI thread, in the delivery.
    requisites::post([guard = QPointer<EdoController>(this), base, trimmed, asked = inn]() mutable {
        edo::OpStatus status;
        // Runs on the pool's thread, on values captured by the task; the controller itself is not
        // touched here.
        const edo::Requisites found = edo::fetchRequisites(base, trimmed, status);
        QVariantMap r;
        QString error;
        // Three outcomes reach the signal: a failure gives an empty map and a text, a found
        // organisation gives a filled map and no text, and an INN without a match leaves both
        // empty.
        if (status.code != 0) {
            error = qs(status.message);
            logWarn(tag(),
                    QStringLiteral("реквизиты по ИНН: ") + error + QLatin1Char(' ') + qs(status.detail));
        } else if (found.found) {
            r = requisitesMap(found);
        }
        requisites::toGuiThread(
            [guard = std::move(guard), asked = std::move(asked), r = std::move(r), error = std::move(error)] {
                // QPointer becomes null only when the QObject base is destroyed, which is after
                // the controller's own destructor body has run. The destroying_ flag covers that
                // interval, when the pointer is still set but the object is already being taken
                // apart.
                if (EdoController* controller = guard.data(); controller && !controller->destroying_)
                    emit controller->requisitesFound(asked, r, error);
            });
    });
}

// --- The four questions -----------------------------------------------------

bool EdoController::operatorSupportsRegistration(const QString& kind) const {
    const std::string k = kindOf(kind);
    return k == kPlatforma || k == kAstral;
}

// Of the two kinds that can register, just this one needs a tariff chosen in the form.
bool EdoController::operatorNeedsTariff(const QString& kind) const {
    return kindOf(kind) == kAstral;
}

// No kind needs a tax authority, so the argument is left unnamed; the form may still pass
// taxAuthorityId, and registerSubscriber hands it on.
bool EdoController::operatorNeedsTaxAuthority(const QString&) const {
    return false;
}

bool EdoController::operatorSupportsExistingBoxes(const QString& kind) const {
    const std::string k = kindOf(kind);
    return k == kAstral || k == kPlatforma;
}

// --- The registrar table ----------------------------------------------------

void EdoController::dropRemovedRegistrars() {
    // erase returns the next element, so the iterator advances by itself only when the entry
    // stays. Incrementing after an erase would skip an entry or step past the end.
    for (auto it = registrars_.begin(); it != registrars_.end();) {
        const edo::OperatorAccount* account = accountById(it->first);
        // A removed account, or one turned into another kind, loses its registrar.
        if (!account || account->kind != it->second->account->kind)
            it = registrars_.erase(it);
        else
            ++it;
    }
}

// Keeps one registrar per account id, so that a status check talks to the same object that sent
// the registration. Returns null for an unknown account, for a kind without a registrar, and, with
// create false, when none has been made yet. With create false nothing is added to the table.
std::shared_ptr<edo::IEdoRegistrar> EdoController::registrarFor(const QString& accountId, bool create) {
    dropRemovedRegistrars();
    const QString id = accountId.trimmed();
    const edo::OperatorAccount* account = accountById(id);
    if (!account)
        return {};
    // The search comes after the clean-up, so a slot found here belongs to an account that still
    // exists and still has the same kind.
    auto it = registrars_.find(id);
    if (it == registrars_.end()) {
        if (!create)
            return {};
        auto slot = std::make_unique<RegistrarSlot>();
        // The slot owns copies on the heap, so their addresses stay the same when the table
        // changes or the account list is rebuilt. The registrar is built over these copies and not
        // over the stored account.
        slot->account = std::make_unique<edo::OperatorAccount>(*account);
        slot->settings = std::make_shared<edo::OperatorSettings>(account->settings);
        it = registrars_.emplace(id, std::move(slot)).first;
    } else {
        // The same objects, so that a registrar holding its settings reads the current ones.
        *it->second->account = *account;
        *it->second->settings = account->settings;
    }
    RegistrarSlot& slot = *it->second;
    // makeRegistrar may give null; the slot then stays without a registrar, and the next call with
    // create set tries again.
    if (!slot.registrar && create)
        slot.registrar = edo::makeRegistrar(*slot.account, slot.settings);
    return slot.registrar;
}

// Unlocks the private key before a registrar uses it, asking for the PIN through the service's
// callback with a purpose text made from the account's label. On false the caller finds the reason
// in status; a missing provider is answered here without asking for a PIN.
bool EdoController::openKey(const edo::OperatorAccount& account, const edo::CertificateInfo& certificate,
                            const std::shared_ptr<edo::ICryptoProvider>& provider, edo::OpStatus& status) {
    if (!provider) {
        status.code = edo::CodeNoCertificate;
        status.message = "Сертификат недоступен.";
        return false;
    }
    return provider->unlock(certificate.thumbprint,
                            service_->pinCallbackFor(edo::signInPurpose(account.label()), certificate),
                            status);
}

// --- Registration -----------------------------------------------------------

QVariantList EdoController::registrationTariffs(const QString& operatorId, const QString& certThumbprint) {
    Entry entry(*this);
    const edo::OperatorAccount* account = entry ? accountById(operatorId.trimmed()) : nullptr;
    if (!account)
        return {};
    // The registrar made here stays in the table, so a later registerSubscriber for the same
    // account gets this very object, including the login made below.
    const std::shared_ptr<edo::IEdoRegistrar> registrar = registrarFor(operatorId, true);
    if (!registrar)
        return {};
    if (!certThumbprint.isEmpty()) {
        // A missing certificate, a refused PIN or a failed login only means
        // the list comes without a login.
        edo::CertificateInfo certificate;
        std::shared_ptr<edo::ICryptoProvider> provider;
        edo::OpStatus ignored;
        // Each step runs only if the one before it succeeded: find the certificate, open its key,
        // log in. Their errors go to a separate status so that they can't be taken for a failure
        // of the tariff request.
        if (service_->findCertificate(us(certThumbprint.trimmed()), certificate, provider) &&
            openKey(*account, certificate, provider, ignored))
            registrar->login(certificate.thumbprint, provider, ignored);
    }
    edo::OpStatus status;
    const std::vector<edo::RegistrationTariff> tariffs = registrar->tariffs(status);
    // A failure is told to the user, but any rows that did arrive are still returned.
    if (status.code != 0)
        tellFailure(QStringLiteral("Список тарифов: ") + qs(status.message));
    QVariantList rows;
    for (const edo::RegistrationTariff& t : tariffs)
        rows.append(QVariantMap{{QStringLiteral("id"), qs(t.id)}, {QStringLiteral("title"), qs(t.title)}});
    return rows;
}

// Checks run from cheap to costly: account, chosen certificate, its presence, then the key with
// its possible PIN prompt. The form is put together only after that, since its defaults come from
// the certificate. Each failed check past the account lookup tells the user why.
void EdoController::registerSubscriber(const QString& operatorId, const QVariantMap& fields) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OperatorAccount* account = accountById(operatorId.trimmed());
    if (!account)
        return;
    const QString thumbprint = fields.value(QStringLiteral("certThumbprint")).toString();
    if (thumbprint.isEmpty()) {
        emit message(QStringLiteral("Регистрация: выберите сертификат."));
        return;
    }
    edo::CertificateInfo certificate;
    std::shared_ptr<edo::ICryptoProvider> provider;
    if (!service_->findCertificate(us(thumbprint.trimmed()), certificate, provider)) {
        emit message(QStringLiteral("Регистрация: сертификат не найден — вставлен ли носитель?"));
        return;
    }
    edo::OpStatus status;
    if (!openKey(*account, certificate, provider, status)) {
        tellFailure(QStringLiteral("Регистрация: ") + qs(status.message));
        return;
    }

    edo::RegistrationForm form;
    form.type = formOr(fields, "type", "LE");
    form.inn = formOr(fields, "inn", certificate.inn);
    form.kpp = formOr(fields, "kpp", certificate.kpp);
    // What the user typed wins, then the certificate's OGRN, then its OGRNIP. With an empty field
    // and a certificate that carries only an OGRNIP, the form gets the OGRNIP.
    form.ogrn = formOr(fields, "ogrn", certificate.ogrn.empty() ? certificate.ogrnip : certificate.ogrn);
    form.name = formOr(fields, "name", certificate.organization);
    form.certificate = certificate.der;
    form.taxBranch = formOr(fields, "taxBranch");
    form.zip = formOr(fields, "zip");
    form.region = formOr(fields, "region");
    form.city = formOr(fields, "city");
    form.district = formOr(fields, "district");
    form.settlement = formOr(fields, "settlement");
    form.street = formOr(fields, "street");
    form.house = formOr(fields, "house");
    form.building = formOr(fields, "building");
    form.apartment = formOr(fields, "apartment");
    form.email = formOr(fields, "email", certificate.email);
    form.phone = formOr(fields, "phone");
    form.signerFirst = formOr(fields, "signerFirst");
    form.signerMiddle = formOr(fields, "signerMiddle");
    form.signerLast = formOr(fields, "signerLast");
    // The certificate's name is taken as a whole, and only when both last and first name are
    // empty, so parts of two people's names are not mixed. A last name typed alone stays alone; a
    // middle name typed alone is replaced.
    if (form.signerLast.empty() && form.signerFirst.empty()) {
        const edo::CertificateFormFields named = edo::certificateRequisitesForForm(certificate);
        form.signerLast = named.signerLast;
        form.signerFirst = named.signerFirst;
        form.signerMiddle = named.signerMiddle;
    }
    form.signerPosition = formOr(fields, "signerPosition", certificate.position);
    form.taxAuthorityId = formOr(fields, "taxAuthorityId");
    form.tariffId = formOr(fields, "tariffId");

    const std::shared_ptr<edo::IEdoRegistrar> registrar = registrarFor(operatorId, true);
    if (!registrar) {
        emit message(
            QStringLiteral("У этого вида подключения нет регистрации через программу — заведите учётку в "
                           "личном кабинете оператора."));
        return;
    }
    // The same status object served openKey, so it is emptied before the registrar fills it.
    status.clear();
    const edo::RegistrationResult result =
        registrar->registerSubscriber(form, certificate.thumbprint, provider, status);
    // Progress is shown before the status is tested, so the user also sees the steps completed
    // ahead of a failure.
    for (const std::string& text : result.progress)
        emit message(QStringLiteral("Регистрация: ") + qs(text));
    if (status.code != 0) {
        tellFailure(QStringLiteral("Регистрация: ") + qs(status.message));
        return;
    }
    // Success without a box id leaves the settings as they are; checkRegistrationStatus can store
    // the id once the operator reports it.
    if (result.boxId.empty())
        return;
    // The account is looked up anew: slots connected directly to message() run inside the emit and
    // may change the account list, so the earlier pointer is not relied on.
    if (edo::OperatorAccount* stored = accountById(operatorId.trimmed())) {
        stored->settings.boxId = result.boxId;
        saveConfig();
        refreshOperators(true);
    }
    emit message(QStringLiteral("Готово: подключение получило идентификатор ") + qs(result.boxId) +
                 QLatin1Char('.'));
}

void EdoController::checkRegistrationStatus(const QString& operatorId) {
    Entry entry(*this);
    if (!entry || !accountById(operatorId.trimmed()))
        return;
    // Only reads the table: a registration is followed within one run.
    const std::shared_ptr<edo::IEdoRegistrar> registrar = registrarFor(operatorId, false);
    if (!registrar) {
        emit message(QStringLiteral(
            "Сначала отправьте заявку — статус проверяется только в рамках текущего сеанса программы."));
        return;
    }
    edo::OpStatus status;
    // No certificate or provider is passed here; the registrar answers from what it already holds,
    // which is why it must come from the table and not be made afresh.
    const edo::RegistrationResult result = registrar->registrationStatus(status);
    for (const std::string& text : result.progress)
        emit message(QStringLiteral("Регистрация: ") + qs(text));
    if (status.code != 0) {
        tellFailure(QStringLiteral("Регистрация: ") + qs(status.message));
        return;
    }
    if (result.boxId.empty())
        return;
    // The id is stored the same way as after an immediate registration, so both routes end in the
    // same saved settings.
    if (edo::OperatorAccount* stored = accountById(operatorId.trimmed())) {
        stored->settings.boxId = result.boxId;
        saveConfig();
        refreshOperators(true);
    }
}

// --- Existing boxes ---------------------------------------------------------

void EdoController::reportBoxesError(const QString& text, const edo::OpStatus& status) {
    // The text goes to three places: lastBoxesError_, the user's message and the trace. The detail
    // goes to the trace alone, in brackets: text "отказ" with detail "403" is traced as "Вход в
    // ящик: отказ [403]".
    lastBoxesError_ = text;
    emit message(QStringLiteral("Вход в ящик: ") + text);
    std::string line = "Вход в ящик: " + us(text.trimmed());
    if (!status.detail.empty())
        line += " [" + status.detail + "]";
    edo::trace(line);
}

QVariantList EdoController::existingBoxes(const QString& operatorId, const QString& certThumbprint) {
    Entry entry(*this);
    if (!entry)
        return {};
    // Cleared before the first check, so after a run that lists boxes without trouble the stored
    // error is empty and not left over from an earlier attempt.
    lastBoxesError_.clear();
    const edo::OperatorAccount* account = accountById(operatorId.trimmed());
    if (!account) {
        reportBoxesError(QStringLiteral("подключение не найдено."));
        return {};
    }
    if (certThumbprint.isEmpty()) {
        reportBoxesError(QStringLiteral("выберите сертификат."));
        return {};
    }
    edo::CertificateInfo certificate;
    std::shared_ptr<edo::ICryptoProvider> provider;
    if (!service_->findCertificate(us(certThumbprint.trimmed()), certificate, provider)) {
        reportBoxesError(QStringLiteral("сертификат не найден — вставлен ли носитель?"));
        return {};
    }
    edo::trace("Вход в ящик: " + account->kind + ", ЭЦП «" + certificate.subject + "» ИНН " +
               certificate.inn + ", отпечаток " + certificate.thumbprint);
    edo::OpStatus status;
    if (!openKey(*account, certificate, provider, status)) {
        reportBoxesError(qs(status.message), status);
        return {};
    }
    // A registrar of its own for this one call, over a copy of the account.
    edo::OperatorAccount copy = *account;
    // The copy is declared before the registrar, and locals are destroyed in reverse order, so the
    // account outlives a registrar that refers to it. The registrar table is not touched, and this
    // login leaves no trace in it.
    const std::shared_ptr<edo::IEdoRegistrar> registrar = edo::makeRegistrar(copy);
    if (!registrar || !registrar->canListBoxes()) {
        reportBoxesError(
            QStringLiteral("этот оператор сам находит ящик при входе — нажмите «Проверить связь»."));
        return {};
    }
    status.clear();
    // login returns its outcome through status, so the status must be clear before it and tested
    // before boxes are requested.
    registrar->login(certificate.thumbprint, provider, status);
    if (status.code != 0) {
        reportBoxesError(qs(status.message), status);
        return {};
    }
    status.clear();
    const std::vector<edo::RegistrarBox> boxes = registrar->boxes(status);
    QVariantList rows;
    for (const edo::RegistrarBox& box : boxes)
        rows.append(QVariantMap{{QStringLiteral("id"), qs(box.id)},
                                {QStringLiteral("name"), qs(box.name)},
                                {QStringLiteral("inn"), qs(box.inn)},
                                {QStringLiteral("kpp"), qs(box.kpp)}});
    // Rows are collected before this test, so a list that broke off halfway is returned together
    // with the error.
    if (status.code != 0) {
        reportBoxesError(qs(status.message), status);
        return rows;
    }
    edo::trace("Вход в ящик: найдено ящиков — " + std::to_string(rows.size()));
    // A successful login with no boxes is reported as an error too, so an empty list comes with an
    // explanation in lastBoxesError_.
    if (rows.isEmpty())
        reportBoxesError(
            QStringLiteral("вход этой ЭЦП прошёл, но оператор не привязал к ней ни одного ящика. Если "
                           "раньше входили другой подписью — выберите её. Ответ оператора — в журнале ") +
            logFileName(configPath_) + QLatin1Char('.'));
    return rows;
}

// Only writes settings and saves them; it does not contact the operator, hence the closing hint to
// check the connection. An unknown account or a blank box id changes nothing.
void EdoController::useExistingBox(const QString& operatorId, const QString& boxId, const QString& name,
                                   const QString& certThumbprint) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OperatorAccount* account = accountById(operatorId.trimmed());
    const QString box = boxId.trimmed();
    if (!account || box.isEmpty())
        return;
    const QString title = name.trimmed();
    account->settings.boxId = us(box);
    account->settings.subscriber = us(title);
    // An empty thumbprint keeps the certificate already stored, whereas the subscriber above is
    // overwritten even by an empty name.
    if (!certThumbprint.isEmpty())
        account->settings.cert = us(certThumbprint.trimmed());
    saveConfig();
    refreshOperators(true);
    // With a name the text shows "Name (box)", without one the bare box id.
    emit message(QStringLiteral("Подключено к ящику ") +
                 (title.isEmpty() ? box : title + QStringLiteral(" (") + box + QLatin1Char(')')) +
                 QStringLiteral(". Нажмите «Проверить связь»."));
}

} // namespace brevanta::app
