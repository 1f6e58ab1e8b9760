// Saby's change feed turned into the two incoming lists (documents with a
// universal transfer document, and plain files), and the downloads of what
// the lists point to.
#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/saby/saby_internal.h"

namespace edo {

namespace {

// The default window of a listing reaches 30 days back.
constexpr int64_t kFeedWindowSeconds = 2592000;

const JsonValue& fileOf(const JsonValue& attachment) {
    return attachment.get("Файл");
}

std::string linkOf(const JsonValue& attachment) {
    return fileOf(attachment).get("Ссылка").asString();
}

JsonValue documentParams(const std::string& documentId) {
    return sabyObject({{"Документ", sabyObject({{"Идентификатор", documentId}})}});
}

// A period the user gave starts at its own beginning, every time.
bool isDefaultWindow(const ListPeriod& period) {
    // A bound of zero or below counts as not given. feedFilter applies the same tests, and the two
    // must agree: otherwise a listing over the default window would not resume, or one over a
    // given period would.
    return !(period.from && *period.from >= 1) && !(period.to && *period.to > 0);
}

} // namespace

// Builds the filter for the first page. readFeed then changes only the position in it, so the
// organization and the page size hold for all pages of one listing.
JsonValue SabyEdoOperator::feedFilter(const ListPeriod& period) const {
    JsonValue filter = JsonValue::object();
    const int64_t from = period.from && *period.from >= 1 ? *period.from : now() - kFeedWindowSeconds;
    filter.set("ДатаВремяС", formatSabyDateTime(from));
    if (period.to && *period.to > 0)
        filter.set("ДатаВремяПо", formatSabyDateTime(*period.to));
    // Without settings, or when they yield no organization, the member is left out rather than
    // sent as null.
    JsonValue own = settings ? sabyOwnOrganization(*settings) : JsonValue();
    if (!own.isNull())
        filter.set("НашаОрганизация", std::move(own));
    filter.set("ПолныйСертификатЭП", "Нет");
    filter.set("Навигация", sabyObject({{"РазмерСтраницы", "50"}}));
    return filter;
}

namespace {

void moveFilterTo(JsonValue& filter, const SabyFeedPosition& position) {
    filter.set("ИдентификаторСобытия", position.eventId);
    filter.set("ИдентификаторДокумента", position.documentId);
    // A position without a time keeps the start time already in the filter.
    if (!position.eventTime.empty())
        filter.set("ДатаВремяС", position.eventTime);
}

} // namespace

// Reads the feed page by page and hands each document to `step`. `resume` is both input and
// output, and only for the default window: a period given by the user neither starts from it nor
// changes it. On a failed call `resume` keeps its old value, though `step` may already have seen
// the documents of earlier pages.
bool SabyEdoOperator::readFeed(const ListPeriod& period, std::optional<SabyFeedPosition>& resume,
                               const std::function<void(const JsonValue& document)>& step, OpStatus& status) {
    status.clear();
    const bool window = isDefaultWindow(period);
    JsonValue filter = feedFilter(period);
    if (window && resume)
        moveFilterTo(filter, *resume);
    SabyFeedPosition reached;
    for (int page = 0; page < kSabyFeedPageCap; ++page) {
        JsonValue result;
        // The same filter object is sent each time, moved on at the end of the previous round.
        if (!call(kSabyServiceEndpoint, "СБИС.СписокИзменений", sabyObject({{"Фильтр", filter}}), result,
                  status))
            return false;
        // The next page starts after the newest event of this one: the
        // events of a page come in no promised order, so the last one listed
        // may be older than others and the next page would list them again.
        // Of events at the same time (or without one) the later listed wins.
        SabyFeedPosition last;
        int64_t lastAt = 0;
        for (const JsonValue& document : result.get("Документ").items()) {
            for (const JsonValue& event : document.get("Событие").items()) {
                const std::string time = sabyText(event, "ДатаВремя");
                const int64_t at = parseSabyDateTime(time);
                // With events at 100, 300 and 200 the third is skipped and 300 stays the position.
                // The test is strict, so an event of equal time replaces the held one.
                if (!last.eventId.empty() && at < lastAt)
                    continue;
                last.eventId = sabyText(event, "Идентификатор");
                last.eventTime = time;
                last.documentId = sabyText(document, "Идентификатор");
                lastAt = at;
            }
            step(document);
        }
        // Without an event id there is no position to continue from, so the reading ends even if
        // Saby says there is more.
        if (result.get("Навигация").get("ЕстьЕще").asString() != "Да" || last.eventId.empty()) {
            // The feed was read to its end, so the next default listing starts again from the
            // beginning of its window.
            if (window)
                resume.reset();
            return true;
        }
        moveFilterTo(filter, last);
        reached = last;
    }
    // Stopped at the cap with more to read: the next listing goes on from here.
    if (window)
        resume = reached;
    return true;
}

// An empty id tells both list builders to skip the document: it is not incoming, or it is deleted.
std::string SabyEdoOperator::incomingId(const JsonValue& document) {
    if (sabyText(document, "Направление") != "Входящий" || sabyText(document, "Удален") == "Да")
        return {};
    return sabyText(document, "Идентификатор");
}

// The feed can bring one document several times within a listing. Each time its links are
// refreshed in documentLinks, but a row is added only once, with `listed` holding the ids already
// taken.
void SabyEdoOperator::addIncomingDocument(const JsonValue& document, std::vector<IncomingDocumentInfo>& list,
                                          std::unordered_set<std::string>& listed) {
    const std::string id = incomingId(document);
    if (id.empty())
        return;
    std::string fileLink;
    std::string signatureLink;
    for (const JsonValue& event : document.get("Событие").items()) {
        for (const JsonValue& attachment : event.get("Вложение").items()) {
            if (!isSabyUpdAttachment(attachment))
                continue;
            const std::string link = linkOf(attachment);
            // Later events overwrite earlier ones, so the last link met is the one kept. The
            // signature link is replaced separately, only by an attachment that carries a
            // signature.
            if (!link.empty())
                fileLink = link;
            const JsonValue& signatures = attachment.get("Подпись");
            if (signatures.size() > 0)
                signatureLink = linkOf(signatures.at(0));
        }
    }
    // When no event carries the file, the document's own attachments are tried, and the first with
    // a link is enough. Only the file link is taken here.
    if (fileLink.empty()) {
        for (const JsonValue& attachment : document.get("Вложение").items()) {
            if (isSabyUpdAttachment(attachment) && !linkOf(attachment).empty()) {
                fileLink = linkOf(attachment);
                break;
            }
        }
    }
    // This stands before the id is marked as listed, so a document skipped for want of a link can
    // still be listed when it comes again with one. A link remembered from an earlier listing also
    // lets it through.
    if (!fileLink.empty())
        documentLinks[id] = {fileLink, signatureLink};
    else if (!documentLinks.count(id))
        return;
    if (!listed.insert(id).second)
        return;
    IncomingDocumentInfo row;
    row.id = id;
    row.kind = 0;
    row.number = sabyText(document, "Номер");
    row.date = parseSabyDateTime(sabyText(document, "Дата"));
    row.seller = sabyParticipantName(document.get("Контрагент"));
    row.buyer = sabyParticipantName(document.get("НашаОрганизация"));
    // A document approved or refused in Saby (in its cabinet, say) was
    // answered there; one the sender annulled or revoked becomes cancelled.
    // Any other state leaves the stored status alone.
    row.state = sabyAnswerState(document.get("Состояние"));
    row.answered = row.state == DocCompleted || row.state == DocRejected;
    row.withdrawnBySender = row.state == DocCancelled;
    list.push_back(std::move(row));
}

// Works like addIncomingDocument, but for documents that hold plain files only, and remembers the
// link together with the file name in fileLinks.
void SabyEdoOperator::addIncomingFile(const JsonValue& document, std::vector<IncomingFileInfo>& list,
                                      std::unordered_set<std::string>& listed) {
    const std::string id = incomingId(document);
    if (id.empty())
        return;
    bool hasUpd = false;
    std::string link;
    std::string fileName;
    auto look = [&](const JsonValue& attachment) {
        if (isSabyUpdAttachment(attachment))
            hasUpd = true;
        // The first plain attachment with a link settles both the link and the name. Events are
        // looked through before the document's own attachments, so theirs come first.
        if (link.empty() && isSabyPlainAttachment(attachment)) {
            link = linkOf(attachment);
            fileName = fileOf(attachment).get("Имя").asString();
        }
    };
    for (const JsonValue& event : document.get("Событие").items()) {
        for (const JsonValue& attachment : event.get("Вложение").items())
            look(attachment);
    }
    for (const JsonValue& attachment : document.get("Вложение").items())
        look(attachment);
    // One universal transfer document anywhere among the attachments keeps the whole document out
    // of this list, whatever plain files lie beside it.
    if (hasUpd)
        return;
    if (!link.empty()) {
        fileLinks[id] = {link, fileName};
    } else {
        // No link this time: the document is listed only if an earlier pass stored one, and the
        // name comes from there as well.
        const auto known = fileLinks.find(id);
        if (known == fileLinks.end())
            return;
        fileName = known->second.second;
    }
    if (!listed.insert(id).second)
        return;
    IncomingFileInfo row;
    row.id = id;
    row.sender = sabyParticipantName(document.get("Контрагент"));
    row.title = sabyText(document, "Название");
    if (row.title.empty())
        row.title = fileName;
    row.fileName = fileName;
    row.number = sabyText(document, "Номер");
    row.date = parseSabyDateTime(sabyText(document, "Дата"));
    // A document whose type starts with "Корр" asks for no signature, which also changes how its
    // state is read below.
    row.signRequested = sabyText(document, "Тип").rfind("Корр", 0) != 0;
    // Only a state that is our own answer counts as one: a name that merely
    // contains "Подписан" may be the sender's signature.
    const int32_t answer = sabyAnswerState(document.get("Состояние"));
    // A refusal counts for any type. An approval reads as signed where a signature is asked for
    // and as completed otherwise; with neither answer, a "Корр" document is completed at once and
    // the others are received.
    if (answer == DocRejected)
        row.state = DocRejected;
    else if (answer == DocCompleted)
        row.state = row.signRequested ? DocSigned : DocCompleted;
    else
        row.state = row.signRequested ? DocReceived : DocCompleted;
    list.push_back(std::move(row));
}

std::vector<IncomingDocumentInfo> SabyEdoOperator::listIncoming(const ListPeriod& period, OpStatus& status) {
    std::vector<IncomingDocumentInfo> list;
    std::unordered_set<std::string> listed;
    // Saved before readFeed can move or reset the resume position, so that repeatLastListing can
    // put it back.
    documentFeedStart = documentFeedResume;
    readFeed(
        period, documentFeedResume,
        [&](const JsonValue& document) { addIncomingDocument(document, list, listed); }, status);
    // After a failure the list still holds the rows of the pages read before it, so the status has
    // to be looked at as well.
    return list;
}

// Makes the next default listing of documents start where the last one started. The position of
// the file feed is separate and stays as it is.
void SabyEdoOperator::repeatLastListing() {
    documentFeedResume = documentFeedStart;
}

std::vector<IncomingFileInfo> SabyEdoOperator::listIncomingFiles(const ListPeriod& period, OpStatus& status) {
    std::vector<IncomingFileInfo> list;
    std::unordered_set<std::string> listed;
    // Files have a resume position of their own, so listing documents does not move this one.
    readFeed(
        period, fileFeedResume, [&](const JsonValue& document) { addIncomingFile(document, list, listed); },
        status);
    return list;
}

// Answers from the links gathered by the listings and asks Saby only for a document not met yet.
// In that case the first matching attachment gives both links.
SabyEdoOperator::Link SabyEdoOperator::attachmentLinks(const std::string& documentId, OpStatus& status) {
    status.clear();
    if (const auto known = documentLinks.find(documentId); known != documentLinks.end())
        return known->second;
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.ПрочитатьДокумент", documentParams(documentId), result, status))
        return {};
    Link links;
    for (const JsonValue& attachment : result.get("Вложение").items()) {
        if (!isSabyUpdAttachment(attachment))
            continue;
        links.first = linkOf(attachment);
        const JsonValue& signatures = attachment.get("Подпись");
        if (signatures.size() > 0)
            links.second = linkOf(signatures.at(0));
        break;
    }
    // Reached only after a successful read, so a failed request is not remembered.
    documentLinks[documentId] = links;
    return links;
}

// Finds the links, fetches the file, then its signature if there is one. An error at any step
// returns empty content, never a file without the signature that was named for it.
DocumentContent SabyEdoOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    const Link links = attachmentLinks(documentId, status);
    if (status.code != 0)
        return {};
    if (links.first.empty()) {
        setStatus(status, CodeBadInput, "В документе Saby нет УПД по формату ФНС.", documentId);
        return {};
    }
    DocumentContent content;
    content.bytes = downloadByLink(links.first, status);
    if (status.code != 0)
        return {};
    content.encoding = xmlEncodingOf(content.bytes);
    // A signature that Saby names but does not hand over fails the
    // download, so the next synchronisation fetches the document again.
    if (!links.second.empty()) {
        content.signature = downloadByLink(links.second, status);
        if (status.code != 0)
            return {};
    }
    return content;
}

// Uses the link remembered by addIncomingFile, or reads the document from Saby when none is known,
// as after a restart with no listing yet.
Bytes SabyEdoOperator::downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) {
    status.clear();
    auto known = fileLinks.find(fileId);
    if (known == fileLinks.end() || known->second.first.empty()) {
        JsonValue result;
        if (!call(kSabyServiceEndpoint, "СБИС.ПрочитатьДокумент", documentParams(fileId), result, status))
            return {};
        for (const JsonValue& attachment : result.get("Вложение").items()) {
            if (isSabyPlainAttachment(attachment) && !linkOf(attachment).empty()) {
                fileLinks[fileId] = {linkOf(attachment), fileOf(attachment).get("Имя").asString()};
                break;
            }
        }
        // Looked up again because the loop above may have added the entry.
        known = fileLinks.find(fileId);
        if (known == fileLinks.end()) {
            setStatus(status, CodeBadInput, "В документе Saby нет файла.", fileId);
            return {};
        }
    }
    // Without a known name the caller's `fileName` is left as it was.
    if (!known->second.second.empty())
        fileName = known->second.second;
    return downloadByLink(known->second.first, status);
}

// Reads the document anew each time instead of relying on what the listings saw. A failed request
// also gives 0, so `status` has to be checked before the number is used.
int32_t SabyEdoOperator::documentState(const std::string& documentId, OpStatus& status) {
    status.clear();
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.ПрочитатьДокумент", documentParams(documentId), result, status))
        return 0;
    return sabyStateCode(result.get("Состояние"));
}

} // namespace edo
