#pragma once
// Shared set-up of the EDO Lite operator tests: a loopback HTTPS stand-in
// with a CA made at test time, an account pointing at it, the fake provider
// signing with a "SIG:" prefix, and small readers of fixtures and logged
// requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/net/http_client.h"
#include "edo/operators/edolite/edolite_internal.h"
#include "tests/fakes/fake_provider.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace edolite_test {

using edo::EdoLiteOperator;
using edo::testing::EdoLiteStandin;
using edo::testing::FakeProvider;
using Reply = EdoLiteStandin::Reply;

// The stand-in's paths that several tests answer on or look for.
inline const std::string kIncomingListPath = "/api/v3/true-api/elk/incoming-documents";
inline const std::string kUnsignedEventsPath = "/api/v3/true-api/edo/incoming-documents/unsigned-events";
inline const std::string kUploadUpdTitlePath = "/api/v3/true-api/edo/incoming-documents/xml/upd/title/970";
inline const std::string kAuthKeyPath = "/api/v3/true-api/auth/key";
inline const std::string kSignInPath = "/api/v3/true-api/auth/simpleSignIn";
inline const std::string kInnLookupPath = "/api/v4/true-api/edo/inn/7701234567";
inline const std::string kOperatorsPath = "/bff-elk/v1/profile/edo/operators";
inline const std::string kSuggestionsPath = "/bff-elk/g/edo-api/api/v1/participants/suggestions";
inline const std::string kSendUnformalizedPath = "/bff-elk/g/edo-api/api/v1/web/outgoing-documents/nf";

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
        server = std::make_unique<edo::testing::TrustedStandin>(dir.string());
        ASSERT_TRUE(server->running());
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.tls = true;
        settings.cert = "AB12";
        op = std::make_unique<EdoLiteOperator>(&settings);
        provider = FakeProvider::prefixing();
    }
    void TearDown() override {
        op.reset();
        server.reset();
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
    std::unique_ptr<edo::testing::TrustedStandin> server;
    edo::OperatorSettings settings;
    std::unique_ptr<EdoLiteOperator> op;
    std::shared_ptr<FakeProvider> provider;
};

} // namespace edolite_test
