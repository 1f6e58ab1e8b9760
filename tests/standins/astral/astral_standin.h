#pragma once
// A loopback HTTPS server on 127.0.0.1 that plays the Astral.EDO service with
// state: sign-in by a signed challenge (plain text or a JSON string) or a
// personal token, refresh, abonents, incoming docflows with offset paging,
// their files and sender's signatures (Base64 "MI..." text or DER), docflow
// actions that publish a signing request after a set number of looks,
// signatures posted to requests, unformalized sending with each send status,
// the paged contact lists and invitations, and the registrar's account,
// tariffs, tax offices and registration requests (New, Sent, Accepted).
// Every path is served under the base path the operator joins.
//
// Every request is logged (multipart parts in the order they came). A test
// can script the next answers of a route (401 then the state's answer, a 5xx
// with Astral's error body, malformed JSON, a late answer) with script():
// scripted answers are used once each, in order, before the state answers.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/standins/edolite/scripted_routes.h"
#include "tests/standins/edolite/trusted_standin.h"

namespace edo::testing {

class AstralStandin {
public:
    using Reply = EdoLiteStandin::Reply;
    using Request = EdoLiteStandin::Request;

    struct Docflow {
        std::string id;
        std::string type = "Utd";
        std::string name;
        std::string creationDate = "2024-03-01T10:15:00+03:00";
        std::string status = "Delivered";
        std::string primaryDocumentType = "Utd";
        std::string counterpartyId = "2AE-SELLER";
        std::string counterpartyName = "ООО \"Ромашка\"";
        std::string inn = "7701234566";
        std::string kpp = "770101001";
        std::string content;           // the primary document ("" answers 404 for its file)
        std::string senderSignature;   // file of the sender's signature, as served
        bool signatureMissing = false; // the signature id is named, its file answers 404
        std::vector<std::string> actions = {"ConfirmReceipt", "Sign", "Reject"};
        std::string pdf = "%PDF-1.4 astral print form";
    };
    struct SigningRequest {
        std::string id;
        std::string docflowId;
        std::string file;
        int looksLeft = 0; // list looks before it is published
    };
    struct Abonent {
        std::string id;
        std::string globalId;
        std::string shortName;
        std::string fullName;
        std::string inn;
        std::string kpp;
    };
    struct Party {
        std::string globalId;
        std::string id; // contact id in the address book
        std::string name;
        std::string inn;
        std::string kpp;
        std::string operatorName;
    };
    struct Invitation {
        std::string id;
        Party party;
        std::string status = "Sent"; // outgoing: "Sent", "Rejected", "Accepted"
        std::string sentDate = "2024-02-01T09:00:00+03:00";
    };
    struct RegistrationRequest {
        std::string id;
        std::string inn;
        std::string status = "New";
        std::string abonentId;
        std::string organizationShortName;
        std::vector<std::string> requisites; // PATCH bodies
        std::vector<std::string> tariffs;    // PUT bodies
    };

    explicit AstralStandin(const std::string& folder, std::string basePath = "/astral");
    // Under a CA made by the caller, which another stand-in alive at the
    // same time may share.
    explicit AstralStandin(const TestCa& ca, std::string basePath = "/astral");

    bool running() const { return server_.running(); }
    int port() const { return server_.port(); }
    // The CA that the stand-in's certificate comes from.
    const TestCa& ca() const { return server_.ca; }
    const std::string& basePath() const { return basePath_; }

    // Logged requests whose method matches and whose path (base path taken
    // off, no query) begins with the prefix.
    std::vector<Request> requests(const std::string& method, const std::string& pathPrefix) const;
    std::vector<Request> requests() const { return server_.requests(); }
    void clearRequests() { server_.clearRequests(); }
    void keepRequests(bool keep) { server_.keepRequests(keep); }
    int answered() const { return server_.answered(); }
    // TLS handshakes so far: one per connection.
    int handshakes() const { return server_.handshakes(); }
    // The answer after `answers` - 1 more ends its connection.
    void closeConnectionAfter(int answers) { server_.closeConnectionAfter(answers); }

    static Reply pass() { return Reply{0, {}, {}, 0, {}}; }
    void script(const std::string& method, const std::string& pathPrefix, std::vector<Reply> replies);

    std::mutex& mutex() const { return mutex_; }

    // Sign-in.
    std::string challenge = "Y2hhbGxlbmdl/MQ+-_1==";
    bool challengeAsJson = true; // served as a JSON string literal
    std::string validBefore = "2030-01-01T00:00:00+03:00";
    std::set<std::string> knownCertificates; // challenge signatures let in; empty: any
    std::string personalToken;               // accepted as a bearer token
    int tokensIssued = 0;
    std::set<std::string> acceptedTokens;
    std::set<std::string> refreshTokens;
    std::vector<std::string> signedChallenges; // the signedData parts, as posted
    std::vector<std::string> refreshBodies;
    std::string accountChallenge = "account-challenge"; // of the account's creation

    // Mailboxes.
    std::vector<Abonent> abonents;

    // Docflows and answers.
    std::vector<Docflow> docflows;
    bool docflowsInData = true;
    int publishAfterLooks = 1; // list looks before an action's request appears
    std::vector<SigningRequest> signingRequests;
    std::map<std::string, std::string> postedSignatures; // by request id
    std::vector<std::string> actionBodies;               // bodies of action PUTs, in order
    std::string sendStatus = "Sent";
    std::string sendDescription;
    int sent = 0;

    // Counterparties.
    std::vector<Party> contacts;
    std::vector<Invitation> incomingInvitations;
    std::vector<Invitation> outgoingInvitations;
    std::map<std::string, std::vector<std::string>> globalIds; // by INN
    std::vector<std::string> invitationBodies;

    // Registrar.
    bool accountExists = true; // false: the certificate login is refused until the account is made
    std::vector<std::string> accountEmails;
    std::vector<std::string> tariffItems = {R"({"id":"t1","name":"Базовый","duration":365,"limit":100})"};
    std::vector<std::string> taxAuthorities = {R"({"id":"tax-7712","code":"7712"})"};
    std::vector<RegistrationRequest> registrationRequests;

    // Helpers for tests.
    Docflow* docflow(const std::string& id);
    RegistrationRequest* registrationRequest(const std::string& id);
    // The sender's signature of a docflow: DER bytes (so its Base64 text begins with "MI").
    static std::vector<uint8_t> sellerSignature(const std::string& id);
    // An incoming transfer document with its sender's signature as Base64 text.
    Docflow& addIncoming(const std::string& id, const std::string& content, const std::string& number);
    // An answer file as the service prepares it.
    static std::string answerFile(const std::string& kind, const std::string& docflowId);

private:
    Reply handle(const Request& request);
    Reply route(const std::string& method, const std::vector<std::string>& seg,
                const std::multimap<std::string, std::string>& query, const Request& request);
    bool authorised(const Request& request) const;
    Reply issueTokens();
    Reply incoming(const std::multimap<std::string, std::string>& query);
    Reply docflowRoute(const std::string& method, const std::vector<std::string>& seg,
                       const Request& request);
    Reply cryptography(const std::string& method, const std::vector<std::string>& seg,
                       const Request& request);
    Reply counterparties(const std::string& method, const std::vector<std::string>& seg,
                         const std::multimap<std::string, std::string>& query, const Request& request);
    Reply registration(const std::string& method, const std::vector<std::string>& seg,
                       const std::multimap<std::string, std::string>& query, const Request& request);
    std::string docflowJson(const Docflow& flow) const;

    std::string basePath_;
    TrustedStandin server_;
    mutable std::mutex mutex_;
    ScriptedReplies scripts_;
    int counter_ = 0;
    IdIndex<Docflow> docflowIndex_; // the handler's lookups, under mutex_
};

} // namespace edo::testing
