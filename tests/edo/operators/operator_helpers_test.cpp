// Shared operator helpers: JSON escaping and text search, the operator name
// by box id and the shared default answers.
#include <gtest/gtest.h>

#include "edo/operators/operator_defaults.h"
#include "edo/operators/operator_helpers.h"

namespace {

// Two kinds of test share this file. Table tests call the free text helpers and compare whole
// strings, so a change in one character of the result shows up. The shared-default tests build a
// small operator that overrides the required calls, then call the inherited methods on it and look
// at the status and at what came back to the overrides. That operator records its input in public
// fields, and one flag makes its list fail, so a test can follow a default down to the override it
// relies on.
TEST(JsonEscape, Table) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {std::string("\x01"), "\\u0001"},
        {std::string("\x1f"), "\\u001f"},
        {"a/b", "a/b"},
        {"Ж\x7f", "Ж\x7f"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(edo::jsonEscape(row.in), row.out) << row.in;
}

// The lookup is a text search that returns a string in every case. Quoted values come back
// unescaped, while numbers, true and null come back as their literal text without trailing blanks.
// Objects, arrays, a missing key and a key without a value all give an empty string, so a caller
// cannot tell these apart.
TEST(JsonFindString, Table) {
    struct Row {
        const char* json;
        const char* key;
        const char* out;
    };
    const Row rows[] = {
        {R"({"a":"x\"y"})", "a", "x\"y"},
        {R"({"n":15 })", "n", "15"},
        {R"({"n": 15,"m":1})", "n", "15"},
        {R"({"b":true})", "b", "true"},
        {R"({"z":null})", "z", "null"},
        {R"({"o":{"x":1}})", "o", ""},
        {R"({"o":[1,2]})", "o", ""},
        {R"({"a":"1"})", "missing", ""},
        {R"({"s":"a\\b\/c\nd\u0041"})", "s", "a\\b/c\ndu0041"},
        {R"({"s":"open)", "s", "open"},
        // The key first occurs as a value; the next colon belongs to the wanted member.
        {R"({"kind":"id","id":"42"})", "id", "42"},
        {R"({"a":)", "a", ""},
        {R"("a")", "a", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(edo::jsonFindString(row.json, row.key), row.out) << row.json;
}

// The result is the object's text verbatim, braces included. Nesting has to be counted: the first
// closing brace belongs to "a", and the wanted object ends only after "c":2. An array, a string,
// an absent key or an object that never closes gives an empty string.
TEST(JsonFindObject, Table) {
    EXPECT_EQ(edo::jsonFindObject(R"({"o":{"a":{"b":1},"c":2},"d":3})", "o"), R"({"a":{"b":1},"c":2})");
    EXPECT_EQ(edo::jsonFindObject(R"({"o":[1]})", "o"), "");
    EXPECT_EQ(edo::jsonFindObject(R"({"o":{"a":1)", "o"), "");
    EXPECT_EQ(edo::jsonFindObject(R"({"o":"x"})", "o"), "");
    EXPECT_EQ(edo::jsonFindObject(R"({"x":1})", "o"), "");
}

// Only the start of the box id matters, and its case does not. An unknown id falls back to a
// generic word plus its first three characters in upper case, so 9zz-1 gives 9ZZ. Shorter ids use
// what they have, and an empty one leaves the word with its trailing blank.
TEST(OperatorNameByBoxId, Table) {
    struct Row {
        const char* box;
        const char* name;
    };
    const Row rows[] = {
        {"2LT-123", "ЭДО Лайт (Оператор-ЦРПТ)"},
        {"2lt-123", "ЭДО Лайт (Оператор-ЦРПТ)"},
        {"2BE-abc", "СБИС (Тензор)"},
        {"2VOxyz", "Платформа ЭДО (Эвотор ОФД)"},
        {"2IJ", "Эдисофт"},
        {"2JM0", "Сислинк"},
        {"xy", "оператор XY"},
        {"", "оператор "},
        {"9zz-1", "оператор 9ZZ"},
        // Boxes of the program's own connections.
        {"PF-000123", "Платформа ЭДО (Платформа ОФД)"},
        {"pf-9", "Платформа ЭДО (Платформа ОФД)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(edo::operatorNameByBoxId(row.box), row.name) << row.box;
    EXPECT_NE(edo::operatorNameByBoxId("2PS").find(" (ПС СТ)"), std::string::npos);
}

// An operator that offers only a list and a reply, for the shared defaults.
class MinimalOperator : public edo::OperatorDefaults {
public:
    edo::OperatorInfo info() override { return {}; }
    bool isConfigured() override { return true; }
    edo::SessionToken login(const std::string&, const std::shared_ptr<edo::ICryptoProvider>&,
                            edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    void checkSession(const edo::SessionToken&, edo::OpStatus& s) override { s.clear(); }
    // The period is stored before the failure switch is looked at, so a test can read what was
    // asked for even when the list fails.
    std::vector<edo::IncomingDocumentInfo> listIncoming(const edo::ListPeriod& period,
                                                        edo::OpStatus& s) override {
        lastPeriod = period;
        if (failList) {
            edo::setStatus(s, 12, "Список не получен.", "500");
            return {};
        }
        s.clear();
        // Only b gets a state of its own; a and c keep the default. That gives the inherited
        // awaiting-answer list one row to leave out.
        std::vector<edo::IncomingDocumentInfo> list(3);
        list[0].id = "a";
        list[1].id = "b";
        list[1].state = 3;
        list[2].id = "c";
        return list;
    }
    edo::DocumentContent download(const std::string&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    void sendTitle(const std::string&, const std::string&, const edo::Bytes&, const edo::Bytes&,
                   edo::OpStatus& s) override {
        s.clear();
    }
    std::string sendOutgoing(const edo::Bytes&, const edo::Bytes&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::string sendUnformalized(const edo::UnformalizedOutgoing&, const edo::Bytes&,
                                 edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    void checkAccount(edo::OpStatus& s) override { s.clear(); }
    // The returned id joins both arguments, so a test sees from one string that the id and the
    // reply kind arrived unchanged.
    edo::FileToSign prepareReply(const std::string& id, const edo::ReplyRequest& request,
                                 edo::OpStatus& s) override {
        s.clear();
        edo::FileToSign file;
        file.id = id + ":" + std::to_string(request.kind);
        return file;
    }
    // Each call leaves one "id=signature" entry, which shows both that the call was forwarded and
    // with which bytes.
    void submitReplySignature(const edo::FileToSign& prepared, const edo::Bytes& signature,
                              edo::OpStatus& s) override {
        s.clear();
        submitted.push_back(prepared.id + "=" + std::string(signature.begin(), signature.end()));
    }
    std::vector<edo::CounterpartyBox> findBoxes(const std::string&, const std::string&,
                                                edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::string invite(const std::string&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::vector<edo::IncomingFileInfo> listIncomingFiles(const edo::ListPeriod&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    edo::Bytes downloadFile(const std::string&, std::string&, edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::vector<edo::CounterpartyContact> contacts(edo::OpStatus& s) override {
        s.clear();
        return {};
    }
    std::string answerInvitation(const edo::CounterpartyContact&, bool, edo::OpStatus& s) override {
        s.clear();
        return {};
    }

    // When set, listIncoming fails with code 12 and returns no rows.
    bool failList = false;
    edo::ListPeriod lastPeriod;
    std::vector<std::string> submitted;
};

// One status object serves all the calls, so every refusal must overwrite it, and detail has to
// end up empty.
TEST(SharedDefaults, RefusalsWithExactMessages) {
    MinimalOperator op;
    edo::OpStatus status;
    const std::string waybills = "Этот оператор не работает с транспортными накладными.";
    EXPECT_TRUE(op.listWaybills(status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, waybills);
    EXPECT_TRUE(op.prepareWaybillTitle("w", true, {}, status).content.empty());
    EXPECT_EQ(status.message, waybills);
    EXPECT_TRUE(op.waybillPrintForm("w", status).empty());
    EXPECT_EQ(status.message, waybills);
    EXPECT_TRUE(op.printForm("d", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Этот оператор не отдаёт печатную форму.");
    op.titleTransferStatus("d", status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Этот оператор не сообщает о передаче в Честный знак.");
    EXPECT_TRUE(status.detail.empty());

    // The status still holds code 23 from the refusal above, so a 0 here proves that documentState
    // resets it. An unknown state is an ordinary answer, not a refusal.
    EXPECT_EQ(op.documentState("d", status), 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(op.loginModeText().empty());
    EXPECT_TRUE(op.buildsReplies());
    const edo::OperatorLimits limits = op.limits();
    EXPECT_FALSE(limits.limited);
    EXPECT_EQ(limits.used, 0);
    EXPECT_EQ(limits.yearlyLimit, 0);
}

// The plural call hands over to the single-signature override only when it has exactly one
// signature. With none or two it refuses with code 24, names the count in the message and forwards
// nothing.
TEST(SharedDefaults, SubmitReplySignaturesNeedsExactlyOne) {
    MinimalOperator op;
    edo::FileToSign prepared;
    prepared.id = "r1";
    edo::OpStatus status;
    op.submitReplySignatures(prepared, {}, status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Оператор ждёт одну подпись ответа, а их 0.");
    op.submitReplySignatures(prepared, {{'a'}, {'b'}}, status);
    EXPECT_EQ(status.message, "Оператор ждёт одну подпись ответа, а их 2.");
    EXPECT_TRUE(op.submitted.empty());
    // This is one signature of two bytes, not two signatures.
    op.submitReplySignatures(prepared, {{'s', 'g'}}, status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(op.submitted.size(), 1u);
    EXPECT_EQ(op.submitted[0], "r1=sg");
}

// A file reply goes through the document reply: f7 with kind 0 comes back as f7:0. The awaiting
// list is built from listIncoming, with a limit of 200 and no dates, and uses the document id as
// the event id as well.
TEST(SharedDefaults, FileReplyAndAwaitingList) {
    MinimalOperator op;
    edo::OpStatus status;
    edo::ReplyRequest request;
    request.kind = edo::ReplyReceipt;
    EXPECT_EQ(op.prepareFileReply("f7", request, status).id, "f7:0");

    const auto events = op.listAwaitingAnswer(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(op.lastPeriod.limit, 200);
    EXPECT_FALSE(op.lastPeriod.from || op.lastPeriod.to);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].documentId, "a");
    EXPECT_EQ(events[0].eventId, "a");
    EXPECT_EQ(events[1].documentId, "c");

    // The code set by the failing list must reach the caller, or a failure would look like an
    // empty list.
    op.failList = true;
    EXPECT_TRUE(op.listAwaitingAnswer(status).empty());
    EXPECT_EQ(status.code, 12);
}

} // namespace
