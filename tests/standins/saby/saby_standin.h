#pragma once
// A loopback stand-in of the Saby JSON-RPC service on 127.0.0.1 (a port
// chosen at run time, TLS with a CA made at test time), built on the shared
// stand-in server. It serves "/auth/service/" and "/service/?srv=1",
// checks every envelope (members, order, id 0), the content type and the
// session header, and dispatches by method over a state the test sets:
// logins by password and by certificate (the session sealed with
// `openssl cms -encrypt` for a GOST certificate, or as the test provider's
// envelope), the change feed in pages, documents with their stages and
// actions, prepared and performed actions, written drafts, invitations,
// counterparty information and the current user. Files are plain paths on
// the same server; a second instance plays a foreign file host. Every call
// is logged, and the next calls of a method can be told to fail (401, 5xx
// with or without an error object, a body that is no JSON, a late answer).
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "edo/core/json.h"
#include "tests/standins/edolite/edolite_standin.h"
#include "tests/standins/edolite/test_ca.h"

namespace edo::testing {

class SabyStandin {
public:
    using Reply = EdoLiteStandin::Reply;

    // One JSON-RPC request as it arrived.
    struct Call {
        std::string endpoint; // the path: "/auth/service/" or "/service/" under the base path
        std::string query;    // "srv=1" on the service endpoint
        std::string method;
        JsonValue params;
        std::string session; // the "X-SBISSessionID" header ("" when absent)
        bool hasSession = false;
        std::string contentType;
        std::string accept;
        std::string body;
        // "jsonrpc" "2.0", "method", "params" (an object) and "id" 0, in this order and nothing else.
        bool envelopeOk = false;
    };

    // A certificate Saby accepts for a login, and how the session is sealed
    // for it: with openssl to the certificate of pemPath, else as the test
    // provider's envelope for testThumbprint.
    struct Certificate {
        std::vector<uint8_t> der;
        std::string pemPath;
        std::string testThumbprint;
    };

    // What the stand-in knows and what happened; edit() and read() lock it.
    struct State {
        std::string login = "robot";
        std::string password = "пароль-робота";
        std::string sessionText; // when set, every login hands out exactly this
        std::string sessionTail; // appended to every session handed out
        std::string smsClassId;  // when set, every login is refused with this error class
        std::vector<Certificate> certificates;
        std::set<std::string> sessions; // the sessions that are valid
        int issued = 0;

        // Replies that the next calls of a method take before it is answered.
        std::map<std::string, std::deque<Reply>> faults;

        std::map<std::string, JsonValue> documents; // "СБИС.ПрочитатьДокумент" by id
        std::vector<JsonValue> feed;                // feed changes in order, each a document with its events
        int pageSize = 0;                           // documents per page; 0: the filter's page size
        std::map<std::string, JsonValue> serviceStages; // document id: its "Этап" array of service stages
        std::map<std::string, JsonValue>
            prepared; // document id + "|" + action: "СБИС.ПодготовитьДействие" result
        // State names a document takes when an action on it is performed (it
        // then offers no stage and shows in the feed again); other actions,
        // such as those of service stages, leave it as it is.
        std::map<std::string, std::string> stateAfter{
            {"Утвердить", "Выполнен"}, {"Отклонить", "Отклонен"}, {"Отправить", "Отправлен"}};
        std::map<std::string, JsonValue> counterparties; // INN: "СБИС.ИнформацияОКонтрагенте" result
        JsonValue invitations = JsonValue::array();
        JsonValue currentUser = JsonValue::object();
        // Answers in the shapes of the service's public help: the current
        // user nested under "Пользователь" (and asked with "Параметр"), the
        // invitation changes under "СписокПриглашений". Otherwise the user's
        // names stand at the top of the result and the changes are a bare
        // array.
        bool documentedShapes = false;

        std::vector<Call> calls;
        std::vector<JsonValue> performed; // "Документ" of every "СБИС.ВыполнитьДействие"
        std::vector<JsonValue> written; // "Документ" of every "СБИС.ЗаписатьДокумент"
        std::vector<JsonValue> invited; // "Приглашение" of every "СБИС.ОтправитьПриглашение"
        int feedEvents = 0;
    };

    // With a CA the server speaks TLS with the CA's server certificate; the
    // two endpoints sit under the base path.
    explicit SabyStandin(const TestCa* ca = nullptr, const std::string& basePath = {});

    bool running() const { return server_.running(); }
    int port() const { return server_.port(); }
    // "https://127.0.0.1:<port>" (or http without a CA).
    std::string origin() const;
    // The shared server underneath: file paths, the raw request log.
    EdoLiteStandin& server() { return server_; }

    // Serves the bytes at the path and returns the link to them.
    std::string putFile(const std::string& path, const std::string& bytes);

    template <class F> auto edit(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        return change(state_);
    }
    State read() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

    // Shortcuts over edit().
    void fail(const std::string& method, std::vector<Reply> replies);
    void setDocument(const JsonValue& document);
    void addToFeed(const JsonValue& document);
    void expireSessions();
    std::vector<Call> calls() const;
    std::vector<Call> callsOf(const std::string& method) const;
    void clearCalls();

    // An error answer as Saby writes it; empty texts are left out.
    static std::string errorBody(const std::string& message, const std::string& details = {},
                                 const std::string& classId = {});

private:
    Reply handle(const EdoLiteStandin::Request& request);
    Reply answer(Call& call);
    Reply feedPage(const JsonValue& filter);
    Reply certificateLogin(const JsonValue& params);
    std::string newSession();

    EdoLiteStandin server_;
    bool tls_ = false;
    std::string basePath_;
    mutable std::mutex mutex_;
    State state_;
};

// Builders of what Saby sends, for the tests and the benchmarks.
namespace saby {

// An attachment: file name and link, a signature link when given, and more
// members (such as "Служебный", "ВерсияФормата", "ТребуемоеДействие").
JsonValue attachment(const std::string& id, const std::string& name, const std::string& link,
                     const std::string& signatureLink = {},
                     const std::vector<std::pair<std::string, std::string>>& more = {});
// An event with its attachments.
JsonValue event(const std::string& id, const std::string& time, std::vector<JsonValue> attachments = {});
// An incoming document of the feed: its sender, our organisation (an INN),
// state name and events.
JsonValue document(const std::string& id, const std::string& number, const std::string& date,
                   const std::string& stateName, std::vector<JsonValue> events,
                   const std::string& sellerInn = "7701234567",
                   const std::string& sellerName = "ООО «Ромашка»");
// A stage offering these actions.
JsonValue stage(const std::string& id, const std::string& name, const std::vector<std::string>& actions);
// The "СБИС.ПодготовитьДействие" result: one stage with these attachments.
JsonValue preparedAction(std::vector<JsonValue> attachments);
// A Saby date-time text (Moscow time) of a moment.
std::string sabyTime(int64_t moment);

} // namespace saby

} // namespace edo::testing
