#pragma once
// The organisation's marked goods on balance in the marking system, offered
// to the interface as "stock": the connection settings kept in "chz.db", the
// login and product-group detection on an operation thread of their own (one
// at a time), the background loads of the load service, the stock screen's
// queries, the XLSX exports and the hand-over of GTINs to the catalog.
//
// The screen's reads run on a query thread over a connection of their own
// (StockQueryThread): a property or a page asked for on the window's thread
// waits for its answer at most a frame's time, and an answer that comes later
// is announced by the property's signal or by stockRowsReady/codesOfGtinReady.
// Reads made while the controller announces a change share one answer.
//
// A "chz.db" that does not open never stops the program: the controller then
// runs with the stock switched off, says so for every action, and leaves the
// file as it is. No failure of the database escapes a property or a method.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brevanta::app {
class EdoController;
}
namespace brevanta::services::chz {
class ChzLoadService;
class ChzClock;
} // namespace brevanta::services::chz
namespace edo {
class ICryptoProvider;
}
class CatalogController;
class OrganisationSource;
class StockQueryThread;

// Test seams of the stock controller: the source of the organisation, the
// per-user key of the token cache, and the clock of the load service.
struct StockEnvironment {
    std::unique_ptr<OrganisationSource> organisation;
    // The key under which the marking-system token is cached, told whether
    // chz.db holds a token that has not expired yet (a key that the secret
    // layer cannot give now is then not replaced: the token would never open
    // again). An empty key caches no token.
    std::function<std::string(bool liveTokenStored)> tokenKey;
    std::shared_ptr<brevanta::services::chz::ChzClock> clock;
};

class StockController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString orgInn READ orgInn WRITE setOrgInn NOTIFY configChanged)
    Q_PROPERTY(QString certThumbprint READ certThumbprint WRITE setCertThumbprint NOTIFY configChanged)
    Q_PROPERTY(QString effectiveInn READ effectiveInn NOTIFY configChanged)
    Q_PROPERTY(QString effectiveCert READ effectiveCert NOTIFY configChanged)
    Q_PROPERTY(bool configured READ configured NOTIFY configChanged)
    Q_PROPERTY(QString contour READ contour WRITE setContour NOTIFY configChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY configChanged)
    Q_PROPERTY(QString tokenInfo READ tokenInfo NOTIFY configChanged)
    // tokenInfo gives the reason of a failed login check.
    Q_PROPERTY(bool loginFailed READ loginFailed NOTIFY configChanged)
    Q_PROPERTY(QVariantList stockGroups READ stockGroups NOTIFY stockChanged)
    Q_PROPERTY(QVariantMap osuSummary READ osuSummary NOTIFY stockChanged)
    Q_PROPERTY(QVariantList loads READ loads NOTIFY loadsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // What the operation running in the background does, while one runs.
    Q_PROPERTY(QString busyTitle READ busyTitle NOTIFY busyChanged)
    // Why the stock is switched off ("chz.db" did not open); empty otherwise.
    Q_PROPERTY(QString storeError READ storeError CONSTANT)
    // The host of the production contour, shown beside its name.
    Q_PROPERTY(QString productionHost READ productionHost CONSTANT)

public:
    StockController(const QString& databasePath, brevanta::app::EdoController* edo,
                    CatalogController* catalog, QObject* parent = nullptr);
    StockController(const QString& databasePath, StockEnvironment environment, CatalogController* catalog,
                    QObject* parent = nullptr);
    ~StockController() override;

    QString databasePath() const { return databasePath_; }
    // The load service (null when "chz.db" did not open): for tests and
    // benchmarks that look behind the properties.
    brevanta::services::chz::ChzLoadService* loadService() const { return loadService_.get(); }

    QString orgInn() const;
    void setOrgInn(const QString& value);
    QString certThumbprint() const;
    void setCertThumbprint(const QString& value);
    QString effectiveInn() const;
    QString effectiveCert() const;
    bool configured() const { return !effectiveInn().isEmpty(); }
    QString contour() const;
    void setContour(const QString& value);
    QVariantList groups() const;
    QString tokenInfo() const;
    bool loginFailed() const;
    QVariantList stockGroups() const;
    QVariantMap osuSummary() const;
    QVariantList loads() const;
    bool loading() const;
    bool busy() const { return busy_; }
    QString busyTitle() const { return busyTitle_; }
    QString storeError() const { return storeError_; }
    static QString productionHost();

    Q_INVOKABLE void setGroupSelected(const QString& code, bool on);
    Q_INVOKABLE void detectGroups();
    Q_INVOKABLE void checkLogin();
    Q_INVOKABLE void loadFromChz();
    Q_INVOKABLE void cancelLoad(qlonglong id);
    // A load that stopped (failed or cancelled) queued again for its group,
    // or the balance, through the same sign-in as a new load.
    Q_INVOKABLE void retryLoad(qlonglong id);
    // Waits for the query thread's answer however long it takes.
    Q_INVOKABLE QVariantMap stockRows(const QString& pg, const QString& q, int page) const;
    Q_INVOKABLE QVariantList codesOfGtin(const QString& gtin) const;
    // The same asked for the screen: the answer comes as stockRowsReady or
    // codesOfGtinReady, before the call returns when it is quick; an answer
    // overtaken by a newer request is never given.
    Q_INVOKABLE void requestStockRows(const QString& pg, const QString& q, int page);
    Q_INVOKABLE void requestCodesOfGtin(const QString& gtin);
    Q_INVOKABLE QVariantList osuRows(const QString& q) const;
    Q_INVOKABLE QString exportStock(const QString& kind, const QString& pg);
    Q_INVOKABLE void addToCatalog(const QString& pg);
    Q_INVOKABLE void reloadConfig();

    // The client's signer: the Base64 CMS signature of the challenge made
    // with the certificate of that thumbprint; empty with the reason in error.
    std::string signChallenge(const std::string& thumbprint, const std::string& challenge,
                              std::string& error) const;

    // Titles shown for codes, load states and product groups.
    static QString productGroupTitle(const QString& code);
    static QString codeStatusTitle(const QString& status);
    static QString loadStateTitle(const QString& state);
    static QString displayTime(const QString& stored);
    static QString exportFolder();

signals:
    void configChanged();
    void stockChanged();
    void loadsChanged();
    void busyChanged();
    void message(const QString& text);
    void stockRowsReady(const QVariantMap& answer);
    void codesOfGtinReady(const QString& gtin, const QVariantList& codes);

private:
    void applyConfig();
    QString readSetting(const char* key, const QString& fallback) const;
    void writeSetting(const char* key, const QString& value);
    void runAsync(const QString& title, std::function<QString()> fn);
    void finishAsync(const QString& text, bool failed);
    // Queues loads only after a sign-in works: a load that cannot start is
    // never promised, and nothing retries in the background for it.
    void startLoads(std::vector<std::string> groups, bool withOsu);
    bool loadAllowed(const QString& innMessage);
    // False, with the message said, when the stock is switched off.
    bool requireStore();
    // A database failure inside a property or a method: logged once per
    // distinct text, never passed on.
    void storeFailed(const std::exception& error) const;
    void storeFailed(const QString& text) const;
    QVariantList allStockRows(const QString& pg) const;

    // What the screen's properties show, as the query thread last answered.
    struct StockView {
        QVariantList groups;
        QVariantMap osu;
    };
    struct LoadsView {
        QVariantList loads;
        bool loading = false;
    };
    const StockView& stockView() const;
    const LoadsView& loadsView() const;
    void takeStockView(const QVariant& value, const QString& error) const;
    void takeLoadsView(const QVariant& value, const QString& error) const;
    // Runs the emitter of change signals; the properties read meanwhile
    // share one answer of the query thread.
    void announce(const std::function<void()>& emitter);
    QVariantMap withCatalogMarks(QVariantMap answer) const;

    QString databasePath_;
    std::unique_ptr<OrganisationSource> organisation_;
    CatalogController* catalog_ = nullptr;
    std::shared_ptr<edo::ICryptoProvider> provider_;
    // The provider keeps its certificates and opened keys in plain maps:
    // the operation thread and the load worker may sign in at once, so one
    // signature is made at a time.
    mutable std::mutex signing_;
    std::unique_ptr<brevanta::services::chz::ChzLoadService> loadService_;
    std::thread worker_;
    std::atomic<bool> alive_{true};
    bool busy_ = false;
    QString busyTitle_;
    // Why the last login check failed; empty after a success or a change
    // of the settings it used.
    QString loginFailure_;
    // The expiry of the cached token while it is live, else 0.
    int64_t liveTokenTill() const;
    std::function<void()> afterAsync_;
    QString storeError_;
    std::shared_ptr<brevanta::services::chz::ChzClock> clock_;
    // The key of the token cache is asked for once, on the GUI thread, when
    // the stock is first used in the run (or a token is kept already): a
    // program that never uses the stock never touches it.
    void askTokenKey();
    std::function<std::string(bool)> tokenKeySource_;
    bool tokenKeyAsked_ = false;
    mutable QString lastStoreFailure_;
    std::unique_ptr<StockQueryThread> queries_;
    mutable StockView stockView_;
    mutable LoadsView loadsView_;
    mutable bool stockViewShared_ = false;
    mutable bool loadsViewShared_ = false;
    int announcing_ = 0;
};
