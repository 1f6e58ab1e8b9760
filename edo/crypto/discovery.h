#pragma once
// Provider discovery and the table of known token libraries.
#include <string>
#include <vector>

#include "edo/crypto/crypto_provider.h"

namespace edo {

struct Pkcs11Library {
    std::string vendor;
    std::string product; // also the title of the provider made from the row
    std::string library; // absolute path of the module
    bool found = false;  // a regular file exists at that path
};

// The known token products, each in its vendor's usual install folders; tests
// may append rows with setExtraPkcs11Libraries. `found` is evaluated afresh.
std::vector<Pkcs11Library> knownPkcs11Libraries();

// Test seam: rows appended after the known ones (vendor, product, library).
void setExtraPkcs11Libraries(std::vector<Pkcs11Library> rows);

} // namespace edo
