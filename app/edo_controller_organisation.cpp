// The organisation's own requisites and the other single values of the
// exchange configuration, filling requisites from a certificate, and the
// short text with our EDO requisites for a counterparty.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/crypto/certificate_helpers.h"
#include "edo/service/edo_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace brevanta::app {

using namespace edoctl;

// This and the getters below read the live configuration at each call and keep no copy, so
// configChanged is the signal that their values may differ. The setters below raise it after
// saving.
QString EdoController::orgInn() const {
    return qs(config().ourOrganization.inn);
}
QString EdoController::orgKpp() const {
    return qs(config().ourOrganization.kpp);
}
QString EdoController::orgName() const {
    return qs(config().ourOrganization.name);
}
QString EdoController::signerName() const {
    return qs(config().signer);
}
QString EdoController::powerOfAttorney() const {
    return qs(config().powerOfAttorney);
}
bool EdoController::exchange1cEnabled() const {
    return config().exchange.enabled;
}
QString EdoController::exchange1cDir() const {
    return qs(config().exchange.exchangeFolder);
}
QString EdoController::exchange1cBase() const {
    return qs(config().exchange.base);
}

// The field must be a reference into service_->config(): saveConfig() takes no argument, so
// nothing else would carry the new value to it.
void EdoController::setConfigText(std::string& field, const QString& value) {
    // Writing back the text just read neither saves nor signals, so an input field bound both ways
    // to the property does not keep triggering itself.
    if (qs(field) == value)
        return;
    // Text of spaces alone is stored as empty. The save comes before the signal, so whoever reads
    // the property on configChanged gets a value already passed to saving.
    field = us(value.trimmed());
    saveConfig();
    emit configChanged();
}

// The Entry declared in the condition lives until the end of the if statement, so it also covers
// the save and the signal made inside setConfigText(). When it tests false the value is dropped
// without a message. The other text setters below follow the same pattern.
void EdoController::setOrgInn(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().ourOrganization.inn, value);
}
void EdoController::setOrgKpp(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().ourOrganization.kpp, value);
}
void EdoController::setOrgName(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().ourOrganization.name, value);
}
void EdoController::setSignerName(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().signer, value);
}
void EdoController::setPowerOfAttorney(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().powerOfAttorney, value);
}
void EdoController::setExchange1cDir(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().exchange.exchangeFolder, value);
}
void EdoController::setExchange1cBase(const QString& value) {
    if (Entry entry(*this); entry)
        setConfigText(service_->config().exchange.base, value);
}

// The flag is no string, so it repeats the steps of setConfigText() itself: no change means no
// save and no signal.
void EdoController::setExchange1cEnabled(bool on) {
    Entry entry(*this);
    if (!entry || service_->config().exchange.enabled == on)
        return;
    service_->config().exchange.enabled = on;
    saveConfig();
    emit configChanged();
}

bool EdoController::hasOrganizations() const {
    return false;
}

QVariantMap EdoController::organizationFacts(const QString&) const {
    return {};
}

// Reads the requisites of one certificate and stores them either in our organisation or in one
// operator account. The returned map also carries the values read, so the caller can show them
// without reading the configuration again. Until requisites have been read it holds only ok =
// false.
QVariantMap EdoController::fillOrganizationFromCertificate(const QString& thumbprint,
                                                           const QString& operatorId) {
    QVariantMap result{{QStringLiteral("ok"), false}};
    Entry entry(*this);
    if (!entry)
        return result;
    // Only the spaces around the thumbprint are removed. The comparison below is exact, so a
    // different letter case or inner spaces find nothing.
    const std::string wanted = us(thumbprint.trimmed());
    std::optional<edo::CertificateInfo> certificate;
    for (const edo::CertificateInfo& candidate : service_->certificates()) {
        if (candidate.thumbprint == wanted) {
            // The certificate is copied out, so it stays usable after the loop whatever becomes of
            // the list it came from.
            certificate = candidate;
            break;
        }
    }
    if (!certificate) {
        emit message(QStringLiteral("Сертификат не найден — вставьте носитель и нажмите «Обновить список»."));
        return result;
    }
    const edo::CertificateRequisites requisites = edo::requisitesFromCertificate(*certificate);
    if (!requisites.ok) {
        emit message(qs(requisites.error));
        return result;
    }
    const bool head = certificate->ownerKind() == 1;
    result.insert(QStringLiteral("ok"), true);
    result.insert(QStringLiteral("inn"), qs(requisites.inn));
    result.insert(QStringLiteral("kpp"), qs(requisites.kpp));
    result.insert(QStringLiteral("name"), qs(requisites.name));
    result.insert(QStringLiteral("ogrn"), qs(requisites.ogrn));
    // Tells the caller that the empty KPP above means "not stated in the certificate", not "has
    // none". It does not look at the stored INN; that comparison is made in apply below.
    result.insert(QStringLiteral("keepKpp"), head && requisites.kpp.empty());
    // A head of an organisation without a KPP in the certificate keeps the
    // KPP entered for the same INN.
    auto apply = [&](std::string& inn, std::string& kpp, std::string& name) {
        // This test must run before the INN is overwritten, as it compares the certificate with
        // the INN stored so far. Say KPP 770101001 is stored and a head's certificate has none:
        // with the same INN the KPP stays, with another INN it is cleared, since it belonged to a
        // different organisation.
        if (!requisites.kpp.empty() || !head || requisites.inn != inn)
            kpp = requisites.kpp;
        inn = requisites.inn;
        // A certificate without a name leaves the stored name as it was, while the INN is replaced
        // in any case.
        if (!requisites.name.empty())
            name = requisites.name;
    };
    // The substitute for a missing name appears only in the messages; neither the configuration
    // nor the result receives it.
    const QString name = requisites.name.empty() ? QStringLiteral("без наименования") : qs(requisites.name);
    const QString kppPart =
        requisites.kpp.empty() ? QString() : QStringLiteral(", КПП ") + qs(requisites.kpp);
    // An empty operatorId means our own organisation, otherwise the id names the account to fill.
    if (operatorId.isEmpty()) {
        edo::PartyInfo& organisation = service_->config().ourOrganization;
        apply(organisation.inn, organisation.kpp, organisation.name);
        saveConfig();
        emit configChanged();
        emit message(QStringLiteral("Реквизиты из сертификата: %1, ИНН %2%3. %4")
                         .arg(name, qs(requisites.inn), kppPart,
                              head && requisites.kpp.empty()
                                  ? QStringLiteral("КПП в сертификате нет — проверьте его вручную.")
                                  : QStringLiteral("Проверьте их перед первым документом.")));
        return result;
    }
    edo::OperatorAccount* account = accountById(operatorId);
    if (!account)
        return result;
    // The same rules serve the account, with its own stored INN deciding whether its KPP is kept.
    apply(account->settings.inn, account->settings.kpp, account->settings.orgName);
    const QString title = qs(account->label());
    saveConfig();
    refreshOperators(true);
    emit message(QStringLiteral("Ящик «%1»: %2, ИНН %3%4.").arg(title, name, qs(requisites.inn), kppPart));
    return result;
}

// Made from the controller's own list of connections, so it answers also
// while the poll runs: a tooltip asks for it on mere hovering.
QString EdoController::edoRequisitesText(const QString& accountId) {
    // Disabled connections are not skipped here: the id alone selects the row.
    for (const QVariant& row : operators_) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("id")).toString() != accountId)
            continue;
        // The text is of no use to a counterparty without the participant's identifier, so such a
        // connection gives an empty string, the same as an unknown id. copyEdoRequisites() takes
        // that as the sign to show its hint.
        const QString edoId = map.value(QStringLiteral("edoId")).toString().trimmed();
        if (edoId.isEmpty())
            return {};
        // The organisation name of the box goes first and the subscriber's name stands in for it;
        // with neither, the line is left out.
        QString name = map.value(QStringLiteral("boxOrgName")).toString().trimmed();
        if (name.isEmpty())
            name = map.value(QStringLiteral("subscriber")).toString().trimmed();
        const QString inn = map.value(QStringLiteral("inn")).toString().trimmed();
        const QString kpp = map.value(QStringLiteral("kpp")).toString().trimmed();
        QStringList lines{QStringLiteral("Реквизиты для обмена электронными документами (ЭДО)")};
        if (!name.isEmpty())
            lines << QStringLiteral("Организация: ") + name;
        // The KPP is shown only beside an INN, never on a line of its own.
        if (!inn.isEmpty())
            lines << QStringLiteral("ИНН: ") + inn +
                         (kpp.isEmpty() ? QString() : QStringLiteral(", КПП: ") + kpp);
        lines << QStringLiteral("Оператор ЭДО: ") + map.value(QStringLiteral("kindTitle")).toString();
        lines << QStringLiteral("Идентификатор участника ЭДО: ") + edoId;
        return lines.join(QLatin1Char('\n'));
    }
    return {};
}

void EdoController::copyEdoRequisites(const QString& accountId) {
    Entry entry(*this);
    if (!entry)
        return;
    const QString text = edoRequisitesText(accountId);
    if (text.isEmpty()) {
        emit message(QStringLiteral(
            "Идентификатор участника ЭДО ещё не известен — нажмите «Проверить связь» у этого ящика."));
        return;
    }
    // The clipboard belongs to QGuiApplication, and the cast gives null when the running
    // application object is not a graphical one.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        application->clipboard()->setText(text);
    emit message(QStringLiteral("Реквизиты ЭДО скопированы — вставьте их в письмо контрагенту."));
}

} // namespace brevanta::app
