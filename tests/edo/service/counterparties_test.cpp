// Counterparty mailboxes and invitations through the service: the session
// lookup, the messages, the audit rows of invitations, and the EDO Lite
// account that learns its own EDO Lite id at login.
#include "edolite_service_support.h"

namespace {

using namespace edolite_service_test;

class CounterpartiesTest : public ServiceTest {};

TEST_F(CounterpartiesTest, NoEnabledAccount) {
    addAccount("off", "fake", "Выключен", false);
    build();
    edo::OpStatus status;
    EXPECT_TRUE(service->contacts("", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Не настроено ни одного подключения к оператору ЭДО.");
    EXPECT_TRUE(service->findBoxes("7701234567", "", "", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_TRUE(service->inviteBox("2BM-x", "off", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Подключение к оператору не найдено или выключено.");
    EXPECT_TRUE(service->answerInvitation("", {}, true, status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CounterpartiesTest, SearchInviteAndAnswer) {
    addAccount("a", "fake", "Фейк");
    build();
    ScriptedOperator& op = *scripted.at("a");
    edo::OpStatus status;

    auto boxes = service->findBoxes("7701234567", "", "a", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.back(), "Ящики по ИНН 7701234567: найдено 0.");
    op.boxes = {{"2BM-1"}, {"2BE-2"}};
    boxes = service->findBoxes("7701234567", "", "a", status);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(messages.back(), "Ящики по ИНН 7701234567: найдено 2.");

    op.failure = {13, "Не найдено.", "404"};
    service->findBoxes("7701234567", "", "a", status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(messages.back(), "Поиск ящиков по ИНН 7701234567: Не найдено. [404]");
    service->contacts("a", status);
    EXPECT_EQ(messages.back(), "Список контрагентов: Не найдено. [404]");
    EXPECT_TRUE(service->inviteBox("2BM-1", "a", status).empty());
    EXPECT_EQ(messages.back(), "Приглашение 2BM-1: Не найдено. [404]");
    edo::CounterpartyContact contact;
    contact.boxId = "2BE-2";
    contact.name = "ООО Бета";
    service->answerInvitation("a", contact, true, status);
    EXPECT_EQ(messages.back(), "Приглашение 2BE-2: Не найдено. [404]");
    // Failed invitations leave no audit row and nothing in the outgoing journal.
    EXPECT_TRUE(auditRows("invite").empty());

    op.failure = {};
    EXPECT_EQ(service->inviteBox("2BM-1", "a", status), "Готово.");
    EXPECT_EQ(messages.back(), "Приглашение 2BM-1: Готово.");
    EXPECT_EQ(service->answerInvitation("a", contact, true, status), "Готово.");
    EXPECT_EQ(messages.back(), "Приглашение ООО Бета: Готово.");
    contact.name.clear();
    service->answerInvitation("a", contact, false, status);
    EXPECT_EQ(messages.back(), "Приглашение 2BE-2: Готово.");
    EXPECT_EQ(auditRows("invite"), (std::vector<std::string>{"sent|0|кассир|2BM-1", "accepted|0|кассир|2BE-2",
                                                             "declined|0|кассир|2BE-2"}));
    bool journaled = false;
    for (const edo::JournalEntry& entry : service->database()->journal(100))
        journaled = journaled || (entry.kind == "invite" && entry.party == "2BM-1");
    EXPECT_TRUE(journaled);
}

TEST_F(CounterpartiesTest, EdoLiteLearnsOwnIdAtLoginAndAnswersInvitationsInCabinetOnly) {
    addEdoLite("lite");
    build();
    edo::OpStatus status;
    server->setReply("/bff-elk/g/edo-api/api/v1/participants/suggestions",
                     {200, R"({"items":[{"participant":{"inn":"7701234567","name":"ООО Альфа"},)"
                           R"("participant_id_edo":"4f2c","prefix_edo_id":"2LT"}]})"});
    const auto boxes = service->findBoxes("7701234567", "", "lite", status);
    ASSERT_EQ(status.code, 0) << status.message << status.detail;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].id, "2LT-4f2c");
    EXPECT_EQ(messages.back(), "Ящики по ИНН 7701234567: найдено 1.");
    // The account check after login read the profile: the id is in the saved account.
    EXPECT_EQ(service->config().accounts.at(0).settings.edoId, "2LT-9a1");
    EXPECT_EQ(service->accounts().at(0).settings.edoId, "2LT-9a1");

    service->answerInvitation("lite", {}, true, status);
    EXPECT_EQ(status.code, 23);
    EXPECT_NE(messages.back().find("можно только в личном кабинете"), std::string::npos);

    // The contacts book comes without duplicates.
    server->setReply("/bff-elk/v1/profile/edo/invites",
                     {200, R"({"edoIdEdoLite":"9a1","edoInvites":[{"edoId":"2BM-a","name":"А"}]})"});
    server->setReply("/bff-elk/g/edo/roaming/api/roaming-applications",
                     {200, R"([{"participantEdoId":"2BM-a"},{"participantEdoId":"2BE-b"}])"});
    const auto book = service->contacts("lite", status);
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0].name, "А");
    EXPECT_EQ(book[1].boxId, "2BE-b");
}

} // namespace
