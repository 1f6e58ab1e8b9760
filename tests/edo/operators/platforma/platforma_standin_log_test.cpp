// The stand-in's pieces the poll benchmark uses: its log of requests, which
// the benchmark turns off so that the stand-in's memory does not grow with
// the documents it serves (off, it answers as before and keeps nothing; on
// again, it keeps what follows), and a CA shared by two stand-ins alive at
// once, both of which the program then reaches.
#include "platforma_test_support.h"

#include "tests/standins/edolite/test_ca.h"

namespace platforma_test {
namespace {

class PlatformaStandinLog : public PlatformaTest {};

TEST_F(PlatformaStandinLog, OffItAnswersAlikeAndKeepsNothing) {
    login();
    server->addIncoming("d0", "<a/>", "1");
    server->clearRequests();

    server->keepRequests(false);
    edo::OpStatus status;
    edo::DocumentContent content = op->download("d0", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(edo::bytesToString(content.bytes), "<a/>");
    EXPECT_EQ(edo::bytesToString(content.signature), "SELLER-SIGNATURE-d0");
    EXPECT_TRUE(server->requests().empty());

    server->keepRequests(true);
    content = op->download("d0", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(edo::bytesToString(content.bytes), "<a/>");
    // The document's content and the sender's signature.
    const auto kept = server->requests();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].path, "/edm-document/public/api/v3/documents/d0/content");
    EXPECT_EQ(kept[1].path, "/edm-document/public/api/v4/documents/d0/signature");
}

TEST_F(PlatformaStandinLog, TwoOnOneCaBothAnswer) {
    const edo::testing::TestCa ca = edo::testing::makeTestCa(dir.path().string(), "shared");
    op.reset();
    server.reset(); // before its successor: it stops trusting its CA as it goes
    server = std::make_unique<PlatformaStandin>(ca);
    PlatformaStandin other(ca);
    for (const auto& [standin, text] : {std::pair{server.get(), "<a/>"}, std::pair{&other, "<b/>"}}) {
        SCOPED_TRACE(text);
        standin->ownBox = kOwnBox;
        standin->memberships = {{kOwnBox, "ООО «Тестовая организация»", "1001", ""}};
        standin->addIncoming("d0", text, "1");
        settings.port = standin->port();
        op = std::make_unique<edo::PlatformaEdoOperator>(&settings);
        edo::OpStatus status;
        ASSERT_FALSE(op->login("CERT-1", provider, status).token.empty())
            << status.message << " " << status.detail;
        const edo::DocumentContent content = op->download("d0", status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(edo::bytesToString(content.bytes), text);
    }
}

} // namespace
} // namespace platforma_test
