#pragma once
// A certificate authority made at test time and one server certificate it
// issues for 127.0.0.1 and localhost, written as PEM files into a folder.
#include <string>

namespace edo::testing {

struct TestCa {
    std::string caCertPath;
    std::string serverCertPath;
    std::string serverKeyPath;
};

// Files are named after `name` inside `folder`; an empty result path means failure.
TestCa makeTestCa(const std::string& folder, const std::string& name);

} // namespace edo::testing
