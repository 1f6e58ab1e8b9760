/*
 * Plays a stateful JSON-RPC document service for tests, along with builders for the JSON it
 * returns. A request to the sign-in or service address enters handle(), which parses and logs it
 * and passes it to answer() for the checks and the method's reply. Both run under mutex_ over the
 * one state_, which tests fill beforehand and which calls such as performing an action or writing
 * a document change. A client must sign in first, by password or certificate, and send the session
 * it got with later calls. The builders in namespace saby make documents, events, stages and times
 * in the shapes that answer() and feedPage() read.
 */
#include "tests/standins/saby/saby_standin.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "edo/core/text.h"

namespace edo::testing {

namespace {

const char kAuthPath[] = "/auth/service/";
const char kServicePath[] = "/service/";
// Compared as a whole string in answer(), so a different case, spacing or charset spelling gets
// 415.
const char kContentType[] = "application/json-rpc; charset=utf-8";

// These two methods are served at the sign-in address and need no session; the rest use the
// service address and must carry one.
bool isLoginMethod(const std::string& method) {
    return method == "СБИС.Аутентифицировать" || method == "СБИС.АутентифицироватьПоСертификату";
}

// "DD.MM.YYYY HH.MM.SS" in Moscow time, or a bare date at midnight UTC.
int64_t sabyMoment(const std::string& text) {
    // For example "01.03.2024 12.30.00" fills six fields and becomes 09:30:00 UTC, while
    // "01.03.2024" fills three and stays 00:00:00 UTC. Fewer than three numbers give 0, which
    // callers treat as "no time".
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    const int read = std::sscanf(text.c_str(), "%d.%d.%d %d.%d.%d", &d, &m, &y, &hh, &mm, &ss);
    if (read < 3)
        return 0;
    std::tm parts{};
    parts.tm_mday = d;
    parts.tm_mon = m - 1;
    parts.tm_year = y - 1900;
    parts.tm_hour = hh;
    parts.tm_min = mm;
    parts.tm_sec = ss;
    // timegm() reads the fields as UTC whatever the host's time zone is; the three Moscow hours,
    // 10800 seconds, come off afterwards and only for a full date and time.
    const int64_t moment = static_cast<int64_t>(timegm(&parts));
    return read == 6 ? moment - 10800 : moment;
}

// Only the first event dates an entry. An entry without events, or with an unreadable time, gives
// 0 and so is not cut off by either bound of feedPage().
int64_t entryTime(const JsonValue& entry) {
    const JsonValue& events = entry.get("Событие");
    return events.size() > 0 ? sabyMoment(events.at(0).get("ДатаВремя").asString()) : 0;
}

bool entryHasEvent(const JsonValue& entry, const std::string& eventId) {
    for (const JsonValue& event : entry.get("Событие").items()) {
        if (event.get("Идентификатор").asString() == eventId)
            return true;
    }
    return false;
}

// The id is fixed at 0 because handle() accepts no other id in a request.
std::string success(const JsonValue& result) {
    JsonValue reply = JsonValue::object();
    reply.set("jsonrpc", "2.0");
    reply.set("result", result);
    reply.set("id", 0);
    return reply.dump();
}

// The one stage or action of a performed document: an array's first element or the object itself.
const JsonValue& single(const JsonValue& value) {
    // Lets a client send a stage or an action either as a bare object or wrapped in an array;
    // elements after the first are ignored.
    return value.isArray() ? value.at(0) : value;
}

bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, which certificateLogin() treats as a failed
// encryption.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// Without a CA the certificate paths are empty and origin() names plain http. The handler keeps
// `this`, so the object must stay at its address while the server can call it.
SabyStandin::SabyStandin(const TestCa* ca, const std::string& basePath)
    : server_(ca ? ca->serverCertPath : std::string(), ca ? ca->serverKeyPath : std::string()), tls_(ca),
      basePath_(basePath) {
    auto handler = [this](const EdoLiteStandin::Request& request) { return handle(request); };
    server_.setHandler(basePath_ + kAuthPath, handler);
    server_.setHandler(basePath_ + kServicePath, handler);
}

std::string SabyStandin::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// The path is used as given, without the base path, and the returned link can go straight into
// attachment(). Such downloads are answered by a fixed reply and do not pass through handle(), so
// they add nothing to calls().
std::string SabyStandin::putFile(const std::string& path, const std::string& bytes) {
    server_.setReply(path, {200, bytes, "application/octet-stream"});
    return origin() + path;
}

// Replies queue up per method, and a second fail() for the same method adds to the end. Each is
// used once; when the queue is empty the state answers again.
void SabyStandin::fail(const std::string& method, std::vector<Reply> replies) {
    edit([&](State& s) {
        for (Reply& reply : replies)
            s.faults[method].push_back(std::move(reply));
    });
}

// Stored by its own identifier, so setting the same one again replaces the document. It does not
// appear in the feed until addToFeed() or a performed action puts an entry there.
void SabyStandin::setDocument(const JsonValue& document) {
    edit([&](State& s) { s.documents[document.get("Идентификатор").asString()] = document; });
}

// Entries are served in the order they were added, so add them oldest first: feedPage() stops at
// the first one that is too late instead of sorting.
void SabyStandin::addToFeed(const JsonValue& document) {
    edit([&](State& s) { s.feed.push_back(document); });
}

// From here service calls get 401 until the client signs in again. The counter is not reset, so a
// numbered session gets a new name: after "sess-1" comes "sess-2".
void SabyStandin::expireSessions() {
    edit([](State& s) { s.sessions.clear(); });
}

// Returns a copy made under the lock, so a test can go through it while further requests arrive.
std::vector<SabyStandin::Call> SabyStandin::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.calls;
}

std::vector<SabyStandin::Call> SabyStandin::callsOf(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> found;
    for (const Call& call : state_.calls) {
        if (call.method == method)
            found.push_back(call);
    }
    return found;
}

// Requests are logged twice, parsed in state_ and raw in the server, so both logs are emptied.
void SabyStandin::clearCalls() {
    edit([](State& s) { s.calls.clear(); });
    server_.clearRequests();
}

// An empty argument leaves its member out altogether instead of writing an empty string. The class
// id goes one level deeper, as error.data.classid.
std::string SabyStandin::errorBody(const std::string& message, const std::string& details,
                                   const std::string& classId) {
    JsonValue error = JsonValue::object();
    error.set("code", -32000);
    if (!message.empty())
        error.set("message", message);
    if (!details.empty())
        error.set("details", details);
    if (!classId.empty()) {
        JsonValue data = JsonValue::object();
        data.set("classid", classId);
        error.set("data", std::move(data));
    }
    JsonValue reply = JsonValue::object();
    reply.set("jsonrpc", "2.0");
    reply.set("error", std::move(error));
    reply.set("id", 0);
    return reply.dump();
}

SabyStandin::Reply SabyStandin::handle(const EdoLiteStandin::Request& request) {
    Call call;
    call.endpoint = request.path;
    call.query = request.query;
    call.body = request.body;
    call.contentType = request.header("Content-Type");
    call.accept = request.header("Accept");
    // The presence of the header is kept apart from its value, so a test can tell an empty session
    // from none. If the header is repeated, the last value counts.
    for (const auto& [name, value] : request.headers) {
        if (name == "X-SBISSessionID") {
            call.hasSession = true;
            call.session = value;
        }
    }
    const JsonValue envelope = parseJson(request.body);
    const auto& members = envelope.members();
    // Stricter than JSON needs: exactly four members in the order jsonrpc, method, params, id,
    // with id 0. The last seven bytes must be "id":0} as written, so a space after the colon or a
    // trailing newline also fails. The size test comes before the indexing and must stay there.
    call.envelopeOk =
        envelope.isObject() && members.size() == 4 && members[0].key == "jsonrpc" &&
        members[0].value.isString() && members[0].value.text == "2.0" && members[1].key == "method" &&
        members[1].value.isString() && members[2].key == "params" && members[2].value.isObject() &&
        members[3].key == "id" && members[3].value.isNumber() && members[3].value.number == 0 &&
        request.body.size() >= 7 && request.body.compare(request.body.size() - 7, 7, "\"id\":0}") == 0;
    call.method = envelope.get("method").asString();
    call.params = envelope.get("params");
    // Parsing is done before the lock. Logging and answering share one lock, so the log has the
    // order in which calls were answered, and a call that is then rejected is logged too.
    std::lock_guard<std::mutex> lock(mutex_);
    state_.calls.push_back(call);
    return answer(call);
}

// Runs with mutex_ already held, like the rest of the answering code; locking it again here would
// deadlock.
std::string SabyStandin::newSession() {
    std::string session = state_.sessionText;
    if (session.empty())
        session = "sess-" + std::to_string(++state_.issued);
    // The text handed out may end in NUL, CR or LF, but only the trimmed form is valid. With
    // session text "abc\r\n" the set holds "abc", the client receives "abc\r\n" plus the tail, and
    // it must send back just "abc".
    std::string valid = session;
    while (!valid.empty() && (valid.back() == '\0' || valid.back() == '\r' || valid.back() == '\n'))
        valid.pop_back();
    state_.sessions.insert(valid);
    return session + state_.sessionTail;
}

// The checks run in a fixed order: envelope 400, content type 415, address 404, scripted fault,
// session 401, then the method. The first that applies decides the answer.
SabyStandin::Reply SabyStandin::answer(Call& call) {
    if (!call.envelopeOk)
        return {400, errorBody("Неверный запрос JSON-RPC.")};
    if (call.contentType != kContentType)
        return {415, errorBody("Неверный тип содержимого: " + call.contentType)};
    const bool login = isLoginMethod(call.method);
    // A service call needs the query to be exactly "srv=1"; for sign-in the query is not looked
    // at.
    if (login ? call.endpoint != basePath_ + kAuthPath
              : (call.endpoint != basePath_ + kServicePath || call.query != "srv=1"))
        return {404, errorBody("Метод " + call.method + " на этом адресе не обслуживается.")};
    // Faults come after the format checks, so a malformed call does not use one up, and before the
    // session check, so a scripted reply reaches even a client whose session has expired.
    if (auto fault = state_.faults.find(call.method);
        fault != state_.faults.end() && !fault->second.empty()) {
        Reply reply = fault->second.front();
        fault->second.pop_front();
        return reply;
    }
    if (!login && (!call.hasSession || !state_.sessions.count(call.session)))
        return {401, "Unauthorized", "text/plain"};
    const JsonValue& params = call.params;
    const std::string& method = call.method;

    if (method == "СБИС.Аутентифицировать") {
        // While a class id is set here, password sign-in stops before the credentials are
        // compared. Certificate sign-in is not affected.
        if (!state_.smsClassId.empty())
            return {500, errorBody("", "Требуется подтверждение входа кодом из SMS.", state_.smsClassId)};
        const JsonValue& credentials = params.get("Параметр");
        if (credentials.get("Логин").asString() != state_.login ||
            credentials.get("Пароль").asString() != state_.password)
            return {500,
                    errorBody("Неверный логин или пароль.", "", "{00000000-0000-0000-0000-1fa000001001}")};
        return {200, success(newSession())};
    }
    if (method == "СБИС.АутентифицироватьПоСертификату")
        return certificateLogin(params);
    if (method == "СБИС.СписокИзменений")
        return feedPage(params.get("Фильтр"));
    if (method == "СБИС.ПрочитатьДокумент") {
        const std::string id = params.get("Документ").get("Идентификатор").asString();
        const auto found = state_.documents.find(id);
        if (found == state_.documents.end())
            return {500, errorBody("Документ не найден.", id)};
        return {200, success(found->second)};
    }
    if (method == "СБИС.СписокСлужебныхЭтапов") {
        const std::string id = params.get("Фильтр").get("ИдентификаторДокумента").asString();
        JsonValue document = JsonValue::object();
        document.set("Идентификатор", id);
        // An unknown document is not an error here: the reply still lists it, with an empty array
        // of stages.
        const auto stages = state_.serviceStages.find(id);
        document.set("Этап", stages != state_.serviceStages.end() ? stages->second : JsonValue::array());
        JsonValue list = JsonValue::array();
        list.push(std::move(document));
        JsonValue result = JsonValue::object();
        result.set("Документ", std::move(list));
        return {200, success(result)};
    }
    if (method == "СБИС.ПодготовитьДействие") {
        const JsonValue& document = params.get("Документ");
        // Prepared answers are keyed by document and action, so document "d1" with action
        // "Подписать" is looked up as "d1|Подписать". Only the first action of the first stage
        // counts.
        const std::string key =
            document.get("Идентификатор").asString() + "|" +
            single(single(document.get("Этап")).get("Действие")).get("Название").asString();
        const auto found = state_.prepared.find(key);
        if (found == state_.prepared.end())
            return {500, errorBody("Действие недоступно.", key)};
        return {200, success(found->second)};
    }
    if (method == "СБИС.ВыполнитьДействие") {
        const JsonValue& document = params.get("Документ");
        // Recorded before any lookup, so a test sees the action even when the document is unknown.
        // The reply is a success in that case too.
        state_.performed.push_back(document);
        const std::string id = document.get("Идентификатор").asString();
        const std::string action =
            single(single(document.get("Этап")).get("Действие")).get("Название").asString();
        const auto after = state_.stateAfter.find(action);
        // The state moves on only if the document is stored and stateAfter names a state for this
        // action; otherwise nothing changes and no feed entry is made.
        if (auto found = state_.documents.find(id);
            found != state_.documents.end() && after != state_.stateAfter.end()) {
            JsonValue& stored = found->second;
            JsonValue state = JsonValue::object();
            state.set("Название", after->second);
            stored.set("Состояние", std::move(state));
            // With its stages emptied, the stored document offers no further action when it is
            // read again.
            stored.set("Этап", JsonValue::array());
            // The change shows in the feed as a new event of the document.
            JsonValue change = stored;
            // Events are replaced only in the copy meant for the feed, so the new entry carries
            // this one event while the stored document keeps its earlier ones.
            JsonValue events = JsonValue::array();
            JsonValue event = JsonValue::object();
            event.set("Идентификатор", "ev-done-" + std::to_string(++state_.feedEvents));
            // The time is the real clock, so a feed request whose upper bound lies in the past
            // does not return this entry.
            event.set("ДатаВремя", saby::sabyTime(std::time(nullptr)));
            event.set("Вложение", JsonValue::array());
            events.push(std::move(event));
            change.set("Событие", std::move(events));
            state_.feed.push_back(std::move(change));
        }
        JsonValue result = JsonValue::object();
        result.set("Идентификатор", id);
        return {200, success(result)};
    }
    if (method == "СБИС.ЗаписатьДокумент") {
        JsonValue document = params.get("Документ");
        // Kept as the client sent it, before the direction and the draft state are added to the
        // stored copy. Writing the same identifier again replaces the stored document but adds
        // another record here.
        state_.written.push_back(document);
        const std::string id = document.get("Идентификатор").asString();
        document.set("Направление", "Исходящий");
        JsonValue state = JsonValue::object();
        state.set("Название", "Черновик");
        document.set("Состояние", std::move(state));
        state_.documents[id] = document;
        JsonValue result = JsonValue::object();
        result.set("Идентификатор", id);
        return {200, success(result)};
    }
    if (method == "СБИС.СписокИзмененийПриглашений") {
        // The flag picks between two result shapes: the bare value, or the same value wrapped in a
        // named member.
        if (!state_.documentedShapes)
            return {200, success(state_.invitations)};
        JsonValue result = JsonValue::object();
        result.set("СписокПриглашений", state_.invitations);
        return {200, success(result)};
    }
    if (method == "СБИС.ИнформацияОКонтрагенте") {
        const JsonValue& participant = params.get("Участник");
        std::string inn = participant.get("СвЮЛ").get("ИНН").asString();
        // The organisation form is tried first and the individual form second; both look in the
        // same map by INN.
        if (inn.empty())
            inn = participant.get("СвФЛ").get("ИНН").asString();
        const auto found = state_.counterparties.find(inn);
        if (found == state_.counterparties.end())
            return {500, errorBody("Контрагент не найден.", inn)};
        return {200, success(found->second)};
    }
    if (method == "СБИС.ОтправитьПриглашение") {
        state_.invited.push_back(params.get("Приглашение"));
        return {200, success(JsonValue(true))};
    }
    if (method == "СБИС.ИнформацияОТекущемПользователе") {
        if (!state_.documentedShapes)
            return {200, success(state_.currentUser)};
        // The parameter is demanded only in the documented shape; its contents are not read.
        if (!params.get("Параметр").isObject())
            return {500, errorBody("Не задан обязательный параметр «Параметр».")};
        JsonValue result = JsonValue::object();
        result.set("Пользователь", state_.currentUser);
        return {200, success(result)};
    }
    return {500, errorBody("Метод " + method + " не найден.")};
}

// An event identifier takes precedence over the start date. Paging works by sending an event of
// the last entry received: with five entries and a page size of 2, the pages hold entries 0-1, 2-3
// and 4, and only the last says "Нет".
SabyStandin::Reply SabyStandin::feedPage(const JsonValue& filter) {
    const std::vector<JsonValue>& feed = state_.feed;
    const std::string afterEvent = filter.get("ИдентификаторСобытия").asString();
    size_t start = 0;
    if (!afterEvent.empty()) {
        // Starts from the end of the feed, so an identifier that no entry holds gives an empty
        // page with no more to come, not the whole feed again.
        start = feed.size();
        for (size_t i = 0; i < feed.size(); ++i) {
            if (entryHasEvent(feed[i], afterEvent)) {
                start = i + 1;
                break;
            }
        }
    } else {
        const int64_t from = sabyMoment(filter.get("ДатаВремяС").asString());
        // Skips only the leading entries dated before the start; one dated exactly at it is kept,
        // and the first entry without a time ends the skipping.
        while (start < feed.size() && entryTime(feed[start]) != 0 && entryTime(feed[start]) < from)
            ++start;
    }
    const std::string toText = filter.get("ДатаВремяПо").asString();
    const int64_t to = toText.empty() ? 0 : sabyMoment(toText);
    // A page size set by the test overrides the one asked for. If neither is above zero, as with a
    // missing or non-numeric value, 50 is used.
    int size = state_.pageSize;
    if (size <= 0)
        size = std::atoi(filter.get("Навигация").get("РазмерСтраницы").asString().c_str());
    if (size <= 0)
        size = 50;
    JsonValue documents = JsonValue::array();
    size_t at = start;
    for (; at < feed.size() && documents.size() < static_cast<size_t>(size); ++at) {
        // The upper bound is inclusive, and 0 means there is none.
        if (to > 0 && entryTime(feed[at]) > to)
            break;
        // Every change shows the document as it stands now.
        JsonValue entry = feed[at];
        const auto current = state_.documents.find(entry.get("Идентификатор").asString());
        // Only the state is taken from the stored document; the entry's events and other members
        // stay as they were added. An old entry can therefore show a state reached later.
        if (current != state_.documents.end() && current->second.has("Состояние"))
            entry.set("Состояние", current->second.get("Состояние"));
        documents.push(std::move(entry));
    }
    // There is more only if the next entry exists and is within the upper bound, so a page that
    // was stopped by the bound says "Нет".
    const bool more = at < feed.size() && !(to > 0 && entryTime(feed[at]) > to);
    JsonValue navigation = JsonValue::object();
    navigation.set("ЕстьЕще", more ? "Да" : "Нет");
    navigation.set("РазмерСтраницы", std::to_string(size));
    JsonValue result = JsonValue::object();
    result.set("Документ", std::move(documents));
    result.set("Навигация", std::move(navigation));
    return {200, success(result)};
}

// Finds the certificate by its exact bytes and returns the session sealed for it, as Base64. With
// a PEM path it is a real GOST CMS envelope; without one it is the text "TESTENV:", the
// thumbprint, a colon and the session.
SabyStandin::Reply SabyStandin::certificateLogin(const JsonValue& params) {
    const std::vector<uint8_t> der = base64Decode(params.get("Сертификат").get("ДвоичныеДанные").asString());
    const Certificate* known = nullptr;
    for (const Certificate& certificate : state_.certificates) {
        // The test for empty bytes keeps a request without certificate data from matching a
        // registered entry whose der is empty.
        if (!der.empty() && certificate.der == der)
            known = &certificate;
    }
    if (!known)
        return {500, errorBody("Сертификат не зарегистрирован у пользователя.", "",
                               "{00000000-0000-0000-0000-1fa000002001}")};
    const std::string sealed = newSession();
    std::vector<uint8_t> envelope;
    if (!known->pemPath.empty()) {
        // mkstemp() overwrites the X characters in place, so the name must be a writable array. It
        // also creates the file, which is why the descriptor is closed and the file reopened by
        // name.
        char name[] = "/tmp/saby-session-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return {500, errorBody("Сессия не зашифрована.")};
        close(fd);
        const std::string plain = name;
        // The temporary stream is destroyed at the end of this statement, which flushes the
        // session to disk before openssl reads it.
        std::ofstream(plain, std::ios::binary) << sealed;
        const bool ok = runQuietly("openssl cms -engine gost -encrypt -binary -gost89 -in " + plain +
                                   " -outform DER -out " + plain + ".der " + known->pemPath);
        envelope = readAll(plain + ".der");
        // Both files are removed before the result is checked, so a failed encryption leaves
        // nothing in /tmp.
        std::remove(plain.c_str());
        std::remove((plain + ".der").c_str());
        if (!ok || envelope.empty())
            return {500, errorBody("Сессия не зашифрована.")};
    } else {
        const std::string text = "TESTENV:" + known->testThumbprint + ":" + sealed;
        envelope.assign(text.begin(), text.end());
    }
    return {200, success(base64Encode(envelope))};
}

namespace saby {

namespace {

JsonValue listOf(std::vector<JsonValue> elements) {
    JsonValue list = JsonValue::array();
    for (JsonValue& element : elements)
        list.push(std::move(element));
    return list;
}

} // namespace

// An empty signature link leaves out the signature member entirely. Otherwise the signature is a
// one-element array whose file is named after the attachment, "act.xml" giving "act.xml.p7s".
JsonValue attachment(const std::string& id, const std::string& name, const std::string& link,
                     const std::string& signatureLink,
                     const std::vector<std::pair<std::string, std::string>>& more) {
    JsonValue file = JsonValue::object();
    file.set("Имя", name);
    file.set("Ссылка", link);
    JsonValue item = JsonValue::object();
    item.set("Идентификатор", id);
    item.set("Файл", std::move(file));
    if (!signatureLink.empty()) {
        JsonValue signatureFile = JsonValue::object();
        signatureFile.set("Имя", name + ".p7s");
        signatureFile.set("Ссылка", signatureLink);
        JsonValue signature = JsonValue::object();
        signature.set("Файл", std::move(signatureFile));
        JsonValue signatures = JsonValue::array();
        signatures.push(std::move(signature));
        item.set("Подпись", std::move(signatures));
    }
    for (const auto& [key, value] : more)
        item.set(key, value);
    return item;
}

JsonValue event(const std::string& id, const std::string& time, std::vector<JsonValue> attachments) {
    JsonValue item = JsonValue::object();
    item.set("Идентификатор", id);
    item.set("ДатаВремя", time);
    item.set("Вложение", listOf(std::move(attachments)));
    return item;
}

JsonValue document(const std::string& id, const std::string& number, const std::string& date,
                   const std::string& stateName, std::vector<JsonValue> events, const std::string& sellerInn,
                   const std::string& sellerName) {
    JsonValue seller = JsonValue::object();
    seller.set("ИНН", sellerInn);
    seller.set("Название", sellerName);
    JsonValue counterparty = JsonValue::object();
    // A ten-digit INN marks an organisation and any other length an individual, the same two forms
    // that the counterparty lookup in answer() tries.
    counterparty.set(sellerInn.size() == 10 ? "СвЮЛ" : "СвФЛ", std::move(seller));
    JsonValue ours = JsonValue::object();
    JsonValue ourInner = JsonValue::object();
    ourInner.set("ИНН", "7712345678");
    ourInner.set("КПП", "771201001");
    ourInner.set("Название", "ООО «Тестовая организация»");
    ours.set("СвЮЛ", std::move(ourInner));
    JsonValue state = JsonValue::object();
    state.set("Название", stateName);
    // No stage is set here, so a test that needs actions adds one made by stage().
    JsonValue item = JsonValue::object();
    item.set("Идентификатор", id);
    item.set("Направление", "Входящий");
    item.set("Удален", "Нет");
    item.set("Номер", number);
    item.set("Дата", date);
    item.set("Название", "Документ " + number);
    item.set("Тип", "ДокОтгрВх");
    item.set("Контрагент", std::move(counterparty));
    item.set("НашаОрганизация", std::move(ours));
    item.set("Состояние", std::move(state));
    item.set("Событие", listOf(std::move(events)));
    return item;
}

// The order of the actions is kept.
JsonValue stage(const std::string& id, const std::string& name, const std::vector<std::string>& actions) {
    JsonValue list = JsonValue::array();
    for (const std::string& action : actions) {
        JsonValue item = JsonValue::object();
        item.set("Название", action);
        list.push(std::move(item));
    }
    JsonValue item = JsonValue::object();
    item.set("Идентификатор", id);
    item.set("Название", name);
    item.set("Действие", std::move(list));
    return item;
}

// Makes the value for a prepared action: one stage holding the attachments. answer() returns it
// unchanged as the result.
JsonValue preparedAction(std::vector<JsonValue> attachments) {
    JsonValue stageItem = JsonValue::object();
    stageItem.set("Вложение", listOf(std::move(attachments)));
    JsonValue stages = JsonValue::array();
    stages.push(std::move(stageItem));
    JsonValue result = JsonValue::object();
    result.set("Этап", std::move(stages));
    return result;
}

// The inverse of sabyMoment() for a full date and time: 0 gives "01.01.1970 03.00.00", which reads
// back as 0. The shift is added first and gmtime_r() used, so the host's time zone plays no part.
std::string sabyTime(int64_t moment) {
    const std::time_t shifted = static_cast<std::time_t>(moment + 10800);
    std::tm parts{};
    gmtime_r(&shifted, &parts);
    char out[64];
    std::snprintf(out, sizeof out, "%02d.%02d.%04d %02d.%02d.%02d", parts.tm_mday, parts.tm_mon + 1,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return out;
}

} // namespace saby

} // namespace edo::testing
