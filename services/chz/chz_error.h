#pragma once
// The one failure the True API client throws: a message for the user, the
// HTTP status of a refused reply (-1 when no reply came, 0 for every other
// failure) and the raw body of a refused reply. The message goes to the log
// and the screen, so it passes the program's one secret mask when it is
// made; the raw body stays for the code that reads it.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brevanta::services::chz {

class ChzError : public std::runtime_error {
public:
    ChzError(const std::string& message, int32_t code = 0, std::string body = {});

    int32_t code = 0;
    std::string body;
};

} // namespace brevanta::services::chz
