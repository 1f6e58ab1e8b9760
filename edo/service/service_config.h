#pragma once
// The service configuration that the EDO controller fills from and saves to
// "edo-config.json", and the live connection record of one operator account.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/core/records.h"

namespace edo {

// Receives one complete user text per notice.
using MessageCallback = std::function<void(const std::string& text)>;

// The 1C exchange block.
struct ExchangeSettings {
    bool enabled = false;
    std::string base = "bp30-main";
    std::string exchangeFolder;
    std::string organizationRef;
    std::string warehouseRef;
    bool post = false;
};

struct EdoServiceConfig {
    std::vector<OperatorAccount> accounts;
    std::vector<SignatureEntry> signatures;
    ExchangeSettings exchange;
    PartyInfo ourOrganization;
    std::string providerId;
    std::string certificate;
    std::string signer;
    std::string position = "Кладовщик";
    std::string powerOfAttorney;
    std::string legacyIncomingFolder;
    std::string legacyOutgoingFolder;
    std::string auditUser = "кассир";
};

// One live connection per operator account. Its operator keeps a pointer to
// account.settings, so a session is allocated on its own and never moves.
struct OperatorSession {
    OperatorAccount account;
    std::shared_ptr<IEdoOperator> op;
    SessionToken token;
    bool loggedIn = false;
    bool needsLogin = false;
    int64_t retryAt = 0;
    int backoffSeconds = 0;

    // Records a failure: the wait is 60 s, then doubled up to 900 s.
    void backOff();
    // An operator call that ended with code 10 (login refused) or 11
    // (session expired) says the token is no longer taken: it is dropped and
    // the session counts as logged out, so the next call or poll signs in
    // again. True when it was dropped.
    bool dropTokenIfRefused(const OpStatus& status);
};

// Drops the session's token when the operation it watches ends with code
// 10 or 11 (see dropTokenIfRefused); placed after the session of an action
// is chosen.
class RefusedTokenWatch {
public:
    RefusedTokenWatch(OperatorSession* session, const OpStatus& status)
        : session_(session), status_(status) {}
    ~RefusedTokenWatch() {
        if (session_)
            session_->dropTokenIfRefused(status_);
    }
    RefusedTokenWatch(const RefusedTokenWatch&) = delete;
    RefusedTokenWatch& operator=(const RefusedTokenWatch&) = delete;

private:
    OperatorSession* session_;
    const OpStatus& status_;
};

} // namespace edo
