// The exchange configuration "edo-config.json": read once at construction,
// written whole after every change and at destruction. Access tokens and
// partner tokens never stand in the file: the secret layer keeps them, and
// the file holds a marker naming the secret.
#include "app/app_log.h"
#include "app/damaged_file.h"
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"
#include "platform/secrets/secret_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Hosts that earlier versions wrote as their defaults, and the test host of
// the Platforma service they used: configuration data of this build.
const char* const kFormerDefaultHosts[] = {"edo.platforma-ofd.example", "api-edo.platforma-ofd.example",
                                           edo::kEdoLiteDefaultHost, "online.saby.example"};
const char* const kFormerPlatformaTestHost = "test-edo.platforma-ofd.example";
const char* const kPlatformaTestApiHost = "test-api.edo.platforma-ofd.example";

// The key of a secret's marker in the file: {"secret": "<name>"}. A plain
// string under "apiKey" or "partnerToken" is a value of an earlier version.
const QString kSecretKey = QStringLiteral("secret");

std::string text(const QJsonObject& object, const char* key, const std::string& fallback = {}) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? us(value.toString().trimmed()) : fallback;
}

bool flag(const QJsonObject& object, const char* key, bool fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

int integer(const QJsonObject& object, const char* key, int fallback) {
    return object.value(QLatin1String(key)).toInt(fallback);
}

// A number truncated to a signed 64-bit integer; values beyond the range
// stop at its ends.
int64_t reference(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number))
        return 0;
    if (number >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (number <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

void readEndpoint(const QJsonObject& object, edo::OperatorAccount& account) {
    const edo::OperatorCatalogEntry& row = edo::findOperatorKind(account.kind);
    edo::OperatorSettings& settings = account.settings;
    bool custom = flag(object, "endpointCustom", false);
    const std::string host = text(object, "host");
    for (const char* former : kFormerDefaultHosts) {
        if (host == former)
            custom = false;
    }
    if (custom) {
        settings.host = object.contains(QLatin1String("host")) ? host : row.defaultHost;
        settings.port = integer(object, "port", 443);
        settings.basePath =
            object.contains(QLatin1String("basePath")) ? text(object, "basePath") : row.basePath;
    } else {
        settings.host = row.defaultHost;
        settings.port = 443;
        settings.basePath = row.basePath;
    }
    settings.endpointCustom = custom;
    settings.tls = flag(object, "tls", true);
    if (custom && settings.host == kFormerPlatformaTestHost) {
        settings.host = kPlatformaTestApiHost;
        settings.basePath = "/edm-";
    }
}

} // namespace

QString EdoController::secretName(const QString& accountId, const QString& key) const {
    // Secrets of two data folders of one user never meet in the keyring.
    const QByteArray folder = QCryptographicHash::hash(QFileInfo(configPath_).absoluteFilePath().toUtf8(),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16);
    return QString::fromLatin1(folder) + QLatin1Char('/') + accountId + QLatin1Char('/') + key;
}

QString EdoController::readSecret(const QJsonValue& stored) {
    if (stored.isString())
        return stored.toString().trimmed(); // a plain value of an earlier version
    const QString name = stored.toObject().value(kSecretKey).toString();
    if (name.isEmpty())
        return {};
    NestedWait wait(*this);
    QString error;
    const std::optional<QString> value = secrets_->read(name, &error);
    if (!value) {
        // Another user's or machine's secret, or one that was lost: empty.
        if (!error.isEmpty())
            logWarn(tag(), QStringLiteral("Секрет подключения не прочитан: %1").arg(error));
        return {};
    }
    heldSecrets_.insert(name, *value);
    return *value;
}

QJsonValue EdoController::keepSecret(const QString& accountId, const QString& key, const std::string& value,
                                     QStringList& names) {
    if (value.empty())
        return QString();
    const QString name = secretName(accountId, key);
    const QString secret = qs(value);
    names << name;
    const auto held = heldSecrets_.constFind(name);
    if (held == heldSecrets_.cend() || *held != secret) {
        NestedWait wait(*this);
        QString error;
        if (secrets_->store(name, secret, &error))
            heldSecrets_.insert(name, secret);
        else
            logWarn(tag(), QStringLiteral("Секрет подключения «%1» не сохранён: %2").arg(accountId, error));
    }
    return QJsonObject{{kSecretKey, name}};
}

void EdoController::loadConfig() {
    QFile file(configPath_);
    if (configPath_.isEmpty() || !file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // What cannot be read is never written over.
        configWritable_ = false;
        logWarn(tag(),
                QStringLiteral("Не удалось прочитать настройки обмена %1: %2 — файл не будет перезаписан.")
                    .arg(configPath_, file.errorString()));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // A damaged file is read as an empty object; it is copied aside before
    // the first save writes over it.
    configDamaged_ = !document.isObject();
    const QJsonObject root = document.object();

    edo::EdoServiceConfig& config = service_->config();
    config.ourOrganization.inn = text(root, "inn");
    config.ourOrganization.kpp = text(root, "kpp");
    config.ourOrganization.name = text(root, "org");
    config.signer = text(root, "signer");
    config.position = text(root, "position", "Кладовщик");
    config.powerOfAttorney = text(root, "poa");
    config.certificate = text(root, "cert");
    config.providerId = text(root, "provider");
    config.legacyIncomingFolder = text(root, "incoming");
    config.legacyOutgoingFolder = text(root, "outgoing");
    config.exchange.enabled = flag(root, "exchange1c", false);
    config.exchange.exchangeFolder = text(root, "exchange1cDir");
    config.exchange.base = text(root, "exchange1cBase", "bp30-main");

    config.accounts.clear();
    for (const QJsonValue& element : root.value(QLatin1String("operators")).toArray()) {
        const QJsonObject object = element.toObject();
        edo::OperatorAccount account;
        account.id = text(object, "id");
        account.kind = text(object, "kind", "platforma-edo");
        account.title = text(object, "title");
        account.enabled = flag(object, "enabled", true);
        account.incoming = text(object, "incoming");
        account.outgoing = text(object, "outgoing");
        readEndpoint(object, account);
        edo::OperatorSettings& settings = account.settings;
        settings.inn = text(object, "inn");
        settings.kpp = text(object, "kpp");
        settings.orgName = text(object, "orgName");
        settings.cert = text(object, "cert");
        settings.login = text(object, "login");
        settings.boxId = text(object, "boxId");
        settings.subscriber = text(object, "subscriber");
        settings.edoId = text(object, "edoId");
        settings.poll = integer(object, "poll", 120);
        account.orgId = reference(object, "orgId");
        if (account.id.empty())
            continue;
        settings.apiKey = us(readSecret(object.value(QLatin1String("apiKey"))));
        settings.partnerToken = us(readSecret(object.value(QLatin1String("partnerToken"))));
        config.accounts.push_back(std::move(account));
    }

    config.signatures.clear();
    for (const QJsonValue& element : root.value(QLatin1String("signatures")).toArray()) {
        const QJsonObject object = element.toObject();
        edo::SignatureEntry entry;
        entry.id = text(object, "id");
        entry.cert = text(object, "cert");
        entry.signer = text(object, "signer");
        entry.position = text(object, "position", "Кладовщик");
        entry.poa = text(object, "poa");
        entry.operatorId = text(object, "operator");
        entry.orgId = reference(object, "orgId");
        if (!entry.id.empty())
            config.signatures.push_back(std::move(entry));
    }

    const QJsonValue filter = root.value(QLatin1String("operatorFilter"));
    operatorFilter_ = filter.isString() ? filter.toString() : QString();
    orgSignersAdopted_ = flag(root, "orgSignersAdopted", false);
}

void EdoController::saveConfig() {
    if (configPath_.isEmpty() || !configWritable_)
        return;
    if (configDamaged_ && QFile::exists(configPath_)) {
        const QString copy = copyDamagedAside(configPath_);
        if (copy.isEmpty()) {
            configWritable_ = false;
            logWarn(tag(),
                    QStringLiteral("Файл настроек обмена %1 повреждён, а его копия не сделана — файл не "
                                   "будет перезаписан.")
                        .arg(configPath_));
            return;
        }
        logWarn(tag(), QStringLiteral("Файл настроек обмена %1 был повреждён; он сохранён как %2, настройки "
                                      "записаны заново.")
                           .arg(configPath_, copy));
    }
    configDamaged_ = false;

    const edo::EdoServiceConfig& config = service_->config();
    QJsonObject root;
    root.insert(QStringLiteral("inn"), qs(config.ourOrganization.inn));
    root.insert(QStringLiteral("kpp"), qs(config.ourOrganization.kpp));
    root.insert(QStringLiteral("org"), qs(config.ourOrganization.name));
    root.insert(QStringLiteral("signer"), qs(config.signer));
    root.insert(QStringLiteral("position"), qs(config.position));
    root.insert(QStringLiteral("poa"), qs(config.powerOfAttorney));
    root.insert(QStringLiteral("cert"), qs(config.certificate));
    root.insert(QStringLiteral("provider"), qs(config.providerId));
    root.insert(QStringLiteral("incoming"), qs(config.legacyIncomingFolder));
    root.insert(QStringLiteral("outgoing"), qs(config.legacyOutgoingFolder));
    root.insert(QStringLiteral("exchange1c"), config.exchange.enabled);
    root.insert(QStringLiteral("exchange1cDir"), qs(config.exchange.exchangeFolder));
    root.insert(QStringLiteral("exchange1cBase"), qs(config.exchange.base));

    QStringList secretNames;
    QJsonArray operators;
    for (const edo::OperatorAccount& account : config.accounts) {
        const edo::OperatorSettings& s = account.settings;
        const QString id = qs(account.id);
        QJsonObject object;
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("kind"), qs(account.kind));
        object.insert(QStringLiteral("title"), qs(account.title));
        object.insert(QStringLiteral("enabled"), account.enabled);
        object.insert(QStringLiteral("incoming"), qs(account.incoming));
        object.insert(QStringLiteral("outgoing"), qs(account.outgoing));
        object.insert(QStringLiteral("endpointCustom"), s.endpointCustom);
        object.insert(QStringLiteral("host"), qs(s.host));
        object.insert(QStringLiteral("port"), s.port);
        object.insert(QStringLiteral("tls"), s.tls);
        object.insert(QStringLiteral("basePath"), qs(s.basePath));
        object.insert(QStringLiteral("inn"), qs(s.inn));
        object.insert(QStringLiteral("kpp"), qs(s.kpp));
        if (!s.orgName.empty())
            object.insert(QStringLiteral("orgName"), qs(s.orgName));
        object.insert(QStringLiteral("cert"), qs(s.cert));
        object.insert(QStringLiteral("apiKey"),
                      keepSecret(id, QStringLiteral("apiKey"), s.apiKey, secretNames));
        object.insert(QStringLiteral("login"), qs(s.login));
        object.insert(QStringLiteral("boxId"), qs(s.boxId));
        object.insert(QStringLiteral("subscriber"), qs(s.subscriber));
        object.insert(QStringLiteral("edoId"), qs(s.edoId));
        object.insert(QStringLiteral("partnerToken"),
                      keepSecret(id, QStringLiteral("partnerToken"), s.partnerToken, secretNames));
        object.insert(QStringLiteral("poll"), s.poll);
        object.insert(QStringLiteral("orgId"), static_cast<qint64>(account.orgId));
        operators.append(object);
    }
    root.insert(QStringLiteral("operators"), operators);
    // Secrets of removed connections and of emptied values go too.
    for (const QString& name : heldSecrets_.keys()) {
        if (secretNames.contains(name))
            continue;
        NestedWait wait(*this);
        QString error;
        if (secrets_->erase(name, &error))
            heldSecrets_.remove(name);
        else
            logWarn(tag(), QStringLiteral("Секрет удалённого подключения не стёрт: %1").arg(error));
    }

    QJsonArray signatures;
    for (const edo::SignatureEntry& entry : config.signatures) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), qs(entry.id));
        object.insert(QStringLiteral("cert"), qs(entry.cert));
        object.insert(QStringLiteral("signer"), qs(entry.signer));
        object.insert(QStringLiteral("position"), qs(entry.position));
        object.insert(QStringLiteral("poa"), qs(entry.poa));
        object.insert(QStringLiteral("operator"), qs(entry.operatorId));
        object.insert(QStringLiteral("orgId"), static_cast<qint64>(entry.orgId));
        signatures.append(object);
    }
    root.insert(QStringLiteral("signatures"), signatures);
    root.insert(QStringLiteral("operatorFilter"), operatorFilter_);
    if (orgSignersAdopted_)
        root.insert(QStringLiteral("orgSignersAdopted"), true);

    QDir().mkpath(QFileInfo(configPath_).absolutePath());
    QString error;
    if (!saveWhole(configPath_, QJsonDocument(root).toJson(QJsonDocument::Indented), error))
        logWarn(tag(), QStringLiteral("Настройки обмена не записаны в %1: %2").arg(configPath_, error));
}

void EdoController::syncOrganizations() {}

} // namespace brevanta::app
