#pragma once
// A loopback HTTPS server on 127.0.0.1 that plays the Platforma EDO service
// with state: sign-in by a signed login document or a pasted token, the
// user's memberships and profile, the subscriber directory and the registry
// of all operators' subscribers, roaming contacts and invitations, document
// flows with their attached documents, the replies the service builds
// (a reply PUT adds a NEW attached document with content; a signature PUT
// signs it and moves the flow on), universal messages, outgoing documents,
// title transfers, transport waybills and the registration of a user and an
// organisation. Paths of the document and subscriber interfaces are served
// under the base path the operator joins ("/edm-" by default); the
// transport-documents interface without it.
//
// Every request is logged. A test can script the next answers of a route
// (401 then the state's answer, a 5xx with a long body, malformed JSON, a
// late answer) with script(): scripted answers are used once each, in
// order, before the state answers again.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/standins/edolite/scripted_routes.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace edo::testing {

class PlatformaStandin {
public:
    using Reply = EdoLiteStandin::Reply;
    using Request = EdoLiteStandin::Request;

    // A document attached to a flow: an answer, a refusal, a cancellation offer.
    struct Slave {
        std::string id;
        std::string type;
        std::string status = "NEW";
        std::string sender;
        std::string reason; // written under "extra"
        std::string content;
        std::string signature; // Base64 of our signature, once given
        std::string body;      // the request body it was built from
        std::string refersTo;  // the offer a refusal answers
    };
    struct Flow {
        std::string id;
        std::string type = "ON_NSCHFDOPPR";
        std::string status = "DELIVERED";
        std::string created = "2024-03-01T10:15:00Z";
        std::string sender;
        std::string recipient;
        std::string extra; // raw JSON object, "" for none
        std::string content;
        std::string senderSignature; // Base64 "value" of the signature request; "" answers 404
        int signatureStatus = 200;   // of the signature request when a value is set
        std::string signature;       // Base64 of our own signature of the flow's document
        std::vector<Slave> slaves;
        std::string topic;
        std::string docNum;
        std::optional<bool> oneWay;
        std::string pdf = "%PDF-1.4 stand-in print form";
        std::string statusBeforeOffer; // restored when a cancellation offer is refused
    };
    struct Subscriber {
        std::string gid;
        std::string id; // subscriber number
        std::string inn;
        std::string kpp;
        std::string ogrn;
        std::string nameJson = "\"\""; // raw JSON value of details.name
        bool demo = false;
    };
    struct Membership {
        std::string gid;
        std::string name;
        std::string subscriberId;
        std::string inn; // written as the membership's own "inn" when not empty
    };
    struct Contact {
        std::vector<std::string> parties;
        std::string status = "ESTABLISHED";
        std::string fromParty;
    };
    struct Waybill {
        std::string id;
        std::string json; // raw JSON object of the list
        bool signingOffered = true;
        std::string titleData;
        std::string title;     // consignee title XML, made when the title data arrives
        std::string signature; // the DER bytes of our signature
        std::string pdf = "%PDF-1.7 waybill";
    };
    struct Outgoing {
        std::string id;
        std::string card; // JSON card or XML, as posted
        std::string cardType;
        std::string content;
        std::string contentType;
        std::string signature;
    };

    // The CA's files are written into `folder`; the program's HTTP client
    // trusts that CA while the stand-in lives.
    explicit PlatformaStandin(const std::string& folder, std::string basePath = "/edm-");
    // Under a CA made by the caller, which another stand-in alive at the
    // same time may share.
    explicit PlatformaStandin(const TestCa& ca, std::string basePath = "/edm-");

    bool running() const { return server_.running(); }
    int port() const { return server_.port(); }
    const std::string& basePath() const { return basePath_; }
    // The CA whose certificate the server shows.
    const TestCa& ca() const { return server_.ca; }
    // TLS handshakes so far: one per connection.
    int handshakes() const { return server_.handshakes(); }
    // The answer after `answers` - 1 more ends its connection.
    void closeConnectionAfter(int answers) { server_.closeConnectionAfter(answers); }

    // The path a request names, without the base path and the query.
    std::string logicalPath(const std::string& rawPath) const;
    // The logged requests whose method matches and whose logical path begins
    // with the prefix, in order.
    std::vector<Request> requests(const std::string& method, const std::string& pathPrefix) const;
    std::vector<Request> requests() const { return server_.requests(); }
    void clearRequests() { server_.clearRequests(); }
    // Whether answered requests are kept for requests(); a benchmark that
    // never reads them turns this off so that the log does not grow.
    void keepRequests(bool keep) { server_.keepRequests(keep); }

    // The next answers of requests whose method matches and whose logical
    // path begins with the prefix, one each; a reply of status 0 lets the
    // state answer that request (a pass).
    static Reply pass() { return Reply{0, {}, {}, 0, {}}; }
    void script(const std::string& method, const std::string& pathPrefix, std::vector<Reply> replies);

    // Everything below is the service's state; change it between calls.
    std::mutex& mutex() const { return mutex_; }

    // Sign-in.
    std::string ownBox = "PF-7712345678-0001";
    int tokenExpiresIn = 3600; // below 0: the answer names no lifetime
    bool refuseSignature = false;
    int tokensIssued = 0;
    std::set<std::string> acceptedTokens;
    std::string profileBody;                 // users/me; empty: made from the own box
    bool profileMissing = false;             // users/me answers 404 to a good token
    std::vector<std::string> loginDocuments; // the signed login documents, as read
    std::vector<std::string> loginHeaders;   // x-client-id of each token request

    // Mailboxes, directory, contacts and invitations.
    std::vector<Membership> memberships;
    std::vector<Subscriber> subscribers;
    std::vector<std::string> sharedSubscribers; // raw items of the registry, by INN
    std::vector<Contact> contacts;
    std::map<std::string, std::vector<std::string>> invitations; // raw items by the counterparty's box

    // Documents.
    std::vector<Flow> flows;
    bool flowsInData = true;                           // {"data":[...]} or a bare array
    std::map<std::string, int> universalMessageStatus; // by status word; 200 when absent
    std::vector<std::string> universalMessages;        // bodies, in order
    std::vector<Outgoing> outgoing;
    int contentUploadStatus = 200;
    std::map<std::string, std::string> titleTransfers;  // raw answer by document id
    std::map<std::string, std::string> transferDetails; // raw answer by transfer id

    // Transport waybills.
    std::vector<Waybill> waybills;
    bool waybillsInContent = false;

    // Registration.
    std::string partnerToken = "partner-1";
    bool userExists = false;
    std::string offer = "Публичная оферта: условия обслуживания.";
    std::string registeredGid = "PF-7712345678-new";
    std::vector<std::string> userRequests;
    std::vector<std::string> subscriberRequests;
    std::vector<std::string> joined; // gids whose member request came

    // Helpers for tests.
    Flow* flow(const std::string& id);
    Slave* slave(const std::string& id, Flow** owner = nullptr);
    // A seller's flow to our box with the document and the sender's signature.
    Flow& addIncoming(const std::string& id, const std::string& content, const std::string& number,
                      const std::string& seller = "PF-7701234566-0002");
    void addSubscriber(const Subscriber& subscriber) { subscribers.push_back(subscriber); }
    std::string flowJson(const Flow& flow) const;

private:
    Reply handle(const Request& request);
    Reply route(const std::string& method, const std::vector<std::string>& segments,
                const std::multimap<std::string, std::string>& query, const Request& request);
    bool authorised(const Request& request) const;
    std::string issueToken(const Request& request, Reply& reply);

    // Each route of the service.
    Reply flowsList(const std::multimap<std::string, std::string>& query);
    Reply documentContent(const std::string& id);
    Reply putSignature(const std::string& id, const std::string& body);
    Reply buildReply(const std::string& id, const std::string& kind, const std::string& body);
    Reply universalMessage(const std::string& id, const std::string& body);
    Reply subscribersQuery(const std::multimap<std::string, std::string>& query);
    Reply contactsQuery(const std::multimap<std::string, std::string>& query);
    Reply invitation(const std::string& method, const std::string& gid,
                     const std::multimap<std::string, std::string>& query);
    Reply waybillRoute(const std::string& method, const std::vector<std::string>& segments,
                       const std::multimap<std::string, std::string>& query, const Request& request);

    std::string basePath_;
    TrustedStandin server_;
    mutable std::mutex mutex_;
    ScriptedReplies scripts_;
    int counter_ = 0;
    IdIndex<Flow> flowIndex_; // the handler's lookups, under mutex_
};

} // namespace edo::testing
