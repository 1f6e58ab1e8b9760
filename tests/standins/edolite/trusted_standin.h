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
    ~TrustedStandin();

    const TestCa ca;

private:
    explicit TrustedStandin(TestCa ca);
};

} // namespace edo::testing
