// EDO Lite incoming documents: the session test, paging and its caps, list
// items, the download with its encoding, the seller's signatures taken from
// the document archive, and the notice events.
#include "edo/core/zip.h"
#include "tests/edo/operators/edolite_test_support.h"

namespace {

using namespace edolite_test;

// Builds a list reply of count items with consecutive ids: page(3, 100, true) gives d100, d101 and
// d102. The hasNext flag is written whatever the count is, so a test can claim further pages after
// an empty one. Type 500 is one that parseIncomingItem accepts, which is why list sizes can be
// compared with the counts given here.
std::string page(int count, int startId, bool hasNext) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        if (!items.empty())
            items += ",";
        items += R"({"id":"d)" + std::to_string(startId + i) + R"(","type":500,"sender":{"inn":"1"}})";
    }
    return R"({"items":[)" + items + R"(],"has_next_page":)" + (hasNext ? "true" : "false") + "}";
}

class EdoLiteIncoming : public EdoLiteTest {};

// Walks the session check through its cases: no token at all, a token that expires at the current
// clock value, and a token whose expiry is zero. The two refusals must come before any request is
// sent.
TEST_F(EdoLiteIncoming, SessionIsCheckedFirst) {
    edo::setClock([] { return int64_t{5000}; });
    edo::OpStatus status;
    op->listIncoming({}, status);
    EXPECT_EQ(status.code, 11);
    op->sessionToken = "t";
    // Expiry equal to the fixed clock of 5000 already counts as expired, so a session has to end
    // strictly later than now.
    op->sessionExpiresAt = 5000;
    op->listIncoming({}, status);
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message, "Нет активной сессии с оператором.");
    EXPECT_TRUE(server->requests().empty());
    // Zero stands for an unknown expiry: at clock 5000 it would lie in the past, yet the token is
    // accepted.
    op->sessionExpiresAt = 0;
    server->setReply(kIncomingListPath, {200, page(0, 0, false)});
    op->listIncoming({}, status);
    EXPECT_EQ(status.code, 0);
}

TEST_F(EdoLiteIncoming, PagingAndCaps) {
    loggedIn();
    // A period without bounds: the fixed query alone.
    server->setReply(kIncomingListPath, {200, page(1, 0, false)});
    edo::OpStatus status;
    edo::ListPeriod period;
    // A limit of zero puts no cap of the caller's on the result; the page size asked for stays
    // 100.
    period.limit = 0;
    auto list = op->listIncoming(period, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(server->requestsTo(kIncomingListPath).back().query, "limit=100&offset=0");
    EXPECT_EQ(server->requestsTo(kIncomingListPath).back().header("Authorization"), "Bearer true-token");

    // Full page with has_next_page, then a short one; start and end written.
    server->clearRequests();
    server->setReplies(kIncomingListPath,
                       {{200, page(100, 0, true)}, {200, page(3, 100, true)}, {200, page(0, 0, true)}});
    // The offset grows by the items received, not by the page size: 0, then 100, then 100 + 3 =
    // 103. The short page does not stop the loop because its flag promises more; the empty third
    // page does, although its flag is true as well.
    period.from = 1700000000;
    period.to = 1700086399;
    list = op->listIncoming(period, status);
    EXPECT_EQ(list.size(), 103u);
    auto requests = server->requestsTo(kIncomingListPath);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].query, "limit=100&offset=100&created_from=1700000000&created_to=1700086399");
    EXPECT_EQ(requests[2].query.rfind("limit=100&offset=103", 0), 0u);

    // A limit of 150: the second page is still asked for, then cut.
    server->clearRequests();
    server->setReply(kIncomingListPath, {200, page(100, 0, true)});
    period = {};
    // The same reply serves both pages, so ids d0 to d99 arrive twice. Getting 150 entries (100 +
    // 50) shows that the cap cuts the second page and that repeated ids are not merged.
    period.limit = 150;
    list = op->listIncoming(period, status);
    EXPECT_EQ(list.size(), 150u);
    EXPECT_EQ(server->requestsTo(kIncomingListPath).size(), 2u);

    // Never more than fifty pages.
    server->clearRequests();
    period.limit = 0;
    // The reply promises a next page each time, so the page cap is what ends the loop: 50 pages of
    // 100 items give 5000. Hitting the cap is not reported; the status stays 0.
    list = op->listIncoming(period, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(server->requestsTo(kIncomingListPath).size(), 50u);
    EXPECT_EQ(list.size(), 5000u);

    // An object without items; bad JSON; a refusal.
    server->setReply(kIncomingListPath, {200, R"({"total":3})"});
    // A valid object without items is an empty list with code 0, while text that does not parse
    // gives 13 and an HTTP refusal gives 12. Callers can therefore tell "nothing there" from "not
    // understood".
    list = op->listIncoming(period, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(list.empty());
    server->setReply(kIncomingListPath, {200, "{not json"});
    op->listIncoming(period, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт вернул непонятный список входящих.");
    EXPECT_FALSE(status.detail.empty());
    server->setReply(kIncomingListPath, {500, "boom"});
    op->listIncoming(period, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.detail, "500 boom");
}

// Checks how one list entry is turned into a document. With a documents array, entries of
// unaccepted types are passed over and the newest created_at wins: 9 beats 5, and on a tie the
// later entry is taken. In the first row the outer type 500 does not rescue an array holding just
// types 1 and 506. For the state, status 62 or a signed title gives 3, status 7 gives 4, and
// status 1 leaves 0.
TEST(EdoLiteItems, ParseIncomingItem) {
    struct Case {
        const char* item;
        bool accepted;
        const char* id;
        int32_t state;
        bool answered;
    };
    for (
        const Case& c : {
            Case{R"({"documents":[{"id":"a","type":1},{"id":"b","type":506}],"type":500})", false, "", 0,
                 false},
            Case{
                R"({"documents":[{"id":"a","type":500,"created_at":5},{"id":"b","type":520,"created_at":9}]})",
                true, "b", 0, false},
            Case{
                R"({"documents":[{"id":"a","type":500,"created_at":5},{"id":"b","type":500,"created_at":5}]})",
                true, "b", 0, false},
            Case{R"({"id":"x","type":"500"})", true, "x", 0, false},
            Case{R"({"id":"","type":500})", false, "", 0, false},
            Case{R"({"id":"x","type":501})", false, "", 0, false},
            Case{R"({"id":"x","type":500,"status":62,"is_title_signed":false})", true, "x", 3, true},
            Case{R"({"id":"x","type":500,"is_title_signed":true})", true, "x", 3, true},
            Case{R"({"id":"x","type":500,"status":7})", true, "x", 4, true},
            Case{R"({"id":"x","type":500,"status":1})", true, "x", 0, false},
        }) {
        edo::IncomingDocumentInfo info;
        EXPECT_EQ(EdoLiteOperator::parseIncomingItem(edo::parseJson(c.item), info), c.accepted) << c.item;
        // The remaining fields are compared for accepted entries alone; in rejected rows the
        // expected values are fillers.
        if (c.accepted) {
            EXPECT_EQ(info.id, c.id);
            EXPECT_EQ(info.kind, 0);
            EXPECT_EQ(info.state, c.state) << c.item;
            EXPECT_EQ(info.answered, c.answered) << c.item;
        }
    }
    edo::IncomingDocumentInfo info;
    // A null sender makes the seller's details come from recipient instead. The fractional date
    // 1700000000.7 is cut to whole seconds, not rounded up.
    ASSERT_TRUE(EdoLiteOperator::parseIncomingItem(
        edo::parseJson(R"({"id":"1","type":500,"number":"А-7","date":1700000000.7,"sender":null,)"
                       R"("recipient":{"inn":"7701234567","name":"ООО Поставщик","extra_id":"2LT-s"}})"),
        info));
    EXPECT_EQ(info.number, "А-7");
    EXPECT_EQ(info.date, 1700000000);
    EXPECT_EQ(info.seller.inn, "7701234567");
    EXPECT_EQ(info.seller.name, "ООО Поставщик");
    EXPECT_EQ(info.seller.edoId, "2LT-s");
    // A date given as text becomes 0, and the entry is still accepted.
    ASSERT_TRUE(
        EdoLiteOperator::parseIncomingItem(edo::parseJson(R"({"id":"1","type":500,"date":"2024"})"), info));
    EXPECT_EQ(info.date, 0);
}

TEST_F(EdoLiteIncoming, DownloadAndEncoding) {
    loggedIn();
    const std::string xml = fixture("seller_503.xml");
    server->setReply(kIncomingListPath + "/doc-1/content", {200, xml, "application/xml"});
    edo::OpStatus status;
    edo::DocumentContent content = op->download("doc-1", status);
    ASSERT_EQ(status.code, 0);
    // The bytes come back exactly as sent; the encoding is reported beside them and nothing is
    // converted. A caller that needs text has to decode it itself.
    EXPECT_EQ(textOf(content.bytes), xml);
    EXPECT_EQ(content.encoding, "windows-1251");
    EXPECT_EQ(server->requestsTo(kIncomingListPath + "/doc-1/content")[0].header("Accept"),
              "application/xml");

    // A late answer within the read time-out still arrives.
    server->setReply(kIncomingListPath + "/doc-2/content", {200, "<a/>", "application/xml", 300});
    content = op->download("doc-2", status);
    // The content type is the same as for doc-1, so the encoding is taken from the document. This
    // one has no XML declaration, and utf-8 is the default.
    EXPECT_EQ(content.encoding, "utf-8");

    content = op->download("doc-3", status);
    // No reply was set for doc-3. The failure has to yield empty bytes, not what the previous
    // download left behind.
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Документ не загружен.");
    EXPECT_TRUE(content.bytes.empty());
    // An id that would leave its path segment is refused before any request.
    server->clearRequests();
    op->download("../x", status);
    EXPECT_EQ(status.code, 15);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(EdoLiteIncoming, SellerSignaturesFromArchive) {
    loggedIn();
    const std::string der = std::string("\x30\x82\x01\x02", 4) + "payload";
    struct Case {
        std::vector<edo::ZipEntry> members;
        std::vector<std::string> expected;
    };
    // The first archive holds both a .sig and a .p7s member, and just the .sig is returned, its
    // binary DER turned into base64. The second shows that the extension is matched without regard
    // to case and that base64 text loses its line breaks: "QUJD\r\nREVG\n" becomes "QUJDREVG".
    // Other members, such as b.bin, are ignored even when their content looks like base64.
    for (const Case& c : {
             Case{{{"ON_NSCHFDOPPR_1.xml", "<x/>"}, {"ON_NSCHFDOPPR_1.xml.sig", der}, {"other.p7s", "QUJD"}},
                  {edo::base64Encode(edo::toBytes(der))}},
             Case{{{"a.P7S", "QUJD\r\nREVG\n"}, {"b.bin", "WFla"}}, {"QUJDREVG"}},
             Case{{{"doc.xml", "<x/>"}}, {}},
         }) {
        server->setReply(kIncomingListPath + "/d1", {200, edo::writeZip(c.members), "application/zip"});
        EXPECT_EQ(op->fetchSellerSignatures("d1"), c.expected);
    }
    server->setReply(kIncomingListPath + "/d1", {200, "not a zip", "application/zip"});
    // The method has no status argument, so a broken archive looks the same to the caller as one
    // without signatures.
    EXPECT_TRUE(op->fetchSellerSignatures("d1").empty());
    EXPECT_EQ(server->requestsTo(kIncomingListPath + "/d1").back().header("Accept"), "application/zip");
}

TEST_F(EdoLiteIncoming, NoticeEvents) {
    loggedIn();
    const std::string contentPath = "/api/v3/true-api/edo/incoming-documents/d1/events/77/content";
    server->setReply(contentPath, {200, "EVENT-BYTES", "application/octet-stream"});
    struct Case {
        const char* events;
        const char* eventId;
    };
    // The event list may be a bare array or sit under items or content, and a numeric id 77
    // becomes the text "77". Types 113 and 115 are taken, 114 is not. In the third row the entry
    // with an empty id is skipped, and the next one matches d1 through document_id because its
    // document.id is empty. An event of another document and unparsable text both give no event.
    for (const Case& c : {
             Case{R"([{"id":"5","type":114,"document":{"id":"d1"}}])", ""},
             Case{R"({"items":[{"id":77,"type":115,"document":{"id":"d1"}}]})", "77"},
             Case{R"({"content":[{"id":"","type":113,"document":{"id":"d1"}},
                                 {"id":"77","type":113,"document":{"id":""},"document_id":"d1"}]})",
                  "77"},
             Case{R"([{"id":"77","type":113,"document":{"id":"d2"}}])", ""},
             Case{"oops", ""},
         }) {
        server->setReply(kUnsignedEventsPath, {200, c.events});
        const EdoLiteOperator::NoticeEvent event = op->fetchNoticeEvent("d1");
        EXPECT_EQ(event.eventId, c.eventId) << c.events;
        if (!event.eventId.empty())
            EXPECT_EQ(textOf(event.content), "EVENT-BYTES");
    }
    server->setReply(kUnsignedEventsPath, {200, R"([{"id":"77","type":113,"document":{"id":"d1"}}])"});
    server->setReply(contentPath, {200, ""});
    // An event whose content is empty is dropped as a whole, so a filled eventId comes with bytes
    // to sign.
    EXPECT_TRUE(op->fetchNoticeEvent("d1").eventId.empty());

    server->setReply(kUnsignedEventsPath,
                     {200, R"([{"id":"77","document":{"id":"d1"}},{"id":"","document":{"id":"d2"}}])"});
    edo::OpStatus status;
    // The events here carry no type and are still listed; the one with an empty id is left out,
    // since it could not be answered.
    const auto awaiting = op->listAwaitingAnswer(status);
    ASSERT_EQ(awaiting.size(), 1u);
    EXPECT_EQ(awaiting[0].documentId, "d1");
    EXPECT_EQ(awaiting[0].eventId, "77");
}

} // namespace
