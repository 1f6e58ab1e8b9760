// EDO Lite counterparties: the INN check, the cabinet search with its box
// states before the True API, invitations, the contacts book and the own
// EDO Lite id written into the account's settings.
#include "tests/edo/operators/edolite_test_support.h"

namespace {

using namespace edolite_test;

// Read for two purposes: the account's own EDO Lite id and the list of invitations in the contacts
// book.
const std::string kInvites = "/bff-elk/v1/profile/edo/invites";
// Receives the POST that creates an invitation; kInvites is only read.
const std::string kInvite = "/bff-elk/v1/profile/edo/create-invitation";
// The second source for the contacts book, merged after the invitations.
const std::string kRoaming = "/bff-elk/g/edo/roaming/api/roaming-applications";

class EdoLiteCounterparties : public EdoLiteTest {};

TEST_F(EdoLiteCounterparties, InnCheckedBeforeAnyRequest) {
    loggedIn();
    // The values cover a digit short, a digit over, a letter, a space at either end and nothing at
    // all. Spaces are not trimmed, so callers must pass a clean number.
    for (const char* inn : {"770123456", "77012345678", "77012345a7", " 7701234567", "7701234567 ", ""}) {
        edo::OpStatus status;
        EXPECT_TRUE(op->findBoxes(inn, "", status).empty());
        EXPECT_EQ(status.code, 15) << inn;
        EXPECT_EQ(status.message, "Укажите ИНН контрагента: 10 или 12 цифр.");
    }
    // Checked once after the loop, this shows that none of the six values led to a request.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(EdoLiteCounterparties, CabinetSearchAndBoxStates) {
    loggedIn();
    // This list sets the link state of boxes that the suggestions also return, and adds the boxes
    // they lack.
    server->setReply(kOperatorsPath, {200, R"({"items":[{"operators":[
        {"edoId":"2BE-b","status":"sent","edoOperator":"СБИС"},
        {"edoId":"2AL-z","status":"active","edoOperator":""},
        {"edoId":"2AE-y","status":"declined","edoOperator":"Астрал"}]}]})"});
    // The entries each test one rule: a prefix joined to a bare id, a box known to both lists,
    // allow_sending as a number, another organisation's INN, a missing INN, an empty id and a
    // repeated box.
    server->setReply(kSuggestionsPath, {200, R"({"items":[
        {"participant":{"inn":"7701234567","kpp":"770101001","name":"ООО Альфа"},"participant_id_edo":"4f2c",
         "prefix_edo_id":"2LT","allow_sending":false},
        {"participant":{"inn":"7701234567","name":"ООО Альфа"},"participant_id_edo":"2BE-b","name_edo_id":"Тензор",
         "allow_sending":false},
        {"participant":{"inn":"7701234567"},"participant_id_edo":"2BM-c","allow_sending":0},
        {"participant":{"inn":"9999999999"},"participant_id_edo":"2BM-other"},
        {"participant":{},"participant_id_edo":"2AD-noinn","allow_sending":1},
        {"participant":{},"participant_id_edo":"","prefix_edo_id":"2LT"},
        {"participant":{},"participant_id_edo":"2BM-c"}]})"});
    edo::OpStatus status;
    const auto boxes = op->findBoxes("7701234567", "", status);
    ASSERT_EQ(status.code, 0);
    // The cabinet found boxes, so the True API lookup must not run at all.
    EXPECT_TRUE(server->requestsTo(kInnLookupPath).empty());
    EXPECT_EQ(server->requestsTo(kSuggestionsPath)[0].query, "query=7701234567&limit=10");
    struct Expected {
        const char* id;
        const char* state;
        const char* source;
        const char* operatorName;
    };
    // Suggestions come first as "platform", then the boxes found only in the operators list as
    // "fns". 2LT-4f2c is ESTABLISHED although allow_sending is false, since inside EDO Lite no
    // invitation is needed. 2BE-b takes its state from the operators list, where "sent" gives
    // AWAIT_APPROVAL, but keeps the suggestion's operator name. 2AL-z has an empty operator name,
    // so it is derived from the prefix.
    const Expected expected[] = {
        {"2LT-4f2c", "ESTABLISHED", "platform", "ЭДО Лайт (Оператор-ЦРПТ)"},
        {"2BE-b", "AWAIT_APPROVAL", "platform", "Тензор"},
        {"2BM-c", "NONE", "platform", "Диадок (Контур)"},
        {"2AD-noinn", "ESTABLISHED", "platform", "Русь-Телеком"},
        {"2AE-y", "REJECTED", "fns", "Астрал"},
        {"2AL-z", "ESTABLISHED", "fns", "Такском (1С-ЭДО)"},
    };
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].id, expected[i].id);
        EXPECT_EQ(boxes[i].state, expected[i].state) << boxes[i].id;
        EXPECT_EQ(boxes[i].source, expected[i].source) << boxes[i].id;
        EXPECT_EQ(boxes[i].operatorName, expected[i].operatorName) << boxes[i].id;
    }
    EXPECT_EQ(boxes[0].name, "ООО Альфа");
    EXPECT_EQ(boxes[0].kpp, "770101001");
}

TEST_F(EdoLiteCounterparties, TrueApiLookupAfterTheCabinet) {
    loggedIn();
    // A failing cabinet is not an error for the caller: the search goes on to the True API, and
    // the status stays 0.
    server->setReply(kSuggestionsPath, {500, "down"});
    server->setReply(kInnLookupPath, {200, R"({"id":"2BM-7701234567-x","name":"ООО Бета"})"});
    edo::OpStatus status;
    auto boxes = op->findBoxes("7701234567", "", status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].id, "2BM-7701234567-x");
    EXPECT_EQ(boxes[0].operatorName, "Диадок (Контур)");
    EXPECT_EQ(boxes[0].state, "ESTABLISHED");
    // The lookup must carry the True API token, not the cabinet's, although both are set after
    // login.
    EXPECT_EQ(server->requestsTo(kInnLookupPath)[0].header("Authorization"), "Bearer true-token");

    struct Case {
        Reply answer;
        int code;
        std::string message;
    };
    // A 400 saying that the organisation works with another operator is a valid empty result, code
    // 0. Other 400 answers give 13 with the server's text or a general one. A 200 without an id,
    // broken JSON and a 503 give 12, the code for a failed search.
    for (const Case& c : {
             Case{{400, R"({"error_message":"Организация работает у другого оператора"})"}, 0, ""},
             Case{{400, R"({"error_message":"ИНН не найден"})"}, 13, "ИНН не найден"},
             Case{{400, "<html>"}, 13, "ЭДО Лайт не нашёл организацию по ИНН."},
             Case{{200, R"({"name":"x"})"}, 12, "Поиск контрагента в ЭДО Лайт не удался."},
             Case{{200, "{bad"}, 12, "Поиск контрагента в ЭДО Лайт не удался."},
             Case{{503, "busy"}, 12, "Поиск контрагента в ЭДО Лайт не удался."},
         }) {
        server->setReply(kInnLookupPath, c.answer);
        boxes = op->findBoxes("7701234567", "", status);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(status.code, c.code) << c.answer.body;
        EXPECT_EQ(status.message, c.message);
    }
    // Without a cabinet session the cabinet is not asked.
    server->clearRequests();
    op->cabinetToken.clear();
    op->findBoxes("7701234567", "", status);
    EXPECT_TRUE(server->requestsTo(kSuggestionsPath).empty());
}

TEST_F(EdoLiteCounterparties, Invitations) {
    edo::OpStatus status;
    // The 2LT- prefix is enough to answer at once, so this works before login and sends nothing.
    EXPECT_EQ(op->invite("2LT-abc", status), "Внутри ЭДО Лайт приглашение не нужно: документы ходят сразу.");
    EXPECT_EQ(status.code, 0);
    // For another operator's box the cabinet login is needed: the returned text is empty, and the
    // reason is in the status. On success it is the other way round, with a text and code 0.
    EXPECT_TRUE(op->invite("2BM-abc", status).empty());
    EXPECT_EQ(status.code, 10);
    EXPECT_TRUE(server->requests().empty());

    loggedIn();
    server->setReply(kInvites, {200, R"({"edoIdEdoLite":"2LT-9a1"})"});
    server->setReply(kInvite, {200, "{}"});
    EXPECT_EQ(op->invite("2BM-abc", status),
              "Приглашение отправлено. Ответ придёт через оператора контрагента — обычно в течение суток.");
    EXPECT_EQ(status.code, 0);
    const auto posted = server->requestsTo(kInvite);
    ASSERT_EQ(posted.size(), 1u);
    // The owner is the account's own id just read from the profile, so that read has to come
    // before the POST.
    EXPECT_EQ(posted[0].body, R"({"owner":"2LT-9a1","partner":"2BM-abc","type":"ЗАПРОС"})");
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json;charset=UTF-8");
    // Learning the id also writes it into the account's settings through the operator's pointer.
    EXPECT_EQ(settings.edoId, "2LT-9a1");
    // The id is known now: the profile is not read again.
    op->invite("2BM-abc", status);
    EXPECT_EQ(server->requestsTo(kInvites).size(), 1u);

    server->setReply(kInvite, {409, R"({"message":"уже приглашён"})"});
    // The server's own message is added after the general text, so the user sees why the
    // invitation was refused.
    EXPECT_TRUE(op->invite("2BM-abc", status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "ЭДО Лайт не отправил приглашение: уже приглашён");

    // A new operator has not learned its own id. The settings already hold "2LT-9a1", yet the
    // profile is read again, and its empty id ends the call with code 23 instead of sending an
    // invitation without an owner.
    EdoLiteOperator fresh(&settings);
    fresh.cabinetToken = "c";
    server->setReply(kInvites, {200, R"({"edoIdEdoLite":""})"});
    fresh.invite("2BM-abc", status);
    EXPECT_EQ(status.code, 23);

    op->answerInvitation({}, true, status);
    EXPECT_EQ(status.code, 23);
}

TEST_F(EdoLiteCounterparties, ContactsBookAndOwnId) {
    edo::OpStatus status;
    op->contacts(status);
    EXPECT_EQ(status.code, 10);
    loggedIn();
    // The first two entries name their fields differently, edoId and name against partner and
    // partnerName, and both must be read. The third has no box id and is dropped, since contacts
    // are told apart by box.
    server->setReply(kInvites, {200, R"({"edoIdEdoLite":"5e6","edoInvites":[
        {"edoId":"2BM-a","inn":"7701234567","name":"ООО Альфа","edoOperator":"Контур","status":"active","id":"i1"},
        {"partner":"2BE-b","partnerName":"ООО Бета","status":"SENT"},
        {"name":"без ящика"}]})"});
    // 2BM-a is already known from the invitations, so its other INN and name here are ignored.
    // Only 2AE-c is added, which gives three contacts in all.
    server->setReply(kRoaming, {200, R"({"content":[
        {"participantEdoId":"2BM-a","participantInn":"1","participantName":"другое имя"},
        {"participantEdoId":"2AE-c","participantInn":"7702000000","organisationName":"ООО Гамма","status":"declined"}]})"});
    const auto list = op->contacts(status);
    ASSERT_EQ(status.code, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].boxId, "2BM-a");
    EXPECT_EQ(list[0].name, "ООО Альфа");
    EXPECT_EQ(list[0].state, "ESTABLISHED");
    EXPECT_EQ(list[0].invitationId, "i1");
    EXPECT_EQ(list[1].boxId, "2BE-b");
    EXPECT_EQ(list[1].name, "ООО Бета");
    // This entry names no operator, so the name is worked out from the 2BE prefix of its box id.
    EXPECT_EQ(list[1].operatorName, "СБИС (Тензор)");
    EXPECT_EQ(list[1].state, "AWAIT_APPROVAL");
    EXPECT_EQ(list[2].inn, "7702000000");
    EXPECT_EQ(list[2].state, "REJECTED");
    // The operator keeps the id as the server sent it, while the settings get the form with the
    // 2LT- prefix.
    EXPECT_EQ(op->ownEdoId, "5e6");
    EXPECT_EQ(settings.edoId, "2LT-5e6");

    server->setReply(kRoaming, {500, "x"});
    // The two sources differ in weight. Without the roaming list the two invitation contacts are
    // still returned with code 0, but a failed invitations read gives code 12.
    EXPECT_EQ(op->contacts(status).size(), 2u);
    EXPECT_EQ(status.code, 0);
    server->setReply(kInvites, {500, "x"});
    op->contacts(status);
    EXPECT_EQ(status.code, 12);

    // The account check after login reads the id only when it is unknown
    // and never reports a failure.
    EdoLiteOperator fresh(&settings);
    // The status still holds 12 from the call above, so reading 0 afterwards shows that
    // checkAccount resets it.
    fresh.checkAccount(status);
    EXPECT_EQ(status.code, 0);
    fresh.cabinetToken = "c";
    // With a cabinet token the id can be asked for, but the profile path still answers 500; the
    // check must hide that failure so that login goes on.
    fresh.checkAccount(status);
    EXPECT_EQ(status.code, 0);
}

TEST(EdoLiteLinkState, Normalized) {
    // Letter case does not matter for the operators' words, and unknown or empty words give NONE.
    // The result must not be passed in again: "AWAIT_APPROVAL" is not an input word, so a second
    // pass would turn a waiting link into NONE.
    for (const auto& [word, state] :
         std::vector<std::pair<std::string, std::string>>{{"active", "ESTABLISHED"},
                                                          {"Established", "ESTABLISHED"},
                                                          {"await", "AWAIT_APPROVAL"},
                                                          {"sending", "AWAIT_APPROVAL"},
                                                          {"new", "AWAIT_APPROVAL"},
                                                          {"SENT", "AWAIT_APPROVAL"},
                                                          {"declined", "REJECTED"},
                                                          {"rejected", "REJECTED"},
                                                          {"blocked", "BROKEN"},
                                                          {"deleted", "BROKEN"},
                                                          {"broken", "BROKEN"},
                                                          {"AWAIT_APPROVAL", "NONE"},
                                                          {"", "NONE"},
                                                          {"other", "NONE"}}) {
        EXPECT_EQ(EdoLiteOperator::normalizeLinkState(word), state) << word;
    }
}

} // namespace
