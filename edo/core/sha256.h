#pragma once
// SHA-256 (FIPS 180-4), used to check downloaded update packages.
#include <cstddef>
#include <cstdint>
#include <string>

namespace edo {

// Digest of the whole byte string as 64 lower-case hex digits.
std::string sha256(const std::string& data);

// Incremental form for data that arrives in pieces (files read in blocks).
class Sha256 {
public:
    // Auto uses the processor's SHA instructions when it has them; Portable
    // always the plain code (tests compare the two).
    enum class Engine { Auto, Portable };

    explicit Sha256(Engine engine = Engine::Auto);
    void update(const void* data, size_t size);
    std::string finishHex(); // the object must not be used afterwards

private:
    void (*compress_)(uint32_t*, const unsigned char*, size_t);
    uint32_t state_[8];
    uint64_t length_ = 0;
    unsigned char buffer_[64];
    size_t buffered_ = 0;
};

} // namespace edo
