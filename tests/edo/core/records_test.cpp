/*
 * Pins the values that new records start with and the words that stand for numeric check modes and
 * resolutions. Code and word are checked in both directions, so a changed word shows up whether it
 * is written or read. Unknown input is never an error here: each conversion has a fallback of its
 * own.
 */
#include "edo/core/records.h"

#include <gtest/gtest.h>

TEST(Records, Defaults) {
    // A const object without an initializer compiles only if its class has its own default
    // constructor or gives its plain fields default values.
    const edo::OperatorAccount account;
    EXPECT_EQ(account.kind, "platforma-edo");
    EXPECT_TRUE(account.enabled);
    EXPECT_EQ(account.settings.port, 443);
    EXPECT_TRUE(account.settings.tls);
    EXPECT_EQ(account.settings.poll, 120);
    EXPECT_FALSE(account.settings.enabled);
    EXPECT_EQ(account.settings.host, edo::kEdoLiteDefaultHost);
    EXPECT_EQ(account.orgId, 0);
    EXPECT_EQ(account.label(), "");

    const edo::CatalogItem item;
    EXPECT_EQ(item.unitOkei, "796");
    EXPECT_EQ(item.vatRate, "20");
    EXPECT_EQ(item.countryCode, "643");
    EXPECT_FALSE(item.isMarked);
    EXPECT_EQ(item.price, 0);

    EXPECT_EQ(edo::SignatureEntry().position, "Кладовщик");

    const edo::RegistrationForm form;
    EXPECT_EQ(form.type, "LE");
    EXPECT_TRUE(form.inn.empty() && form.name.empty() && form.certificate.empty() && form.tariffId.empty());

    const edo::ReceiptSnapshot snapshot;
    EXPECT_EQ(snapshot.checkMode, 1);
    EXPECT_EQ(snapshot.signedAt, 0);
    EXPECT_TRUE(snapshot.lines.empty());
    EXPECT_EQ(edo::ReceiptLine().unitRatio, 1.0);
    EXPECT_EQ(edo::CertificateInfo().validTo, 0);
}

TEST(Records, AccountLabel) {
    edo::OperatorAccount account;
    // The label is the id while the title is empty; a title, once set, takes its place.
    account.id = "operator-1";
    EXPECT_EQ(account.label(), "operator-1");
    account.title = "Основной ящик";
    EXPECT_EQ(account.label(), "Основной ящик");
}

TEST(Records, CheckModeAndResolutionWords) {
    const std::vector<std::pair<int, std::string>> modes = {{0, "none"}, {1, "sampling"}, {2, "full"}};
    for (const auto& [mode, word] : modes) {
        EXPECT_EQ(edo::checkModeName(mode), word);
        EXPECT_EQ(edo::parseCheckMode(word), mode);
    }
    // An unknown mode falls back to 1, the default of a new snapshot, and not to 0. Words must
    // match exactly: "NONE" and "sampling " with its trailing blank both read as 1.
    EXPECT_EQ(edo::checkModeName(7), "sampling");
    EXPECT_EQ(edo::checkModeName(-1), "sampling");
    for (const std::string& other : {"", "Full", "NONE", "sampling ", "x"})
        EXPECT_EQ(edo::parseCheckMode(other), 1) << other;

    const std::vector<std::pair<int, std::string>> resolutions = {
        {0, "none"},        {1, "accept_as_is"},          {2, "accept_with_remark"},
        {3, "request_ukd"}, {4, "request_corrected_upd"}, {5, "reject"}};
    for (const auto& [r, word] : resolutions) {
        EXPECT_EQ(edo::resolutionName(r), word);
        EXPECT_EQ(edo::parseResolution(word), r);
    }
    // Resolutions fall back to 0 instead, so a misspelt word such as "Reject" reads as no
    // resolution and not as 5.
    EXPECT_EQ(edo::resolutionName(6), "none");
    EXPECT_EQ(edo::resolutionName(-1), "none");
    EXPECT_EQ(edo::parseResolution("Reject"), 0);
    EXPECT_EQ(edo::parseResolution(""), 0);
}
