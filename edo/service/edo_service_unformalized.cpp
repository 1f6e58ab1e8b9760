// Sending unformalized documents through an operator account, with an
// optional detached signature, and the journal of what was sent.
#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"

namespace edo {

namespace {

// Sends one file through an operator account and journals the attempt. Cheap checks come first:
// the bytes are read, the type is looked up by extension and the operator's abilities are tested,
// and only then come the login, the optional signing and the send. A refusal at one of those steps
// returns before the journal is touched, while a send that was tried gets a row whether it
// succeeded or failed, provided the database is open.
struct MimeRow {
    const char* extension;
    const char* type;
};

// Doubles as the list of accepted types: an extension missing here makes mimeTypeForFile return an
// empty string, and sendUnformalized then refuses the file. Keys must be lowercase and without the
// dot, because the lookup compares them exactly with a lowered extension.
constexpr MimeRow kMimeTypes[] = {
    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"rtf", "application/rtf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"zip", "application/zip"},
    {"rar", "application/x-rar-compressed"},
    {"7z", "application/x-7z-compressed"},
    {"sig", "application/pkcs7-signature"},
    {"p7s", "application/pkcs7-signature"},
};

// Accepts both kinds of slash, so "docs\act.pdf" and "docs/act.pdf" both give "act.pdf". A path
// that ends in a separator gives an empty string.
std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Looks up the text after the last dot, so "scan.v2.PDF" is found as "pdf", while "readme" and
// "name." give an empty string. Pass a bare file name: in a full path, a dot in a directory name
// could be taken for the start of the extension.
std::string mimeTypeForFile(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const MimeRow& row : kMimeTypes) {
        if (extension == row.extension)
            return row.type;
    }
    return {};
}

std::string EdoService::sendUnformalized(const UnformalizedSendRequest& request, OpStatus& status) {
    status.clear();
    const std::vector<uint8_t> content = readFile(request.file);
    // An unreadable file and an empty one look the same here, so one message covers both.
    if (content.empty()) {
        setStatus(status, CodeBadInput, "Файл не прочитан или пуст — отправлять нечего.", request.file);
        return {};
    }
    const std::string fileName = lastComponent(request.file);
    const std::string mimeType = mimeTypeForFile(fileName);
    if (mimeType.empty()) {
        setStatus(status, CodeBadInput, "Оператор не принимает файлы с таким расширением.", fileName);
        return {};
    }
    // Refused before the login and the signature: nothing that cannot go is signed.
    if (const std::optional<OperatorInfo> offers = connectionInfo(request.operatorId)) {
        if (!offers->sendsFiles) {
            setStatus(status, CodeNotOffered,
                      "Этот оператор ЭДО не умеет отправлять неформализованные документы.", "");
            return {};
        }
        if (!request.sign && !offers->sendsUnsignedFiles) {
            setStatus(status, CodeNotOffered,
                      offers->title + " отправляет неформализованный документ только с подписью — включите "
                                      "«Подписать своей ЭП».",
                      "");
            return {};
        }
    }
    OperatorSession* session = sessionFor(request.operatorId, status);
    if (!session)
        return {};
    const RefusedTokenWatch watch(session, status);

    UnformalizedOutgoing outgoing;
    outgoing.senderBoxId = session->account.settings.boxId;
    outgoing.recipientBoxId = request.recipient;
    outgoing.fileName = fileName;
    outgoing.mimeType = mimeType;
    outgoing.content = content;
    outgoing.topic = request.topic;
    outgoing.number = request.number;
    outgoing.date = request.date;
    outgoing.label = request.label;
    outgoing.counterSignature = request.counterSignature;

    std::vector<uint8_t> signature;
    std::string thumbprint;
    if (request.sign) {
        AnswerSigner signer(*this);
        signer.purpose = "Будет подписан и отправлен документ «" + fileName + "».";
        if (!signerForSession(*session, signer, status) || !signer.unlock(status))
            return {};
        // Signs the buffer already copied into outgoing.content instead of reading the file again,
        // so the signature matches the bytes sent even if the file changes on disk meanwhile.
        signature = signer.sign(content, status);
        if (status.code != CodeOk)
            return {};
        thumbprint = signer.certificate.thumbprint;
    }

    // Kept apart from the caller's status so that the journal row is built from the operator's
    // answer first; status takes it over below only when the send failed.
    OpStatus sent;
    const std::string documentId = session->op->sendUnformalized(outgoing, signature, sent);

    UnformalizedSentEntry row;
    row.operatorId = session->account.id;
    row.operatorDocId = documentId;
    row.recipientEdoId = request.recipient;
    row.recipientName = request.recipientName;
    row.fileName = fileName;
    row.mimeType = mimeType;
    // This fallback is for the journal only; the operator gets the topic as the request gave it,
    // even when empty.
    row.topic = request.topic.empty() ? fileName : request.topic;
    row.number = request.number;
    row.docDate = request.date;
    // Needs a successful send as well, so a failed signed attempt has isSigned false but keeps its
    // certThumbprint.
    row.isSigned = !signature.empty() && sent.code == 0;
    row.certThumbprint = thumbprint;
    row.status = sent.code == 0 ? "sent" : "failed";
    row.error = sent.code == 0 ? std::string() : sent.message;
    row.sentAt = now();
    if (database() && database()->isOpen()) {
        const int64_t rowId = database()->logUnformalizedSent(row);
        database()->audit("unformalized", rowId, row.status, config().auditUser,
                          fileName + " → " + request.recipient);
    }
    if (sent.code != 0) {
        status = sent;
        notify("Неформализованный документ не отправлен: ", status);
        return {};
    }
    say("Неформализованный документ отправлен: " + fileName +
        (signature.empty() ? " (без подписи)" : " (подписан)"));
    return documentId;
}

// There is no status here: a closed database and an empty journal both give an empty list.
std::vector<UnformalizedSentEntry> EdoService::unformalizedSent(int limit) const {
    if (!database() || !database()->isOpen())
        return {};
    return database()->listUnformalizedSent(limit);
}

} // namespace edo
