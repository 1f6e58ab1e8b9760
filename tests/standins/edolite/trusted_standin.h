#pragma once
// A TLS stand-in whose server certificate comes from a CA made for the test;
// the program's HTTP client trusts that CA for as long as the stand-in lives
// and the system's store again afterwards.
#include <string>

#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace edo::testing {

class TrustedStandin : public EdoLiteStandin {
public:
    // The CA's files are written into `folder`.
    explicit TrustedStandin(const std::string& folder);
    // Serves under a CA made by the caller. The program trusts one CA file
    // at a time, so stand-ins alive at once must share their CA.
    explicit TrustedStandin(TestCa ca);
    ~TrustedStandin();

    const TestCa ca;
};

} // namespace edo::testing
