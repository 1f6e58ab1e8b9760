#pragma once
// The signing-provider interface: every certificate list, key opening,
// signature, check and decryption goes through it. Implementations are local
// to their source units and reached through the factories below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/core/op_status.h"
#include "edo/core/records.h"

namespace edo {

// Receives the prompt; returns false when the user cancels, or true with the
// PIN written into the second argument.
using PinCallback = std::function<bool(const std::string& prompt, std::string& pin)>;

struct VerifyResult {
    bool valid = false;
    CertificateInfo signer;
    int64_t signingTime = 0;
    std::string note;
};

class ICryptoProvider {
public:
    virtual ~ICryptoProvider() = default;
    virtual std::string id() const = 0;
    virtual std::string title() const = 0;
    virtual bool available() const = 0;
    virtual std::vector<CertificateInfo> certificates(OpStatus& status) = 0;
    virtual bool unlock(const std::string& thumbprint, PinCallback pin, OpStatus& status) = 0;
    virtual std::vector<uint8_t> signDetached(const std::string& thumbprint, const std::vector<uint8_t>& data,
                                              OpStatus& status) = 0;
    virtual std::vector<uint8_t> signAttached(const std::string& thumbprint, const std::vector<uint8_t>& data,
                                              OpStatus& status) = 0;
    virtual VerifyResult verify(const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature,
                                OpStatus& status) = 0;
    virtual std::vector<uint8_t> decrypt(const std::string& thumbprint, const std::vector<uint8_t>& envelope,
                                         OpStatus& status) = 0;
};

using CryptoProviderPtr = std::shared_ptr<ICryptoProvider>;

// The built-in provider without cryptographic means (placeholder signatures).
std::shared_ptr<ICryptoProvider> makeTestProvider();

// The provider over the user's personal certificate store.
std::shared_ptr<ICryptoProvider> makeCapiProvider();

// One provider per usable token product, after the store provider.
std::vector<std::shared_ptr<ICryptoProvider>> discoverCryptoProviders();

} // namespace edo
