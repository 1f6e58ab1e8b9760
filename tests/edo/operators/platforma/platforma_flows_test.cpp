// Incoming lists against the stand-in: the session gate, the window asked
// for, paging to the end of the window, failures in the middle, the own box
// learnt first (and required), and the senders of unformalized documents.
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

const std::string kFlows = "/document/public/api/v3/document-flows";

class PlatformaFlows : public PlatformaTest {
protected:
    void addFlows(int count, const std::string& prefix = "f") {
        for (int i = 0; i < count; ++i)
            server->addIncoming(prefix + std::to_string(i), "<x/>", "N" + std::to_string(i));
    }
    std::vector<edo::IncomingDocumentInfo> list(edo::OpStatus& status, edo::ListPeriod period = {}) {
        return op->listIncoming(period, status);
    }
};

TEST_F(PlatformaFlows, NoSessionNoRequest) {
    edo::OpStatus status;
    EXPECT_TRUE(list(status).empty());
    EXPECT_EQ(status.code, 11);
    EXPECT_EQ(status.message, "Нет активной сессии с Платформой ЭДО.");
    op->listIncomingFiles({}, status);
    EXPECT_EQ(status.code, 11);
    edo::setClock([] { return int64_t(2000); });
    op->sessionToken = {"tok", 2000}; // expired at this very second
    list(status);
    EXPECT_EQ(status.code, 11);
    EXPECT_TRUE(server->requests().empty());
    // A token without expiry is valid.
    server->acceptedTokens.insert("tok");
    op->sessionToken = {"tok", 0};
    list(status);
    EXPECT_EQ(status.code, 0) << status.message;
}

TEST_F(PlatformaFlows, WindowAndQuery) {
    edo::setClock([] { return int64_t(1709288100); }); // 2024-03-01T10:15:00Z
    login();
    edo::OpStatus status;
    list(status);
    ASSERT_EQ(status.code, 0) << status.message;
    auto pages = sent("GET", kFlows);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].path, "/edm-document/public/api/v3/document-flows");
    EXPECT_EQ(pages[0].query, "created_after=2024-01-31T10%3A15%3A00Z&created_before=2024-03-01T10%3A15%3A00Z"
                              "&page=0&page_size=50&recipient_id=PF-7712345678-0001");
    EXPECT_EQ(pages[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(pages[0].header("Accept"), "application/json");
    // The own box was learnt first, into the settings.
    EXPECT_EQ(settings.boxId, kOwnBox);
    EXPECT_EQ(settings.subscriber, "ООО «Тестовая организация»");

    server->clearRequests();
    edo::ListPeriod period;
    period.from = 1704067200; // 2024-01-01
    period.to = 0;            // not positive: now
    list(status, period);
    pages = sent("GET", kFlows);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(queryPairs(pages[0].query)[0], "created_after=2024-01-01T00%3A00%3A00Z");
    EXPECT_EQ(queryPairs(pages[0].query)[1], "created_before=2024-03-01T10%3A15%3A00Z");
}

// The whole window is read page by page until a short page, at most 20
// pages, whatever limit the service passes.
TEST_F(PlatformaFlows, PagesToTheEndOfTheWindow) {
    login();
    struct Case {
        int flows;
        int limit;
        size_t requests;
        size_t rows;
    };
    for (const Case& c : std::vector<Case>{{0, 100, 1, 0},
                                           {49, 100, 1, 49},
                                           {50, 100, 2, 50},
                                           {100, 100, 3, 100},
                                           {130, 100, 3, 130},
                                           {130, 1, 3, 130},
                                           {130, 0, 3, 130},
                                           {1000, 5000, 20, 1000},
                                           {1030, 100, 20, 1000}}) {
        server->flows.clear();
        addFlows(c.flows);
        server->clearRequests();
        edo::ListPeriod period;
        period.limit = c.limit;
        edo::OpStatus status;
        const std::vector<edo::IncomingDocumentInfo> rows = list(status, period);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(rows.size(), c.rows) << c.flows << " flows, limit " << c.limit;
        const auto pages = sent("GET", kFlows);
        ASSERT_EQ(pages.size(), c.requests) << c.flows << " flows, limit " << c.limit;
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(queryPairs(pages[i].query)[2], "page=" + std::to_string(i));
        if (!rows.empty())
            EXPECT_EQ(rows.back().id, "f" + std::to_string(c.rows - 1));
    }
}

TEST_F(PlatformaFlows, FailuresKeepWhatCameBefore) {
    login();
    addFlows(70);
    struct Case {
        std::vector<Reply> script;
        int code;
        size_t rows;
        std::string detail;
    };
    const std::string body =
        std::string(R"({"message":"busy","access_token":"leak"})") + std::string(600, '.');
    for (const Case& c :
         std::vector<Case>{// The second page fails: the first page's rows come with code 12.
                           {{PlatformaStandin::pass(), {503, body}},
                            12,
                            50,
                            "503 " + edo::net::maskSecrets(body).substr(0, 400)},
                           // 401 on the first page: nothing.
                           {{{401, R"({"message":"expired"})"}}, 12, 0, R"(401 {"message":"expired"})"},
                           // Malformed JSON holds no array: an empty list with status 0.
                           {{{200, R"({"content":[,,,)"}}, 0, 0, ""},
                           {{{200, R"({"content":"[]"})"}}, 0, 0, ""},
                           {{{200, "<html>busy</html>", "text/html"}}, 0, 0, ""}}) {
        server->script("GET", kFlows, c.script);
        edo::OpStatus status;
        const std::vector<edo::IncomingDocumentInfo> rows = list(status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(rows.size(), c.rows);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(status.detail.find("leak"), std::string::npos);
        if (c.code != 0)
            EXPECT_EQ(status.message, "Список документов не получен.");
    }
    // 401 once, then the state's answer: the next call lists everything.
    server->script("GET", kFlows, {{401, "{}"}});
    edo::OpStatus status;
    EXPECT_TRUE(list(status).empty());
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(list(status).size(), 70u);
    EXPECT_EQ(status.code, 0);
}

// Without our own box the recipient and sender checks cannot be made: the
// lists and the replies refuse with the status of learning it.
TEST_F(PlatformaFlows, OwnBoxIsRequired) {
    login();
    addFlows(3);
    struct Case {
        std::vector<PlatformaStandin::Membership> memberships;
        Reply reply; // of the memberships request; status 0: the state's
        std::string inn;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, PlatformaStandin::pass(), "", 12, "Не удалось определить GID абонента."},
        {{}, {500, R"({"message":"down"})"}, "", 12, "Не удалось определить GID абонента."},
        {{{"PF-7701111111-0009", "Чужая", "9", ""}},
         PlatformaStandin::pass(),
         "7712345678",
         23,
         "У учётной записи Платформы ЭДО нет ящика организации с ИНН 7712345678. Проверьте ИНН в настройках "
         "или "
         "подключите ящик организации в кабинете."},
    };
    for (const Case& c : cases) {
        settings.boxId.clear();
        settings.inn = c.inn;
        server->memberships = c.memberships;
        server->clearRequests();
        const std::vector<std::pair<std::string, std::function<void(edo::OpStatus&)>>> calls = {
            {"listIncoming", [&](edo::OpStatus& s) { EXPECT_TRUE(op->listIncoming({}, s).empty()); }},
            {"listIncomingFiles",
             [&](edo::OpStatus& s) { EXPECT_TRUE(op->listIncomingFiles({}, s).empty()); }},
            {"prepareReply",
             [&](edo::OpStatus& s) { EXPECT_TRUE(op->prepareReply("f0", {}, s).content.empty()); }},
            {"prepareFileReply",
             [&](edo::OpStatus& s) { EXPECT_TRUE(op->prepareFileReply("f0", {}, s).content.empty()); }},
        };
        for (const auto& [name, call] : calls) {
            server->script("GET", "/subscriber/public/api/v3/memberships", {c.reply});
            edo::OpStatus status;
            call(status);
            EXPECT_EQ(status.code, c.code) << name;
            EXPECT_EQ(status.message, c.message) << name;
        }
        EXPECT_EQ(count("GET", kFlows), 0u);
        EXPECT_TRUE(settings.boxId.empty());
    }
}

// With the organisation's INN set, its own box is taken, not the first one.
TEST_F(PlatformaFlows, TheOrganisationsBox) {
    login();
    server->memberships = {{"PF-7701111111-0009", "Чужая", "9", ""},
                           {"PF-x-0010", "Наша, ИНН в записи", "10", "7712345678"},
                           {kOwnBox, "Наша", "1001", ""}};
    settings.inn = "7712345678";
    edo::OpStatus status;
    op->ownSubscriberGid(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.boxId, "PF-x-0010");
    EXPECT_EQ(settings.subscriber, "Наша, ИНН в записи");
    settings.boxId.clear();
    server->memberships.erase(server->memberships.begin() + 1);
    op->ownSubscriberGid(status);
    EXPECT_EQ(settings.boxId, kOwnBox);
    // Without an INN the first box is taken, as before.
    settings.boxId.clear();
    settings.inn.clear();
    op->ownSubscriberGid(status);
    EXPECT_EQ(settings.boxId, "PF-7701111111-0009");
    // A known box is never asked for again.
    server->clearRequests();
    op->ownSubscriberGid(status);
    EXPECT_EQ(count("", "/"), 0u);
}

TEST_F(PlatformaFlows, OnlyDocumentsToOurBox) {
    login();
    addFlows(2);
    server->flows[1].recipient = "PF-7701111111-0009"; // listed by a careless service
    PlatformaStandin::Flow& sentByUs = server->addIncoming("ours", "<x/>", "9", kOwnBox);
    sentByUs.recipient = kSellerBox;
    server->addIncoming("new", "<x/>", "1").status = "new";
    server->addIncoming("file", "x", "2").type = "UNFORMALIZED";
    edo::OpStatus status;
    const auto rows = op->listIncoming({}, status);
    ASSERT_EQ(rows.size(), 1u); // the stand-in itself answers by recipient
    EXPECT_EQ(rows[0].id, "f0");
    // A service that ignores recipient_id: the operator drops the others.
    server->script(
        "GET", kFlows,
        {{200, "[" + server->flowJson(server->flows[0]) + "," + server->flowJson(server->flows[1]) + "," +
                   server->flowJson(server->flows[2]) + "]"}});
    const auto checked = op->listIncoming({}, status);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].id, "f0");
    EXPECT_EQ(checked[0].number, "N0");
    EXPECT_EQ(checked[0].seller.name, "ООО \"Ромашка\"");
    EXPECT_EQ(checked[0].buyer.inn, "7712345678");
}

TEST_F(PlatformaFlows, AwaitingAnswers) {
    login();
    addFlows(3);
    server->flows[0].status = "WAITING_FOR_SIGNATURE";
    server->flows[1].status = "DELIVERED"; // counts as signed
    server->flows[2].status = "RECEIVED";
    edo::OpStatus status;
    const std::vector<edo::AwaitingEvent> events = op->listAwaitingAnswer(status);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].documentId, "f0");
    EXPECT_EQ(events[0].eventId, "f0");
    EXPECT_EQ(events[1].documentId, "f2");
    server->script("GET", kFlows, {{500, "down"}});
    EXPECT_TRUE(op->listAwaitingAnswer(status).empty());
    EXPECT_EQ(status.code, 12);
}

TEST_F(PlatformaFlows, IncomingUnformalizedWithSenderRequisites) {
    login();
    for (int i = 0; i < 3; ++i) {
        PlatformaStandin::Flow& file = server->addIncoming("u" + std::to_string(i), "bytes", "");
        file.type = "UNFORMALIZED";
        file.extra.clear();
        file.topic = i == 0 ? "Акт сверки.pdf" : "Письмо";
        file.sender = i == 2 ? "PF-7709999999-0003" : kSellerBox;
        file.oneWay = i == 1;
    }
    server->addIncoming("upd", "<x/>", "1");
    server->addSubscriber(
        {kSellerBox, "2002", "7701234566", "770101001", "1027700000000", "\"ООО Ромашка\"", false});
    edo::OpStatus status;
    const std::vector<edo::IncomingFileInfo> files = op->listIncomingFiles({}, status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].fileName, "Акт сверки.pdf");
    EXPECT_EQ(files[1].fileName, "");
    EXPECT_TRUE(files[0].signRequested);
    EXPECT_FALSE(files[1].signRequested);
    EXPECT_EQ(files[1].state, 5);
    EXPECT_EQ(files[0].sender.name, "ООО Ромашка");
    EXPECT_EQ(files[0].sender.ogrn, "1027700000000");
    EXPECT_EQ(files[2].sender.name, ""); // unknown to the directory: the box id's INN only
    EXPECT_EQ(files[2].sender.inn, "7709999999");
    // One lookup for all senders, each asked once.
    const auto lookups = sent("GET", "/subscriber/public/api/v3/subscribers");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].query, "page_size=50&gid=PF-7701234566-0002&gid=PF-7709999999-0003");
    // The directory failing costs the names, not the list.
    op->subscriberCache.clear();
    server->script("GET", "/subscriber/public/api/v3/subscribers", {{502, "down"}});
    EXPECT_EQ(op->listIncomingFiles({}, status).size(), 3u);
    EXPECT_EQ(status.code, 0);
}

TEST_F(PlatformaFlows, OneFlowById) {
    login();
    addFlows(2);
    edo::OpStatus status;
    const std::string flow = op->findDocumentFlow("f1", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(edo::jsonMemberText(flow, "id"), "f1");
    const auto asked = sent("GET", kFlows);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query, "id=f1&page=0&page_size=5");
    // The service answering other flows only.
    server->script("GET", kFlows, {{200, "[" + server->flowJson(server->flows[0]) + "]"}});
    EXPECT_EQ(op->findDocumentFlow("f1", status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Документ f1 не найден у Платформы ЭДО.");
    EXPECT_EQ(status.detail, ("[" + server->flowJson(server->flows[0]) + "]").substr(0, 300));
    server->script("GET", kFlows, {{404, ""}});
    op->findDocumentFlow("f1", status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Документ у оператора не найден.");
    EXPECT_EQ(status.detail, "404");
    // An id with characters of a query is sent encoded as one value.
    op->findDocumentFlow("a&b=c", status);
    EXPECT_EQ(sent("GET", kFlows).back().query, "id=a%26b%3Dc&page=0&page_size=5");
}

} // namespace
} // namespace platforma_test
