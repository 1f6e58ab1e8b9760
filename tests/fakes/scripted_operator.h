#pragma once
// The one scriptable operator of the tests: every answer is a field the test
// sets before the call, every call is logged ("verb:argument") with what it
// was given. Unset fields give an empty success.
#include <map>
#include <string>
#include <vector>

#include "edo/operators/operator_defaults.h"

namespace edo::testing {

class ScriptedOperator : public OperatorDefaults {
public:
    // An operator that writes what it learns at login into these settings
    // (none when null).
    explicit ScriptedOperator(OperatorSettings* settings = nullptr) : settings_(settings) {}

    OperatorInfo info() override { return descriptor; }
    bool isConfigured() override { return configured; }
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken&, OpStatus& status) override { status.clear(); }
    std::string loginModeText() override { return mode; }
    void checkAccount(OpStatus& status) override;

    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) override;
    void repeatLastListing() override { calls.push_back("repeat listing"); }
    DocumentContent download(const std::string& documentId, OpStatus& status) override;
    void sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                   const Bytes& signature, OpStatus& status) override;
    std::string sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) override;
    bool buildsReplies() override { return builds; }
    FileToSign prepareReply(const std::string& documentId, const ReplyRequest& request,
                            OpStatus& status) override;
    void submitReplySignature(const FileToSign& prepared, const Bytes& signature, OpStatus& status) override;

    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) override;
    Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) override;
    FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                OpStatus& status) override;

    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                           OpStatus& status) override;
    std::string invite(const std::string& boxId, OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;
    std::string sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                 OpStatus& status) override;

    std::vector<TransportWaybill> listWaybills(OpStatus& status) override;
    FileToSign prepareWaybillTitle(const std::string& waybillId, bool accept, const ReplyRequest& request,
                                   OpStatus& status) override;
    Bytes waybillPrintForm(const std::string& waybillId, OpStatus& status) override;
    Bytes printForm(const std::string& documentId, OpStatus& status) override;
    TitleTransferState titleTransferStatus(const std::string& documentId, OpStatus& status) override;

    // The connection.
    OperatorInfo descriptor{"scripted", "Scripted", "", false};
    bool configured = true;
    bool builds = true;
    int loginCode = 0;
    std::string loginMessage = "Оператор не принял подпись.";
    std::string loginDetail;
    std::string token = "SECRET-TOKEN-123";
    int64_t expiresAt = 0;
    std::string mode;
    int checkCode = 0; // the account check fails with it ("Ящик не найден.", "404")
    std::string learnedBoxId;
    std::string learnedInn;
    std::string learnedEdoId;
    // Reported by the counterparty, unformalized, waybill and print-form operations.
    OpStatus failure;

    // Documents and answers.
    std::vector<IncomingDocumentInfo> incoming;
    OpStatus listFailure;                  // the list of documents answers it when its code is set
    std::map<std::string, Bytes> contents; // by document id; else defaultContent
    Bytes defaultContent;
    int sendCode = 0; // sendTitle fails with it ("Оператор не принял титул.", "HTTP 500")
    int prepareFailKind = -1; // the reply of this kind is not prepared
    bool nothingToSign = false;
    Bytes replyContent;            // else "reply-<kind>"
    std::vector<Bytes> extraFiles; // given with every prepared reply
    std::string submitFailId; // the submission of this file fails (12, "Подпись не принята.")
    int submitCode = 0; // every submission fails with it ("Оператор не принял подпись.")

    // Incoming files.
    int filesCode = 0;
    std::vector<IncomingFileInfo> files;
    std::map<std::string, Bytes> fileContents;
    std::map<std::string, std::string> fileNames;
    bool online = true;

    // Counterparties, unformalized documents and waybills.
    std::vector<CounterpartyContact> contactList;
    std::vector<CounterpartyBox> boxes;
    bool boxesDespiteFailure = false; // a failed search still returns `boxes`
    std::string answerText = "Готово.";
    std::string sentId = "doc-1";
    std::vector<TransportWaybill> waybills;
    FileToSign prepared;
    Bytes pdf;         // a waybill's printed form
    Bytes documentPdf; // a document's printed form
    // The transfer of a document's goods to the marking system.
    TitleTransferState transfer;

    // What happened.
    std::vector<std::string> calls;
    std::vector<ListPeriod> periods; // of every list of documents
    std::vector<std::string> logins;
    int checks = 0;
    std::vector<ReplyRequest> requests;
    ReplyRequest lastRequest;
    std::vector<Bytes> submitted;
    Bytes lastSignature;
    Bytes sentTitle;
    Bytes sentSignature;
    UnformalizedOutgoing lastSent;

private:
    OperatorSettings* settings_ = nullptr;
};

} // namespace edo::testing
