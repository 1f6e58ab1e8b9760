#pragma once
// The answers shared by operators for the operations most of them do not
// offer. An operator derives from this class and overrides what it does
// itself; each override keeps the contract of edo::IEdoOperator.
#include "edo/contract/edo_operator.h"
#include "edo/contract/edo_registrar.h"

namespace edo {

class OperatorDefaults : public IEdoOperator {
public:
    std::string loginModeText() override { return {}; }
    bool buildsReplies() override { return true; }
    OperatorLimits limits() override { return {}; }
    int32_t documentState(const std::string& documentId, OpStatus& status) override;

    // Exactly one signature goes on to submitReplySignature; any other count is refused.
    void submitReplySignatures(const FileToSign& prepared, const std::vector<Bytes>& signatures,
                               OpStatus& status) override;
    FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                OpStatus& status) override;
    // The incoming list without bounds (limit 200), one event per document in state 0.
    std::vector<AwaitingEvent> listAwaitingAnswer(OpStatus& status) override;

    Bytes printForm(const std::string& documentId, OpStatus& status) override;
    std::vector<TransportWaybill> listWaybills(OpStatus& status) override;
    FileToSign prepareWaybillTitle(const std::string& waybillId, bool accept, const ReplyRequest& request,
                                   OpStatus& status) override;
    Bytes waybillPrintForm(const std::string& waybillId, OpStatus& status) override;
    TitleTransferState titleTransferStatus(const std::string& documentId, OpStatus& status) override;
};

// The connection of an operator kind whose implementation is not part of
// this build: it describes itself, answers the shared defaults, and refuses
// everything else with code 23.
std::shared_ptr<IEdoOperator> makePlaceholderOperator(const OperatorInfo& info, OperatorSettings* settings);

// The registrar of such a kind: every request is refused with code 23.
std::shared_ptr<IEdoRegistrar> makePlaceholderRegistrar(const std::string& title, bool needsTariff,
                                                        std::shared_ptr<OperatorSettings> settings);

} // namespace edo
