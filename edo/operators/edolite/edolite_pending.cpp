// EDO Lite operations whose exchanges are not part of this build yet: the
// login, the incoming documents, replies and titles, unformalized documents
// and counterparties. Each refuses with code 23 until its own source replaces
// the definition here.
#include "edo/operators/edolite/edolite_operator.h"

namespace edo {

namespace {

// Gives EdoLiteOperator members a body that makes no request: they set the refusal through this
// helper and return an empty value. The empty value says nothing by itself, since an empty list
// could also mean that there are no documents, so callers must read status first. checkAccount
// differs and reports no error. A member may have only one definition in a program, so its body
// here has to go when another source defines it.
void notYet(OpStatus& status) {
    setStatus(status, 23, "ЭДО Лайт: эта операция в этой версии программы ещё не работает.", "");
}

} // namespace

// The token comes back unfilled and no session field is touched.
SessionToken EdoLiteOperator::login(const std::string&, const std::shared_ptr<ICryptoProvider>&,
                                    OpStatus& status) {
    notYet(status);
    return {};
}

// Neither the period nor the account is looked at, so the refusal is the same for any range.
std::vector<IncomingDocumentInfo> EdoLiteOperator::listIncoming(const ListPeriod&, OpStatus& status) {
    notYet(status);
    return {};
}

DocumentContent EdoLiteOperator::download(const std::string&, OpStatus& status) {
    notYet(status);
    return {};
}

std::vector<AwaitingEvent> EdoLiteOperator::listAwaitingAnswer(OpStatus& status) {
    notYet(status);
    return {};
}

// With no return value, status is the only sign that neither the title nor the signature was sent.
void EdoLiteOperator::sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                                OpStatus& status) {
    notYet(status);
}

std::string EdoLiteOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    notYet(status);
    return {};
}

std::string EdoLiteOperator::sendUnformalized(const UnformalizedOutgoing&, const Bytes&, OpStatus& status) {
    notYet(status);
    return {};
}

// Clears status instead of refusing, so the caller sees success although nothing was asked of the
// server.
void EdoLiteOperator::checkAccount(OpStatus& status) {
    status.clear();
}

// The returned file has no id or content, so there is nothing in it to sign or to pass to
// submitReplySignature.
FileToSign EdoLiteOperator::prepareReply(const std::string&, const ReplyRequest&, OpStatus& status) {
    notYet(status);
    return {};
}

void EdoLiteOperator::submitReplySignature(const FileToSign&, const Bytes&, OpStatus& status) {
    notYet(status);
}

std::vector<CounterpartyBox> EdoLiteOperator::findBoxes(const std::string&, const std::string&,
                                                        OpStatus& status) {
    notYet(status);
    return {};
}

std::string EdoLiteOperator::invite(const std::string&, OpStatus& status) {
    notYet(status);
    return {};
}

std::vector<IncomingFileInfo> EdoLiteOperator::listIncomingFiles(const ListPeriod&, OpStatus& status) {
    notYet(status);
    return {};
}

// The name is an output as well, and clearing it keeps a caller's earlier file name from being
// paired with the empty content.
Bytes EdoLiteOperator::downloadFile(const std::string&, std::string& fileName, OpStatus& status) {
    fileName.clear();
    notYet(status);
    return {};
}

FileToSign EdoLiteOperator::prepareFileReply(const std::string&, const ReplyRequest&, OpStatus& status) {
    notYet(status);
    return {};
}

std::vector<CounterpartyContact> EdoLiteOperator::contacts(OpStatus& status) {
    notYet(status);
    return {};
}

std::string EdoLiteOperator::answerInvitation(const CounterpartyContact&, bool, OpStatus& status) {
    notYet(status);
    return {};
}

} // namespace edo
