// The stand-in's pieces the poll benchmark uses: its log of requests, which
// the benchmark turns off so that the stand-in's memory does not grow with
// the documents it serves (off, it answers as before and keeps nothing; on
// again, it keeps what follows), and a CA shared by two stand-ins alive at
// once, both of which the program then reaches.
#include "astral_test_support.h"

#include "tests/standins/edolite/test_ca.h"

namespace astral_test {
namespace {

class AstralStandinLog : public AstralTest {};

TEST_F(AstralStandinLog, OffItAnswersAlikeAndKeepsNothing) {
    login();
    server->addIncoming("d0", "<a/>", "1");
    const std::string prefix = "/api/v1/docflows/";

    server->keepRequests(false);
    edo::OpStatus status;
    edo::DocumentContent content = op->download("d0", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(edo::bytesToString(content.bytes), "<a/>");
    EXPECT_EQ(content.signature, AstralStandin::sellerSignature("d0"));
    EXPECT_TRUE(server->requests().empty());

    server->keepRequests(true);
    content = op->download("d0", status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(edo::bytesToString(content.bytes), "<a/>");
    // The docflow, its document and the sender's signature.
    EXPECT_EQ(count("GET", prefix), 3u);
}

TEST_F(AstralStandinLog, TwoOnOneCaBothAnswer) {
    const edo::testing::TestCa ca = edo::testing::makeTestCa(dir.path().string(), "shared");
    op.reset();
    server.reset(); // before its successor: it stops trusting its CA as it goes
    server = std::make_unique<AstralStandin>(ca);
    AstralStandin other(ca);
    for (const auto& [standin, text] : {std::pair{server.get(), "<a/>"}, std::pair{&other, "<b/>"}}) {
        SCOPED_TRACE(text);
        standin->abonents = {{kOwnBox, kOwnGid, "ООО «Мы»", "Общество «Мы»", kOwnInn, "771201001"}};
        standin->addIncoming("d0", text, "1");
        settings.port = standin->port();
        op = std::make_unique<edo::AstralEdoOperator>(&settings);
        edo::OpStatus status;
        ASSERT_FALSE(op->login("CERT-1", provider, status).token.empty())
            << status.message << " " << status.detail;
        const edo::DocumentContent content = op->download("d0", status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(edo::bytesToString(content.bytes), text);
    }
}

} // namespace
} // namespace astral_test
