// EDO Lite unformalized documents: the incoming list of a period, the
// download of one file with its name, and the sending of a signed file to a
// counterparty's box. Every request goes to the marking system's host.
#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/text.h"
#include "edo/operators/edolite/edolite_internal.h"

namespace edo {

namespace {

// Prefix of the cabinet API, which needs a cabinet token. Listing and download try
// /api/v3/true-api/elk first and come here second; recipient lookup and sending use the cabinet
// alone.
constexpr const char* kEdoApi = "/bff-elk/g/edo-api/api/v1";

} // namespace

// Pages through the incoming list until the server has no more or the offset cap is reached. If a
// later page fails, the entries already read are returned together with an error status, so a
// non-empty list does not by itself mean success.
std::vector<IncomingFileInfo> EdoLiteOperator::listIncomingFiles(const ListPeriod& period, OpStatus& status) {
    status.clear();
    std::vector<IncomingFileInfo> list;
    // The limit sets the size of one page, not of the whole result: 30 stays 30, while 0, -1 and
    // 250 all become 100.
    const int pageSize = period.limit <= 0 || period.limit > 100 ? 100 : period.limit;
    // Times are in seconds; without a positive start the list goes back 2592000 seconds, which is
    // 30 days.
    const int64_t start = period.from && *period.from > 0 ? *period.from : now() - 2592000;
    for (int64_t offset = 0;;) {
        const std::string path =
            "/api/v3/true-api/elk/incoming-documents?type=-1&limit=" + std::to_string(pageSize) +
            "&offset=" + std::to_string(offset) + "&created_from=" + std::to_string(start);
        const Headers trueHeaders = trueApiHeaders("application/json");
        net::Response reply =
            onCabinet([&](net::HttpClient& client) { return client.get(path, trueHeaders); });
        // The choice of API is made anew for each page: the cabinet is asked only after the first
        // request fails and only when a cabinet token is held.
        if (reply.status != 200 && !cabinetToken.empty()) {
            // The first 20 characters are exactly "/api/v3/true-api/elk", so the cabinet path
            // keeps "/incoming-documents?..." with the same query. Changing the prefix above means
            // changing this number too.
            const std::string cabinetPath = kEdoApi + path.substr(20);
            const Headers headers = cabinetHeaders("application/json");
            reply = onCabinet([&](net::HttpClient& client) { return client.get(cabinetPath, headers); });
        }
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed,
                      "Список неформализованных документов ЭДО Лайт не получен.", transportErrorText(reply));
            return list;
        }
        const JsonValue answer = parseJson(reply.body);
        const std::vector<JsonValue> items = listItems(answer);
        for (const JsonValue& item : items) {
            // An entry without an id could not be downloaded later, so it is left out of the list.
            const std::string id = item.get("id").asString();
            if (id.empty())
                continue;
            IncomingFileInfo info;
            info.id = id;
            const JsonValue& sender = item.get("sender");
            info.sender.inn = sender.get("inn").asString();
            info.sender.kpp = sender.get("kpp").asString();
            info.sender.name = sender.get("name").asString();
            const std::string senderId = sender.get("id").asString();
            // The prefix turns the server's bare id into a box id in the form resolveRecipient
            // accepts, so a sender can be used as a recipient. With no id, edoId stays unset.
            if (!senderId.empty())
                info.sender.edoId = "2LT-" + senderId;
            info.number = item.get("number").asString();
            info.title = info.number;
            info.date = item.get("created_at").asInt64(0);
            const int64_t code = item.get("status").asInt64(0);
            // The flag stays true for codes 4, 5 and 15, which the next statement maps to signed
            // or rejected. Read it together with state to tell whether an answer is still due.
            info.signRequested = code == 3 || code == 4 || code == 5 || code == 13 || code == 15;
            // Codes not named here, including 3, 13 and a missing status read as 0, all end up as
            // DocReceived.
            info.state = code == 4                 ? DocSigned
                         : code == 5 || code == 15 ? DocRejected
                         : code == 2 || code == 12 ? DocCompleted
                                                   : DocReceived;
            list.push_back(std::move(info));
        }
        // The size counts raw entries, including those skipped for an empty id, so a skipped entry
        // does not end the listing early. A missing has_next_page reads as false and stops the
        // loop.
        if (static_cast<int>(items.size()) < pageSize || !answer.get("has_next_page").asBool(false))
            break;
        offset += pageSize;
        // Bounds the number of requests: with pages of 100 the offsets run from 0 to 900, ten
        // requests at most.
        if (offset > 999)
            break;
    }
    return list;
}

// Fetches the content with the same two-step choice of API as the listing. An empty result has to
// be judged by status, and fileName keeps the caller's value when the response names no file.
Bytes EdoLiteOperator::downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) {
    status.clear();
    std::string path;
    std::string cabinetPath;
    // Both paths are filled before the first request, so an id that cannot go into a path ends the
    // call without touching the network.
    if (!net::fillPathIds(path, "/api/v3/true-api/elk/incoming-documents/{id}/content", {{"id", fileId}},
                          status) ||
        !net::fillPathIds(cabinetPath, std::string(kEdoApi) + "/incoming-documents/{id}/content",
                          {{"id", fileId}}, status))
        return {};
    const Headers trueHeaders = trueApiHeaders("*/*");
    net::Response reply = onCabinet([&](net::HttpClient& client) { return client.get(path, trueHeaders); });
    if (reply.status != 200 && !cabinetToken.empty()) {
        const Headers headers = cabinetHeaders("*/*");
        reply = onCabinet([&](net::HttpClient& client) { return client.get(cabinetPath, headers); });
    }
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Файл документа ЭДО Лайт не загружен.",
                  transportErrorText(reply));
        return {};
    }
    const std::string name = fileNameFromDisposition(reply.header("Content-Disposition"));
    if (!name.empty())
        fileName = name;
    return toBytes(reply.body);
}

// Prefers the extended filename*= form over the plain one, wherever each stands in the header. For
// filename="a.pdf"; filename*=UTF-8''%D0%B0.pdf the result is the decoded second name. An empty
// result means neither form was found or the name itself was empty.
std::string EdoLiteOperator::fileNameFromDisposition(const std::string& value) {
    const std::string extended = "filename*=";
    size_t at = value.find(extended);
    if (at != std::string::npos) {
        std::string rest = value.substr(at + extended.size());
        const size_t quotes = rest.find("''");
        // Drops the charset label before the two quotes; the label is not used to convert the
        // decoded bytes.
        if (quotes != std::string::npos)
            rest = rest.substr(quotes + 2);
        // When no semicolon follows, find gives npos and substr keeps the whole rest.
        rest = rest.substr(0, rest.find(';'));
        return percentDecode(rest);
    }
    const std::string plain = "filename=";
    // This cannot match the extended form, where an asterisk stands before the equals sign.
    at = value.find(plain);
    if (at == std::string::npos)
        return {};
    std::string rest = value.substr(at + plain.size());
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        // For "a.pdf" in quotes the closing quote is at 6, so 5 characters are taken from position
        // 1. Without a closing quote everything after the opening one is the name. A semicolon
        // inside quotes stays part of the name.
        rest = close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(';'));
    }
    return percentDecode(rest);
}

// Turns a box id into the two values sending needs: recipientId for the form and participantId for
// the request header. For a 2LT- box both are the id without its prefix and no request is made;
// for other boxes the cabinet is searched by INN. On false, status says why.
bool EdoLiteOperator::resolveRecipient(const std::string& boxId, std::string& recipientId,
                                       std::string& participantId, OpStatus& status) {
    recipientId.clear();
    participantId.clear();
    if (boxId.compare(0, 4, "2LT-") == 0) {
        const std::string id = boxId.substr(4);
        if (id.empty()) {
            // A bare prefix names nobody: nothing could be sent.
            setStatus(status, CodeBadInput, "Не понять, кто получатель: выберите его ящик из поиска по ИНН.",
                      boxId);
            return false;
        }
        recipientId = id;
        participantId = id;
        return true;
    }
    const size_t dash = boxId.find('-');
    std::string inn;
    if (dash != std::string::npos) {
        const size_t next = boxId.find('-', dash + 1);
        // Takes the part between the first two dashes, or up to the end if there is only one. In
        // "2BM-1234567890-555" the dashes are at 3 and 14, giving 14 - 3 - 1 = 10 characters.
        inn = boxId.substr(dash + 1, next == std::string::npos ? std::string::npos : next - dash - 1);
    }
    // An INN has 10 or 12 digits. Since only digits pass, the value can go into the query below
    // without escaping.
    if (!isAllDigits(inn) || (inn.size() != 10 && inn.size() != 12)) {
        setStatus(status, CodeBadInput, "Не понять, кто получатель: выберите его ящик из поиска по ИНН.",
                  boxId);
        return false;
    }
    const std::string path = std::string(kEdoApi) + "/participants/suggestions?query=" + inn + "&limit=10";
    const Headers headers = cabinetHeaders("application/json");
    const net::Response reply = onCabinet([&](net::HttpClient& client) { return client.get(path, headers); });
    if (!isSuccess(reply)) {
        setStatus(status, CodeConnectionFailed, "Получатель в ЭДО Лайт не найден.",
                  transportErrorText(reply));
        return false;
    }
    const JsonValue answer = parseJson(reply.body);
    for (const JsonValue& item : answer.get("items").items()) {
        // The search is by INN, and one INN may have several boxes, so only the exact box id
        // counts.
        if (item.get("participant_id_edo").asString() != boxId)
            continue;
        // A missing flag reads as false and refuses the box. The search ends here, since the box
        // itself has been found.
        if (!item.get("allow_sending").asBool(false)) {
            setStatus(status, CodeOperatorRefused,
                      "С этим ящиком у ЭДО Лайт нет роуминга. Отправьте приглашение или выберите ящик "
                      "контрагента в ЭДО Лайт.",
                      "");
            return false;
        }
        recipientId = item.get("participant").get("id").asString();
        if (recipientId.empty()) {
            // Sending is allowed but the cabinet names no participant to send to.
            setStatus(status, CodeOperatorRefused,
                      "ЭДО Лайт не знает такого ящика получателя. Выберите ящик из поиска по ИНН.", boxId);
            return false;
        }
        // Boxes of other operators go into the header whole, prefix included, unlike the local
        // case above.
        participantId = boxId;
        return true;
    }
    setStatus(status, CodeOperatorRefused,
              "ЭДО Лайт не знает такого ящика получателя. Выберите ящик из поиска по ИНН.", boxId);
    return false;
}

// Sends in two requests: the first creates the document and yields its id, the second attaches the
// signature to that id. If the second fails, the document remains in the cabinet as a draft, and
// calling again would post the document anew.
std::string EdoLiteOperator::sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                              OpStatus& status) {
    status.clear();
    // Checked before any request, so that a call without a signature does not leave a draft
    // behind.
    if (signature.empty()) {
        setStatus(status, CodeNotOffered, "ЭДО Лайт отправляет неформализованный документ только с подписью.",
                  "");
        return {};
    }
    if (!requireCabinet(status))
        return {};
    std::string recipientId;
    std::string participantId;
    if (!resolveRecipient(document.recipientBoxId, recipientId, participantId, status))
        return {};
    // The number falls back to the topic, then to the file name without its last extension:
    // "act.v2.pdf" gives "act.v2". A name whose only dot comes first, such as ".profile", is kept
    // whole.
    std::string number = document.number;
    if (number.empty())
        number = document.topic;
    if (number.empty()) {
        number = document.fileName;
        const size_t dot = number.rfind('.');
        if (dot != std::string::npos && dot != 0)
            number.resize(dot);
    }
    // The file name is percent-encoded here, matching the decoding done on download. Type -1 is
    // the same value the incoming list filters by.
    const std::vector<net::FormPart> parts{
        {"recipient_id", recipientId, "", ""},
        {"content", bytesToString(document.content), urlEncode(document.fileName),
         document.mimeType.empty() ? "application/octet-stream" : document.mimeType},
        {"number", number, "", ""},
        {"for_approval", document.counterSignature ? "true" : "false", "", ""},
        {"type", "-1", "", ""},
    };
    Headers headers = cabinetHeaders("application/json");
    headers.emplace_back("participant_id_edo", participantId);
    const std::string path = std::string(kEdoApi) + "/web/outgoing-documents/nf";
    const net::Body body = net::Body::multipart(parts);
    const net::Response reply =
        onCabinet([&](net::HttpClient& client) { return client.post(path, body, headers); });
    if (net::refusedAsBadInput(reply, status))
        return {};
    if (!isSuccess(reply)) {
        setStatus(status, CodeOperatorRefused, "ЭДО Лайт не принял документ: " + errorBodyText(reply),
                  transportErrorText(reply));
        return {};
    }
    const std::string id = parseJson(reply.body).get("id").asString();
    if (id.empty()) {
        setStatus(status, CodeOperatorRefused, "ЭДО Лайт не вернул номер документа.", reply.excerpt(300));
        return {};
    }
    // The id comes from the server and goes into the next path.
    OpStatus check;
    std::string signaturePath;
    // A separate status keeps the path helper's own code and message from the caller, who gets
    // only its detail under the refusal for a missing id.
    if (!net::fillPathIds(signaturePath, "/outgoing-documents/{id}/signature", {{"id", id}}, check)) {
        setStatus(status, CodeOperatorRefused, "ЭДО Лайт не вернул номер документа.", check.detail);
        return {};
    }
    // This path is passed without kEdoApi, unlike the ones requested directly through the client.
    const net::Response signed_ = postCabinetBase64(signaturePath, signature);
    if (!isSuccess(signed_)) {
        setStatus(status, CodeOperatorRefused,
                  "Документ создан в ЭДО Лайт черновиком, но подпись не принята: " + errorBodyText(signed_) +
                      ". Подпишите его в личном кабинете «Честного знака».",
                  transportErrorText(signed_));
        return {};
    }
    return id;
}

} // namespace edo
