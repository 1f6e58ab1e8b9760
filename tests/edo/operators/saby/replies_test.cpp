// Answers through Saby's stages against the loopback stand-in: the stage
// and action for each kind of reply, the files Saby gives to sign, the
// performed action with one signature per file, the "done" answers, and
// the refusals.
#include "edo/core/text.h"
#include "saby_test_support.h"

namespace {

using namespace saby_test;

// Fixture for the answers. A test puts a document with its stage on the server (waiting),
// registers what Saby returns for an action (prepares), then calls prepareReply and submits the
// signatures. The id of the prepared file ties the two steps together through the operator's
// preparedActions.
class SabyReplies : public SabyConnected {
protected:
    // A document waiting for us: its stage offers the actions.
    void waiting(const std::string& id, const std::vector<std::string>& actions,
                 const std::string& state = "На утверждении") {
        // Setting the same id again replaces the document, which lets one test go through several
        // states of "d".
        JsonValue document = build::document(id, "N-" + id, "05.03.2024", state, {});
        JsonValue stages = JsonValue::array();
        stages.push(build::stage("st-" + id, "Утверждение", actions));
        document.set("Этап", stages);
        saby->setDocument(document);
    }
    // What Saby prepares for the action: attachments with their links.
    void prepares(const std::string& id, const std::string& action, std::vector<JsonValue> attachments) {
        saby->edit([&](SabyStandin::State& s) {
            // The key is document and action, so a second call for the same pair replaces the
            // attachments given before.
            s.prepared[id + "|" + action] = build::preparedAction(attachments);
        });
    }
    JsonValue toSign(const std::string& id, const std::string& name, const std::string& bytes,
                     const std::vector<std::pair<std::string, std::string>>& marks = {
                         {"ТребуемоеДействие", "Подписать"}}) {
        // The link is made from the attachment's id, not the document's, so attachments of one
        // test need different ids or they would share a file. By default the attachment is marked
        // for signing; pass an empty list for one without marks.
        return build::attachment(id, name, saby->putFile("/prepared/" + id, bytes), "", marks);
    }
    // Remarks and reason hold different texts on purpose, so the comment sent to Saby shows which
    // one was used: an approval takes the remarks, a refusal the reason.
    static edo::ReplyRequest request(int kind) {
        edo::ReplyRequest r;
        r.kind = kind;
        r.remarks = "замечание";
        r.reason = "причина";
        r.signerName = "Иванов Иван Иванович";
        r.signerPosition = "Кладовщик";
        r.orgInn = "7712345678";
        return r;
    }
};

TEST_F(SabyReplies, ApprovalWithThreeFilesToSign) {
    // The wanted action stands second, so it has to be found by its name and not by its place.
    waiting("d1", {"Отклонить", "Утвердить"});
    // The scan has a link but no marks, so it is not among the files to sign: four attachments,
    // three signatures.
    prepares("d1", "Утвердить",
             {toSign("a1", "ON_NSCHFDOPPOK_1.xml", "TITLE"), toSign("a2", "DP_PRIRASH.xml", "RECEIPT"),
              toSign("a3", "акт.xml", "ACT"),
              build::attachment("a4", "скан.pdf", saby->putFile("/x", "PDF"))});
    edo::OpStatus status;
    const edo::FileToSign prepared = op->prepareReply("d1", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0) << status.message << " " << status.detail;
    // The id is made of document, stage and action, and it is the key under which the operator
    // keeps what it needs for submission.
    EXPECT_EQ(prepared.id, "d1|st-d1|Утвердить");
    EXPECT_FALSE(prepared.nothingToSign);
    // The first file is the content and the rest follow as extra files in Saby's order. The
    // signatures have to come back in this same order.
    EXPECT_EQ(textOf(prepared.content), "TITLE");
    ASSERT_EQ(prepared.extraFiles.size(), 2u);
    EXPECT_EQ(textOf(prepared.extraFiles[0]), "RECEIPT");
    EXPECT_EQ(textOf(prepared.extraFiles[1]), "ACT");
    // A reference into the operator's map. A successful submission removes the entry, so it must
    // not be used after that.
    const edo::SabyPreparedAction& kept = op->preparedActions.at(prepared.id);
    ASSERT_EQ(kept.files.size(), 3u);
    EXPECT_EQ(kept.files[1].attachmentId, "a2");
    EXPECT_EQ(kept.files[1].fileName, "DP_PRIRASH.xml");

    // The prepare step names the stage, the action and our certificate's owner.
    const auto prepare = saby->callsOf("СБИС.ПодготовитьДействие");
    ASSERT_EQ(prepare.size(), 1u);
    // The texts are compared whole, so the order of the keys counts too. The action is a single
    // object here but an array in the perform step. With no certificate in the settings, its owner
    // is described by name, position and INN.
    EXPECT_EQ(
        prepare[0].params.dump(),
        R"({"Документ":{"Идентификатор":"d1","Этап":{"Идентификатор":"st-d1","Название":"Утверждение",)"
        R"("Действие":{"Название":"Утвердить","Комментарий":"замечание","Сертификат":{"ФИО":"Иванов Иван )"
        R"(Иванович","Должность":"Кладовщик","ИНН":"7712345678"}}}}})");

    // One signature for each file, matched by position: S1 for the content, S2 and S3 for the
    // extra files.
    op->submitReplySignatures(prepared, {edo::toBytes("S1"), edo::toBytes("S2"), edo::toBytes("S3")}, status);
    ASSERT_EQ(status.code, 0) << status.message;
    const auto performed = saby->callsOf("СБИС.ВыполнитьДействие");
    ASSERT_EQ(performed.size(), 1u);
    // Signature and attachment are paired through the kept ids, and the signature's file is named
    // after the signed one with ".sgn" added. "S1" in base64 is "UzE=", so a swapped pair would
    // show. The owner's details are not repeated in this step.
    EXPECT_EQ(
        performed[0].params.dump(),
        R"({"Документ":{"Идентификатор":"d1","Этап":{"Идентификатор":"st-d1","Название":"Утверждение",)"
        R"("Действие":[{"Название":"Утвердить","Комментарий":"замечание"}],"Вложение":[)"
        R"({"Идентификатор":"a1","Подпись":[{"Файл":{"Имя":"ON_NSCHFDOPPOK_1.xml.sgn","ДвоичныеДанные":"UzE="}}]},)"
        R"({"Идентификатор":"a2","Подпись":[{"Файл":{"Имя":"DP_PRIRASH.xml.sgn","ДвоичныеДанные":"UzI="}}]},)"
        R"({"Идентификатор":"a3","Подпись":[{"Файл":{"Имя":"акт.xml.sgn","ДвоичныеДанные":"UzM="}}]}]}}})");
    EXPECT_FALSE(op->preparedActions.count(prepared.id));

    // Performed once: a second submission has nothing prepared.
    op->submitReplySignatures(prepared, {edo::toBytes("S1"), edo::toBytes("S2"), edo::toBytes("S3")}, status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Ответ для Saby не подготовлен в этом сеансе — подпишите документ заново.");
    EXPECT_EQ(status.detail, "d1|st-d1|Утвердить");
    // The count is still 1: the second submission was refused by the operator itself and did not
    // reach Saby.
    EXPECT_EQ(saby->callsOf("СБИС.ВыполнитьДействие").size(), 1u);
}

TEST_F(SabyReplies, ReceiptThroughTheServiceStage) {
    // A receipt is looked for among the service stages, which come from a call of their own and
    // not from the document. The first stage offers no action and has to be skipped.
    saby->edit([](SabyStandin::State& s) {
        JsonValue stages = JsonValue::array();
        stages.push(build::stage("", "Без действий", {}));
        stages.push(build::stage("svc-1", "Извещение о получении", {"Получить"}));
        s.serviceStages["d1"] = stages;
    });
    // This file has no required action and is taken because it is marked as modified.
    prepares("d1", "Получить", {toSign("r1", "DP_IZVPOL.xml", "NOTICE", {{"Модифицирован", "Да"}})});
    settings.inn = "7712345678";
    edo::OpStatus status;
    edo::FileToSign prepared = op->prepareReply("d1", request(edo::ReplyReceipt), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(prepared.id, "d1|svc-1|Получить");
    EXPECT_EQ(textOf(prepared.content), "NOTICE");
    // With an INN in the settings the filter also names our organisation. No KPP is set, so the
    // object holds the INN alone.
    EXPECT_EQ(
        saby->callsOf("СБИС.СписокСлужебныхЭтапов").at(0).params.dump(),
        R"({"Фильтр":{"ИдентификаторДокумента":"d1","НашаОрганизация":{"СвЮЛ":{"ИНН":"7712345678"}}}})");
    // The form for a single signature fits because exactly one file was prepared.
    op->submitReplySignature(prepared, edo::toBytes("SIG"), status);
    EXPECT_EQ(status.code, 0);

    // No service stage with actions: nothing to sign, nothing prepared.
    settings.inn.clear();
    // From here on only the calls of the second request are counted, so calls()[0] below is its
    // list of service stages.
    saby->clearCalls();
    prepared = op->prepareReply("d2", request(edo::ReplyReceipt), status);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(prepared.nothingToSign);
    // The id has no stage and no action, so it cannot be mistaken for a prepared answer. The one
    // call in the list shows that the document itself is not read for a receipt.
    EXPECT_EQ(prepared.id, "d2|receipt");
    EXPECT_EQ(methods(), (std::vector<std::string>{"СБИС.СписокСлужебныхЭтапов"}));
    EXPECT_FALSE(saby->calls()[0].params.get("Фильтр").has("НашаОрганизация"));
}

// When the action is not offered, only the state this answer leads to
// counts as done; any other state is refused and named.
TEST_F(SabyReplies, DoneOnlyForTheMatchingState) {
    struct Case {
        int kind;
        std::string state;
        int code;
        std::string message;
    };
    const std::string noStage = "В Saby у документа нет этапа «Утвердить» — возможно, он назначен другому "
                                "сотруднику. Проверьте документ в кабинете Saby.";
    // Three outcomes are told apart. A state that this answer would itself have produced is done,
    // code 0. An opposite final state is refused with its name. Any other state gives the text
    // about the missing stage. The same state can fall on either side: "Отклонен" is done for a
    // clarification but a refusal for an approval, and "Выполнен" the other way round.
    const std::vector<Case> cases = {
        {edo::ReplyBuyerTitle, "Выполнен", 0, ""},
        {edo::ReplyBuyerTitle, "Утвержден", 0, ""},
        {edo::ReplyBuyerTitle, "Отклонен", 13,
         "В Saby документ уже в состоянии «Отклонен» — действие «Утвердить» к нему не применить."},
        {edo::ReplyBuyerTitle, "Аннулирован", 13,
         "В Saby документ уже в состоянии «Аннулирован» — действие «Утвердить» к нему не применить."},
        {edo::ReplyBuyerTitle, "На утверждении у другого", 13, noStage},
        // The sender's signature is no approval of ours; a name is never
        // matched by a part of it.
        {edo::ReplyBuyerTitle, "Подписан отправителем", 13, noStage},
        {edo::ReplyBuyerTitle, "Выполнено частично", 13, noStage},
        {edo::ReplyClarification, "Отклонен", 0, ""},
        {edo::ReplyClarification, "Выполнен", 13,
         "В Saby документ уже в состоянии «Выполнен» — действие «Отклонить» к нему не применить."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + std::to_string(c.kind));
        // The only action on offer is one that no answer asks for, so the stage never matches and
        // the state alone decides.
        waiting("d", {"Переслать"}, c.state);
        saby->clearCalls();
        edo::OpStatus status;
        const edo::FileToSign prepared = op->prepareReply("d", request(c.kind), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        if (c.code == 0) {
            EXPECT_TRUE(prepared.nothingToSign);
            // This id has no stage or action either: there is nothing to submit for it.
            EXPECT_EQ(prepared.id, "d|done");
        } else {
            // Both kinds of refusal carry the state as Saby named it, including the text that
            // speaks only of the missing stage.
            EXPECT_EQ(status.detail, c.state);
        }
        // Asking Saby to prepare an action that is not offered would be pointless, so every row
        // ends before that step.
        EXPECT_TRUE(saby->callsOf("СБИС.ПодготовитьДействие").empty());
    }
}

// Saby has no answer to a cancellation through its interface: kinds 3 and
// 4 never take the refusal of the document.
TEST_F(SabyReplies, CancellationAnswersAreNotPossible) {
    waiting("d", {"Отклонить", "Утвердить"});
    // The refusal is fully available, with its stage, action and file, so an operator that treated
    // a declined cancellation as a refusal of the document would succeed here and fail the test.
    prepares("d", "Отклонить", {toSign("a", "DP_UVUTOCH.xml", "REFUSAL")});
    for (const int kind : {edo::ReplyCancelAccept, edo::ReplyCancelDecline}) {
        edo::OpStatus status;
        const edo::FileToSign prepared = op->prepareReply("d", request(kind), status);
        EXPECT_EQ(status.code, 24);
        EXPECT_EQ(
            status.message,
            "Ответ на аннулирование через Saby из программы не отправляется — ответьте в кабинете Saby.");
        EXPECT_TRUE(prepared.id.empty());
        // Answers to plain files have an entry of their own and must keep to the same rule.
        EXPECT_TRUE(op->prepareFileReply("d", request(kind), status).id.empty());
        EXPECT_EQ(status.code, 24);
    }
    // The kind is tested before the document is even read.
    EXPECT_TRUE(saby->calls().empty());
}

TEST_F(SabyReplies, RefusalCarriesTheReason) {
    waiting("d", {"Отклонить"});
    prepares("d", "Отклонить", {toSign("a", "DP_UVUTOCH.xml", "REFUSAL")});
    // A thumbprint in the settings replaces the owner's name, position and INN from the request,
    // which are left out entirely.
    settings.cert = "ABCDEF";
    edo::OpStatus status;
    const edo::FileToSign prepared = op->prepareReply("d", request(edo::ReplyClarification), status);
    ASSERT_EQ(status.code, 0) << status.message;
    const JsonValue action =
        saby->callsOf("СБИС.ПодготовитьДействие").at(0).params.get("Документ").get("Этап").get("Действие");
    EXPECT_EQ(action.dump(),
              R"({"Название":"Отклонить","Комментарий":"причина","Сертификат":{"Отпечаток":"ABCDEF"}})");
    op->submitReplySignature(prepared, edo::toBytes("SIG"), status);
    ASSERT_EQ(status.code, 0);
    // The thumbprint is repeated in the perform step, whereas the owner's details of an approval
    // without a thumbprint are sent only when preparing. The action is wrapped in an array here.
    EXPECT_EQ(saby->callsOf("СБИС.ВыполнитьДействие")
                  .at(0)
                  .params.get("Документ")
                  .get("Этап")
                  .get("Действие")
                  .dump(),
              R"([{"Название":"Отклонить","Комментарий":"причина","Сертификат":{"Отпечаток":"ABCDEF"}}])");
}

TEST_F(SabyReplies, WhichAttachmentsAreSigned) {
    waiting("d", {"Утвердить"});
    // The required action decides where there is one: "other-wish" asks only to be read and is
    // left out although it is modified. Without a required action the modified mark decides, so
    // "changed" is taken and "unchanged" is not. An attachment with no link is left out even when
    // marked for signing, since there is nothing to fetch.
    prepares(
        "d", "Утвердить",
        {toSign("sign", "1.xml", "1", {{"ТребуемоеДействие", "Подписать"}}),
         toSign("other-wish", "2.xml", "2", {{"ТребуемоеДействие", "Ознакомиться"}, {"Модифицирован", "Да"}}),
         toSign("changed", "3.xml", "3", {{"Модифицирован", "Да"}}),
         toSign("unchanged", "4.xml", "4", {{"Модифицирован", "Нет"}}),
         build::attachment("no-link", "5.xml", "", "", {{"ТребуемоеДействие", "Подписать"}})});
    edo::OpStatus status;
    const edo::FileToSign prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0) << status.message;
    std::vector<std::string> taken;
    for (const auto& file : op->preparedActions.at(prepared.id).files)
        taken.push_back(file.attachmentId);
    // The order matters as much as the choice, since signatures are assigned to this list by
    // position.
    EXPECT_EQ(taken, (std::vector<std::string>{"sign", "changed"}));
}

// With nothing marked for signing an answer fails; the answer to a plain
// file signs every attachment that is no service one.
TEST_F(SabyReplies, FileAnswerSignsWhateverSabyGives) {
    waiting("f", {"Утвердить"});
    // The scan is given an empty list of marks to switch off the default of toSign. None of the
    // three is marked for signing or as modified, so prepareReply finds nothing.
    prepares("f", "Утвердить",
             {toSign("scan", "скан.pdf", "PDF", {}),
              toSign("svc", "квитанция.xml", "SVC", {{"Служебный", "Да"}}),
              toSign("doc", "письмо.docx", "DOCX", {{"ТребуемоеДействие", "Ознакомиться"}})});
    edo::OpStatus status;
    EXPECT_TRUE(op->prepareReply("f", request(edo::ReplyBuyerTitle), status).id.empty());
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Saby не дал файлов на подпись для действия «Утвердить».");
    // The detail carries the beginning of Saby's answer, at most 400 bytes of it, so the message
    // stays short however large the answer is. The rfind from position 0 tests only the start of
    // the text.
    EXPECT_EQ(status.detail.rfind(R"({"Этап":[{"Вложение":[)", 0), 0u) << status.detail;
    EXPECT_LE(status.detail.size(), 400u);
    // A failed preparation leaves no entry that could be submitted later.
    EXPECT_TRUE(op->preparedActions.empty());

    // The same data with the file answer: the scan and the letter are taken without any mark and
    // in their order, and only the service file is left out.
    const edo::FileToSign prepared = op->prepareFileReply("f", request(edo::ReplyBuyerTitle), status);
    ASSERT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(textOf(prepared.content), "PDF");
    ASSERT_EQ(prepared.extraFiles.size(), 1u);
    EXPECT_EQ(textOf(prepared.extraFiles[0]), "DOCX");
    // The flag is a member of the operator, so a value left behind would outlast this call and
    // reach the answers after it.
    EXPECT_FALSE(op->fileReply);
}

TEST_F(SabyReplies, SignaturesMustMatchTheFiles) {
    waiting("d", {"Утвердить"});
    prepares("d", "Утвердить",
             {toSign("a", "1.xml", "1"), toSign("b", "2.xml", "2"), toSign("c", "3.xml", "3")});
    edo::OpStatus status;
    edo::FileToSign prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    // The numbers are compared before anything is sent. Submitting two signatures for three files
    // would leave one attachment unsigned, so the whole answer is refused.
    op->submitReplySignatures(prepared, {edo::toBytes("S1"), edo::toBytes("S2")}, status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Подписей не столько, сколько файлов на подпись.");
    EXPECT_EQ(status.detail, "2 из 3");
    // The single form goes through the same comparison and counts as one signature. Neither
    // refusal removes the prepared entry, since the submissions below still use it.
    op->submitReplySignature(prepared, edo::toBytes("S1"), status);
    EXPECT_EQ(status.detail, "1 из 3");
    EXPECT_TRUE(saby->callsOf("СБИС.ВыполнитьДействие").empty());

    // A failed perform keeps the prepared answer for another try.
    saby->fail("СБИС.ВыполнитьДействие", {{500, SabyStandin::errorBody("Этап уже пройден.")}});
    const std::vector<edo::Bytes> three{edo::toBytes("S1"), edo::toBytes("S2"), edo::toBytes("S3")};
    op->submitReplySignatures(prepared, three, status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Saby: Этап уже пройден.");
    // The same prepared file and signatures are sent again without a new preparation, so the user
    // need not sign a second time after a failure at Saby.
    op->submitReplySignatures(prepared, three, status);
    EXPECT_EQ(status.code, 0);

    // Preparing again replaces the entry.
    waiting("d", {"Утвердить"});
    prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    // Document, stage and action are the same both times, and so is the key: the second
    // preparation overwrites the first and the map holds one entry, not two.
    EXPECT_EQ(op->preparedActions.size(), 1u);
}

// A file that cannot be fetched, or comes empty, stops the answer: an empty
// file would shift every later signature onto the wrong attachment.
TEST_F(SabyReplies, FilesToSignMustArriveWhole) {
    waiting("d", {"Утвердить"});
    // The empty file comes first and a good one follows. The whole answer has to stop, and not go
    // on with the second file alone.
    prepares("d", "Утвердить", {toSign("a", "1.xml", ""), toSign("b", "2.xml", "2")});
    edo::OpStatus status;
    edo::FileToSign prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    EXPECT_EQ(status.code, 13);
    EXPECT_EQ(status.message, "Saby дал на подпись пустой файл «1.xml».");
    EXPECT_TRUE(op->preparedActions.empty());

    prepares("d", "Утвердить", {toSign("c", "3.xml", "3")});
    // Set after prepares, because toSign has just put a good file on the same path and the later
    // reply must win.
    saby->server().setReply("/prepared/c", {404, "gone", "text/plain"});
    prepared = op->prepareReply("d", request(edo::ReplyBuyerTitle), status);
    // A file that did not load gives 12, while one that arrived empty gives 13, so the two causes
    // can be told apart.
    EXPECT_EQ(status.code, 12);
    EXPECT_EQ(status.message, "Файл из Saby не загружен.");
    EXPECT_TRUE(op->preparedActions.empty());
}

TEST_F(SabyReplies, TitlesAndOutgoingDocumentsAreRefused) {
    // One status serves all the calls below, and each of them has to report its own result in it.
    edo::OpStatus status;
    op->sendTitle("d", "e", edo::toBytes("x"), edo::toBytes("y"), status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Saby собирает ответные документы сам — свой титул ему не отправляется.");
    // Sending a title above gives 24, while outgoing documents, the print form and the waybills
    // give 23. Each returns an empty result along with its code.
    EXPECT_TRUE(op->sendOutgoing(edo::toBytes("x"), edo::toBytes("y"), status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Отправка исходящих документов через Saby пока не сделана — только приёмка.");
    EXPECT_TRUE(op->printForm("d", status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_TRUE(op->listWaybills(status).empty());
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(op->limits().yearlyLimit, 0);
    // All of these are settled inside the operator; not one request goes out, not even for the
    // limits.
    EXPECT_TRUE(saby->calls().empty());
}

} // namespace
