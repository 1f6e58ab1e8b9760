#pragma once
// Inside the Platforma connection: the operator and the registrar with their
// state and helpers, for their own sources and tests. The operator serves one
// operator account for the life of its session; it keeps its access token and
// two caches (our subscriber number and the requisites of subscribers) in
// memory and writes what it learns (own box, name, INN, KPP) into the
// account's settings. The registrar keeps a token of its own.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edo/net/http_client.h"
#include "edo/operators/operator_defaults.h"
#include "edo/operators/platforma/platforma_operator.h"
#include "edo/operators/platforma/platforma_text.h"

namespace edo {

// Time-outs of the two kinds of client. Tests shorten them to try late answers.
struct PlatformaTimeouts {
    net::Timeouts operatorClient{std::chrono::seconds(10), std::chrono::seconds(60),
                                 std::chrono::seconds(30)};
    // Writes keep the HTTP library's own default of 5 seconds.
    net::Timeouts registrarClient{std::chrono::seconds(5), std::chrono::seconds(20), std::chrono::seconds(5)};
};
void setPlatformaTimeouts(const PlatformaTimeouts& timeouts);
const PlatformaTimeouts& platformaTimeouts();

// The operator's web cabinet and its transport-documents cabinet, named in
// messages that send the user there.
extern const char* const kPlatformaCabinetHost;
extern const char* const kPlatformaTransportCabinetHost;

// The request target of an API path under a base path: a base ending in "-"
// takes the path without its leading "/" ("/edm-" + "/security/..." gives
// "/edm-security/..."); any other base is put in front unchanged.
std::string platformaApiPath(const std::string& basePath, const std::string& path);
// The server address of the settings.
net::Endpoint platformaEndpoint(const OperatorSettings& settings);
// A new client for the settings' server with these time-outs.
std::unique_ptr<net::HttpClient> platformaClient(const OperatorSettings& settings,
                                                 const net::Timeouts& timeouts);
// Code 12 (and false) when requests to the settings' server may not be made:
// plain http to a host other than this computer. The status is left alone otherwise.
bool platformaTransportAllowed(const OperatorSettings& settings, OpStatus& status);
// An id that goes into a request path: refused with code 15 when it would not
// stay one segment, else percent-encoded into `encoded`. The status is left
// alone on success.
bool platformaPathId(const std::string& id, std::string& encoded, OpStatus& status);
// The id of a document the service created: its top-level "id", else the
// first "id" anywhere in the answer.
std::string createdDocumentId(const std::string& body);
// The token request by a signed, time-stamped nonce, shared by the operator
// and the registrar (`forRegistrar` picks the registrar's detail of an
// unexpected status). The answer's body never reaches a status or a trace.
SessionToken requestPlatformaToken(net::HttpClient& client, const OperatorSettings& settings,
                                   const std::string& thumbprint,
                                   const std::shared_ptr<ICryptoProvider>& provider, bool forRegistrar,
                                   OpStatus& status);
// Seconds of a token's life from the "expires_in" text: 900 when empty, else
// its leading digits (saturated) less 60, at least 60.
int64_t platformaTokenLifetime(const std::string& expiresIn);

class PlatformaEdoOperator : public OperatorDefaults {
public:
    explicit PlatformaEdoOperator(OperatorSettings* settings);

    // edo::IEdoOperator
    OperatorInfo info() override;
    bool isConfigured() override;
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken& token, OpStatus& status) override;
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
    Bytes printForm(const std::string& documentId, OpStatus& status) override;
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) override;
    Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) override;
    FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                OpStatus& status) override;
    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;
    std::vector<TransportWaybill> listWaybills(OpStatus& status) override;
    FileToSign prepareWaybillTitle(const std::string& waybillId, bool accept, const ReplyRequest& request,
                                   OpStatus& status) override;
    Bytes waybillPrintForm(const std::string& waybillId, OpStatus& status) override;
    TitleTransferState titleTransferStatus(const std::string& documentId, OpStatus& status) override;
    int32_t documentState(const std::string& documentId, OpStatus& status) override;

    // Access: the session's kept connection to the settings' server, paths
    // under the base path, and the headers with the pasted token, else the
    // session's.
    std::shared_ptr<net::HttpClient> client() const;
    std::string apiPath(const std::string& path) const;
    net::Headers headers(const std::string& accept) const;
    bool transportAllowed(OpStatus& status) const;

    // Login and session.
    SessionToken tokenBySignature(const std::string& thumbprint,
                                  const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status);
    SessionToken checkManualToken(OpStatus& status);
    static std::string newNonce();
    // The operator's own token is not empty and has not expired.
    bool sessionValid() const;

    // Document flows.
    // Every flow of the window, page by page (50 a page) until a short page,
    // at most 20 pages.
    std::vector<std::string> listDocumentFlows(int64_t from, int64_t to, OpStatus& status);
    std::string findDocumentFlow(const std::string& documentId, OpStatus& status);
    Bytes replyDocumentContent(const std::string& documentId, OpStatus& status);

    // Replies.
    std::string requestReplyDocument(const std::string& documentId, const ReplyRequest& request,
                                     OpStatus& status);
    bool sendUniversalMessage(const std::string& documentId, const std::string& recipientBoxId,
                              const ReplyRequest& request, OpStatus& status, const std::string& word);
    FileToSign prepareCancellationReply(const std::string& flow, const ReplyRequest& request,
                                        OpStatus& status);
    void putDocumentSignature(const std::string& documentId, const Bytes& signature, OpStatus& status);
    std::string createDocumentFromXml(const Bytes& xml, OpStatus& status);
    void putWaybillTitleSignature(const std::string& waybillId, const Bytes& signature, OpStatus& status);

    // Own box, subscribers and exchange states.
    // Learns the own box into the settings while it is empty; never clears the status.
    void ownSubscriberGid(OpStatus& status);
    // ownSubscriberGid, then code 12 when the own box is still unknown.
    bool requireOwnBox(OpStatus& status);
    void readProfile(OpStatus& status);
    std::map<std::string, PartyInfo> lookupSubscriber(const std::vector<std::string>& keys,
                                                      const std::string& kind);
    std::string subscriberNumber(OpStatus& status);
    void fillExchangeStates(std::vector<CounterpartyBox>& boxes, OpStatus& status);
    // The invitation path of the counterparty's box with both ids encoded;
    // false (code 15) for an id that would not stay one segment.
    bool invitationPath(const std::string& boxId, std::string& path, OpStatus& status) const;

    std::string subscriberNumberCache;
    std::map<std::string, PartyInfo> subscriberCache;
    OperatorSettings* settings = nullptr;
    SessionToken sessionToken;
    // The connections of this operator object, kept between its requests.
    mutable net::ClientPool connections;

private:
    // The file of a document ("*/*"); the failure's message is the caller's.
    Bytes documentFile(const std::string& documentId, const std::string& failure, OpStatus& status);
    std::vector<IncomingDocumentInfo> listIncomingRows(const ListPeriod& period, OpStatus& status);
    // The flows of the period after the session gate and the own box.
    bool periodFlows(const ListPeriod& period, std::vector<std::string>& flows, OpStatus& status);
};

class PlatformaEdoRegistrar : public IEdoRegistrar {
public:
    explicit PlatformaEdoRegistrar(std::shared_ptr<OperatorSettings> settings);

    bool needsTaxAuthority() override { return false; }
    bool needsTariff() override { return false; }
    std::vector<RegistrationTariff> tariffs(OpStatus& status) override;
    void login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
               OpStatus& status) override;
    RegistrationResult registerSubscriber(const RegistrationForm& form, const std::string& thumbprint,
                                          const std::shared_ptr<ICryptoProvider>& provider,
                                          OpStatus& status) override;
    RegistrationResult registrationStatus(OpStatus& status) override;
    bool canListBoxes() override { return true; }
    std::vector<RegistrarBox> boxes(OpStatus& status) override;

    std::unique_ptr<net::HttpClient> client() const;
    std::string apiPath(const std::string& path) const;
    SessionToken tokenBySignature(const std::string& thumbprint,
                                  const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) const;
    // Whether the organisation of the box is only pre-registered; never fails.
    bool checkDemoFlag(net::HttpClient& client, const std::string& accessToken, const std::string& inn,
                       const std::string& boxId) const;
    bool tokenValid() const;

    std::shared_ptr<OperatorSettings> settings;
    std::string token;
    int64_t expiry = 0;
};

} // namespace edo
