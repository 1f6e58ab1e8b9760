/*
 * Answers HTTP requests of a document exchange service from memory, so that tests can drive a
 * client against it. Requests reach handle, which takes the lock, prefers a scripted reply and
 * otherwise lets route pick a handler by path segments. Sign-in and account calls come first; the
 * rest need a bearer token that sign-in issued or the test set. Handlers read and change shared
 * lists of docflows, signing requests, invitations and registrations, so one call decides what
 * later calls return: an action on a docflow creates a signing request, and posting its signature
 * settles the docflow's status.
 */
#include "tests/standins/astral/astral_standin.h"

#include <algorithm>

#include "edo/core/json.h"
#include "edo/core/text.h"

namespace edo::testing {

namespace {

// A missing key gives an empty string, so callers can't tell it from a key sent with an empty
// value.
std::string first(const Query& query, const std::string& key) {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// An absent or empty value takes the fallback; text that is present must start with a number,
// because std::stoul throws otherwise.
size_t number(const Query& query, const std::string& key, size_t fallback) {
    const std::string text = first(query, key);
    return text.empty() ? fallback : static_cast<size_t>(std::stoul(text));
}

// A text shorter than the prefix compares unequal, so it needs no length check; an empty prefix
// matches any text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string q(const std::string& text) {
    return quoteJson(text);
}

AstralStandin::Reply json(int status, std::string body) {
    return {status, std::move(body), "application/json", 0, {}};
}

AstralStandin::Reply error(int status, const std::string& message) {
    return json(status, "{\"message\":" + q(message) + "}");
}

// The items must already be JSON, since they are joined as they are: strings have to go through q
// first.
std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

// One page of a list: the items from `offset`, at most `count` of them.
std::string page(const std::vector<std::string>& items, size_t offset, size_t count, bool inData = true) {
    std::vector<std::string> slice;
    // An offset past the end or a count of 0 gives an empty page, not an error. With 5 items,
    // offset 3 and count 10, the page holds items 3 and 4.
    for (size_t i = offset; i < items.size() && slice.size() < count; ++i)
        slice.push_back(items[i]);
    // The flag picks between the two list shapes, an object with the rows under "data" or a bare
    // array.
    return inData ? "{\"data\":" + array(slice) + "}" : array(slice);
}

std::string partyJson(const AstralStandin::Party& party) {
    std::string out = "{\"globalId\":" + q(party.globalId) + ",\"organizationName\":" + q(party.name) +
                      ",\"inn\":" + q(party.inn) + ",\"kpp\":" + q(party.kpp);
    // The id is left out of the object when empty, rather than sent as an empty string.
    if (!party.id.empty())
        out += ",\"id\":" + q(party.id);
    return out + "}";
}

// Gives a fragment with a leading comma, to be put after a complete member inside an open object.
// Without an operator name it is empty, so the caller can append it unconditionally.
std::string operatorJson(const AstralStandin::Party& party) {
    return party.operatorName.empty() ? std::string()
                                      : ",\"operator\":{\"name\":" + q(party.operatorName) + "}";
}

// The filter may be any part of the globalId but has to equal the whole inn. An empty filter lets
// every party through.
bool matches(const AstralStandin::Party& party, const std::string& filter) {
    return filter.empty() || party.globalId.find(filter) != std::string::npos || party.inn == filter;
}

} // namespace

AstralStandin::AstralStandin(const std::string& folder, std::string basePath)
    : basePath_(std::move(basePath)), server_(folder) {
    // The lambda keeps a pointer to this object, so the object must stay at the same address for
    // as long as server_ can call it.
    server_.setFallback([this](const Request& request) { return handle(request); });
}

AstralStandin::AstralStandin(const TestCa& ca, std::string basePath)
    : basePath_(std::move(basePath)), server_(ca) {
    server_.setFallback([this](const Request& request) { return handle(request); });
}

// Prefixes are given without basePath_, because it is cut from each recorded path before
// comparing, as handle does. An empty method matches all methods, and a path outside basePath_ is
// compared whole.
std::vector<AstralStandin::Request> AstralStandin::requests(const std::string& method,
                                                            const std::string& pathPrefix) const {
    std::vector<Request> found;
    for (const Request& request : server_.requests()) {
        const std::string path =
            startsWith(request.path, basePath_) ? request.path.substr(basePath_.size()) : request.path;
        if ((method.empty() || request.method == method) && startsWith(path, pathPrefix))
            found.push_back(request);
    }
    return found;
}

void AstralStandin::script(const std::string& method, const std::string& pathPrefix,
                           std::vector<Reply> replies) {
    // handle looks scripts up under the same mutex, possibly while a test is still adding them.
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.add(method, pathPrefix, std::move(replies));
}

// Takes no lock itself: cryptography calls it while handle holds mutex_, and locking a std::mutex
// twice in one thread must not happen. The result points into docflows, so a change made through
// it shows in later replies. With duplicate ids the first one wins.
AstralStandin::Docflow* AstralStandin::docflow(const std::string& id) {
    for (Docflow& flow : docflows) {
        if (flow.id == id)
            return &flow;
    }
    return nullptr;
}

// Like docflow, it runs under the lock handle holds and returns a pointer into the list, so
// registration can update the entry in place.
AstralStandin::RegistrationRequest* AstralStandin::registrationRequest(const std::string& id) {
    for (RegistrationRequest& request : registrationRequests) {
        if (request.id == id)
            return &request;
    }
    return nullptr;
}

// The number goes into the display name alone; lookups use the id. The returned reference is to
// the stored element, so a caller can go on to set its other fields, such as the actions allowed
// on it.
AstralStandin::Docflow& AstralStandin::addIncoming(const std::string& id, const std::string& content,
                                                   const std::string& number) {
    Docflow flow;
    flow.id = id;
    flow.name = "УПД № " + number + " от 01.03.2024";
    flow.content = content;
    // The signature is held as base64 text, and docflowRoute later serves that text unchanged.
    flow.senderSignature = base64Encode(sellerSignature(id));
    docflows.push_back(flow);
    return docflows.back();
}

// The bytes depend on the id alone, so a test can call this again to get the value it should
// expect for a docflow.
std::vector<uint8_t> AstralStandin::sellerSignature(const std::string& id) {
    std::vector<uint8_t> der{0x30, 0x82, 0x01, 0x00};
    const std::vector<uint8_t> text = toBytes("SELLER-SIGNATURE-" + id);
    der.insert(der.end(), text.begin(), text.end());
    return der;
}

// The kind written into the file's id matters later: cryptography searches the file for it to
// choose the docflow's new status. The text is converted to windows-1251 to agree with its own XML
// declaration.
std::string AstralStandin::answerFile(const std::string& kind, const std::string& docflowId) {
    return utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Файл ИдФайл=\"" + kind + "_" +
                        docflowId + "\"><Документ Подписант=\"Ответ покупателя\"/></Файл>\n");
}

std::string AstralStandin::docflowJson(const Docflow& flow) const {
    std::string out =
        "{\"id\":" + q(flow.id) + ",\"type\":" + q(flow.type) + ",\"name\":" + q(flow.name) +
        ",\"creationDate\":" + q(flow.creationDate) + ",\"status\":" + q(flow.status) +
        ",\"primaryDocumentType\":" + q(flow.primaryDocumentType) +
        ",\"primaryDocumentFunction\":\"SCHFDOP\",\"counterparty\":{\"id\":" + q(flow.counterpartyId) +
        ",\"name\":" + q(flow.counterpartyName) + ",\"inn\":" + q(flow.inn) + ",\"kpp\":" + q(flow.kpp) + "}";
    // File ids are built from the docflow's id: docflow "7" has the files "7-doc" and "7-sig".
    // docflowRoute cuts off the last four characters to get back to the docflow, so both suffixes
    // must keep that length.
    if (!flow.content.empty())
        out += ",\"primaryDocumentId\":" + q(flow.id + "-doc");
    // With signatureMissing set the id is still announced although the download answers 404, which
    // lets a test show a client a signature it can't fetch.
    if (!flow.senderSignature.empty() || flow.signatureMissing)
        out += ",\"primaryDocumentSignatureId\":" + q(flow.id + "-sig");
    return out + "}";
}

AstralStandin::Reply AstralStandin::handle(const Request& request) {
    // Held until the reply is built, so the handlers below share the lists without locks of their
    // own.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path =
        startsWith(request.path, basePath_) ? request.path.substr(basePath_.size()) : request.path;
    // A scripted reply comes before routing, so it skips the token check and leaves the state as
    // it was.
    if (std::optional<Reply> scripted = scripts_.take(request.method, path))
        return *scripted;
    // Segments are counted without basePath_: in /api/v1/docflows/7 the version is segment 1, the
    // resource segment 2 and the id segment 3. The size checks in the handlers rely on this.
    const std::vector<std::string> seg = pathSegments(path);
    return route(request.method, seg, parseQuery(request.query), request);
}

bool AstralStandin::authorised(const Request& request) const {
    const std::string value = request.header("Authorization");
    if (!startsWith(value, "Bearer "))
        return false;
    // "Bearer " is 7 characters long, and the rest is the token.
    const std::string token = value.substr(7);
    // The test for an empty personalToken keeps a header with nothing after "Bearer " from
    // matching a token that was not set.
    return acceptedTokens.count(token) > 0 || (!personalToken.empty() && token == personalToken);
}

// The counter makes each pair distinct: the first issue from 0 gives acc-1 and ref-1, the next
// acc-2 and ref-2. Earlier access tokens stay accepted, as nothing here removes them.
AstralStandin::Reply AstralStandin::issueTokens() {
    ++tokensIssued;
    const std::string access = "acc-" + std::to_string(tokensIssued);
    const std::string refresh = "ref-" + std::to_string(tokensIssued);
    acceptedTokens.insert(access);
    refreshTokens.insert(refresh);
    std::string body = "{\"accessToken\":" + q(access) + ",\"refreshToken\":" + q(refresh);
    if (!validBefore.empty())
        body += ",\"validBefore\":" + q(validBefore);
    return json(200, body + "}");
}

AstralStandin::Reply AstralStandin::route(const std::string& method, const std::vector<std::string>& seg,
                                          const Query& query, const Request& request) {
    // Gives an empty string past the end, so short paths fail the comparisons instead of reading
    // outside the vector.
    const auto at = [&seg](size_t i) { return i < seg.size() ? seg[i] : std::string(); };
    const std::string api = at(0) + "/" + at(1);

    // Sign-in and the account: no token needed.
    if (api == "api/v2" && at(2) == "auth" && at(3) == "byCertificate") {
        // GET hands out the challenge; any other method is handled as the signed answer to it.
        if (method == "GET")
            return {200, challengeAsJson ? q(challenge) : challenge, "text/plain", 0, {}};
        const EdoLiteStandin::Part* part = request.part("signedData");
        // Recorded before the checks, so refused attempts count too; one without the part leaves
        // an empty entry.
        signedChallenges.push_back(part ? part->content : std::string());
        if (!part || part->content.empty() || part->fileName != "auth.sig")
            return error(400, "Нет подписи");
        // A well-formed signature is still refused until an account exists. The certificate call
        // further down sets that flag, after which the same sign-in succeeds.
        if (!accountExists)
            return json(401, R"({"message":"Сертификат не привязан к учётной записи"})");
        return issueTokens();
    }
    if (api == "api/v2" && at(2) == "auth" && at(3) == "refresh" && method == "POST") {
        refreshBodies.push_back(request.body);
        const JsonValue token = parseJson(request.body);
        // The body is a bare JSON string. Erasing the token while checking it makes it usable
        // once: a second request with ref-1 finds nothing to erase and gets 401.
        if (!token.isString() || refreshTokens.erase(token.asString()) == 0)
            return error(401, "refresh token unknown");
        return issueTokens();
    }
    if (api == "api/v1" && at(2) == "account") {
        if (method == "GET" && seg.size() == 3) {
            accountEmails.push_back(first(query, "email"));
            return {200, q(accountChallenge), "text/plain", 0, {}};
        }
        if (method == "PUT" && at(3) == "certificate") {
            const EdoLiteStandin::Part* part = request.part("signedData");
            // The signed content must contain the challenge text itself, so a signature that
            // leaves out the data it signs is refused.
            if (!part || part->content.find(accountChallenge) == std::string::npos)
                return error(400, "Подпись не подходит");
            accountExists = true;
            return json(200, "{}");
        }
    }

    // Branches below this point need a token. Unmatched account calls also arrive here, and with a
    // valid token they end in the 404 at the bottom.
    if (!authorised(request))
        return error(401, "Unauthorized");

    if (api == "api/v1" && at(2) == "abonents" && method == "GET") {
        std::vector<std::string> items;
        for (const Abonent& a : abonents)
            items.push_back("{\"id\":" + q(a.id) + ",\"globalId\":" + q(a.globalId) +
                            ",\"shortName\":" + q(a.shortName) + ",\"fullName\":" + q(a.fullName) +
                            ",\"inn\":" + q(a.inn) + ",\"kpp\":" + q(a.kpp) + "}");
        return json(200, page(items, 0, number(query, "count", 100)));
    }
    if (api == "api/v2" && at(2) == "docflows" && at(3) == "incoming" && method == "GET")
        return incoming(query);
    if (api == "api/v2" && at(2) == "docflows" && seg.size() == 3 && method == "POST") {
        // Sending only numbers the document and reports the configured status; nothing is added to
        // docflows, so the new id can't be looked up there.
        const std::string id = "out-" + std::to_string(++sent);
        std::string item = "{\"docflowId\":" + q(id) + ",\"sendStatus\":" + q(sendStatus);
        if (!sendDescription.empty())
            item += ",\"description\":" + q(sendDescription);
        // The object is closed here because the optional description has to go in before the
        // brace.
        return json(200, "[" + item + "}]");
    }
    if (api == "api/v1" && at(2) == "docflows")
        return docflowRoute(method, seg, request);
    if (api == "api/v1" && at(2) == "cryptography")
        return cryptography(method, seg, request);
    if (api == "api/v1" && (at(2) == "counterparties" || at(2) == "invitations"))
        return counterparties(method, seg, query, request);
    if (api == "api/v1" && at(2) == "registration")
        return registration(method, seg, query, request);
    return error(404, "not found");
}

AstralStandin::Reply AstralStandin::incoming(const Query& query) {
    // Only the asked page is written: a listing of thousands costs each page
    // its own rows, not the whole list.
    const size_t offset = number(query, "offset", 0);
    const size_t count = number(query, "count", 100);
    std::vector<std::string> items;
    for (size_t i = offset; i < docflows.size() && items.size() < count; ++i)
        items.push_back(docflowJson(docflows[i]));
    // The offset is 0 because items already starts at the asked row. For offset 200 and count 100
    // it holds rows 200 to 299, and applying 200 again would return an empty page.
    return json(200, page(items, 0, count, docflowsInData));
}

AstralStandin::Reply AstralStandin::docflowRoute(const std::string& method,
                                                 const std::vector<std::string>& seg,
                                                 const Request& request) {
    // docflows/documents/{id}[/visualization]
    if (seg.size() >= 5 && seg[3] == "documents" && method == "GET") {
        // A file's id is its docflow's id with "-doc" or "-sig".
        const std::string& fileId = seg[4];
        // An id of four characters or fewer has no docflow part, so kind stays empty and the
        // request ends in 404.
        const std::string kind = fileId.size() > 4 ? fileId.substr(fileId.size() - 4) : std::string();
        const Docflow* flow =
            kind.empty() ? nullptr : docflowIndex_.find(docflows, fileId.substr(0, fileId.size() - 4));
        // Empty content counts as no file, in step with docflowJson, which then leaves out the
        // document id.
        if (flow && kind == "-doc" && !flow->content.empty()) {
            if (seg.size() == 6 && seg[5] == "visualization")
                return {200, flow->pdf, "application/pdf", 0, {}};
            return {200, flow->content, "application/xml", 0, {}};
        }
        if (flow && kind == "-sig" && !flow->signatureMissing)
            return {200, flow->senderSignature, "application/octet-stream", 0, {}};
        return error(404, "Файл не найден");
    }
    Docflow* flow = seg.size() >= 4 ? docflowIndex_.find(docflows, seg[3]) : nullptr;
    if (!flow)
        return error(404, "Документооборот не найден");
    if (seg.size() == 4 && method == "GET")
        return json(200, docflowJson(*flow));
    if (seg.size() == 5 && seg[4] == "actions" && method == "GET") {
        std::vector<std::string> items;
        for (const std::string& action : flow->actions)
            items.push_back(q(action));
        return json(200, array(items));
    }
    if (seg.size() == 6 && seg[4] == "actions" && method == "PUT") {
        const std::string& action = seg[5];
        // Each path word maps to the name its docflow must list in actions and to the kind of
        // answer file it produces. An unknown word leaves both empty.
        std::string needed;
        std::string kind;
        if (action == "confirmReceipt") {
            needed = "ConfirmReceipt";
            kind = "ON_NSCHFDOPPOK_DP_IZVPOL";
        } else if (action == "signAutomaticTransactions") {
            needed = "SignAutomaticTransactions";
            kind = "DP_IZVPOL";
        } else if (action == "sign") {
            needed = "Sign";
            kind = "ON_NSCHFDOPPOKUP";
        } else if (action == "rejection") {
            needed = "Reject";
            kind = "DP_UVUTOCH";
        }
        // An action is allowed while it is listed in the docflow; otherwise the reply is 409 and
        // neither the body nor a signing request is kept.
        const auto it = std::find(flow->actions.begin(), flow->actions.end(), needed);
        if (needed.empty() || it == flow->actions.end())
            return json(
                409,
                R"({"message":"Действие недоступно","data":{"validationErrors":[{"reason":"статус документа"}]}})");
        actionBodies.push_back(request.body);
        // Removing the action makes a repeated PUT fail with 409.
        flow->actions.erase(it);
        // A rejected docflow can no longer be signed, so Sign goes as well.
        if (action == "rejection")
            flow->actions.erase(std::remove(flow->actions.begin(), flow->actions.end(), "Sign"),
                                flow->actions.end());
        SigningRequest signing;
        // counter_ is shared with invitations and registrations, so numbers may skip within one
        // kind of id: req-1 can be followed by inv-out-2 and req-3.
        signing.id = "req-" + std::to_string(++counter_);
        signing.docflowId = flow->id;
        signing.file = answerFile(kind, flow->id);
        // Delays the request's appearance, so a client has to poll. The docflow's status stays as
        // it is until the signature is posted.
        signing.looksLeft = publishAfterLooks;
        signingRequests.push_back(signing);
        return json(200, "{}");
    }
    return error(404, "not found");
}

AstralStandin::Reply AstralStandin::cryptography(const std::string& method,
                                                 const std::vector<std::string>& seg,
                                                 const Request& request) {
    if (seg.size() == 4 && seg[3] == "requests" && method == "GET") {
        std::vector<std::string> items;
        for (SigningRequest& signing : signingRequests) {
            // Each listing uses up one look before deciding. Starting from 2, the first listing
            // hides the request (2 to 1) and the second shows it (1 to 0); 0 and 1 both show it at
            // once.
            if (signing.looksLeft > 0)
                --signing.looksLeft;
            if (signing.looksLeft == 0)
                items.push_back("{\"id\":" + q(signing.id) + ",\"docflowId\":" + q(signing.docflowId) + "}");
        }
        return json(200, "{\"data\":" + array(items) + "}");
    }
    if (seg.size() != 6 || seg[3] != "requests")
        return error(404, "not found");
    // A request still waiting for its looks is treated as unknown, so its file can't be read or
    // signed before it is due.
    auto it = std::find_if(signingRequests.begin(), signingRequests.end(),
                           [&seg](const SigningRequest& s) { return s.id == seg[4] && s.looksLeft == 0; });
    if (it == signingRequests.end())
        return error(404, "Запрос на подпись не найден");
    if (seg[5] == "file" && method == "GET")
        return {200, it->file, "application/xml", 0, {}};
    if (seg[5] == "sign" && method == "POST") {
        const EdoLiteStandin::Part* part = request.part("DocumentSign");
        if (!part || part->content.empty())
            return error(400, "Нет подписи");
        postedSignatures[it->id] = part->content;
        // Only the signing and rejection answers change the status; receipt answers match neither
        // kind and leave it alone. The kinds are plain ASCII, so the search works in the
        // windows-1251 text.
        if (Docflow* flow = docflow(it->docflowId)) {
            if (it->file.find("ON_NSCHFDOPPOKUP") != std::string::npos)
                flow->status = "Signed";
            else if (it->file.find("DP_UVUTOCH") != std::string::npos)
                flow->status = "Rejected";
        }
        // Must come last, since erasing invalidates the iterator used above. The request then
        // leaves the listing, and a second signature for it gets 404.
        signingRequests.erase(it);
        return json(200, "{}");
    }
    return error(404, "not found");
}

AstralStandin::Reply AstralStandin::counterparties(const std::string& method,
                                                   const std::vector<std::string>& seg, const Query& query,
                                                   const Request& request) {
    // The direct use of seg[2] here is covered by route, which calls this only after matching that
    // segment.
    const size_t offset = number(query, "offset", 0);
    const size_t count = number(query, "count", 100);
    const std::string filter = first(query, "filter");
    if (seg[2] == "counterparties" && seg.size() == 4 && seg[3] == "contacts" && method == "GET") {
        std::vector<std::string> items;
        for (const Party& party : contacts) {
            if (matches(party, filter))
                items.push_back("{\"counterparty\":" + partyJson(party) + operatorJson(party) + "}");
        }
        // Paging applies after the filter, so offset counts matching contacts and not stored ones.
        return json(200, page(items, offset, count));
    }
    if (seg[2] == "counterparties" && seg.size() == 4 && seg[3] == "globalIds" && method == "GET") {
        std::vector<std::string> items;
        for (const std::string& id : globalIds[first(query, "inn")])
            items.push_back(q(id));
        return json(200, array(items));
    }
    if (seg[2] != "invitations")
        return error(404, "not found");
    if (seg.size() == 4 && method == "GET" && (seg[3] == "incoming" || seg[3] == "outgoing")) {
        const bool in = seg[3] == "incoming";
        std::vector<std::string> items;
        for (const Invitation& invitation : in ? incomingInvitations : outgoingInvitations) {
            if (!matches(invitation.party, filter))
                continue;
            // The party shown is the other side, so its key is the sender for incoming invitations
            // and the recipient for outgoing ones. Only outgoing ones carry a status.
            std::string item = "{\"id\":" + q(invitation.id) + ",\"" + (in ? "sender" : "recipient") +
                               "\":" + partyJson(invitation.party) + operatorJson(invitation.party) +
                               ",\"sentDate\":" + q(invitation.sentDate);
            if (!in)
                item += ",\"invitationStatus\":" + q(invitation.status);
            items.push_back(item + "}");
        }
        return json(200, page(items, offset, count));
    }
    if (seg.size() == 3 && method == "POST") {
        invitationBodies.push_back(request.body);
        Invitation invitation;
        invitation.id = "inv-out-" + std::to_string(++counter_);
        // The new invitation knows its recipient by globalId alone. It appears in the outgoing
        // list from the next request on, where a filter on part of that id finds it.
        invitation.party.globalId = parseJson(request.body).get("recipientGlobalId").asString();
        outgoingInvitations.push_back(invitation);
        return json(200, "{\"id\":" + q(invitation.id) + "}");
    }
    if (seg.size() == 5 && method == "PUT" && (seg[4] == "acceptance" || seg[4] == "rejection")) {
        auto it = std::find_if(incomingInvitations.begin(), incomingInvitations.end(),
                               [&seg](const Invitation& i) { return i.id == seg[3]; });
        if (it == incomingInvitations.end())
            return error(404, "Приглашение не найдено");
        // The party is copied into contacts before the erase, which destroys the invitation.
        // Rejection only removes it, and answering the same invitation twice gives 404.
        if (seg[4] == "acceptance")
            contacts.push_back(it->party);
        incomingInvitations.erase(it);
        return {204, "", "application/json", 0, {}};
    }
    return error(404, "not found");
}

AstralStandin::Reply AstralStandin::registration(const std::string& method,
                                                 const std::vector<std::string>& seg, const Query& query,
                                                 const Request& request) {
    const auto at = [&seg](size_t i) { return i < seg.size() ? seg[i] : std::string(); };
    if (seg.size() == 3 && method == "POST") {
        const EdoLiteStandin::Part* part = request.part("certificateBody");
        // The part must have this exact file name and contain base64 text that decodes to at least
        // one byte.
        if (!part || part->fileName != "certificate.cer" || base64Decode(part->content).empty())
            return error(400, "Нет сертификата");
        RegistrationRequest created;
        created.id = "rr-" + std::to_string(++counter_);
        // The inn is fixed rather than read from the certificate, so a listing filtered by this
        // value finds the new request.
        created.inn = "7712345678";
        registrationRequests.push_back(created);
        return json(200, "{\"id\":" + q(created.id) + ",\"status\":\"New\"}");
    }
    if (at(3) == "tariffs" && method == "GET")
        return json(200, "{\"data\":" + array(tariffItems) + "}");
    if (at(3) == "tax-authority" && method == "GET") {
        std::vector<std::string> items;
        for (const std::string& item : taxAuthorities) {
            // The entries are stored as JSON text and parsed just to compare their code. Any part
            // of the code matches, and an empty search returns them all.
            if (parseJson(item).get("code").asString().find(first(query, "search")) != std::string::npos)
                items.push_back(item);
        }
        return json(200, array(items));
    }
    if (at(3) != "requests")
        return error(404, "not found");
    if (seg.size() == 4 && method == "GET") {
        const std::string inn = first(query, "Inn");
        std::vector<std::string> items;
        for (const RegistrationRequest& r : registrationRequests) {
            if (inn.empty() || r.inn == inn)
                items.push_back("{\"id\":" + q(r.id) + ",\"status\":" + q(r.status) + "}");
        }
        return json(200, page(items, 0, number(query, "count", 50)));
    }
    // With no fifth segment the id is empty, so for instance a POST to the list itself normally
    // ends in this 404.
    RegistrationRequest* r = registrationRequest(at(4));
    if (!r)
        return error(404, "Заявка не найдена");
    if (seg.size() == 5 && method == "GET")
        return json(200, "{\"id\":" + q(r->id) + ",\"status\":" + q(r->status) + ",\"abonentId\":" +
                             q(r->abonentId) + ",\"organizationShortName\":" + q(r->organizationShortName) +
                             ",\"inn\":" + q(r->inn) + "}");
    if (seg.size() == 5 && method == "PATCH") {
        // Bodies are kept raw and in order of arrival; the fields shown by GET don't change.
        r->requisites.push_back(request.body);
        return json(200, "{}");
    }
    if (seg.size() == 6 && seg[5] == "tariff" && method == "PUT") {
        r->tariffs.push_back(request.body);
        return json(200, "{}");
    }
    if (seg.size() == 6 && seg[5] == "dispatch" && method == "PUT") {
        // A tariff has to be chosen before dispatch, or the request keeps its status and the reply
        // is 400. After a successful dispatch, both the list and the single GET report "Sent".
        if (r->tariffs.empty())
            return error(400, "Тариф не выбран");
        r->status = "Sent";
        return json(200, "{}");
    }
    return error(404, "not found");
}

} // namespace edo::testing
