// Transport waybills: the list with its cursor and display names, the
// consignee's title (data, action, document, signature) and the print form.
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

const std::string kEtrns = "/transedm/public/api/v1/etrns";

// `more` holds raw JSON members without a leading comma, since the comma is added here. An empty
// id also changes the number to a bare 0, whereas "w1" gives the string "№w1". The shipper 501 and
// carrier 502 must match the subscribers added in SetUp, or the expected names change.
std::string waybillJson(const std::string& id, const std::string& more = {}) {
    return R"({"id":")" + id + R"(","number":)" + (id.empty() ? std::string("0") : "\"№" + id + "\"") +
           R"(,"status":"CARGO_ON_WAY","shipperId":"501","carrierId":"502","createdAt":"2024-03-01T08:00:00Z")" +
           (more.empty() ? "" : "," + more) + "}";
}

class PlatformaWaybills : public PlatformaTest {
protected:
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
        settings.boxId = kOwnBox;
        // The name is given as raw JSON, quotes included. Subscriber 502 below therefore has an
        // empty name rather than a missing one, which is what makes the list fall back to its box
        // id. Number 999 is left unregistered for the unknown-shipper case.
        server->addSubscriber(
            {"PF-7701234566-0002", "501", "7701234566", "", "", "\"ООО Отправитель\"", false});
        server->addSubscriber({"PF-7701234567-0003", "502", "7701234567", "", "", "\"\"", false});
        request.signerName = "Петров П. П.";
        request.signerPosition = "Кладовщик";
    }
    // Ids continue from the current size, so an id equals its index while only this helper fills
    // the list. After a clear they start again from w0, and the cursor checks count on that.
    void addWaybills(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = "w" + std::to_string(server->waybills.size());
            server->waybills.push_back({id, waybillJson(id)});
        }
    }
    edo::ReplyRequest request;
};

// Each row covers another shape of the same fields. The address comes as an object with `text`, as
// an object with `address`, or as a plain string, and the number comes as a string or as a bare
// 17. Expected indexes follow the order of the rows, with the one lacking an id left out.
TEST_F(PlatformaWaybills, ListWithNames) {
    server->waybills.push_back(
        {"w1",
         waybillJson(
             "w1",
             R"("uid":"u-1","destAddress":{"text":"Москва, Лесная 5"},"vehicle":{"licenseNumber":"А123ВС77"})")});
    server->waybills.push_back({"w2", waybillJson("w2", R"("destAddress":{"address":"Химки"})")});
    server->waybills.push_back(
        {"w3", R"({"id":"w3","shipperId":"501","carrierId":"","destAddress":"Тверь"})"});
    server->waybills.push_back({"", waybillJson("")}); // no id: skipped
    server->waybills.push_back({"w4", R"({"id":"w4","number":17,"shipperId":"999"})"});
    edo::OpStatus status;
    const std::vector<edo::TransportWaybill> list = op->listWaybills(status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].number, "№w1");
    EXPECT_EQ(list[0].uid, "u-1");
    EXPECT_EQ(list[0].status, "CARGO_ON_WAY");
    EXPECT_EQ(list[0].destAddress, "Москва, Лесная 5");
    EXPECT_EQ(list[0].vehicle, "А123ВС77");
    // 2024-03-01T08:00:00Z in Unix seconds: midnight UTC is 1709251200, plus 8 * 3600. A row
    // without the field gives 0, as list[3] shows.
    EXPECT_EQ(list[0].createdAt, 1709280000);
    EXPECT_EQ(list[0].shipper, "ООО Отправитель");
    EXPECT_EQ(list[0].carrier, "PF-7701234567-0003"); // no name: the box id
    EXPECT_EQ(list[1].destAddress, "Химки");
    EXPECT_EQ(list[2].destAddress, "Тверь");
    // An empty carrier id yields an empty name, not the "абонент №" fallback, and it must not
    // reach the lookup query below either.
    EXPECT_EQ(list[2].carrier, "");
    EXPECT_EQ(list[3].number, "17");
    // The lookup finds nothing for 999, so the number itself is shown. The row is still listed.
    EXPECT_EQ(list[3].shipper, "абонент № 999");
    EXPECT_EQ(list[3].createdAt, 0);
    EXPECT_TRUE(list[0].accountId.empty());

    const auto pages = sent("GET", kEtrns);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].path, kEtrns); // never under the base path
    // Our own subscriber number, 1001, is sent both as the subscriber and as the consignee. The
    // first request carries no from-id.
    EXPECT_EQ(pages[0].query, "subscriber-id=1001&consignee-id=1001&number=-100");
    // One lookup for shippers and carriers together, by subscriber number.
    const auto lookups = sent("GET", "/subscriber/public/api/v3/subscribers");
    ASSERT_EQ(lookups.size(), 1u);
    // 501 and 502 occur in several rows but are asked for once each, and the empty carrier id of
    // w3 is absent.
    EXPECT_EQ(lookups[0].query, "page_size=50&id=501&id=502&id=999");
}

TEST_F(PlatformaWaybills, PagesByCursor) {
    // A page holds 100 rows, and only a short page shows that the list is over. So 37 rows take
    // one request, exactly 100 take a second, empty one, and 250 take three. With 1200 rows the
    // paging stops after ten requests, leaving 200 rows unlisted.
    struct Case {
        int waybills;
        size_t requests;
        size_t listed;
    };
    for (const Case& c : std::vector<Case>{{37, 1, 37}, {100, 2, 100}, {250, 3, 250}, {1200, 10, 1000}}) {
        server->waybills.clear();
        addWaybills(c.waybills);
        server->clearRequests();
        edo::OpStatus status;
        EXPECT_EQ(op->listWaybills(status).size(), c.listed) << c.waybills;
        const auto pages = sent("GET", kEtrns);
        ASSERT_EQ(pages.size(), c.requests) << c.waybills;
        // Starts at 1 because the first request has no cursor. Request i continues from the last
        // id of the page before it: w99 for the second, w199 for the third. The cursor is expected
        // as the last query pair.
        for (size_t i = 1; i < pages.size(); ++i)
            EXPECT_EQ(queryPairs(pages[i].query).back(), "from-id=w" + std::to_string(i * 100 - 1));
    }
    // A full page whose last id is the cursor already sent ends the paging.
    server->script("GET", kEtrns, {PlatformaStandin::pass(), {200, "[" + [] {
                                                                  std::string items;
                                                                  for (int i = 0; i < 100; ++i)
                                                                      items +=
                                                                          (i ? "," : "") + waybillJson("w99");
                                                                  return items;
                                                              }() + "]"}});
    // The 1200 waybills of the last case are still in place, so the first reply, passed through,
    // ends at w99. The scripted second page ends at w99 too, which stops the paging after two
    // requests. Its hundred copies are still listed, hence 200: rows are not deduplicated.
    server->clearRequests();
    edo::OpStatus status;
    EXPECT_EQ(op->listWaybills(status).size(), 200u);
    EXPECT_EQ(count("GET", kEtrns), 2u);
}

TEST_F(PlatformaWaybills, ListFailures) {
    addWaybills(1);
    // 401 and 403 share code 10 but not the message: only 403 tells the user to connect the
    // service for the organization. A 500 keeps the general message with code 12.
    struct Case {
        Reply reply;
        int code;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{{403, "{}"},
                                            10,
                                            "Платформа не пускает к транспортным накладным: подключите ЭПД в "
                                            "кабинете epd.platforma-ofd.example для "
                                            "этой организации."},
                                           {{401, "{}"}, 10, "Список транспортных накладных не получен."},
                                           {{500, "{}"}, 12, "Список транспортных накладных не получен."}}) {
        server->script("GET", kEtrns, {c.reply});
        edo::OpStatus status;
        EXPECT_TRUE(op->listWaybills(status).empty());
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
    }
    // Our subscriber number is learnt once.
    EXPECT_EQ(count("GET", "/subscriber/public/api/v3/memberships"), 1u);
    // Both steps are needed. With the number still cached, the emptied memberships would not be
    // consulted and the listing would not fail this way.
    op->subscriberNumberCache.clear();
    server->memberships.clear();
    edo::OpStatus status;
    op->listWaybills(status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Не удалось определить номер абонента Платформы.");
}

TEST_F(PlatformaWaybills, ConsigneeTitle) {
    addWaybills(2);
    edo::OpStatus status;
    // `false` refuses the cargo, which shows in the wording of the title data below. The bytes to
    // sign are the title the service built from that data, not the JSON that was sent.
    const edo::FileToSign prepared = op->prepareWaybillTitle("w1", false, request, status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    // The "etrn:" prefix is how submitReplySignature later tells a waybill from an ordinary
    // document, so it must survive from preparing to signing.
    EXPECT_EQ(prepared.id, "etrn:w1");
    EXPECT_EQ(edo::bytesToString(prepared.content), server->waybills[1].title);
    EXPECT_FALSE(prepared.nothingToSign);
    // "Петров П. П." is split at the blanks into surname, first name and patronymic, so initials
    // pass as name parts.
    EXPECT_EQ(
        server->waybills[1].titleData,
        R"({"документ":{"подписант":{"фио":{"фамилия":"Петров","имя":"П.","отчество":"П."},"статПодп":"1",)"
        R"("должн":"Кладовщик"},"содИнфГП":{"содОпПр":"Лицом, управомоченным на получение груза, при )"
        R"(указанных обстоятельствах отказано в принятии от перевозчика груза с указанными характеристиками"}}})");
    const auto put = sent("PUT", kEtrns + "/w1/documents/1110341v5.01");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].header("Content-Type"), "application/json");

    op->submitReplySignature(prepared, {0x30, 0x03}, status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(server->waybills[1].signature, std::string("\x30\x03", 2)); // the DER itself
    EXPECT_EQ(sent("PUT", kEtrns + "/w1/documents/1110341v5.01/signature")[0].header("Content-Type"),
              "application/octet-stream");

    // Sent again: the service already holds our title.
    op->prepareWaybillTitle("w1", true, request, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "По накладной уже есть наш титул — обновите список.");

    // The sole proprietor's prefix is not a surname.
    request.signerName = "ИП Сидоров Сидор";
    op->prepareWaybillTitle("w0", true, request, status);
    EXPECT_EQ(status.code, 0);
    // The closing brace right after the first name matters: it proves that no patronymic member is
    // written when only two words remain after the prefix.
    EXPECT_NE(server->waybills[0].titleData.find(R"("фамилия":"Сидоров","имя":"Сидор"})"), std::string::npos)
        << server->waybills[0].titleData;
}

TEST_F(PlatformaWaybills, ConsigneeTitleFailures) {
    addWaybills(1);
    edo::OpStatus status;
    // A single word cannot fill both surname and first name, so the call ends before anything is
    // sent. Two words, as set further down, are enough.
    request.signerName = "Петров";
    op->prepareWaybillTitle("w0", true, request, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message,
              "ФИО подписанта нужно полностью — «Фамилия Имя Отчество» (Настройки → ЭДО → Подписи).");
    EXPECT_EQ(status.detail, "signer=Петров");
    EXPECT_EQ(count("PUT", kEtrns), 0u);
    request.signerName = "Петров Пётр";

    // The service takes the data but then offers only a ViewDocument action. The raw reply goes
    // into the detail, so the actions actually offered can be seen.
    server->waybills[0].signingOffered = false;
    op->prepareWaybillTitle("w0", true, request, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message,
              "Сведения сохранены, но подписывать нечего — возможно, накладная ещё не у перевозчика. "
              "Проверьте её в кабинете ЭПД.");
    EXPECT_EQ(status.detail, R"([{"type":"ViewDocument","knd":"1110341"}])");
    EXPECT_FALSE(server->waybills[0].titleData.empty()); // the data stays saved

    // `path` is the beginning of the address after kEtrns, so "/w0/documents" also covers the
    // longer title address. An empty message means that only the code is checked.
    struct Case {
        std::string method;
        std::string path;
        Reply reply;
        int code;
        std::string message;
    };
    // A 202 counts as a failure just like a 500. A SignDocument action is taken only when it names
    // our subscriber: 1001 succeeds, while 77 gives 13, the code for nothing to sign.
    for (const Case& c : std::vector<Case>{
             {"PUT", "/w0/documents", {500, "{}"}, 12, "Платформа не приняла сведения о приёмке груза."},
             {"PUT", "/w0/documents", {202, "{}"}, 12, "Платформа не приняла сведения о приёмке груза."},
             {"GET", "/w0/actions", {500, "{}"}, 12, "Платформа не дала документ на подпись."},
             {"GET",
              "/w0/actions",
              {200, R"([{"type":"SignDocument","knd":"1110341","subscriberId":"1001","docHref":"etd-w0"}])"},
              0,
              ""},
             {"GET",
              "/w0/actions",
              {200, R"([{"type":"SignDocument","knd":"1110341","subscriberId":"77","docHref":"/x/etd-w0"}])"},
              13,
              ""}}) {
        // Earlier steps leave saved title data and a switched-off signing offer behind. Both are
        // reset so that each scripted reply meets the waybill in the same state.
        server->waybills[0].titleData.clear();
        server->waybills[0].signingOffered = true;
        server->script(c.method, kEtrns + c.path, {c.reply});
        const edo::FileToSign prepared = op->prepareWaybillTitle("w0", true, request, status);
        EXPECT_EQ(status.code, c.code) << c.path << " " << c.reply.body;
        if (!c.message.empty())
            EXPECT_EQ(status.message, c.message);
        // Content comes back exactly when the code is 0, so a failed preparation never hands over
        // bytes to sign.
        EXPECT_EQ(prepared.content.empty(), c.code != 0);
    }
    // A download that succeeds with an empty body is still an error, as an empty title must not be
    // signed.
    server->script("GET", "/transedm/public/api/v1/documents/", {{200, ""}});
    server->waybills[0].titleData.clear();
    op->prepareWaybillTitle("w0", true, request, status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Титул грузополучателя не загружен.");

    // A 400 on the signature maps to 13 and a 500 to 12, so a refusal stays distinct from a
    // failing service.
    for (const auto& [reply, code] :
         std::vector<std::pair<Reply, int>>{{{400, "{}"}, 13}, {{500, "{}"}, 12}}) {
        server->script("PUT", kEtrns + "/w0/documents/1110341v5.01/signature", {reply});
        // Built by hand, with only the id filled in: it is enough to find the address for the
        // signature.
        op->submitReplySignature({"etrn:w0", {}, false, {}}, {0x30}, status);
        EXPECT_EQ(status.code, code);
    }
    // "ETRN:" is no waybill: it goes to the document interface as it is.
    op->submitReplySignature({"ETRN:w0", {}, false, {}}, {0x30}, status);
    // The prefix is compared with case, and the colon is percent-encoded as %3A in the path.
    EXPECT_EQ(count("PUT", "/document/public/api/v4/documents/ETRN%3Aw0/signature"), 1u);
}

TEST_F(PlatformaWaybills, PrintForm) {
    addWaybills(1);
    edo::OpStatus status;
    EXPECT_EQ(edo::bytesToString(op->waybillPrintForm("w0", status)), "%PDF-1.7 waybill");
    // The print form shares its address with the waybill itself, and the Accept header is what
    // asks for a PDF.
    EXPECT_EQ(sent("GET", kEtrns + "/w0").back().header("Accept"), "application/pdf");
    // The content is checked as well: an HTML page in place of the PDF gives no bytes and code 12,
    // the same as an unknown id.
    server->waybills[0].pdf = "<html>error</html>";
    EXPECT_TRUE(op->waybillPrintForm("w0", status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Печатная форма накладной не получена.");
    EXPECT_TRUE(op->waybillPrintForm("nope", status).empty());
    EXPECT_EQ(status.code, 12);
}

} // namespace
} // namespace platforma_test
