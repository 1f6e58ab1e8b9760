#include "tests/standins/platforma/platforma_standin.h"

#include <algorithm>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/text.h"

namespace edo::testing {

namespace {

std::string first(const Query& query, const std::string& key) {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

std::vector<std::string> all(const Query& query, const std::string& key) {
    std::vector<std::string> values;
    for (auto [it, end] = query.equal_range(key); it != end; ++it)
        values.push_back(it->second);
    return values;
}

std::string q(const std::string& text) {
    return quoteJson(text);
}

std::string list(const std::vector<std::string>& items, bool inData, const char* member = "data") {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    out += "]";
    return inData ? "{\"" + std::string(member) + "\":" + out + "}" : out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string join(const std::vector<std::string>& segments, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count && i < segments.size(); ++i)
        out += (i > from ? "/" : "") + segments[i];
    return out;
}

PlatformaStandin::Reply json(int status, std::string body) {
    return {status, std::move(body), "application/json", 0, {}};
}

// A reply document as the service would build it: windows-1251 XML.
std::string replyXml(const std::string& type, const std::string& id, const std::string& basis) {
    return edo::utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Файл ИдФайл=\"" + type +
                             "_" + id + "\" Основание=\"" + basis +
                             "\"><Документ Подписант=\"Ответ покупателя\"/></Файл>\n");
}

} // namespace

PlatformaStandin::PlatformaStandin(const std::string& folder, std::string basePath)
    : basePath_(std::move(basePath)), server_(folder) {
    server_.setFallback([this](const Request& request) { return handle(request); });
}

PlatformaStandin::PlatformaStandin(const TestCa& ca, std::string basePath)
    : basePath_(std::move(basePath)), server_(ca) {
    server_.setFallback([this](const Request& request) { return handle(request); });
}

std::string PlatformaStandin::logicalPath(const std::string& rawPath) const {
    if (startsWith(rawPath, "/transedm/") || basePath_.empty() || !startsWith(rawPath, basePath_))
        return rawPath;
    const std::string rest = rawPath.substr(basePath_.size());
    return basePath_.back() == '-' ? "/" + rest : rest;
}

std::vector<PlatformaStandin::Request> PlatformaStandin::requests(const std::string& method,
                                                                  const std::string& pathPrefix) const {
    std::vector<Request> found;
    for (const Request& request : server_.requests()) {
        if ((method.empty() || request.method == method) && startsWith(logicalPath(request.path), pathPrefix))
            found.push_back(request);
    }
    return found;
}

void PlatformaStandin::script(const std::string& method, const std::string& pathPrefix,
                              std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.add(method, pathPrefix, std::move(replies));
}

PlatformaStandin::Flow* PlatformaStandin::flow(const std::string& id) {
    for (Flow& f : flows) {
        if (f.id == id)
            return &f;
    }
    return nullptr;
}

PlatformaStandin::Slave* PlatformaStandin::slave(const std::string& id, Flow** owner) {
    for (Flow& f : flows) {
        for (Slave& s : f.slaves) {
            if (s.id == id) {
                if (owner)
                    *owner = &f;
                return &s;
            }
        }
    }
    return nullptr;
}

PlatformaStandin::Flow& PlatformaStandin::addIncoming(const std::string& id, const std::string& content,
                                                      const std::string& number, const std::string& seller) {
    Flow f;
    f.id = id;
    f.sender = seller;
    f.recipient = ownBox;
    f.created = formatIsoUtc(now() - 3600);
    f.content = content;
    f.senderSignature = base64Encode(toBytes("SELLER-SIGNATURE-" + id));
    f.extra = "{\"num\":" + q(number) +
              ",\"seller\":{\"inn\":\"7701234566\",\"kpp\":\"770101001\",\"name\":" + q("ООО \"Ромашка\"") +
              "}}";
    flows.push_back(f);
    return flows.back();
}

std::string PlatformaStandin::flowJson(const Flow& f) const {
    std::string out = "{\"id\":" + q(f.id) + ",\"type\":" + q(f.type) + ",\"status\":" + q(f.status) +
                      ",\"created\":" + q(f.created) + ",\"sender\":{\"id\":" + q(f.sender) +
                      "},\"recipient\":{\"id\":" + q(f.recipient) + "}";
    if (!f.extra.empty())
        out += ",\"extra\":" + f.extra;
    if (!f.topic.empty())
        out += ",\"topic\":" + q(f.topic);
    if (!f.docNum.empty())
        out += ",\"docNum\":" + q(f.docNum);
    if (f.oneWay)
        out += std::string(",\"oneWay\":") + (*f.oneWay ? "true" : "false");
    out += ",\"slaves\":[";
    for (size_t i = 0; i < f.slaves.size(); ++i) {
        const Slave& s = f.slaves[i];
        out += std::string(i ? "," : "") + "{\"id\":" + q(s.id) + ",\"type\":" + q(s.type) +
               ",\"status\":" + q(s.status) + ",\"sender\":{\"id\":" + q(s.sender) + "}";
        if (!s.reason.empty())
            out += ",\"extra\":{\"reason\":" + q(s.reason) + "}";
        out += "}";
    }
    return out + "]}";
}

PlatformaStandin::Reply PlatformaStandin::handle(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path = logicalPath(request.path);
    if (std::optional<Reply> scripted = scripts_.take(request.method, path))
        return *scripted;
    const std::vector<std::string> segments = pathSegments(path);
    return route(request.method, segments, parseQuery(request.query), request);
}

bool PlatformaStandin::authorised(const Request& request) const {
    const std::string value = request.header("Authorization");
    return startsWith(value, "Bearer ") && acceptedTokens.count(value.substr(7)) > 0;
}

std::string PlatformaStandin::issueToken(const Request& request, Reply& reply) {
    loginHeaders.push_back(request.header("x-client-id"));
    const Query form = parseQuery(request.body, true);
    const std::string signature = bytesToString(base64Decode(first(form, "signature")));
    const size_t at = signature.find("{\"ts\":");
    const size_t end = at == std::string::npos ? at : signature.find('}', at);
    loginDocuments.push_back(at == std::string::npos || end == std::string::npos
                                 ? std::string()
                                 : signature.substr(at, end - at + 1));
    if (first(form, "grant_type") != "signature" || signature.empty() || refuseSignature) {
        reply = json(401, R"({"error":"invalid_grant","error_description":"certificate is not registered"})");
        return {};
    }
    const std::string token = "tok-" + std::to_string(++tokensIssued);
    acceptedTokens.insert(token);
    std::string body = "{\"access_token\":" + q(token) + ",\"token_type\":\"Bearer\"";
    if (tokenExpiresIn >= 0)
        body += ",\"expires_in\":" + std::to_string(tokenExpiresIn);
    body += ",\"refresh_token\":\"refresh-" + std::to_string(tokensIssued) + "\"}";
    reply = json(200, body);
    return token;
}

PlatformaStandin::Reply PlatformaStandin::route(const std::string& method,
                                                const std::vector<std::string>& seg, const Query& query,
                                                const Request& request) {
    const std::string api = join(seg, 0, 4);
    const std::string rest = join(seg, 4, seg.size());
    if (api == "security/public/api/v3" && rest == "oauth/token" && method == "POST") {
        Reply reply;
        issueToken(request, reply);
        return reply;
    }
    if (api == "security/public/api/v3" && rest == "partner/users" && method == "POST") {
        if (request.header("Authorization") != "Bearer " + partnerToken)
            return json(401, R"({"message":"partner token refused"})");
        userRequests.push_back(request.body);
        if (userExists)
            return json(409, R"({"message":"user exists"})");
        userExists = true;
        return json(200, R"({"id":"user-1"})");
    }
    if (!authorised(request))
        return json(401, R"({"message":"unauthorized"})");

    if (api == "security/public/api/v3" && rest == "users/me" && method == "GET") {
        if (profileMissing)
            return json(404, R"({"message":"no profile"})");
        if (!profileBody.empty())
            return json(200, profileBody);
        return json(200,
                    R"({"login":"ivanov","email":"ivanov@example.test","subscriber":{"inn":"7712345678",)"
                    R"("kpp":"771201001","name":"ООО «Тестовая организация»"}})");
    }
    if (api == "subscriber/public/api/v3") {
        if (rest == "memberships" && method == "GET") {
            std::vector<std::string> items;
            for (const Membership& m : memberships) {
                std::string item = "{\"subscriberGid\":" + q(m.gid) + ",\"subscriberName\":" + q(m.name) +
                                   ",\"subscriberId\":" + q(m.subscriberId);
                if (!m.inn.empty())
                    item += ",\"inn\":" + q(m.inn);
                items.push_back(item + ",\"role\":\"ADMIN\"}");
            }
            return json(200, list(items, true));
        }
        if (rest == "offer" && method == "GET")
            return {200, offer, "text/plain", 0, {}};
        if (rest == "subscribers" && method == "GET")
            return subscribersQuery(query);
        if (rest == "subscribers" && method == "POST") {
            subscriberRequests.push_back(request.body);
            const JsonValue body = parseJson(request.body);
            bool known = false;
            for (const Subscriber& s : subscribers)
                known = known || s.gid == registeredGid;
            if (!known) {
                Subscriber s;
                s.gid = registeredGid;
                s.id = "5" + std::to_string(subscribers.size() + 100);
                s.inn = body.get("details").get("inn").asString();
                s.kpp = body.get("details").get("kpp").asString();
                s.nameJson = body.get("details").get("name").dump();
                subscribers.push_back(s);
            }
            return json(201, "{\"id\":\"sub-1\",\"gid\":" + q(registeredGid) + "}");
        }
        if (rest == "shared-subscribers" && method == "GET") {
            std::vector<std::string> items;
            for (const std::string& item : sharedSubscribers) {
                if (item.find("\"inn\":" + q(first(query, "inn"))) != std::string::npos)
                    items.push_back(item);
            }
            return json(200, list(items, true));
        }
        if (seg.size() == 8 && seg[4] == "subscribers" && seg[6] == "invitations")
            return invitation(method, seg[7], query);
        if (seg.size() == 8 && seg[4] == "subscribers" && seg[6] == "members" && seg[7] == "me" &&
            method == "PUT") {
            joined.push_back(seg[5]);
            memberships.push_back({seg[5], "Новый абонент", "5" + std::to_string(joined.size() + 200), ""});
            return json(200, "{}");
        }
    }
    if (api == "roaming/public/api/v3" && seg.size() == 7 && seg[4] == "subscribers" &&
        seg[6] == "contacts" && method == "GET") {
        if (seg[5] != ownBox)
            return json(403, R"({"message":"not your box"})");
        return contactsQuery(query);
    }
    if (api == "document/public/api/v3") {
        if (rest == "document-flows" && method == "GET")
            return flowsList(query);
        if (rest == "documents" && method == "POST") {
            Outgoing document;
            document.id = "out-" + std::to_string(++counter_);
            document.card = request.body;
            document.cardType = request.header("Content-Type");
            outgoing.push_back(document);
            // The sender's id comes first: only the top-level "id" is the document's.
            return json(201, "{\"sender\":{\"id\":" + q(ownBox) + "},\"id\":" + q(document.id) +
                                 ",\"status\":\"DRAFT\"}");
        }
        if (seg.size() == 7 && seg[4] == "documents") {
            const std::string& id = seg[5];
            if (seg[6] == "content" && method == "GET")
                return documentContent(id);
            if (seg[6] == "content" && method == "POST") {
                for (Outgoing& document : outgoing) {
                    if (document.id == id) {
                        if (contentUploadStatus < 200 || contentUploadStatus > 299 ||
                            contentUploadStatus == 202)
                            return json(contentUploadStatus, R"({"message":"content refused"})");
                        document.content = request.body;
                        document.contentType = request.header("Content-Type");
                        return json(contentUploadStatus, "{}");
                    }
                }
                return json(404, R"({"message":"no such document"})");
            }
            if ((seg[6] == "notification" || seg[6] == "acceptance" || seg[6] == "rejection") &&
                method == "PUT")
                return buildReply(id, seg[6], request.body);
            if (seg[6] == "universal-message" && method == "POST")
                return universalMessage(id, request.body);
        }
    }
    if (api == "document/public/api/v4" && seg.size() == 7 && seg[4] == "documents") {
        const std::string& id = seg[5];
        if (seg[6] == "signature" && method == "GET") {
            const Flow* f = flowIndex_.find(flows, id);
            if (!f || f->senderSignature.empty())
                return json(404, R"({"message":"no signature"})");
            if (f->signatureStatus != 200)
                return json(f->signatureStatus, R"({"message":"signature store busy"})");
            return json(200, "{\"value\":" + q(f->senderSignature) + "}");
        }
        if (seg[6] == "signature" && method == "PUT")
            return putSignature(id, request.body);
        if (seg[6] == "watermarked-content" && method == "GET") {
            const Flow* f = flow(id);
            if (!f)
                return json(404, R"({"message":"no such document"})");
            return {200, f->pdf, "application/pdf", 0, {}};
        }
    }
    if (api == "crpt/public/api/v3" && seg.size() >= 7 && seg[4] == "true-label" &&
        seg[5] == "title-transfers") {
        if (seg.size() == 7) {
            const auto it = titleTransfers.find(seg[6]);
            return it == titleTransfers.end() ? json(404, R"({"message":"no transfer"})")
                                              : json(200, it->second);
        }
        if (seg.size() == 8 && seg[7] == "details") {
            const auto it = transferDetails.find(seg[6]);
            return it == transferDetails.end() ? json(404, R"({"message":"no details"})")
                                               : json(200, it->second);
        }
    }
    if (api == "transedm/public/api/v1")
        return waybillRoute(method, seg, query, request);
    return json(404, R"({"message":"no such route"})");
}

PlatformaStandin::Reply PlatformaStandin::flowsList(const Query& query) {
    std::vector<std::string> items;
    const std::string id = first(query, "id");
    if (query.count("id")) {
        for (const Flow& f : flows) {
            if (f.id == id)
                items.push_back(flowJson(f));
        }
        return json(200, list(items, flowsInData));
    }
    const std::string recipient = first(query, "recipient_id");
    const std::string after = first(query, "created_after");
    const std::string before = first(query, "created_before");
    const int page = std::atoi(first(query, "page").c_str());
    int size = std::atoi(first(query, "page_size").c_str());
    if (size <= 0)
        size = 50;
    std::vector<const Flow*> chosen;
    for (const Flow& f : flows) {
        if (!recipient.empty() && f.recipient != recipient)
            continue;
        if ((!after.empty() && f.created < after) || (!before.empty() && f.created > before))
            continue;
        chosen.push_back(&f);
    }
    for (size_t i = static_cast<size_t>(page) * size;
         i < chosen.size() && i < static_cast<size_t>(page + 1) * size; ++i)
        items.push_back(flowJson(*chosen[i]));
    return json(200, list(items, flowsInData, "content"));
}

PlatformaStandin::Reply PlatformaStandin::documentContent(const std::string& id) {
    if (const Flow* f = flowIndex_.find(flows, id))
        return {200, f->content, "application/octet-stream", 0, {}};
    if (const Slave* s = slave(id))
        return {200, s->content, "application/xml", 0, {}};
    for (const Outgoing& document : outgoing) {
        if (document.id == id)
            return {200, document.content, "application/octet-stream", 0, {}};
    }
    return json(404, R"({"message":"no such document"})");
}

PlatformaStandin::Reply PlatformaStandin::putSignature(const std::string& id, const std::string& body) {
    const std::string value = parseJson(body).get("value").asString();
    if (value.empty())
        return json(400, R"({"message":"no signature value"})");
    Flow* owner = nullptr;
    if (Slave* s = slave(id, &owner)) {
        if (!s->signature.empty())
            return json(409, R"({"message":"already signed"})");
        s->signature = value;
        const std::string type = s->type;
        if (startsWith(type, "DP_PRANNUL") || type == "CANCELLATION") {
            // Our signature on the offer agrees to the cancellation.
            s->status = "ACCEPTED";
            owner->status = "CANCELLED";
            return json(200, "{}");
        }
        s->status = "SIGNED";
        if (startsWith(type, "ON_NSCHFDOPPOK")) {
            owner->status = "ACCEPTED";
        } else if (startsWith(type, "DP_UVUTOCH")) {
            if (Slave* offer = s->refersTo.empty() ? nullptr : slave(s->refersTo)) {
                offer->status = "REJECTED";
                owner->status = owner->statusBeforeOffer.empty() ? "DELIVERED" : owner->statusBeforeOffer;
            } else {
                owner->status = "REJECTED";
            }
        }
        return json(200, "{}");
    }
    if (Flow* f = flow(id)) {
        if (!f->signature.empty())
            return json(409, R"({"message":"already signed"})");
        f->signature = value;
        if (f->type == "UNFORMALIZED")
            f->status = "ACCEPTED";
        return json(200, "{}");
    }
    for (Outgoing& document : outgoing) {
        if (document.id == id) {
            if (!document.signature.empty())
                return json(409, R"({"message":"already signed"})");
            document.signature = value;
            return json(200, "{}");
        }
    }
    return json(404, R"({"message":"no such document"})");
}

PlatformaStandin::Reply PlatformaStandin::buildReply(const std::string& id, const std::string& kind,
                                                     const std::string& body) {
    Flow* owner = flow(id);
    std::string refersTo;
    if (!owner) {
        if (!slave(id, &owner))
            return json(404, R"({"message":"no such document"})");
        refersTo = id;
    }
    Slave reply;
    reply.id = "r-" + std::to_string(++counter_);
    reply.type = kind == "notification" ? "DP_IZVPOL"
                 : kind == "acceptance" ? "ON_NSCHFDOPPOK"
                                        : "DP_UVUTOCH";
    reply.sender = ownBox;
    reply.body = body;
    reply.refersTo = refersTo;
    reply.content = replyXml(reply.type, reply.id, id);
    owner->slaves.push_back(reply);
    return json(kind == "acceptance" ? 201 : 200, "{\"id\":" + q(reply.id) + ",\"status\":\"NEW\"}");
}

PlatformaStandin::Reply PlatformaStandin::universalMessage(const std::string& id, const std::string& body) {
    universalMessages.push_back(body);
    const std::string word = parseJson(body).get("status").asString();
    const auto it = universalMessageStatus.find(word);
    const int status = it == universalMessageStatus.end() ? 200 : it->second;
    if (status < 200 || status > 299)
        return json(status, R"({"message":"universal message refused"})");
    Flow* owner = nullptr;
    if (Slave* offer = slave(id, &owner)) {
        offer->status = "REJECTED";
        owner->status = owner->statusBeforeOffer.empty() ? "DELIVERED" : owner->statusBeforeOffer;
    } else if (Flow* f = flow(id); f && word != "ACK") {
        f->status = "REJECTED";
    }
    return json(status, "{}");
}

PlatformaStandin::Reply PlatformaStandin::subscribersQuery(const Query& query) {
    const std::vector<std::string> gids = all(query, "gid");
    const std::vector<std::string> ids = all(query, "id");
    const std::string inn = first(query, "inn");
    std::vector<std::string> items;
    for (const Subscriber& s : subscribers) {
        const bool wanted = (!gids.empty() && std::find(gids.begin(), gids.end(), s.gid) != gids.end()) ||
                            (!ids.empty() && std::find(ids.begin(), ids.end(), s.id) != ids.end()) ||
                            (!inn.empty() && s.inn == inn);
        if (!wanted)
            continue;
        items.push_back("{\"id\":" + q(s.id) + ",\"gid\":" + q(s.gid) + ",\"details\":{\"inn\":" + q(s.inn) +
                        ",\"kpp\":" + q(s.kpp) + ",\"ogrn\":" + q(s.ogrn) + ",\"name\":" + s.nameJson +
                        ",\"demo\":" + (s.demo ? "true" : "false") + "}}");
    }
    return json(200, list(items, true));
}

PlatformaStandin::Reply PlatformaStandin::contactsQuery(const Query& query) {
    auto item = [](const Contact& c) {
        std::string parties;
        for (const std::string& p : c.parties)
            parties += (parties.empty() ? "" : ",") + q(p);
        return "{\"parties\":[" + parties + "],\"state\":{\"status\":" + q(c.status) +
               ",\"fromParty\":" + q(c.fromParty) + "}}";
    };
    std::vector<std::string> items;
    if (query.count("gids")) {
        std::vector<std::string> gids;
        const std::string text = first(query, "gids");
        for (size_t i = 0; i <= text.size();) {
            const size_t comma = std::min(text.find(',', i), text.size());
            gids.push_back(text.substr(i, comma - i));
            i = comma + 1;
        }
        for (const Contact& c : contacts) {
            for (const std::string& p : c.parties) {
                if (p != ownBox && std::find(gids.begin(), gids.end(), p) != gids.end()) {
                    items.push_back(item(c));
                    break;
                }
            }
        }
        return json(200, list(items, true));
    }
    const size_t offset = static_cast<size_t>(std::atoi(first(query, "offset").c_str()));
    size_t limit = static_cast<size_t>(std::atoi(first(query, "limit").c_str()));
    if (limit == 0)
        limit = 1000;
    for (size_t i = offset; i < contacts.size() && i < offset + limit; ++i)
        items.push_back(item(contacts[i]));
    return json(200, list(items, true));
}

PlatformaStandin::Reply PlatformaStandin::invitation(const std::string& method, const std::string& gid,
                                                     const Query& query) {
    if (method == "GET") {
        const auto it = invitations.find(gid);
        return json(200, list(it == invitations.end() ? std::vector<std::string>{} : it->second, true));
    }
    if (method != "PUT")
        return json(405, "{}");
    Contact* found = nullptr;
    for (Contact& c : contacts) {
        if (std::find(c.parties.begin(), c.parties.end(), gid) != c.parties.end())
            found = &c;
    }
    const std::string type = first(query, "type");
    if (type == "BREAK") {
        if (found)
            found->status = "BROKEN";
        else
            contacts.push_back({{ownBox, gid}, "BROKEN", ownBox});
        return json(200, "{}");
    }
    if (type != "REQUEST")
        return json(400, R"({"message":"unknown type"})");
    if (found && found->status == "AWAIT_APPROVAL" && found->fromParty == ownBox) {
        found->status = "ESTABLISHED";
    } else if (found) {
        found->status = "AWAIT_APPROVAL";
        found->fromParty = gid;
    } else {
        contacts.push_back({{ownBox, gid}, "AWAIT_APPROVAL", gid});
    }
    invitations[gid].push_back(
        "{\"type\":\"REQUEST\",\"status\":\"SENT\",\"created\":" + q(formatIsoUtc(now())) + "}");
    return json(200, "{}");
}

PlatformaStandin::Reply PlatformaStandin::waybillRoute(const std::string& method,
                                                       const std::vector<std::string>& seg,
                                                       const Query& query, const Request& request) {
    std::string number;
    for (const Membership& m : memberships) {
        if (m.gid == ownBox)
            number = m.subscriberId;
    }
    auto find = [this](const std::string& id) -> Waybill* {
        for (Waybill& w : waybills) {
            if (w.id == id)
                return &w;
        }
        return nullptr;
    };
    if (seg.size() == 5 && seg[4] == "etrns" && method == "GET") {
        if (first(query, "subscriber-id") != number || first(query, "consignee-id") != number)
            return json(403, R"({"message":"not your subscriber"})");
        size_t start = 0;
        const std::string from = first(query, "from-id");
        if (!from.empty()) {
            for (size_t i = 0; i < waybills.size(); ++i) {
                if (waybills[i].id == from)
                    start = i + 1;
            }
        }
        std::vector<std::string> items;
        for (size_t i = start; i < waybills.size() && items.size() < 100; ++i)
            items.push_back(waybills[i].json);
        return json(200, list(items, waybillsInContent, "content"));
    }
    if (seg.size() == 6 && seg[4] == "etrns" && method == "GET") {
        const Waybill* w = find(seg[5]);
        return w ? Reply{200, w->pdf, "application/pdf", 0, {}} : json(404, R"({"message":"no waybill"})");
    }
    if (seg.size() >= 8 && seg[4] == "etrns" && seg[6] == "documents" && seg[7] == "1110341v5.01" &&
        method == "PUT") {
        Waybill* w = find(seg[5]);
        if (!w)
            return json(404, R"({"message":"no waybill"})");
        if (seg.size() == 9 && seg[8] == "signature") {
            if (w->title.empty())
                return json(400, R"({"message":"nothing to sign"})");
            w->signature = request.body;
            return json(200, "{}");
        }
        if (!w->titleData.empty())
            return json(409, R"({"message":"title exists"})");
        w->titleData = request.body;
        w->title = replyXml("ON_TRNACLGROT", w->id, w->id);
        return json(200, "{}");
    }
    if (seg.size() == 7 && seg[4] == "etrns" && seg[6] == "actions" && method == "GET") {
        const Waybill* w = find(seg[5]);
        if (!w)
            return json(404, R"({"message":"no waybill"})");
        std::vector<std::string> items{R"({"type":"ViewDocument","knd":"1110341"})"};
        if (!w->titleData.empty() && w->signingOffered)
            items.push_back("{\"type\":\"SignDocument\",\"knd\":\"1110341\",\"subscriberId\":" + q(number) +
                            ",\"docHref\":\"/transedm/public/api/v1/documents/etd-" + w->id + "\"}");
        return json(200, list(items, false));
    }
    if (seg.size() == 7 && seg[4] == "documents" && seg[6] == "content" && method == "GET") {
        const std::string id = startsWith(seg[5], "etd-") ? seg[5].substr(4) : std::string();
        const Waybill* w = find(id);
        if (!w || w->title.empty())
            return json(404, R"({"message":"no document"})");
        return {200, w->title, "application/xml", 0, {}};
    }
    return json(404, R"({"message":"no such route"})");
}

} // namespace edo::testing
