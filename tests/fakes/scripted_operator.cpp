/*
 * Plays an operator whose answers are read from fields at the moment of each call, so a test can
 * change them between calls. The login, document and file methods clear the status and then apply
 * switches of their own, while the counterparty, waybill and print-form methods copy the shared
 * failure over it. Calls are recorded before the outcome is decided, so failed ones show up as
 * well. Replies go in two steps: a prepare method builds a file with an id, and
 * submitReplySignature matches that id.
 */
#include "tests/fakes/scripted_operator.h"

#include "edo/core/text.h"

namespace edo::testing {

SessionToken ScriptedOperator::login(const std::string& thumbprint,
                                     const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    // A null provider is logged as "none", so thumbprint "T1" without a provider gives "T1@none".
    // Refused logins are logged too.
    logins.push_back(thumbprint + "@" + (provider ? provider->id() : std::string("none")));
    if (loginCode != 0) {
        setStatus(status, loginCode, loginMessage, loginDetail);
        return {"", 0};
    }
    // Reached only after a successful login, so a refused one leaves the settings as they were.
    // All three fields are overwritten, with empty text where the test set nothing.
    if (settings_) {
        settings_->boxId = learnedBoxId;
        settings_->inn = learnedInn;
        settings_->edoId = learnedEdoId;
    }
    return {token, expiresAt};
}

void ScriptedOperator::checkAccount(OpStatus& status) {
    status.clear();
    // Counted apart from calls, so account checks don't disturb a test that compares the call log.
    ++checks;
    if (checkCode)
        setStatus(status, checkCode, "Ящик не найден.", "404");
}

std::vector<IncomingDocumentInfo> ScriptedOperator::listIncoming(const ListPeriod& period, OpStatus& status) {
    status.clear();
    calls.push_back("list");
    periods.push_back(period);
    if (listFailure.code != 0) {
        status = listFailure;
        return {};
    }
    return incoming;
}

DocumentContent ScriptedOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    calls.push_back("download:" + documentId);
    DocumentContent content;
    const auto known = contents.find(documentId);
    // An unknown id is no error: it gets defaultContent, which is empty unless the test sets it.
    content.bytes = known != contents.end() ? known->second : defaultContent;
    return content;
}

void ScriptedOperator::sendTitle(const std::string& documentId, const std::string&, const Bytes& title,
                                 const Bytes& signature, OpStatus& status) {
    status.clear();
    calls.push_back("sendTitle:" + documentId);
    // Both are stored before sendCode is looked at, so they show what was sent even when the title
    // is refused.
    sentTitle = title;
    sentSignature = signature;
    if (sendCode)
        setStatus(status, sendCode, "Оператор не принял титул.", "HTTP 500");
}

// Always succeeds with an empty id and leaves no log entry.
std::string ScriptedOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    status.clear();
    return {};
}

FileToSign ScriptedOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                          OpStatus& status) {
    status.clear();
    calls.push_back("prepare:" + std::to_string(request.kind));
    requests.push_back(request);
    // The default of -1 matches no kind from 0 up, so every such reply is prepared. The request is
    // already logged when a kind is refused.
    if (prepareFailKind == request.kind) {
        setStatus(status, CodeOperatorRefused, "Оператор не собрал ответ.", "HTTP 409");
        return {};
    }
    FileToSign file;
    // The id ties the later submission to this reply: document "d1" with kind 2 gives "d1:2", and
    // its content is "reply-2" unless replyContent is set.
    file.id = documentId + ":" + std::to_string(request.kind);
    file.content = replyContent.empty() ? toBytes("reply-" + std::to_string(request.kind)) : replyContent;
    file.nothingToSign = nothingToSign;
    file.extraFiles = extraFiles;
    return file;
}

void ScriptedOperator::submitReplySignature(const FileToSign& file, const Bytes& signature,
                                            OpStatus& status) {
    status.clear();
    calls.push_back("submit:" + file.id);
    submitted.push_back(signature);
    lastSignature = signature;
    // The match by id goes first, so with submitFailId "d1:2" that file fails with the connection
    // code even when submitCode is set, while other files get submitCode or succeed. The signature
    // is recorded in every case.
    if (submitFailId == file.id)
        setStatus(status, CodeConnectionFailed, "Подпись не принята.", "HTTP 502");
    else if (submitCode)
        setStatus(status, submitCode, "Оператор не принял подпись.", "");
}

std::vector<IncomingFileInfo> ScriptedOperator::listIncomingFiles(const ListPeriod&, OpStatus& status) {
    status.clear();
    if (filesCode)
        setStatus(status, filesCode, "Список файлов не получен.", "");
    // The files are returned even when filesCode has set an error, so the caller must go by the
    // status.
    return files;
}

Bytes ScriptedOperator::downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) {
    status.clear();
    calls.push_back("downloadFile:" + fileId);
    if (!online) {
        setStatus(status, CodeConnectionFailed, "Нет связи с оператором.", "");
        return {};
    }
    // Without a scripted name the caller's fileName keeps the value it came with.
    if (fileNames.count(fileId))
        fileName = fileNames[fileId];
    // An unknown id yields empty bytes with a clear status, and the lookup adds an empty entry for
    // it to fileContents.
    return fileContents[fileId];
}

FileToSign ScriptedOperator::prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                              OpStatus& status) {
    status.clear();
    calls.push_back("prepareFile:" + std::to_string(request.kind));
    requests.push_back(request);
    if (prepareFailKind == request.kind) {
        setStatus(status, CodeOperatorRefused, "Оператор не собрал ответ.", "");
        return {};
    }
    FileToSign file;
    file.id = fileId + ":" + std::to_string(request.kind);
    // Unlike prepareReply, this ignores replyContent; the different prefix lets a test tell a
    // file's reply from a document's.
    file.content = toBytes("file-reply-" + std::to_string(request.kind));
    file.nothingToSign = nothingToSign;
    file.extraFiles = extraFiles;
    return file;
}

std::vector<CounterpartyContact> ScriptedOperator::contacts(OpStatus& status) {
    status = failure;
    // The list comes back whatever failure says, and the call is not logged.
    return contactList;
}

std::vector<CounterpartyBox> ScriptedOperator::findBoxes(const std::string& inn, const std::string&,
                                                         OpStatus& status) {
    calls.push_back("findBoxes:" + inn);
    status = failure;
    return status.code ? std::vector<CounterpartyBox>{} : boxes;
}

std::string ScriptedOperator::invite(const std::string& boxId, OpStatus& status) {
    calls.push_back("invite:" + boxId);
    status = failure;
    return status.code ? std::string() : answerText;
}

std::string ScriptedOperator::answerInvitation(const CounterpartyContact& contact, bool accept,
                                               OpStatus& status) {
    calls.push_back(std::string(accept ? "accept:" : "decline:") + contact.boxId);
    status = failure;
    return status.code ? std::string() : answerText;
}

std::string ScriptedOperator::sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                               OpStatus& status) {
    // Kept before failure is applied, so a refused document can still be inspected.
    lastSent = document;
    lastSignature = signature;
    calls.push_back("sendUnformalized:" + document.fileName);
    status = failure;
    return status.code ? std::string() : sentId;
}

std::vector<TransportWaybill> ScriptedOperator::listWaybills(OpStatus& status) {
    status = failure;
    return status.code ? std::vector<TransportWaybill>{} : waybills;
}

FileToSign ScriptedOperator::prepareWaybillTitle(const std::string& waybillId, bool accept,
                                                 const ReplyRequest& request, OpStatus& status) {
    calls.push_back(std::string("prepareWaybill:") + (accept ? "accept:" : "refuse:") + waybillId);
    lastRequest = request;
    status = failure;
    // The prepared file is returned unchanged even with a failure set; its id is whatever the test
    // gave it, not one built from waybillId.
    return prepared;
}

Bytes ScriptedOperator::waybillPrintForm(const std::string& waybillId, OpStatus& status) {
    calls.push_back("pdf:" + waybillId);
    status = failure;
    return status.code ? Bytes{} : pdf;
}

Bytes ScriptedOperator::printForm(const std::string& documentId, OpStatus& status) {
    calls.push_back("printForm:" + documentId);
    status = failure;
    return status.code ? Bytes{} : documentPdf;
}

// Does not consult failure: the state in transfer is the whole answer, and a test moves it on
// between queries.
TitleTransferState ScriptedOperator::titleTransferStatus(const std::string& documentId, OpStatus& status) {
    status.clear();
    calls.push_back("transfer:" + documentId);
    return transfer;
}

} // namespace edo::testing
