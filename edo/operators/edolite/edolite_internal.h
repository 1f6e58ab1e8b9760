#pragma once
// Inside the EDO Lite connection: the operator object, its state and its
// helpers, for its own sources and tests. One object serves one operator
// account for the life of its session. It talks to the marking system's host
// (True API and participant cabinet) and to the legacy EDO Lite host,
// routing each document request by a per-method memory of which host last
// answered it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "edo/core/json.h"
#include "edo/net/http_client.h"
#include "edo/operators/edolite/edolite_operator.h"
#include "edo/operators/operator_defaults.h"

namespace edo {

// Host names of the marking system and of the legacy EDO Lite service; they
// are settings of the deployment, replaceable as a whole (tests do).
struct EdoLiteHosts {
    std::string markingProduction = "markirovka.example";
    std::string markingSandbox = "sandbox.markirovka.example";
    std::string legacy = "legacy.edolite.example";
};

class EdoLiteOperator : public OperatorDefaults {
public:
    struct LoginVariant {
        bool unitedToken = false;
        bool withInn = false;
    };
    using Headers = net::Headers;
    using RequestCall = std::function<net::Response(net::HttpClient& client, const std::string& path)>;

    // The tokens one True API sign-in offers, in the order they are tried,
    // with one expiry for all of them.
    struct LoginCandidates {
        std::vector<std::string> tokens;
        int64_t expiresAt = 0;
        // The server sent something else than a challenge: no other variant
        // is tried.
        bool final = false;
    };
    // The notice event EDO Lite keeps for a document; an empty id means none.
    struct NoticeEvent {
        std::string eventId;
        Bytes content;
    };
    // A buyer's title or clarification notice handed out for signing, kept
    // until its upload succeeds, together with the request it was built for.
    struct PreparedReply {
        std::string docId;
        std::string fileId;
        std::string uploadPath;
        Bytes xml;
        ReplyRequest request;
    };

    explicit EdoLiteOperator(OperatorSettings* settings);

    static void setHosts(EdoLiteHosts hosts);
    static const EdoLiteHosts& hosts();

    // edo::IEdoOperator
    OperatorInfo info() override;
    bool isConfigured() override;
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken& token, OpStatus& status) override;
    std::string loginModeText() override { return loginMode; }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) override;
    DocumentContent download(const std::string& documentId, OpStatus& status) override;
    std::vector<AwaitingEvent> listAwaitingAnswer(OpStatus& status) override;
    void sendTitle(const std::string& documentId, const std::string& eventId, const Bytes& title,
                   const Bytes& signature, OpStatus& status) override;
    std::string sendOutgoing(const Bytes& document, const Bytes& signature, OpStatus& status) override;
    std::string sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                 OpStatus& status) override;
    void checkAccount(OpStatus& status) override;
    FileToSign prepareReply(const std::string& documentId, const ReplyRequest& request,
                            OpStatus& status) override;
    void submitReplySignature(const FileToSign& prepared, const Bytes& signature, OpStatus& status) override;
    std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                           OpStatus& status) override;
    std::string invite(const std::string& boxId, OpStatus& status) override;
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) override;
    Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) override;
    FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                OpStatus& status) override;
    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;
    OperatorLimits limits() override { return {true, 0, 1000}; }

    // Hosts, paths and clients.
    bool isLocalHost() const;
    std::string markingHost() const;
    std::string legacyHost() const;
    std::string legacyPath(const std::string& suffix) const;
    // The time-outs of every request: 5 s to connect, 60 s to read or write.
    static net::Timeouts requestTimeouts();
    // A fresh client per request. With plain http to a host that is not
    // this computer it refuses every request (none is ever made).
    std::unique_ptr<net::HttpClient> cabinetClient(const net::Timeouts& timeouts = requestTimeouts()) const;
    std::unique_ptr<net::HttpClient> legacyClient() const;
    // Code 12 with a clear message when plain http would leave this computer.
    bool checkTransport(OpStatus& status) const;

    Headers trueApiHeaders(const std::string& accept) const;
    Headers cabinetHeaders(const std::string& accept) const;

    // One document request on the True API or the legacy host (see the
    // routing rule in the source).
    net::Response requestWithFallback(const std::string& methodKey, const std::string& trueApiPath,
                                      const std::string& legacySuffix, const RequestCall& call);
    // A routed GET with trueApiHeaders(accept).
    net::Response getRouted(const std::string& methodKey, const std::string& trueApiPath,
                            const std::string& legacySuffix, const std::string& accept);
    // A routed GET whose templates take a document id and an event id. Ids
    // that would not stay one path segment (code 15) and a refused transport
    // (code 12) stop it before any request; the result then has no answer.
    net::Response getRoutedById(const std::string& methodKey, const std::string& trueApiTemplate,
                                const std::string& legacyTemplate, const std::string& id,
                                const std::string& event, const std::string& accept, OpStatus& status);
    // A call that posts the body with the headers and content type "text/plain".
    static RequestCall postPlainText(std::string body, Headers headers);

    static std::string urlEncode(const std::string& text);

    // One request on a fresh cabinet client; refused without a request
    // when plain http would leave this computer.
    net::Response onCabinet(const std::function<net::Response(net::HttpClient&)>& call) const;

    // Login.
    static std::string loginVariantLabel(const LoginVariant& variant);
    LoginCandidates trueApiLogin(net::HttpClient& client, const std::string& thumbprint,
                                 const std::shared_ptr<ICryptoProvider>& provider,
                                 const LoginVariant& variant, OpStatus& status);
    int probeToken(const std::string& candidate);
    void cabinetLogin(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                      OpStatus& status);

    // Incoming documents.
    // The seller's title; a hostile id is refused with code 15.
    net::Response fetchContent(const std::string& documentId, OpStatus& status);
    std::vector<std::string> fetchSellerSignatures(const std::string& documentId);
    NoticeEvent fetchNoticeEvent(const std::string& documentId);
    net::Response postCabinetBase64(const std::string& pathSuffix, const Bytes& bytes);
    static std::vector<JsonValue> listItems(const JsonValue& answer);
    static bool isUpdTypeCode(const JsonValue& object);
    static bool parseIncomingItem(const JsonValue& item, IncomingDocumentInfo& info);

    // Replies and titles.
    // Refused with code 15 (no request) for a hostile document or event id.
    net::Response postEventSignature(const std::string& documentId, const std::string& eventId,
                                     const Bytes& signature, OpStatus& status);
    net::Response postXmlUpload(const std::string& pathSuffix, const std::vector<net::FormPart>& parts);
    static bool isAlreadySignedError(const std::string& text);

    // Unformalized documents.
    bool resolveRecipient(const std::string& boxId, std::string& recipientId, std::string& participantId,
                          OpStatus& status);
    static std::string fileNameFromDisposition(const std::string& value);
    static std::string percentDecode(const std::string& text) { return net::percentDecode(text); }

    // Counterparties and invitations.
    bool ensureOwnEdoId(OpStatus& status);
    void rememberOwnEdoId(const std::string& id);
    std::vector<CounterpartyBox> cabinetBoxSearch(const std::string& query, OpStatus& status);
    static void addContact(std::vector<CounterpartyContact>& list, const JsonValue& item,
                           const std::string& idKey, const std::string& innKey);
    static std::string normalizeLinkState(const std::string& word);
    static bool isSuccess(const net::Response& result);
    // The code of a failed True API request: a 401 says the session token is
    // no longer taken (11, so that the service signs in again), anything
    // else gives `otherwise`.
    static int failureCode(const net::Response& result, int otherwise);

    std::string transportErrorText(const net::Response& result) const;
    // The error text an answer names (masked), else "ответ <status>".
    static std::string errorBodyText(const net::Response& result);
    bool requireCabinet(OpStatus& status) const;

    // State of the connection (read by the login and the document requests).
    std::string cabinetToken;
    std::string ownEdoId;
    std::string cabinetError;
    OperatorSettings* settings = nullptr;
    std::string sessionToken;
    int64_t sessionExpiresAt = 0;
    std::optional<LoginVariant> lastLoginVariant;
    std::string loginMode;
    std::set<std::string> legacyMethods;
    std::map<std::string, PreparedReply> replyCache;

private:
    std::unique_ptr<net::HttpClient> makeClient(const std::string& host, bool withPort,
                                                const net::Timeouts& timeouts) const;
};

} // namespace edo
