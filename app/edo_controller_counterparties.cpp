// Counterparties of the current box: mailboxes found by INN, invitations
// sent and answered, and the contacts book. Nothing is kept between calls.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"

#include <algorithm>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Link state words of the operators.
const std::string kEstablished = "ESTABLISHED";
// Stands for a waiting invitation in either direction. Who sent it is told by `invitedBy` or
// `invitedUs`, never by this word alone.
const std::string kAwaitApproval = "AWAIT_APPROVAL";
const std::string kRejected = "REJECTED";
const std::string kBroken = "BROKEN";
const std::string kNone = "NONE";

QString innMessage() {
    return QStringLiteral("ИНН — 10 цифр у организации или 12 у ИП.");
}

// Checks length and ASCII digits only, not the INN's check digits. The explicit '0' to '9' range
// refuses digits of other scripts, which a Unicode digit test would let through. The caller trims
// first: ten digits with a space inside make 11 characters and fail.
bool innShape(const QString& inn) {
    if (inn.size() != 10 && inn.size() != 12)
        return false;
    return std::all_of(inn.begin(), inn.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The first three characters of a participant id name its operator.
std::string operatorPrefix(const std::string& id) {
    // An id shorter than three characters comes back whole and an empty one stays empty, so two
    // empty ids would compare equal. The caller has to rule that out.
    return id.substr(0, std::min<size_t>(3, id.size()));
}

// Sort rank for contacts(), lowest first. `invitedUs` is tested before the state, so an invitation
// to us that is also AWAIT_APPROVAL ranks 0 and not 1. Every state without a case of its own
// shares rank 3.
int contactOrder(const edo::CounterpartyContact& c) {
    if (c.invitedUs)
        return 0;
    if (c.state == kAwaitApproval)
        return 1;
    if (c.state == kEstablished)
        return 2;
    return 3;
}

// The first match wins, so the order of the tests is the rule. An established link is named even
// at the same operator, while for any other state the shared operator hides both the state and an
// invitation. `invitedUs` has to come before AWAIT_APPROVAL, because findBoxes() sets it only in
// that state and the row would otherwise read as our own invitation. A state without a case is
// shown as the operator's word.
QString boxLinkTitle(const edo::CounterpartyBox& box, bool sameOperator, bool invitedUs) {
    if (box.state == kEstablished)
        return QStringLiteral("обмен настроен");
    if (sameOperator)
        return QStringLiteral("тот же оператор — обмен не нужен");
    if (invitedUs)
        return QStringLiteral("нас пригласили — примите");
    if (box.state == kAwaitApproval)
        return QStringLiteral("ждём ответа на приглашение");
    if (box.state == kBroken)
        return QStringLiteral("обмен разорван");
    if (box.state == kNone)
        return QStringLiteral("обмена нет");
    return qs(box.state);
}

// As in boxLinkTitle(), `invitedUs` goes first so that their invitation is not titled as one of
// ours awaiting an answer.
QString contactLinkTitle(const edo::CounterpartyContact& c) {
    if (c.invitedUs)
        return QStringLiteral("приглашает нас");
    if (c.state == kEstablished)
        return QStringLiteral("обмен настроен");
    if (c.state == kAwaitApproval)
        return QStringLiteral("ждём ответа");
    if (c.state == kRejected)
        return QStringLiteral("приглашение отклонено");
    if (c.state == kBroken)
        return QStringLiteral("обмен разорван");
    return qs(c.state);
}

} // namespace

// Returns one row per mailbox found. The list is empty when the entry is refused, the INN is
// malformed, the search fails or nothing is found; apart from a refused entry, the user is told
// why.
QVariantList EdoController::findBoxes(const QString& inn, const QString& kpp) {
    Entry entry(*this);
    if (!entry)
        return {};
    // Only digits are worth a request: anything else is no INN.
    const QString innText = inn.trimmed();
    if (!innShape(innText)) {
        emit message(innMessage());
        return {};
    }
    // Empty when no operator is chosen; the account loop below then accepts any enabled account.
    const std::string current = us(operatorFilter_.trimmed());
    setStatus(QStringLiteral("Ищу ящики ЭДО по ИНН…"));
    edo::OpStatus status;
    // Taken before the call: if the counter has moved afterwards, the service has already told the
    // user of the failure, and a second message is held back.
    const int notices = serviceNotices_;
    const std::vector<edo::CounterpartyBox> boxes =
        service_->findBoxes(us(innText), us(kpp.trimmed()), current, status);
    // Cleared before the outcome is looked at, so that the early return below does not leave the
    // progress text standing.
    setStatus(QString());
    emit loginNeededChanged();
    logStatusDetail(QStringLiteral("поиск ящиков по ИНН"), status);
    // An error together with boxes is only a partial failure: the rows are still built and the
    // error is told at the end.
    if (status.code != 0 && boxes.empty()) {
        // The service names the INN and the reason itself when it got as
        // far as asking the operator.
        if (serviceNotices_ == notices)
            tellFailure(QStringLiteral("Поиск не удался: ") + qs(status.message));
        return {};
    }
    std::string ownBox;
    // Takes the first enabled account, within the chosen operator if there is one, that has a box
    // id. If none has, `ownBox` stays empty and no row counts as same-operator.
    for (const edo::OperatorAccount& account : service_->config().accounts) {
        if (account.enabled && (current.empty() || account.id == current) &&
            !account.settings.boxId.empty()) {
            ownBox = account.settings.boxId;
            break;
        }
    }
    QVariantList rows;
    for (const edo::CounterpartyBox& box : boxes) {
        const bool sameOperator = !ownBox.empty() && operatorPrefix(ownBox) == operatorPrefix(box.id);
        // The found box is itself the inviter. The check for an empty `invitedBy` keeps two
        // missing ids from passing as a match.
        const bool invitedUs =
            !box.invitedBy.empty() && box.invitedBy == box.id && box.state == kAwaitApproval;
        const bool ready = box.state == kEstablished || sameOperator;
        QVariantMap row;
        row.insert(QStringLiteral("gid"), qs(box.id));
        row.insert(QStringLiteral("operator"), qs(box.operatorName));
        row.insert(QStringLiteral("name"), qs(box.name));
        row.insert(QStringLiteral("kpp"), qs(box.kpp));
        row.insert(QStringLiteral("source"), qs(box.source));
        row.insert(QStringLiteral("link"), qs(box.state));
        row.insert(QStringLiteral("linkTitle"), boxLinkTitle(box, sameOperator, invitedUs));
        row.insert(QStringLiteral("ready"), ready);
        // False while our own invitation is waiting, so it is not sent twice. With AWAIT_APPROVAL,
        // `invitedBy` equal to the box id gives true and any other value gives false; BROKEN at
        // another operator gives true, ESTABLISHED false.
        row.insert(QStringLiteral("canInvite"), !ready && (box.state != kAwaitApproval || invitedUs));
        row.insert(QStringLiteral("invitedUs"), invitedUs);
        rows.append(row);
    }
    // No rows here means the search itself succeeded, since an error without boxes has already
    // returned.
    if (rows.isEmpty())
        emit message(
            QStringLiteral("По ИНН %1 ящиков ЭДО не найдено ни у Платформы, ни в реестре ФНС. Узнайте "
                           "идентификатор у контрагента.")
                .arg(innText));
    else if (status.code != 0)
        tellFailure(QStringLiteral("Ящики найдены, но состояние обмена не получено: ") + qs(status.message));
    return rows;
}

void EdoController::inviteBox(const QString& gid) {
    const QString id = gid.trimmed();
    // A blank id is dropped silently, before the entry is taken or the status text touched.
    if (id.isEmpty())
        return;
    Entry entry(*this);
    if (!entry)
        return;
    setStatus(QStringLiteral("Отправляю приглашение к обмену…"));
    edo::OpStatus status;
    const std::string answer = service_->inviteBox(us(id), us(operatorFilter_.trimmed()), status);
    logStatusDetail(QStringLiteral("приглашение к обмену"), status);
    emit loginNeededChanged();
    setStatus(QString());
    if (status.code != 0)
        tellFailure(QStringLiteral("Приглашение не отправлено: ") + qs(status.message));
    else
        emit message(qs(answer));
}

// Joins the operators' contact lists with the senders known from the local database. A failed
// request does not end the call: whatever entries came back and the local senders are still
// returned.
QVariantList EdoController::contacts() {
    Entry entry(*this);
    if (!entry)
        return {};
    setStatus(QStringLiteral("Загружаю контрагентов…"));
    edo::OpStatus status;
    const int notices = serviceNotices_;
    std::vector<edo::CounterpartyContact> entries = service_->contacts(us(operatorFilter_.trimmed()), status);
    setStatus(QString());
    emit loginNeededChanged();
    if (status.code != 0) {
        logStatusDetail(QStringLiteral("список контрагентов"), status);
        // The service names the reason itself when it got as far as asking
        // the operator: the clerk reads it once.
        if (serviceNotices_ == notices)
            tellFailure(QStringLiteral("Список контрагентов не получен: ") + qs(status.message));
    }
    // Stable, so contacts of equal rank keep the order in which the service gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const edo::CounterpartyContact& a, const edo::CounterpartyContact& b) {
                         return contactOrder(a) < contactOrder(b);
                     });
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const edo::CounterpartyContact& c : entries) {
        QVariantMap row;
        row.insert(QStringLiteral("gid"), qs(c.boxId));
        row.insert(QStringLiteral("name"), qs(c.name));
        row.insert(QStringLiteral("inn"), qs(c.inn));
        row.insert(QStringLiteral("kpp"), qs(c.kpp));
        row.insert(QStringLiteral("operator"), qs(c.operatorName));
        row.insert(QStringLiteral("link"), qs(c.state));
        row.insert(QStringLiteral("linkTitle"), contactLinkTitle(c));
        row.insert(QStringLiteral("invitedUs"), c.invitedUs);
        row.insert(QStringLiteral("invitationId"), qs(c.invitationId));
        // A moment below 1 means no date and gives empty text instead of a day in 1970.
        row.insert(QStringLiteral("at"), c.at >= 1 ? qs(edo::formatDate(c.at)) : QString());
        rows.append(row);
    }
    // Whoever sent documents to this box is a counterparty too, whether the
    // operator lists them or not (a folder connection lists nobody).
    if (edo::LocalDatabase* database = service_->database()) {
        // Added after the sort, so these rows always follow the operators' contacts.
        for (const edo::LocalDatabase::DocumentSender& sender :
             database->documentSenders(us(operatorFilter_.trimmed()))) {
            const edo::PartyInfo& party = sender.party;
            // Either a shared INN or a shared box id is enough, so a sender with a listed INN but
            // another box is left out. Empty fields are skipped; otherwise a sender without an INN
            // would match any contact without one. Senders are compared with the operators'
            // entries only, not with each other.
            const bool listed =
                std::any_of(entries.begin(), entries.end(), [&](const edo::CounterpartyContact& c) {
                    return (!party.inn.empty() && c.inn == party.inn) ||
                           (!party.edoId.empty() && c.boxId == party.edoId);
                });
            if (listed)
                continue;
            QVariantMap row;
            row.insert(QStringLiteral("gid"), qs(party.edoId));
            row.insert(QStringLiteral("name"), qs(party.name));
            row.insert(QStringLiteral("inn"), qs(party.inn));
            row.insert(QStringLiteral("kpp"), qs(party.kpp));
            // Unknown values are inserted as empty text so that both kinds of row carry the same
            // keys.
            row.insert(QStringLiteral("operator"), QString());
            row.insert(QStringLiteral("link"), QString());
            row.insert(QStringLiteral("linkTitle"), QStringLiteral("от него приходили документы"));
            row.insert(QStringLiteral("invitedUs"), false);
            row.insert(QStringLiteral("invitationId"), QString());
            row.insert(QStringLiteral("at"),
                       sender.lastReceivedAt >= 1 ? qs(edo::formatDate(sender.lastReceivedAt)) : QString());
            rows.append(row);
        }
    }
    return rows;
}

// Takes a row shaped like those of contacts(). A missing key reads as empty text or false, and is
// passed on to the service that way. Nothing is reloaded afterwards: rows handed out earlier keep
// their old link state until contacts() is called again.
void EdoController::answerInvitation(const QVariantMap& contact, bool accept) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::CounterpartyContact c;
    c.boxId = us(contact.value(QStringLiteral("gid")).toString().trimmed());
    c.name = us(contact.value(QStringLiteral("name")).toString().trimmed());
    c.invitationId = us(contact.value(QStringLiteral("invitationId")).toString().trimmed());
    c.invitedUs = contact.value(QStringLiteral("invitedUs")).toBool();
    // The row's link word is deliberately not carried over; the service gets the invitation by its
    // ids and the `invitedUs` flag.
    c.state.clear();
    setStatus(accept ? QStringLiteral("Принимаю приглашение…") : QStringLiteral("Отклоняю приглашение…"));
    edo::OpStatus status;
    const std::string answer = service_->answerInvitation(us(operatorFilter_.trimmed()), c, accept, status);
    setStatus(QString());
    emit loginNeededChanged();
    logStatusDetail(QStringLiteral("ответ на приглашение"), status);
    // The service's answer text is shown only on success; on failure the message comes from
    // `status`.
    if (status.code != 0)
        tellFailure(QStringLiteral("Не получилось: ") + qs(status.message));
    else
        emit message(qs(answer));
}

} // namespace brevanta::app
