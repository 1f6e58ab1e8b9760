// Counterparties: boxes by INN with their exchange states, the contacts
// book read in pages, and invitations sent, accepted and broken off.
#include "platforma_test_support.h"

namespace platforma_test {
namespace {

// A prefix that ends before the box id, so it matches the contacts requests for whichever box is
// ours.
const std::string kContacts = "/roaming/public/api/v3/subscribers/";
// Our box id is written out here and has to stay equal to kOwnBox, or the scripts and counts for
// invitations would match nothing.
const std::string kInvitations = "/subscriber/public/api/v3/subscribers/PF-7712345678-0001/invitations/";

class PlatformaCounterparties : public PlatformaTest {
protected:
    // Unlike the content tests, this fixture leaves settings.boxId alone. Tests that don't set it
    // rely on the server's memberships to tell which box is ours.
    void SetUp() override {
        PlatformaTest::SetUp();
        login();
    }
    // The name is stored with quote characters round it and without escaping, and comes back from
    // the search without them. A name containing a quote or a backslash would therefore need
    // escaping first.
    PlatformaStandin::Subscriber subscriber(const std::string& gid, const std::string& inn,
                                            const std::string& kpp, const std::string& name) {
        return {gid, "n-" + gid, inn, kpp, "", "\"" + name + "\"", false};
    }
};

// A search asks the platform's directory, then the shared registry, and then the contacts for the
// exchange states. Platform boxes come first in the result, registry boxes after them.
TEST_F(PlatformaCounterparties, BoxesByInnWithStates) {
    server->addSubscriber(subscriber("PF-7701234566-1", "7701234566", "770101001", "Ромашка, Москва"));
    server->addSubscriber(subscriber("PF-7701234566-2", "7701234566", "", "Ромашка, без КПП"));
    server->addSubscriber(subscriber("PF-7701234566-3", "7701234566", "772001001", "Ромашка, филиал"));
    // The second item repeats a box the platform's directory already gave. It must be dropped in
    // favour of the first one, which is why the name checked below is not the repeated one.
    server->sharedSubscribers = {
        R"({"gid":"2BE-7701234566-9","details":{"inn":"7701234566","kpp":"770101001","name":"Ромашка в СБИС"}})",
        R"({"gid":"PF-7701234566-1","details":{"inn":"7701234566","name":"повтор"}})"};
    // The last field names the side whose approval is awaited, and invitedBy is then the other
    // party. With our box there, they invited us; with PF-7701234566-2 there, we invited them. An
    // established contact with an empty field gives an empty invitedBy.
    server->contacts = {{{kOwnBox, "2BE-7701234566-9"}, "AWAIT_APPROVAL", kOwnBox},
                        {{kOwnBox, "PF-7701234566-1"}, "ESTABLISHED", ""},
                        {{kOwnBox, "PF-7701234566-2"}, "AWAIT_APPROVAL", "PF-7701234566-2"}};
    edo::OpStatus status;
    const std::vector<edo::CounterpartyBox> boxes = op->findBoxes("7701234566", "770101001", status);
    ASSERT_EQ(status.code, 0) << status.message;
    // Three boxes remain of five items: the branch has another KPP and the registry's repeat is
    // dropped.
    ASSERT_EQ(boxes.size(), 3u);
    // A KPP narrows to that KPP and the boxes without one.
    EXPECT_EQ(boxes[0].id, "PF-7701234566-1");
    EXPECT_EQ(boxes[0].source, "platform");
    EXPECT_EQ(boxes[0].name, "Ромашка, Москва");
    EXPECT_EQ(boxes[0].kpp, "770101001");
    EXPECT_EQ(boxes[0].state, "ESTABLISHED");
    EXPECT_EQ(boxes[0].invitedBy, "");
    EXPECT_EQ(boxes[1].id, "PF-7701234566-2");
    EXPECT_EQ(boxes[1].invitedBy, kOwnBox); // we invited them
    EXPECT_EQ(boxes[2].id, "2BE-7701234566-9");
    EXPECT_EQ(boxes[2].source, "fns");
    // The registry item holds no operator name, so it has to be derived from the 2BE prefix of the
    // id.
    EXPECT_EQ(boxes[2].operatorName, "СБИС (Тензор)");
    EXPECT_EQ(boxes[2].state, "AWAIT_APPROVAL");
    EXPECT_EQ(boxes[2].invitedBy, "2BE-7701234566-9"); // they invited us
    EXPECT_EQ(sent("GET", "/subscriber/public/api/v3/subscribers").front().query,
              "inn=7701234566&kpp=770101001");
    EXPECT_EQ(sent("GET", "/subscriber/public/api/v3/shared-subscribers").front().query,
              "inn=7701234566&kpp=770101001");

    // A KPP nobody has narrows nothing.
    server->subscribers.erase(server->subscribers.begin() + 1);
    server->sharedSubscribers.clear();
    const std::vector<edo::CounterpartyBox> unfiltered = op->findBoxes("7701234566", "999999999", status);
    ASSERT_EQ(unfiltered.size(), 2u);
    EXPECT_EQ(unfiltered[1].id, "PF-7701234566-3");
    // A directory item of another INN is dropped; one without an INN is kept.
    server->script(
        "GET", "/subscriber/public/api/v3/subscribers",
        {{200, R"([{"gid":"PF-1-a","details":{"inn":"7700000000"}},{"gid":"PF-1-b","details":{}}])"}});
    std::vector<edo::CounterpartyBox> mixed = op->findBoxes("7701234566", "", status);
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed[0].id, "PF-1-b");
    // A box that appears in no contact gets NONE rather than an empty state.
    EXPECT_EQ(mixed[0].state, "NONE");

    // Without an INN there is nothing to search by, so the call is refused as a bad argument.
    op->findBoxes("", "", status);
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Укажите ИНН контрагента.");
}

// The three requests of a search fail differently. The platform's directory is essential, so its
// failure returns no boxes. A registry answer of 400 or 404 counts as nothing found, while a 500
// is reported but keeps the platform's boxes and skips the states. A failed state request also
// keeps the boxes.
TEST_F(PlatformaCounterparties, RegistryAndStateFailures) {
    server->addSubscriber(subscriber("PF-7701234566-1", "7701234566", "", "Ромашка"));
    struct Case {
        std::string path;
        Reply reply;
        int code;
        std::string message;
        bool states; // the state request was made
    };
    for (const Case& c :
         std::vector<Case>{{"/subscriber/public/api/v3/shared-subscribers", {404, "{}"}, 0, "", true},
                           {"/subscriber/public/api/v3/shared-subscribers", {400, "{}"}, 0, "", true},
                           {"/subscriber/public/api/v3/shared-subscribers",
                            {500, "{}"},
                            12,
                            "Поиск в реестре операторов ЭДО не удался.",
                            false},
                           {kContacts, {502, "{}"}, 12, "Состояние обмена с контрагентом не получено.", true},
                           {"/subscriber/public/api/v3/subscribers",
                            {500, "{}"},
                            12,
                            "Поиск контрагента в Платформе ЭДО не удался.",
                            false}}) {
        server->clearRequests();
        server->script("GET", c.path, {c.reply});
        edo::OpStatus status;
        const std::vector<edo::CounterpartyBox> boxes = op->findBoxes("7701234566", "", status);
        EXPECT_EQ(status.code, c.code) << c.path << " " << c.reply.status;
        EXPECT_EQ(status.message, c.message);
        // Finding the text at position 0 means that the message starts with it, which is true only
        // when the platform's directory itself failed. Every other case keeps the one subscriber.
        EXPECT_EQ(boxes.size(), c.message.find("Поиск контрагента") == 0 ? 0u : 1u);
        EXPECT_EQ(count("GET", kContacts), c.states ? 1u : 0u) << c.path;
    }
}

// The ids are sent in one query parameter, 50 at a time, so 120 boxes take three requests of 50,
// 50 and 20.
TEST_F(PlatformaCounterparties, StatesInBatchesOfFifty) {
    settings.boxId = kOwnBox;
    std::vector<edo::CounterpartyBox> boxes(120);
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i].id = "2BE-" + std::to_string(i);
    // Box 119 is the last of the last batch, so its state proves that answers are matched by id
    // across all batches.
    server->contacts = {{{kOwnBox, "2BE-119"}, "BROKEN", kOwnBox}};
    edo::OpStatus status;
    op->fillExchangeStates(boxes, status);
    EXPECT_EQ(status.code, 0);
    const auto batches = sent("GET", kContacts);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].path, "/edm-roaming/public/api/v3/subscribers/PF-7712345678-0001/contacts");
    // The commas are percent-encoded. The 21 characters are "gids=" (5) and two ids of 5, each
    // followed by a 3-character "%2C".
    EXPECT_EQ(batches[0].query.substr(0, 21), "gids=2BE-0%2C2BE-1%2C");
    EXPECT_EQ(queryPairs(batches[2].query).back(), "limit=1000");
    for (size_t i = 0; i < 3; ++i) {
        std::string gids = queryPairs(batches[i].query)[0];
        size_t commas = 0;
        for (size_t at = gids.find("%2C"); at != std::string::npos; at = gids.find("%2C", at + 1))
            ++commas;
        // There is one comma fewer than there are ids: 49 commas make 50.
        EXPECT_EQ(commas + 1, i < 2 ? 50u : 20u);
    }
    EXPECT_EQ(boxes[119].state, "BROKEN");
    // The awaited side was ours, so the other party counts as the inviter even though the exchange
    // is already broken.
    EXPECT_EQ(boxes[119].invitedBy, "2BE-119");
    EXPECT_EQ(boxes[0].state, "NONE");
    // The second batch failing keeps what the first one found.
    boxes.assign(120, {});
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i].id = "2BE-" + std::to_string(i);
    // Box 3 falls into the first batch (0 to 49) and box 70 into the second (50 to 99), one on
    // each side of the scripted failure.
    server->contacts = {{{kOwnBox, "2BE-3"}, "ESTABLISHED", ""}, {{kOwnBox, "2BE-70"}, "ESTABLISHED", ""}};
    server->clearRequests();
    server->script("GET", kContacts, {PlatformaStandin::pass(), {500, "{}"}});
    op->fillExchangeStates(boxes, status);
    EXPECT_EQ(status.code, 12);
    // The third batch is not requested once the second has failed.
    EXPECT_EQ(count("GET", kContacts), 2u);
    EXPECT_EQ(boxes[3].state, "ESTABLISHED");
    // NONE also stands for a box whose batch failed. Only the status code tells an unknown state
    // from no exchange.
    EXPECT_EQ(boxes[70].state, "NONE");
}

// Each entry describes the party that is not our box, whichever place it has in the contact. Names
// and KPPs come from the directory, because a contact holds only ids.
TEST_F(PlatformaCounterparties, ContactsBook) {
    server->addSubscriber(subscriber("PF-7701234566-1", "7701234566", "770101001", "Ромашка"));
    server->contacts = {
        {{kOwnBox, "PF-7701234566-1"}, "AWAIT_APPROVAL", kOwnBox},
        {{"2BE-7709999999-1", kOwnBox}, "ESTABLISHED", ""},
        {{kOwnBox}, "ESTABLISHED", ""}, // only ourselves: left out
        {{kOwnBox, "2LT-1"}, "", ""},
    };
    edo::OpStatus status;
    const std::vector<edo::CounterpartyContact> book = op->contacts(status);
    ASSERT_EQ(status.code, 0);
    // Four contacts give three entries, since the one with no other party is left out.
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0].boxId, "PF-7701234566-1");
    EXPECT_EQ(book[0].name, "Ромашка");
    EXPECT_EQ(book[0].kpp, "770101001");
    // Approval is awaited from our box, so the invitation came from them.
    EXPECT_TRUE(book[0].invitedUs);
    EXPECT_EQ(book[0].operatorName, "Платформа ЭДО (Платформа ОФД)");
    EXPECT_EQ(book[1].boxId, "2BE-7709999999-1");
    EXPECT_EQ(book[1].inn, "7709999999"); // from the box id: the directory does not know it
    EXPECT_FALSE(book[1].invitedUs);
    // An empty status reads as NONE, and with no invitation behind it the id is empty and the time
    // is zero.
    EXPECT_EQ(book[2].state, "NONE");
    EXPECT_TRUE(book[2].invitationId.empty());
    EXPECT_EQ(book[2].at, 0);
    EXPECT_EQ(sent("GET", kContacts).front().query, "offset=0&limit=1000");
}

// Reading goes on while pages come back full and stops after five pages.
TEST_F(PlatformaCounterparties, ContactsPages) {
    settings.boxId = kOwnBox;
    struct Case {
        int contacts;
        size_t requests;
        size_t entries;
    };
    // A page holds 1000. With 999 the first page is short and ends the reading; with 1000 it is
    // full, so a second, empty page is needed to find the end; with 5500 the five-page limit
    // leaves the last 500 out.
    for (const Case& c : std::vector<Case>{{999, 1, 999}, {1000, 2, 1000}, {5500, 5, 5000}}) {
        server->contacts.clear();
        for (int i = 0; i < c.contacts; ++i)
            server->contacts.push_back({{kOwnBox, "2BE-" + std::to_string(i)}, "ESTABLISHED", ""});
        server->clearRequests();
        edo::OpStatus status;
        EXPECT_EQ(op->contacts(status).size(), c.entries);
        EXPECT_EQ(count("GET", kContacts), c.requests);
    }
    // 5,000 names, asked in batches of 50, once.
    EXPECT_EQ(count("GET", "/subscriber/public/api/v3/subscribers"), 100u);
    server->clearRequests();
    // The first page is answered normally and the second fails. The 1000 entries already read are
    // kept, and code 12 marks the list as incomplete.
    server->script("GET", kContacts, {PlatformaStandin::pass(), {500, "{}"}});
    edo::OpStatus status;
    EXPECT_EQ(op->contacts(status).size(), 1000u);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список контрагентов не получен.");
    EXPECT_EQ(count("GET", "/subscriber/public/api/v3/subscribers"),
              0u); // cached, or not asked after a failure
    // Our box can come from the settings or from the memberships, so both have to be emptied
    // before the call fails with code 23.
    server->memberships.clear();
    settings.boxId.clear();
    op->contacts(status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Не известен наш ящик в Платформе ЭДО.");
}

// An invitation goes out only when it can change something: a box of the same operator, an
// established exchange or a request already sent each end with an explanatory text and code 0.
TEST_F(PlatformaCounterparties, Invitations) {
    settings.boxId = kOwnBox;
    edo::OpStatus status;
    // Same operator: no request at all.
    server->clearRequests();
    EXPECT_EQ(op->invite("PF-7701234566-1", status),
              "Контрагент у того же оператора — приглашение не нужно, документы можно отправлять сразу.");
    EXPECT_EQ(op->answerInvitation({"PF-1"}, true, status),
              "Контрагент у того же оператора — приглашение не нужно, документы можно отправлять сразу.");
    EXPECT_TRUE(server->requests().empty());

    EXPECT_EQ(op->invite("2BE-1", status),
              "Приглашение к обмену отправлено — ждём, когда контрагент его примет.");
    const auto put = sent("PUT", kInvitations + "2BE-1");
    ASSERT_EQ(put.size(), 1u);
    // The type travels in the query and the body is empty, yet the request is still marked as
    // JSON.
    EXPECT_EQ(put[0].query, "type=REQUEST");
    EXPECT_EQ(put[0].body, "");
    EXPECT_EQ(put[0].header("Content-Type"), "application/json");
    // The request is now listed as sent: no second PUT.
    EXPECT_EQ(op->invite("2BE-1", status), "Приглашение уже отправлено — ждём, когда контрагент его примет.");
    EXPECT_EQ(count("PUT", kInvitations), 1u);

    // An established contact ends the call before any invitation is sent.
    server->contacts.push_back({{kOwnBox, "2BE-2"}, "ESTABLISHED", ""});
    EXPECT_EQ(op->invite("2BE-2", status), "Обмен уже настроен.");
    // Approval is awaited from us, so accepting completes the exchange and the server turns this
    // same contact into ESTABLISHED.
    server->contacts.push_back({{kOwnBox, "2BE-3"}, "AWAIT_APPROVAL", kOwnBox});
    EXPECT_EQ(op->answerInvitation({"2BE-3"}, true, status), "Приглашение контрагента принято.");
    EXPECT_EQ(server->contacts.back().status, "ESTABLISHED");
    // Breaking off is sent whatever the state.
    EXPECT_EQ(op->answerInvitation({"2BE-2"}, false, status), "Отказ от обмена отправлен.");
    EXPECT_EQ(sent("PUT", kInvitations + "2BE-2").back().query, "type=BREAK");
    // One contact stands ahead of the two added in this test, so 2BE-2 is at index 1. Checking the
    // party first makes sure that the status below belongs to the right contact.
    EXPECT_EQ(server->contacts[1].parties[1], "2BE-2");
    EXPECT_EQ(server->contacts[1].status, "BROKEN");
}

TEST_F(PlatformaCounterparties, InvitationOutcomes) {
    settings.boxId = kOwnBox;
    // An unfinished JSON object: each use has to add the error member and the closing brace.
    const std::string failed = R"({"type":"REQUEST","status":"FAILED","updated":"2024-03-02",)";
    struct Case {
        std::string items;
        Reply put;
        int code;
        std::string text;
    };
    const std::string sentText = "Приглашение уже отправлено — ждём, когда контрагент его примет.";
    const std::string invited = "Приглашение к обмену отправлено — ждём, когда контрагент его примет.";
    // The latest REQUEST by "updated" decides. A FAILED of 2 March is overridden by a SENT of 3
    // March but not by one of 1 March. The reason is taken from message, then originalMessage,
    // then the raw error. A BREAK or a rejected REQUEST does not stop a new one. Of the PUT
    // replies, 201 and 204 count as sent, while 202 and 205 do not, although they are in the 2xx
    // range.
    const std::vector<Case> cases = {
        {failed +
             R"("error":{"message":"Ящик закрыт"}},{"type":"REQUEST","status":"SENT","updated":"2024-03-03"})",
         PlatformaStandin::pass(), 0, sentText},
        {failed +
             R"("error":{"message":"Ящик закрыт"}},{"type":"REQUEST","status":"SENT","updated":"2024-03-01"})",
         PlatformaStandin::pass(), 13, "Приглашение к ЭДО не дошло: Ящик закрыт"},
        {failed + R"("error":{"originalMessage":"mailbox closed"}})", PlatformaStandin::pass(), 13,
         "Приглашение к ЭДО не дошло: mailbox closed"},
        {failed + R"("error":{"code":7}})", PlatformaStandin::pass(), 13,
         R"(Приглашение к ЭДО не дошло: {"code":7})"},
        {R"({"type":"BREAK","status":"SENT"},{"type":"REQUEST","status":"REJECTED"})",
         PlatformaStandin::pass(), 0, invited},
        {"", {201, "{}"}, 0, invited},
        {"", {204, ""}, 0, invited},
        {"", {202, "{}"}, 13, "Платформа ЭДО не отправила приглашение."},
        {"", {205, ""}, 13, "Платформа ЭДО не отправила приглашение."},
    };
    for (const Case& c : cases) {
        // All cases invite the same box. An invitation recorded by an earlier case would make the
        // next one answer that it is already sent.
        server->invitations.clear();
        if (!c.items.empty())
            server->invitations["2BE-9"] = {c.items};
        // Status 0 is the server's own answer, so nothing is scripted for it. A PUT script left
        // unused by a case that never sends one could be picked up by a later case.
        if (c.put.status != 0)
            server->script("PUT", kInvitations, {c.put});
        edo::OpStatus status;
        const std::string text = op->invite("2BE-9", status);
        EXPECT_EQ(status.code, c.code) << c.items << " " << c.put.status << " " << text;

        // On success the text is the return value, on failure it is in status.message, so one
        // expected column serves both.
        EXPECT_EQ(c.code == 0 ? text : status.message, c.text) << c.items;
    }
    // The GET failing is no failure: the PUT follows.
    server->invitations.clear();
    // The list of earlier invitations only prevents repeats. When it can't be read, the invitation
    // is sent all the same.
    server->script("GET", kInvitations, {{404, "{}"}});
    edo::OpStatus status;
    EXPECT_EQ(op->invite("2BE-8", status), invited);
    // A failure reason is cut at 500 bytes, at a whole letter.
    std::string reason = "x"; // the 500th byte falls inside a letter
    for (int i = 0; i < 300; ++i)
        reason += "я";
    server->invitations["2BE-7"] = {failed + R"("error":{"message":")" + reason + R"("}})"};
    op->invite("2BE-7", status);
    // The reason is 1 + 300 * 2 = 601 bytes in UTF-8. A cut at 500 would split a letter, so it
    // moves back to 499 = 1 + 249 * 2.
    EXPECT_EQ(status.message, "Приглашение к ЭДО не дошло: " + reason.substr(0, 499));
    // The detail keeps the first 400 bytes of the raw item. Here 80 one-byte characters come
    // before the two-byte letters, so the cut falls after exactly 160 of them. Lengthening the
    // prefix by an odd number of bytes would put it inside a letter.
    EXPECT_EQ(status.detail, server->invitations["2BE-7"][0].substr(0, 400));
    // A refusal that could not be sent gives the same code 13 as a failed invitation, with a
    // message of its own.
    server->script("PUT", kInvitations, {{500, "{}"}});
    op->answerInvitation({"2BE-7"}, false, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Платформа ЭДО не отправила отказ от обмена.");
}

TEST_F(PlatformaCounterparties, RefusalNeedsOurBox) {
    // The fixture sets no box id, so without memberships our box can't be found at all.
    server->memberships.clear();
    edo::OpStatus status;
    EXPECT_EQ(op->answerInvitation({"2BE-1"}, false, status), "");
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Не известен наш ящик в Платформе ЭДО.");
    op->invite("2BE-1", status);
    EXPECT_EQ(status.code, 23);
    // The bare slash matches every path, so this proves that no PUT of any kind was sent without
    // knowing our box.
    EXPECT_EQ(count("PUT", "/"), 0u);
}

} // namespace
} // namespace platforma_test
