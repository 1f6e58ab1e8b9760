#include "edo/service/edo_service.h"

#include "edo/core/local_database.h"
#include "edo/core/local_item_catalog.h"
#include "edo/core/status_words.h"
#include "edo/core/trace.h"
#include "edo/service/archive_sink.h"
#include "edo/service/operator_factory.h"
#include "edo/service/reconciliation.h"
#include "edo/service/service_internal.h"

namespace edo {

EdoService::EdoService(const std::string& databasePath) : databasePath_(databasePath) {
    trace("EdoService: открываю базу " + databasePath);
    database_ = std::make_unique<LocalDatabase>(databasePath);
    if (database_->isOpen()) {
        trace("EdoService: база открыта");
        trace("EdoService: создаю схему");
        database_->createSchema();
        trace("EdoService: схема готова");
        const int repaired = database_->repairStatuses();
        if (repaired > 0)
            trace("EdoService: статус подписи возвращён документам: " + std::to_string(repaired));
    } else {
        trace("EdoService: базу открыть НЕ удалось: " + database_->lastError());
    }
    trace("EdoService: LocalItemCatalog");
    itemCatalog_ = std::make_shared<LocalItemCatalog>(database_.get());
    trace("EdoService: ArchiveSink");
    sinks_.push_back(std::make_shared<ArchiveSink>(database_.get()));
    trace("EdoService: опрос криптопровайдеров");
    refreshProviders();
    trace("EdoService: готов");
}

EdoService::~EdoService() = default;

void EdoService::refreshProviders() {
    trace("refreshProviders: discoverCryptoProviders()");
    providers_ = discoverCryptoProviders();
    trace("refreshProviders: найдено провайдеров: " + std::to_string(providers_.size()));
    trace("refreshProviders: makeTestProvider()");
    providers_.push_back(makeTestProvider());
    trace("refreshProviders: готово");
}

void EdoService::rebuildOperators() {
    sessions_.clear();
    normalizeSignatures();
    accounts_ = config_.accounts;
    if (accounts_.empty()) {
        OperatorAccount account;
        if (!config_.legacyIncomingFolder.empty() || !config_.legacyOutgoingFolder.empty()) {
            account.id = "folder";
            account.kind = "folder";
            account.title = "Папка обмена (устарело)";
            account.incoming = config_.legacyIncomingFolder;
            account.outgoing = config_.legacyOutgoingFolder;
        } else {
            const OperatorCatalogEntry& first = operatorCatalog().front();
            account.id = "operator-1";
            account.kind = first.id;
            account.title = first.title;
            account.settings.host = first.defaultHost;
            account.settings.basePath = first.basePath;
            account.enabled = false;
        }
        accounts_.push_back(account);
        config_.accounts = accounts_;
    }
    for (const OperatorAccount& account : accounts_) {
        auto session = std::make_unique<OperatorSession>();
        session->account = account;
        if (session->account.settings.cert.empty()) {
            if (const auto entry = signatureForSession(*session))
                session->account.settings.cert = entry->cert;
        }
        // A connection whose secret could not be read is not used: a login
        // without it would be another login, or none.
        if (session->account.settings.secretUnavailable)
            session->account.enabled = false;
        session->account.settings.enabled = session->account.enabled;
        // The operator keeps a pointer into session->account, which never moves.
        session->op = makeOperator(session->account);
        sessions_.push_back(std::move(session));
    }
}

void EdoService::normalizeSignatures() {
    std::vector<SignatureEntry>& entries = config_.signatures;
    if (entries.empty() && (!config_.certificate.empty() || !config_.signer.empty())) {
        SignatureEntry entry;
        entry.id = "sign-1";
        entry.cert = config_.certificate;
        entry.signer = config_.signer;
        entry.position = config_.position;
        entry.poa = config_.powerOfAttorney;
        entries.push_back(entry);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id.empty())
            entries[i].id = "sign-" + std::to_string(i + 1);
        if (entries[i].position.empty())
            entries[i].position = "Кладовщик";
    }
    config_.certificate.clear();
    for (const SignatureEntry& entry : entries) {
        if (!entry.cert.empty() && entry.operatorId.empty()) {
            config_.certificate = entry.cert;
            return;
        }
    }
    for (const SignatureEntry& entry : entries) {
        if (!entry.cert.empty()) {
            config_.certificate = entry.cert;
            return;
        }
    }
}

void EdoService::notify(const std::string& prefix, const OpStatus& status) {
    if (!onMessage)
        return;
    // A message that names its operator already is not named twice.
    std::string name = prefix;
    while (!name.empty() && (name.back() == ' ' || name.back() == ':'))
        name.pop_back();
    const bool named = !name.empty() && status.message.compare(0, name.size(), name) == 0;
    std::string text = named ? status.message : prefix + status.message;
    if (!status.detail.empty())
        text += " [" + status.detail + "]";
    onMessage(text);
}

void EdoService::say(const std::string& text) {
    if (onMessage)
        onMessage(text);
}

bool storedBeforeSending(bool written, const LocalDatabase& database, const std::string& what,
                         OpStatus& status) {
    if (written)
        return true;
    setStatus(status, CodeNotPossible,
              "Не удалось записать в базу программы " + what +
                  ". Ничего не отправлено — повторите, когда база станет доступна.",
              database.lastError());
    return false;
}

void noteUnrecorded(bool written, const std::string& what, std::vector<std::string>& missed) {
    if (!written)
        missed.push_back(what);
}

void reportUnrecorded(EdoService& service, const std::string& prefix, const std::string& done,
                      const std::vector<std::string>& missed, const std::string& advice,
                      const std::string& detail) {
    if (missed.empty())
        return;
    std::string list;
    for (const std::string& what : missed)
        list += (list.empty() ? "" : ", ") + what;
    OpStatus status;
    setStatus(status, CodeNotPossible,
              done + ", но в базу программы не записано: " + list + "." +
                  (advice.empty() ? "" : " " + advice),
              !detail.empty()      ? detail
              : service.database() ? service.database()->lastError()
                                   : std::string());
    service.notify(prefix, status);
}

std::optional<SignatureEntry> EdoService::signatureForSession(const OperatorSession& session) const {
    if (const SignatureEntry* entry = signatureForAccount(session.account.id))
        return *entry;
    return std::nullopt;
}

PartyInfo EdoService::organizationFor(const std::string& accountId) const {
    PartyInfo organization = config_.ourOrganization;
    if (accountId.empty())
        return organization;
    for (const OperatorAccount& account : config_.accounts) {
        if (account.id != accountId)
            continue;
        const OperatorSettings& s = account.settings;
        if (s.inn.empty())
            return organization;
        const std::string name = !s.orgName.empty() ? s.orgName : s.subscriber;
        if (s.inn != organization.inn) {
            PartyInfo own;
            own.inn = s.inn;
            own.kpp = s.kpp;
            own.name = name;
            own.edoId = s.boxId;
            return own;
        }
        if (organization.kpp.empty())
            organization.kpp = s.kpp;
        if (organization.name.empty())
            organization.name = name;
        return organization;
    }
    return organization;
}

std::string EdoService::ourBoxId(int64_t documentId) const {
    std::string accountId;
    if (database_ && documentId > 0) {
        if (const auto document = database_->document(documentId))
            accountId = document->operatorId;
    }
    if (sessions_.empty())
        return {};
    for (const auto& session : sessions_) {
        if (session->account.id == accountId)
            return session->account.settings.boxId;
    }
    for (const auto& session : sessions_) {
        if (!session->account.settings.boxId.empty())
            return session->account.settings.boxId;
    }
    return {};
}

std::string EdoService::accountTitle(const std::string& accountId) const {
    const std::vector<OperatorAccount>& list = accounts_.empty() ? config_.accounts : accounts_;
    for (const OperatorAccount& account : list) {
        if (account.id == accountId)
            return account.title.empty() ? account.id : account.title;
    }
    return accountId;
}

IEdoOperator* EdoService::operatorOfAccount(const std::string& accountId) const {
    for (const auto& session : sessions_) {
        if (session->account.id == accountId)
            return session->op.get();
    }
    return nullptr;
}

std::string EdoService::operatorDocId(int64_t documentId) const {
    if (database_ && documentId > 0) {
        const auto document = database_->document(documentId);
        if (document && !document->operatorDocId.empty())
            return document->operatorDocId;
    }
    return std::to_string(documentId);
}

std::string EdoService::documentAccount() const {
    if (openDocumentId_ <= 0 || !database_)
        return {};
    const auto document = database_->document(openDocumentId_);
    return document ? document->operatorId : std::string();
}

bool EdoService::hasUnsentTitle(int64_t documentId) const {
    if (documentId <= 0 || !database_)
        return false;
    const auto document = database_->document(documentId);
    // A refused or cancelled document must never get its earlier acceptance
    // sent after all.
    if (!document || isFinalStatus(document->status))
        return false;
    return !database_->signature(documentId, titleRoleName(ReplyBuyerTitle)).empty();
}

bool EdoService::databaseReady(OpStatus& status) const {
    if (database_ && database_->isOpen())
        return true;
    setStatus(status, CodeNotPossible,
              "База документов программы не открылась: " + databasePath_ +
                  ". Файл оставлен как есть; работа с документами недоступна, пока его не восстановят.",
              database_ ? database_->lastError() : std::string());
    return false;
}

} // namespace edo
