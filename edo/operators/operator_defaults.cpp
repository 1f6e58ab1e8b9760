/*
 * Supplies fallback answers of three kinds for operators derived from this class. Some methods
 * forward to another virtual method, so they act through the derived operator's own prepareReply,
 * submitReplySignature or listIncoming. documentState succeeds with a neutral 0, and the print
 * form, waybill and transfer status methods refuse with CodeNotOffered.
 */
#include "edo/operators/operator_defaults.h"

#include <string>

namespace edo {

namespace {

const char* const kNoWaybills = "Этот оператор не работает с транспортными накладными.";

} // namespace

int32_t OperatorDefaults::documentState(const std::string&, OpStatus& status) {
    status.clear();
    return 0;
}

void OperatorDefaults::submitReplySignatures(const FileToSign& prepared, const std::vector<Bytes>& signatures,
                                             OpStatus& status) {
    // Zero signatures are refused like two or more, and the message states the count received.
    if (signatures.size() == 1) {
        submitReplySignature(prepared, signatures.front(), status);
        return;
    }
    setStatus(status, CodeNotPossible,
              "Оператор ждёт одну подпись ответа, а их " + std::to_string(signatures.size()) + ".", "");
}

FileToSign OperatorDefaults::prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                              OpStatus& status) {
    // The file id is passed on as a document id, so an operator that keeps the two apart has to
    // override this.
    return prepareReply(fileId, request, status);
}

std::vector<AwaitingEvent> OperatorDefaults::listAwaitingAnswer(OpStatus& status) {
    status.clear();
    ListPeriod period;
    period.limit = 200;
    std::vector<AwaitingEvent> events;
    const std::vector<IncomingDocumentInfo> documents = listIncoming(period, status);
    // A failed listing leaves its own status for the caller and gives no events.
    if (status.code != 0)
        return events;
    for (const IncomingDocumentInfo& document : documents) {
        // No separate event id is known here, so the document id fills both fields.
        if (document.state == 0)
            events.push_back({document.id, document.id});
    }
    return events;
}

Bytes OperatorDefaults::printForm(const std::string&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не отдаёт печатную форму.", "");
    return {};
}

std::vector<TransportWaybill> OperatorDefaults::listWaybills(OpStatus& status) {
    setStatus(status, CodeNotOffered, kNoWaybills, "");
    return {};
}

FileToSign OperatorDefaults::prepareWaybillTitle(const std::string&, bool, const ReplyRequest&,
                                                 OpStatus& status) {
    setStatus(status, CodeNotOffered, kNoWaybills, "");
    return {};
}

Bytes OperatorDefaults::waybillPrintForm(const std::string&, OpStatus& status) {
    setStatus(status, CodeNotOffered, kNoWaybills, "");
    return {};
}

TitleTransferState OperatorDefaults::titleTransferStatus(const std::string&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не сообщает о передаче в Честный знак.", "");
    return {};
}

} // namespace edo
