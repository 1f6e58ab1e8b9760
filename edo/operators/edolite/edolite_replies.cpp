// EDO Lite replies: the receipt notice is the notice event signed as it
// comes; the buyer's title and the clarification notice are built by the
// program, kept in the reply cache and uploaded with their signature; an
// incoming unformalized document is signed through the participant cabinet.
#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/formats/clarification_notice.h"
#include "edo/formats/edolite_title.h"
#include "edo/operators/edolite/edolite_internal.h"

namespace edo {

namespace {

// Prepares replies for signing and sends them with their signatures. prepareReply and
// prepareFileReply return a file whose id starts with "ev|", "title|", "uvtoch|" or "nf|", and
// submitReplySignature picks the request by that prefix, so the id must come back unchanged.
// Titles and clarification notices also stay in replyCache between the two calls, and without that
// entry they cannot be submitted. sendTitle takes its content from the caller and does not use the
// cache. The sending goes through postEventSignature, postXmlUpload or the cabinet.
bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

std::string uploadDetail(const net::Response& result) {
    if (!result.answered())
        return "нет соединения";
    return result.summary(300);
}

// A cached title answers only the request it was built for, or a request
// that carries no answer of its own: sending the stored answer again.
bool reusable(const ReplyRequest& built, const ReplyRequest& asked) {
    // A request with date 0 and these texts empty counts as a resend and takes the stored XML.
    // Otherwise the answers must match, the date included: XML built for date 100 is not reused
    // for a request dated 200, because the signed text would hold the wrong date.
    const bool resend = asked.date == 0 && asked.remarks.empty() && asked.reason.empty() &&
                        asked.signerName.empty() && asked.signerPosition.empty() && asked.orgName.empty() &&
                        asked.orgInn.empty();
    return resend || (built.result == asked.result && built.remarks == asked.remarks &&
                      built.reason == asked.reason && built.date == asked.date &&
                      built.signerName == asked.signerName && built.signerPosition == asked.signerPosition);
}

// Turns a failure found before sending into a response, so that callers handle it on the same path
// as a server's refusal.
net::Response notSent(const OpStatus& why) {
    net::Response response;
    response.refused = true;
    response.error = why.message;
    return response;
}

} // namespace

// Recognises a refusal by its wording, so a change in the server's text makes this return false
// and the refusal is then reported as an error. Both phrases must be present, and the status must
// follow the second one directly.
bool EdoLiteOperator::isAlreadySignedError(const std::string& text) {
    if (text.find("не может быть подписан") == std::string::npos)
        return false;
    const std::string marker = "в статусе ";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    // Six bytes are enough for the longest quoted status. The closing quote is part of the
    // comparison, so "'4'" matches while "'41'" does not.
    const std::string after = text.substr(at + marker.size(), 6);
    for (const char* status : {"'4'", "'61'", "'62'", "'63'"}) {
        if (startsWith(after, status))
            return true;
    }
    return false;
}

// The status is filled only when the request could not be made, by a bad id or a failed transport
// check; a server's refusal is seen only in the response. Callers therefore have to look at both.
net::Response EdoLiteOperator::postEventSignature(const std::string& documentId, const std::string& eventId,
                                                  const Bytes& signature, OpStatus& status) {
    const std::vector<std::pair<std::string, std::string>> ids{{"id", documentId}, {"event", eventId}};
    std::string trueApiPath;
    std::string legacySuffix;
    if (!net::fillPathIds(trueApiPath,
                          "/api/v3/true-api/edo/incoming-documents/{id}/events/{event}/signature", ids,
                          status) ||
        !net::fillPathIds(legacySuffix, "/incoming-documents/{id}/events/{event}/signature", ids, status) ||
        !checkTransport(status))
        return notSent(status);
    Headers headers = trueApiHeaders("application/json");
    // The body is the signature as base64 text, and this header tells the server so.
    headers.emplace_back("Content-encoding", "base64");
    return requestWithFallback("sign", trueApiPath, legacySuffix,
                               postPlainText(base64Encode(signature), headers));
}

// The suffix is joined to both paths as it is, without the id checks used for event paths, so it
// must be one of the fixed upload paths and not outside input. There is no status argument: a
// failed transport check comes back inside the response.
net::Response EdoLiteOperator::postXmlUpload(const std::string& pathSuffix,
                                             const std::vector<net::FormPart>& parts) {
    OpStatus check;
    if (!checkTransport(check))
        return notSent(check);
    const Headers headers = trueApiHeaders("application/json");
    const net::Body body = net::Body::multipart(parts);
    return requestWithFallback(
        "xml", "/api/v3/true-api/edo/incoming-documents/xml/" + pathSuffix,
        "/incoming-documents/xml/" + pathSuffix,
        [&](net::HttpClient& client, const std::string& path) { return client.post(path, body, headers); });
}

// Leaves status clear and sets an id when there is something to sign. On an error the file must
// not be signed, and a receipt may also end without an error and without content.
FileToSign EdoLiteOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                         OpStatus& status) {
    status.clear();
    FileToSign file;
    // The document id goes into the prepared file's id ("ev|document|event")
    // as well as into request paths.
    if (!net::checkPathId(documentId, status))
        return file;
    if (request.kind == ReplyReceipt) {
        const NoticeEvent event = fetchNoticeEvent(documentId);
        // No event to sign is a normal outcome: status stays clear and nothingToSign lets the
        // caller skip the signature.
        if (event.eventId.empty()) {
            file.nothingToSign = true;
            return file;
        }
        file.id = "ev|" + documentId + "|" + event.eventId;
        file.content = event.content;
        return file;
    }
    if (request.kind == ReplyCancelAccept || request.kind == ReplyCancelDecline) {
        setStatus(status, CodeNotPossible,
                  "Ответ на аннулирование в ЭДО Лайт пока не поддерживается — ответьте в личном кабинете "
                  "«Честного знака».",
                  "");
        return file;
    }
    const bool clarification = request.kind == ReplyClarification;
    // The prefix keeps the two kinds of reply to one document apart: for document 7 the keys are
    // "uvtoch|7" and "title|7", and both can be cached at once. Any kind not handled above takes
    // the title branch.
    const std::string key = (clarification ? "uvtoch|" : "title|") + documentId;
    const auto cached = replyCache.find(key);
    if (cached != replyCache.end() && reusable(cached->second.request, request)) {
        file.id = key;
        file.content = cached->second.xml;
        return file;
    }
    const net::Response seller = fetchContent(documentId, status);
    // A bad id keeps the message it was given. Any other failure is judged by the response below,
    // which sets its own text.
    if (status.code == CodeBadInput)
        return file;
    if (seller.status != 200) {
        setStatus(status, failureCode(seller, CodeConnectionFailed),
                  "Накладная продавца не получена у ЭДО Лайт.", transportErrorText(seller));
        return file;
    }
    const Bytes sellerXml = toBytes(seller.body);
    EdoLiteAnswer answer;
    // Only two results are tested by name: "NOT_ACCEPTED" gives 3 and "ACCEPTED_WITH_DIFF" gives
    // 2. Anything else, an empty result included, gives 1, so a new result value needs its own
    // case here.
    answer.resultCode = request.result == "NOT_ACCEPTED" ? 3 : request.result == "ACCEPTED_WITH_DIFF" ? 2 : 1;
    answer.contentText = request.remarks;
    answer.reason = request.reason;
    // A date below 1 counts as not given, and the present time goes into the answer.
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
    // The path is fixed now, while it is known whether the builder marked the title as corrected;
    // submitReplySignature does not work it out again.
    prepared.uploadPath = clarification ? "uvtoch" : title.corrected ? "updi/title/970" : "upd/title/970";
    prepared.xml = title.xml;
    prepared.request = request;
    // Replaces an earlier reply under the same key. The upload takes the XML from this entry and
    // not from the file handed back, so the signature must be made over the latest content
    // prepared for the key.
    replyCache[key] = prepared;
    file.id = key;
    file.content = title.xml;
    return file;
}

void EdoLiteOperator::submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                           OpStatus& status) {
    status.clear();
    if (startsWith(prepared.id, "nf|")) {
        std::string path;
        // Drops the three characters of "nf|", so "nf|abc" puts "abc" into the path.
        if (!net::fillPathIds(path, "/incoming-documents/{id}/signature", {{"id", prepared.id.substr(3)}},
                              status))
            return;
        const net::Response result = postCabinetBase64(path, signature);
        if (!isSuccess(result))
            setStatus(status, CodeOperatorRefused, "ЭДО Лайт не принял подпись документа.",
                      transportErrorText(result));
        return;
    }
    if (startsWith(prepared.id, "ev|")) {
        const std::string rest = prepared.id.substr(3);
        // The id is split at the first bar after the prefix: "ev|d1|e5" leaves "d1|e5", which
        // gives document "d1" and event "e5". Without a second bar the event id is empty.
        const size_t bar = rest.find('|');
        const std::string documentId = rest.substr(0, bar);
        const std::string eventId = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        const net::Response result = postEventSignature(documentId, eventId, signature, status);
        if (status.code == CodeBadInput)
            return;
        // Only a bad id is final here. Other marks left by postEventSignature are cleared, since
        // the response decides, and an already signed notice must end with a clear status.
        status.clear();
        // The notice must really be accepted (or already be signed) before
        // the acceptance goes on to the buyer's title.
        if (isSuccess(result) || (result.answered() && isAlreadySignedError(result.body)))
            return;
        setStatus(status, failureCode(result, CodeOperatorRefused), "ЭДО Лайт не принял подпись квитанции.",
                  uploadDetail(result));
        return;
    }
    const auto entry = replyCache.find(prepared.id);
    if (entry == replyCache.end()) {
        setStatus(status, CodeNotPossible, "Ответ для подписи не найден — подпишите документ заново.", "");
        return;
    }
    // This is a reference into the cache, so it must not be used after the erase below.
    const PreparedReply& reply = entry->second;
    const std::vector<net::FormPart> parts{
        {"content", bytesToString(reply.xml), reply.fileId + ".xml", "application/xml"},
        {"doc_id", reply.docId, "", ""},
        {"signature", base64Encode(signature), "", ""},
    };
    const net::Response result = postXmlUpload(reply.uploadPath, parts);
    if (net::refusedAsBadInput(result, status))
        return;
    const bool uploaded = result.status == 200 || result.status == 201;
    // Only a title answered with 400 can count as signed earlier; for a clarification notice the
    // same answer stays an error.
    const bool alreadySigned =
        result.status == 400 && startsWith(prepared.id, "title|") && isAlreadySignedError(result.body);
    if (uploaded || alreadySigned) {
        // The entry goes only once the reply is accepted. After a failure it stays, so the same
        // XML can be signed and sent again.
        replyCache.erase(entry);
        return;
    }
    setStatus(status, failureCode(result, CodeOperatorRefused),
              startsWith(prepared.id, "uvtoch|") ? "ЭДО Лайт не принял уведомление об уточнении."
                                                 : "ЭДО Лайт не принял титул покупателя.",
              uploadDetail(result));
}

// Only the buyer's title kind signs the file itself, through the cabinet; other kinds follow the
// same path as ordinary documents.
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
    // An empty download without an error is turned into one, so that a signature is not made over
    // nothing. The id is set even then, so the caller must go by status.
    if (status.code == 0 && file.content.empty())
        setStatus(status, CodeOperatorRefused, "ЭДО Лайт вернул пустой файл.", fileId);
    file.id = "nf|" + fileId;
    return file;
}

// An empty eventId means that the title is uploaded as XML. With an eventId only the signature is
// sent and the title bytes are not used.
void EdoLiteOperator::sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                                const Bytes& signature, OpStatus& status) {
    status.clear();
    if (eventId.empty()) {
        const std::vector<net::FormPart> parts{
            {"content", bytesToString(title), "title.xml", "application/xml"},
            {"doc_id", documentId, "", ""},
            {"signature", base64Encode(signature), "", ""},
        };
        const net::Response result = postXmlUpload("upd/title/970", parts);
        if (net::refusedAsBadInput(result, status))
            return;
        if (result.status != 200 && result.status != 201)
            setStatus(status, failureCode(result, CodeOperatorRefused),
                      "ЭДО Лайт не принял титул покупателя.", uploadDetail(result));
        return;
    }
    const net::Response result = postEventSignature(documentId, eventId, signature, status);
    if (status.code == CodeBadInput)
        return;
    status.clear();
    // Unlike submitReplySignature, this reports an already signed event as a refusal.
    if (!isSuccess(result))
        setStatus(status, failureCode(result, CodeOperatorRefused), "ЭДО Лайт не принял подпись квитанции.",
                  result.answered() ? std::to_string(result.status) : std::string("нет соединения"));
}

// Refuses without looking at the document or its signature, so a caller gets the same answer for
// any content.
std::string EdoLiteOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    setStatus(
        status, CodeNotPossible,
        "Отправка исходящего документа в ЭДО Лайт не реализована — модуль используется только для приёмки.",
        "");
    return {};
}

} // namespace edo
