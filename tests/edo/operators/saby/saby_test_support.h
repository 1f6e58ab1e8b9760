#pragma once
// Shared set-up of the Saby connection tests: a loopback HTTPS stand-in of
// Saby with a CA made at test time, a password account pointing at it, the
// operator object itself, and readers of the logged calls.
#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/text.h"
#include "edo/net/http_client.h"
#include "edo/operators/saby/saby_internal.h"
#include "tests/edo/crypto/crypto_test_support.h"
#include "tests/standins/saby/saby_standin.h"

namespace saby_test {

using edo::JsonValue;
using edo::SabyEdoOperator;
using edo::testing::SabyStandin;
using Reply = SabyStandin::Reply;
using edo::testing::TempDir;
namespace build = edo::testing::saby;

inline JsonValue json(const std::string& text) {
    std::string error;
    JsonValue value = edo::parseJson(text, &error);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return value;
}

inline std::string textOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The keys of an object, in order.
inline std::vector<std::string> keysOf(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const edo::JsonMember& member : object.members())
        keys.push_back(member.key);
    return keys;
}

// The moment the tests stand at: 05.03.2024 14.07.09 in Moscow.
constexpr int64_t kNow = 1709636829;

class SabyTest : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return kNow; });
        ca = edo::testing::makeTestCa(dir.path(), "saby");
        ASSERT_FALSE(ca.caCertPath.empty());
        saby = std::make_unique<SabyStandin>(&ca);
        ASSERT_TRUE(saby->running());
        edo::net::setTrustedCaFile(ca.caCertPath);
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = saby->port();
        settings.tls = true;
        settings.basePath.clear();
        settings.login = "robot";
        settings.apiKey = "пароль-робота";
        op = std::make_unique<SabyEdoOperator>(&settings);
    }
    void TearDown() override {
        op.reset();
        saby.reset();
        edo::net::setTrustedCaFile("");
        edo::setClock({});
    }

    // Logs in by password; the session is then the stand-in's.
    void connect() {
        edo::OpStatus status;
        op->login({}, edo::makeTestProvider(), status);
        ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
        saby->clearCalls();
    }

    // The methods called, in order.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : saby->calls())
            names.push_back(call.method);
        return names;
    }

    TempDir dir;
    edo::testing::TestCa ca;
    std::unique_ptr<SabyStandin> saby;
    edo::OperatorSettings settings;
    std::unique_ptr<SabyEdoOperator> op;
};

// Logged in by password before the test starts.
class SabyConnected : public SabyTest {
protected:
    void SetUp() override {
        SabyTest::SetUp();
        connect();
    }
};

} // namespace saby_test
