#include "tests/standins/edolite/trusted_standin.h"

#include "edo/net/http_client.h"

namespace edo::testing {

TrustedStandin::TrustedStandin(const std::string& folder) : TrustedStandin(makeTestCa(folder, "main")) {}

// The base class is built first, so it reads the paths before `made` is moved into `ca`.
TrustedStandin::TrustedStandin(TestCa made)
    : EdoLiteStandin(made.serverCertPath, made.serverKeyPath), ca(std::move(made)) {
    net::setTrustedCaFile(ca.caCertPath);
}

TrustedStandin::~TrustedStandin() {
    net::setTrustedCaFile("");
}

} // namespace edo::testing
