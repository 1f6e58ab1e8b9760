/*
 * Writes random bytes as hexadecimal text, taken from a replaceable source when one is set and
 * from getrandom otherwise. That source is shared by the whole process, and both public functions
 * hold sourceMutex while they touch it.
 */
#include "edo/core/random.h"

#include <cerrno>
#include <mutex>
#include <sys/random.h>
#include <vector>

namespace edo {

namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::string(size_t)>& sourceSlot() {
    static std::function<std::string(size_t)> source;
    return source;
}

} // namespace

void setRandomHexSource(std::function<std::string(size_t count)> source) {
    std::lock_guard<std::mutex> lock(sourceMutex());
    sourceSlot() = std::move(source);
}

std::string randomHex(size_t count) {
    {
        std::lock_guard<std::mutex> lock(sourceMutex());
        // The source runs with the mutex held, so it must not call either public function itself.
        if (sourceSlot())
            return sourceSlot()(count);
    }
    std::vector<unsigned char> bytes(count);
    size_t got = 0;
    while (got < count) {
        // getrandom may deliver fewer bytes than asked; the next round requests the rest.
        const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (const unsigned char byte : bytes) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

} // namespace edo
