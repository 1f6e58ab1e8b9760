// Counterparties at Saby against the loopback stand-in: the contacts list
// of invitation changes, boxes found by INN, invitations, and what the
// account check learns after a login.
#include "edo/operators/operator_helpers.h"
#include "saby_test_support.h"

namespace {

using namespace saby_test;

// The helpers below load answers into the loopback service, and the tests then check both what the
// operator returns and the exact requests it sent. What the operator learns on the way, such as
// requisites by box id and our own box id, lives in the operator object, so a test that needs a
// clean start builds a new one over the same settings.
class SabyCounterparties : public SabyConnected {
protected:
    // Replaces the whole list and does not add to it, so each call starts a new case.
    void invitations(const std::string& text) {
        saby->edit([&](SabyStandin::State& s) { s.invitations = json(text); });
    }
    // Stores the answer under its INN, so a second call with the same INN replaces the first. An
    // INN with no answer gets the error "Контрагент не найден.", which some tests rely on.
    void counterparty(const std::string& inn, const std::string& text) {
        saby->edit([&](SabyStandin::State& s) { s.counterparties[inn] = json(text); });
    }
};

// Six changes become four rows: i1, i4 and i5 share the box 2BE-A, while i3 has no box id and
// still gets a row of its own.
TEST_F(SabyCounterparties, ContactsFromInvitationChanges) {
    // The event type key is spelt in two ways that look alike, with a Cyrillic С (i2) and with a
    // Latin C (i1, i6), and i4 carries both with different codes. Retyping a key by hand can
    // silently change the case. i2 also sits one level deeper, inside "Приглашение".
    invitations(R"([
      {"Идентификатор":"i1","Контрагент":{"ИдентификаторАЯ":"2BE-A","ИНН":"7701234567","КПП":"770101001",
       "Название":"ООО А"},"Состояние":{"Код":"3"},"ТипCобытия":{"Код":"15"},"ДатаВремяСоздания":"01.03.2024 10.00.00"},
      {"Приглашение":{"Идентификатор":"i2","Контрагент":{"ИдентификаторАЯ":"2BM-B","ИНН":"500100732259"},
       "Состояние":{"Код":"7"},"ТипСобытия":{"Код":"15"}}},
      {"Идентификатор":"i3","Контрагент":{"ИНН":"7709876543"},"Состояние":{"Код":"9"}},
      {"Идентификатор":"i4","Контрагент":{"ИдентификаторАЯ":"2BE-A","ИНН":"7701234567","Название":"ООО А новое"},
       "Состояние":{},"ТипСобытия":{"Код":"15"},"ТипCобытия":{"Код":"3"},"ДатаВремяИзменения":"02.03.2024 10.00.00"},
      {"Идентификатор":"i5","Контрагент":{"ИдентификаторАЯ":"2BE-A","Название":"устаревшее"},
       "ДатаВремяСоздания":"01.02.2024 10.00.00"},
      {"Идентификатор":"i6","Контрагент":{"ИдентификаторАЯ":"2AE-C"},"Состояние":{"Код":"9"},
       "ТипCобытия":{"Код":"15"}}
    ])");
    edo::OpStatus status;
    const auto list = op->contacts(status);
    ASSERT_EQ(status.code, 0) << status.message;
    // 31536000 seconds is 365 days, so changes are asked for one year back. The comparison is on
    // the dumped text: the order of the keys counts, and so does the page size being a number
    // here, while the change feed sends it as a string.
    const JsonValue filter = saby->callsOf("СБИС.СписокИзмененийПриглашений").at(0).params;
    EXPECT_EQ(filter.dump(), R"({"Фильтр":{"ДатаВремяС":")" + edo::formatSabyDateTime(kNow - 31536000) +
                                 R"(","Навигация":{"РазмерСтраницы":200}}})");
    // The operator name is not a field, because the loop derives it from the box id. The time is 0
    // for a change that carries no date.
    struct Expected {
        std::string boxId, name, inn, state, invitationId;
        bool invitedUs;
        int64_t at;
    };
    // A name falls back to "ИНН " with the number, and without an INN to the box id, as for 2AE-C.
    // State code 7 gives ESTABLISHED and 9 gives BROKEN, and the empty state of i4 still gives
    // AWAIT_APPROVAL. i6 has event code 15 like i4, but its broken state keeps invitedUs false.
    const std::vector<Expected> expected = {
        // the later change of 2BE-A replaced the first, at its place; the older one was dropped
        {"2BE-A", "ООО А новое", "7701234567", "AWAIT_APPROVAL", "i4", true,
         edo::parseSabyDateTime("02.03.2024 10.00.00")},
        {"2BM-B", "ИНН 500100732259", "500100732259", "ESTABLISHED", "i2", false, 0},
        {"", "ИНН 7709876543", "7709876543", "BROKEN", "i3", false, 0},
        {"2AE-C", "2AE-C", "", "BROKEN", "i6", false, 0},
    };
    // This must stop the test on a mismatch, because the loop indexes expected by the size of
    // list.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].invitationId);
        EXPECT_EQ(list[i].boxId, expected[i].boxId);
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].inn, expected[i].inn);
        EXPECT_EQ(list[i].state, expected[i].state);
        EXPECT_EQ(list[i].invitationId, expected[i].invitationId);
        EXPECT_EQ(list[i].invitedUs, expected[i].invitedUs);
        EXPECT_EQ(list[i].at, expected[i].at);
        EXPECT_EQ(list[i].operatorName, edo::operatorNameByBoxId(expected[i].boxId));
    }
    // The pair is INN and KPP. i1 gave the KPP 770101001 and i4 gave none, so the empty KPP shows
    // that the later change overwrites the pair and does not merge into it. i5, which has no INN,
    // does not wipe it.
    EXPECT_EQ(op->counterpartyRequisites.at("2BE-A"), (SabyEdoOperator::Link{"7701234567", ""}));
    EXPECT_EQ(op->counterpartyRequisites.at("2BM-B"), (SabyEdoOperator::Link{"500100732259", ""}));
    // Without an INN there is nothing to store, so the box has no entry at all.
    EXPECT_FALSE(op->counterpartyRequisites.count("2AE-C"));

    // Saby also wraps the list in an object, under any of these names (the
    // last is the one a public catalog of its methods gives).
    for (const std::string key : {"Приглашение", "Приглашения", "СписокПриглашений"}) {
        invitations(R"({")" + key +
                    R"(":[{"Контрагент":{"ИдентификаторАЯ":"2BE-Z"},"Состояние":{"Код":"7"}}]})");
        const auto wrapped = op->contacts(status);
        ASSERT_EQ(wrapped.size(), 1u) << key;
        EXPECT_EQ(wrapped[0].boxId, "2BE-Z");
    }
    // The stand-in answering in the documented shape.
    invitations(R"([{"Контрагент":{"ИдентификаторАЯ":"2BE-D"},"Состояние":{"Код":"7"}}])");
    saby->edit([](SabyStandin::State& s) { s.documentedShapes = true; });
    const auto documented = op->contacts(status);
    ASSERT_EQ(documented.size(), 1u) << status.message;
    EXPECT_EQ(documented[0].boxId, "2BE-D");
    EXPECT_EQ(documented[0].state, "ESTABLISHED");
    // The failure has an error body, so its text reaches the user after "Saby: ". The rows of the
    // earlier successful calls are not handed out in place of the failed list.
    saby->fail("СБИС.СписокИзмененийПриглашений", {{500, SabyStandin::errorBody("Сервис занят.")}});
    EXPECT_TRUE(op->contacts(status).empty());
    EXPECT_EQ(status.message, "Saby: Сервис занят.");
}

// The result joins two answers: the participant's ids from the lookup by INN, and the invitation
// state of those boxes from the contacts list.
TEST_F(SabyCounterparties, BoxesFoundByInn) {
    invitations(R"([{"Контрагент":{"ИдентификаторАЯ":"2BE-2","ИНН":"7701234567"},"Состояние":{"Код":"3"}}])");
    // Six ids go in and five boxes come out, as the entry with an empty id is dropped. The others
    // vary one thing at a time: the operator named or not, the connection code, and roaming.
    counterparty("7701234567", R"({"СвЮЛ":{"ИНН":"7701234567","Название":"ООО Ромашка"},"Идентификатор":[
        {"ИдентификаторУчастника":"2BE-1"},
        {"ИдентификаторУчастника":"2BE-2","Оператор":{"Название":"Тензор"}},
        {"ИдентификаторУчастника":"2BE-3","СостояниеПодключения":{"Код":"0"}},
        {"ИдентификаторУчастника":"2BE-4","СостояниеПодключения":{"Код":"2"}},
        {"ИдентификаторУчастника":"2BM-5","Роуминг":"Да"},
        {"ИдентификаторУчастника":""}]})");
    edo::OpStatus status;
    const auto boxes = op->findBoxes("7701234567", "770101001", status);
    ASSERT_EQ(status.code, 0) << status.message;
    // The KPP given to findBoxes travels in the request next to the INN.
    EXPECT_EQ(
        saby->callsOf("СБИС.ИнформацияОКонтрагенте").at(0).params.dump(),
        R"({"Участник":{"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001"},"ДопПоля":"СписокИдентификаторов"}})");
    struct Expected {
        std::string id, operatorName, source, state;
    };
    // No connection code and code 0 both give ESTABLISHED, and code 2 gives NONE. For 2BE-2 the
    // invitation state from the contacts list takes precedence, hence AWAIT_APPROVAL. An operator
    // named in the answer is used as it stands ("Тензор"); otherwise the name follows from the box
    // id. The roaming box is marked "fns".
    const std::vector<Expected> expected = {
        {"2BE-1", "СБИС (Тензор)", "platform", "ESTABLISHED"},
        {"2BE-2", "Тензор", "platform", "AWAIT_APPROVAL"},
        {"2BE-3", "СБИС (Тензор)", "platform", "ESTABLISHED"},
        {"2BE-4", "СБИС (Тензор)", "platform", "NONE"},
        {"2BM-5", "Диадок (Контур)", "fns", "NONE"},
    };
    ASSERT_EQ(boxes.size(), expected.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].id, expected[i].id);
        EXPECT_EQ(boxes[i].operatorName, expected[i].operatorName);
        EXPECT_EQ(boxes[i].source, expected[i].source);
        EXPECT_EQ(boxes[i].state, expected[i].state) << boxes[i].id;
        EXPECT_EQ(boxes[i].name, "ООО Ромашка");
        EXPECT_EQ(boxes[i].kpp, "770101001"); // the answer names none: the one asked for
        EXPECT_TRUE(boxes[i].invitedBy.empty());
        // findBoxes also fills the requisites, which invite later adds to the invitation for the
        // same box.
        EXPECT_EQ(op->counterpartyRequisites.at(boxes[i].id),
                  (SabyEdoOperator::Link{"7701234567", "770101001"}));
    }

    // One id as text; the contacts list failing only loses the contact states.
    counterparty("500100732259",
                 R"({"СвФЛ":{"ИНН":"500100732259","Фамилия":"Петров"},"Идентификатор":"2BE-P"})");
    // The failure of this inner call must not leak into the caller's status, so the code stays 0
    // below.
    saby->fail("СБИС.СписокИзмененийПриглашений", {{500, "busy", "text/plain"}});
    const auto person = op->findBoxes("500100732259", "", status);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(person.size(), 1u);
    // An answer under "СвФЛ" is a person, and the name is made of "ИП " and the surname.
    EXPECT_EQ(person[0].name, "ИП Петров");
    EXPECT_EQ(person[0].state, "ESTABLISHED");

    // A known participant without ids is an empty result with code 0. An unknown INN is also empty
    // but has code 13, so callers must look at the status to tell the two apart.
    counterparty("7700000000", R"({"СвЮЛ":{"ИНН":"7700000000"}})");
    EXPECT_TRUE(op->findBoxes("7700000000", "", status).empty());
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(op->findBoxes("7799999999", "", status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Saby: Контрагент не найден.");
}

TEST_F(SabyCounterparties, Invitations) {
    settings.inn = "7712345678";
    // Our own box has to be a Saby one and preferably the main one. 2BM-X comes first but belongs
    // to another operator, and 2BE-OURS-2 wins by its "Основной" mark over neighbours on both
    // sides.
    counterparty("7712345678", R"({"Идентификатор":[{"ИдентификаторУчастника":"2BM-X"},
        {"ИдентификаторУчастника":"2BE-OURS-1"},{"ИдентификаторУчастника":"2BE-OURS-2","Основной":"Да"},
        {"ИдентификаторУчастника":"2BE-OURS-3"}]})");
    counterparty("7701234567",
                 R"({"СвЮЛ":{"ИНН":"7701234567","КПП":"770101001"},"Идентификатор":"2BE-THEM"})");
    edo::OpStatus status;
    // This call has to come before the invitation: it is where the operator learns the INN and KPP
    // of 2BE-THEM. The KPP comes from the answer, as none was asked for.
    op->findBoxes("7701234567", "", status);
    EXPECT_EQ(op->invite("2BE-THEM", status), "приглашение отправлено");
    EXPECT_EQ(status.code, 0);
    // A box the operator has no requisites for can still be invited, by its id alone.
    EXPECT_EQ(op->invite("2BE-NEVER-SEEN", status), "приглашение отправлено");
    const auto invited = saby->read().invited;
    ASSERT_EQ(invited.size(), 2u);
    EXPECT_EQ(invited[0].dump(), R"({"НашаОрганизация":{"ИдентификаторАЯ":"2BE-OURS-2"},"Контрагент":)"
                                 R"({"ИдентификаторАЯ":"2BE-THEM","ИНН":"7701234567","КПП":"770101001"}})");
    EXPECT_EQ(invited[1].get("Контрагент").dump(), R"({"ИдентификаторАЯ":"2BE-NEVER-SEEN"})");
    // Our id was learned once.
    EXPECT_EQ(saby->callsOf("СБИС.ИнформацияОКонтрагенте").size(), 2u);

    // A box id set by the user needs no lookup.
    SabyEdoOperator preset(&settings);
    // Borrowing the session lets the new operator call the service without a login of its own.
    preset.sessionId = op->sessionId;
    // Set after the operator was built, so it has to be read from the shared settings at the time
    // of the call.
    settings.boxId = "2BE-SET";
    saby->clearCalls();
    preset.invite("2BE-THEM", status);
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.ОтправитьПриглашение"}));
    EXPECT_EQ(saby->read().invited.back().get("НашаОрганизация").dump(), R"({"ИдентификаторАЯ":"2BE-SET"})");
    // The requisites were learned by op, not by this operator, so the same box now goes out
    // without INN and KPP.
    EXPECT_EQ(saby->read().invited.back().get("Контрагент").dump(), R"({"ИдентификаторАЯ":"2BE-THEM"})");

    // Without our INN our id cannot be learned.
    settings.boxId.clear();
    settings.inn.clear();
    // A new operator is needed here because op already remembers our id and would not miss the
    // INN.
    SabyEdoOperator noInn(&settings);
    noInn.sessionId = op->sessionId;
    saby->clearCalls();
    EXPECT_TRUE(noInn.invite("2BE-THEM", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Для приглашения в Saby укажите ИНН организации в подключении.");
    // The refusal comes before any request is sent.
    EXPECT_TRUE(saby->calls().empty());
}

// Both answers are refused locally with code 23, the code also used when our INN is not filled in.
// The two messages differ in the verb alone.
TEST_F(SabyCounterparties, InvitationAnswersAreForTheCabinet) {
    edo::OpStatus status;
    for (const bool accept : {true, false}) {
        EXPECT_TRUE(op->answerInvitation({}, accept, status).empty());
        EXPECT_EQ(status.code, 23);
        EXPECT_EQ(status.message, std::string("Saby не даёт ") + (accept ? "принять" : "отклонить") +
                                      " приглашение через API — это делается в кабинете Saby, раздел "
                                      "«Контрагенты». После этого обмен появится здесь сам.");
    }
    EXPECT_TRUE(saby->calls().empty());
}

TEST_F(SabyCounterparties, AccountCheckNeverFails) {
    settings.inn = "7712345678";
    settings.kpp = "771201001";
    saby->edit([](SabyStandin::State& s) {
        // The empty patronymic must not leave a trailing space in the subscriber's name, and the
        // position is not part of it.
        s.currentUser = json(R"({"Фамилия":"Сидорова","Имя":"Анна","Отчество":"","Должность":"бухгалтер"})");
    });
    counterparty("7712345678", R"({"Идентификатор":[{"ИдентификаторУчастника":"2BE-FIRST"},
        {"ИдентификаторУчастника":"2BE-MAIN","Основной":"Да"},{"ИдентификаторУчастника":"2BE-LAST"}]})");
    edo::OpStatus status;
    op->checkAccount(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(settings.subscriber, "Сидорова Анна");
    // The main box stands between two others, so neither taking the first nor taking the last
    // would pass.
    EXPECT_EQ(settings.edoId, "2BE-MAIN");
    // The documented parameter goes out; the user is read at the top of the
    // result or, as the service's help shows, under "Пользователь".
    EXPECT_EQ(saby->callsOf("СБИС.ИнформацияОТекущемПользователе").at(0).params.dump(), R"({"Параметр":{}})");
    saby->edit([](SabyStandin::State& s) {
        s.documentedShapes = true;
        s.currentUser = json(R"({"Фамилия":"Петрова","Имя":"Ольга","Отчество":"Ивановна"})");
    });
    // A new operator repeats the check with nothing remembered, this time against the other answer
    // shape.
    SabyEdoOperator documented(&settings);
    documented.sessionId = op->sessionId;
    documented.checkAccount(status);
    EXPECT_EQ(settings.subscriber, "Петрова Ольга Ивановна");
    // The cases below use the plain shape again.
    saby->edit([](SabyStandin::State& s) { s.documentedShapes = false; });

    // Failures leave the settings as they were and are not reported.
    struct Case {
        // faults lists the methods that fail once with the given reply, user is the current user's
        // record, and subscriber is the value expected afterwards.
        std::string name;
        std::vector<std::pair<std::string, Reply>> faults;
        std::string user;
        std::string subscriber;
    };
    // The order matters: the last case clears the login and the key, and they stay cleared for
    // what follows the loop.
    const std::vector<Case> cases = {
        {"user call fails",
         {{"СБИС.ИнформацияОТекущемПользователе", {500, "busy", "text/plain"}}},
         "{}",
         "было"},
        {"no names: the login", {}, "{}", "robot"},
        {"no names, no login", {}, "{}", "вход по подписи"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // op already knows our id and could fill edoId without a lookup, so each case gets a new
        // operator.
        SabyEdoOperator fresh(&settings);
        fresh.sessionId = op->sessionId;
        // A marker value shows the difference between a setting left alone and one overwritten
        // with an empty string.
        settings.subscriber = "было";
        settings.edoId = "было";
        if (c.subscriber == "вход по подписи") {
            settings.login.clear();
            settings.apiKey.clear();
        }
        for (const auto& [method, reply] : c.faults)
            saby->fail(method, {reply});
        saby->edit([&](SabyStandin::State& s) {
            s.currentUser = json(c.user);
            // With no answers stored the lookup of our own box fails, which is why edoId keeps its
            // marker in all three cases.
            s.counterparties.clear();
        });
        fresh.checkAccount(status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(settings.subscriber, c.subscriber);
        EXPECT_EQ(settings.edoId, "было");
    }

    // A box id set by the user is our id without a lookup.
    settings.boxId = "2BE-SET";
    SabyEdoOperator preset(&settings);
    preset.sessionId = op->sessionId;
    saby->clearCalls();
    preset.checkAccount(status);
    EXPECT_EQ(settings.edoId, "2BE-SET");
    // The exact list proves that no lookup by INN took place.
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.ИнформацияОТекущемПользователе"}));
    // Left set, this id would be returned by ownBoxId below and the lookups would not be tested.
    settings.boxId.clear();

    // Our id named by text, and an answer without a Saby id.
    settings.login = "robot";
    settings.apiKey = "пароль-робота";
    counterparty("7712345678", R"({"Идентификатор":"2BE-TEXT"})");
    SabyEdoOperator byText(&settings);
    byText.sessionId = op->sessionId;
    EXPECT_EQ(byText.ownBoxId(status), "2BE-TEXT");
    // The tail makes the answer longer than 300, so the size checked below shows that the detail
    // is cut there.
    counterparty("7712345678", R"({"Идентификатор":[{"ИдентификаторУчастника":"2BM-ONLY"}],"Хвост":")" +
                                   std::string(400, 'x') + R"("})");
    SabyEdoOperator none(&settings);
    none.sessionId = op->sessionId;
    // A box of another operator is not accepted as ours, even when it is the sole one in the
    // answer.
    EXPECT_TRUE(none.ownBoxId(status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Saby не назвал ящик нашей организации.");
    EXPECT_EQ(status.detail.size(), 300u);
}

} // namespace
