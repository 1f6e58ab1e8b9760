// Reading Platforma's flows, subscribers and memberships, and the request
// bodies written byte for byte.
#include <gtest/gtest.h>

#include "edo/core/text.h"
#include "edo/operators/platforma/platforma_text.h"
#include "platforma_test_support.h"

namespace {

using platforma_test::registrationForm;

// The ten digits in the middle of a box id are the party's INN. The reader falls back on them when
// a flow names no INN, so they are part of what the tests below expect and not free filler.
const std::string kOwn = "PF-7712345678-own";
const std::string kSeller = "PF-7701234566-sel";

// A flow sent by the seller to our box, with the given members added.
std::string flow(const std::string& members) {
    // The added members come after the fixed ones, so a test that repeats a name such as "type"
    // makes a duplicate, and the reader takes the earlier value. Pass the members without a
    // leading comma; an empty string leaves the flow as it stands. To override the DELIVERED
    // status, add "newStatus", which is looked at before "status".
    return R"({"id":"f1","type":"ON_NSCHFDOPPR_X","status":"DELIVERED","created":"2024-03-01T10:15:00Z",)"
           R"("sender":{"id":")" +
           kSeller + R"("},"recipient":{"id":")" + kOwn + R"("})" + (members.empty() ? "" : "," + members) +
           "}";
}

// A document attached to a flow. Its id is built from type and status, so an expected id such as
// "s-CANCELLATION-SENT" tells which of several slaves the reader picked.
std::string slave(const std::string& type, const std::string& status, const std::string& sender,
                  const std::string& more = {}) {
    return R"({"id":"s-)" + type + "-" + status + R"(","type":")" + type + R"(","status":")" + status +
           R"(","sender":{"id":")" + sender + R"("})" + (more.empty() ? "" : "," + more) + "}";
}

TEST(PlatformaFlows, KindsAndStatusWords) {
    // The title words must match whole: "SELLER_TITLE" gives 0 but "SELLER_TITLE_X" falls to 3.
    // The "ON_..." names match as prefixes, so a trailing file id does no harm. Case counts, as
    // the lower-case "on_nschfdoppr_1" also ends at 3, the value for every type not recognised
    // here.
    const std::vector<std::pair<std::string, int>> kinds = {
        {"SELLER_TITLE", 0},
        {"NEW_SELLER_TITLE", 0},
        {"TRADE_SELLER_TITLE", 0},
        {"COR_SELLER_TITLE", 2},
        {"NEW_COR_SELLER_TITLE", 2},
        {"ON_NSCHFDOPPR_2VO_2BE_x", 0},
        {"ON_SCHFDOPPR", 0},
        {"ON_NKORSCHFDOPPR_1", 2},
        {"ON_KORSCHFDOPPR", 2},
        {"on_nschfdoppr_1", 3},
        {"SELLER_TITLE_X", 3},
        {"UNFORMALIZED", 3},
        {"", 3},
    };
    for (const auto& [type, kind] : kinds)
        EXPECT_EQ(edo::platformaDocumentKind(type), kind) << type;

    // Status words are compared without regard to case, unlike the types above. A word with no
    // code of its own, such as RECEIVED, and a flow with no status both give 0.
    const std::vector<std::pair<std::string, int>> words = {
        {R"({"status":"ACCEPTED"})", 5},
        {R"({"status":"Cancelled"})", 6},
        {R"({"status":"rejected"})", 4},
        {R"({"status":"Delivered"})", 3},
        {R"({"status":"SENDING"})", 3},
        {R"({"status":"SENT_TO_OPERATOR"})", 3},
        {R"({"status":"SENT"})", 3},
        {R"({"status":"SIGNED"})", 3},
        {R"({"status":"RECEIVED"})", 0},
        {R"({})", 0},
        // The first non-empty of the three members decides.
        {R"({"newStatus":"","newstatus":"rejected","status":"ACCEPTED"})", 4},
        {R"({"status":"ACCEPTED","newStatus":"SIGNED"})", 3},
    };
    // The two calls are checked as a chain: the first picks the status word from the flow, the
    // second turns it into a code. With "newStatus":"SIGNED" beside "status":"ACCEPTED" the result
    // is 3 and not 5, although "status" stands first in the text.
    for (const auto& [json, code] : words)
        EXPECT_EQ(edo::platformaStatusCode(edo::platformaFlowStatus(json)), code) << json;
}

TEST(PlatformaFlows, WhichFlowsAreIncomingDocuments) {
    struct Case {
        std::string flow;
        std::string ownBox;
        bool listed;
    };
    // A flow is left out when it has no id, is UNFORMALIZED, has the status new or deleted in any
    // case of letters, or names a recipient other than our box. An empty own box switches the
    // recipient check off, which is why the same "f3" flow appears twice with opposite results.
    const std::vector<Case> cases = {
        {flow(""), kOwn, true},
        {flow(""), "", true},
        {flow(R"("newStatus":"new")"), kOwn, false},
        {flow(R"("newStatus":"Deleted")"), kOwn, false},
        {flow(R"("type":"X")"), kOwn, true}, // a repeated member: the first one counts
        {R"({"id":"f2","type":"UNFORMALIZED","status":"DELIVERED"})", kOwn, false},
        {R"({"type":"SELLER_TITLE","status":"DELIVERED"})", kOwn, false},
        // Sent by our box to the counterparty: not ours to answer.
        {R"({"id":"f3","status":"DELIVERED","recipient":{"id":"PF-1-other"}})", kOwn, false},
        {R"({"id":"f3","status":"DELIVERED","recipient":{"id":"PF-1-other"}})", "", true},
    };
    for (const Case& c : cases) {
        edo::IncomingDocumentInfo row;
        EXPECT_EQ(edo::readIncomingDocument(c.flow, c.ownBox, row), c.listed) << c.flow;
    }
}

TEST(PlatformaFlows, RowOfAnIncomingDocument) {
    edo::IncomingDocumentInfo row;
    // ASSERT stops the test here if the flow is refused, since the row's fields mean nothing then.
    // The seller's name lacks "first" and the buyer lacks "inn", to show how the gaps are filled.
    ASSERT_TRUE(edo::readIncomingDocument(
        flow(
            R"("extra":{"num":"А-125","seller":{"inn":"7701234566","kpp":"770101001","name":{"last":"Соколова","middle":"Петровна"}},"buyer":{"name":"ООО \"Мы\""}})"),
        kOwn, row));
    EXPECT_EQ(row.id, "f1");
    EXPECT_EQ(row.kind, 0);
    EXPECT_EQ(row.number, "А-125");
    // 2024-03-01T10:15:00Z in Unix seconds: 1709251200 for midnight UTC plus 36900 for 10 h 15
    // min.
    EXPECT_EQ(row.date, 1709288100);
    // DELIVERED gives 3, and with no slaves in the flow nothing changes it.
    EXPECT_EQ(row.state, 3);
    EXPECT_FALSE(row.answered);
    EXPECT_EQ(row.seller.edoId, kSeller);
    EXPECT_EQ(row.seller.inn, "7701234566");
    EXPECT_EQ(row.seller.kpp, "770101001");
    // The name's parts are joined with one space and the absent first name leaves no gap. No "ИП"
    // is put in front here, unlike in subscriberDisplayName.
    EXPECT_EQ(row.seller.name, "Соколова Петровна");
    EXPECT_EQ(row.buyer.inn, "7712345678"); // from our box id: the invoice names none
    EXPECT_EQ(row.buyer.name, "ООО \"Мы\"");

    // An empty "extra" leaves the box ids' parties; without it "invoice" is read.
    edo::IncomingDocumentInfo bare;
    // The presence of "extra" decides, not its content: the empty object still wins over
    // "invoice", so the number stays empty although "invoice" holds "9".
    ASSERT_TRUE(edo::readIncomingDocument(flow(R"("extra":{},"invoice":{"num":"9"})"), kOwn, bare));
    EXPECT_EQ(bare.number, "");
    // Taken from the digits inside the seller's box id.
    EXPECT_EQ(bare.seller.inn, "7701234566");
    EXPECT_TRUE(bare.seller.name.empty());
    edo::IncomingDocumentInfo invoice;
    ASSERT_TRUE(edo::readIncomingDocument(flow(R"("invoice":{"num":"9"})"), kOwn, invoice));
    EXPECT_EQ(invoice.number, "9");
    edo::IncomingDocumentInfo unparsedTime;
    // A creation time that can't be read does not drop the document: the row is still listed, with
    // date 0. The missing type gives kind 3.
    ASSERT_TRUE(edo::readIncomingDocument(R"({"id":"x","created":"вчера"})", kOwn, unparsedTime));
    EXPECT_EQ(unparsedTime.date, 0);
    EXPECT_EQ(unparsedTime.kind, 3);
}

// Checks two results read from the same "slaves" list: the state that our own answer gives the
// document, and the cancellation offer still waiting for a decision.
TEST(PlatformaFlows, PendingCancellationsAndOurAnswers) {
    const std::string counterparty = kSeller;
    struct Case {
        std::string slaves;
        std::string ownBox;
        int state;
        std::string offerId;
        std::string reason;
        bool byUs;
    };
    // The same buyer's title in two statuses: a signed one is an answer and gives state 3, while
    // one still NEW does not count.
    const std::string buyerSigned = slave("ON_NSCHFDOPPOK_1", "SIGNED", kOwn);
    const std::string buyerNew = slave("ON_NSCHFDOPPOK_1", "NEW", kOwn);
    const std::string refusal = slave("DP_UVUTOCH_1", "SENT", kOwn);
    const std::string theirTitle = slave("ON_NSCHFDOPPOK_1", "SIGNED", counterparty);
    // The offers keep their reason in different places, under "extra", under "invoice" or directly
    // in the slave, and the reader finds it in each.
    const std::string offer1 =
        slave("DP_PRANNUL_1", "DELIVERED", counterparty, R"("extra":{"reason":"цена"})");
    const std::string offer2 = slave("CANCELLATION", "SENT", kOwn, R"("invoice":{"reason":"дубль"})");
    const std::string offer3 = slave("cancellation", "ACCEPTED", counterparty, R"("reason":"старое")");
    const std::string offer4 = slave("DP_PRANNUL", "SIGNED", counterparty, R"("reason":"своё")");
    // CANCELLATION_REQUESTED has no code of its own, so the state is 0 unless an answer of ours
    // changes it. Among offers the last pending one wins: offer1 then offer2 gives offer2, while
    // offer2, offer1, offer3 gives offer1, because offer3 is already ACCEPTED.
    const std::vector<Case> cases = {
        {buyerSigned, kOwn, 3, "", "", false},
        {refusal, kOwn, 4, "", "", false},
        {buyerNew, kOwn, 0, "", "", false},
        {buyerNew + "," + refusal, kOwn, 4, "", "", false},
        {theirTitle, kOwn, 0, "", "", false}, // only our own answers count ...
        {theirTitle, "", 3, "", "", false},   // ... while our box is known
        {offer1, kOwn, 0, "s-DP_PRANNUL_1-DELIVERED", "цена", false},
        {offer1 + "," + offer2, kOwn, 0, "s-CANCELLATION-SENT", "дубль", true},
        {offer2 + "," + offer1 + "," + offer3, kOwn, 0, "s-DP_PRANNUL_1-DELIVERED", "цена", false},
        {offer4, kOwn, 0, "s-DP_PRANNUL-SIGNED", "своё", false},
        {offer2, "", 0, "s-CANCELLATION-SENT", "дубль", false},
    };
    for (const Case& c : cases) {
        edo::IncomingDocumentInfo row;
        // "newStatus" overrides the DELIVERED that flow() writes; otherwise the starting state
        // would be 3 and the cases that expect 0 would fail.
        ASSERT_TRUE(edo::readIncomingDocument(
            flow(R"("newStatus":"CANCELLATION_REQUESTED","slaves":[)" + c.slaves + "]"), c.ownBox, row));
        EXPECT_EQ(row.state, c.state) << c.slaves;
        EXPECT_EQ(row.cancelOfferId, c.offerId) << c.slaves;
        EXPECT_EQ(row.cancelReason, c.reason);
        // Whether the offer is ours is told by comparing its sender with our box. With no box
        // known, offer2 is still found but counts as not ours.
        EXPECT_EQ(row.cancelOfferedByUs, c.byUs) << c.slaves;
    }
}

// Unformalized flows have a reader of their own, and its states differ from those of the
// formalized documents: here ACCEPTED gives 3 and not 5, and DELIVERED gives 0 or 5 depending on
// "oneWay".
TEST(PlatformaFlows, IncomingUnformalizedDocuments) {
    struct Case {
        std::string members;
        bool listed;
        std::string title;
        std::string fileName;
        std::string number;
        bool signRequested;
        int state;
    };
    // Ends with a comma, so a case's members must not be empty. It has no recipient, and such a
    // flow is still listed for our box.
    const std::string base = R"("id":"u1","type":"UNFORMALIZED","created":"2024-03-02T00:00:00Z",)"
                             R"("sender":{"id":"PF-7701234566-s"},)";
    // One-way documents ask for no signature and go straight to state 5, but a rejection outranks
    // that: REJECTED with "oneWay" gives 4. The string "true" works like the boolean. The topic
    // doubles as the file name when it has an extension, as "Акт.pdf" does and "Акт сверки" does
    // not. "docNum" is preferred to the number in "extra".
    const std::vector<Case> cases = {
        {R"("status":"DELIVERED","topic":"Акт.pdf","oneWay":true)", true, "Акт.pdf", "Акт.pdf", "", false, 5},
        {R"("status":"DELIVERED","topic":"Акт сверки")", true, "Акт сверки", "", "", true, 0},
        {R"("status":"ACCEPTED","topic":"a","docNum":"7","extra":{"num":"8"})", true, "a", "", "7", true, 3},
        {R"("status":"REJECTED","extra":{"num":"8"},"oneWay":"true")", true, "", "", "8", false, 4},
        {R"("status":"NEW")", false, "", "", "", false, 0},
        {R"("status":"DELIVERED","recipient":{"id":"PF-1-x"})", false, "", "", "", false, 0},
    };
    for (const Case& c : cases) {
        const std::string text = "{" + base + c.members + "}";
        edo::IncomingFileInfo row;
        ASSERT_EQ(edo::readIncomingFileFlow(text, kOwn, row), c.listed) << text;
        // The expected fields of an unlisted case are placeholders, so they are not compared.
        if (!c.listed)
            continue;
        EXPECT_EQ(row.id, "u1");
        EXPECT_EQ(row.sender.inn, "7701234566");
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.fileName, c.fileName);
        EXPECT_EQ(row.number, c.number);
        EXPECT_EQ(row.signRequested, c.signRequested) << text;
        EXPECT_EQ(row.state, c.state) << text;
        // Midnight UTC of 2024-03-02, the creation time in the base text.
        EXPECT_EQ(row.date, 1709337600);
    }
    edo::IncomingFileInfo row;
    // The counterpart of the UNFORMALIZED case in WhichFlowsAreIncomingDocuments: the two readers
    // refuse each other's flows, so one flow does not show up in both lists.
    EXPECT_FALSE(edo::readIncomingFileFlow(flow(""), kOwn, row));
}

TEST(PlatformaFlows, SlaveSearchByTypePrefix) {
    // The number and the string at the front of the array are not objects and must be skipped
    // without ending the search.
    const std::string text =
        flow(R"("slaves":[1,"x",)" + slave("receipt", "NEW", kSeller) + "," +
             slave("DP_IZVPOL_2", "NEW", kOwn) + "," + slave("RECEIPT", "SIGNED", kOwn) + "]");
    // With our box given, the seller's "receipt" is passed over and DP_IZVPOL_2 is found, ahead of
    // our later RECEIPT. The result is the slave's own JSON text, equal to what slave() wrote.
    EXPECT_EQ(edo::findSlaveDocument(kOwn, text, edo::replyTypeWords(edo::ReplyReceipt)),
              slave("DP_IZVPOL_2", "NEW", kOwn));
    // With no box the sender is not compared, so the first slave matches, its lower-case type
    // included.
    EXPECT_EQ(edo::findSlaveDocument("", text, edo::replyTypeWords(edo::ReplyReceipt)),
              slave("receipt", "NEW", kSeller));
    EXPECT_EQ(edo::findSlaveDocument(kOwn, text, edo::replyTypeWords(edo::ReplyBuyerTitle)), "");
    EXPECT_EQ(edo::findSlaveDocument(kOwn, "{}", edo::replyTypeWords(edo::ReplyReceipt)), "");
    // A flow with no status at all counts as new.
    EXPECT_TRUE(edo::isNewFlowStatus("{}"));
    EXPECT_TRUE(edo::isNewFlowStatus(R"({"status":"new"})"));
    EXPECT_FALSE(edo::isNewFlowStatus(R"({"status":"SIGNED"})"));
}

TEST(PlatformaTitleTransfer, StateTexts) {
    // These states are matched exactly, case included. A state that isn't known is returned
    // unchanged, so the user sees the raw word instead of nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SUCCESSFUL", "Права перешли в Честном знаке"},
        {"SENT", "Честный знак обрабатывает документ"},
        {"FAILED", "Честный знак нашёл ошибки — права не перешли"},
        {"FAILED_TO_SEND", "Документ не отправлен в Честный знак"},
        {"successful", "successful"},
        {"", ""},
    };
    for (const auto& [state, title] : cases)
        EXPECT_EQ(edo::titleTransferStateText(state), title);
}

TEST(PlatformaSubscribers, DisplayNamesAndParties) {
    // A name given as an object is a person's and gets "ИП" in front, unless all its parts are
    // missing; then the result is empty and not a lone "ИП". A plain value is an organisation's
    // name and is used as it is, even when it is a number. The name is read from "details", not
    // from the top level.
    const std::vector<std::pair<std::string, std::string>> names = {
        {R"({"gid":"g","details":{"name":{"last":"Иванов","first":"Иван"}}})", "ИП Иванов Иван"},
        {R"({"details":{"name":{"last":"","first":"Иван","middle":"Ильич"}}})", "ИП Иван Ильич"},
        {R"({"details":{"name":{}}})", ""},
        {R"({"details":{"name":null}})", ""},
        {R"({"details":{"name":"ООО \"Ромашка\""}})", "ООО \"Ромашка\""},
        {R"({"details":{"name":12345}})", "12345"},
        {R"({"details":{"name":""}})", ""},
        {R"({"details":{}})", ""},
        {R"({"name":"not in details"})", ""},
    };
    for (const auto& [item, name] : names)
        EXPECT_EQ(edo::subscriberDisplayName(item), name) << item;

    // The box id comes from "gid" and not from the numeric "id", and an "ogrn" sent as a number
    // has to come out as the same digits.
    const edo::PartyInfo party = edo::readSubscriberParty(
        R"({"id":77,"gid":"PF-1-a","details":{"inn":"7701234566","kpp":"770101001","ogrn":1027700000000,"name":"ООО Ромашка"}})");
    EXPECT_EQ(party.edoId, "PF-1-a");
    EXPECT_EQ(party.inn, "7701234566");
    EXPECT_EQ(party.kpp, "770101001");
    EXPECT_EQ(party.ogrn, "1027700000000");
    EXPECT_EQ(party.name, "ООО Ромашка");
    EXPECT_TRUE(party.address.empty());

    std::vector<edo::CounterpartyBox> boxes;
    // Four calls leave one box: the second repeats a gid already in the list, and the last two
    // have an empty gid or none. The first entry is kept whole, so kpp stays "1" and the source
    // stays "platform".
    edo::appendCounterpartyBox(boxes, R"({"gid":"2BE-1","details":{"kpp":"1","name":"Б"}})", "platform");
    edo::appendCounterpartyBox(boxes, R"({"gid":"2BE-1","details":{"kpp":"2"}})", "fns");
    edo::appendCounterpartyBox(boxes, R"({"gid":"","details":{"kpp":"2"}})", "fns");
    edo::appendCounterpartyBox(boxes, R"({"details":{"kpp":"2"}})", "fns");
    ASSERT_EQ(boxes.size(), 1u);
    // The item names no operator; the name is worked out from the "2BE" at the start of the box
    // id.
    EXPECT_EQ(boxes[0].operatorName, "СБИС (Тензор)");
    EXPECT_EQ(boxes[0].name, "Б");
    EXPECT_EQ(boxes[0].kpp, "1");
    EXPECT_EQ(boxes[0].source, "platform");
    EXPECT_EQ(boxes[0].state, "NONE");
    EXPECT_EQ(boxes[0].invitedBy, "");
}

TEST(PlatformaMemberships, BoxesOfAParsedAnswer) {
    struct Case {
        std::string json;
        std::vector<std::string> ids;
    };
    // Boxes are gathered at any depth, the outer before the inner, and a repeated id is listed
    // once. "subscriberGid" is enough by itself, even as a number, but a bare "gid" such as "PF-x"
    // with nothing beside it gives no box.
    const std::vector<Case> cases = {
        {R"([{"subscriberGid":"PF-1-a","subscriberName":"А"},{"subscriberGid":"PF-1-a","name":"Б"}])",
         {"PF-1-a"}},
        {R"({"gid":"PF-x"})", {}},
        {R"({"gid":"PF-7701234566-x","name":"Г"})", {"PF-7701234566-x"}},
        {R"({"data":[{"subscriberGid":"S1","inner":{"subscriberGid":"S2"}},{"subscriberGid":"S3"}]})",
         {"S1", "S2", "S3"}},
        {R"({"subscriberGid":5})", {"5"}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        std::vector<edo::RegistrarBox> boxes;
        edo::collectMembershipBoxes(edo::parseJson(c.json), boxes);
        std::vector<std::string> ids;
        for (const edo::RegistrarBox& box : boxes)
            ids.push_back(box.id);
        EXPECT_EQ(ids, c.ids) << c.json;
    }
    std::vector<edo::RegistrarBox> named;
    edo::collectMembershipBoxes(edo::parseJson(R"({"gid":"PF-7701234566-x","name":"Г"})"), named);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, "Г");
    // The answer has no "inn", so it comes from the digits in the box id; nothing there can supply
    // a kpp.
    EXPECT_EQ(named[0].inn, "7701234566");
    EXPECT_EQ(named[0].kpp, "");
}

TEST(PlatformaMemberships, TheOrganisationsMembership) {
    // The second entry's box id carries no digits, so its INN has to come from the "inn" member.
    // The third has no box and is dropped, which leaves two.
    const std::string body =
        R"({"data":[{"subscriberGid":"PF-7701111111-a","subscriberName":"Чужая","subscriberId":"1"},)"
        R"({"subscriberGid":"PF-x","inn":"7712345678","subscriberName":"Наша","subscriberId":"2"},)"
        R"({"subscriberName":"без ящика"}]})";
    const std::vector<edo::Membership> memberships = edo::readMemberships(body);
    ASSERT_EQ(memberships.size(), 2u);
    EXPECT_EQ(memberships[0].inn, "7701111111");
    EXPECT_EQ(memberships[1].inn, "7712345678");
    struct Case {
        std::string inn;
        std::string gid;
    };
    // With no INN asked for, the first membership is taken. An INN that matches none gives null
    // rather than the first one, so that another organisation's box is not used by mistake.
    for (const Case& c : std::vector<Case>{{"", "PF-7701111111-a"},
                                           {"7712345678", "PF-x"},
                                           {"7701111111", "PF-7701111111-a"},
                                           {"7799999999", ""}}) {
        const edo::Membership* chosen = edo::chooseMembership(memberships, c.inn);
        EXPECT_EQ(chosen ? chosen->gid : std::string(), c.gid) << c.inn;
    }
    // A lone object is read as a list of one, with no array or "data" around it.
    ASSERT_EQ(edo::readMemberships(R"({"subscriberGid":"PF-9-z"})").size(), 1u);
    EXPECT_TRUE(edo::readMemberships("[]").empty());
}

TEST(PlatformaBodies, SignerPerson) {
    // After the entrepreneur's prefix is taken off, the first word is the last name, the second
    // the first name, and the rest together the middle name, as in "Мамед оглы". Initials or fewer
    // than two words give an empty string: "ИП Иванов" has one word left.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Иванов Иван Иванович", R"({"last":"Иванов","first":"Иван","middle":"Иванович"})"},
        {"ИП Иванов Иван Иванович", R"({"last":"Иванов","first":"Иван","middle":"Иванович"})"},
        {"Индивидуальный предприниматель Петров Пётр", R"({"last":"Петров","first":"Пётр"})"},
        {"  Оглы\tАли\nМамед оглы ", R"({"last":"Оглы","first":"Али","middle":"Мамед оглы"})"},
        {"Д'Артаньян \"Шарль\"", R"({"last":"Д'Артаньян","first":"\"Шарль\""})"},
        {"Иванов И. И.", ""},
        {"Иванов", ""},
        {"ИП Иванов", ""},
        {"", ""},
    };
    for (const auto& [name, json] : cases)
        EXPECT_EQ(edo::signerPersonJson(name), json) << name;
}

TEST(PlatformaBodies, AcceptanceRejectionAndUniversalMessage) {
    edo::ReplyRequest request;
    request.formatVersion = "5.03";
    request.result = "ACCEPTED_WITH_DIFF";
    request.date = 1709288100; // 2024-03-01 in UTC, the zone of the tests
    request.signerPosition = "Кладовщик";
    request.orgName = "ООО \"Мы\"";
    request.orgInn = "7712345678";
    const std::string person = edo::signerPersonJson("Иванов Иван");
    // Compared as a whole string, so the order of members is fixed too. The person appears twice,
    // as the receiver and as the signer.
    EXPECT_EQ(
        edo::acceptanceBody(request, person),
        R"({"type":"UtdV0503Acceptance","date":"2024-03-01","details":{"acceptanceType":"ACCEPTED_WITH_DIFF",)"
        R"("operationContent":"Товары (работы, услуги) приняты с расхождениями","receivingPerson":{"type":"LE",)"
        R"("name":{"last":"Иванов","first":"Иван"},"orgName":"ООО \"Мы\"","inn":"7712345678",)"
        R"("position":"Кладовщик"}},"signer":{"name":{"last":"Иванов","first":"Иван"},)"
        R"("signingAuthorizationMethod":"ELECTRONIC_SIGNATURE"}})");
    struct Case {
        std::string version;
        std::string result;
        std::string remarks;
        std::string type;
        std::string content;
    };
    // Versions 5.02 and 5.03 have acceptance types of their own; any other text, even "5.03 " with
    // a trailing space, falls back to "UtdAcceptance". Remarks, when there are any, replace the
    // standard sentence for the result.
    for (const Case& c : std::vector<Case>{
             {"5.02", "ACCEPTED", "", "UtdV0502Acceptance",
              "Товары (работы, услуги) приняты без расхождений"},
             {"5.01", "NOT_ACCEPTED", "", "UtdAcceptance", "Товары (работы, услуги) не приняты"},
             {"", "ACCEPTED_WITH_DIFF", "недостача 2 шт", "UtdAcceptance", "недостача 2 шт"},
             {"5.03 ", "ACCEPTED", "", "UtdAcceptance", "Товары (работы, услуги) приняты без расхождений"}}) {
        // The request is reused, so the fields not set here keep their values from above.
        request.formatVersion = c.version;
        request.result = c.result;
        request.remarks = c.remarks;
        const edo::JsonValue body = edo::parseJson(edo::acceptanceBody(request, person));
        EXPECT_EQ(body.get("type").asString(), c.type) << c.version;
        EXPECT_EQ(body.get("details").get("operationContent").asString(), c.content);
    }

    const std::string signer = edo::signerObjectJson(person, "Кладовщик");
    EXPECT_EQ(signer, R"({"person":{"last":"Иванов","first":"Иван"},"position":"Кладовщик"})");
    // An empty reason is replaced with a standard sentence, so the body always has one.
    request.reason.clear();
    EXPECT_EQ(edo::rejectionBody(request, signer),
              R"({"reason":"Документ не принят","signer":)" + signer + "}");
    // A reason of 1500 bytes goes as its first 1000; a cut inside a letter
    // moves back to the letter's start.
    request.reason = std::string(1500, 'x');
    EXPECT_EQ(edo::parseJson(edo::rejectionBody(request, signer)).get("reason").asString(),
              std::string(1000, 'x'));
    // One single-byte letter followed by two-byte ones puts each "д" at an odd offset. The letter
    // at bytes 999 and 1000 straddles the limit of 1000, so the cut moves back to 999: 1 + 499 *
    // 2.
    request.reason = "x";
    for (int i = 0; i < 700; ++i)
        request.reason += "д";
    const std::string cut = edo::parseJson(edo::rejectionBody(request, signer)).get("reason").asString();
    EXPECT_EQ(cut.size(), 999u);
    EXPECT_EQ(cut, request.reason.substr(0, 999));

    EXPECT_EQ(edo::universalMessageBody(kOwn, kSeller, "ACK", "Документ получен", person),
              R"({"sender":{"id":"PF-7712345678-own"},"recipient":{"id":"PF-7701234566-sel"},"status":"ACK",)"
              R"("description":"Документ получен","senderPerson":{"last":"Иванов","first":"Иван"}})");
}

TEST(PlatformaBodies, UnformalizedCard) {
    struct Case {
        std::string topic;
        std::string fileName;
        std::string subject;
    };
    // An empty topic is replaced by the file name. Otherwise the file's extension is added if the
    // topic does not already end with it, and case counts: "Акт.PDF" becomes "Акт.PDF.pdf". A file
    // name without an extension adds nothing.
    for (const Case& c : std::vector<Case>{{"", "act.pdf", "act.pdf"},
                                           {"Акт сверки", "act.pdf", "Акт сверки.pdf"},
                                           {"Акт.pdf", "act.pdf", "Акт.pdf"},
                                           {"Акт.PDF", "act.pdf", "Акт.PDF.pdf"},
                                           {"a", "act.pdf", "a"},
                                           {"Акт", "act", "Акт"},
                                           {"Акт", "", "Акт"}}) {
        edo::UnformalizedOutgoing document;
        document.topic = c.topic;
        document.fileName = c.fileName;
        EXPECT_EQ(edo::unformalizedSubject(document), c.subject) << c.topic << " " << c.fileName;
    }
    edo::UnformalizedOutgoing document;
    document.recipientBoxId = "2BE-x";
    document.fileName = "act.pdf";
    // An empty label, number or date leaves its member out of the card instead of sending it
    // empty. "oneWay" is the opposite of counterSignature.
    document.label.clear();
    document.counterSignature = false;
    EXPECT_EQ(edo::unformalizedCard(document, kOwn),
              R"({"senderGid":"PF-7712345678-own","recipientGid":"2BE-x","type":"UNFORMALIZED",)"
              R"("topic":"act.pdf","oneWay":true})");
    document.number = "№ 5";
    // The card writes the date as 01.03.2024, while acceptanceBody writes the same moment as
    // 2024-03-01.
    document.date = 1709288100;
    document.label = "Акт";
    document.counterSignature = true;
    EXPECT_EQ(edo::unformalizedCard(document, kOwn),
              R"({"senderGid":"PF-7712345678-own","recipientGid":"2BE-x","type":"UNFORMALIZED",)"
              R"("topic":"act.pdf","docNum":"№ 5","docDate":"01.03.2024","labels":["Акт"],"oneWay":false})");
}

TEST(PlatformaBodies, ConsigneeTitle) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
    };
    // More lenient than signerPersonJson: initials and a lone surname are accepted, and "ИП" with
    // nothing after it stays as the name. Words are split at spaces and tabs but not at a line
    // break, so "Иван\nИваныч" remains one word.
    for (const Case& c : std::vector<Case>{
             {"Иванов И. И.", {"Иванов", "И.", "И."}},
             {"ИП Иванов Иван", {"Иванов", "Иван"}},
             {"Индивидуальный предприниматель Петров Пётр Петрович", {"Петров", "Пётр", "Петрович"}},
             {" Иванов\t Иван\nИваныч", {"Иванов", "Иван\nИваныч"}},
             {"Иванов", {"Иванов"}},
             {"ИП", {"ИП"}}}) {
        EXPECT_EQ(edo::waybillSignerWords(c.name), c.words) << c.name;
    }
    // The words from the third on are joined into one patronymic, here "И. Б.". An empty position
    // leaves "должн" out, and the flag chooses between the texts for accepting and refusing the
    // cargo.
    EXPECT_EQ(
        edo::consigneeTitleData({"Иванов", "И.", "И.", "Б."}, "", true),
        R"({"документ":{"подписант":{"фио":{"фамилия":"Иванов","имя":"И.","отчество":"И. Б."},)"
        R"("статПодп":"1"},"содИнфГП":{"содОпПр":"Лицом, управомоченным на получение груза, при указанных )"
        R"(обстоятельствах принят от перевозчика груз с указанными характеристиками"}}})");
    EXPECT_EQ(
        edo::consigneeTitleData({"Иванов", "Иван"}, "Кладовщик", false),
        R"({"документ":{"подписант":{"фио":{"фамилия":"Иванов","имя":"Иван"},"статПодп":"1",)"
        R"("должн":"Кладовщик"},"содИнфГП":{"содОпПр":"Лицом, управомоченным на получение груза, при )"
        R"(указанных обстоятельствах отказано в принятии от перевозчика груза с указанными характеристиками"}}})");
}

TEST(PlatformaBodies, RegistrationRequests) {
    edo::RegistrationForm form = registrationForm();
    // "MIIB" is the Base64 of the form's three certificate bytes. The phone loses its punctuation
    // and goes as a JSON number.
    EXPECT_EQ(edo::userRequestBody(form),
              R"({"certificate":"MIIB","edmUser":{"email":"a@b.example","fullName":{"first":"Иван",)"
              R"("last":"Иванов","middle":"Иванович"},"phone":79001234567,"position":"Директор"}})");
    // The signature is passed already encoded and goes in unchanged. The tax branch and region
    // become numbers, while the INN, KPP and zip stay strings.
    EXPECT_EQ(
        edo::subscriberRequestBody(form, "U0lH"),
        R"({"type":"LE","details":{"inn":"7712345678","kpp":"771201001","name":"ООО \"Мы\"",)"
        R"("ogrn":"1027700000001","taxBranch":7712,"address":{"state":77,"zip":"125167","city":"Москва",)"
        R"("street":"Лесная","house":"5"}},"offerAcceptance":{"signature":"U0lH","signer":{"first":"Иван",)"
        R"("last":"Иванов","middle":"Иванович"}}})");

    // For the type "SP" the name is an object made from the signer's names, not form.name, and the
    // KPP is left out although the form still holds one.
    form.type = "SP";
    form.inn = "500100732259";
    form.signerMiddle.clear();
    // Sent as the number 42, because JSON allows no leading zeros. The emptied region becomes 0,
    // while the emptied zip disappears from the address.
    form.taxBranch = "0042";
    form.region.clear();
    form.zip.clear();
    form.district = "Химкинский";
    form.phone = "нет";
    EXPECT_EQ(edo::subscriberRequestBody(form, "U0lH"),
              R"({"type":"SP","details":{"inn":"500100732259","name":{"first":"Иван","last":"Иванов"},)"
              R"("ogrn":"1027700000001","taxBranch":42,"address":{"state":0,"district":"Химкинский",)"
              R"("city":"Москва","street":"Лесная","house":"5"}},"offerAcceptance":{"signature":"U0lH",)"
              R"("signer":{"first":"Иван","last":"Иванов"}}})");
    EXPECT_EQ(edo::userRequestBody(form).find(R"("phone":0,)") != std::string::npos, true);
    EXPECT_EQ(edo::userRequestBody(form).find(R"("middle")"), std::string::npos);
    form.phone = "8 007";
    EXPECT_NE(edo::userRequestBody(form).find(R"("phone":8007,)"), std::string::npos);
    // Leading zeros go once the digits are joined: "0012" is sent as 12.
    form.phone = "00 12";
    EXPECT_NE(edo::userRequestBody(form).find(R"("phone":12,)"), std::string::npos);
    form.taxBranch.clear();
    EXPECT_NE(edo::subscriberRequestBody(form, "").find(R"("taxBranch":0,)"), std::string::npos);
}

TEST(PlatformaBodies, RegistrationNumbersMustBeDigits) {
    struct Case {
        std::string taxBranch;
        std::string region;
        int code;
        std::string detail;
    };
    // Both fields go into the subscriber request as bare JSON numbers, so anything but digits is
    // refused with code 15 before a body is built, and the detail names the field and its value.
    // Empty fields pass, since they are sent as 0.
    for (const Case& c : std::vector<Case>{{"7712", "77", 0, ""},
                                           {"", "", 0, ""},
                                           {"77 12", "77", 15, "taxBranch=77 12"},
                                           {"7712", "77,\"x\":1", 15, "region=77,\"x\":1"},
                                           {"-1", "", 15, "taxBranch=-1"},
                                           {"7712", "1e3", 15, "region=1e3"}}) {
        edo::RegistrationForm form = registrationForm();
        form.taxBranch = c.taxBranch;
        form.region = c.region;
        edo::OpStatus status;
        EXPECT_EQ(edo::checkRegistrationNumbers(form, status), c.code == 0);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.detail, c.detail);
    }
    // Keeps the digits and drops everything else; with no digit left it gives "0", so the result
    // can still stand as a number.
    EXPECT_EQ(edo::digitsOrZero("+7 (900) 12"), "790012");
    EXPECT_EQ(edo::digitsOrZero("нет"), "0");
}

} // namespace
