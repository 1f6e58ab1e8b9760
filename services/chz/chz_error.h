#pragma once
// The one failure the True API client throws: a message for the user, the
// HTTP status of a refused reply (-1 when no reply came, 0 for every other
// failure) and the raw body of a refused reply.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brevanta::services::chz {

class ChzError : public std::runtime_error {
public:
    ChzError(const std::string& message, int32_t code = 0, std::string body = {})
        : std::runtime_error(message), code(code), body(std::move(body)) {}

    int32_t code = 0;
    std::string body;
};

} // namespace brevanta::services::chz
