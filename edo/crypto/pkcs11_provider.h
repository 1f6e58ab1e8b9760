#pragma once
// Factory of the PKCS#11 token provider; the class itself is local to its unit.
#include <memory>
#include <string>

#include "edo/crypto/crypto_provider.h"

namespace edo {

// A provider over the token library at the absolute path `library`, titled
// with the product name. It never fails; the outcome shows in `available`.
std::shared_ptr<ICryptoProvider> makePkcs11Provider(const std::string& library, const std::string& title);

} // namespace edo
