// Operator sessions: when a stored token still counts, manual-token and
// certificate logins, the silent attempt that only marks a login as needed,
// the account check and write-back after a login, and the interactive
// connection of every account.
#include "edo/core/dates.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"

namespace edo {

namespace {

// A logged-in session keeps its token while it is empty, has no expiry or
// has not expired yet.
bool tokenStillValid(const SessionToken& token) {
    // The comparison is strict: with expiresAt 1000 a token still counts at 999 and is refused at
    // 1000.
    return token.token.empty() || token.expiresAt <= 0 || now() < token.expiresAt;
}

std::string operatorPrefix(const OperatorSession& session) {
    return "Оператор «" + session.account.label() + "»";
}

} // namespace

// Signs the session in unless it already holds a usable login. A failure comes back as false,
// usually with the reason in status. The interactive flag matters only on the certificate route:
// without it that route stops before the provider is unlocked, while a manual token or a folder is
// tried either way.
bool EdoService::ensureLogin(OperatorSession& session, OpStatus& status, bool interactive) {
    status.clear();
    if (!session.op)
        return false;
    // Both conditions are needed: an empty token passes tokenStillValid, so a session that never
    // logged in is told apart only by loggedIn.
    if (session.loggedIn && tokenStillValid(session.token))
        return true;
    const std::string label = session.account.label();
    if (!session.op->isConfigured()) {
        setStatus(status, CodeNotOffered,
                  "Оператор «" + label + "» не настроен: укажите учётные данные или папку обмена.", "");
        return false;
    }
    const OperatorCatalogEntry& kind = findOperatorKind(session.account.kind);
    // Only a kind that needs the API and has no apiKey goes on to the certificate; a filled apiKey
    // is enough to skip it.
    if (!kind.needsApi || !session.account.settings.apiKey.empty()) {
        // The manual token or the folder needs neither a certificate nor a PIN.
        session.token = session.op->login("", makeTestProvider(), status);
    } else {
        // The certificate set on the account wins; the signature profile found for the session
        // only fills the gap.
        std::string thumbprint = session.account.settings.cert;
        if (thumbprint.empty()) {
            if (const auto entry = signatureForSession(session))
                thumbprint = entry->cert;
        }
        CertificateInfo certificate;
        std::shared_ptr<ICryptoProvider> provider;
        // Looked up before the interactive check, so a silent attempt also reports a missing
        // certificate as such and leaves needsLogin as it was.
        if (!findCertificate(thumbprint, certificate, provider)) {
            setStatus(status, CodeNoCertificate,
                      "Для входа к оператору «" + label +
                          "» нужен сертификат: выберите его в настройках, раздел «Подписи».",
                      "");
            return false;
        }
        // A background attempt has to end here, because the unlock below may ask for a PIN. The
        // flag is what accountsNeedingLogin reads, and fetchRange uses it to avoid repeating the
        // same notice.
        if (!interactive) {
            session.needsLogin = true;
            setStatus(
                status, CodeSessionExpired,
                "Оператор «" + label +
                    "»: нужен вход по сертификату. Нажмите «Подключиться» — носитель спросит PIN один раз "
                    "за сеанс.",
                "");
            return false;
        }
        if (!provider->unlock(certificate.thumbprint, pinCallbackFor(signInPurpose(label), certificate),
                              status))
            return false;
        session.token = session.op->login(certificate.thumbprint, provider, status);
    }
    // Success is judged by the status code and not by the token, so a login that returns an empty
    // token still counts.
    session.loggedIn = status.code == 0;
    if (session.loggedIn) {
        session.backoffSeconds = 0;
        session.retryAt = 0;
        session.needsLogin = false;
        // The check has a status of its own: its failure is only notified, and the login stands.
        OpStatus check;
        session.op->checkAccount(check);
        if (check.code != 0)
            notify(operatorPrefix(session) + ": ", check);
        // Called after checkAccount, so that the settings copied are the ones in force once the
        // check is done.
        syncAccountBack(session);
    }
    return session.loggedIn;
}

// One successful login is enough for true. With three enabled accounts of which two fail, both
// failures are notified, yet the result is true and status stays clear; status carries a failure
// only when no account connected.
bool EdoService::connectOperators(OpStatus& status) {
    status.clear();
    if (sessions_.empty())
        rebuildOperators();
    int connected = 0;
    OpStatus lastFailure;
    for (const auto& session : sessions_) {
        if (!session->account.enabled)
            continue;
        // Cleared before the attempt, so that even a failed sign-in leaves no old pause in the way
        // of the next fetchRange.
        session->backoffSeconds = 0;
        session->retryAt = 0;
        // «Подключиться» always signs in anew: a token the operator stopped
        // taking (revoked, or pasted and withdrawn) may still look valid here.
        session->token = SessionToken{};
        session->loggedIn = false;
        OpStatus attempt;
        if (ensureLogin(*session, attempt, true)) {
            const std::string mode = session->op ? session->op->loginModeText() : std::string();
            say(operatorPrefix(*session) + ": подключено" +
                (mode.empty() ? std::string() : " (" + mode + ")") + ".");
            ++connected;
        } else {
            // Each failure replaces the one before, so the caller gets the last; the earlier ones
            // reach the user through notify.
            lastFailure = attempt;
            notify(operatorPrefix(*session) + ": ", attempt);
        }
    }
    if (connected > 0)
        return true;
    if (lastFailure.code != 0) {
        status = lastFailure;
        return false;
    }
    setStatus(status, CodeNotOffered, "Ни одно подключение к ЭДО не включено.", "");
    return false;
}

// The flag is raised by a silent ensureLogin and lowered by a successful login or listing. A
// disabled account may still carry it, hence the check of enabled.
std::vector<std::string> EdoService::accountsNeedingLogin() const {
    std::vector<std::string> labels;
    for (const auto& session : sessions_) {
        if (session->account.enabled && session->needsLogin)
            labels.push_back(session->account.label());
    }
    return labels;
}

// Sessions hold their own account data, so the settings are copied by account id into both the
// working list and the configuration. Only memory changes here.
void EdoService::syncAccountBack(const OperatorSession& session) {
    const OperatorSettings& learned = session.account.settings;
    auto copyInto = [&](std::vector<OperatorAccount>& list) {
        for (OperatorAccount& account : list) {
            if (account.id != session.account.id)
                continue;
            account.settings.boxId = learned.boxId;
            account.settings.subscriber = learned.subscriber;
            // An empty edoId leaves the configured one in place, whereas the other fields are
            // overwritten even with empty values.
            if (!learned.edoId.empty())
                account.settings.edoId = learned.edoId;
            account.settings.inn = learned.inn;
            account.settings.kpp = learned.kpp;
        }
    };
    copyInto(accounts_);
    copyInto(config_.accounts);
}

// An empty accountId takes the first enabled session that has an operator. No login is attempted,
// so the info may describe a connection not yet signed in.
std::optional<OperatorInfo> EdoService::connectionInfo(const std::string& accountId) {
    if (sessions_.empty())
        rebuildOperators();
    for (const auto& session : sessions_) {
        if (session->account.enabled && session->op &&
            (accountId.empty() || session->account.id == accountId))
            return session->op->info();
    }
    return std::nullopt;
}

// Returns a session ready for requests, signing in when needed. The session stays owned by
// sessions_, so the caller must not delete the pointer or keep it once that list is rebuilt.
OperatorSession* EdoService::sessionFor(const std::string& accountId, OpStatus& status) {
    status.clear();
    if (sessions_.empty())
        rebuildOperators();
    OperatorSession* found = nullptr;
    for (const auto& session : sessions_) {
        if (!session->account.enabled || !session->op)
            continue;
        if (accountId.empty() || session->account.id == accountId) {
            found = session.get();
            break;
        }
    }
    if (!found) {
        setStatus(status, CodeNotOffered,
                  accountId.empty() ? "Не настроено ни одного подключения к оператору ЭДО."
                                    : "Подключение к оператору не найдено или выключено.",
                  accountId);
        return nullptr;
    }
    const SessionToken& token = found->token;
    // The exact opposite of tokenStillValid; the two must change together, or ensureLogin would
    // hand back a token refused here.
    const bool expired = !token.token.empty() && token.expiresAt > 0 && now() >= token.expiresAt;
    if (found->loggedIn && !expired)
        return found;
    found->retryAt = 0;
    // Always interactive, so a call may bring up the PIN request; on failure status holds what
    // ensureLogin reported.
    return ensureLogin(*found, status, true) ? found : nullptr;
}

} // namespace edo
