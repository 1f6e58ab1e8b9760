#pragma once
// Shared set-up of the EDO Lite operator tests: a loopback HTTPS stand-in
// with a CA made at test time, an account pointing at it, a signing stub and
// small readers of fixtures and logged requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/edolite/edolite_operator.h"
#include "edo/operators/operator_helpers.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace edolite_test {

using edo::EdoLiteOperator;
using edo::testing::EdoLiteStandin;
using Reply = EdoLiteStandin::Reply;

// Signs by prefixing "SIG:" to the data; fails with the code set, as a
// cancelled PIN or a broken key would.
class SigningStub : public edo::ICryptoProvider {
public:
    std::string id() const override { return "stub"; }
    std::string title() const override { return "stub"; }
    bool available() const override { return true; }
    std::vector<edo::CertificateInfo> certificates(edo::OpStatus& status) override {
        status.clear();
        return {};
    }
    bool unlock(const std::string&, edo::PinCallback, edo::OpStatus& status) override {
        status.clear();
        return true;
    }
    std::vector<uint8_t> signDetached(const std::string& t, const std::vector<uint8_t>& d,
                                      edo::OpStatus& s) override {
        return sign(t, d, s);
    }
    std::vector<uint8_t> signAttached(const std::string& t, const std::vector<uint8_t>& d,
                                      edo::OpStatus& s) override {
        return sign(t, d, s);
    }
    edo::VerifyResult verify(const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                             edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::vector<uint8_t> decrypt(const std::string&, const std::vector<uint8_t>&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }

    int failCode = 0;
    int calls = 0;
    std::vector<std::string> signedTexts;

private:
    std::vector<uint8_t> sign(const std::string&, const std::vector<uint8_t>& data, edo::OpStatus& status) {
        status.clear();
        ++calls;
        if (failCode != 0) {
            edo::setStatus(status, failCode, "Подписание отменено: PIN не введён.", "");
            return {};
        }
        signedTexts.emplace_back(data.begin(), data.end());
        std::vector<uint8_t> out{'S', 'I', 'G', ':'};
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

inline std::string fixture(const std::string& name) {
    const char* root = std::getenv("EDO_FIXTURES");
    const std::string path = std::string(root ? root : "tests/fixtures") + "/edolite/" + name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string textOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class EdoLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "edolite-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ca = edo::testing::makeTestCa(dir.string(), "main");
        ASSERT_FALSE(ca.caCertPath.empty());
        server = std::make_unique<EdoLiteStandin>(ca.serverCertPath, ca.serverKeyPath);
        ASSERT_TRUE(server->running());
        edo::setTrustedCaFile(ca.caCertPath);
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.tls = true;
        settings.cert = "AB12";
        op = std::make_unique<EdoLiteOperator>(&settings);
        provider = std::make_shared<SigningStub>();
    }
    void TearDown() override {
        op.reset();
        server.reset();
        edo::setTrustedCaFile("");
        edo::setClock({});
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A session as a successful login leaves it.
    void loggedIn(const std::string& cabinet = "cab-token") {
        op->sessionToken = "true-token";
        op->sessionExpiresAt = 0;
        op->cabinetToken = cabinet;
    }

    std::filesystem::path dir;
    edo::testing::TestCa ca;
    std::unique_ptr<EdoLiteStandin> server;
    edo::OperatorSettings settings;
    std::unique_ptr<EdoLiteOperator> op;
    std::shared_ptr<SigningStub> provider;
};

} // namespace edolite_test
