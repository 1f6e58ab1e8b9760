// Counterparty mailboxes and invitations: the contacts book, mailboxes found
// by INN, invitations sent and answered, each through one account's operator.
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"

namespace edo {

namespace {

// Both invitation paths journal under this word. Their rows pass 0 where other audit calls pass a
// document or file id, so the box id in the last argument is what tells one row from another.
constexpr const char* kInviteEntity = "invite";

} // namespace

// A failure is announced, yet whatever list the operator call returned is still handed back.
// Callers must look at the status code, because an empty list alone does not tell a failure from
// an empty book.
std::vector<CounterpartyContact> EdoService::contacts(const std::string& accountId, OpStatus& status) {
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);
    std::vector<CounterpartyContact> list = session->op->contacts(status);
    if (status.code != 0)
        notify("Список контрагентов: ", status);
    return list;
}

// The connection's abilities are checked before a session is requested. If connectionInfo()
// returns nothing, the check is passed over and the operator's own reply decides.
std::vector<CounterpartyBox> EdoService::findBoxes(const std::string& inn, const std::string& kpp,
                                                   const std::string& accountId, OpStatus& status) {
    // A connection without the search is not logged in for it.
    if (const std::optional<OperatorInfo> offers = connectionInfo(accountId); offers && !offers->findsBoxes) {
        status.clear();
        setStatus(status, CodeNotOffered, "Этот оператор не ищет ящики контрагентов.", "");
        return {};
    }
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);
    std::vector<CounterpartyBox> boxes = session->op->findBoxes(inn, kpp, status);
    // The code decides, not the size of the list: code 0 with no boxes is a valid result and is
    // announced as 0 found.
    if (status.code != 0)
        notify("Поиск ящиков по ИНН " + inn + ": ", status);
    else
        say("Ящики по ИНН " + inn + ": найдено " + std::to_string(boxes.size()) + ".");
    return boxes;
}

// An empty string is returned on each failure path, so the status, not the text, tells whether the
// invitation went out.
std::string EdoService::inviteBox(const std::string& boxId, const std::string& accountId, OpStatus& status) {
    if (const std::optional<OperatorInfo> offers = connectionInfo(accountId); offers && !offers->invites) {
        status.clear();
        setStatus(status, CodeNotOffered, "Этот оператор не рассылает приглашения к обмену.", "");
        return {};
    }
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);
    const std::string answer = session->op->invite(boxId, status);
    if (status.code != 0) {
        notify("Приглашение " + boxId + ": ", status);
        return {};
    }
    say("Приглашение " + boxId + ": " + answer);
    // The invitation has already gone out here, so a closed database only skips the journal row
    // and the operator's answer is still returned.
    if (database() && database()->isOpen())
        database()->audit(kInviteEntity, 0, "sent", config().auditUser, boxId);
    return answer;
}

// Unlike inviteBox(), this checks no ability first: a session is requested at once, and a refusal
// comes from the operator call.
std::string EdoService::answerInvitation(const std::string& accountId, const CounterpartyContact& contact,
                                         bool accept, OpStatus& status) {
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);
    const std::string answer = session->op->answerInvitation(contact, accept, status);
    if (status.code != 0) {
        notify("Приглашение " + contact.boxId + ": ", status);
        return {};
    }
    say("Приглашение " + (contact.name.empty() ? contact.boxId : contact.name) + ": " + answer);
    if (database() && database()->isOpen())
        database()->audit(kInviteEntity, 0, accept ? "accepted" : "declined", config().auditUser,
                          contact.boxId);
    return answer;
}

} // namespace edo
