#pragma once
// Inside the Saby connection: the operator object, its state and its steps,
// for its own sources and tests. One object serves one operator account for
// the life of its session; its session, link caches, prepared answers and
// feed positions live in memory only and end with it.
//
// Every exchange is one JSON-RPC request posted through call(): the two
// login methods to "/auth/service/" without a session, everything else to
// "/service/?srv=1" with the session header, logging in again by password
// when the session is missing, expired or refused. Files come by GET of the
// links Saby puts into its answers (downloadByLink).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edo/core/json.h"
#include "edo/net/http_client.h"
#include "edo/operators/operator_defaults.h"
#include "edo/operators/saby/saby_operator.h"
#include "edo/operators/saby/saby_protocol.h"

namespace edo {

inline constexpr char kSabyAuthEndpoint[] = "/auth/service/";
inline constexpr char kSabyServiceEndpoint[] = "/service/?srv=1";
// A session lasts 20 hours from its login.
inline constexpr int64_t kSabySessionSeconds = 72000;
// A feed listing reads at most this many pages.
inline constexpr int kSabyFeedPageCap = 20;

// An answer prepared for signing and kept until Saby performed it.
struct SabyPreparedAction {
    struct File {
        std::string attachmentId;
        std::string fileName;
    };
    std::string documentId;
    std::string stageId;
    std::string stageName;
    std::string actionName;
    std::string comment;
    std::vector<File> files; // in the order their bytes went out for signing
};

// The last event a feed page showed: where the next page starts.
struct SabyFeedPosition {
    std::string eventId;
    std::string documentId;
    std::string eventTime; // as Saby wrote it
};

class SabyEdoOperator : public OperatorDefaults {
public:
    using Link = std::pair<std::string, std::string>;

    explicit SabyEdoOperator(OperatorSettings* settings);

    // edo::IEdoOperator
    OperatorInfo info() override;
    bool isConfigured() override;
    SessionToken login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) override;
    void checkSession(const SessionToken& token, OpStatus& status) override;
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod& period, OpStatus& status) override;
    void repeatLastListing() override;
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
    void submitReplySignatures(const FileToSign& prepared, const std::vector<Bytes>& signatures,
                               OpStatus& status) override;
    std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                           OpStatus& status) override;
    std::string invite(const std::string& boxId, OpStatus& status) override;
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod& period, OpStatus& status) override;
    Bytes downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) override;
    FileToSign prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                OpStatus& status) override;
    std::vector<CounterpartyContact> contacts(OpStatus& status) override;
    std::string answerInvitation(const CounterpartyContact& contact, bool accept, OpStatus& status) override;
    int32_t documentState(const std::string& documentId, OpStatus& status) override;

    // Transport and session.
    // One JSON-RPC request: true with the answer's "result"; false with the
    // status set. With the session it logs in again when needed and repeats
    // a request refused with HTTP 401 once.
    bool call(const std::string& endpoint, const std::string& method, const JsonValue& params,
              JsonValue& result, OpStatus& status, bool withSession = true);
    // The kept client for the server part ("https://host:port"; empty: the
    // configured server); null when the server part does not read.
    std::shared_ptr<net::HttpClient> serviceUrl(const std::string& server = {}) const;
    // The target of an RPC request: the base path, without a trailing "/",
    // then the endpoint.
    std::string rpcTarget(const std::string& endpoint) const;
    // The body of a link; the session header goes only to the configured server.
    Bytes downloadByLink(const std::string& link, OpStatus& status);
    SessionToken loginByCertificate(const std::string& thumbprint,
                                    const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status);
    bool sessionValid() const;
    // Keeps the session for 20 hours from now and gives its token.
    SessionToken startSession(const std::string& session);

    // The change feed.
    // Reads the feed page by page (at most kSabyFeedPageCap pages) and hands
    // every document to the step. A default window resumes from `resume`
    // when the last listing stopped at the cap, and stores where this one
    // stopped (or nothing when it reached the end); a failed listing leaves
    // `resume` as it was.
    bool readFeed(const ListPeriod& period, std::optional<SabyFeedPosition>& resume,
                  const std::function<void(const JsonValue& document)>& step, OpStatus& status);
    // The filter of the feed's first page.
    JsonValue feedFilter(const ListPeriod& period) const;
    Link attachmentLinks(const std::string& documentId, OpStatus& status);
    // The id of a document that is incoming and not deleted; "" for any other.
    static std::string incomingId(const JsonValue& document);
    void addIncomingDocument(const JsonValue& document, std::vector<IncomingDocumentInfo>& list,
                             std::unordered_set<std::string>& listed);
    void addIncomingFile(const JsonValue& document, std::vector<IncomingFileInfo>& list,
                         std::unordered_set<std::string>& listed);

    // Stage actions and answers.
    JsonValue actionDocument(const SabyPreparedAction& action, bool withSignatures,
                             const ReplyRequest& request, const std::vector<Bytes>& signatures) const;

    // Counterparties and our own participant id.
    std::vector<CounterpartyContact> invitationContacts(OpStatus& status);
    std::string ownBoxId(OpStatus& status);

    OperatorSettings* settings = nullptr;
    std::string sessionId;
    int64_t sessionExpiry = 0;
    std::map<std::string, Link> documentLinks;                 // document id: {UPD link, signature link}
    std::map<std::string, SabyPreparedAction> preparedActions; // by reply id
    std::map<std::string, Link> fileLinks;                     // document id: {file link, file name}
    std::map<std::string, Link> counterpartyRequisites;        // participant id: {INN, KPP}
    std::string ownBoxIdCache;
    bool fileReply = false;
    // Where the next default listing of each list continues, when the last
    // one stopped at the page cap with more to read.
    std::optional<SabyFeedPosition> documentFeedResume;
    // Where the last default listing of documents started, for
    // repeatLastListing.
    std::optional<SabyFeedPosition> documentFeedStart;
    std::optional<SabyFeedPosition> fileFeedResume;
    // Time-outs of every request (a test seam; the write time-out is the
    // client's default).
    net::Timeouts timeouts;
    // The connections of this operator object, one per server, kept between
    // its requests.
    mutable net::ClientPool connections;
};

} // namespace edo
