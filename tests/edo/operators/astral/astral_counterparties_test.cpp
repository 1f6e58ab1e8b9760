// The Astral address book against the stand-in: three lists merged with
// their paging, mailboxes found by INN with their states, invitations sent,
// accepted instead of sent, and answered.
#include "astral_test_support.h"
#include "edo/operators/operator_helpers.h"

namespace astral_test {
namespace {

using Party = AstralStandin::Party;
using Invitation = AstralStandin::Invitation;

class AstralCounterparties : public AstralTest {
protected:
    void SetUp() override {
        AstralTest::SetUp();
        login();
    }
    // Reduces the recorded GETs of one path to their query strings, in the order they were sent.
    // Comparing the whole vector checks the number of pages as well as their offsets.
    std::vector<std::string> queries(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& request : sent("GET", path))
            out.push_back(request.query);
        return out;
    }
};

TEST_F(AstralCounterparties, ThreeListsMerged) {
    // The second contact has no global id and is dropped, because a contact without a mailbox
    // cannot be matched or addressed. The third leaves its operator empty, which makes the name
    // come from the box id further down.
    server->contacts = {{"2AE-A", "c-a", "ООО А", "1001", "100101001", "Астрал"},
                        {"", "c-none", "Без глобального id", "", "", ""},
                        {"2BM-B", "c-b", "ООО Б", "1002", "", ""}};
    // An invitation without a sender id is kept, unlike a contact without one, because it can
    // still be answered by its own id.
    server->incomingInvitations = {
        {"in-1", {"2AE-C", "", "ООО В", "1003", "", ""}, "", "2024-02-01T09:00:00+03:00"},
        {"in-2", {"", "", "Без отправителя", "", "", ""}, "", ""}};
    // These cover the merge rules. out-1 is dropped because 2AE-A is already a contact, and out-2
    // because 2AE-C has already come in through in-1. out-5 shows that the status is compared with
    // its case: "REJECTED" is not recognised and counts as still waiting. out-6 stays although
    // in-2 has an empty id too, so empty ids are not treated as duplicates.
    server->outgoingInvitations = {{"out-1", {"2AE-A", "", "ООО А", "1001", "", ""}, "Sent", ""},
                                   {"out-2", {"2AE-C", "", "ООО В", "", "", ""}, "Sent", ""},
                                   {"out-3", {"2AE-D", "", "ООО Г", "", "", ""}, "Rejected", ""},
                                   {"out-4", {"2AE-E", "", "ООО Д", "", "", ""}, "Accepted", ""},
                                   {"out-5", {"2AE-F", "", "ООО Е", "", "", ""}, "REJECTED", ""},
                                   {"out-6", {"", "", "Без получателя", "", "", ""}, "Sent", ""}};
    edo::OpStatus status;
    const auto list = op->contacts(status);
    ASSERT_EQ(status.code, 0) << status.message;
    struct Row {
        const char* gid;
        const char* state;
        bool invitedUs;
        const char* invitation;
    };
    // The rows keep the order of reading: contacts, incoming invitations, outgoing ones. Of the 3
    // + 3 + 6 entries, counting none twice, what remains is two contacts, two incoming and four
    // outgoing.
    const std::vector<Row> expected = {
        {"2AE-A", "ESTABLISHED", false, ""},         {"2BM-B", "ESTABLISHED", false, ""},
        {"2AE-C", "AWAIT_APPROVAL", true, "in-1"},   {"", "AWAIT_APPROVAL", true, "in-2"},
        {"2AE-D", "REJECTED", false, "out-3"},       {"2AE-E", "ESTABLISHED", false, "out-4"},
        {"2AE-F", "AWAIT_APPROVAL", false, "out-5"}, {"", "AWAIT_APPROVAL", false, "out-6"}};
    // The size must match before the loop, which uses one index for both vectors.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].boxId, expected[i].gid) << i;
        EXPECT_EQ(list[i].state, expected[i].state) << i;
        EXPECT_EQ(list[i].invitedUs, expected[i].invitedUs) << i;
        EXPECT_EQ(list[i].invitationId, expected[i].invitation) << i;
    }
    EXPECT_EQ(list[0].operatorName, "Астрал");
    EXPECT_EQ(list[0].kpp, "100101001");
    EXPECT_EQ(list[1].operatorName, edo::operatorNameByBoxId("2BM-B"));
    // The invitation's time is 09:00 at +03:00, which is 06:00 UTC; the offset has to be applied,
    // not cut off.
    EXPECT_EQ(list[2].at, edo::parseIsoDateTime("2024-02-01T06:00:00Z"));
    // A contact brings no date, so its time stays 0.
    EXPECT_EQ(list[0].at, 0);
    // Each list read once, with the "abonentId" of our box.
    EXPECT_EQ(queries("/api/v1/counterparties/contacts"), std::vector<std::string>{"count=100&offset=0"});
    EXPECT_EQ(sent("GET", "/api/v1/invitations/outgoing")[0].header("abonentId"), kOwnBox);

    // The incoming invitations fail: the contacts read so far come back with code 12.
    server->script("GET", "/api/v1/invitations/incoming", {{500, R"({"message":"Сбой"})"}});
    // The two contacts with a global id survive the failure, so a caller must look at the status
    // as well as the list: a non-empty result may be incomplete.
    const auto partial = op->contacts(status);
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Список контрагентов Астрал.ЭДО не получен.");
    EXPECT_EQ(partial.size(), 2u);
}

TEST_F(AstralCounterparties, PagingEdges) {
    // Clearing the request log here lets the query checks count the pages of the next call alone.
    auto fill = [this](size_t n) {
        server->contacts.clear();
        for (size_t i = 0; i < n; ++i)
            server->contacts.push_back({"2AE-" + std::to_string(i), "", "Орг", "", "", ""});
        server->clearRequests();
    };
    edo::OpStatus status;
    // 100 contacts fill the first page exactly, so the client cannot know that it was the last
    // one. It has to ask once more at offset 100 and gets an empty page.
    fill(100);
    EXPECT_EQ(op->contacts(status).size(), 100u);
    EXPECT_EQ(queries("/api/v1/counterparties/contacts"),
              (std::vector<std::string>{"count=100&offset=0", "count=100&offset=100"}));
    // Reading stops at 5,000 contacts: 50 pages of 100, the last at offset 49 × 100 = 4900. The
    // remaining 50 are left out without an error, and the last one returned is number 4999,
    // counting from 0.
    fill(5050);
    const auto list = op->contacts(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(list.size(), 5000u);
    EXPECT_EQ(list.back().boxId, "2AE-4999");
    EXPECT_EQ(queries("/api/v1/counterparties/contacts").size(), 50u);
    EXPECT_EQ(queries("/api/v1/counterparties/contacts").back(), "count=100&offset=4900");
}

TEST_F(AstralCounterparties, BoxesByInn) {
    // Four ids are found for the INN and the empty one is skipped, which leaves three boxes. The
    // contact and the incoming invitation then supply names and states for the first two; "ab"
    // matches neither and gets "NONE".
    server->globalIds["5001"] = {"2AE-X", "2BM-Y", "", "ab"};
    server->contacts = {{"2AE-X", "", "ООО Икс", "5001", "500101001", ""}};
    server->incomingInvitations = {{"in-9", {"2BM-Y", "", "ООО Игрек", "5001", "500102001", ""}, "", ""}};
    edo::OpStatus status;
    auto boxes = op->findBoxes("5001", "", status);
    ASSERT_EQ(status.code, 0) << status.message;
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].source, "platform");
    EXPECT_EQ(boxes[0].name, "ООО Икс");
    EXPECT_EQ(boxes[0].kpp, "500101001");
    EXPECT_EQ(boxes[0].state, "ESTABLISHED");
    // For an established contact the inviting side is reported as our own box.
    EXPECT_EQ(boxes[0].invitedBy, kOwnBox);
    EXPECT_EQ(boxes[1].source, "fns");
    EXPECT_EQ(boxes[1].state, "AWAIT_APPROVAL");
    EXPECT_EQ(boxes[1].invitedBy, "2BM-Y"); // they invited us
    EXPECT_EQ(boxes[2].id, "ab");
    EXPECT_EQ(boxes[2].source, "fns");
    EXPECT_EQ(boxes[2].state, "NONE");
    EXPECT_EQ(sent("GET", "/api/v1/invitations/incoming")[0].query, "count=100&offset=0&filter=5001");

    // A KPP is sent and kept.
    boxes = op->findBoxes("5001", "999", status);
    EXPECT_EQ(sent("GET", "/api/v1/counterparties/globalIds").back().query, "inn=5001&kpp=999");
    // The KPP that was asked for wins over the contact's own 500101001.
    EXPECT_EQ(boxes[0].kpp, "999");

    // Only the gathering fails: the boxes come back with its status.
    server->script("GET", "/api/v1/counterparties/contacts", {{502, ""}});
    // The ids were already found, so losing the address book costs the details and not the boxes.
    // Code 12 tells the caller that the states may be incomplete.
    boxes = op->findBoxes("5001", "", status);
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(status.code, 12);
    // The search fails; no INN.
    server->script("GET", "/api/v1/counterparties/globalIds", {{400, R"({"message":"ИНН неверен"})"}});
    // Without the ids there is nothing to return, so this failure empties the result, and Astral's
    // own message is appended to the text.
    EXPECT_TRUE(op->findBoxes("5001", "", status).empty());
    EXPECT_EQ(status.message, "Поиск контрагента в Астрал.ЭДО не удался: ИНН неверен");
    // Even with the tokens gone the missing INN is what gets reported, so the argument is checked
    // before the session.
    op->tokens = {};
    EXPECT_TRUE(op->findBoxes("", "", status).empty());
    EXPECT_EQ(status.code, 15);
    EXPECT_EQ(status.message, "Укажите ИНН контрагента.");
}

TEST_F(AstralCounterparties, InvitationsSentAndAnswered) {
    edo::OpStatus status;
    EXPECT_EQ(op->invite("2AE-NEW", status),
              "Приглашение к обмену отправлено — ждём, когда контрагент его примет.");
    ASSERT_EQ(server->invitationBodies.size(), 1u);
    EXPECT_EQ(server->invitationBodies[0], R"({"recipientGlobalId":"2AE-NEW"})");
    // Before inviting, the address book is searched for the same box, with its id as the filter.
    EXPECT_EQ(sent("GET", "/api/v1/counterparties/contacts")[0].query, "count=100&offset=0&filter=2AE-NEW");

    // They have invited us already: accepted instead of a new invitation.
    server->incomingInvitations = {{"in-7", {"2AE-THEM", "", "ООО Они", "", "", ""}, "", ""}};
    EXPECT_EQ(op->invite("2AE-THEM", status), "Приглашение принято — можно обмениваться документами.");
    EXPECT_EQ(status.code, 0);
    // The count is still 1 from the first invitation, which proves that no second POST went out.
    EXPECT_EQ(server->invitationBodies.size(), 1u);
    EXPECT_EQ(count("PUT", "/api/v1/invitations/in-7/acceptance"), 1u);
    EXPECT_EQ(server->contacts.back().globalId, "2AE-THEM");

    // 201 is a failure.
    server->script("POST", "/api/v1/invitations", {{201, "{}"}});
    // The body "{}" carries no message, so the text ends without a reason.
    EXPECT_EQ(op->invite("2AE-NEW2", status), "");
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Астрал.ЭДО не отправил приглашение.");

    // Refusing an invitation; 204 is success.
    server->incomingInvitations = {{"in-8", {"2AE-Z", "", "Z", "", "", ""}, "", ""}};
    edo::CounterpartyContact contact;
    contact.boxId = "2AE-Z";
    contact.invitationId = "in-8";
    EXPECT_EQ(op->answerInvitation(contact, false, status), "Приглашение отклонено.");
    EXPECT_EQ(count("PUT", "/api/v1/invitations/in-8/rejection"), 1u);
    EXPECT_EQ(op->answerInvitation(contact, true, status), "");
    EXPECT_EQ(status.message, "Астрал.ЭДО не принял приглашение: Приглашение не найдено");
    contact.invitationId.clear();
    EXPECT_EQ(op->answerInvitation(contact, true, status), "");
    EXPECT_EQ(status.message, "У приглашения нет идентификатора — обновите список.");
    // A slash would split the id into two path segments. The id is refused with code 15 before a
    // request is built, and the log is cleared first so that its emptiness proves this.
    contact.invitationId = "in/8";
    server->clearRequests();
    EXPECT_EQ(op->answerInvitation(contact, false, status), "");
    EXPECT_EQ(status.code, 15);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(AstralCounterparties, ContactIdOfAMailbox) {
    // Two entries share the mailbox and the first has no contact id. The search must pass over it
    // and go on to "c-1".
    server->contacts = {{"2AE-A", "", "без id", "", "", ""}, {"2AE-A", "c-1", "ООО А", "", "", ""}};
    edo::OpStatus status;
    EXPECT_EQ(op->contactIdByGlobalId("2AE-A", status), "c-1");
    // A contact id (36 characters, "-" at 8 and 13) is used as it stands.
    server->clearRequests();
    // The letters after "f" are not hexadecimal, yet the id is accepted: its shape is what counts,
    // not its digits.
    EXPECT_EQ(op->contactIdByGlobalId("abcdefgh-ijkl-mnop-qrst-uvwxyz012345", status),
              "abcdefgh-ijkl-mnop-qrst-uvwxyz012345");
    EXPECT_TRUE(server->requests().empty());
    // One character shorter, 35 in all, and the value is treated as a mailbox id: it costs one
    // request, is not found and gives code 13.
    EXPECT_EQ(op->contactIdByGlobalId("abcdefgh-ijkl-mnop-qrst-uvwxyz01234", status), "");
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(status.code, 13);
    server->script("GET", "/api/v1/counterparties/contacts", {{500, ""}});
    // A failed read must not look like "not found", hence the separate message about the address
    // book.
    EXPECT_EQ(op->contactIdByGlobalId("2AE-A", status), "");
    EXPECT_EQ(status.message, "Адресная книга Астрал.ЭДО не получена.");
}

} // namespace
} // namespace astral_test
