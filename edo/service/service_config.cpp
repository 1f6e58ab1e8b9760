/*
 * Keeps an operator session's login state after failures: schedules the next retry time, or
 * discards a token that is refused.
 */
#include "edo/service/service_config.h"

#include <algorithm>

#include "edo/core/dates.h"

namespace edo {

void OperatorSession::backOff() {
    loggedIn = false;
    // Successive failures wait 60, 120, 240, 480, then 900 seconds.
    backoffSeconds = backoffSeconds <= 0 ? 60 : std::min(backoffSeconds * 2, 900);
    retryAt = now() + backoffSeconds;
}

bool OperatorSession::dropTokenIfRefused(const OpStatus& status) {
    if (status.code != CodeLoginRefused && status.code != CodeSessionExpired)
        return false;
    token = SessionToken{};
    loggedIn = false;
    return true;
}

} // namespace edo
