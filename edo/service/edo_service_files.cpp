// Incoming unformalized files: recorded during synchronisation, downloaded
// once into the database, written into a folder under a safe and unique
// name, and answered with a signature or a refusal.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/core/text.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/service_internal.h"

namespace edo {

namespace {

namespace fs = std::filesystem;

// Names that Windows reserves for devices, with or without an extension.
bool isReservedDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// A name that may be created inside the folder as one plain entry.
bool acceptableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
           !isReservedDeviceName(name);
}

enum class CreateResult { Written, Taken, Failed };

// Creates the file only when no entry of that name exists (a link is never
// followed) and writes the whole content; a file left half-written is removed.
CreateResult createExclusive(const std::string& path, const std::vector<uint8_t>& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? CreateResult::Taken : CreateResult::Failed;
    bool ok = writeAll(fd, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Written;
}

const char* const kFileNotFound = "Документ не найден.";

// The Unicode format characters (general category Cf), which include every
// bidirectional control, as code point ranges.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// The length in bytes of the UTF-8 character at `at` when it is a format
// character, 0 otherwise (also for bytes that are no well-formed UTF-8).
size_t formatCharacterLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    for (const auto& [first, last] : kFormatCharacters) {
        if (code >= first && code <= last)
            return length;
    }
    return 0;
}

} // namespace

std::string safeFileName(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Invisible format characters (bidirectional controls among them)
        // make a name show otherwise than it is: a name that ends in
        // ".desktop" can show as one that ends in ".pdf". They are dropped.
        const size_t length = formatCharacterLength(text, i);
        if (length > 0) {
            i += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool bad = c < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                         c == '?' || c == '\\' || c == '|';
        out.push_back(bad ? '_' : text[i]);
        ++i;
    }
    // A leading dot hides the file.
    const size_t firstShown = out.find_first_not_of('.');
    out.erase(0, firstShown == std::string::npos ? out.size() : firstShown);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.size() > 150) {
        size_t cut = 150;
        // Step back over continuation bytes to the start of the character
        // the cut would split, and drop that character whole.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

std::string extensionForContent(const std::vector<uint8_t>& content) {
    auto begins = [&content](std::initializer_list<uint8_t> prefix) {
        return content.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), content.begin());
    };
    if (begins({'%', 'P', 'D', 'F'}))
        return ".pdf";
    if (begins({'P', 'K'}))
        return ".zip";
    if (begins({0xFF, 0xD8, 0xFF}))
        return ".jpg";
    if (begins({0x89, 0x50, 0x4E, 0x47}))
        return ".png";
    if (begins({'<', '?', 'x', 'm', 'l'}))
        return ".xml";
    if (begins({0xD0, 0xCF, 0x11, 0xE0}))
        return ".doc";
    return ".bin";
}

void EdoService::syncIncomingFiles(OperatorSession& session, const ListPeriod& period) {
    if (!database_ || !database_->isOpen() || !session.op)
        return;
    OpStatus status;
    const std::vector<IncomingFileInfo> files = session.op->listIncomingFiles(period, status);
    if (status.code == CodeNotOffered)
        return;
    if (status.code != 0) {
        session.dropTokenIfRefused(status);
        notify("Оператор «" + session.account.label() + "», входящие файлы: ", status);
        return;
    }
    for (const IncomingFileInfo& file : files) {
        StoredIncomingFile row;
        row.operatorId = session.account.id;
        row.operatorDocId = file.id;
        row.senderName = file.sender.name;
        row.senderInn = file.sender.inn;
        row.senderEdoId = file.sender.edoId;
        row.title = file.title;
        row.fileName = file.fileName;
        row.number = file.number;
        row.docDate = file.date;
        row.signRequested = file.signRequested;
        if (file.state == DocSigned || file.state == DocCompleted)
            row.status = file.signRequested ? kStatusSigned : kStatusReceived;
        else if (file.state == DocRejected)
            row.status = kStatusRejected;
        else
            row.status = kStatusReceived;
        bool isNew = false;
        const int64_t id = database_->upsertIncomingFile(row, isNew);
        const std::string name = file.title.empty() ? file.id : file.title;
        // A file the database refuses is said once and tried again at every
        // synchronisation.
        const std::string reportKey = session.account.id + "\nfile\n" + file.id;
        if (id <= 0) {
            if (unstoredReported_.insert(reportKey).second) {
                OpStatus failed;
                setStatus(failed, CodeNotPossible,
                          "Файл не сохранён в базе программы — повторим при следующем обмене.",
                          database_->lastError());
                notify("Входящий файл «" + name + "»: ", failed);
            }
            continue;
        }
        unstoredReported_.erase(reportKey);
        if (!isNew)
            continue;
        if (!database_->audit("file_in", id, "received", config_.auditUser, file.title)) {
            OpStatus failed;
            setStatus(failed, CodeNotPossible, "Запись журнала о получении не сделана.",
                      database_->lastError());
            notify("Входящий файл «" + name + "»: ", failed);
        }
        say("Входящий файл: «" + (file.title.empty() ? file.id : file.title) + "» от " +
            partyLabel(file.sender) + (file.signRequested ? " — просят подписать." : "."));
    }
}

std::vector<StoredIncomingFile> EdoService::incomingFiles(int limit) const {
    if (!database_ || !database_->isOpen())
        return {};
    return database_->listIncomingFiles(limit);
}

std::string EdoService::downloadIncomingFile(int64_t fileId, const std::string& folder, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return {};
    const auto row = database_ && database_->isOpen() ? database_->incomingFile(fileId) : std::nullopt;
    if (!row) {
        setStatus(status, CodeNotPossible, kFileNotFound, "");
        return {};
    }
    std::vector<uint8_t> content = database_->incomingFileContent(fileId);
    std::string workingName = row->fileName;
    if (content.empty()) {
        OperatorSession* session = sessionFor(row->operatorId, status);
        if (!session)
            return {};
        const RefusedTokenWatch watch(session, status);
        content = session->op->downloadFile(row->operatorDocId, workingName, status);
        if (status.code != 0) {
            notify("Файл «" + row->title + "» не скачан: ", status);
            return {};
        }
        if (content.empty()) {
            setStatus(status, CodeOperatorRefused, "Оператор отдал пустой файл.", "");
            return {};
        }
        // The stored copy only saves a second download: when it cannot be
        // written, the file is still written to disk and the next download
        // asks the operator again.
        static_cast<void>(database_->storeIncomingFileContent(fileId, content, workingName));
    }

    // The name comes from the sender: it must stay one plain entry of the folder.
    std::string name = safeFileName(!workingName.empty() ? workingName : row->title);
    if (!acceptableName(name))
        name = safeFileName("Документ " + row->operatorDocId);
    if (!acceptableName(name))
        name = "Документ";
    if (name.find('.') == std::string::npos)
        name += extensionForContent(content);

    std::error_code ignored;
    fs::create_directories(fs::path(folder), ignored);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string candidate = (fs::path(folder) / name).string();
    for (int counter = 2;; ++counter) {
        const CreateResult created = createExclusive(candidate, content);
        if (created == CreateResult::Written)
            return candidate;
        if (created == CreateResult::Failed) {
            setStatus(status, CodeNotPossible, "Файл не записан на диск.", candidate);
            return {};
        }
        // The name is taken: the same content is the file we wrote before
        // (a regular file, never through a link; a larger one is not read).
        std::string existing;
        if (readRegularFile(candidate, existing, content.size()) && existing.size() == content.size() &&
            std::equal(existing.begin(), existing.end(), content.begin(),
                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            return candidate;
        if (counter >= 100) {
            setStatus(status, CodeNotPossible, "Файл не записан на диск.",
                      "имена заняты: " + (fs::path(folder) / name).string());
            return {};
        }
        candidate = (fs::path(folder) / (stem + " (" + std::to_string(counter) + ")" + extension)).string();
    }
}

bool EdoService::answerIncomingFile(int64_t fileId, bool sign, const std::string& reason, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return false;
    const auto row = database_ && database_->isOpen() ? database_->incomingFile(fileId) : std::nullopt;
    if (!row) {
        setStatus(status, CodeNotPossible, kFileNotFound, "");
        return false;
    }
    if (row->status != kStatusReceived) {
        setStatus(status, CodeNotPossible,
                  row->status == kStatusSigned ? "Документ уже подписан."
                                               : "По документу уже отправлен отказ.",
                  "");
        return false;
    }
    if (!sign && reason.empty()) {
        setStatus(status, CodeNotPossible, "Напишите причину отказа — её увидит отправитель.", "");
        return false;
    }
    OperatorSession* session = sessionFor(row->operatorId, status);
    if (!session)
        return false;
    const RefusedTokenWatch watch(session, status);
    AnswerSigner signer(*this);
    if (!signerForSession(*session, signer, status))
        return false;
    const std::string sender = row->senderName.empty() ? row->senderInn : row->senderName;
    signer.purpose = "Документ «" + (row->title.empty() ? row->fileName : row->title) + "»" +
                     (sender.empty() ? std::string() : " от " + sender) + ".\n" +
                     (sign ? std::string("Будет отправлена ваша подпись под документом.")
                           : "Будет отправлен отказ в подписи: " + reason);
    // The key is opened once for both steps of the answer.
    if (!signer.unlock(status))
        return false;
    const PartyInfo organization = organizationFor(session->account.id);
    ReplyRequest request;
    request.reason = reason;
    request.signerName = signer.signerName();
    request.signerPosition = signer.profile.position;
    request.orgName = organization.name;
    request.orgInn = organization.inn;

    IEdoOperator& op = *session->op;
    // Nothing of a file answer is kept locally: the signatures only go out.
    auto step = [&](int32_t kind) {
        request.kind = kind;
        FileToSign file = op.prepareFileReply(row->operatorDocId, request, status);
        if (status.code != CodeOk)
            return false;
        if (file.nothingToSign)
            return true;
        std::vector<Bytes> signatures;
        if (!signer.signPrepared(file, nullptr, signatures, status))
            return false;
        signer.submit(op, file, signatures, status);
        return status.code == CodeOk;
    };
    const bool sent = step(ReplyReceipt) && step(sign ? ReplyBuyerTitle : ReplyClarification);
    if (!sent) {
        // The failure itself is what the caller gets; its journal row is extra.
        static_cast<void>(database_->audit("file_in", fileId, sign ? "sign_failed" : "reject_failed",
                                           config_.auditUser, status.message));
        notify(std::string(sign ? "Подпись" : "Отказ") + " по файлу «" + row->title + "» не отправлен: ",
               status);
        return false;
    }
    // The answer is out: a record that fails is reported, and the answer stays
    // a success so that it is not sent a second time. The next
    // synchronisation raises the file's status from the operator's list.
    std::vector<std::string> missed;
    noteUnrecorded(database_->setIncomingFileStatus(fileId, sign ? kStatusSigned : kStatusRejected),
                   sign ? "статус «подписан»" : "статус «отклонён»", missed);
    noteUnrecorded(
        database_->audit("file_in", fileId, sign ? "signed" : "rejected", config_.auditUser, reason),
        "запись журнала", missed);
    reportUnrecorded(*this, "Файл «" + row->title + "»: ", kSentToOperatorText, missed,
                     "Не отвечайте повторно — сверьте состояние файла у оператора.");
    say(sign ? "Ответная подпись по файлу «" + row->title + "» отправлена."
             : "Отказ в подписи по файлу «" + row->title + "» отправлен.");
    status.clear();
    return true;
}

} // namespace edo
