// Documents of our own put into the service: an unformalized document (card,
// file, then our signature when there is one), and a formalized XML
// document the program built, with its signature.
#include "edo/core/text.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Has no trailing slash because creation posts to this very address; the content upload adds the
// slash and the id itself.
const char* const kDocumentsPath = "/document/public/api/v3/documents";

} // namespace

// Runs in the order card, file, signature, because the later requests need the id returned for the
// card. All checks on our side come before the card, since a failure after it leaves a document in
// the service. An empty id means that the card or the file failed.
std::string PlatformaEdoOperator::sendUnformalized(const UnformalizedOutgoing& document,
                                                   const Bytes& signature, OpStatus& status) {
    status.clear();
    if (document.content.empty()) {
        setStatus(status, CodeBadInput, "Файл документа пуст — отправлять нечего.", "");
        return {};
    }
    if (document.recipientBoxId.empty()) {
        setStatus(status, CodeNotOffered, "Не указан идентификатор получателя (GID абонента).", "");
        return {};
    }
    // The sender named in the document wins over the box from the settings, which allows sending
    // from another box of ours.
    const std::string sender = !document.senderBoxId.empty() ? document.senderBoxId : settings->boxId;
    if (sender.empty()) {
        setStatus(status, CodeNotOffered, "Не известен наш абонентский ящик у Платформы ЭДО.", "");
        return {};
    }
    if (!transportAllowed(status))
        return {};
    // The file's type goes into a header of the upload: text that would break
    // the header is refused before the card is made, so no empty card stays.
    const std::string contentType =
        document.mimeType.empty() ? "application/octet-stream" : document.mimeType;
    if (!net::checkHeaderText("тип файла «" + document.fileName + "»", contentType, status))
        return {};
    // One client serves both the card and the file; the signature step makes its own.
    const auto http = client();
    const net::Response card =
        http->post(apiPath(kDocumentsPath),
                   net::Body::jsonText(unformalizedCard(document, sender), "application/json;charset=UTF-8"),
                   headers("application/json"));
    if (card.status != 200 && card.status != 201) {
        setStatus(status, CodeOperatorRefused,
                  "Платформа ЭДО не приняла карточку неформализованного документа.",
                  httpResultTextWithError(card));
        return {};
    }
    const std::string id = createdDocumentId(card.body);
    if (id.empty()) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не вернула id созданного документа.",
                  card.excerpt(card.body.size()));
        return {};
    }
    // The segment is the form of the id meant for the URL. The plain id is kept for
    // putDocumentSignature, which does its own check, and for the caller.
    std::string segment;
    if (!platformaPathId(id, segment, status))
        return {};
    const net::Response content =
        http->post(apiPath(std::string(kDocumentsPath) + "/" + segment + "/content"),
                   net::Body::raw(document.content, contentType), headers("application/json"));
    // This must come before the status check below: it fills status itself when it returns true,
    // and the general refusal would otherwise replace its message.
    if (net::refusedAsBadInput(content, status))
        return {};
    // The upload also accepts 204, since no reply body is needed here, while the card must return
    // one with the id.
    if (content.status != 200 && content.status != 201 && content.status != 204) {
        setStatus(status, CodeOperatorRefused,
                  content.status == 415 ? "Платформа ЭДО не принимает файлы такого типа."
                                        : "Платформа ЭДО не приняла содержимое документа.",
                  httpResultTextWithError(content));
        return {};
    }
    // The document exists from here on: a refused signature is reported
    // with its id.
    if (!signature.empty())
        putDocumentSignature(id, signature, status);
    // The id is returned even when status holds a signature error, so the caller has to check
    // status as well and must not take a filled id for full success.
    return id;
}

// Returns the new document's id, or an empty string with a code in status. It does not clear
// status, which is why both callers do so first: they test the code right after this call.
std::string PlatformaEdoOperator::createDocumentFromXml(const Bytes& xml, OpStatus& status) {
    if (!transportAllowed(status))
        return {};
    const net::Response reply = client()->post(
        apiPath(kDocumentsPath), net::Body::raw(xml, "application/xml"), headers("application/json"));
    if (reply.status != 200 && reply.status != 201) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не приняла документ.",
                  httpResultTextWithError(reply));
        return {};
    }
    const std::string id = createdDocumentId(reply.body);
    if (id.empty())
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не вернула id созданного документа.",
                  reply.excerpt(reply.body.size()));
    return id;
}

// The first two arguments are not used, because the title is posted as a document of its own and
// the request does not refer to another one.
void PlatformaEdoOperator::sendTitle(const std::string&, const std::string&, const Bytes& title,
                                     const Bytes& signature, OpStatus& status) {
    status.clear();
    // The signature is sent only once the document has an id; a failed creation leaves its own
    // error in status.
    const std::string id = createDocumentFromXml(title, status);
    if (status.code == 0 && !id.empty())
        putDocumentSignature(id, signature, status);
}

std::string PlatformaEdoOperator::sendOutgoing(const Bytes& document, const Bytes& signature,
                                               OpStatus& status) {
    status.clear();
    const std::string id = createDocumentFromXml(document, status);
    if (status.code == 0 && !id.empty())
        putDocumentSignature(id, signature, status);
    // Unlike sendUnformalized, this returns the id only when the signature was accepted too. After
    // a refused signature the result is empty, although the document has been created in the
    // service.
    return status.code == 0 ? id : std::string();
}

} // namespace edo
