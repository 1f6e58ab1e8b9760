#pragma once
// The interface's facade of the document-exchange core, offered as "edo".
// It owns the EDO service and keeps the exchange configuration
// "edo-config.json", turns every interface call into service calls and
// publishes the outcome as properties (plain maps and lists), signals and
// notices. The operator poll of the timer runs on a worker thread; every
// other call is synchronous on the GUI thread.
//
// One service call at a time: while a call waits for a PIN (or for the
// keyring) in a nested event loop, or while the background poll runs, timer
// ticks are skipped, properties answer from the controller's copies, scans
// are queued and fed afterwards, and every other member refuses at once.
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/service/service_config.h"

namespace edo {
class EdoService;
class IEdoRegistrar;
class LocalDatabase;
class ICryptoProvider;
struct WaitingCounts;
class ReconciliationSession;
} // namespace edo

namespace edo::net {
class StopSwitch;
}

namespace platform::secrets {
class SecretStore;
}

template <typename Reader> class QueryThread;

namespace brevanta::app {

class PollWorker;

namespace edoctl {
struct ListedDocuments;
struct ListInputs;
struct ListRead;
struct RegistrarSlot;
struct ItemBatch;
} // namespace edoctl

class EdoController : public QObject {
    Q_OBJECT

    Q_PROPERTY(QVariantList documents READ documents NOTIFY documentRowsChanged)
    Q_PROPERTY(int pending READ pending NOTIFY documentsChanged)
    Q_PROPERTY(bool documentsLoaded READ documentsLoaded NOTIFY documentRowsChanged)
    Q_PROPERTY(QVariantMap todo READ todo NOTIFY documentRowsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The last connectOperators failed on the way to the operator (no
    // connection, an operator that does not answer), not on the signature.
    Q_PROPERTY(bool connectionFailed READ connectionFailed NOTIFY statusChanged)
    Q_PROPERTY(bool needsLogin READ needsLogin NOTIFY loginNeededChanged)
    Q_PROPERTY(QString loginHint READ loginHint NOTIFY loginNeededChanged)
    Q_PROPERTY(bool opened READ opened NOTIFY receiptChanged)
    Q_PROPERTY(QVariantMap header READ header NOTIFY receiptChanged)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY receiptChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY receiptChanged)
    Q_PROPERTY(int discrepancyCount READ discrepancyCount NOTIFY receiptChanged)
    Q_PROPERTY(QVariantList discrepancies READ discrepancies NOTIFY receiptChanged)
    Q_PROPERTY(QString checkMode READ checkMode WRITE setCheckMode NOTIFY receiptChanged)
    Q_PROPERTY(bool readyToSign READ readyToSign NOTIFY receiptChanged)
    Q_PROPERTY(QString blocker READ blocker NOTIFY receiptChanged)
    Q_PROPERTY(int signableUnmapped READ signableUnmapped NOTIFY receiptChanged)
    // What signing sends now, once every discrepancy is decided: "kind"
    // ("accept", "remarks" or "refuse") and "text", the sentence that says it.
    // Empty while something stands in the way other than the mapping.
    Q_PROPERTY(QVariantMap answer READ answer NOTIFY receiptChanged)
    // The open document's lines with no catalog card, as unmappedCount()
    // says, read without a call into the service while it is busy.
    Q_PROPERTY(int unmappedLines READ unmappedLines NOTIFY receiptChanged)
    // Catalog cards made for many lines: running, and how far it has come.
    Q_PROPERTY(bool batchRunning READ batchRunning NOTIFY batchChanged)
    Q_PROPERTY(QString batchProgress READ batchProgress NOTIFY batchChanged)
    // Why the open receipt's last changes are not in the database; empty
    // once a save succeeds.
    Q_PROPERTY(QString saveError READ saveError NOTIFY receiptChanged)
    Q_PROPERTY(QVariantMap lastScan READ lastScan NOTIFY scanned)
    Q_PROPERTY(QVariantMap totals READ totals NOTIFY receiptChanged)
    Q_PROPERTY(QString orgInn READ orgInn WRITE setOrgInn NOTIFY configChanged)
    Q_PROPERTY(QString orgKpp READ orgKpp WRITE setOrgKpp NOTIFY configChanged)
    Q_PROPERTY(QString orgName READ orgName WRITE setOrgName NOTIFY configChanged)
    Q_PROPERTY(QString signerName READ signerName WRITE setSignerName NOTIFY configChanged)
    Q_PROPERTY(QString powerOfAttorney READ powerOfAttorney WRITE setPowerOfAttorney NOTIFY configChanged)
    Q_PROPERTY(bool exchange1cEnabled READ exchange1cEnabled WRITE setExchange1cEnabled NOTIFY configChanged)
    Q_PROPERTY(QString exchange1cDir READ exchange1cDir WRITE setExchange1cDir NOTIFY configChanged)
    Q_PROPERTY(QString exchange1cBase READ exchange1cBase WRITE setExchange1cBase NOTIFY configChanged)
    Q_PROPERTY(QVariantList certificates READ certificates NOTIFY certsChanged)
    Q_PROPERTY(QVariantList tokens READ tokens NOTIFY certsChanged)
    // The folder of the personal certificate store: where a certificate and
    // its key are put to be listed.
    Q_PROPERTY(QString certificateFolder READ certificateFolder CONSTANT)
    Q_PROPERTY(QVariantList signatures READ signatures NOTIFY signaturesChanged)
    Q_PROPERTY(bool signerReady READ signerReady NOTIFY signaturesChanged)
    Q_PROPERTY(QString signerStatus READ signerStatus NOTIFY signaturesChanged)
    Q_PROPERTY(QVariantList incomingFiles READ incomingFiles NOTIFY incomingFilesChanged)
    Q_PROPERTY(int filesPending READ filesPending NOTIFY incomingFilesChanged)
    Q_PROPERTY(QVariantList operators READ operators NOTIFY operatorsChanged)
    Q_PROPERTY(QVariantList operatorKinds READ operatorKinds CONSTANT)
    Q_PROPERTY(QString operatorFilter READ operatorFilter WRITE setOperatorFilter NOTIFY operatorsChanged)
    Q_PROPERTY(bool multiOperator READ multiOperator NOTIFY operatorsChanged)
    Q_PROPERTY(QVariantList boxes READ boxes NOTIFY boxesChanged)
    Q_PROPERTY(QVariantMap currentBox READ currentBox NOTIFY boxesChanged)
    Q_PROPERTY(QVariantMap fileBox READ fileBox NOTIFY boxesChanged)
    Q_PROPERTY(QVariantList outgoing READ outgoing NOTIFY outgoingChanged)
    Q_PROPERTY(QVariantList unformalizedSent READ unformalizedSent NOTIFY unformalizedChanged)
    // True while the background poll runs or a call waits for the person
    // (PIN, keyring): members that need the service answer only afterwards,
    // so a dialog that needs one waits for this to turn false.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The PIN asked last opens the key to sign in at an operator, not to sign.
    Q_PROPERTY(bool pinSignIn READ pinSignIn NOTIFY pinRequested)

public:
    EdoController(std::unique_ptr<edo::EdoService> service, const QString& configPath,
                  QObject* parent = nullptr);
    ~EdoController() override;

    EdoController(const EdoController&) = delete;
    EdoController& operator=(const EdoController&) = delete;

    // For the program's other controllers and for tests, not for the interface.
    edo::EdoService* service() const { return service_.get(); }
    QString configPath() const { return configPath_; }
    // The poll timer and its period in milliseconds.
    int pollInterval() const { return pollTimer_.interval(); }
    QTimer& pollTimer() { return pollTimer_; }
    // How long an open waits, before the window turns, for the document read
    // on the reading thread: none, so a read held up by nothing still lets
    // the window handle what it has queued. Tests give it time to take the
    // branch where the document is read before the window's thread looks.
    void setOpenReadWait(int milliseconds) { openReadWaitMs_ = milliseconds; }
    // True while the background poll runs on the worker thread.
    Q_INVOKABLE bool pollRunning() const { return polling_; }
    // Secrets of the data folder that belong to no connection (the key of
    // the marking-system token cache), kept by the secret layer under this
    // folder's name. The value; empty when there is none, with `unavailable`
    // set when the secret layer could not tell (the keyring did not answer).
    QString folderSecret(const QString& key, bool* unavailable = nullptr);
    bool keepFolderSecret(const QString& key, const QString& value);
    // True when the account's secret under the key could not be read at
    // start; its marker is kept in the file.
    bool secretUnread(const QString& accountId, const QString& key) const;
    // The user set or erased the account's secret: a marker kept because
    // its value could not be read is dropped.
    void forgetUnreadSecret(const QString& accountId, const QString& key);
    bool busy() const { return blocked() || takingOver_ > 0; }
    bool pinSignIn() const { return pinSignIn_; }

    QVariantList documents() const { return documents_; }
    int pending() const { return pending_; }
    // False until the list has been read: the constructor reads the counts,
    // boxes and files, and leaves the list to loadDocuments or the first
    // refresh.
    bool documentsLoaded() const { return documentsLoaded_; }
    // The list's to-do counts: answer, urgent, unsent and undelivered.
    QVariantMap todo() const { return todo_; }
    // The rows a to-do tile shows ("answer", "unsent", "undelivered"), made
    // with the list.
    Q_INVOKABLE QVariantList tileDocuments(const QString& key) const;
    QString status() const { return status_; }
    bool connectionFailed() const { return connectionFailed_; }
    bool needsLogin() const;
    QString loginHint() const;
    bool opened() const;
    QVariantMap header() const { return header_; }
    QVariantList lines() const;
    // The open document's lines and discrepancies one at a time, so that a screen showing a
    // few rows of a long document converts only those on each change. A line's record is
    // made when it is first asked for (a row scrolled into view), not with the document.
    int lineCount() const { return static_cast<int>(lines_.size()); }
    Q_INVOKABLE QVariantMap lineAt(int index) const;
    int discrepancyCount() const { return static_cast<int>(discrepancies_.size()); }
    Q_INVOKABLE QVariantMap discrepancyAt(int index) const;
    QVariantList discrepancies() const;
    QString checkMode() const;
    void setCheckMode(const QString& mode);
    bool readyToSign() const { return readyToSign_; }
    QString blocker() const { return blocker_; }
    int signableUnmapped() const { return signableUnmapped_; }
    QVariantMap answer() const { return answer_; }
    int unmappedLines() const;
    QString saveError() const { return saveError_; }
    bool batchRunning() const { return batch_ != nullptr; }
    QString batchProgress() const { return batchProgress_; }
    QVariantMap lastScan() const { return lastScan_; }
    QVariantMap totals() const { return totals_; }
    QString orgInn() const;
    void setOrgInn(const QString& value);
    QString orgKpp() const;
    void setOrgKpp(const QString& value);
    QString orgName() const;
    void setOrgName(const QString& value);
    QString signerName() const;
    void setSignerName(const QString& value);
    QString powerOfAttorney() const;
    void setPowerOfAttorney(const QString& value);
    bool exchange1cEnabled() const;
    void setExchange1cEnabled(bool on);
    QString exchange1cDir() const;
    void setExchange1cDir(const QString& value);
    QString exchange1cBase() const;
    void setExchange1cBase(const QString& value);
    QVariantList certificates() const { return certificates_; }
    QString certificateFolder() const;
    QVariantList tokens() const { return tokens_; }
    QVariantList signatures() const { return signatures_; }
    bool signerReady() const;
    QString signerStatus() const;
    QVariantList incomingFiles() const { return incomingFiles_; }
    int filesPending() const { return filesPending_; }
    QVariantList operators() const { return operators_; }
    QVariantList operatorKinds() const;
    QString operatorFilter() const { return operatorFilter_; }
    void setOperatorFilter(const QString& id);
    bool multiOperator() const { return operators_.size() > 1; }
    QVariantList boxes() const { return boxes_; }
    QVariantMap currentBox() const;
    // The documents loaded from files, as one more entry of the box switcher
    // ("file"); empty when there are none.
    QVariantMap fileBox() const { return fileBox_; }
    // The outgoing journal and the sent files: kept here and read again from
    // the database once after each of their change signals.
    QVariantList outgoing() const;
    QVariantList unformalizedSent() const;

    // Organisation facts and exchange requisites.
    Q_INVOKABLE bool hasOrganizations() const;
    Q_INVOKABLE QVariantMap organizationFacts(const QString& operatorId) const;
    Q_INVOKABLE void syncOrganizations();
    // Document list and synchronisation.
    Q_INVOKABLE void refresh();
    // The list's first reading, which the window asks for after its first
    // frame: while the controller is busy it waits without a word and comes
    // when the call has ended.
    Q_INVOKABLE void loadDocuments();
    Q_INVOKABLE void poll();
    Q_INVOKABLE void fetchRange(const QString& fromDate, const QString& toDate);
    Q_INVOKABLE void resendSignature(qlonglong docId);
    Q_INVOKABLE void deliverSigned(qlonglong docId);
    // True when the document was loaded.
    Q_INVOKABLE bool importFile(const QString& path);
    // Where the file chooser opens when no path is typed: the user's
    // documents folder, or the home folder when there is none.
    Q_INVOKABLE QUrl chooserFolder() const;
    // The opened document.
    Q_INVOKABLE void open(qlonglong docId);
    Q_INVOKABLE void close();
    // Closes the open document without the changes that could not be saved.
    Q_INVOKABLE void discardAndClose();
    // Asks the pass that makes catalog cards to stop after the current line.
    Q_INVOKABLE void stopBatch();
    Q_INVOKABLE void acceptAll();
    Q_INVOKABLE void setFactQty(int lineNo, const QString& qty);
    Q_INVOKABLE QVariantList optionsFor(int lineNo);
    Q_INVOKABLE void resolve(int lineNo, const QString& resolution, const QString& reason);
    // Signing and answers.
    Q_INVOKABLE void signAndSend();
    Q_INVOKABLE void signWithoutMapping();
    Q_INVOKABLE QString edoRequisitesText(const QString& accountId);
    Q_INVOKABLE void copyEdoRequisites(const QString& accountId);
    // Item mapping.
    Q_INVOKABLE QVariantList itemCandidates(int lineNo);
    Q_INVOKABLE QVariantList searchItems(const QString& query);
    Q_INVOKABLE void mapLine(int lineNo, const QString& ref, const QString& name, double unitRatio = 1.0);
    Q_INVOKABLE void createItemForLine(int lineNo);
    Q_INVOKABLE void createItemsForUnmapped();
    Q_INVOKABLE int unmappedCount();
    Q_INVOKABLE bool catalogWritable();
    // Printed form.
    Q_INVOKABLE QString printForm();
    Q_INVOKABLE QString openPrintForm();
    // True when the refusal went out.
    Q_INVOKABLE bool reject(const QString& reason);
    Q_INVOKABLE void answerCancellation(bool accept, const QString& reason);
    Q_INVOKABLE QVariantMap chzTransfer();
    Q_INVOKABLE void exportTo(const QString& sinkId);
    // Operator print forms and payment invoices.
    Q_INVOKABLE void openOperatorPrintForm(qlonglong docId);
    Q_INVOKABLE QVariantMap invoiceDefaults();
    Q_INVOKABLE QString openInvoice(const QVariantMap& p);
    // Operator connections, signatures and certificates.
    Q_INVOKABLE void refreshCertificates();
    // Opens the certificate folder in the desktop's file manager, making it
    // (private to the user) when it is missing.
    Q_INVOKABLE void openCertificateFolder();
    Q_INVOKABLE QVariantMap fillOrganizationFromCertificate(const QString& thumbprint,
                                                            const QString& operatorId = QString());
    Q_INVOKABLE void addOperator(const QString& kind);
    Q_INVOKABLE void removeOperator(const QString& id);
    Q_INVOKABLE void setOperatorEnabled(const QString& id, bool on);
    Q_INVOKABLE void setOperatorField(const QString& id, const QString& key, const QString& value);
    Q_INVOKABLE void addSignature();
    Q_INVOKABLE void removeSignature(const QString& id);
    Q_INVOKABLE void setSignatureField(const QString& id, const QString& key, const QString& value);
    // True when every enabled connection logged in.
    Q_INVOKABLE bool connectOperators();
    // Scans and the PIN prompt.
    Q_INVOKABLE bool wantsScan();
    Q_INVOKABLE bool feedScan(const QString& raw);
    // A scan the scanner judged doubtful is not fed: the open document's last
    // scan says why it was not taken (`why` is the scanner's warning).
    Q_INVOKABLE void refuseScan(const QString& raw, const QString& why);
    Q_INVOKABLE void providePin(const QString& pin);
    Q_INVOKABLE void cancelPin();
    // Incoming files.
    Q_INVOKABLE void openIncomingFile(qlonglong id);
    Q_INVOKABLE void showIncomingFile(qlonglong id);
    Q_INVOKABLE void answerIncomingFile(qlonglong id, bool sign, const QString& reason);
    // Transport waybills.
    Q_INVOKABLE QVariantList transportDocs();
    Q_INVOKABLE bool answerTransport(const QVariantMap& doc, bool accept, const QString& reason);
    Q_INVOKABLE void openTransportPdf(const QVariantMap& doc);
    // Outgoing journal and unformalized sending.
    Q_INVOKABLE void sendUnformalized(const QVariantMap& p);
    Q_INVOKABLE bool canSendFile(const QString& path) const;
    // What the connection that a send would go through can do, asked before
    // any PIN: {known, title, send, sendUnsigned, search, invite, note}.
    Q_INVOKABLE QVariantMap sendAbilities(const QString& operatorId) const;
    // Counterparties and invitations.
    Q_INVOKABLE QVariantList findBoxes(const QString& inn, const QString& kpp);
    Q_INVOKABLE void inviteBox(const QString& gid);
    Q_INVOKABLE QVariantList contacts();
    Q_INVOKABLE void answerInvitation(const QVariantMap& contact, bool accept);
    // Requisites by INN: answered later through requisitesFound.
    Q_INVOKABLE void lookupRequisites(const QString& inn);
    // Mailbox registration and existing boxes.
    Q_INVOKABLE bool operatorSupportsRegistration(const QString& kind) const;
    Q_INVOKABLE bool operatorNeedsTariff(const QString& kind) const;
    Q_INVOKABLE bool operatorNeedsTaxAuthority(const QString& kind) const;
    Q_INVOKABLE bool operatorSupportsExistingBoxes(const QString& kind) const;
    Q_INVOKABLE QVariantList registrationTariffs(const QString& operatorId,
                                                 const QString& certThumbprint = QString());
    Q_INVOKABLE void registerSubscriber(const QString& operatorId, const QVariantMap& fields);
    Q_INVOKABLE void checkRegistrationStatus(const QString& operatorId);
    Q_INVOKABLE QVariantList existingBoxes(const QString& operatorId, const QString& certThumbprint);
    Q_INVOKABLE QString lastBoxesError() const { return lastBoxesError_; }
    Q_INVOKABLE void useExistingBox(const QString& operatorId, const QString& boxId, const QString& name,
                                    const QString& certThumbprint);

signals:
    void outgoingChanged();
    void unformalizedChanged();
    void requisitesFound(const QString& inn, const QVariantMap& r, const QString& error);
    // Each time the list has been read, changed or not.
    void documentsChanged();
    // Only when the rows, the to-do tiles' rows or their counts differ from
    // those kept: the rows shown are not read again for a list read alike.
    void documentRowsChanged();
    // Only when the incoming files or their waiting count really changed: a
    // refresh that reads them alike leaves their rows untouched.
    void incomingFilesChanged();
    void receiptChanged();
    void batchChanged();
    void configChanged();
    void certsChanged();
    void signaturesChanged();
    void operatorsChanged();
    void boxesChanged();
    void statusChanged();
    void loginNeededChanged();
    void scanned(const QVariantMap& info);
    void message(const QString& text);
    void pinRequested(const QString& prompt);
    void pinAnswered();
    void busyChanged();

private:
    // Entry of a member that runs or reads the service: refused (with the
    // "wait" notice, unless quiet) while another call waits or the poll
    // runs; the scans queued meanwhile are fed when the outermost one ends.
    class Entry {
    public:
        explicit Entry(EdoController& controller, bool quiet = false);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        EdoController& controller_;
        bool admitted_ = false;
    };
    // A nested event loop runs inside the current call (PIN, keyring, a
    // document read on the reading thread).
    class NestedWait {
    public:
        explicit NestedWait(EdoController& controller) : controller_(controller) {
            if (controller_.waiting_++ == 0 && controller_.takingOver_ == 0 && !controller_.polling_)
                emit controller_.busyChanged();
        }
        ~NestedWait() {
            --(loopOver_ ? controller_.takingOver_ : controller_.waiting_);
            if (controller_.waiting_ == 0 && controller_.takingOver_ == 0 && !controller_.polling_ &&
                !controller_.destroying_)
                emit controller_.busyChanged();
        }
        NestedWait(const NestedWait&) = delete;
        NestedWait& operator=(const NestedWait&) = delete;
        // The loop is over and the call takes over what it waited for, on
        // this thread with no event handled in between: calls are taken
        // again (nested in this one, as the screen's bindings make them
        // while it is taken over), and busy shows until the wait ends, so
        // what waits for the program to be idle runs after it.
        void takeOver() {
            if (loopOver_)
                return;
            loopOver_ = true;
            --controller_.waiting_;
            ++controller_.takingOver_;
        }

    private:
        EdoController& controller_;
        bool loopOver_ = false;
    };
    bool blocked() const { return waiting_ > 0 || polling_ || batch_ != nullptr; }
    // The configuration the getters read: the service's, or its copy while
    // the poll runs on the worker thread.
    const edo::EdoServiceConfig& config() const;
    void afterCalls();
    void feedQueuedScans();

    // Core.
    void setStatus(const QString& text);
    // A status line about the open document, which goes with it, and one
    // about the connections from a poll, which goes when they change.
    void setDocumentStatus(const QString& text);
    void setPollStatus(const QString& text);
    void clearPollStatus();
    // The status line of new documents follows the list: it counts the
    // documents the polls brought that are listed and still unopened, and
    // goes when none is left.
    void countNewDocuments();
    void logStatusDetail(const QString& title, const edo::OpStatus& status);
    bool waitForPin(const std::string& prompt, std::string& pin);
    void startPollTimer();
    void deliverMessage(const std::string& text);
    // A failure of the current call, as the person is told it: once the
    // person refused the PIN in the call, what fails is the refusal's doing,
    // told once, neutrally, as a cancel.
    QString failureText(const QString& text) const;
    void tellFailure(const QString& text);
    void tellPinCancelled();
    void writeFailureRow(int64_t documentId, const QString& action, const edo::OpStatus& status);
    // Configuration file (edo_controller_config.cpp).
    void loadConfig();
    void saveConfig();
    // What reading one secret of an account gave: the value, or that the
    // secret layer could not tell now (unavailable), or a marker of the
    // wrong shape (unreadable); the marker as the file held it.
    struct SecretRead {
        QString value;
        QJsonValue marker;
        bool unavailable = false;
        bool unreadable = false;
        QString problem;
    };
    QString secretFolder() const;
    QString secretName(const QString& accountId, const QString& key) const;
    bool ownSecret(const QString& name) const;
    SecretRead readSecret(const QJsonValue& stored, const QString& where);
    QJsonValue keepSecret(const QString& accountId, const QString& key, const std::string& value,
                          QStringList& names);
    // Reads again the secrets that could not be read (the keyring asked
    // anew); true when one was read, and the connections are then rebuilt.
    bool retryUnreadSecrets();
    // Document list and synchronisation.
    // With the counts a refresh has just read, or reading them itself.
    // `quietWhenSame`: boxesChanged only when a box differs from those kept.
    void rebuildBoxes(const std::map<std::string, edo::WaitingCounts>* counts = nullptr,
                      bool quietWhenSame = false);
    // The waiting counts, the incoming files and the boxes; emits the list's signals.
    void readCountsAndFiles();
    // Keeps the files read; true when they differ from those kept.
    bool takeFiles(QVariantList files, int filesPending);
    QString accountDisplayName(const QString& accountId) const;
    edoctl::ListInputs listInputs() const;
    // A read of the list answered by the list's thread (an error leaves an
    // empty list); takeList shows it and emits the list's signals.
    void takeAnswer(const QVariant& value, const QString& error);
    void takeList(const edoctl::ListRead& read);
    void startBackgroundPoll();
    void finishBackgroundPoll();
    void emitWorkerMessages();
    // Opened document.
    // Rebuilds the open document's records; with onlyLine, the other lines
    // are known unchanged and keep their records.
    // `recordsCurrent`: the caller kept every line's record current (see
    // refreshLineRecord); only the discrepancies, totals and signing state
    // are made again.
    void rebuildOpenDocument(std::optional<int> onlyLine = std::nullopt, bool recordsCurrent = false);
    // The record of one line made again from the open document, without
    // telling the screen.
    void refreshLineRecord(int lineNo);
    // A refused scan stays on the scan monitor until the next scan or the
    // next edit of the receipt, which takes it off.
    void dropScanError();
    void closeDocument();
    bool openDocumentAnswered() const;
    // Saves the open receipt; a failure is said once and shown in saveError
    // until a save succeeds.
    bool saveOpenReceipt();
    void noteReceiptSave(const edo::OpStatus& status);
    // Catalog cards for many lines (edo_controller_mapping.cpp).
    edo::CatalogItem itemForLine(const edo::ReconciliationSession& session,
                                 const edo::ReceiptLine& line) const;
    void startItemBatch(std::unique_ptr<edoctl::ItemBatch> batch);
    void runItemBatch();
    void commitItemBatch();
    void finishItemBatch();
    // The open document for a query that only reads it; null when none is
    // open, while the program ends, or while a call waits in a nested loop
    // in the middle of changing it.
    const edo::ReconciliationSession* openSessionToRead() const;
    // Incoming files: the saved file's path, empty when it could not be had.
    QString fetchIncomingFile(qlonglong id);
    // Connections and signatures.
    edo::OperatorAccount* accountById(const QString& id);
    edo::SignatureEntry* signatureById(const QString& id);
    void refreshOperators(bool rebuild, bool boxes = true);
    void refreshSignatures();
    void fillSignatureFromCertificate(edo::SignatureEntry& entry);
    void setConfigText(std::string& field, const QString& value);
    // Copies answered while the service is busy.
    void keepLoginCopies() const;
    // Registration: the registrar of the account's entry, made when `create`
    // and missing; the entry's settings are refreshed from the account first.
    std::shared_ptr<edo::IEdoRegistrar> registrarFor(const QString& accountId, bool create);
    void dropRemovedRegistrars();
    void reportBoxesError(const QString& text, const edo::OpStatus& status = {});
    // Opens the key for a sign-in to the account's operator; the PIN prompt
    // says so and names the certificate's owner.
    bool openKey(const edo::OperatorAccount& account, const edo::CertificateInfo& certificate,
                 const std::shared_ptr<edo::ICryptoProvider>& provider, edo::OpStatus& status);

    QString configPath_;
    std::unique_ptr<edo::EdoService> service_;
    std::unique_ptr<platform::secrets::SecretStore> secrets_;
    // Secrets of this data folder that the layer holds, as this run last
    // read or stored them: only these are ever erased.
    QHash<QString, QString> heldSecrets_;
    // The secret markers of the accounts ("<account id>/<key>") as the file
    // held them, and those whose value could not be read at start.
    QHash<QString, QJsonValue> loadedMarkers_;
    QSet<QString> unreadSecrets_;
    QString pinBuffer_;
    bool pinGiven_ = false;
    bool pinWaiting_ = false;
    bool pinAnswer_ = false;
    bool pinSignIn_ = false;
    // The user refused a PIN during the current call, and the call has
    // said so.
    bool pinRefused_ = false;
    bool pinCancelTold_ = false;
    QString status_;
    bool connectionFailed_ = false;
    QString documentStatus_;
    QString pollStatus_;
    bool firstPollAsked_ = false;
    QTimer pollTimer_;
    QVariantList documents_;
    // Ids of the documents the polls brought, and the ids listed before the
    // last poll that brought any, until the list read after it is taken.
    QSet<qlonglong> newDocuments_;
    std::optional<QSet<qlonglong>> listedBeforePoll_;
    // The status line of new documents as last shown.
    QString newDocumentsStatus_;
    bool documentsLoaded_ = false;
    // The first reading was asked for while the controller was busy.
    bool listWanted_ = false;
    QVariantMap todo_;
    // The filter the boxes were last announced with (see rebuildBoxes).
    QString boxesFilter_;
    QVariantMap tiles_;
    // The rows of the last refresh with what they were made of.
    mutable std::shared_ptr<edoctl::ListedDocuments> listedDocuments_;
    // The list shown, with what it was read for (see ListRead::stillShows).
    std::shared_ptr<edoctl::ListRead> shownList_;
    // What waits for an answer per account, as last read.
    std::map<std::string, edo::WaitingCounts> waitingCounts_;
    // The document list's reads, over a read-only connection of their own.
    std::unique_ptr<QueryThread<edo::LocalDatabase>> listReads_;
    // The writes a document's opening makes, over a connection of their own
    // kept from the first opening on.
    std::unique_ptr<QueryThread<edo::LocalDatabase>> openingWrites_;
    // Their syncs, on a connection and thread of their own: the next
    // opening's writes do not wait for the disk behind them. Ended after
    // openingWrites_, whose jobs hand syncs to it.
    std::unique_ptr<QueryThread<edo::LocalDatabase>> openingSyncs_;
    int openReadWaitMs_ = 0;
    int pending_ = 0;
    QVariantList incomingFiles_;
    int filesPending_ = 0;
    QVariantList boxes_;
    QVariantMap fileBox_;
    QVariantMap header_;
    // One entry per line of the open document: its record, or nothing until
    // it is asked for (made then from the open document's line).
    mutable QVariantList lines_;
    // The same for the open document's discrepancies; the options of each
    // kind of discrepancy, shared by its records.
    mutable QVariantList discrepancies_;
    mutable QHash<int, QVariantList> discrepancyOptions_;
    QVariantMap totals_;
    bool readyToSign_ = false;
    QString blocker_;
    int signableUnmapped_ = 0;
    QVariantMap answer_;
    QString saveError_;
    std::unique_ptr<edoctl::ItemBatch> batch_;
    QString batchProgress_;
    QVariantMap lastScan_;
    QVariantList certificates_;
    QVariantList tokens_;
    QVariantList signatures_;
    QVariantList operators_;
    // What each account's connection offers besides receiving, by account id;
    // rebuilt with the operator rows.
    QHash<QString, QVariantMap> offers_;
    QString operatorFilter_;
    // The box the clerk worked in when a loaded file switched the view to
    // the documents from files: that switch is for this run, and the file
    // keeps the box the clerk chose. Empty once the clerk chooses again.
    QString filterBeforeImport_;
    bool orgSignersAdopted_ = false;
    // The journal lists as last read; read again when marked stale.
    mutable QVariantList outgoing_;
    mutable QVariantList unformalizedSent_;
    mutable bool outgoingStale_ = true;
    mutable bool sentStale_ = true;
    // One registrar per account id for the whole run, each over its own copy
    // of the account.
    std::map<QString, std::unique_ptr<edoctl::RegistrarSlot>> registrars_;
    QString lastBoxesError_;

    // Configuration file state: a damaged file is copied aside before the
    // first save; an unreadable one is never written over.
    bool configWritable_ = true;
    bool configDamaged_ = false;
    // The file read, but held values of the wrong type.
    bool configOddValues_ = false;

    // Copies read while the service is busy.
    mutable bool needsLoginCopy_ = false;
    mutable QString loginHintCopy_;
    mutable bool openedCopy_ = false;
    mutable int unmappedLinesCopy_ = 0;
    mutable QString checkModeCopy_ = QStringLiteral("sampling");
    bool wantsScanCopy_ = false;
    // The configuration as it stood when the background poll started: the
    // accounts before the poll, and what the getters read meanwhile.
    std::optional<edo::EdoServiceConfig> pollConfig_;

    // Calls in progress on the GUI thread, nested waits, the worker's poll.
    int depth_ = 0;
    int waiting_ = 0;
    // Waits whose loop is over and whose call takes over what it read.
    int takingOver_ = 0;
    // Notices the service has given on the window's thread so far: a member
    // whose outcome the service has told already adds no notice of its own.
    int serviceNotices_ = 0;
    bool polling_ = false;
    bool draining_ = false;
    bool destroying_ = false;
    QStringList queuedScans_;

    // The background poll: the worker thread, and what it hands back under
    // the mutex (its result and the service's notices, in order).
    std::thread::id guiThread_;
    std::vector<edo::OperatorAccount> accountsBeforePoll_;
    std::mutex pollMutex_;
    struct PollResult {
        int count = 0;
        edo::OpStatus status;
    };
    std::optional<PollResult> pollResult_;
    std::deque<std::string> workerMessages_;
    // Stops the requests of the poll in flight when the controller goes.
    std::shared_ptr<edo::net::StopSwitch> pollStop_;
    std::unique_ptr<PollWorker> worker_;
};

} // namespace brevanta::app
