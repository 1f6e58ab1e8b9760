#pragma once
// The one contract between the EDO service and a document-exchange operator
// connection. Every fallible operation resets its status to success first and
// fills it on failure; results are then empty or default. Code 23 always
// means that the operator does not offer the operation.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/exchange_records.h"
#include "edo/core/op_status.h"
#include "edo/crypto/crypto_provider.h"

namespace edo {

using Bytes = std::vector<uint8_t>;

class IEdoOperator {
public:
    virtual ~IEdoOperator() = default;

    virtual OperatorInfo info() = 0;
    virtual bool isConfigured() = 0;
    // An empty thumbprint asks for a login without a certificate.
    virtual SessionToken login(const std::string& thumbprint,
                               const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) = 0;
    virtual void checkSession(const SessionToken& token, OpStatus& status) = 0;
    virtual std::string loginModeText() = 0;
    virtual std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) = 0;
    virtual DocumentContent download(const std::string& documentId, OpStatus& status) = 0;
    virtual std::vector<AwaitingEvent> listAwaitingAnswer(OpStatus& status) = 0;
    virtual void sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                           const Bytes& signature, OpStatus& status) = 0;
    virtual std::string sendOutgoing(const Bytes& document, const Bytes& signature, OpStatus& status) = 0;
    virtual std::string sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                         OpStatus& status) = 0;
    virtual void checkAccount(OpStatus& status) = 0;
    virtual bool buildsReplies() = 0;
    virtual FileToSign prepareReply(const std::string& documentId, const ReplyRequest& request,
                                    OpStatus& status) = 0;
    virtual void submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                      OpStatus& status) = 0;
    virtual void submitReplySignatures(const FileToSign& prepared, const std::vector<Bytes>& signatures,
                                       OpStatus& status) = 0;
    virtual std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                                   OpStatus& status) = 0;
    virtual std::string invite(const std::string& boxId, OpStatus& status) = 0;
    virtual Bytes printForm(const std::string& documentId, OpStatus& status) = 0;
    virtual std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) = 0;
    virtual Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) = 0;
    virtual FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                        OpStatus& status) = 0;
    virtual std::vector<CounterpartyContact> contacts(OpStatus& status) = 0;
    virtual std::string answerInvitation(const CounterpartyContact& contact, bool accept,
                                         OpStatus& status) = 0;
    virtual std::vector<TransportWaybill> listWaybills(OpStatus& status) = 0;
    virtual FileToSign prepareWaybillTitle(const std::string& waybillId, bool accept,
                                           const ReplyRequest& request, OpStatus& status) = 0;
    virtual Bytes waybillPrintForm(const std::string& waybillId, OpStatus& status) = 0;
    virtual TitleTransferState titleTransferStatus(const std::string& documentId, OpStatus& status) = 0;
    virtual int32_t documentState(const std::string& documentId, OpStatus& status) = 0;
    virtual OperatorLimits limits() = 0;
    // Some documents of the last listIncoming could not be stored: the next
    // listing starts where that one started, so that it lists them again.
    // A connection that lists its whole window every time has nothing to do.
    virtual void repeatLastListing() {}
};

} // namespace edo
