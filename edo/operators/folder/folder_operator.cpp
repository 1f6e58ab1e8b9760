/*
 * Implements an operator over two directories: XML files in the inbox are listed and read, and
 * answers or new documents are written to the outbox as a data file with a signature file beside
 * it. The file name serves as the document id, so a name from listIncoming goes back into download
 * and sendTitle, which check it before building a path. Both sending methods write through
 * writeFiles, so a pair is put in place together. The only state is the two folder paths, and no
 * session has to be opened first. Operations that folders cannot provide set CodeNotOffered.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/text.h"
#include "edo/operators/folder/folder_internal.h"

namespace edo {

namespace fs = std::filesystem;

namespace {

// 365 days of 86400 seconds.
constexpr int64_t kYearSeconds = 31536000;

void refuseUnsafeName(const std::string& name, OpStatus& status) {
    setStatus(status, CodeBadInput, "Имя документа не годится для имени файла в папке обмена.", "id=" + name);
}

const char* const kNotWritten = "Файл ответа не записан в папку исходящих: нет доступа или места на диске.";

} // namespace

bool isSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length of 3 is needed because the literal holds a NUL: without it the string
    // would end there and only the two slashes would be searched for.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

FolderOperator::FolderOperator(std::string inbox, std::string outbox)
    : inbox_(std::move(inbox)), outbox_(std::move(outbox)) {}

std::shared_ptr<IEdoOperator> makeFolderOperator(const std::string& inbox, const std::string& outbox) {
    return std::make_shared<FolderOperator>(inbox, outbox);
}

OperatorInfo FolderOperator::info() {
    // The false flags go with sendUnformalized, findBoxes and invite below, which refuse. Change a
    // flag and its method together.
    OperatorInfo info{"folder", "Папка обмена", "", false};
    // The pair of folders carries titles only.
    info.sendsFiles = false;
    info.sendsUnsignedFiles = false;
    info.findsBoxes = false;
    info.invites = false;
    return info;
}

// The inbox alone makes the operator usable for reading; a missing outbox is reported when
// something is sent.
bool FolderOperator::isConfigured() {
    return !inbox_.empty();
}

SessionToken FolderOperator::login(const std::string&, const std::shared_ptr<ICryptoProvider>&,
                                   OpStatus& status) {
    status.clear();
    // Nothing is signed or asked of a server: the token is a fixed word with an expiry a year
    // ahead, and checkSession accepts whatever it is given.
    return {"folder", now() + kYearSeconds};
}

void FolderOperator::checkSession(const SessionToken&, OpStatus& status) {
    status.clear();
}

// The period is ignored and the whole folder is listed. An unset inbox or one that cannot be
// opened gives an empty list with a clear status, the same as a folder without documents.
std::vector<IncomingDocumentInfo> FolderOperator::listIncoming(const ListPeriod&, OpStatus& status) {
    status.clear();
    std::vector<IncomingDocumentInfo> documents;
    if (inbox_.empty())
        return documents;
    std::error_code error;
    fs::directory_iterator it(fs::path(inbox_), error);
    if (error)
        return documents;
    std::vector<std::string> names;
    // The error_code forms report a filesystem failure through error instead of throwing; if the
    // scan breaks off, the names gathered so far are still returned.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        // At least one character must stand before the extension: "a.xml" has 5 and passes, ".xml"
        // has 4 and does not. The comparison is case-sensitive, so "a.XML" is skipped.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        // Only regular files (or links to them) are documents; folders and
        // devices named like one are not.
        std::error_code typeError;
        // An entry whose type cannot be read gives false here and is skipped like a folder.
        if (!it->is_regular_file(typeError))
            continue;
        names.push_back(name);
    }
    // Every path shares the inbox prefix, so ordering the names orders the paths.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        IncomingDocumentInfo info;
        info.id = name;
        info.kind = 0;
        documents.push_back(std::move(info));
    }
    return documents;
}

// The id is checked before it is joined to the inbox path, so it cannot lead into another folder
// by its name.
DocumentContent FolderOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    DocumentContent content;
    if (!isSafeFileName(documentId)) {
        refuseUnsafeName(documentId, status);
        return content;
    }
    const std::string path = inbox_ + "/" + documentId;
    content.bytes = readFile(path);
    // Empty bytes stand for a failed read, so a file of zero length is also reported as not found.
    if (content.bytes.empty()) {
        setStatus(status, CodeConnectionFailed, "Файл документа не найден.", path);
        return content;
    }
    content.encoding = xmlEncodingOf(content.bytes);
    return content;
}

// Replaces the shared default, which would turn each listed document in state 0 into an event;
// here the answer is an empty list and success.
std::vector<AwaitingEvent> FolderOperator::listAwaitingAnswer(OpStatus& status) {
    status.clear();
    return {};
}

// The list holds pointers, not copies, so the buffers must live until the call returns. A failure
// while staging returns before commit, and status then names the path that failed.
bool FolderOperator::writeFiles(const std::vector<std::pair<std::string, const Bytes*>>& files,
                                OpStatus& status) {
    AtomicFileWrite write;
    for (const auto& [path, bytes] : files) {
        if (!write.stage(path, *bytes)) {
            setStatus(status, CodeOutputUnavailable, kNotWritten, path);
            return false;
        }
    }
    if (!write.commit()) {
        setStatus(status, CodeOutputUnavailable, kNotWritten, write.failedPath());
        return false;
    }
    return true;
}

// The event id is not used. The document's full name is kept in front: "a.xml" is answered by
// "a.xml.title.xml" and "a.xml.title.sgn", so a second answer to the same document goes to the
// same two names.
void FolderOperator::sendTitle(const std::string& documentId, const std::string&, const Bytes& title,
                               const Bytes& signature, OpStatus& status) {
    status.clear();
    if (!isSafeFileName(documentId)) {
        refuseUnsafeName(documentId, status);
        return;
    }
    if (outbox_.empty()) {
        setStatus(status, CodeOutputUnavailable,
                  "Папка исходящих не задана — ответ некуда записать. Укажите её в настройках обмена.", "");
        return;
    }
    const std::string base = outbox_ + "/" + documentId;
    // The returned bool can be dropped because writeFiles has already put any failure into status.
    writeFiles({{base + ".title.xml", &title}, {base + ".title.sgn", &signature}}, status);
}

std::string FolderOperator::sendOutgoing(const Bytes& document, const Bytes& signature, OpStatus& status) {
    status.clear();
    if (outbox_.empty()) {
        setStatus(status, CodeOutputUnavailable,
                  "Папка исходящих не задана — документ некуда записать. Укажите её в настройках обмена.",
                  "");
        return {};
    }
    // Two documents sent within one second must not overwrite each other.
    const std::string stamp = "outgoing-" + std::to_string(now());
    std::string id = stamp;
    std::error_code ignored;
    // If "outgoing-1000.xml" exists, the next tries are "outgoing-1000-2" and "outgoing-1000-3".
    // When the check itself fails, exists returns false and the loop ends, leaving writeFiles to
    // report the trouble.
    for (int n = 2; fs::exists(outbox_ + "/" + id + ".xml", ignored); ++n)
        id = stamp + "-" + std::to_string(n);
    const std::string base = outbox_ + "/" + id;
    if (!writeFiles({{base + ".xml", &document}, {base + ".sgn", &signature}}, status))
        return {};
    return id;
}

std::string FolderOperator::sendUnformalized(const UnformalizedOutgoing&, const Bytes&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор ЭДО не умеет отправлять неформализованные документы.",
              "");
    return {};
}

void FolderOperator::checkAccount(OpStatus& status) {
    status.clear();
}

// buildsReplies is false for this operator, and answers leave through sendTitle instead. The
// inherited prepareFileReply and, for a single signature, submitReplySignatures forward to this
// pair and so refuse as well.
FileToSign FolderOperator::prepareReply(const std::string&, const ReplyRequest&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не формирует ответные документы сам.", "");
    return {};
}

void FolderOperator::submitReplySignature(const FileToSign&, const Bytes&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не формирует ответные документы сам.", "");
}

std::vector<CounterpartyBox> FolderOperator::findBoxes(const std::string&, const std::string&,
                                                       OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не ищет ящики контрагентов.", "");
    return {};
}

std::string FolderOperator::invite(const std::string&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не рассылает приглашения к обмену.", "");
    return {};
}

std::vector<IncomingFileInfo> FolderOperator::listIncomingFiles(const ListPeriod&, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не отдаёт неформализованные документы.", "");
    return {};
}

Bytes FolderOperator::downloadFile(const std::string&, std::string& fileName, OpStatus& status) {
    // Cleared so that the caller is not left with a name from an earlier download.
    fileName.clear();
    setStatus(status, CodeNotOffered, "Этот оператор не отдаёт неформализованные документы.", "");
    return {};
}

std::vector<CounterpartyContact> FolderOperator::contacts(OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не показывает список контрагентов.", "");
    return {};
}

std::string FolderOperator::answerInvitation(const CounterpartyContact&, bool, OpStatus& status) {
    setStatus(status, CodeNotOffered, "Этот оператор не принимает приглашения из программы.", "");
    return {};
}

} // namespace edo
