/*
 * Builds the client's exception, masking the message before the base class stores it; the body is
 * kept unmasked.
 */
#include "services/chz/chz_error.h"

#include "edo/net/http_client.h"

namespace brevanta::services::chz {

ChzError::ChzError(const std::string& message, int32_t code, std::string body)
    : std::runtime_error(edo::net::maskSecrets(message)), code(code), body(std::move(body)) {}

} // namespace brevanta::services::chz
