#pragma once
// Inside the folder exchange: the operator object and its file-name rule,
// for its own sources and tests.
#include <memory>
#include <string>

#include "edo/operators/folder/folder_operator.h"
#include "edo/operators/operator_defaults.h"

namespace edo {

class FolderOperator : public OperatorDefaults {
public:
    FolderOperator(std::string inbox, std::string outbox);

    OperatorInfo info() override;
    bool isConfigured() override;
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken& token, OpStatus& status) override;
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) override;
    DocumentContent download(const std::string& documentId, OpStatus& status) override;
    std::vector<AwaitingEvent> listAwaitingAnswer(OpStatus& status) override;
    void sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                   const Bytes& signature, OpStatus& status) override;
    std::string sendOutgoing(const Bytes& document, const Bytes& signature, OpStatus& status) override;
    std::string sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                 OpStatus& status) override;
    void checkAccount(OpStatus& status) override;
    bool buildsReplies() override { return false; }
    FileToSign prepareReply(const std::string& documentId, const ReplyRequest& request,
                            OpStatus& status) override;
    void submitReplySignature(const FileToSign& prepared, const Bytes& signature, OpStatus& status) override;
    std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                           OpStatus& status) override;
    std::string invite(const std::string& boxId, OpStatus& status) override;
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) override;
    Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) override;
    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;

    const std::string& inbox() const { return inbox_; }
    const std::string& outbox() const { return outbox_; }

private:
    // Stages every (path, bytes) pair, then puts them in place together
    // (edo::AtomicFileWrite); code 21 with the path when a file cannot be
    // written, and then none of them replaces what was there.
    bool writeFiles(const std::vector<std::pair<std::string, const Bytes*>>& files, OpStatus& status);

    std::string inbox_;
    std::string outbox_;
};

// A document id may name a file inside a folder only when it is one safe
// file-name component: not empty, not "." or "..", without "/", "\" or NUL.
bool isSafeFileName(const std::string& name);

} // namespace edo
