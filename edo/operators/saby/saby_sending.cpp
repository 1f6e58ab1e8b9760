// Sending one signed file to a counterparty as an unformalized document:
// written into Saby's drafts, then sent by the stage "Отправка".
#include "edo/core/dates.h"
#include "edo/operators/saby/saby_internal.h"

namespace edo {

// Makes two calls tied together by a document id generated here: the first writes the draft, the
// second runs the sending action on it. That id is returned only when both succeed; otherwise the
// result is empty and `status` says why. A missing signature or recipient box is refused before
// any request goes out.
std::string SabyEdoOperator::sendUnformalized(const UnformalizedOutgoing& outgoing, const Bytes& signature,
                                              OpStatus& status) {
    status.clear();
    if (signature.empty()) {
        setStatus(status, CodeNotOffered, "Saby отправляет файл только с подписью — включите «Подписать».",
                  "");
        return {};
    }
    if (outgoing.recipientBoxId.empty()) {
        setStatus(status, CodeNotOffered, "Не выбран ящик получателя.", "");
        return {};
    }
    const std::string attachmentId = randomUuid();
    const std::string documentId = randomUuid();

    // The signature travels inside the attachment as a file of its own: "act.pdf" is accompanied
    // by "act.pdf.sig".
    JsonValue attachment = sabyObject(
        {{"Идентификатор", attachmentId},
         {"Файл", sabyFile(outgoing.fileName, outgoing.content)},
         {"Подпись", sabyArray({sabyObject({{"Файл", sabyFile(outgoing.fileName + ".sig", signature)}})})}});
    if (!outgoing.topic.empty())
        attachment.set("Название", outgoing.topic);

    JsonValue counterparty = sabyObject({{"Идентификатор", outgoing.recipientBoxId}});
    // A box missing from `counterpartyRequisites` is not an error: the counterparty then goes out
    // with its identifier alone.
    if (const auto known = counterpartyRequisites.find(outgoing.recipientBoxId);
        known != counterpartyRequisites.end()) {
        const JsonValue participant = sabyParticipant(known->second.first, known->second.second);
        for (const JsonMember& member : participant.members())
            counterparty.set(member.key, member.value);
    }

    JsonValue document = sabyObject({{"Идентификатор", documentId},
                                     {"Тип", outgoing.counterSignature ? "ДокОтгрИсх" : "КоррИсх"},
                                     {"Контрагент", counterparty}});
    JsonValue own = settings ? sabyOwnOrganization(*settings) : JsonValue();
    if (!own.isNull())
        document.set("НашаОрганизация", std::move(own));
    // Number and date are always filled: an empty number becomes the file name, and a date of 0 or
    // less becomes the current one.
    document.set("Номер", outgoing.number.empty() ? outgoing.fileName : outgoing.number);
    document.set("Дата", formatDate(outgoing.date > 0 ? outgoing.date : now()));
    if (!outgoing.topic.empty())
        document.set("Примечание", outgoing.topic);
    document.set("Вложение", sabyArray({attachment}));
    JsonValue written;
    if (!call(kSabyServiceEndpoint, "СБИС.ЗаписатьДокумент", sabyObject({{"Документ", document}}), written,
              status))
        return {};

    JsonValue action = sabyObject({{"Название", "Отправить"}});
    if (settings && !settings->cert.empty())
        action.set("Сертификат", sabyObject({{"Отпечаток", settings->cert}}));
    const JsonValue stage = sabyObject({{"Название", "Отправка"}, {"Действие", sabyArray({action})}});
    // The same `documentId` as in the written document makes the action apply to that draft.
    const JsonValue send = sabyObject({{"Идентификатор", documentId}, {"Этап", sabyArray({stage})}});
    JsonValue sent;
    if (!call(kSabyServiceEndpoint, "СБИС.ВыполнитьДействие", sabyObject({{"Документ", send}}), sent,
              status)) {
        // The draft already exists by now, so the message says so; the code and detail set by
        // `call` stay as they are.
        status.message = "Документ записан в черновики Saby, но не отправлен. " + status.message;
        return {};
    }
    return documentId;
}

} // namespace edo
