// Transport waybills addressed to us as consignee, through the separate
// transport-documents interface (its paths are not put under the base
// path): the list with display names, the consignee's title (data saved,
// then the service's document downloaded for our signature), the signature
// upload and the printed form.
#include <algorithm>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Each operation turns a waybill id or our subscriber number into calls on the transport interface
// and reports failure through the status argument. Listing walks the pages by cursor, then swaps
// the shipper and carrier ids for names in one lookup. Signing spans two methods with an order to
// keep: prepareWaybillTitle saves the title data and returns the document to sign, then
// putWaybillTitleSignature uploads the signature under the same waybill and format. Nothing is
// kept here between those two calls, so the caller carries the waybill id across.
const std::string kTransport = "/transedm/public/api/v1";
const std::string kTitleFormat = "1110341v5.01";
// Only the test for a short last page uses this. It has to match the page length the service
// returns: with pages of 50, the first one would already count as the last.
constexpr int kPageSize = 100;
constexpr int kMaxPages = 10;

// The shipper and carrier fields hold subscriber ids at this stage; listWaybills replaces them
// with display text.
TransportWaybill readWaybill(const std::string& item, const std::string& id) {
    TransportWaybill waybill;
    waybill.id = id;
    waybill.number = jsonMemberText(item, "number");
    waybill.uid = jsonMemberText(item, "uid");
    waybill.status = jsonMemberText(item, "status");
    waybill.shipper = jsonMemberText(item, "shipperId");
    waybill.carrier = jsonMemberText(item, "carrierId");
    // The address is read as an object or as plain text. An object gives its "text", or its
    // "address" when "text" is empty; without an object the member's own text is taken.
    const std::string address = jsonFindObject(item, "destAddress");
    waybill.destAddress =
        address.empty() ? jsonMemberText(item, "destAddress") : jsonFindString(address, "text");
    if (waybill.destAddress.empty() && !address.empty())
        waybill.destAddress = jsonFindString(address, "address");
    const std::string vehicle = jsonFindObject(item, "vehicle");
    if (!vehicle.empty())
        waybill.vehicle = jsonFindString(vehicle, "licenseNumber");
    waybill.createdAt = parseIsoDateTime(jsonMemberText(item, "createdAt"));
    return waybill;
}

} // namespace

std::vector<TransportWaybill> PlatformaEdoOperator::listWaybills(OpStatus& status) {
    status.clear();
    std::vector<TransportWaybill> waybills;
    if (!transportAllowed(status))
        return waybills;
    const std::string number = subscriberNumber(status);
    if (status.code != 0)
        return waybills;
    const auto http = client();
    std::string cursor;
    // The page limit bounds the number of requests, so the list ends after kMaxPages pages even if
    // more remain.
    for (int page = 0; page < kMaxPages; ++page) {
        std::string path = kTransport + "/etrns?subscriber-id=" + urlEncode(number) +
                           "&consignee-id=" + urlEncode(number) + "&number=-100";
        if (!cursor.empty())
            path += "&from-id=" + urlEncode(cursor);
        const net::Response reply = http->get(path, headers("application/json"));
        // A failure on a later page returns the rows read so far along with the error, their
        // shipper and carrier still as ids.
        if (reply.status != 200) {
            setStatus(status,
                      reply.status == 401 || reply.status == 403 ? CodeLoginRefused : CodeConnectionFailed,
                      reply.status == 403
                          ? std::string("Платформа не пускает к транспортным накладным: подключите ЭПД "
                                        "в кабинете ") +
                                kPlatformaTransportCabinetHost + " для этой организации."
                          : std::string("Список транспортных накладных не получен."),
                      httpResultTextWithError(reply));
            return waybills;
        }
        const std::vector<std::string> items = jsonArrayItems(reply.body);
        for (const std::string& item : items) {
            // An item without an id is dropped, because the id serves both as the paging cursor
            // and in the paths of later calls.
            const std::string id = jsonMemberText(item, "id");
            if (!id.empty())
                waybills.push_back(readWaybill(item, id));
        }
        // Raw items are counted, not the rows kept: 100 items with one lacking an id still lead to
        // another page, while 99 end the walk.
        if (items.size() < static_cast<size_t>(kPageSize))
            break;
        // The last kept id starts the next page. If a page adds no rows, that id equals the cursor
        // and the loop stops instead of asking for the same page again.
        const std::string next = waybills.empty() ? std::string() : waybills.back().id;
        if (next.empty() || next == cursor)
            break;
        cursor = next;
    }
    // Distinct ids are gathered first so that one lookup serves all rows: the pairs (7, 9) and (7,
    // 4) give 7, 9, 4.
    std::vector<std::string> ids;
    for (const TransportWaybill& waybill : waybills) {
        for (const std::string* id : {&waybill.shipper, &waybill.carrier}) {
            if (!id->empty() && std::find(ids.begin(), ids.end(), *id) == ids.end())
                ids.push_back(*id);
        }
    }
    const std::map<std::string, PartyInfo> found = lookupSubscriber(ids, "id");
    for (TransportWaybill& waybill : waybills) {
        // Pointers to the two fields let one loop body rewrite both in place; an empty id stays
        // empty.
        for (std::string* id : {&waybill.shipper, &waybill.carrier}) {
            if (id->empty())
                continue;
            // An id that was not found, say 57, becomes "абонент № 57", so a lookup without
            // results still leaves a readable list. A party without a name shows its edoId.
            const auto it = found.find(*id);
            *id = it == found.end() ? "абонент № " + *id
                                    : (it->second.name.empty() ? it->second.edoId : it->second.name);
        }
    }
    return waybills;
}

// On failure the result is empty and status tells why. The acceptance data is saved on the service
// midway, so a failure in a later step does not undo it.
FileToSign PlatformaEdoOperator::prepareWaybillTitle(const std::string& waybillId, bool accept,
                                                     const ReplyRequest& request, OpStatus& status) {
    status.clear();
    FileToSign prepared;
    std::string waybill;
    if (!platformaPathId(waybillId, waybill, status) || !transportAllowed(status))
        return prepared;
    const std::string number = subscriberNumber(status);
    if (status.code != 0)
        return prepared;
    // The name is checked before anything is sent, so an incomplete one saves nothing. "Иванов" is
    // one word and is refused; "ИП Иванов Иван" passes with two, the prefix being dropped.
    const std::vector<std::string> words = waybillSignerWords(request.signerName);
    if (words.size() < 2) {
        setStatus(status, CodeOperatorRefused,
                  "ФИО подписанта нужно полностью — «Фамилия Имя Отчество» (Настройки → ЭДО → Подписи).",
                  "signer=" + request.signerName);
        return prepared;
    }
    const auto http = client();
    const net::Response saved = http->put(
        kTransport + "/etrns/" + waybill + "/documents/" + kTitleFormat,
        net::Body::jsonText(consigneeTitleData(words, request.signerPosition, accept), "application/json"),
        headers("application/json"));
    // A conflict means our title already exists, so it is reported as a refusal and not as a
    // connection failure.
    if (saved.status == 409) {
        setStatus(status, CodeOperatorRefused, "По накладной уже есть наш титул — обновите список.",
                  httpResultTextWithError(saved));
        return prepared;
    }
    if (saved.status != 200 && saved.status != 201 && saved.status != 204) {
        setStatus(status, CodeConnectionFailed, "Платформа не приняла сведения о приёмке груза.",
                  httpResultTextWithError(saved));
        return prepared;
    }
    const net::Response actions =
        http->get(kTransport + "/etrns/" + waybill + "/actions", headers("application/json"));
    if (actions.status != 200) {
        setStatus(status, CodeConnectionFailed, "Платформа не дала документ на подпись.",
                  httpResultTextWithError(actions));
        return prepared;
    }
    std::string href;
    // The first action wins that asks for a signature on this form, is meant for our subscriber
    // number and carries a document link.
    for (const std::string& action : jsonArrayItems(actions.body)) {
        if (jsonMemberText(action, "type") == "SignDocument" && jsonMemberText(action, "knd") == "1110341" &&
            jsonMemberText(action, "subscriberId") == number && !jsonMemberText(action, "docHref").empty()) {
            href = jsonMemberText(action, "docHref");
            break;
        }
    }
    if (href.empty()) {
        setStatus(status, CodeOperatorRefused,
                  "Сведения сохранены, но подписывать нечего — возможно, накладная ещё не у перевозчика. "
                  "Проверьте её "
                  "в кабинете ЭПД.",
                  actions.excerpt(300));
        return prepared;
    }
    // Only the last segment of the link is used, and the document is fetched under kTransport:
    // "/a/b/42" and "42" both give 42.
    const size_t slash = href.rfind('/');
    std::string document;
    if (!platformaPathId(slash == std::string::npos ? href : href.substr(slash + 1), document, status))
        return prepared;
    const net::Response title =
        http->get(kTransport + "/documents/" + document + "/content", headers("application/xml"));
    // An empty body counts as a failure even with code 200, since there would be nothing to sign.
    if (title.status != 200 || title.body.empty()) {
        setStatus(status, CodeConnectionFailed, "Титул грузополучателя не загружен.",
                  httpResultTextWithError(title));
        return prepared;
    }
    // The id is built from the caller's waybillId, not from the form made for the path.
    prepared.id = "etrn:" + waybillId;
    prepared.content = toBytes(title.body);
    return prepared;
}

// Unlike the other operations here, this one does not clear status, so on success it keeps what
// the caller passed in; pass a cleared one.
void PlatformaEdoOperator::putWaybillTitleSignature(const std::string& waybillId, const Bytes& signature,
                                                    OpStatus& status) {
    std::string waybill;
    if (!platformaPathId(waybillId, waybill, status))
        return;
    // The path is the one the title data was saved under plus "/signature", which ties the
    // signature to that title.
    const net::Response reply =
        client()->put(kTransport + "/etrns/" + waybill + "/documents/" + kTitleFormat + "/signature",
                      net::Body::raw(signature, "application/octet-stream"), headers("application/json"));
    if (reply.status == 200 || reply.status == 201 || reply.status == 204)
        return;
    // Code 400 is reported as the operator refusing the signature; other failures count as not
    // sent.
    if (reply.status == 400)
        setStatus(status, CodeOperatorRefused, "Платформа не приняла подпись титула грузополучателя.",
                  httpResultTextWithError(reply));
    else
        setStatus(status, CodeConnectionFailed, "Подпись титула грузополучателя не отправлена.",
                  httpResultTextWithError(reply));
}

Bytes PlatformaEdoOperator::waybillPrintForm(const std::string& waybillId, OpStatus& status) {
    status.clear();
    std::string waybill;
    if (!platformaPathId(waybillId, waybill, status) || !transportAllowed(status))
        return {};
    const net::Response reply = client()->get(kTransport + "/etrns/" + waybill, headers("application/pdf"));
    // The first bytes are checked because a 200 answer may carry something other than a PDF; such
    // a body is reported as an error instead of being returned as a form.
    if (reply.status == 200 && reply.body.size() >= 4 && reply.body.compare(0, 4, "%PDF") == 0)
        return toBytes(reply.body);
    setStatus(status, CodeConnectionFailed, "Печатная форма накладной не получена.",
              httpResultTextWithError(reply));
    return {};
}

} // namespace edo
