// Operator connections, signature entries, certificates and tokens: edits of
// the configuration's lists, each saved at once and followed by a rebuild of
// the service's sessions, and the lists the settings screens show. An edit
// that changes nothing saves nothing and rebuilds nothing: a rebuild logs
// every connection out.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/dates.h"
#include "edo/crypto/certificate_helpers.h"
#include "edo/crypto/discovery.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "edo/service/requisites_lookup.h"
#include "platform/store/cert_store.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Flattens one certificate into the map the settings screens read. The signer's names and the
// address come from the form helper, the other texts straight from the certificate. The
// "thumbprint" value is what signerReady later compares with the signature entries.
QVariantMap certificateRecord(const edo::CertificateInfo& c) {
    const int owner = c.ownerKind();
    const edo::CertificateFormFields form = edo::certificateRequisitesForForm(c);
    QVariantMap map;
    map.insert(QStringLiteral("thumbprint"), qs(c.thumbprint));
    map.insert(QStringLiteral("title"), qs(edo::certificateLabel(c)));
    map.insert(QStringLiteral("subject"), qs(c.subject));
    map.insert(QStringLiteral("issuer"), qs(c.issuer));
    map.insert(QStringLiteral("inn"), qs(c.inn));
    map.insert(QStringLiteral("kpp"), qs(c.kpp));
    map.insert(QStringLiteral("snils"), qs(c.snils));
    map.insert(QStringLiteral("owner"), QString::fromUtf8(edo::ownerKindName(owner)));
    map.insert(QStringLiteral("needsPoa"), owner == 2);
    map.insert(QStringLiteral("organization"), qs(c.organization));
    map.insert(QStringLiteral("position"), qs(c.position));
    map.insert(QStringLiteral("ogrn"), qs(c.ogrn));
    map.insert(QStringLiteral("email"), qs(c.email));
    // Only the presence of this number is passed on: an empty ogrnip gives false, any text gives
    // true.
    map.insert(QStringLiteral("isSP"), !c.ogrnip.empty());
    map.insert(QStringLiteral("signerLast"), qs(form.signerLast));
    map.insert(QStringLiteral("signerFirst"), qs(form.signerFirst));
    map.insert(QStringLiteral("signerMiddle"), qs(form.signerMiddle));
    map.insert(QStringLiteral("region"), qs(form.region));
    map.insert(QStringLiteral("city"), qs(form.city));
    map.insert(QStringLiteral("street"), qs(form.street));
    map.insert(QStringLiteral("provider"), qs(c.provider));
    map.insert(QStringLiteral("providerName"), qs(c.providerName));
    map.insert(QStringLiteral("token"), qs(c.token));
    map.insert(QStringLiteral("validTo"), qs(edo::formatDate(c.validTo)));
    map.insert(QStringLiteral("expired"), c.isExpired());
    return map;
}

// The smallest number from 1 up that makes an unused id with the prefix.
template <class List> int freeNumber(const List& list, const std::string& prefix) {
    // The loop needs no upper bound, since a list of n entries can take at most n numbers. Gaps
    // are filled first: with operator-1 and operator-3 in the list the answer is 2. So the id of a
    // removed entry can be handed out again.
    for (int n = 1;; ++n) {
        const std::string id = prefix + std::to_string(n);
        if (std::none_of(list.begin(), list.end(), [&](const auto& item) { return item.id == id; }))
            return n;
    }
}

// Tells the caller whether the value really changed, and that result decides between saving with a
// rebuild and doing nothing. The comparison is exact, so the field setters trim their input before
// they come here.
bool setText(std::string& field, const std::string& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

// Gives a pointer into the configuration's own vector, so edits through it change the
// configuration directly. Do not keep it across an insertion, an erasure or
// refreshOperators(true), which assigns the whole list. An unknown id gives null, which callers
// must check.
edo::OperatorAccount* EdoController::accountById(const QString& id) {
    for (edo::OperatorAccount& account : service_->config().accounts) {
        if (qs(account.id) == id)
            return &account;
    }
    return nullptr;
}

// Works as accountById does, on the signature entries: the pointer is into the live list and is
// good only until that list is changed, and an unknown id gives null.
edo::SignatureEntry* EdoController::signatureById(const QString& id) {
    for (edo::SignatureEntry& entry : service_->config().signatures) {
        if (qs(entry.id) == id)
            return &entry;
    }
    return nullptr;
}

// With rebuild set, the sessions are made anew from the configuration first; without it only the
// rows for the screens are made again. With boxes false the box list is left as it was. Edits of
// the configuration call this after saving, with rebuild true.
void EdoController::refreshOperators(bool rebuild, bool boxes) {
    if (rebuild) {
        // A poll's word on the connections as they were does not stay.
        clearPollStatus();
        service_->rebuildOperators();
        // Taken back after the rebuild, so that the configuration holds the same accounts the
        // sessions were made for and the rows below are read from.
        service_->config().accounts = service_->accounts();
    }
    QVariantList rows;
    QHash<QString, QVariantMap> offers;
    for (const edo::OperatorAccount& account : service_->accounts()) {
        const edo::OperatorSettings& s = account.settings;
        const edo::OperatorCatalogEntry& row = edo::findOperatorKind(account.kind);
        // An account may have no session, in which case this is null. Its row is still shown, as
        // not configured, and it gets no entry in the offers.
        edo::IEdoOperator* op = service_->operatorOfAccount(account.id);
        QVariantMap map;
        map.insert(QStringLiteral("id"), qs(account.id));
        map.insert(QStringLiteral("kind"), qs(account.kind));
        map.insert(QStringLiteral("kindTitle"), qs(row.title));
        map.insert(QStringLiteral("title"), qs(account.label()));
        map.insert(QStringLiteral("enabled"), account.enabled);
        map.insert(QStringLiteral("incoming"), qs(account.incoming));
        map.insert(QStringLiteral("outgoing"), qs(account.outgoing));
        map.insert(QStringLiteral("host"), qs(s.host));
        map.insert(QStringLiteral("port"), s.port);
        map.insert(QStringLiteral("basePath"), qs(s.basePath));
        map.insert(QStringLiteral("inn"), qs(s.inn));
        map.insert(QStringLiteral("kpp"), qs(s.kpp));
        // The secrets stay in the controller: the screens learn only whether one is set.
        const QString id = qs(account.id);
        // A key that is kept but could not be read counts as set too, so the screen does not
        // present it as missing.
        map.insert(QStringLiteral("apiKeySet"),
                   !s.apiKey.empty() || secretUnread(id, QStringLiteral("apiKey")));
        map.insert(QStringLiteral("login"), qs(s.login));
        map.insert(QStringLiteral("boxId"), qs(s.boxId));
        map.insert(QStringLiteral("subscriber"), qs(s.subscriber));
        // The account's own edoId wins; without one the box id stands in, except for astral-edo,
        // which shows nothing. With an empty edoId and boxId "B1" the row says "B1", but for
        // astral-edo it is empty.
        map.insert(QStringLiteral("edoId"), qs(!s.edoId.empty()               ? s.edoId
                                               : account.kind == "astral-edo" ? std::string()
                                                                              : s.boxId));
        map.insert(QStringLiteral("cert"), qs(s.cert));
        map.insert(QStringLiteral("partnerTokenSet"),
                   !s.partnerToken.empty() || secretUnread(id, QStringLiteral("partnerToken")));
        // Kept, but not readable now (the keyring did not answer at start).
        map.insert(QStringLiteral("secretUnavailable"), secretUnread(id, QStringLiteral("apiKey")) ||
                                                            secretUnread(id, QStringLiteral("partnerToken")));
        map.insert(QStringLiteral("needsApi"), row.needsApi);
        map.insert(QStringLiteral("endpointCustom"), s.endpointCustom);
        // The number is 64-bit and travels as text, since a double holds whole numbers exactly
        // only up to 2^53. setOperatorField parses the text back.
        map.insert(QStringLiteral("orgId"), QString::number(account.orgId));
        // The row calls this "boxOrgName", but setOperatorField takes the same value under the key
        // "orgName".
        map.insert(QStringLiteral("boxOrgName"), qs(s.orgName));
        map.insert(QStringLiteral("configured"), op && op->isConfigured());
        // What the connection offers besides receiving; read by the send form
        // before anything is signed.
        if (op) {
            const edo::OperatorInfo info = op->info();
            offers.insert(qs(account.id),
                          QVariantMap{{QStringLiteral("send"), info.sendsFiles},
                                      {QStringLiteral("sendUnsigned"), info.sendsUnsignedFiles},
                                      {QStringLiteral("search"), info.findsBoxes},
                                      {QStringLiteral("invite"), info.invites}});
        }
        rows.append(map);
    }
    // Both lists are built aside and put in place before the signal, so a listener that reads them
    // at once finds rows and offers of the same pass.
    operators_ = std::move(rows);
    offers_ = std::move(offers);
    emit operatorsChanged();
    if (boxes)
        rebuildBoxes();
}

// Normalizing comes first because it may alter the entries, and the rows must show them as they
// are afterwards. The certificate is shown under "thumbprint", the same key setSignatureField
// accepts for it.
void EdoController::refreshSignatures() {
    service_->normalizeSignatures();
    QVariantList rows;
    for (const edo::SignatureEntry& entry : service_->config().signatures) {
        QVariantMap map;
        map.insert(QStringLiteral("id"), qs(entry.id));
        map.insert(QStringLiteral("thumbprint"), qs(entry.cert));
        map.insert(QStringLiteral("signer"), qs(entry.signer));
        map.insert(QStringLiteral("position"), qs(entry.position));
        map.insert(QStringLiteral("poa"), qs(entry.poa));
        map.insert(QStringLiteral("operatorId"), qs(entry.operatorId));
        map.insert(QStringLiteral("orgId"), QString::number(entry.orgId));
        rows.append(map);
    }
    signatures_ = std::move(rows);
    emit signaturesChanged();
}

void EdoController::refreshCertificates() {
    // The guard is a named local so that it lives until the method returns. When it tests false
    // the call ends with the old lists still in place and no signal sent.
    Entry entry(*this);
    if (!entry)
        return;
    // Must come before the certificates are read, so that the list below reflects the providers
    // after the refresh.
    service_->refreshProviders();
    QVariantList certificates;
    for (const edo::CertificateInfo& certificate : service_->certificates())
        certificates.append(certificateRecord(certificate));
    certificates_ = std::move(certificates);
    QVariantList tokens;
    // Every known library gets a row, whether or not it is present; "found" tells the screen which
    // ones are.
    for (const edo::Pkcs11Library& library : edo::knownPkcs11Libraries()) {
        QVariantMap map;
        map.insert(QStringLiteral("vendor"), qs(library.vendor));
        map.insert(QStringLiteral("product"), qs(library.product));
        map.insert(QStringLiteral("library"), qs(library.library));
        map.insert(QStringLiteral("found"), library.found);
        tokens.append(map);
    }
    tokens_ = std::move(tokens);
    emit certsChanged();
    emit configChanged();
    // The entries themselves did not change here, but signerReady and signerStatus weigh them
    // against certificates_, so whoever shows the signature's state has to ask again.
    emit signaturesChanged();
}

QString EdoController::certificateFolder() const {
    return QDir::cleanPath(QString::fromStdString(platform::store::storeFolder()));
}

// Creates the folder on first use. The permissions are set only when this call made it; a folder
// that already exists keeps its own. The owner's execute right is included because on Unix a
// directory cannot be entered without it.
void EdoController::openCertificateFolder() {
    const QString folder = certificateFolder();
    // Made as the store makes it: the keys in it are the user's alone.
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Existence is tested again because creating the folder may have failed. In that case opening
    // is not tried, and the same message serves both failures.
    if (!QDir(folder).exists() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit message(QStringLiteral("Папка сертификатов не открылась: ") + folder +
                     QStringLiteral(". Откройте её в файловом менеджере."));
}

// Lists the catalog for choosing a kind. The "key" is the catalog id, the value addOperator and
// the "kind" field of setOperatorField look up.
QVariantList EdoController::operatorKinds() const {
    QVariantList kinds;
    for (const edo::OperatorCatalogEntry& row : edo::operatorCatalog()) {
        QVariantMap map;
        map.insert(QStringLiteral("key"), qs(row.id));
        map.insert(QStringLiteral("title"), qs(row.title));
        map.insert(QStringLiteral("subtitle"), qs(row.description));
        map.insert(QStringLiteral("needsApi"), row.needsApi);
        map.insert(QStringLiteral("warn"), false);
        kinds.append(map);
    }
    return kinds;
}

void EdoController::setOperatorFilter(const QString& id) {
    Entry entry(*this);
    // Choosing the filter already in force ends here, without a save or a refresh.
    if (!entry || id == operatorFilter_)
        return;
    operatorFilter_ = id;
    // An explicit choice also drops the filter remembered from before an import, so the two do not
    // compete.
    filterBeforeImport_.clear();
    saveConfig();
    emit operatorsChanged();
    refresh();
}

// Resolves the filter in a fixed order: the box of loaded files, then a sole box whatever the
// filter says, then the box whose id matches. An empty map means no single box is chosen; with two
// boxes and a filter matching neither, that is the result.
QVariantMap EdoController::currentBox() const {
    if (operatorFilter_ == QLatin1String(kFileAccount))
        return fileBox_;
    // Documents loaded from files are a box of their own: beside them no
    // box chosen is the view of all boxes, whose count takes them in.
    if (boxes_.size() == 1 && fileBox_.isEmpty())
        return boxes_.front().toMap();
    for (const QVariant& box : boxes_) {
        const QVariantMap map = box.toMap();
        if (map.value(QStringLiteral("id")).toString() == operatorFilter_)
            return map;
    }
    return {};
}

// True as soon as one entry's thumbprint is found among the certificates. Both sides are the
// cached lists, so the answer is as fresh as the last refreshSignatures and refreshCertificates.
bool EdoController::signerReady() const {
    for (const QVariant& signature : signatures_) {
        const QString thumbprint = signature.toMap().value(QStringLiteral("thumbprint")).toString();
        // An entry may have no certificate chosen yet. It is passed over so that an empty
        // thumbprint cannot match a certificate record that lacks one.
        if (thumbprint.isEmpty())
            continue;
        for (const QVariant& certificate : certificates_) {
            if (certificate.toMap().value(QStringLiteral("thumbprint")).toString() == thumbprint)
                return true;
        }
    }
    return false;
}

// The checks run from the most basic lack to the least, and the first that applies gives the text:
// no entries, no certificates at all, then entries whose certificates are not in the list.
QString EdoController::signerStatus() const {
    if (signatures_.isEmpty())
        return QStringLiteral("Подписей нет — подписать приёмку будет нечем.");
    if (certificates_.isEmpty())
        return QStringLiteral("Сертификатов не найдено. Вставлен ли носитель и установлен ли драйвер?");
    // The number is that of all entries, not of those available: three entries with one
    // certificate present report 3.
    if (signerReady())
        return signatures_.size() == 1 ? QStringLiteral("Подпись готова.")
                                       : QStringLiteral("Подписей настроено: %1.").arg(signatures_.size());
    return QStringLiteral("Ни один из выбранных сертификатов сейчас не доступен — вставлен ли носитель?");
}

// An empty kind takes the first catalog row, so the catalog must not be empty. The account stores
// the id of the row found rather than the text passed in, so its kind is one the catalog knows.
void EdoController::addOperator(const QString& kind) {
    Entry entry(*this);
    if (!entry)
        return;
    const std::string wanted = us(kind.trimmed());
    const edo::OperatorCatalogEntry& row =
        wanted.empty() ? edo::operatorCatalog().front() : edo::findOperatorKind(wanted);
    std::vector<edo::OperatorAccount>& accounts = service_->config().accounts;
    const int number = freeNumber(accounts, "operator-");
    edo::OperatorAccount account;
    account.id = "operator-" + std::to_string(number);
    account.kind = row.id;
    // The title takes its number from the id, not from how many connections of this kind exist. If
    // operator-1 is taken, the new one is operator-2 and its title ends in " 2", even when its
    // kind is new to the list.
    account.title = number == 1 ? row.title : row.title + " " + std::to_string(number);
    account.enabled = true;
    // The address comes from the catalog and endpointCustom is not set here, which lets a later
    // change of kind replace it with the new kind's defaults.
    account.settings.host = row.defaultHost;
    account.settings.basePath = row.basePath;
    account.settings.port = 443;
    account.settings.tls = true;
    accounts.push_back(account);
    saveConfig();
    refreshOperators(true);
}

void EdoController::removeOperator(const QString& id) {
    Entry entry(*this);
    if (!entry)
        return;
    std::vector<edo::OperatorAccount>& accounts = service_->config().accounts;
    // At least one connection must remain. This is tested before the id is looked up, so nothing
    // has been touched when the message appears.
    if (accounts.size() <= 1) {
        emit message(QStringLiteral("Последнее подключение удалить нельзя — его можно выключить."));
        return;
    }
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const auto& account) { return qs(account.id) == id; });
    if (found == accounts.end())
        return;
    accounts.erase(found);
    // The account's registrar and its copy of the settings go with it.
    dropRemovedRegistrars();
    // A filter naming the removed account would point at nothing, so both the current and the
    // remembered one are cleared, and before the save.
    if (operatorFilter_ == id)
        operatorFilter_.clear();
    if (filterBeforeImport_ == id)
        filterBeforeImport_.clear();
    saveConfig();
    refreshOperators(true);
    refresh();
}

void EdoController::setOperatorEnabled(const QString& id, bool on) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OperatorAccount* account = accountById(id);
    if (!account || account->enabled == on)
        return;
    account->enabled = on;
    saveConfig();
    refreshOperators(true);
}

// One entry point for every editable field, chosen by key. The value is trimmed for all of them,
// secrets included. An unknown key or an unchanged value leaves changed false, and the method ends
// without saving or rebuilding.
void EdoController::setOperatorField(const QString& id, const QString& key, const QString& value) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OperatorAccount* account = accountById(id);
    if (!account)
        return;
    edo::OperatorSettings& s = account->settings;
    const QString trimmed = value.trimmed();
    const std::string v = us(trimmed);
    bool changed = false;
    if (key == QLatin1String("title")) {
        changed = setText(account->title, v);
    } else if (key == QLatin1String("incoming")) {
        changed = setText(account->incoming, v);
    } else if (key == QLatin1String("outgoing")) {
        changed = setText(account->outgoing, v);
    } else if (key == QLatin1String("host") || key == QLatin1String("basePath")) {
        // An address typed by hand marks the endpoint as custom, which protects it when the kind
        // is changed later. Only "resetEndpoint" takes the mark off.
        changed = setText(key == QLatin1String("host") ? s.host : s.basePath, v);
        if (changed)
            s.endpointCustom = true;
    } else if (key == QLatin1String("port")) {
        bool ok = false;
        const int port = trimmed.toInt(&ok, 10);
        // Bad input leaves the port as it was: "abc", "0" and "70000" are ignored without a
        // message, while "8443" replaces 443 and marks the endpoint as custom.
        if (ok && port >= 1 && port <= 65535 && port != s.port) {
            s.port = port;
            s.endpointCustom = true;
            changed = true;
        }
    } else if (key == QLatin1String("inn")) {
        changed = setText(s.inn, v);
    } else if (key == QLatin1String("kpp")) {
        changed = setText(s.kpp, v);
    } else if (key == QLatin1String("orgName")) {
        changed = setText(s.orgName, v);
    } else if (key == QLatin1String("cert")) {
        changed = setText(s.cert, v);
    } else if (key == QLatin1String("apiKey")) {
        // Erasing a secret that could not be read drops its kept marker.
        changed = setText(s.apiKey, v) || secretUnread(id, key);
        // Has to follow the test above, which reads the marker this drops. When an unread key is
        // erased, s.apiKey is already empty and setText says false; only the marker makes it count
        // as a change that gets saved.
        forgetUnreadSecret(id, key);
    } else if (key == QLatin1String("login")) {
        changed = setText(s.login, v);
    } else if (key == QLatin1String("boxId")) {
        changed = setText(s.boxId, v);
    } else if (key == QLatin1String("partnerToken")) {
        changed = setText(s.partnerToken, v) || secretUnread(id, key);
        forgetUnreadSecret(id, key);
    } else if (key == QLatin1String("orgId")) {
        bool ok = false;
        const qint64 number = trimmed.toLongLong(&ok, 10);
        // Text that is no number, the empty string included, means 0, so clearing the field
        // removes the binding. "12" gives 12 and "abc" gives 0, unlike the port, where bad input
        // keeps the old value.
        const int64_t orgId = ok ? number : 0;
        changed = orgId != account->orgId;
        account->orgId = orgId;
    } else if (key == QLatin1String("kind")) {
        const edo::OperatorCatalogEntry& row = edo::findOperatorKind(v);
        // Compares the id of the row found, not the typed text, so a text that resolves to the
        // present kind changes nothing.
        if (row.id != account->kind) {
            // Read before the kind is overwritten; it is needed below to tell a title taken from
            // the catalog from one the user typed.
            const std::string previousTitle = edo::findOperatorKind(account->kind).title;
            account->kind = row.id;
            // These identify a box with the previous operator and mean nothing to the new one.
            s.boxId.clear();
            s.subscriber.clear();
            s.edoId.clear();
            if (account->title.empty() || account->title == previousTitle)
                account->title = row.title;
            // A custom address stays through the change of kind; otherwise all three parts move
            // together to the new kind's defaults.
            if (!s.endpointCustom) {
                s.host = row.defaultHost;
                s.basePath = row.basePath;
                s.port = 443;
            }
            changed = true;
        }
    } else if (key == QLatin1String("resetEndpoint")) {
        // An action rather than a field: the value is ignored. The parts are compared as well as
        // the mark, so resetting an endpoint already at its defaults does not log the connections
        // out.
        const edo::OperatorCatalogEntry& row = edo::findOperatorKind(account->kind);
        if (s.endpointCustom || s.host != row.defaultHost || s.basePath != row.basePath || s.port != 443) {
            s.endpointCustom = false;
            s.host = row.defaultHost;
            s.basePath = row.basePath;
            s.port = 443;
            changed = true;
        }
    }
    if (!changed)
        return;
    saveConfig();
    refreshOperators(true);
}

// Adds an entry with nothing but an id; the certificate and the rest come later through
// setSignatureField.
void EdoController::addSignature() {
    Entry entry(*this);
    if (!entry)
        return;
    std::vector<edo::SignatureEntry>& signatures = service_->config().signatures;
    edo::SignatureEntry added;
    added.id = "sign-" + std::to_string(freeNumber(signatures, "sign-"));
    signatures.push_back(added);
    saveConfig();
    // Runs before the rebuild, so the sessions are made after the entries have been normalized.
    refreshSignatures();
    refreshOperators(true);
}

// Unlike connections, signatures may be removed down to none.
void EdoController::removeSignature(const QString& id) {
    Entry entry(*this);
    if (!entry)
        return;
    std::vector<edo::SignatureEntry>& signatures = service_->config().signatures;
    const auto found = std::find_if(signatures.begin(), signatures.end(),
                                    [&](const auto& signature) { return qs(signature.id) == id; });
    if (found == signatures.end())
        return;
    signatures.erase(found);
    // The preferred certificate follows the entries; left behind, it would
    // bring the last entry back as the signature of earlier versions.
    if (signatures.empty())
        service_->config().certificate.clear();
    saveConfig();
    refreshSignatures();
    refreshOperators(true);
}

void EdoController::setSignatureField(const QString& id, const QString& key, const QString& value) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::SignatureEntry* signature = signatureById(id);
    if (!signature)
        return;
    const QString trimmed = value.trimmed();
    const std::string v = us(trimmed);
    bool changed = false;
    if (key == QLatin1String("thumbprint")) {
        // The new thumbprint must be stored first, because the filling below looks the certificate
        // up by entry.cert.
        changed = setText(signature->cert, v);
        if (changed)
            fillSignatureFromCertificate(*signature);
    } else if (key == QLatin1String("operatorId")) {
        changed = setText(signature->operatorId, v);
    } else if (key == QLatin1String("signer")) {
        changed = setText(signature->signer, v);
    } else if (key == QLatin1String("position")) {
        changed = setText(signature->position, v);
    } else if (key == QLatin1String("poa")) {
        changed = setText(signature->poa, v);
    } else if (key == QLatin1String("orgId")) {
        bool ok = false;
        const qint64 number = trimmed.toLongLong(&ok, 10);
        const int64_t orgId = ok ? number : 0;
        changed = orgId != signature->orgId;
        signature->orgId = orgId;
    }
    if (!changed)
        return;
    saveConfig();
    refreshSignatures();
    refreshOperators(true);
    // Choosing a certificate may also have filled in our own organisation's details, so listeners
    // to the configuration as a whole are told, not only those to the two lists.
    emit configChanged();
}

// Fills blanks from the chosen certificate and keeps what is already entered, so a signer typed
// earlier survives a change of certificate. If the certificate is not in the list now, nothing is
// filled. It does not save; the caller does.
void EdoController::fillSignatureFromCertificate(edo::SignatureEntry& entry) {
    if (entry.cert.empty())
        return;
    const std::vector<edo::CertificateInfo> all = service_->certificates();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.thumbprint == entry.cert; });
    if (found == all.end())
        return;
    const edo::CertificateInfo& certificate = *found;
    if (entry.signer.empty())
        entry.signer = certificate.subject;
    // "Кладовщик" is treated as a placeholder, like an empty position, and gives way to the
    // certificate's position. It stays when the certificate names none.
    if ((entry.position.empty() || entry.position == "Кладовщик") && !certificate.position.empty())
        entry.position = certificate.position;
    // An entry tied to no connection must not alter one, so an empty operatorId is ruled out even
    // if the lookup finds an account.
    if (edo::OperatorAccount* account = accountById(qs(entry.operatorId));
        account && !entry.operatorId.empty()) {
        edo::OperatorSettings& s = account->settings;
        if (s.inn.empty())
            s.inn = certificate.inn;
        if (s.kpp.empty())
            s.kpp = certificate.kpp;
        // Comes after the INN is filled, because the name is taken only when the certificate's INN
        // equals the account's. An account entered with INN 111 does not get the name from a
        // certificate for 222; an account whose INN was blank has just received the certificate's.
        if (s.orgName.empty()) {
            const edo::CertificateRequisites requisites = edo::requisitesFromCertificate(certificate);
            if (requisites.ok && requisites.inn == s.inn)
                s.orgName = requisites.name;
        }
    }
    edo::PartyInfo& organisation = service_->config().ourOrganization;
    // All three must be empty before any is filled. With only the KPP entered nothing is taken, so
    // details of two organisations are not mixed.
    if (organisation.inn.empty() && organisation.kpp.empty() && organisation.name.empty()) {
        if (!certificate.inn.empty())
            organisation.inn = certificate.inn;
        if (!certificate.kpp.empty())
            organisation.kpp = certificate.kpp;
        if (!certificate.organization.empty())
            organisation.name = certificate.organization;
    }
}

} // namespace brevanta::app
