// Unformalized sending through Saby against the loopback stand-in: the
// document written into the drafts, then sent by the stage "Отправка".
#include "saby_test_support.h"

namespace {

using namespace saby_test;

class SabySending : public SabyConnected {
protected:
    static edo::UnformalizedOutgoing outgoing() {
        edo::UnformalizedOutgoing document;
        document.recipientBoxId = "2BE-RECIPIENT";
        document.fileName = "акт сверки.pdf";
        document.content = edo::toBytes("PDF");
        document.topic = "Акт сверки за март";
        document.number = "А-17";
        // Midnight UTC is 03:00 in Moscow, so the day is the 1st in both zones.
        document.date = 1709251200; // 01.03.2024
        document.counterSignature = true;
        return document;
    }
};

TEST_F(SabySending, WrittenThenSent) {
    // The operator was built with a pointer to settings, so values set after login still reach the
    // document.
    settings.inn = "7712345678";
    settings.kpp = "771201001";
    settings.cert = "ABCDEF";
    // Keyed by the recipient's box id; this entry supplies the ИНН and КПП in "Контрагент", where
    // a box without one is named by its identifier alone.
    op->counterpartyRequisites["2BE-RECIPIENT"] = {"7701234567", "770101001"};
    edo::OpStatus status;
    const std::string id = op->sendUnformalized(outgoing(), edo::toBytes("SIG"), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.ЗаписатьДокумент", "СБИС.ВыполнитьДействие"}));
    const JsonValue written = saby->callsOf("СБИС.ЗаписатьДокумент").at(0).params.get("Документ");
    const std::string attachmentId = written.get("Вложение").at(0).get("Идентификатор").asString();
    EXPECT_EQ(sabyText(written, "Идентификатор"), id);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(attachmentId.size(), 36u);
    EXPECT_NE(attachmentId, id);
    // The whole dump is compared, so key order counts too. The contents are Base64: "PDF" becomes
    // UERG and "SIG" becomes U0lH.
    EXPECT_EQ(
        written.dump(),
        R"({"Идентификатор":")" + id +
            R"(","Тип":"ДокОтгрИсх","Контрагент":{"Идентификатор":"2BE-RECIPIENT","СвЮЛ":{"ИНН":"7701234567",)"
            R"("КПП":"770101001"}},"НашаОрганизация":{"СвЮЛ":{"ИНН":"7712345678","КПП":"771201001"}},)"
            R"("Номер":"А-17","Дата":"01.03.2024","Примечание":"Акт сверки за март","Вложение":[{)"
            R"("Идентификатор":")" +
            attachmentId +
            R"(","Файл":{"Имя":"акт сверки.pdf","ДвоичныеДанные":"UERG"},"Подпись":[{"Файл":{"Имя":)"
            R"("акт сверки.pdf.sig","ДвоичныеДанные":"U0lH"}}],"Название":"Акт сверки за март"}]})");
    // The second call names the draft by its id and carries no file again; the thumbprint comes
    // from settings.cert.
    EXPECT_EQ(saby->callsOf("СБИС.ВыполнитьДействие").at(0).params.dump(),
              R"({"Документ":{"Идентификатор":")" + id +
                  R"(","Этап":[{"Название":"Отправка","Действие":[{"Название":"Отправить","Сертификат":)"
                  R"({"Отпечаток":"ABCDEF"}}]}]}})");

    // Every send is a new document.
    EXPECT_NE(op->sendUnformalized(outgoing(), edo::toBytes("SIG"), status), id);
}

// With the optional fields empty, the number falls back to the file name and the date to the clock
// fixed in SetUp, while keys without a value are left out instead of being written empty. Without
// a counter-signature the type changes from "ДокОтгрИсх" to "КоррИсх".
TEST_F(SabySending, DefaultsOfTheDocument) {
    edo::UnformalizedOutgoing bare = outgoing();
    bare.number.clear();
    bare.date = 0;
    bare.topic.clear();
    bare.counterSignature = false;
    bare.recipientBoxId = "2BM-ELSEWHERE";
    edo::OpStatus status;
    ASSERT_FALSE(op->sendUnformalized(bare, edo::toBytes("SIG"), status).empty()) << status.message;
    const JsonValue written = saby->callsOf("СБИС.ЗаписатьДокумент").at(0).params.get("Документ");
    EXPECT_EQ(keysOf(written),
              (std::vector<std::string>{"Идентификатор", "Тип", "Контрагент", "Номер", "Дата", "Вложение"}));
    EXPECT_EQ(sabyText(written, "Тип"), "КоррИсх");
    EXPECT_EQ(written.get("Контрагент").dump(), R"({"Идентификатор":"2BM-ELSEWHERE"})");
    EXPECT_EQ(sabyText(written, "Номер"), "акт сверки.pdf");
    EXPECT_EQ(sabyText(written, "Дата"), "05.03.2024");
    EXPECT_FALSE(written.get("Вложение").at(0).has("Название"));
    EXPECT_FALSE(saby->callsOf("СБИС.ВыполнитьДействие")
                     .at(0)
                     .params.get("Документ")
                     .get("Этап")
                     .at(0)
                     .get("Действие")
                     .at(0)
                     .has("Сертификат"));
}

TEST_F(SabySending, Refusals) {
    edo::UnformalizedOutgoing nobody = outgoing();
    nobody.recipientBoxId.clear();
    struct Case {
        edo::UnformalizedOutgoing document;
        edo::Bytes signature;
        std::string message;
    };
    // The first row lacks both signature and recipient and gets the signature message, which fixes
    // the order of the two checks.
    const std::vector<Case> cases = {
        {nobody, {}, "Saby отправляет файл только с подписью — включите «Подписать»."},
        {outgoing(), {}, "Saby отправляет файл только с подписью — включите «Подписать»."},
        {nobody, edo::toBytes("SIG"), "Не выбран ящик получателя."},
    };
    for (const Case& c : cases) {
        edo::OpStatus status;
        EXPECT_TRUE(op->sendUnformalized(c.document, c.signature, status).empty());
        EXPECT_EQ(status.code, 23);
        EXPECT_EQ(status.message, c.message);
    }
    // Looked at after all the rows: each refusal came before any request went out.
    EXPECT_TRUE(saby->calls().empty());
}

TEST_F(SabySending, WrittenButNotSent) {
    saby->fail("СБИС.ВыполнитьДействие", {{500, SabyStandin::errorBody("Получатель не найден.")}});
    edo::OpStatus status;
    EXPECT_TRUE(op->sendUnformalized(outgoing(), edo::toBytes("SIG"), status).empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message,
              "Документ записан в черновики Saby, но не отправлен. Saby: Получатель не найден.");
    // rfind with position 0 tests for a prefix: the detail starts with the method and the HTTP
    // status.
    EXPECT_EQ(status.detail.rfind("СБИС.ВыполнитьДействие 500 ", 0), 0u);
    // The draft stays at Saby although the caller got an empty id.
    EXPECT_EQ(saby->read().written.size(), 1u);

    saby->fail("СБИС.ЗаписатьДокумент", {{500, SabyStandin::errorBody("Нет места.")}});
    EXPECT_TRUE(op->sendUnformalized(outgoing(), edo::toBytes("SIG"), status).empty());
    EXPECT_EQ(status.message, "Saby: Нет места.");
    // Still the one call from the first half, since the list was not cleared: a failed write stops
    // the send before the action.
    EXPECT_EQ(saby->callsOf("СБИС.ВыполнитьДействие").size(), 1u);
}

} // namespace
