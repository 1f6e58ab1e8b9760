#pragma once
// Result record of every provider, catalog, parser, writer, database and
// service call: code 0 means success; the message is a complete Russian
// sentence for the user, the detail is technical text.
#include <cstdint>
#include <string>

namespace edo {

struct OpStatus {
    int32_t code = 0;
    std::string message;
    std::string detail;

    bool ok() const { return code == 0; }
    void clear() {
        code = 0;
        message.clear();
        detail.clear();
    }
};

inline void setStatus(OpStatus& status, int32_t code, std::string message, std::string detail) {
    status.code = code;
    status.message = std::move(message);
    status.detail = std::move(detail);
}

} // namespace edo
