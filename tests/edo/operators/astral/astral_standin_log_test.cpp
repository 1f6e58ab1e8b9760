// The stand-in's log of requests, which the poll benchmark turns off so that
// the stand-in's memory does not grow with the documents it serves: off, it
// answers as before and keeps nothing; on again, it keeps what follows.
#include "astral_test_support.h"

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

} // namespace
} // namespace astral_test
