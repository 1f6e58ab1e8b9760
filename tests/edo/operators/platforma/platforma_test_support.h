#pragma once
// The operator tests' set-up: the Platforma stand-in on a loopback HTTPS
// port with a CA made for the test, account settings that reach it under
// the base path "/edm-", the operator over them, and a provider that signs
// by putting "SIG:" in front of the data.
#include <gtest/gtest.h>

#include <memory>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "tests/edo/service/service_test_support.h"
#include "tests/standins/platforma/platforma_standin.h"

namespace platforma_test {

using edo::testing::PlatformaStandin;
using Reply = PlatformaStandin::Reply;

inline const std::string kOwnBox = "PF-7712345678-0001";
inline const std::string kSellerBox = "PF-7701234566-0002";

class PlatformaTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PlatformaStandin>(dir.path().string());
        ASSERT_TRUE(server->running());
        server->ownBox = kOwnBox;
        server->memberships = {{kOwnBox, "ООО «Тестовая организация»", "1001", ""}};
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.tls = true;
        settings.basePath = "/edm-";
        settings.cert = "CERT-1";
        op = std::make_unique<edo::PlatformaEdoOperator>(&settings);
        provider = edo::testing::FakeProvider::prefixing();
    }
    void TearDown() override {
        op.reset();
        server.reset();
        edo::setPlatformaTimeouts({});
        edo::setClock({});
    }

    // Signs in with the certificate; the stand-in issues "tok-1" first.
    void login() {
        edo::OpStatus status;
        const edo::SessionToken token = op->login("CERT-1", provider, status);
        ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
        ASSERT_FALSE(token.token.empty());
    }
    // The requests of a method whose path (base path taken off) begins so.
    std::vector<PlatformaStandin::Request> sent(const std::string& method, const std::string& prefix) const {
        return server->requests(method, prefix);
    }
    size_t count(const std::string& method, const std::string& prefix) const {
        return sent(method, prefix).size();
    }

    edo::testing::TempDir dir;
    std::unique_ptr<PlatformaStandin> server;
    edo::OperatorSettings settings;
    std::unique_ptr<edo::PlatformaEdoOperator> op;
    std::shared_ptr<edo::testing::FakeProvider> provider;
};

// A registration form of an organisation with every number filled.
inline edo::RegistrationForm registrationForm() {
    edo::RegistrationForm form;
    form.inn = "7712345678";
    form.kpp = "771201001";
    form.ogrn = "1027700000001";
    form.name = "ООО \"Мы\"";
    form.certificate = {0x30, 0x82, 0x01};
    form.taxBranch = "7712";
    form.zip = "125167";
    form.region = "77";
    form.city = "Москва";
    form.street = "Лесная";
    form.house = "5";
    form.email = "a@b.example";
    form.phone = "+7 (900) 123-45-67";
    form.signerFirst = "Иван";
    form.signerMiddle = "Иванович";
    form.signerLast = "Иванов";
    form.signerPosition = "Директор";
    return form;
}

// "key=value" pairs of a query, in order.
inline std::vector<std::string> queryPairs(const std::string& query) {
    std::vector<std::string> pairs;
    size_t at = 0;
    while (at <= query.size() && !query.empty()) {
        const size_t amp = query.find('&', at);
        pairs.push_back(query.substr(at, amp == std::string::npos ? std::string::npos : amp - at));
        if (amp == std::string::npos)
            break;
        at = amp + 1;
    }
    return pairs;
}

} // namespace platforma_test
