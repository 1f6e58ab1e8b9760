// Connections and registrars of operator kinds whose implementation is not
// part of this build. They keep the settings pointer like a real connection
// would, so the service treats them alike.
#include "edo/contract/edo_registrar.h"
#include "edo/operators/operator_defaults.h"

namespace edo {

namespace {

// Answers every exchange, download, search and registration request with the same refusal:
// CodeNotOffered and a Russian sentence built here from the connection's title, with no network
// call made. Both classes send these requests through a private refuse() and return an empty value
// beside the status. The describing calls, such as info(), isConfigured() and needsTariff(),
// answer normally. Objects come from the two factories at the end, and the operator one switches
// off capability flags before building. Callers must read the status, because an empty list or
// string alone does not tell a refusal from "nothing found".
std::string notAvailableText(const std::string& title) {
    return "Подключение «" + title + "» в этой версии программы ещё не работает.";
}

// Holds its own copy of the operator description but only borrows the settings. Whatever is not
// overridden here comes from OperatorDefaults.
class PlaceholderOperator : public OperatorDefaults {
public:
    PlaceholderOperator(OperatorInfo info, OperatorSettings* settings)
        : info_(std::move(info)), settings_(settings) {}

    OperatorInfo info() override { return info_; }
    // The pointer is tested first, so a connection made without settings counts as not configured.
    // The fields are read on each call, so a change to the settings shows at once.
    bool isConfigured() override { return settings_ && settings_->enabled && !settings_->host.empty(); }
    // The thumbprint and the provider are ignored, so no signature is asked for. The returned
    // token is a default one and must not be taken for a session.
    SessionToken login(const std::string&, const std::shared_ptr<ICryptoProvider>&,
                       OpStatus& status) override {
        refuse(status);
        return {};
    }
    void checkSession(const SessionToken&, OpStatus& status) override { refuse(status); }
    std::vector<IncomingDocumentInfo> listIncoming(const ListPeriod&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    DocumentContent download(const std::string&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    void sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                   OpStatus& status) override {
        refuse(status);
    }
    std::string sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    std::string sendUnformalized(const UnformalizedOutgoing&, const Bytes&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    void checkAccount(OpStatus& status) override { refuse(status); }
    FileToSign prepareReply(const std::string&, const ReplyRequest&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    void submitReplySignature(const FileToSign&, const Bytes&, OpStatus& status) override { refuse(status); }
    std::vector<CounterpartyBox> findBoxes(const std::string&, const std::string&,
                                           OpStatus& status) override {
        refuse(status);
        return {};
    }
    std::string invite(const std::string&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    std::vector<IncomingFileInfo> listIncomingFiles(const ListPeriod&, OpStatus& status) override {
        refuse(status);
        return {};
    }
    // The name is cleared so that one left in the caller's variable by an earlier download cannot
    // be paired with the empty bytes returned here.
    Bytes downloadFile(const std::string&, std::string& fileName, OpStatus& status) override {
        fileName.clear();
        refuse(status);
        return {};
    }
    std::vector<CounterpartyContact> contacts(OpStatus& status) override {
        refuse(status);
        return {};
    }
    std::string answerInvitation(const CounterpartyContact&, bool, OpStatus& status) override {
        refuse(status);
        return {};
    }

private:
    // Single source of the refusal, so the calls above differ only in what empty value they
    // return. The technical detail stays empty because there is no server answer to quote.
    void refuse(OpStatus& status) const {
        setStatus(status, CodeNotOffered, notAvailableText(info_.title), "");
    }

    OperatorInfo info_;
    // Not owned: the settings object must outlive this connection, since isConfigured() reads
    // through the pointer.
    OperatorSettings* settings_ = nullptr;
};

// The registration side of the same idea. It takes shared ownership of its settings, unlike the
// operator above, and keeps just the title instead of a whole OperatorInfo.
class PlaceholderRegistrar : public IEdoRegistrar {
public:
    PlaceholderRegistrar(std::string title, bool needsTariff, std::shared_ptr<OperatorSettings> settings)
        : title_(std::move(title)), needsTariff_(needsTariff), settings_(std::move(settings)) {}

    bool needsTaxAuthority() override { return false; }
    // Comes from whoever called the factory, so it can be true even though tariffs() refuses.
    bool needsTariff() override { return needsTariff_; }
    std::vector<RegistrationTariff> tariffs(OpStatus& status) override {
        refuse(status);
        return {};
    }
    void login(const std::string&, const std::shared_ptr<ICryptoProvider>&, OpStatus& status) override {
        refuse(status);
    }
    RegistrationResult registerSubscriber(const RegistrationForm&, const std::string&,
                                          const std::shared_ptr<ICryptoProvider>&,
                                          OpStatus& status) override {
        refuse(status);
        return {};
    }
    RegistrationResult registrationStatus(OpStatus& status) override {
        refuse(status);
        return {};
    }
    bool canListBoxes() override { return true; }
    std::vector<RegistrarBox> boxes(OpStatus& status) override {
        refuse(status);
        return {};
    }

private:
    void refuse(OpStatus& status) const { setStatus(status, CodeNotOffered, notAvailableText(title_), ""); }

    std::string title_;
    bool needsTariff_ = false;
    std::shared_ptr<OperatorSettings> settings_;
};

} // namespace

// The description is copied because the caller's object is const and must stay as it is. Its title
// and other fields pass through unchanged, and the title later appears in each refusal.
std::shared_ptr<IEdoOperator> makePlaceholderOperator(const OperatorInfo& info, OperatorSettings* settings) {
    // Such a connection offers nothing: it says so before anything is signed.
    OperatorInfo offers = info;
    // These flags are forced off whatever the caller passed, so a caller that checks them first
    // need not run into the refusals of findBoxes() or invite().
    offers.sendsFiles = false;
    offers.sendsUnsignedFiles = false;
    offers.findsBoxes = false;
    offers.invites = false;
    return std::make_shared<PlaceholderOperator>(offers, settings);
}

// The title is copied, while the shared pointer is moved on so that the registrar takes over the
// caller's share without another reference count change.
std::shared_ptr<IEdoRegistrar> makePlaceholderRegistrar(const std::string& title, bool needsTariff,
                                                        std::shared_ptr<OperatorSettings> settings) {
    return std::make_shared<PlaceholderRegistrar>(title, needsTariff, std::move(settings));
}

} // namespace edo
