// Owner kind, expiry, requisites, the display label and the owner of a
// certificate record.
#include <gtest/gtest.h>

#include "edo/core/dates.h"
#include "edo/crypto/certificate_helpers.h"

namespace {

// Unix seconds. The tests place validTo relative to this instant, so their results do not depend
// on the day they run.
const int64_t kNow = 1767225600;

class CertificateHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        edo::setClock([] { return kNow; });
    }
    // The clock override is global to the process, so it has to be dropped or later tests in the
    // same binary would see a frozen time.
    void TearDown() override { edo::setClock({}); }
};

TEST_F(CertificateHelpers, Expiry) {
    const struct {
        int64_t validTo;
        // A certificate is still valid in its very last second: validTo equal to now passes, one
        // second less is expired. Zero and negative values mean that no end is known and do not
        // count as expired.
        bool expired;
    } cases[] = {{kNow, false}, {kNow - 1, true}, {kNow + 1, false}, {0, false}, {-5, false}};
    for (const auto& c : cases) {
        edo::CertificateInfo info;
        info.validTo = c.validTo;
        EXPECT_EQ(info.isExpired(), c.expired) << c.validTo;
    }
}

TEST_F(CertificateHelpers, OwnerKind) {
    const struct {
        std::string ogrnip, innLe, ogrn, organization;
        // The first row sets both ogrnip and an organisation and still expects 0, so ogrnip wins.
        // After that, any one of innLe, ogrn or organization is enough for 1, and a record with
        // none of them is 2.
        int kind;
    } cases[] = {
        {"304500116000157", "", "", "ООО «Ромашка»", 0},
        {"", "7712345678", "", "", 1},
        {"", "", "1157746123456", "", 1},
        {"", "", "", "ООО «Ромашка»", 1},
        {"", "", "", "", 2},
    };
    for (const auto& c : cases) {
        edo::CertificateInfo info;
        info.ogrnip = c.ogrnip;
        info.innLe = c.innLe;
        info.ogrn = c.ogrn;
        info.organization = c.organization;
        EXPECT_EQ(info.ownerKind(), c.kind);
    }
    EXPECT_STREQ(edo::ownerKindName(0), "индивидуальный предприниматель");
    EXPECT_STREQ(edo::ownerKindName(1), "руководитель организации");
    EXPECT_STREQ(edo::ownerKindName(2), "физическое лицо");
    // A value outside the known kinds falls back to the name for 2.
    EXPECT_STREQ(edo::ownerKindName(-1), "физическое лицо");
}

TEST_F(CertificateHelpers, SoleProprietorRequisites) {
    const struct {
        std::string personInn, inn, organization, subject;
        std::string expectInn, expectName;
        bool ok;
    } cases[] = {
        {"500100732259", "", " ИП Петров П.П.\t", "Петров", "500100732259", "ИП Петров П.П.", true},
        {"500100732259", "", "Индивидуальный предприниматель Петров", "", "500100732259",
         "Индивидуальный предприниматель Петров", true},
        {"500100732259", "", "  Петров и К ", "x", "500100732259", "ИП Петров и К", true},
        {"", "500100732259", "", "  Петров Пётр ", "500100732259", "ИП Петров Пётр", true},
        {"", "", "", "", "", "", false},
        {"005001007322", "", "", "", "5001007322", "", true},
    };
    // The rows show the order of choice. personInn comes before inn, and the organisation before
    // the subject. Names are trimmed, and the short prefix is added only when neither form of it
    // is there. In the last row the twelve-digit 005001007322 loses its two leading zeros, and ok
    // is true although the name is empty: only the INN decides.
    for (const auto& c : cases) {
        edo::CertificateInfo info;
        info.ogrnip = "304500116000157";
        info.personInn = c.personInn;
        info.inn = c.inn;
        // A KPP is supplied on purpose: a sole proprietor has none, so the result must leave it
        // out even when the record holds one.
        info.kpp = "500101001";
        info.organization = c.organization;
        info.subject = c.subject;
        const edo::CertificateRequisites r = edo::requisitesFromCertificate(info);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.inn, c.expectInn);
        EXPECT_EQ(r.name, c.expectName);
        EXPECT_EQ(r.ogrn, "304500116000157");
        EXPECT_EQ(r.kpp, "");
        if (!c.ok)
            EXPECT_EQ(r.error, "В сертификате нет ИНН — заполните реквизиты вручную.");
    }
}

TEST_F(CertificateHelpers, OrganisationAndPersonRequisites) {
    edo::CertificateInfo org;
    org.inn = "7712345678";
    org.kpp = "771201001";
    org.ogrn = "1157746123456";
    org.organization = "\tООО «Ромашка» ";
    edo::CertificateRequisites r = edo::requisitesFromCertificate(org);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.inn, "7712345678");
    EXPECT_EQ(r.kpp, "771201001");
    EXPECT_EQ(r.ogrn, "1157746123456");
    EXPECT_EQ(r.name, "ООО «Ромашка»");

    // Only an INN of twelve digits that starts with two zeros is shortened. 017712345678 has a
    // single leading zero and 00771234567 has eleven digits, so both come back unchanged.
    for (const char* inn : {"007712345678", "017712345678", "00771234567"}) {
        org.inn = inn;
        const std::string expected = std::string(inn) == "007712345678" ? "7712345678" : inn;
        EXPECT_EQ(edo::requisitesFromCertificate(org).inn, expected);
    }

    // A missing INN makes the result not ok, but the name and KPP are still returned, so the
    // caller can prefill them for manual entry.
    org.inn.clear();
    r = edo::requisitesFromCertificate(org);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "В сертификате нет ИНН — заполните реквизиты вручную.");
    EXPECT_EQ(r.name, "ООО «Ромашка»");
    EXPECT_EQ(r.kpp, "771201001");

    // The INN is present here but belongs to a private person, so it is not handed out as an
    // organisation's. The error differs from the missing-INN one because the remedy is another
    // certificate.
    edo::CertificateInfo person;
    person.inn = "500100732259";
    person.subject = "Сидоров";
    r = edo::requisitesFromCertificate(person);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.inn, "");
    EXPECT_EQ(r.error,
              "Сертификат выдан физическому лицу (сотруднику по доверенности) — реквизитов организации в "
              "нём нет. Выберите сертификат руководителя или ИП.");
}

TEST_F(CertificateHelpers, Label) {
    edo::CertificateInfo info;
    EXPECT_EQ(edo::certificateLabel(info), "(без имени)");
    info.subject = "Иванов";
    info.inn = "7712345678";
    info.providerName = "Папка сертификатов";
    info.validTo = kNow - 1;
    EXPECT_EQ(edo::certificateLabel(info), "Иванов · ИНН 7712345678 · Папка сертификатов · СРОК ИСТЁК");
    // The token joins the label ahead of the provider name and does not replace it. Moving validTo
    // up by one second to now also removes the expiry mark.
    info.token = "Rutoken";
    info.validTo = kNow;
    EXPECT_EQ(edo::certificateLabel(info), "Иванов · ИНН 7712345678 · Rutoken · Папка сертификатов");
}

// The owner as the PIN prompt names it: the person who holds the key, with
// the organisation when it is another name.
TEST_F(CertificateHelpers, Owner) {
    const struct {
        const char* subject;
        const char* surname;
        const char* givenName;
        const char* organization;
        const char* owner;
    } cases[] = {
        {"Иванов Иван Иванович", "", "", "ООО «Ромашка»", "Иванов Иван Иванович, ООО «Ромашка»"},
        {"ООО «Ромашка»", "Иванов", "Иван Иванович", "ООО «Ромашка»", "Иванов Иван Иванович, ООО «Ромашка»"},
        {"ООО «Ромашка»", "", "", "ООО «Ромашка»", "ООО «Ромашка»"},
        {" Петров Пётр ", "", "", "", "Петров Пётр"},
        {"", "Иванов", "Иван Иванович", "", "Иванов Иван Иванович"},
        {"", "", "", "ООО «Ромашка»", "ООО «Ромашка»"},
        {"", "", "", "", "владелец не указан"},
    };
    // When the subject merely repeats the organisation, the person is built from surname and given
    // name. If those are empty too, the organisation stands alone and is not written twice.
    for (const auto& c : cases) {
        edo::CertificateInfo info;
        // No expected owner contains this value: a record without names yields a phrase, not its
        // thumbprint.
        info.thumbprint = "0A1B";
        info.subject = c.subject;
        info.surname = c.surname;
        info.givenName = c.givenName;
        info.organization = c.organization;
        EXPECT_EQ(edo::certificateOwner(info), c.owner) << c.subject;
    }
}

} // namespace
