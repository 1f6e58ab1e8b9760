#pragma once
// Plain records that cross the operator interface between the EDO service and
// the operator connections, and the seven document status words. Texts are
// UTF-8, contents are byte vectors, times are Unix seconds (below 1: unknown).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edo/core/records.h"

namespace edo {

// What a login returns; the folder exchange answers the word "folder".
struct SessionToken {
    std::string token;
    int64_t expiresAt = 0; // 0 when the operator gives no expiry
};

// The window of a list request; absent bounds take the operator's defaults.
struct ListPeriod {
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::optional<int32_t> offset;
    int32_t limit = 100;
};

// The self-description of an operator object.
struct OperatorInfo {
    std::string id;
    std::string title;
    std::string boxIdPrefix;
    bool needsApi = true;
    // What the connection offers besides receiving, asked before a send or a
    // search, so that nothing is signed that cannot go.
    bool sendsFiles = true;         // unformalized documents
    bool sendsUnsignedFiles = true; // unformalized documents without our signature
    bool findsBoxes = true;         // counterparties' boxes by INN
    bool invites = true;            // invitations to exchange
};

// One row of an incoming-documents list.
struct IncomingDocumentInfo {
    std::string id;
    int32_t kind = 3; // 0 UPD, 1 corrected UPD, 2 UKD, 3 other
    std::string number;
    int64_t date = 0;
    PartyInfo seller;
    PartyInfo buyer;
    int32_t state = 0; // a document status value; 0 when nothing is known
    // The state is our answer, given at the operator (in its web cabinet):
    // signed, completed or rejected.
    bool answered = false;
    // With the state cancelled: the sender annulled or revoked the document
    // at the operator, not the two sides by an agreement to cancel.
    bool withdrawnBySender = false;
    std::string cancelOfferId;
    std::string cancelReason;
    bool cancelOfferedByUs = false;
};

// A downloaded document.
struct DocumentContent {
    std::vector<uint8_t> bytes;
    std::string encoding; // edo::xmlEncodingOf of the bytes
    std::vector<uint8_t> signature;
};

// What answer is to be built.
enum ReplyKind : int32_t {
    ReplyReceipt = 0,
    ReplyBuyerTitle = 1,
    ReplyClarification = 2,
    ReplyCancelAccept = 3,
    ReplyCancelDecline = 4,
};

// The word stored with each answer title and signature of that kind.
std::string titleRoleName(int32_t kind);
// The name of the reply used in the service's messages.
std::string replyName(int32_t kind);

// What an operator is asked to build as an answer.
struct ReplyRequest {
    int32_t kind = ReplyBuyerTitle;
    std::string formatVersion;
    std::string result = "ACCEPTED";
    int64_t date = 0;
    std::string remarks;
    std::string reason;
    std::string signerName;
    std::string signerPosition;
    std::string orgName;
    std::string orgInn;
};

// An answer an operator prepared for our signature.
struct FileToSign {
    std::string id;
    std::vector<uint8_t> content;
    bool nothingToSign = false;
    std::vector<std::vector<uint8_t>> extraFiles;
};

// One incoming unformalized document.
struct IncomingFileInfo {
    std::string id;
    PartyInfo sender;
    std::string title;
    std::string fileName;
    std::string number;
    int64_t date = 0;
    bool signRequested = false;
    int32_t state = 0;
};

// One counterparty mailbox found by INN.
struct CounterpartyBox {
    std::string id;
    std::string operatorName;
    std::string name;
    std::string kpp;
    std::string source;
    std::string state = "NONE";
    std::string invitedBy;
};

// One entry of the contacts list; handed back to answer an invitation.
struct CounterpartyContact {
    std::string boxId;
    std::string name;
    std::string inn;
    std::string kpp;
    std::string operatorName;
    std::string state;
    bool invitedUs = false;
    std::string invitationId;
    int64_t at = 0;
};

// An unformalized document to send.
struct UnformalizedOutgoing {
    std::string senderBoxId;
    std::string recipientBoxId;
    std::string fileName;
    std::string mimeType;
    std::vector<uint8_t> content;
    std::string topic;
    std::string number;
    int64_t date = 0;
    std::string label = "Неформализованный";
    bool counterSignature = true;
};

// One transport waybill offered to us as consignee.
struct TransportWaybill {
    std::string id;
    std::string accountId;
    std::string number;
    std::string uid;
    std::string status;
    std::string shipper;
    std::string carrier;
    std::string destAddress;
    std::string vehicle;
    int64_t createdAt = 0;
};

// Sort order of the combined waybill list: "CARGO_ON_WAY" first, then newest first.
bool transportWaybillOrder(const TransportWaybill& a, const TransportWaybill& b);

// The state of a title's transfer to the marking system, as the operator reports it.
struct TitleTransferState {
    std::string state;
    std::string title;
    std::string receiptId;
    std::string details;
    std::string updated;
};

// An operator's yearly limit of outgoing documents.
struct OperatorLimits {
    bool limited = false;
    int32_t used = 0;
    int32_t yearlyLimit = 0;
};

// One event that waits for our answer.
struct AwaitingEvent {
    std::string documentId;
    std::string eventId;
};

// Document status values and their stored words.
enum DocStatus : int32_t {
    DocReceived = 0,
    DocToAccept = 1,
    DocDiscrepancy = 2,
    DocSigned = 3,
    DocRejected = 4,
    DocCompleted = 5,
    DocCancelled = 6,
};

int32_t docStatusFromString(const std::string& word);
std::string docStatusName(int32_t status);
std::string docStatusLabel(int32_t status);

} // namespace edo
