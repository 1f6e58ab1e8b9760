// EDO Lite replies: the receipt notice is the notice event signed as it
// comes; the buyer's title and the clarification notice are built by the
// program, kept in the reply cache and uploaded with their signature; an
// incoming unformalized document is signed through the participant cabinet.
#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/formats/clarification_notice.h"
#include "edo/formats/edolite_title.h"
#include "edo/operators/edolite/edolite_operator.h"
#include "edo/operators/operator_helpers.h"

namespace edo {

namespace {

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

std::string uploadDetail(const httplib::Result& result) {
    if (!result)
        return "нет соединения";
    return std::to_string(result->status) + " " + maskSecrets(result->body).substr(0, 300);
}

// A cached title answers only the request it was built for, or a request
// that carries no answer of its own: sending the stored answer again.
bool reusable(const ReplyRequest& built, const ReplyRequest& asked) {
    const bool resend = asked.date == 0 && asked.remarks.empty() && asked.reason.empty() &&
                        asked.signerName.empty() && asked.signerPosition.empty() && asked.orgName.empty() &&
                        asked.orgInn.empty();
    return resend || (built.result == asked.result && built.remarks == asked.remarks &&
                      built.reason == asked.reason && built.date == asked.date &&
                      built.signerName == asked.signerName && built.signerPosition == asked.signerPosition);
}

httplib::Result notSent() {
    return httplib::Result(nullptr, httplib::Error::Connection);
}

} // namespace

bool EdoLiteOperator::isAlreadySignedError(const std::string& text) {
    if (text.find("не может быть подписан") == std::string::npos)
        return false;
    const std::string marker = "в статусе ";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    const std::string after = text.substr(at + marker.size(), 6);
    for (const char* status : {"'4'", "'61'", "'62'", "'63'"}) {
        if (startsWith(after, status))
            return true;
    }
    return false;
}

httplib::Result EdoLiteOperator::postEventSignature(const std::string& documentId, const std::string& eventId,
                                                    const Bytes& signature) {
    OpStatus check;
    if (!checkPathId(documentId, check) || !checkPathId(eventId, check) || !checkTransport(check))
        return notSent();
    Headers headers = trueApiHeaders("application/json");
    headers.emplace("Content-encoding", "base64");
    return requestWithFallback(
        "sign",
        fillPath("/api/v3/true-api/edo/incoming-documents/{id}/events/{event}/signature", documentId,
                 eventId),
        fillPath("/incoming-documents/{id}/events/{event}/signature", documentId, eventId),
        postPlainText(base64Encode(signature), headers));
}

httplib::Result EdoLiteOperator::postXmlUpload(const std::string& pathSuffix,
                                               const httplib::MultipartFormDataItems& parts) {
    OpStatus check;
    if (!checkTransport(check))
        return notSent();
    const Headers headers = trueApiHeaders("application/json");
    return requestWithFallback(
        "xml", "/api/v3/true-api/edo/incoming-documents/xml/" + pathSuffix,
        "/incoming-documents/xml/" + pathSuffix,
        [&](httplib::Client& client, const std::string& path) { return client.Post(path, headers, parts); });
}

FileToSign EdoLiteOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                         OpStatus& status) {
    status.clear();
    FileToSign file;
    if (request.kind == ReplyReceipt) {
        const NoticeEvent event = fetchNoticeEvent(documentId);
        if (event.eventId.empty()) {
            file.nothingToSign = true;
            return file;
        }
        file.id = "ev|" + documentId + "|" + event.eventId;
        file.content = event.content;
        return file;
    }
    if (request.kind == ReplyCancelAccept || request.kind == ReplyCancelDecline) {
        setStatus(status, 24,
                  "Ответ на аннулирование в ЭДО Лайт пока не поддерживается — ответьте в личном кабинете "
                  "«Честного знака».",
                  "");
        return file;
    }
    const bool clarification = request.kind == ReplyClarification;
    const std::string key = (clarification ? "uvtoch|" : "title|") + documentId;
    const auto cached = replyCache.find(key);
    if (cached != replyCache.end() && reusable(cached->second.request, request)) {
        file.id = key;
        file.content = cached->second.xml;
        return file;
    }
    const httplib::Result seller = fetchContent(documentId);
    if (!seller || seller->status != 200) {
        setStatus(status, 12, "Накладная продавца не получена у ЭДО Лайт.", transportErrorText(seller));
        return file;
    }
    const Bytes sellerXml = toBytes(seller->body);
    EdoLiteAnswer answer;
    answer.resultCode = request.result == "NOT_ACCEPTED" ? 3 : request.result == "ACCEPTED_WITH_DIFF" ? 2 : 1;
    answer.contentText = request.remarks;
    answer.reason = request.reason;
    answer.time = request.date >= 1 ? request.date : now();
    answer.signerName = request.signerName;
    answer.signerPosition = request.signerPosition;
    answer.organizationName = request.orgName;
    answer.inn = !request.orgInn.empty() ? request.orgInn : (settings ? settings->inn : std::string());
    answer.programVersion = "Улмар";
    answer.sellerSignatures = fetchSellerSignatures(documentId);
    const TitleFile title = clarification ? buildClarificationNotice(sellerXml, answer, status)
                                          : buildEdoLiteBuyerTitle(sellerXml, answer, status);
    if (status.code != 0)
        return file;
    PreparedReply prepared;
    prepared.docId = documentId;
    prepared.fileId = title.fileId;
    prepared.uploadPath = clarification ? "uvtoch" : title.corrected ? "updi/title/970" : "upd/title/970";
    prepared.xml = title.xml;
    prepared.request = request;
    replyCache[key] = prepared;
    file.id = key;
    file.content = title.xml;
    return file;
}

void EdoLiteOperator::submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                           OpStatus& status) {
    status.clear();
    if (startsWith(prepared.id, "nf|")) {
        const std::string fileId = prepared.id.substr(3);
        if (!checkPathId(fileId, status))
            return;
        const httplib::Result result =
            postCabinetBase64("/incoming-documents/" + encodePathSegment(fileId) + "/signature", signature);
        if (!isSuccess(result))
            setStatus(status, 13, "ЭДО Лайт не принял подпись документа.", transportErrorText(result));
        return;
    }
    if (startsWith(prepared.id, "ev|")) {
        const std::string rest = prepared.id.substr(3);
        const size_t bar = rest.find('|');
        const std::string documentId = rest.substr(0, bar);
        const std::string eventId = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        const httplib::Result result = postEventSignature(documentId, eventId, signature);
        // The notice must really be accepted (or already be signed) before
        // the acceptance goes on to the buyer's title.
        if (isSuccess(result) || (result && isAlreadySignedError(result->body)))
            return;
        setStatus(status, 13, "ЭДО Лайт не принял подпись квитанции.", uploadDetail(result));
        return;
    }
    const auto entry = replyCache.find(prepared.id);
    if (entry == replyCache.end()) {
        setStatus(status, 24, "Ответ для подписи не найден — подпишите документ заново.", "");
        return;
    }
    const PreparedReply& reply = entry->second;
    const httplib::MultipartFormDataItems parts{
        {"content", bytesToString(reply.xml), reply.fileId + ".xml", "application/xml"},
        {"doc_id", reply.docId, "", ""},
        {"signature", base64Encode(signature), "", ""},
    };
    const httplib::Result result = postXmlUpload(reply.uploadPath, parts);
    const bool uploaded = result && (result->status == 200 || result->status == 201);
    const bool alreadySigned = result && result->status == 400 && startsWith(prepared.id, "title|") &&
                               isAlreadySignedError(result->body);
    if (uploaded || alreadySigned) {
        replyCache.erase(entry);
        return;
    }
    setStatus(status, 13,
              startsWith(prepared.id, "uvtoch|") ? "ЭДО Лайт не принял уведомление об уточнении."
                                                 : "ЭДО Лайт не принял титул покупателя.",
              uploadDetail(result));
}

FileToSign EdoLiteOperator::prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                             OpStatus& status) {
    if (request.kind != ReplyBuyerTitle)
        return prepareReply(fileId, request, status);
    status.clear();
    FileToSign file;
    if (!requireCabinet(status))
        return file;
    std::string name;
    file.content = downloadFile(fileId, name, status);
    if (status.code == 0 && file.content.empty())
        setStatus(status, 13, "ЭДО Лайт вернул пустой файл.", fileId);
    file.id = "nf|" + fileId;
    return file;
}

void EdoLiteOperator::sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                                const Bytes& signature, OpStatus& status) {
    status.clear();
    if (eventId.empty()) {
        const httplib::MultipartFormDataItems parts{
            {"content", bytesToString(title), "title.xml", "application/xml"},
            {"doc_id", documentId, "", ""},
            {"signature", base64Encode(signature), "", ""},
        };
        const httplib::Result result = postXmlUpload("upd/title/970", parts);
        if (!result || (result->status != 200 && result->status != 201))
            setStatus(status, 13, "ЭДО Лайт не принял титул покупателя.", uploadDetail(result));
        return;
    }
    const httplib::Result result = postEventSignature(documentId, eventId, signature);
    if (!isSuccess(result))
        setStatus(status, 13, "ЭДО Лайт не принял подпись квитанции.",
                  result ? std::to_string(result->status) : std::string("нет соединения"));
}

std::string EdoLiteOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    setStatus(
        status, 24,
        "Отправка исходящего документа в ЭДО Лайт не реализована — модуль используется только для приёмки.",
        "");
    return {};
}

} // namespace edo
