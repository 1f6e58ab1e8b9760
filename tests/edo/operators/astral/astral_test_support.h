#pragma once
// The Astral tests' set-up: the stand-in on a loopback HTTPS port with a CA
// made for the test, account settings that reach it under the base path
// "/astral", the operator over them (short waits for signing requests), and
// a provider that signs by putting "SIG:" in front of the data.
#include <gtest/gtest.h>

#include <memory>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "tests/edo/service/service_test_support.h"
#include "tests/fakes/login_challenges.h"
#include "tests/standins/astral/astral_standin.h"

namespace astral_test {

using edo::testing::AstralStandin;
using Reply = AstralStandin::Reply;

inline const std::string kOwnInn = "7712345678";
inline const std::string kOwnBox = "ab-own";
inline const std::string kOwnGid = "2AE-OWN-0001";
inline const int64_t kNow = 1709294400; // 2024-03-01T12:00:00Z

class AstralTest : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return kNow; });
        server = std::make_unique<AstralStandin>(dir.path().string());
        ASSERT_TRUE(server->running());
        server->abonents = {{kOwnBox, kOwnGid, "ООО «Мы»", "Общество «Мы»", kOwnInn, "771201001"}};
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.tls = true;
        settings.basePath = "/astral";
        settings.cert = "CERT-1";
        settings.inn = kOwnInn;
        op = std::make_unique<edo::AstralEdoOperator>(&settings);
        op->pollAttempts = 3;
        op->pollIntervalMs = 5;
        provider = edo::testing::FakeProvider::prefixing();
    }
    void TearDown() override {
        op.reset();
        server.reset();
        edo::setAstralTimeouts({});
        edo::setClock({});
    }

    // Signs in with the certificate; the stand-in issues "acc-1" first.
    void login() {
        edo::OpStatus status;
        const edo::SessionToken token = op->login("CERT-1", provider, status);
        ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
        ASSERT_FALSE(token.token.empty());
        server->clearRequests();
    }
    std::vector<AstralStandin::Request> sent(const std::string& method, const std::string& prefix) const {
        return server->requests(method, prefix);
    }
    size_t count(const std::string& method, const std::string& prefix) const {
        return sent(method, prefix).size();
    }

    edo::testing::TempDir dir;
    std::unique_ptr<AstralStandin> server;
    edo::OperatorSettings settings;
    std::unique_ptr<edo::AstralEdoOperator> op;
    std::shared_ptr<edo::testing::FakeProvider> provider;
};

} // namespace astral_test
