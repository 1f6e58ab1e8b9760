// The stock controller's configuration, signer and operations; its queries
// and exports are in stock_queries.cpp.
#include "app/stock/stock_controller.h"

#include <QDateTime>
#include <QMetaObject>
#include <QUrl>

#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/gui_hand_over.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/organisation_source.h"
#include "app/stock/stock_query_thread.h"
#include "edo/core/text.h"
#include "edo/crypto/crypto_provider.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/token_seal.h"

using brevanta::services::chz::ChzClient;
using brevanta::services::chz::ChzError;
using brevanta::services::chz::ChzLoadService;

namespace {

const QString kTag = QStringLiteral("ЧЗ");
// These two words are also the stored values of the "contour" setting. Rewording kSandbox would
// make a saved sandbox choice compare unequal in applyConfig and select the production address.
const QString kProduction = QStringLiteral("бой");
const QString kSandbox = QStringLiteral("песочница");
// The title of the login check, which names its outcome.
const QString kLoginCheck = QStringLiteral("Вход в ГИС МТ");

QStringList splitGroups(const QString& text) {
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The name of the token cache's key among the secrets of the data folder.
const QString kTokenKeyName = QStringLiteral("chz-token-key");

// The key of the token cache from the secret layer of the data folder, made
// once (256 random bits) and kept there. While the secret layer cannot tell
// whether a key exists (the keyring did not answer) and chz.db holds a live
// token, no new key is made: that token opens again once the key is back.
std::function<std::string(bool)> secretTokenKey(brevanta::app::EdoController* edo) {
    if (!edo)
        return {};
    return [edo](bool liveTokenStored) -> std::string {
        bool unavailable = false;
        const QString stored = edo->folderSecret(kTokenKeyName, &unavailable);
        const QByteArray kept = QByteArray::fromBase64(stored.toLatin1());
        if (kept.size() == static_cast<qsizetype>(brevanta::services::chz::kTokenKeySize))
            return kept.toStdString();
        if (unavailable && liveTokenStored) {
            logWarn(kTag, QStringLiteral("Ключ токена ГИС МТ сейчас недоступен: токен не сохраняется до его "
                                         "возвращения, каждый запрос входит в ГИС МТ заново."));
            return {};
        }
        const std::string key = brevanta::services::chz::makeTokenKey();
        if (key.empty())
            return {};
        const QString text = QString::fromLatin1(QByteArray::fromStdString(key).toBase64());
        // A key that could not be kept is not used either: a token cached under it could not be
        // opened in the next run.
        return edo->keepFolderSecret(kTokenKeyName, text) ? key : std::string();
    };
}

} // namespace

StockController::StockController(const QString& databasePath, brevanta::app::EdoController* edo,
                                 CatalogController* catalog, QObject* parent)
    : StockController(databasePath,
                      StockEnvironment{std::make_unique<EdoOrganisation>(edo), secretTokenKey(edo), {}},
                      catalog, parent) {}

// Builds in a fixed order: the load service with its notifier, the token key, the query thread,
// the configuration, and only then start(). Resumed loads may sign in at once, so address, INN,
// signer and key must be in the client by that time. If the database does not open, loadService_
// and queries_ stay null, which the other methods test for, and the rest still runs.
StockController::StockController(const QString& databasePath, StockEnvironment environment,
                                 CatalogController* catalog, QObject* parent)
    : QObject(parent), databasePath_(databasePath), organisation_(std::move(environment.organisation)),
      catalog_(catalog),
      clock_(environment.clock ? environment.clock : brevanta::services::chz::systemClock()) {
    if (!organisation_)
        organisation_ = std::make_unique<EdoOrganisation>(nullptr);
    provider_ = edo::makeCapiProvider();
    auto logSink = [](int level, const std::string& text) {
        const QString line = QString::fromStdString(text);
        if (level >= 3)
            logError(kTag, line);
        else if (level == 2)
            logWarn(kTag, line);
        else if (level == 1)
            logInfo(kTag, line);
    };
    try {
        loadService_ = std::make_unique<ChzLoadService>(databasePath.toUtf8().toStdString(), logSink, clock_);
    } catch (const std::exception& e) {
        storeError_ =
            QStringLiteral("Остатки ЧЗ отключены: база %1 не открылась (%2). Файл оставлен как есть.")
                .arg(databasePath, QString::fromUtf8(e.what()));
        logError(kTag, storeError_);
    }
    if (loadService_) {
        // The handler does not emit by itself but queues the topic to the controller's thread,
        // where the signals and the shared views belong. A topic that arrives after the destructor
        // has lowered alive_ is dropped.
        loadService_->setNotify([this](const std::string& topic) {
            if (!alive_)
                return;
            const QString word = QString::fromStdString(topic);
            brevanta::app::queueToThreadOf(this, [this, word] {
                // Progress of a load can also mean new codes and a new sign-in, and tokenInfo is
                // notified by configChanged, so this topic announces all three signals together.
                if (word == QLatin1String("loads")) {
                    announce([this] {
                        emit loadsChanged();
                        emit stockChanged();
                        emit configChanged();
                    });
                } else if (word == QLatin1String("stock")) {
                    announce([this] { emit stockChanged(); });
                }
            });
        });
        // Has to be set before the token check below, since askTokenKey returns at once while
        // there is no source.
        tokenKeySource_ = std::move(environment.tokenKey);
        // A token kept by an earlier run: the stock is in use, and the loads
        // the worker resumes sign in with it.
        if (!readSetting("token", QString()).isEmpty())
            askTokenKey();
        queries_ = std::make_unique<StockQueryThread>(databasePath.toUtf8().toStdString());
    }
    applyConfig();
    if (loadService_) {
        try {
            loadService_->start();
        } catch (const std::exception& e) {
            logError(kTag,
                     QStringLiteral("Загрузки остатков ЧЗ не запущены: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    connect(organisation_.get(), &OrganisationSource::changed, this, &StockController::reloadConfig);
}

// The order matters. alive_ goes down first so that no further results are queued. The client is
// stopped before the join, because the operation thread may be waiting inside it, and the join
// comes before loadService_ is reset, because the running function holds a plain pointer to the
// service. The provider goes last: the client's signer reaches it through signChallenge until the
// service has stopped.
StockController::~StockController() {
    alive_ = false;
    // Cuts short a read in progress; no answer comes back after this.
    queries_.reset();
    // A login or a detection in flight ends now: its socket is shut and its
    // waits cut short, so closing never waits out the client's time-outs.
    if (loadService_)
        loadService_->client().stop();
    if (worker_.joinable())
        worker_.join();
    if (loadService_)
        loadService_->stop();
    afterAsync_ = nullptr;
    loadService_.reset();
    provider_.reset();
}

bool StockController::requireStore() {
    if (loadService_)
        return true;
    emit message(storeError_);
    return false;
}

void StockController::storeFailed(const std::exception& error) const {
    storeFailed(QString::fromUtf8(error.what()));
}

// Compares with the last text only. A property read again and again over the same failure gives
// one line, while failures A, B, A give three.
void StockController::storeFailed(const QString& error) const {
    const QString text = QStringLiteral("База остатков ЧЗ %1: %2").arg(databasePath_, error);
    if (text == lastStoreFailure_)
        return;
    lastStoreFailure_ = text;
    logError(kTag, text);
}

QString StockController::readSetting(const char* key, const QString& fallback) const {
    if (!loadService_)
        return fallback;
    try {
        return QString::fromStdString(loadService_->store().setting(key, fallback.toStdString()));
    } catch (const std::exception& e) {
        storeFailed(e);
        return fallback;
    }
}

// Stores the trimmed value. A failure is told to the user but not to the caller, which goes on to
// applyConfig; that reads the settings back, so the client gets what the store holds rather than
// what was typed.
void StockController::writeSetting(const char* key, const QString& value) {
    if (!requireStore())
        return;
    try {
        loadService_->store().setSetting(key, value.trimmed().toStdString());
    } catch (const std::exception& e) {
        storeFailed(e);
        emit message(QStringLiteral("Настройка не сохранена: база остатков ЧЗ %1: %2")
                         .arg(databasePath_, QString::fromUtf8(e.what())));
    }
}

QString StockController::orgInn() const {
    return readSetting("inn", QString());
}

QString StockController::certThumbprint() const {
    return readSetting("cert", QString());
}

QString StockController::contour() const {
    return readSetting("contour", kProduction);
}

void StockController::setOrgInn(const QString& value) {
    // Stored values are trimmed, so the input is trimmed for the comparison too: " 123 " over a
    // stored "123" changes nothing and keeps the login failure.
    if (value.trimmed() == orgInn())
        return;
    writeSetting("inn", value);
    loginFailure_.clear(); // an earlier failure says nothing of the new setting
    applyConfig();
}

void StockController::setCertThumbprint(const QString& value) {
    if (value.trimmed() == certThumbprint())
        return;
    writeSetting("cert", value);
    loginFailure_.clear(); // an earlier failure says nothing of the new setting
    applyConfig();
}

void StockController::setContour(const QString& value) {
    if (value == contour())
        return;
    writeSetting("contour", value);
    loginFailure_.clear(); // an earlier failure says nothing of the new setting
    applyConfig();
}

// The thumbprint chosen for the stock wins; otherwise the first signature entry that has one is
// taken, so the order of the EDO settings decides. Empty when neither gives one.
QString StockController::effectiveCert() const {
    const QString own = certThumbprint();
    if (!own.isEmpty())
        return own;
    for (const QVariant& entry : organisation_->signatures()) {
        const QString thumbprint = entry.toMap().value(QStringLiteral("thumbprint")).toString();
        if (!thumbprint.isEmpty())
            return thumbprint;
    }
    return {};
}

// Tries three sources in turn: the stock's own setting, the INN of the EDO settings, and the INN
// listed with the login certificate. With the first two empty and effectiveCert() giving "AB", the
// first entry whose thumbprint is exactly "AB" supplies the result, even if its INN is empty.
QString StockController::effectiveInn() const {
    const QString own = orgInn();
    if (!own.isEmpty())
        return own;
    const QString edoInn = organisation_->orgInn().trimmed();
    if (!edoInn.isEmpty())
        return edoInn;
    const QString cert = effectiveCert();
    if (cert.isEmpty())
        return {};
    for (const QVariant& entry : organisation_->certificates()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("thumbprint")).toString() == cert)
            return map.value(QStringLiteral("inn")).toString();
    }
    return {};
}

// Rebuilds the client's configuration and signer from the stored settings, so it must run after a
// change of any setting used here. configChanged is emitted even with the stock switched off, as
// the effective values can still come from the organisation.
void StockController::applyConfig() {
    if (loadService_) {
        ChzClient::Config config;
        config.baseUrl = contour() == kSandbox ? ChzClient::kSandboxBaseUrl : ChzClient::kProductionBaseUrl;
        const QString baseUrl = readSetting("base_url", QString());
        if (!baseUrl.isEmpty())
            config.baseUrl = baseUrl.toStdString();
        config.inn = effectiveInn().toStdString();
        config.innOnLogin = readSetting("inn_on_login", QString()) == QLatin1String("1");
        config.packageTypes = {"UNIT"};
        loadService_->client().setConfig(config);
        // The thumbprint is resolved here and copied into the signer, because the signer may be
        // called from the operation thread or the load worker, away from the thread of the
        // organisation's Qt objects. A newly chosen certificate therefore takes effect only
        // through another applyConfig.
        const std::string cert = effectiveCert().toStdString();
        loadService_->client().setSigner([this, cert](const std::string& challenge, std::string& error) {
            return signChallenge(cert, challenge, error);
        });
    }
    emit configChanged();
}

QString StockController::productionHost() {
    return QUrl(QString::fromLatin1(ChzClient::kProductionBaseUrl)).host();
}

void StockController::reloadConfig() {
    applyConfig();
}

void StockController::askTokenKey() {
    if (tokenKeyAsked_ || !tokenKeySource_ || !loadService_)
        return;
    // Set before the source is called, so an empty answer is final for this run and the warning
    // about an unavailable key is not repeated.
    tokenKeyAsked_ = true;
    bool liveToken = false;
    try {
        liveToken = !loadService_->store().setting("token", "").empty() &&
                    loadService_->client().tokenTill() > clock_->wallSeconds();
    } catch (const std::exception&) {
        liveToken = false; // an expiry that does not read is no live token
    }
    loadService_->client().setTokenKey(tokenKeySource_(liveToken));
}

std::string StockController::signChallenge(const std::string& thumbprint, const std::string& challenge,
                                           std::string& error) const {
    if (thumbprint.empty()) {
        error = "Не выбран сертификат: «Остатки ЧЗ → Подключение» или подпись в настройках ЭДО.";
        return {};
    }
    std::lock_guard<std::mutex> lock(signing_);
    if (!provider_ || !provider_->available()) {
        // The store says which folder and why, in words.
        edo::OpStatus why;
        if (provider_)
            provider_->certificates(why);
        error = why.message.empty() ? std::string("Хранилище сертификатов недоступно.")
                                    : why.message + (why.detail.empty() ? "" : " (" + why.detail + ")");
        return {};
    }
    edo::OpStatus status;
    provider_->unlock(thumbprint, {}, status);
    // The outcome of unlock is discarded and signing alone decides. Without the clear, a status
    // left by unlock could be taken for a failure of the signature.
    status.clear();
    const std::vector<uint8_t> signature =
        provider_->signAttached(thumbprint, edo::toBytes(challenge), status);
    if (status.code != 0) {
        error = status.message + (status.detail.empty() ? "" : " (" + status.detail + ")");
        return {};
    }
    return edo::base64Encode(signature);
}

// Lists the client's known groups in their own order, then the selected codes missing from that
// table. With "a,x" stored and only "a" and "b" known, the rows are a (selected), b, x (selected);
// without the second pass x would stay in the setting with no row to untick it.
QVariantList StockController::groups() const {
    const QStringList selected = splitGroups(readSetting("groups", QString()));
    QVariantList rows;
    QStringList known;
    for (const auto& group : ChzClient::productGroups()) {
        const QString code = QString::fromStdString(group.code);
        known << code;
        rows.append(QVariantMap{{QStringLiteral("code"), code},
                                {QStringLiteral("name"), QString::fromStdString(group.title)},
                                {QStringLiteral("selected"), selected.contains(code)}});
    }
    for (const QString& code : selected) {
        if (!known.contains(code))
            rows.append(QVariantMap{{QStringLiteral("code"), code},
                                    {QStringLiteral("name"), code + QStringLiteral(" — группа ГИС МТ")},
                                    {QStringLiteral("selected"), true}});
    }
    return rows;
}

int64_t StockController::liveTokenTill() const {
    int64_t till = 0;
    if (loadService_) {
        try {
            till = loadService_->client().tokenTill();
        } catch (const std::exception& e) {
            storeFailed(e);
            till = 0;
        }
    }
    // The expiry second itself no longer counts: with till 1000 the result is 1000 at 999 and 0 at
    // 1000. An expiry that could not be read became 0 above and ends as no live token.
    return clock_->wallSeconds() < till ? till : 0;
}

// A live token outweighs a kept failure, for instance when a load has signed in since the failed
// check. tokenInfo tests in the same order, so the flag and the text agree.
bool StockController::loginFailed() const {
    return !loginFailure_.isEmpty() && liveTokenTill() == 0;
}

QString StockController::tokenInfo() const {
    if (const int64_t till = liveTokenTill(); till != 0)
        return QStringLiteral("Вход выполнен, токен до ") +
               QDateTime::fromSecsSinceEpoch(till).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // The reason of a failed check stays beside the button: its notice goes.
    if (!loginFailure_.isEmpty())
        return QStringLiteral("Вход в ГИС МТ не выполнен: ") + loginFailure_;
    return QStringLiteral("Вход в ГИС МТ ещё не выполнен");
}

void StockController::setGroupSelected(const QString& code, bool on) {
    if (!requireStore())
        return;
    QStringList list = splitGroups(readSetting("groups", QString()));
    list.removeAll(code);
    if (on)
        list.append(code);
    writeSetting("groups", list.join(QLatin1Char(',')));
    // The groups are not part of the client's configuration, so the signal is enough and
    // applyConfig is not run.
    emit configChanged();
}

// Runs fn on the operation thread and brings its text back to finishAsync on the controller's
// thread. busy_, busyTitle_ and afterAsync_ are touched only on the controller's thread, so they
// need no lock, and fn must leave them alone.
void StockController::runAsync(const QString& title, std::function<QString()> fn) {
    if (busy_) {
        emit message(QStringLiteral("Подождите: выполняется предыдущая операция"));
        return;
    }
    // With busy_ down the previous thread has already queued its result, so this join is short. It
    // cannot be left out: assigning to a joinable std::thread ends the program.
    if (worker_.joinable())
        worker_.join();
    busy_ = true;
    busyTitle_ = title;
    emit busyChanged();
    emit message(title + QStringLiteral("…"));
    try {
        worker_ = std::thread([this, title, fn = std::move(fn)] {
            QString text;
            bool failed = false;
            try {
                text = fn();
            } catch (const std::exception& e) {
                text = title + QStringLiteral(": ") + QString::fromUtf8(e.what());
                failed = true;
            }
            if (alive_)
                brevanta::app::queueToThreadOf(this, [this, text, failed] { finishAsync(text, failed); });
        });
    } catch (const std::exception& e) {
        // No thread was started, so nothing will queue the completion; calling it here lowers
        // busy_ and uses up the afterAsync_ step.
        finishAsync(title + QStringLiteral(": ") + QString::fromUtf8(e.what()), true);
    }
}

void StockController::finishAsync(const QString& text, bool failed) {
    // The login check's outcome: its failure is kept for tokenInfo until
    // the next check or another setting.
    if (busyTitle_ == kLoginCheck) {
        const QString prefix = kLoginCheck + QStringLiteral(": ");
        // A failure arrives as title, colon and reason: from "Вход в ГИС МТ: нет связи" only "нет
        // связи" is kept, as tokenInfo puts its own heading before it. Text without that prefix is
        // kept whole.
        loginFailure_ = !failed ? QString() : text.startsWith(prefix) ? text.mid(prefix.size()) : text;
    }
    busy_ = false;
    busyTitle_.clear();
    if (afterAsync_) {
        // The step is taken out before it runs, so it runs once and a later operation does not
        // inherit it. It also runs after a failure, so a step has to check what it was given, as
        // the one of detectGroups does.
        const std::function<void()> step = std::move(afterAsync_);
        afterAsync_ = nullptr;
        step();
    }
    if (failed)
        logWarn(kTag, text);
    emit busyChanged();
    emit message(text);
    announce([this] {
        emit configChanged();
        emit stockChanged();
    });
}

void StockController::checkLogin() {
    if (!requireStore())
        return;
    askTokenKey();
    if (effectiveInn().isEmpty()) {
        emit message(QStringLiteral("Укажите ИНН организации"));
        return;
    }
    // A plain pointer is enough: the destructor joins the operation thread before it resets the
    // service.
    ChzLoadService* service = loadService_.get();
    runAsync(kLoginCheck, [service] {
        service->client().token(true);
        return QStringLiteral("Вход в ГИС МТ выполнен");
    });
}

void StockController::detectGroups() {
    if (!requireStore())
        return;
    askTokenKey();
    const QString inn = effectiveInn();
    if (inn.isEmpty()) {
        emit message(QStringLiteral("Укажите ИНН организации"));
        return;
    }
    // A request refused as busy must not replace the completion step of the
    // operation still running.
    if (busy_) {
        emit message(QStringLiteral("Подождите: выполняется предыдущая операция"));
        return;
    }
    // Filled on the operation thread and read by the completion step only after that thread has
    // queued its result, so the two do not touch the list at once. Shared ownership keeps it alive
    // for both.
    auto found = std::make_shared<QStringList>();
    // Set before runAsync, which calls finishAsync directly if the thread cannot start.
    afterAsync_ = [this, found] {
        // An empty list, after a failure or an answer without groups, leaves the earlier selection
        // as it was. A found list replaces the selection, ticks made by hand included.
        if (!found->isEmpty())
            writeSetting("groups", found->join(QLatin1Char(',')));
    };
    ChzLoadService* service = loadService_.get();
    runAsync(QStringLiteral("Товарные группы организации"), [service, inn, found] {
        const brevanta::services::chz::ChzParticipant participant =
            service->client().participant(inn.toStdString());
        if (!participant.found)
            throw ChzError(participant.error.empty() ? "ГИС МТ не знает участника с ИНН " + inn.toStdString()
                                                     : participant.error);
        QStringList names;
        for (const std::string& code : participant.productGroups) {
            found->append(QString::fromStdString(code));
            names << productGroupTitle(QString::fromStdString(code));
        }
        if (found->isEmpty())
            return QStringLiteral("ГИС МТ не вернул товарных групп организации");
        return QStringLiteral("Группы организации: ") + names.join(QStringLiteral(", "));
    });
}

bool StockController::loadAllowed(const QString& innMessage) {
    if (!requireStore())
        return false;
    askTokenKey();
    if (effectiveInn().isEmpty()) {
        emit message(innMessage);
        return false;
    }
    if (effectiveCert().isEmpty()) {
        emit message(QStringLiteral("Выберите сертификат для входа в ГИС МТ"));
        return false;
    }
    return true;
}

void StockController::loadFromChz() {
    if (!loadAllowed(QStringLiteral("Укажите ИНН организации («Подключение»)")))
        return;
    std::vector<std::string> groups;
    for (const QString& code : splitGroups(readSetting("groups", QString())))
        groups.push_back(code.toStdString());
    if (groups.empty()) {
        emit message(QStringLiteral("Отметьте товарные группы или нажмите «Определить по ИНН»"));
        return;
    }
    startLoads(std::move(groups), true);
}

void StockController::retryLoad(qlonglong id) {
    if (!loadAllowed(QStringLiteral("Укажите ИНН организации («Подключение»)")))
        return;
    brevanta::services::chz::ChzLoad load;
    try {
        if (!loadService_->store().loadById(id, load))
            return;
    } catch (const std::exception& e) {
        storeFailed(e);
        emit message(QStringLiteral("Загрузка не поставлена: база остатков ЧЗ %1: %2")
                         .arg(databasePath_, QString::fromUtf8(e.what())));
        return;
    }
    // Only a load that stopped is repeated; a running one goes on by itself.
    if (load.state != "error" && load.state != "canceled")
        return;
    const bool balance = load.kind == "osu";
    // The balance is loaded without a group, so a load of kind "osu" is repeated as no groups and
    // withOsu true; another kind with pg "a" becomes {"a"} and false, which leaves the balance
    // out.
    startLoads(balance ? std::vector<std::string>{} : std::vector<std::string>{load.pg}, balance);
}

void StockController::startLoads(std::vector<std::string> groups, bool withOsu) {
    ChzLoadService* service = loadService_.get();
    // The sign-in runs first, on the operation thread (at once with a valid
    // token); only when it works are the loads queued and promised.
    runAsync(QStringLiteral("Загрузка остатков из ЧЗ"), [service, groups = std::move(groups), withOsu] {
        try {
            service->client().token(false);
        } catch (const ChzError& error) {
            throw ChzError(std::string("вход в ГИС МТ не выполнен, загрузка не начата: ") + error.what(),
                           error.code, error.body);
        }
        const std::vector<int64_t> ids = service->enqueue(groups, withOsu);
        return ids.empty()
                   ? QStringLiteral("Загрузка уже идёт")
                   : QStringLiteral("Загрузка поставлена: ГИС МТ готовит выгрузку, это может занять до "
                                    "получаса");
    });
}

void StockController::cancelLoad(qlonglong id) {
    if (!requireStore())
        return;
    try {
        // Goes straight to the store on the calling thread, not through runAsync, so a load can be
        // cancelled while an operation runs.
        loadService_->store().cancelActiveLoad(id);
    } catch (const std::exception& e) {
        storeFailed(e);
        emit message(QStringLiteral("Загрузка не отменена: база остатков ЧЗ %1: %2")
                         .arg(databasePath_, QString::fromUtf8(e.what())));
    }
    announce([this] { emit loadsChanged(); });
}

#include "moc_stock_controller.cpp"
