#pragma once
// Inside the Platforma connection: reading its document flows, subscribers
// and memberships, and writing its request bodies. Pure text functions, for
// the connection's own sources and tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/contract/edo_registrar.h"
#include "edo/core/json.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"

namespace edo {

// Document flows and their attached documents ("slaves").

// The first non-empty of "newStatus", "newstatus" and "status", upper-cased.
std::string platformaFlowStatus(std::string_view json);
// The kind of a flow's main document by its type code (case-sensitive).
int32_t platformaDocumentKind(const std::string& type);
// The document status value of an upper-cased status word.
int32_t platformaStatusCode(const std::string& word);
// Fills inn, kpp and name of the party from an invoice party object; empty
// values keep what the party had (the box id's INN, for one).
void readPartyFromJson(PartyInfo& party, const std::string& partyJson);
// The raw text of the first attached document of the flow whose upper-cased
// type begins with one of the words (tried in order); only documents sent by
// our box count when our box id is known. "" when none.
std::string findSlaveDocument(const std::string& ownBoxId, std::string_view flow,
                              const std::vector<std::string>& typeWords);
// The status word of the document is empty or "NEW".
bool isNewFlowStatus(std::string_view json);
// The document is a cancellation offer ("CANCELLATION" or "DP_PRANNUL...").
bool isCancellationDocument(std::string_view json);
// Reads a flow as an incoming formalized document of our box; false for a
// flow that is not one (no id, new or deleted, another recipient,
// unformalized).
bool readIncomingDocument(std::string_view flow, const std::string& ownBoxId, IncomingDocumentInfo& row);
// The pending cancellation offer of the flow (the last one among its slaves).
void readCancellationOffer(std::string_view flow, const std::string& ownBoxId, IncomingDocumentInfo& row);
// The status of a flow with a pending cancellation: signed or rejected by
// our own answer among its slaves, else received.
int32_t cancellationRequestedStatus(std::string_view flow, const std::string& ownBoxId);
// Reads a flow as an incoming unformalized document of our box.
bool readIncomingFileFlow(std::string_view flow, const std::string& ownBoxId, IncomingFileInfo& row);
// The Russian text of a title-transfer state word; other words as they are.
std::string titleTransferStateText(const std::string& state);

// Type words of our replies already in a flow, by reply kind, in search order.
const std::vector<std::string>& replyTypeWords(int32_t kind);

// Subscribers, memberships and contacts.

// The display name of a subscriber item from its details.name.
std::string subscriberDisplayName(std::string_view item);
PartyInfo readSubscriberParty(std::string_view item);
// Appends the box of a subscriber item unless its gid is empty or listed.
void appendCounterpartyBox(std::vector<CounterpartyBox>& boxes, std::string_view item,
                           const std::string& source);
// The mailboxes of a parsed memberships (or profile) answer, depth first.
void collectMembershipBoxes(const JsonValue& value, std::vector<RegistrarBox>& boxes);
// One mailbox of a memberships answer.
struct Membership {
    std::string gid;
    std::string name;
    std::string inn; // its own "inn", else the one in its box id
};
// The memberships of the answer in order (items with a "subscriberGid").
std::vector<Membership> readMemberships(std::string_view body);
// The membership for the organisation: with an INN, the first whose INN
// equals it (null when none); without one, the first of all.
const Membership* chooseMembership(const std::vector<Membership>& memberships, const std::string& inn);

// Request bodies, written as compact JSON text in a fixed member order.

// {"last","first"[,"middle"]} of a full name ("ИП " and the long form of it
// dropped first); "" when it is not a full name (one word, or an initial as
// the first name).
std::string signerPersonJson(const std::string& fullName);
// The words of a waybill signer's name: blanks and tabs separate, the
// sole-proprietor prefixes are dropped as signerPersonJson drops them.
std::vector<std::string> waybillSignerWords(const std::string& fullName);
std::string signerObjectJson(const std::string& person, const std::string& position);
std::string acceptanceBody(const ReplyRequest& request, const std::string& person);
std::string rejectionBody(const ReplyRequest& request, const std::string& signer);
std::string universalMessageBody(const std::string& ownBoxId, const std::string& recipientBoxId,
                                 const std::string& word, const std::string& description,
                                 const std::string& person);
// The subject of an unformalized document: its topic (else the file name)
// with the file's extension added when it lacks it.
std::string unformalizedSubject(const UnformalizedOutgoing& document);
std::string unformalizedCard(const UnformalizedOutgoing& document, const std::string& senderBox);
std::string consigneeTitleData(const std::vector<std::string>& signerWords, const std::string& position,
                               bool accept);

// The ASCII digits of the text, "0" when it has none.
std::string digitsOrZero(const std::string& text);
// taxBranch and region must be digits (or empty); code 15 otherwise.
bool checkRegistrationNumbers(const RegistrationForm& form, OpStatus& status);
std::string userRequestBody(const RegistrationForm& form);
std::string subscriberRequestBody(const RegistrationForm& form, const std::string& offerSignatureBase64);

} // namespace edo
