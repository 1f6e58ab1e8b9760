#pragma once
// Inside the Astral.EDO connection: the operator and the registrar with their
// state and helpers, for their own sources and tests. The operator serves one
// operator account for the life of its session; it keeps its tokens in memory
// and writes what it learns (own mailbox, its name and global id) into the
// account's settings. The registrar keeps tokens and a registration request
// of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edo/core/json.h"
#include "edo/net/http_client.h"
#include "edo/operators/astral/astral_operator.h"
#include "edo/operators/operator_defaults.h"

namespace edo {

// The web cabinet that messages send the user to.
extern const char* const astralCabinetHost;

// Time-outs of every Astral client. Tests shorten them to try late answers.
struct AstralTimeouts {
    // Writes keep the HTTP library's own default of 5 seconds.
    net::Timeouts client{std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(5)};
};
void setAstralTimeouts(const AstralTimeouts& timeouts);
const AstralTimeouts& astralTimeouts();

// The tokens of a login or a refresh.
struct AstralTokens {
    std::string accessToken; // empty: no session
    std::string refreshToken;
    int64_t validBefore = 0; // Unix seconds; 0: no known end
};

// Text helpers.

// Astral's own reason in an error body: "message", then each
// "data"."validationErrors"[]."reason", joined by "; ". Empty without one.
std::string astralErrorText(const net::Response& result);
// The detail of a failed challenge, token or refresh answer: its status and
// Astral's error text only, never the body ("нет соединения" without answer).
std::string astralSecretReplyDetail(const net::Response& result);
// The elements of a list reply: the value itself when it is an array, else
// its "data" array, else none.
const std::vector<JsonValue>& jsonDataItems(const JsonValue& value);
// The elements live in the value: a temporary would leave them dangling.
const std::vector<JsonValue>& jsonDataItems(JsonValue&& value) = delete;
// An ISO 8601 date-time with an optional "+hh:mm" or "-hh:mm" zone, as Unix
// seconds; without a zone (or with "Z") the time is read as UTC.
int64_t parseIsoDateTimeWithZone(const std::string& text);
void setJsonIfNotEmpty(JsonValue& object, const std::string& key, const std::string& text);
// "+" and the digits; a leading 8 of 11 digits becomes 7, 10 digits get a 7.
std::string normalizePhone(const std::string& text);
// True when the body names an access token; `tokens` is overwritten in every case.
bool readAstralTokens(const std::string& body, AstralTokens& tokens);
// The document status value of a docflow status word.
int32_t astralStatusCode(const std::string& word);
// What a docflow's status word says about our answer, compared whole:
// "Signed", "Completed" and "Rejected" are our answer given in the cabinet;
// "Cancelled" and "Revoked" mean the sender annulled or revoked the document
// (DocCancelled); every other word leaves the stored status alone (0).
int32_t astralAnswerState(const std::string& word);
// The number inside "Kind № 15 от date"; the whole name when there is none.
std::string numberFromDocumentName(const std::string& name);
// The Russian text of a registration request's status word.
std::string astralRequestStatusText(const std::string& word);
// The challenge to sign: a body that is a JSON string literal is unescaped,
// any other body is used as it stands.
std::string astralChallengeText(const std::string& body);
// The challenge of a sign-in answer, accepted only in the shape of one (a
// short random-looking text); anything else is a refused login, code 10,
// and nothing is signed.
bool astralChallenge(const std::string& body, std::string& challenge, OpStatus& status);
// The path template with "{id}" replaced by the id encoded as one segment;
// false with code 15 (no request) for an id that would not stay one.
bool astralIdPath(const std::string& pathTemplate, const std::string& id, std::string& path,
                  OpStatus& status);
// The kind of reply an answer file of a signing request holds.
int32_t astralReplyKindOfFile(const Bytes& file);

// The certificate login: the challenge signed attached and posted back.
// `refused` (when given) tells that Astral.EDO did not let the certificate in.
bool astralLoginByCertificate(const OperatorSettings& settings, const std::string& thumbprint,
                              const std::shared_ptr<ICryptoProvider>& provider, AstralTokens& tokens,
                              bool* refused, OpStatus& status);

// Reads every page of one list (100 a page, at most 5,000 items) through the
// client and hands each item to the reader in order.
bool astralFetchPaged(const std::string& path, const std::string& filter, net::HttpClient& client,
                      const net::Headers& headers, const std::function<void(const JsonValue&)>& reader,
                      OpStatus& status);

class AstralEdoOperator : public OperatorDefaults {
public:
    explicit AstralEdoOperator(OperatorSettings* settings);

    // edo::IEdoOperator
    OperatorInfo info() override;
    bool isConfigured() override;
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken& token, OpStatus& status) override;
    std::string loginModeText() override;
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) override;
    DocumentContent download(const std::string& documentId, OpStatus& status) override;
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
    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;
    int32_t documentState(const std::string& documentId, OpStatus& status) override;

    // Access: a fresh client over the settings' server (sign-in, refresh and
    // the registrar), the operator session's kept connection to it, and the
    // header list ("Accept", the bearer token, "abonentId").
    static std::unique_ptr<net::HttpClient> client(const OperatorSettings& settings);
    std::shared_ptr<net::HttpClient> sessionClient() const;
    static net::Headers headers(const OperatorSettings& settings, const std::string& token,
                                const std::string& accept);
    net::Headers headers(const std::string& accept = "application/json") const;
    std::string apiPath(const std::string& path) const { return settings->basePath + path; }

    // Session.
    static bool refreshSession(const OperatorSettings& settings, AstralTokens& tokens, OpStatus& status);
    // True when a request may go out now; learns the mailbox when it is unknown.
    bool requireSession(OpStatus& status);

    // Docflows.
    // The incoming docflows of the period: pages of `count` while a page
    // comes back full, until a short page, a page without a new docflow or
    // 1,000 docflows.
    std::vector<JsonValue> incomingDocflows(const ListPeriod& period, OpStatus& status);
    JsonValue getDocflow(const std::string& id, OpStatus& status);
    Bytes getDocumentFile(const std::string& id, OpStatus& status);

    // Actions and signing requests.
    std::vector<std::string> docflowActions(const std::string& id, OpStatus& status);
    bool findSigningRequest(const std::string& docflowId, int32_t kind, FileToSign& result, OpStatus& status);

    // Counterparties.
    bool collectContacts(std::vector<CounterpartyContact>& out, const std::string& filter, OpStatus& status);
    std::string contactIdByGlobalId(const std::string& globalId, OpStatus& status);

    OperatorSettings* settings = nullptr;
    AstralTokens tokens;
    // The connections of this operator object, kept between its requests.
    mutable net::ClientPool connections;
    int pollAttempts = 30;
    int pollIntervalMs = 500;
};

class AstralEdoRegistrar : public IEdoRegistrar {
public:
    explicit AstralEdoRegistrar(std::shared_ptr<OperatorSettings> settings);

    bool needsTaxAuthority() override { return false; }
    bool needsTariff() override { return true; }
    std::vector<RegistrationTariff> tariffs(OpStatus& status) override;
    void login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
               OpStatus& status) override;
    RegistrationResult registerSubscriber(const RegistrationForm& form, const std::string& thumbprint,
                                          const std::shared_ptr<ICryptoProvider>& provider,
                                          OpStatus& status) override;
    RegistrationResult registrationStatus(OpStatus& status) override;
    bool canListBoxes() override { return true; }
    std::vector<RegistrarBox> boxes(OpStatus& status) override;

    net::Headers headers() const;
    std::string url(const std::string& path) const { return settings->basePath + path; }
    // The current token stays in use (no request) while it is not empty and
    // has no known end or more than 60 seconds left.
    bool sessionKept() const;

    // The abonent of the account for the INN: with an INN only the abonent of
    // that INN (none: code 23 naming it); without one the first abonent (none:
    // false with code 0).
    static bool listAbonents(const OperatorSettings& settings, const std::string& token,
                             const std::string& inn, std::string& id, std::string& name, OpStatus& status,
                             std::string* globalId = nullptr);
    bool createAccount(const RegistrationForm& form, const std::string& thumbprint,
                       const std::shared_ptr<ICryptoProvider>& provider, RegistrationResult& result,
                       OpStatus& status);
    void findOpenRequest(const std::string& inn, std::string& statusWord);
    std::string taxAuthorityIdByCode(const std::string& code, OpStatus& status);
    void readRequestStatus(RegistrationResult& result, OpStatus& status);

    std::shared_ptr<OperatorSettings> settings;
    AstralTokens tokens;
    std::string requestId;
};

} // namespace edo
