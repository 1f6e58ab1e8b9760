// Answers through Saby's stage workflow: the stage and action for a reply
// are found, Saby prepares the action, the files it wants signed go to the
// service, and the action is performed with one signature per file.
#include "edo/operators/saby/saby_internal.h"

namespace edo {

namespace {

// These texts are both compared with the actions Saby offers and sent back as the action's name,
// so they must match Saby's wording exactly.
const char kApprove[] = "Утвердить";
const char kRefuse[] = "Отклонить";

// The limit counts bytes, not letters.
std::string cut(const std::string& text, size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

} // namespace

// Builds the document for both halves of an answer: prepareReply calls it without signatures,
// submitReplySignatures with them and with an empty request. Everything the second call needs must
// therefore be kept in the SabyPreparedAction.
JsonValue SabyEdoOperator::actionDocument(const SabyPreparedAction& action, bool withSignatures,
                                          const ReplyRequest& request,
                                          const std::vector<Bytes>& signatures) const {
    JsonValue certificate = JsonValue::object();
    // The thumbprint from the settings goes into both requests and wins over the signer's name.
    // The name, position and INN are only a substitute at preparation, since the request is empty
    // when the action is performed.
    if (settings && !settings->cert.empty()) {
        certificate.set("Отпечаток", settings->cert);
    } else if (!withSignatures && !request.signerName.empty()) {
        certificate.set("ФИО", request.signerName);
        certificate.set("Должность", request.signerPosition);
        certificate.set("ИНН", request.orgInn);
    }
    JsonValue act = JsonValue::object();
    act.set("Название", action.actionName);
    if (!action.comment.empty())
        act.set("Комментарий", action.comment);
    if (certificate.size() > 0)
        act.set("Сертификат", std::move(certificate));
    JsonValue stage = JsonValue::object();
    if (!action.stageId.empty())
        stage.set("Идентификатор", action.stageId);
    if (!action.stageName.empty())
        stage.set("Название", action.stageName);
    // The action is a bare object while preparing and an array of one when performing.
    stage.set("Действие", withSignatures ? sabyArray({act}) : act);
    if (withSignatures) {
        JsonValue attachments = JsonValue::array();
        // Signature i belongs to file i; the attachment id ties the two together for Saby. The
        // loop ends with the shorter list, and submitReplySignatures has already refused lists of
        // different length.
        for (size_t i = 0; i < action.files.size() && i < signatures.size(); ++i) {
            const JsonValue signature =
                sabyObject({{"Файл", sabyFile(action.files[i].fileName + ".sgn", signatures[i])}});
            attachments.push(sabyObject(
                {{"Идентификатор", action.files[i].attachmentId}, {"Подпись", sabyArray({signature})}}));
        }
        stage.set("Вложение", std::move(attachments));
    }
    return sabyObject({{"Идентификатор", action.documentId}, {"Этап", stage}});
}

// Works in three steps: choose a stage and action, let Saby prepare it, then download what has to
// be signed. An answer with files is stored in preparedActions under the returned id, where
// submitReplySignatures looks it up. A result with nothingToSign is not stored, so there is
// nothing to submit for it. On failure the status is set and an empty FileToSign is returned.
FileToSign SabyEdoOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                         OpStatus& status) {
    status.clear();
    FileToSign out;
    // Saby offers no answer to a cancellation through its interface; the
    // refusal action would refuse the document itself.
    if (request.kind == ReplyCancelAccept || request.kind == ReplyCancelDecline) {
        setStatus(
            status, CodeNotPossible,
            "Ответ на аннулирование через Saby из программы не отправляется — ответьте в кабинете Saby.", "");
        return {};
    }
    SabyPreparedAction action;
    action.documentId = documentId;
    action.comment = request.kind == ReplyClarification ? request.reason : request.remarks;
    // `chosen` points into `found`, so `found` must stay untouched until the stage id and name are
    // copied below. The answer to the preparation goes into a variable of its own for that reason.
    const JsonValue* chosen = nullptr;
    JsonValue found;
    if (request.kind == ReplyReceipt) {
        JsonValue filter = JsonValue::object();
        filter.set("ИдентификаторДокумента", documentId);
        // Without an INN in the settings the filter names the document alone.
        JsonValue own = settings ? sabyOwnOrganization(*settings) : JsonValue();
        if (!own.isNull())
            filter.set("НашаОрганизация", std::move(own));
        if (!call(kSabyServiceEndpoint, "СБИС.СписокСлужебныхЭтапов", sabyObject({{"Фильтр", filter}}), found,
                  status))
            return {};
        for (const JsonValue& document : found.get("Документ").items()) {
            // The answer may list other documents as well; the search ends at the first entry with
            // our id, whether or not it has a usable stage.
            if (sabyText(document, "Идентификатор") != documentId)
                continue;
            for (const JsonValue& stage : document.get("Этап").items()) {
                // Requiring at least one action here is what makes at(0) below valid.
                if (stage.get("Действие").size() > 0) {
                    chosen = &stage;
                    break;
                }
            }
            break;
        }
        // No service stage with an action means there is no receipt to give, which counts as
        // success.
        if (!chosen) {
            out.id = documentId + "|receipt";
            out.nothingToSign = true;
            return out;
        }
        action.actionName = sabyText(chosen->get("Действие").at(0), "Название");
    } else {
        // Every kind left here except the buyer's title goes out as a refusal. A clarification
        // request is thus the refusal action with its reason as the comment.
        action.actionName = request.kind == ReplyBuyerTitle ? kApprove : kRefuse;
        const JsonValue params = sabyObject({{"Документ", sabyObject({{"Идентификатор", documentId}})}});
        if (!call(kSabyServiceEndpoint, "СБИС.ПрочитатьДокумент", params, found, status))
            return {};
        for (const JsonValue& stage : found.get("Этап").items()) {
            for (const JsonValue& offered : stage.get("Действие").items()) {
                if (sabyText(offered, "Название") == action.actionName) {
                    chosen = &stage;
                    break;
                }
            }
            if (chosen)
                break;
        }
        if (!chosen) {
            // Done only when Saby's state is the one this answer leads to:
            // an approval is done when completed, a refusal when rejected.
            const JsonValue& state = found.get("Состояние");
            const std::string stateName = sabyText(state, "Название");
            const int32_t code = sabyAnswerState(state);
            const int32_t wanted = request.kind == ReplyBuyerTitle ? DocCompleted : DocRejected;
            // An approval of a document in state "Утвержден" ends here as done. With "Отклонен"
            // the same approval goes on to the second message below, and with a state that
            // sabyAnswerState does not know, to the first.
            if (code == wanted) {
                out.id = documentId + "|done";
                out.nothingToSign = true;
                return out;
            }
            if (code == 0)
                setStatus(
                    status, CodeOperatorRefused,
                    "В Saby у документа нет этапа «" + action.actionName +
                        "» — возможно, он назначен другому сотруднику. Проверьте документ в кабинете Saby.",
                    stateName);
            else
                setStatus(status, CodeOperatorRefused,
                          "В Saby документ уже в состоянии «" + stateName + "» — действие «" +
                              action.actionName + "» к нему не применить.",
                          stateName);
            return {};
        }
    }
    action.stageId = sabyText(*chosen, "Идентификатор");
    action.stageName = sabyText(*chosen, "Название");

    JsonValue prepared;
    if (!call(kSabyServiceEndpoint, "СБИС.ПодготовитьДействие",
              sabyObject({{"Документ", actionDocument(action, false, request, {})}}), prepared, status))
        return {};
    // Takes one attachment to sign: its bytes and its place among the files.
    auto take = [&](const JsonValue& attachment) {
        const JsonValue& file = attachment.get("Файл");
        const std::string link = file.get("Ссылка").asString();
        // An attachment without a link is passed over without an error. If no other file turns up,
        // the check for an empty list below reports it.
        if (link.empty())
            return true;
        Bytes bytes = downloadByLink(link, status);
        if (status.code != 0)
            return false;
        const std::string name = file.get("Имя").asString();
        if (bytes.empty()) {
            setStatus(status, CodeOperatorRefused, "Saby дал на подпись пустой файл «" + name + "».", link);
            return false;
        }
        // The first file goes to `content` and later ones to `extraFiles`, so this test must come
        // before the push below. action.files grows in the same order, and the signatures are
        // expected in it too.
        if (action.files.empty())
            out.content = std::move(bytes);
        else
            out.extraFiles.push_back(std::move(bytes));
        action.files.push_back({sabyText(attachment, "Идентификатор"), name});
        return true;
    };
    for (const JsonValue& stage : prepared.get("Этап").items()) {
        for (const JsonValue& attachment : stage.get("Вложение").items()) {
            const std::string required = sabyText(attachment, "ТребуемоеДействие");
            // The required action decides when Saby names one: "Подписать" is taken and any other
            // value is not, even on a modified attachment. Only when it is empty does
            // "Модифицирован" equal to "Да" count.
            const bool toSign =
                required.empty() ? sabyText(attachment, "Модифицирован") == "Да" : required == "Подписать";
            if (toSign && !take(attachment))
                return {};
        }
    }
    // When Saby marked nothing for signing in an answer to a plain file, all attachments that are
    // not service ones are taken. This runs only while the list is empty, so no file is taken
    // twice.
    if (action.files.empty() && fileReply) {
        for (const JsonValue& stage : prepared.get("Этап").items()) {
            for (const JsonValue& attachment : stage.get("Вложение").items()) {
                if (sabyText(attachment, "Служебный") != "Да" && !take(attachment))
                    return {};
            }
        }
    }
    // An action without files is never stored, so every entry in preparedActions needs at least
    // one signature. The start of Saby's answer goes into the status as detail.
    if (action.files.empty()) {
        setStatus(status, CodeOperatorRefused,
                  "Saby не дал файлов на подпись для действия «" + action.actionName + "».",
                  cut(prepared.dump(), 400));
        return {};
    }
    // The id is built before `action` is moved away, as it uses its fields. Preparing the same
    // action of the same stage again gives the same id and replaces the earlier entry, so
    // signatures must fit the latest preparation.
    out.id = documentId + "|" + action.stageId + "|" + action.actionName;
    preparedActions[out.id] = std::move(action);
    return out;
}

FileToSign SabyEdoOperator::prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                             OpStatus& status) {
    // The flag reaches prepareReply through the object because its signature has no place for it.
    // It is lowered again afterwards so that the next document reply does not take unmarked
    // attachments.
    fileReply = true;
    FileToSign prepared = prepareReply(fileId, request, status);
    fileReply = false;
    return prepared;
}

// Performs an answer that prepareReply stored in this same object; ids from another session or
// object are not found.
void SabyEdoOperator::submitReplySignatures(const FileToSign& prepared, const std::vector<Bytes>& signatures,
                                            OpStatus& status) {
    status.clear();
    const auto entry = preparedActions.find(prepared.id);
    if (entry == preparedActions.end()) {
        setStatus(status, CodeNotPossible,
                  "Ответ для Saby не подготовлен в этом сеансе — подпишите документ заново.", prepared.id);
        return;
    }
    const SabyPreparedAction& action = entry->second;
    // The count covers `content` and the extra files together: one main file with two extras needs
    // three signatures. The check stands before the request, so a mismatch sends nothing to Saby.
    if (signatures.size() != action.files.size()) {
        setStatus(status, CodeNotPossible, "Подписей не столько, сколько файлов на подпись.",
                  std::to_string(signatures.size()) + " из " + std::to_string(action.files.size()));
        return;
    }
    JsonValue result;
    // `action` refers into the map, so the entry must live until the request is built. It is
    // erased only after success: a failed call keeps it for another try with the same id, while a
    // second submit after success finds nothing.
    if (!call(kSabyServiceEndpoint, "СБИС.ВыполнитьДействие",
              sabyObject({{"Документ", actionDocument(action, true, {}, signatures)}}), result, status))
        return;
    preparedActions.erase(entry);
}

void SabyEdoOperator::submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                           OpStatus& status) {
    // Fits answers with a single file; one with extra files is turned away by the count check.
    submitReplySignatures(prepared, {signature}, status);
}

void SabyEdoOperator::sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                                OpStatus& status) {
    // Makes no request and only sets the status; answers go through prepareReply and
    // submitReplySignatures instead.
    setStatus(status, CodeNotPossible,
              "Saby собирает ответные документы сам — свой титул ему не отправляется.", "");
}

std::string SabyEdoOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    setStatus(status, CodeNotOffered,
              "Отправка исходящих документов через Saby пока не сделана — только приёмка.", "");
    return {};
}

} // namespace edo
