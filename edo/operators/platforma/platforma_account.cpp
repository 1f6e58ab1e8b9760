// Who we are at the service: the own box and its name, the organisation's
// INN and KPP from the profile, our subscriber number, and the requisites
// of other subscribers, fetched in batches and kept for the operator's life.
#include <algorithm>

#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Learns our own identity from the service and writes it into the shared settings, and resolves
// other subscribers by key. The box comes first: ownSubscriberGid() picks it from the memberships,
// and a box id already in the settings ends that search without a request. checkAccount() then
// reads the profile, which falls back to looking up our own box in the subscriber directory.
// lookupSubscriber() and subscriberNumber() answer from their caches when they can. Several
// helpers neither clear the status nor report an undecided box, so callers have to do both.
const char* const kMemberships = "/subscriber/public/api/v3/memberships?user-id=me";
const char* const kSubscribers = "/subscriber/public/api/v3/subscribers";
// Must stay in step with the page_size=50 written into the query below. With a larger batch, one
// page could no longer hold an answer for every key asked. For example, 120 keys make three
// requests of 50, 50 and 20.
constexpr size_t kLookupBatch = 50;

} // namespace

// Needs a stored session: sessionValid() looks at the session token, so a token pasted into the
// settings counts only after login() has accepted it. The box is learnt before the profile because
// the profile's fallback searches by box id.
void PlatformaEdoOperator::checkAccount(OpStatus& status) {
    status.clear();
    if (!sessionValid()) {
        setStatus(status, CodeSessionExpired, "Нет активной сессии с Платформой ЭДО.", "");
        return;
    }
    if (!transportAllowed(status))
        return;
    ownSubscriberGid(status);
    // Takes the INN out of the box id when the settings have none, so that it is known even if the
    // profile request fails. A profile that carries an INN still replaces it.
    if (!settings->boxId.empty() && settings->inn.empty()) {
        const std::string inn = partyFromBoxId(settings->boxId).inn;
        if (!inn.empty())
            settings->inn = inn;
    }
    // A separate status keeps an error from the box step from being overwritten; the profile's
    // error is passed on only when the box step succeeded.
    OpStatus profile;
    readProfile(profile);
    if (status.code == 0 && profile.code != 0)
        status = profile;
}

// Leaves the status untouched when the box is already known, so it must arrive cleared. It can
// also return with no error and no box, and callers test settings->boxId for that case.
void PlatformaEdoOperator::ownSubscriberGid(OpStatus& status) {
    if (!settings->boxId.empty())
        return;
    const net::Response reply = client()->get(apiPath(kMemberships), headers("application/json"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Не удалось определить GID абонента.",
                  httpResultTextWithError(reply));
        return;
    }
    const std::vector<Membership> memberships = readMemberships(reply.body);
    // With the organisation's INN known, only its own box will do.
    const Membership* chosen = chooseMembership(memberships, settings->inn);
    // With an INN in the settings, a missing match is an error, and the detail lists the boxes the
    // account does have, separated by commas. Without an INN nothing is reported here, and the box
    // simply stays unknown.
    if (!chosen) {
        if (!settings->inn.empty()) {
            std::string listed;
            for (const Membership& membership : memberships)
                listed += (listed.empty() ? "" : ", ") + membership.gid + " (ИНН " + membership.inn + ")";
            setStatus(status, CodeNotOffered,
                      "У учётной записи Платформы ЭДО нет ящика организации с ИНН " + settings->inn +
                          ". Проверьте ИНН в настройках или подключите ящик организации в кабинете.",
                      listed);
        }
        return;
    }
    settings->boxId = chosen->gid;
    // The membership's name replaces a name already in the settings, whereas readProfile() only
    // fills an empty one.
    if (!chosen->name.empty())
        settings->subscriber = chosen->name;
}

// For callers that cannot go on without a box: it turns the "no error, no box" outcome into an
// error. A code left in the status by an earlier step would make it return false even with a known
// box.
bool PlatformaEdoOperator::requireOwnBox(OpStatus& status) {
    ownSubscriberGid(status);
    if (status.code != 0)
        return false;
    if (settings->boxId.empty()) {
        setStatus(status, CodeConnectionFailed, "Не удалось определить GID абонента.",
                  "в ответе memberships нет ящика");
        return false;
    }
    return true;
}

// Tries the profile request first and the directory entry of our own box second; the error is set
// only if neither gives an answer. A profile answered with 200 counts as success even when it
// names no INN.
void PlatformaEdoOperator::readProfile(OpStatus& status) {
    const net::Response reply =
        client()->get(apiPath("/security/public/api/v3/users/me"), headers("application/json"));
    if (reply.status == 200) {
        const std::string& body = reply.body;
        // Looks in the whole answer, then in its "subscriber" object, then in "organization", and
        // stops at the first place with an INN. A KPP or name met earlier is kept, though a later
        // KPP replaces an earlier one.
        for (const std::string& place :
             {body, jsonFindObject(body, "subscriber"), jsonFindObject(body, "organization")}) {
            if (place.empty())
                continue;
            const std::string inn = jsonFindString(place, "inn");
            const std::string kpp = jsonFindString(place, "kpp");
            const std::string name = jsonFindString(place, "name");
            if (!inn.empty())
                settings->inn = inn;
            if (!kpp.empty())
                settings->kpp = kpp;
            if (!name.empty() && settings->subscriber.empty())
                settings->subscriber = name;
            // Tested after the KPP and the name have been taken, so that all three values of the
            // place that has the INN are used.
            if (!inn.empty())
                break;
        }
        return;
    }
    // Reached when the profile request did not return 200. Empty directory fields do not erase
    // known values, and finding the entry at all is enough for success.
    if (!settings->boxId.empty()) {
        const std::map<std::string, PartyInfo> found = lookupSubscriber({settings->boxId}, "gid");
        if (const auto it = found.find(settings->boxId); it != found.end()) {
            if (!it->second.inn.empty())
                settings->inn = it->second.inn;
            if (!it->second.kpp.empty())
                settings->kpp = it->second.kpp;
            if (settings->subscriber.empty())
                settings->subscriber = it->second.name;
            return;
        }
    }
    setStatus(status, CodeConnectionFailed, "Не удалось получить профиль учётной записи.",
              httpResultTextWithError(reply));
}

// The kind serves as both the query parameter and the cache prefix: kind "gid" with key "X" is
// cached as "gid:X", so equal ids of different kinds do not mix. Failures are not reported; keys
// that could not be resolved are just absent from the map.
std::map<std::string, PartyInfo> PlatformaEdoOperator::lookupSubscriber(const std::vector<std::string>& keys,
                                                                        const std::string& kind) {
    std::map<std::string, PartyInfo> result;
    std::vector<std::string> wanted;
    for (const std::string& key : keys) {
        if (key.empty() || result.count(key))
            continue;
        // Cached keys go straight to the result, and the rest are queued once each, so a repeated
        // key takes no second place in a batch.
        if (const auto cached = subscriberCache.find(kind + ":" + key); cached != subscriberCache.end())
            result[key] = cached->second;
        else if (std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            wanted.push_back(key);
    }
    if (wanted.empty())
        return result;
    // A refused transport is not passed on: the caller gets what the cache held.
    OpStatus ignored;
    if (!transportAllowed(ignored))
        return result;
    const auto http = client();
    for (size_t start = 0; start < wanted.size(); start += kLookupBatch) {
        std::string query = "?page_size=50";
        for (size_t i = start; i < wanted.size() && i < start + kLookupBatch; ++i)
            query += "&" + kind + "=" + urlEncode(wanted[i]);
        const net::Response reply = http->get(apiPath(kSubscribers + query), headers("application/json"));
        if (reply.status != 200)
            break; // the rest is asked again by the next call
        for (const std::string& item : jsonArrayItems(reply.body)) {
            PartyInfo party = readSubscriberParty(item);
            // Entries asked for by "id" are filed under that id, any other kind under the party's
            // edoId. The key must equal what the caller asked with, or neither the cache nor the
            // caller's search will find the entry.
            const std::string key = kind == "id" ? jsonMemberText(item, "id") : party.edoId;
            if (key.empty())
                continue;
            // The cache gets its copy before the party is moved into the result; the other way
            // round would cache an emptied entry.
            subscriberCache[kind + ":" + key] = party;
            result[key] = std::move(party);
        }
    }
    return result;
}

// Goes from the cache to the memberships and then to a directory search by box id, stopping at the
// first number found. Only a non-empty number ends the search, so after a failure the next call
// asks again.
std::string PlatformaEdoOperator::subscriberNumber(OpStatus& status) {
    status.clear();
    if (!subscriberNumberCache.empty())
        return subscriberNumberCache;
    const auto http = client();
    const net::Response memberships = http->get(apiPath(kMemberships), headers("application/json"));
    if (memberships.status == 200) {
        for (const std::string& item : jsonArrayItems(memberships.body)) {
            const std::string gid = jsonMemberText(item, "subscriberGid");
            // Skips a membership only when both box ids are known and differ. An entry without a
            // box id is accepted, and so is any entry while our own box is unknown.
            if (!settings->boxId.empty() && !gid.empty() && gid != settings->boxId)
                continue;
            subscriberNumberCache = jsonMemberText(item, "subscriberId");
            if (!subscriberNumberCache.empty())
                break;
        }
        if (subscriberNumberCache.empty())
            subscriberNumberCache = jsonFindString(memberships.body, "subscriberId");
    }
    if (subscriberNumberCache.empty()) {
        // Errors of this second attempt stay in a local status. What counts is whether a number
        // was found, and the final error quotes the memberships answer.
        OpStatus learnt;
        ownSubscriberGid(learnt);
        std::string box;
        if (!settings->boxId.empty() && platformaPathId(settings->boxId, box, learnt)) {
            const net::Response reply =
                http->get(apiPath(std::string(kSubscribers) + "?gid=" + box), headers("application/json"));
            if (reply.status == 200) {
                for (const std::string& item : jsonArrayItems(reply.body)) {
                    const std::string gid = jsonMemberText(item, "gid");
                    // The first entry that names our box, or names none, ends the search even if
                    // its id is empty; the check below then reports the failure.
                    if (gid == settings->boxId || gid.empty()) {
                        subscriberNumberCache = jsonMemberText(item, "id");
                        break;
                    }
                }
            }
        }
    }
    if (subscriberNumberCache.empty())
        setStatus(status, CodeConnectionFailed, "Не удалось определить номер абонента Платформы.",
                  httpResultTextWithError(memberships));
    return subscriberNumberCache;
}

} // namespace edo
