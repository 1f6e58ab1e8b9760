// Signer checks: every refusal of checkSigner in its order, the certificate
// lookup over providers and the signer profile of the open document.
#include <gtest/gtest.h>

#include "edo/core/local_database.h"
#include "edo/core/upd_document.h"
#include "edo/service/edo_service.h"
#include "service_test_support.h"

namespace {

using edo::testing::FakeProvider;
using edo::testing::makeCert;
using edo::testing::TempDir;

class SignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return int64_t{1'700'000'000}; }); // 14.11.2023
        service = std::make_unique<edo::EdoService>(dir / "edo-tolvex.db");
        // The INN that certificates are compared with, unless the open document's account has one
        // of its own.
        service->config().ourOrganization.inn = "7700000001";
    }
    void TearDown() override {
        service.reset();
        edo::setClock({});
    }
    void useProviders(std::vector<std::shared_ptr<FakeProvider>> list) {
        // Replaces the whole list, including whatever the service set up itself; the order given
        // here is the search order.
        service->providers().assign(list.begin(), list.end());
    }
    // Appends, and the order of profiles decides which is chosen, so tests clear the signatures
    // when they need one profile alone.
    void profile(const std::string& cert, const std::string& operatorId = {}, const std::string& poa = {}) {
        edo::SignatureEntry entry;
        entry.cert = cert;
        entry.operatorId = operatorId;
        entry.poa = poa;
        service->config().signatures.push_back(entry);
    }
    // The code starts at a value checkSigner does not return in these tests, so a success that
    // forgot to reset the status would show. The result and a zero code must also agree.
    edo::OpStatus check() {
        edo::OpStatus status;
        status.code = 77;
        const bool ok = service->checkSigner(status);
        EXPECT_EQ(ok, status.code == 0);
        return status;
    }

    TempDir dir;
    std::unique_ptr<edo::EdoService> service;
};

// Each certificate breaks at most one rule, so each row of the table can be traced to a single
// check.
TEST_F(SignerTest, EveryCodeInItsOrder) {
    edo::CertificateInfo good = makeCert("GOOD", "7700000001");
    edo::CertificateInfo expired = makeCert("EXPIRED", "7700000001");
    // Below the fixture's clock of 1'700'000'000, so already expired.
    expired.validTo = 1'690'000'000; // 22.07.2023
    edo::CertificateInfo foreign = makeCert("FOREIGN", "5000000002");
    // An empty INN is not compared with the organisation's: this certificate gets past code 4 and
    // fails with 9 instead.
    edo::CertificateInfo person = makeCert("PERSON", "", "");
    edo::CertificateInfo sole = makeCert("SOLE", "", "");
    // The sole difference from PERSON in substance: an OGRNIP is enough to do without a power of
    // attorney.
    sole.ogrnip = "304770000000001";
    // Differs from PERSON in leaving makeCert's third argument at its default, and so passes
    // without a power of attorney.
    edo::CertificateInfo noEnd = makeCert("NOEND", "");
    useProviders({std::make_shared<FakeProvider>(
        "p", std::vector<edo::CertificateInfo>{good, expired, foreign, person, sole, noEnd})});

    // 2: no profile with a certificate, although certificates exist.
    profile("");
    edo::OpStatus status = check();
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message,
              "Ни одной подписи не задано: выберите сертификат в настройках, раздел «Подписи».");
    // An empty detail tells this case from a chosen certificate that was not found, which has the
    // same code 2 but puts the thumbprint in the detail.
    EXPECT_TRUE(status.detail.empty());

    struct Row {
        const char* cert;
        const char* poa;
        int code;
        std::string message;
        std::string detail;
    };
    // "good" against "GOOD" shows that thumbprints are compared with regard to case. "any text"
    // shows that this check asks only for a non-empty power of attorney and does not look into its
    // form.
    const Row rows[] = {
        {"MISSING", "", 2, "Выбранный сертификат не найден. Вставлен ли носитель?", "MISSING"},
        {"good", "", 2, "Выбранный сертификат не найден. Вставлен ли носитель?", "good"},
        {"EXPIRED", "", 3, "Срок действия сертификата истёк 22.07.2023.", ""},
        {"FOREIGN", "", 4, "ИНН в сертификате (5000000002) не совпадает с ИНН организации (7700000001).", ""},
        {"PERSON", "", 9,
         "Сертификат выдан физическому лицу (ни ОГРНИП, ни реквизитов организации в нём нет), а "
         "машиночитаемая "
         "доверенность не указана. Без неё документ подпишется, но принят не будет.",
         "владелец сертификата: физическое лицо"},
        {"PERSON", "any text", 0, "", ""},
        {"SOLE", "", 0, "", ""},
        {"GOOD", "", 0, "", ""},
        {"NOEND", "", 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cert);
        // Without this the profile of the first row would go on being chosen for the rows after
        // it.
        service->config().signatures.clear();
        profile(row.cert, "", row.poa);
        status = check();
        EXPECT_EQ(status.code, row.code);
        EXPECT_EQ(status.message, row.message);
        EXPECT_EQ(status.detail, row.detail);
    }

    // The organisation without an INN: the INN rule passes.
    service->config().ourOrganization.inn.clear();
    service->config().signatures.clear();
    // The same certificate gave code 4 in the table; only the organisation's INN has changed.
    profile("FOREIGN");
    EXPECT_EQ(check().code, 0);
}

TEST_F(SignerTest, PreferredProviderRestrictsTheSearch) {
    auto first = std::make_shared<FakeProvider>("first", std::vector<edo::CertificateInfo>{makeCert("A")});
    auto second = std::make_shared<FakeProvider>("second", std::vector<edo::CertificateInfo>{makeCert("B")});
    auto off = std::make_shared<FakeProvider>("off", std::vector<edo::CertificateInfo>{makeCert("C")});
    off->isAvailable = false;
    useProviders({first, second, off});

    edo::CertificateInfo cert;
    std::shared_ptr<edo::ICryptoProvider> provider;
    EXPECT_TRUE(service->findCertificate("B", cert, provider));
    EXPECT_EQ(cert.thumbprint, "B");
    EXPECT_EQ(provider, second);
    // "C" exists, but its provider is unavailable and so is not searched.
    EXPECT_FALSE(service->findCertificate("C", cert, provider));
    EXPECT_FALSE(service->findCertificate("", cert, provider));

    service->config().providerId = "first";
    // Both outputs still hold the result for "B"; they are emptied to show that a failed search
    // leaves them so.
    cert = {};
    provider.reset();
    EXPECT_FALSE(service->findCertificate("B", cert, provider));
    EXPECT_TRUE(cert.thumbprint.empty());
    EXPECT_EQ(provider, nullptr);
    service->config().providerId = "off";
    // A preferred provider that is unavailable finds nothing, and the search does not fall back to
    // the others.
    EXPECT_FALSE(service->findCertificate("C", cert, provider));
    // "B" sits in an available provider, yet checkSigner must fail: it is bound by the same
    // preference, still "off" here.
    profile("B");
    edo::OpStatus status = check();
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.detail, "B");

    // The list of every certificate ignores the preference, skips what is
    // unavailable and lists a certificate twice when two providers hold it.
    auto twin = std::make_shared<FakeProvider>("twin", std::vector<edo::CertificateInfo>{makeCert("A")});
    useProviders({first, second, off, twin});
    std::vector<std::string> listed;
    for (const auto& c : service->certificates())
        listed.push_back(c.thumbprint);
    // Listed in provider order, "A" from first and again from twin, with the preference still set
    // to "off".
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "B", "A"}));
}

// The choice goes by three ranks: a profile bound to the document's account, then an unbound one,
// then whatever has a certificate. Within a rank the earlier profile wins.
TEST_F(SignerTest, ProfileOfTheOpenDocument) {
    profile("OTHER", "acc-9");
    profile("BOUND", "acc-2");
    profile("FREE");
    profile("BOUND-LATER", "acc-2");
    // No document open: the first unbound profile.
    ASSERT_NE(service->signatureForOpenDocument(), nullptr);
    EXPECT_EQ(service->signatureForOpenDocument()->cert, "FREE");

    edo::UpdDocument document;
    edo::OpStatus status;
    // The document is stored under account "acc-2"; opening it by id is what ties the profile
    // choice to that account.
    const int64_t id = service->database()->saveIncomingDocument("acc-2", "D-1", document, {}, status);
    ASSERT_GT(id, 0);
    service->setOpenDocumentId(id);
    // "BOUND" beats both the unbound "FREE" and "BOUND-LATER", which is bound to the same account
    // but comes after it.
    EXPECT_EQ(service->signatureForOpenDocument()->cert, "BOUND");

    // A profile bound to another account is used only when nothing else fits.
    service->config().signatures.clear();
    profile("OTHER", "acc-9");
    EXPECT_EQ(service->signatureForOpenDocument()->cert, "OTHER");
    service->config().signatures.clear();
    profile("");
    // A profile without a certificate is not even a last resort, so the caller has to expect null.
    EXPECT_EQ(service->signatureForOpenDocument(), nullptr);
}

TEST_F(SignerTest, OrganisationOfTheDocumentAccount) {
    edo::OperatorAccount account;
    account.id = "acc-2";
    // Differs from the fixture's 7700000001, so the two possible sources of the INN give opposite
    // answers below.
    account.settings.inn = "5000000002";
    service->config().accounts.push_back(account);
    useProviders({std::make_shared<FakeProvider>(
        "p",
        std::vector<edo::CertificateInfo>{makeCert("OWN", "7700000001"), makeCert("THEIRS", "5000000002")})});
    edo::UpdDocument document;
    edo::OpStatus status;
    const int64_t id = service->database()->saveIncomingDocument("acc-2", "D-1", document, {}, status);
    service->setOpenDocumentId(id);
    profile("THEIRS");
    EXPECT_EQ(check().code, 0);
    service->config().signatures.clear();
    // This certificate matches the configured organisation and is refused all the same, since the
    // account's INN takes its place for this document.
    profile("OWN");
    status = check();
    EXPECT_EQ(status.code, 4);
    EXPECT_EQ(status.message, "ИНН в сертификате (7700000001) не совпадает с ИНН организации (5000000002).");
}

} // namespace
