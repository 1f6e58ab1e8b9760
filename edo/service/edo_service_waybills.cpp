// Transport waybills offered to us as consignee, the consignee's signed
// answer, the waybill's print form, the state of a document's transfer to
// the marking system, and the operator's print form of a stored document.
// Only some operators offer these; the others refuse with code 23.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"

namespace edo {

namespace {

constexpr const char* kWaybillEntity = "etrn";

} // namespace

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
        if (attempt.code == 23)
            continue;
        answered = true;
        if (attempt.code != 0) {
            notify("Транспортные накладные (" + live->account.title + "): ", attempt);
            lastFailure = attempt;
            continue;
        }
        for (TransportWaybill& waybill : listed) {
            waybill.accountId = live->account.id;
            result.push_back(std::move(waybill));
        }
    }
    if (!answered) {
        setStatus(status, 23,
                  lastFailure.code != 0
                      ? lastFailure.message
                      : "Транспортные накладные ведёт Платформа ЭДО — добавьте подключение к ней.",
                  "");
    } else if (result.empty() && lastFailure.code != 0) {
        status = lastFailure;
    }
    std::stable_sort(result.begin(), result.end(), transportWaybillOrder);
    return result;
}

bool EdoService::answerTransport(const std::string& accountId, const TransportWaybill& waybill, bool accept,
                                 const std::string& reason, OpStatus& status) {
    status.clear();
    if (!accept && reason.empty()) {
        setStatus(status, 24, "Напишите причину отказа в приёмке груза.", "");
        return false;
    }
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return false;
    const std::optional<SignatureEntry> profile = signatureForSession(*session);
    CertificateInfo certificate;
    std::shared_ptr<ICryptoProvider> provider;
    if (!signingCertificate(profile ? &*profile : nullptr, certificate, provider, status))
        return false;
    if (!provider->unlock(certificate.thumbprint, onPinRequest, status))
        return false;

    ReplyRequest request;
    request.reason = reason;
    request.signerName = !profile->signer.empty() ? profile->signer : certificate.subject;
    request.signerPosition = profile->position;
    const PartyInfo organization = organizationFor(session->account.id);
    request.orgName = organization.name;
    request.orgInn = organization.inn;

    const FileToSign prepared = session->op->prepareWaybillTitle(waybill.id, accept, request, status);
    if (status.code == 0 && !prepared.nothingToSign) {
        const std::vector<uint8_t> signature =
            provider->signDetached(certificate.thumbprint, prepared.content, status);
        if (status.code == 0)
            session->op->submitReplySignature(prepared, signature, status);
    }
    const bool haveDatabase = database() && database()->isOpen();
    if (status.code != 0) {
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

std::string EdoService::transportPdf(const std::string& accountId, const std::string& waybillId,
                                     const std::string& waybillNumber, const std::string& folder,
                                     OpStatus& status) {
    OperatorSession* session = sessionFor(accountId, status);
    if (!session)
        return {};
    const std::vector<uint8_t> pdf = session->op->waybillPrintForm(waybillId, status);
    if (status.code != 0)
        return {};
    namespace fs = std::filesystem;
    const fs::path directory(folder);
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    const std::string name =
        safeFileName("ЭТрН " + (waybillNumber.empty() ? waybillId : waybillNumber)) + ".pdf";
    const fs::path target = directory / name;
    const std::string targetText = target.string();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    out.close();
    if (!out) {
        setStatus(status, 24, "Файл не записан на диск.", targetText);
        return {};
    }
    return targetText;
}

TitleTransferState EdoService::chzTransfer(int64_t documentId, OpStatus& status) {
    status.clear();
    if (documentId <= 0) {
        setStatus(status, 24, "Документ не выбран.", "");
        return {};
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return {};
    return op->titleTransferStatus(operatorDocId(documentId), status);
}

std::vector<uint8_t> EdoService::openOperatorPrintForm(int64_t documentId, OpStatus& status) {
    status.clear();
    bool offered = false;
    if (database() && database()->isOpen()) {
        if (const auto document = database()->document(documentId))
            offered = operatorOfAccount(document->operatorId) != nullptr;
    }
    if (!offered) {
        setStatus(status, 23, "Документ ввезён файлом — у оператора его печатной формы нет.", "");
        return {};
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return {};
    return op->printForm(operatorDocId(documentId), status);
}

} // namespace edo
