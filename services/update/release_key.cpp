#include "services/update/update_check.h"

// Set by the build from its release key option; checked there to be empty or
// 64 hexadecimal digits.
#ifndef EDO_RELEASE_KEY_HEX
#define EDO_RELEASE_KEY_HEX ""
#endif

namespace brevanta::services::update {

std::string releaseKeyHex() {
    return EDO_RELEASE_KEY_HEX;
}

} // namespace brevanta::services::update
