// Transport waybills offered to us as consignee, the consignee's signed
// answer, the waybill's print form, the state of a document's transfer to
// the marking system, and the operator's print form of a stored document.
// Only some operators offer these; the others refuse with code 23.
#include <algorithm>
#include <filesystem>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"

namespace edo {

namespace {

// Lists, answers and saves transport waybills, and fetches transfer states and print forms for
// stored documents. The waybill methods work on an operator account: they get its session first,
// then call the operator through it. The document methods start from a local document id and
// resolve the operator and the operator's own id from it. Waybill answers are written to the audit
// log under the entity name below, with the waybill id in the text.
constexpr const char* kWaybillEntity = "etrn";

} // namespace

// Merges the waybills of the enabled accounts into one sorted list. One failing account does not
// stop the others: if something was listed, status stays clear, and a failure reaches status only
// when the result is empty.
std::vector<TransportWaybill> EdoService::transportDocs(OpStatus& status) {
    status.clear();
    if (sessions().empty())
        rebuildOperators();
    std::vector<TransportWaybill> result;
    OpStatus lastFailure;
    bool answered = false;
    for (const auto& session : sessions()) {
        if (!session->account.enabled || !session->op)
            continue;
        OpStatus attempt;
        OperatorSession* live = sessionFor(session->account.id, attempt);
        if (!live) {
            lastFailure = attempt;
            continue;
        }
        std::vector<TransportWaybill> listed = live->op->listWaybills(attempt);
        live->dropTokenIfRefused(attempt);
        // Such an operator is passed over silently: it counts neither as an answer nor as a
        // failure.
        if (attempt.code == CodeNotOffered)
            continue;
        // Set before the error check on purpose of the test after the loop: an operator that
        // offers waybills but failed to list them has answered, so its own error is reported
        // instead of CodeNotOffered.
        answered = true;
        if (attempt.code != 0) {
            notify("Транспортные накладные (" + live->account.title + "): ", attempt);
            lastFailure = attempt;
            continue;
        }
        for (TransportWaybill& waybill : listed) {
            // Records which account the waybill came from, since answerTransport and transportPdf
            // need an account id besides the waybill's own.
            waybill.accountId = live->account.id;
            result.push_back(std::move(waybill));
        }
    }
    // Reached when no account could be logged in to and asked, or those asked do not offer
    // waybills. With one account whose login failed, the message is that login error; with no
    // failure at all, it is the hint to add a connection.
    if (!answered) {
        setStatus(status, CodeNotOffered,
                  lastFailure.code != 0
                      ? lastFailure.message
                      : "Транспортные накладные ведёт Платформа ЭДО — добавьте подключение к ней.",
                  "");
    } else if (result.empty() && lastFailure.code != 0) {
        status = lastFailure;
    }
    // The stable sort leaves waybills that compare equal in the order in which their accounts were
    // asked.
    std::stable_sort(result.begin(), result.end(), transportWaybillOrder);
    return result;
}

// Signs and submits the consignee's acceptance or refusal. A refusal needs a reason, which is
// checked before the login; an acceptance may carry one too, and it then goes into the request and
// the audit text. Returns made before the title is prepared, such as a failed unlock, leave no
// audit entry.
bool EdoService::answerTransport(const std::string& accountId, const TransportWaybill& waybill, bool accept,
                                 const std::string& reason, OpStatus& status) {
    status.clear();
    if (!accept && reason.empty()) {
        setStatus(status, CodeNotPossible, "Напишите причину отказа в приёмке груза.", "");
        return false;
    }
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return false;
    const RefusedTokenWatch watch(session, status);
    AnswerSigner signer(*this);
    if (!signerForSession(*session, signer, status))
        return false;
    // Built before unlock and names what will be signed; a waybill without a number is shown by
    // its id.
    signer.purpose = "Транспортная накладная " +
                     (waybill.number.empty() ? waybill.id : "№ " + waybill.number) + ".\n" +
                     (accept ? std::string("Будет отправлен титул грузополучателя: груз принят.")
                             : "Будет отправлен отказ в приёмке груза: " + reason);
    if (!signer.unlock(status))
        return false;

    ReplyRequest request;
    request.reason = reason;
    request.signerName = signer.signerName();
    request.signerPosition = signer.profile.position;
    const PartyInfo organization = organizationFor(session->account.id);
    request.orgName = organization.name;
    request.orgInn = organization.inn;

    // The consignee's title is signed and sent; the journal keeps only what happened.
    const FileToSign prepared = session->op->prepareWaybillTitle(waybill.id, accept, request, status);
    if (status.code == CodeOk && !prepared.nothingToSign) {
        std::vector<Bytes> signatures;
        if (signer.signPrepared(prepared, nullptr, signatures, status))
            signer.submit(*session->op, prepared, signatures, status);
    }
    const bool haveDatabase = database() && database()->isOpen();
    // One check covers preparing, signing and submitting, because the three steps share this
    // status.
    if (status.code != CodeOk) {
        if (haveDatabase)
            database()->audit(kWaybillEntity, 0, accept ? "accept_failed" : "refuse_failed",
                              config().auditUser, waybill.id + " " + status.message);
        notify("Накладная " + waybill.id + ": " + (accept ? "приёмка" : "отказ") + " не отправлен: ", status);
        return false;
    }
    if (haveDatabase)
        database()->audit(kWaybillEntity, 0, accept ? "accepted" : "refused", config().auditUser,
                          reason.empty() ? waybill.id : waybill.id + " " + reason);
    say(accept ? "ЭТрН " + waybill.id + ": груз принят, титул грузополучателя подписан."
               : "ЭТрН " + waybill.id + ": отказ в приёмке груза подписан.");
    return true;
}

// Returns the full path of the saved PDF, or an empty string on failure. The file is named after
// the waybill's number, or its id when the number is empty.
std::string EdoService::transportPdf(const std::string& accountId, const std::string& waybillId,
                                     const std::string& waybillNumber, const std::string& folder,
                                     OpStatus& status) {
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);
    const std::vector<uint8_t> pdf = session->op->waybillPrintForm(waybillId, status);
    if (status.code != CodeOk)
        return {};
    namespace fs = std::filesystem;
    const fs::path directory(folder);
    std::error_code ignored;
    // The error is dropped because a folder that could not be created makes the write below fail,
    // and that is reported.
    fs::create_directories(directory, ignored);
    const std::string name =
        safeFileName("ЭТрН " + (waybillNumber.empty() ? waybillId : waybillNumber)) + ".pdf";
    const std::string targetText = (directory / name).string();
    if (!writeFileAtomic(targetText, pdf)) {
        setStatus(status, CodeNotPossible, "Файл не записан на диск.", targetText);
        return {};
    }
    return targetText;
}

TitleTransferState EdoService::chzTransfer(int64_t documentId, OpStatus& status) {
    status.clear();
    if (documentId <= 0) {
        setStatus(status, CodeNotPossible, "Документ не выбран.", "");
        return {};
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return {};
    const RefusedTokenWatch watch(documentSession(documentId), status);
    // The operator knows the document by its own id, so the local one is translated first.
    return op->titleTransferStatus(operatorDocId(documentId), status);
}

std::vector<uint8_t> EdoService::openOperatorPrintForm(int64_t documentId, OpStatus& status) {
    status.clear();
    bool offered = false;
    // The operator's form is offered only if the database is open, the document is found and its
    // account still maps to an operator. If one of these fails, the caller gets the same
    // CodeNotOffered message, before an operator is asked for.
    if (database() && database()->isOpen()) {
        if (const auto document = database()->document(documentId))
            offered = operatorOfAccount(document->operatorId) != nullptr;
    }
    if (!offered) {
        setStatus(status, CodeNotOffered, "Документ ввезён файлом — у оператора его печатной формы нет.", "");
        return {};
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return {};
    const RefusedTokenWatch watch(documentSession(documentId), status);
    return op->printForm(operatorDocId(documentId), status);
}

} // namespace edo
