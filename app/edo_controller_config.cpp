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
#include <QTimer>

#include <cmath>
#include <limits>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Hosts that earlier versions wrote as their defaults, and the test host of
// the Platforma service they used: configuration data of this build.
const char* const kFormerDefaultHosts[] = {"edo.platforma-ofd.example", "api-edo.platforma-ofd.example",
                                           edo::kEdoLiteDefaultHost, "online.saby.example"};
// readEndpoint replaces this host with the next one even when the connection has a custom
// endpoint, because the base path has to change along with it.
const char* const kFormerPlatformaTestHost = "test-edo.platforma-ofd.example";
const char* const kPlatformaTestApiHost = "test-api.edo.platforma-ofd.example";

// The key of a secret's marker in the file: {"secret": "<name>"}. A plain
// string under "apiKey" or "partnerToken" is a value of an earlier version.
const QString kSecretKey = QStringLiteral("secret");

// The longest text the file may hold in one value, far above any real one:
// a longer value is refused (and the file copied aside before the first
// save), so that a damaged or hostile file cannot stall the window.
constexpr qsizetype kMaxConfigText = 64 * 1024;

// The largest file read at all, far above any real configuration (a few
// kilobytes) and above a file of such overlong values, which is read,
// reported and copied aside; a larger file is not read and never written
// over.
constexpr size_t kMaxConfigFile = size_t(256) << 20;

// Reads the values of the file by their expected type. A value of another
// type that reads one way only (a number where a text belongs, a text of
// digits where a number belongs) is taken; anything else is noted under its
// key, so that the file is reported and copied aside before it is written
// over. A missing key or null gives the default silently.
class ConfigReader {
public:
    // A missing value, an overlong text or a wrong type gives the fallback, and the last two are
    // also noted in problems. A number is turned into text, so an "inn" written as 7701234567
    // without quotes still reads as "7701234567".
    QString text(const QJsonObject& object, const char* key, const QString& where,
                 const QString& fallback = {}, bool trim = true) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        if (value.isString()) {
            const QString found = value.toString();
            // The length is taken before trimming: 65536 characters pass, 65537 are refused. The
            // message gives the length and not the text, so the log stays short.
            if (found.size() > kMaxConfigText) {
                problems << QStringLiteral("%1 — текст длиной %2 символов (предел %3)")
                                .arg(name(where, key))
                                .arg(found.size())
                                .arg(kMaxConfigText);
                return fallback;
            }
            return trim ? found.trimmed() : found;
        }
        if (value.isDouble()) {
            const double number = value.toDouble();
            // Below 9.0e15 a double holds every whole number exactly, so it can be printed as an
            // integer without an exponent. Other numbers get 17 significant digits, enough to
            // restore the same double: 0.1 becomes "0.10000000000000001".
            if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
                return QString::number(static_cast<qint64>(number));
            return QString::number(number, 'g', 17);
        }
        wrongType(where, key, value);
        return fallback;
    }

    // Takes nothing but true and false. A 1 or the text "true" could be meant otherwise, so it is
    // noted and the fallback is used.
    bool flag(const QJsonObject& object, const char* key, const QString& where, bool fallback) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        if (value.isBool())
            return value.toBool();
        wrongType(where, key, value);
        return fallback;
    }

    // Takes whole numbers within the range of int, also as text: 443, 443.0 and "443" all give
    // 443. For 443.5, "abc" or 3000000000 the value is noted and the fallback returned.
    int integer(const QJsonObject& object, const char* key, const QString& where, int fallback) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        double number = 0;
        bool read = false;
        if (value.isDouble()) {
            number = value.toDouble();
            read = true;
        } else if (value.isString()) {
            number = value.toString().trimmed().toDouble(&read);
        }
        // The range is tested on the double before the cast, because casting a double outside the
        // range of int is undefined behaviour.
        if (read && std::isfinite(number) && number == std::trunc(number) &&
            number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
        wrongType(where, key, value);
        return fallback;
    }

    // A number truncated to a signed 64-bit integer; values beyond the range
    // stop at its ends.
    int64_t reference(const QJsonObject& object, const char* key, const QString& where) {
        // A missing value gives 0 silently; one that is no number gives 0 too but is noted.
        // Fractions are cut towards zero, so 12.7 gives 12 and -12.7 gives -12.
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return 0;
        double number = 0;
        bool read = false;
        if (value.isDouble()) {
            number = value.toDouble();
            read = true;
        } else if (value.isString()) {
            bool whole = false;
            // Text is tried as an integer first, since a double would lose digits above 2^53:
            // "9007199254740993" stays exact here but would end in 2 by way of a double.
            const qint64 exact = value.toString().trimmed().toLongLong(&whole, 10);
            if (whole)
                return exact;
            number = value.toString().trimmed().toDouble(&read);
        }
        if (!read || !std::isfinite(number)) {
            wrongType(where, key, value);
            return 0;
        }
        number = std::trunc(number);
        // This constant is 2^63 as a double, one more than the largest int64_t. The comparison
        // must include equality, because casting that very value would already overflow.
        if (number >= 9.2233720368547758e18)
            return std::numeric_limits<int64_t>::max();
        if (number <= -9.2233720368547758e18)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(number);
    }

    // A value that is not a list is noted and read as an empty list, so the callers' loops simply
    // do not run.
    QJsonArray array(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return {};
        if (value.isArray())
            return value.toArray();
        wrongType({}, key, value);
        return {};
    }

    // An element of a list that is not an object.
    void notAnObject(const QString& where, const QJsonValue& value) { wrongType(where, nullptr, value); }

    // Gathers the notes of all reads. loadConfig looks at it once, after the last read, to decide
    // whether the file must be copied aside before it is overwritten.
    QStringList problems;

private:
    // Builds the path shown in messages: "port" within "operators[2]" gives "operators[2].port", a
    // top-level key stands alone, and a null key names the list element itself.
    static QString name(const QString& where, const char* key) {
        if (!key)
            return where;
        return where.isEmpty() ? QString::fromLatin1(key) : where + QLatin1Char('.') + QLatin1String(key);
    }
    void wrongType(const QString& where, const char* key, const QJsonValue& value) {
        // The order follows the numbering of QJsonValue::Type from Null to Object, as the type is
        // used as the index. Undefined lies outside that range and falls back to the first entry.
        static const char* const kinds[] = {"null",  "логическое значение", "число", "текст", "список",
                                            "объект"};
        const int kind =
            value.type() >= QJsonValue::Null && value.type() <= QJsonValue::Object ? value.type() : 0;
        // Names the place and the kind of the value but not the value itself, since the text ends
        // up in the log.
        problems
            << QStringLiteral("%1 — %2 не того вида").arg(name(where, key), QString::fromUtf8(kinds[kind]));
    }
};

// The same reading for the configuration's std::string fields; through this overload texts are
// always trimmed.
std::string text(ConfigReader& reader, const QJsonObject& object, const char* key, const QString& where,
                 const std::string& fallback = {}) {
    return us(reader.text(object, key, where, qs(fallback)));
}

// Needs account.kind to be set already, because the default host and base path come from the
// catalogue row of that kind.
void readEndpoint(ConfigReader& reader, const QJsonObject& object, const QString& where,
                  edo::OperatorAccount& account) {
    const edo::OperatorCatalogEntry& row = edo::findOperatorKind(account.kind);
    edo::OperatorSettings& settings = account.settings;
    bool custom = reader.flag(object, "endpointCustom", where, false);
    const std::string host = text(reader, object, "host", where);
    // A stored host that was once a default was not the user's choice, so the connection goes back
    // to the present default even if the file marks it as custom.
    for (const char* former : kFormerDefaultHosts) {
        if (host == former)
            custom = false;
    }
    if (custom) {
        // The key's presence decides, not its content: a custom entry with an empty "host" keeps
        // it empty, while one without the key takes the catalogue's host. The base path follows
        // the same rule.
        settings.host = object.contains(QLatin1String("host")) ? host : row.defaultHost;
        settings.port = reader.integer(object, "port", where, 443);
        settings.basePath = object.contains(QLatin1String("basePath"))
                                ? text(reader, object, "basePath", where)
                                : row.basePath;
    } else {
        // The stored host, port and path are ignored here, so a changed catalogue default reaches
        // existing connections at the next start. A port of the wrong type is not reported either,
        // as it is not read.
        settings.host = row.defaultHost;
        settings.port = 443;
        settings.basePath = row.basePath;
    }
    settings.endpointCustom = custom;
    settings.tls = reader.flag(object, "tls", where, true);
    // Has to come last, since it overrides the host and base path set above. The port, the tls
    // flag and the custom mark stay as they were read.
    if (custom && settings.host == kFormerPlatformaTestHost) {
        settings.host = kPlatformaTestApiHost;
        settings.basePath = "/edm-";
    }
}

// The secret keys of an account and where its value stands in memory.
struct SecretField {
    const char* key;
    // A pointer to member lets one loop fill either secret through settings.*field.value.
    std::string edo::OperatorSettings::*value;
};
// loadConfig and retryUnreadSecrets go through this table, but saveConfig names both keys itself,
// so a further secret has to be added in both places.
const SecretField kSecretFields[] = {{"apiKey", &edo::OperatorSettings::apiKey},
                                     {"partnerToken", &edo::OperatorSettings::partnerToken}};

// The key of loadedMarkers_ and unreadSecrets_, such as "a1/apiKey". It lacks the folder part that
// secretName puts in front, so the two kinds of name must not be mixed.
QString secretSlot(const QString& accountId, const QString& key) {
    return accountId + QLatin1Char('/') + key;
}

} // namespace

// The first 16 hex digits of the SHA-256 of the file's absolute path. A moved file therefore gets
// a new prefix; its old markers still name the old secrets, and the next save stores the values
// under the new names.
QString EdoController::secretFolder() const {
    // Secrets of two data folders of one user never meet in the keyring.
    const QByteArray folder = QCryptographicHash::hash(QFileInfo(configPath_).absoluteFilePath().toUtf8(),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16);
    return QString::fromLatin1(folder);
}

// The full name in the secret store: for account "a1" and key "apiKey" it is the 16 digits
// followed by "/a1/apiKey".
QString EdoController::secretName(const QString& accountId, const QString& key) const {
    return secretFolder() + QLatin1Char('/') + accountId + QLatin1Char('/') + key;
}

// The slash belongs to the comparison, so the whole first part of the name has to match this
// folder's prefix.
bool EdoController::ownSecret(const QString& name) const {
    return name.startsWith(secretFolder() + QLatin1Char('/'));
}

// Reads a secret from what the file holds under its key. The result tells four cases apart: a
// value, nothing at all, a malformed marker (unreadable) and a store that does not answer
// (unavailable). Callers must not treat the last as an empty secret, or the next save would lose
// it.
EdoController::SecretRead EdoController::readSecret(const QJsonValue& stored, const QString& where) {
    SecretRead read;
    if (stored.isString() || stored.isDouble()) {
        // A plain value of an earlier version.
        read.value =
            stored.isString() ? stored.toString().trimmed() : QString::number(stored.toDouble(), 'g', 17);
        // Returned without a marker. As heldSecrets_ does not know the value, the next save puts
        // it into the secret store and writes a marker in its place.
        return read;
    }
    if (stored.isUndefined() || stored.isNull())
        return read;
    const QJsonValue marker = stored.toObject().value(kSecretKey);
    // toObject gives an empty object for other types, so a list or a flag fails this test as well
    // as an object without a usable name.
    if (!stored.isObject() || !marker.isString() || marker.toString().isEmpty()) {
        read.unreadable = true;
        read.problem = QStringLiteral("%1 — метка секрета не того вида").arg(where);
        return read;
    }
    const QString name = marker.toString();
    // Kept in the form the file had, so that keepSecret can write it back unchanged while the
    // secret can't be read.
    read.marker = stored;
    NestedWait wait(*this);
    const platform::secrets::SecretStore::Lookup found = secrets_->lookup(name);
    switch (found.found) {
    case platform::secrets::SecretStore::Found::Value:
        read.value = found.value;
        // Only this folder's own names are held, so only they are ever
        // erased; a value read under another folder's name (a copied data
        // folder) is stored under this folder's name at the next save.
        if (ownSecret(name))
            heldSecrets_.insert(name, found.value);
        break;
    // Dropping the marker keeps it out of loadedMarkers_, and the next save then writes an empty
    // text instead of a name that leads nowhere.
    case platform::secrets::SecretStore::Found::Missing:
        // Another user's or machine's secret, or one that was erased: empty.
        read.marker = QJsonValue();
        break;
    // The marker stays set here: it is what a later retry looks up and what a save in between
    // writes back.
    case platform::secrets::SecretStore::Found::Unavailable:
        read.unavailable = true;
        read.problem = found.error;
        break;
    }
    return read;
}

// Stores a secret if needed and returns what the file gets under its key: a marker, or an empty
// text for no secret. Names in use are added to names; saveConfig erases held secrets that are not
// among them.
QJsonValue EdoController::keepSecret(const QString& accountId, const QString& key, const std::string& value,
                                     QStringList& names) {
    const QString slot = secretSlot(accountId, key);
    const auto loaded = loadedMarkers_.constFind(slot);
    if (value.empty()) {
        // A secret that could not be read keeps its marker, to be read again
        // at the next start; one that was read and emptied goes.
        if (unreadSecrets_.contains(slot) && loaded != loadedMarkers_.cend())
            return *loaded;
        // No name was added on this path, so a secret still held from before is erased later in
        // the same save.
        return QString();
    }
    const QString name = secretName(accountId, key);
    const QString secret = qs(value);
    // Added before the store is tried, so that after a failed attempt the earlier secret under
    // this name is not erased as unused.
    names << name;
    const auto held = heldSecrets_.constFind(name);
    // saveConfig runs after every change, so the store is called only for a new or altered value
    // and not for each unchanged token.
    if (held == heldSecrets_.cend() || *held != secret) {
        NestedWait wait(*this);
        QString error;
        if (!secrets_->store(name, secret, &error)) {
            logWarn(tag(), QStringLiteral("Секрет подключения «%1» не сохранён: %2").arg(accountId, error));
            // The marker the file had still names the value it had.
            if (loaded != loadedMarkers_.cend())
                return *loaded;
            return QJsonObject{{kSecretKey, name}};
        }
        heldSecrets_.insert(name, secret);
    }
    // The value is now known to be in the store, so the slot no longer counts as unread, and the
    // fresh marker becomes the one to fall back on if a later store fails.
    unreadSecrets_.remove(slot);
    loadedMarkers_.insert(slot, QJsonObject{{kSecretKey, name}});
    return QJsonObject{{kSecretKey, name}};
}

// Gives up the old secret of a slot that could not be read. Without this, keepSecret would answer
// an emptied value with the old marker and the secret would come back at the next start.
void EdoController::forgetUnreadSecret(const QString& accountId, const QString& key) {
    const QString slot = secretSlot(accountId, key);
    unreadSecrets_.remove(slot);
    loadedMarkers_.remove(slot);
    if (edo::OperatorAccount* account = accountById(accountId)) {
        // The flag on the settings speaks of "apiKey" alone, as in loadConfig and
        // retryUnreadSecrets; an unread "partnerToken" shows in unreadSecrets_ only.
        if (key == QLatin1String("apiKey"))
            account->settings.secretUnavailable = false;
    }
}

bool EdoController::secretUnread(const QString& accountId, const QString& key) const {
    return unreadSecrets_.contains(secretSlot(accountId, key));
}

// Looks up again the secrets that could not be read at loading. Returns true if at least one was
// settled: with two unread slots of which one answers, the result is true and the other waits for
// the next call.
bool EdoController::retryUnreadSecrets() {
    if (unreadSecrets_.isEmpty())
        return false;
    // Has to precede the lookups, which are pointless if the store keeps to its earlier failure.
    secrets_->retryKeyring();
    bool changed = false;
    // Taken by reference, because the values found are written into the configuration itself.
    for (edo::OperatorAccount& account : service_->config().accounts) {
        const QString id = qs(account.id);
        for (const SecretField& field : kSecretFields) {
            const QString key = QString::fromLatin1(field.key);
            const QString slot = secretSlot(id, key);
            if (!unreadSecrets_.contains(slot))
                continue;
            const SecretRead read = readSecret(loadedMarkers_.value(slot), slot);
            if (read.unavailable)
                continue;
            // A secret now reported missing also ends the waiting: its value becomes empty, and
            // the next save writes an empty text, since the slot is no longer unread.
            unreadSecrets_.remove(slot);
            account.settings.*field.value = us(read.value);
            if (key == QLatin1String("apiKey"))
                account.settings.secretUnavailable = false;
            changed = true;
        }
    }
    // Done once after the loop, so that several recovered tokens cost a single rebuild.
    if (changed)
        service_->rebuildOperators();
    return changed;
}

// Reads a secret that belongs to the data folder and not to a connection. An empty result has two
// meanings, which the optional flag tells apart: false means there is no such secret, true that it
// could not be asked for.
QString EdoController::folderSecret(const QString& key, bool* unavailable) {
    if (unavailable)
        *unavailable = false;
    if (!secrets_ || configPath_.isEmpty()) {
        if (unavailable)
            *unavailable = true;
        return {};
    }
    NestedWait wait(*this);
    const platform::secrets::SecretStore::Lookup found =
        secrets_->lookup(secretFolder() + QLatin1Char('/') + key);
    if (found.found == platform::secrets::SecretStore::Found::Unavailable) {
        if (unavailable)
            *unavailable = true;
        logWarn(tag(), QStringLiteral("Секрет «%1» не прочитан: %2").arg(key, found.error));
    }
    return found.found == platform::secrets::SecretStore::Found::Value ? found.value : QString();
}

// Stores at once, without waiting for saveConfig. The name is not entered in heldSecrets_, so the
// clean-up of unused connection secrets in saveConfig leaves it alone.
bool EdoController::keepFolderSecret(const QString& key, const QString& value) {
    if (!secrets_ || configPath_.isEmpty())
        return false;
    NestedWait wait(*this);
    QString error;
    if (secrets_->store(secretFolder() + QLatin1Char('/') + key, value, &error))
        return true;
    logWarn(tag(), QStringLiteral("Секрет «%1» не сохранён: %2").arg(key, error));
    return false;
}

// Fills the configuration in one pass: the file, the top-level values, the connections with their
// secrets, then the signatures. Bad values do not stop it; they are gathered, and the flags set
// here tell saveConfig whether to copy the file first or not to write at all.
void EdoController::loadConfig() {
    if (configPath_.isEmpty())
        return;
    // Read without ever waiting: a pipe or a device at the file's name is
    // not read and counts as a file that does not open.
    QByteArray bytes;
    QString problem;
    const SettingsFile found = readSettingsFile(configPath_, kMaxConfigFile, bytes, problem);
    // No file yet is a normal start: the configuration keeps what it has and writing stays as it
    // was, so the first save can create the file.
    if (found == SettingsFile::Missing)
        return;
    if (found == SettingsFile::Unreadable) {
        // What cannot be read is never written over.
        configWritable_ = false;
        logWarn(tag(),
                QStringLiteral("Не удалось прочитать настройки обмена %1: %2 — файл не будет перезаписан.")
                    .arg(configPath_, problem));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // A damaged file is read as an empty object; it is copied aside before
    // the first save writes over it.
    configDamaged_ = !document.isObject();
    // For a damaged file every key below is missing, which the reader accepts silently, so no list
    // of odd values is added to the damage.
    const QJsonObject root = document.object();
    ConfigReader reader;

    edo::EdoServiceConfig& config = service_->config();
    // The empty place stands for the top level, so a problem is reported under the key alone.
    config.ourOrganization.inn = text(reader, root, "inn", {});
    config.ourOrganization.kpp = text(reader, root, "kpp", {});
    config.ourOrganization.name = text(reader, root, "org", {});
    config.signer = text(reader, root, "signer", {});
    config.position = text(reader, root, "position", {}, "Кладовщик");
    config.powerOfAttorney = text(reader, root, "poa", {});
    config.certificate = text(reader, root, "cert", {});
    config.providerId = text(reader, root, "provider", {});
    config.legacyIncomingFolder = text(reader, root, "incoming", {});
    config.legacyOutgoingFolder = text(reader, root, "outgoing", {});
    config.exchange.enabled = reader.flag(root, "exchange1c", {}, false);
    config.exchange.exchangeFolder = text(reader, root, "exchange1cDir", {});
    config.exchange.base = text(reader, root, "exchange1cBase", {}, "bp30-main");

    // Labels of the connections with unread secrets and the first reason given, joined after the
    // loops into one message instead of one per token.
    QStringList unavailable;
    QString silence;
    config.accounts.clear();
    const QJsonArray operators = reader.array(root, "operators");
    for (qsizetype i = 0; i < operators.size(); ++i) {
        const QString where = QStringLiteral("operators[%1]").arg(i);
        // A wrong element is noted and skipped while the others are still read. The number in the
        // message is its place in the file, counted from 0.
        if (!operators.at(i).isObject()) {
            reader.notAnObject(where, operators.at(i));
            continue;
        }
        const QJsonObject object = operators.at(i).toObject();
        edo::OperatorAccount account;
        account.id = text(reader, object, "id", where);
        account.kind = text(reader, object, "kind", where, "platforma-edo");
        account.title = text(reader, object, "title", where);
        account.enabled = reader.flag(object, "enabled", where, true);
        account.incoming = text(reader, object, "incoming", where);
        account.outgoing = text(reader, object, "outgoing", where);
        // Must follow the reading of "kind", which selects the defaults for the endpoint.
        readEndpoint(reader, object, where, account);
        edo::OperatorSettings& settings = account.settings;
        settings.inn = text(reader, object, "inn", where);
        settings.kpp = text(reader, object, "kpp", where);
        settings.orgName = text(reader, object, "orgName", where);
        settings.cert = text(reader, object, "cert", where);
        settings.login = text(reader, object, "login", where);
        settings.boxId = text(reader, object, "boxId", where);
        settings.subscriber = text(reader, object, "subscriber", where);
        settings.edoId = text(reader, object, "edoId", where);
        settings.poll = reader.integer(object, "poll", where, 120);
        account.orgId = reader.reference(object, "orgId", where);
        // Secrets and markers are filed under the id, so an entry without one is left out before
        // the secret store is asked. Its other values have been checked by then, so their problems
        // are still reported.
        if (account.id.empty())
            continue;
        const QString id = qs(account.id);
        for (const SecretField& field : kSecretFields) {
            const QString key = QString::fromLatin1(field.key);
            const SecretRead read = readSecret(object.value(key), where + QLatin1Char('.') + key);
            settings.*field.value = us(read.value);
            // A malformed marker counts as an odd value of the file, so the original is copied
            // aside before the empty secret is written over it.
            if (read.unreadable)
                reader.problems << read.problem;
            // Plain values and missing secrets come without a marker and leave no entry, so
            // keepSecret has nothing to fall back on for them.
            if (!read.marker.isUndefined() && !read.marker.isNull())
                loadedMarkers_.insert(secretSlot(id, key), read.marker);
            if (read.unavailable) {
                // Together with the marker kept above, this makes keepSecret preserve the secret
                // although its value in memory is empty.
                unreadSecrets_.insert(secretSlot(id, key));
                if (key == QLatin1String("apiKey"))
                    settings.secretUnavailable = true;
                // Both secrets of one connection can fail, yet its label should stand in the
                // message once.
                if (!unavailable.contains(qs(account.label())))
                    unavailable << qs(account.label());
                if (silence.isEmpty())
                    silence = read.problem;
            }
        }
        // The entry is moved away here, so its label and settings must not be used after this
        // line.
        config.accounts.push_back(std::move(account));
    }

    config.signatures.clear();
    const QJsonArray signatures = reader.array(root, "signatures");
    for (qsizetype i = 0; i < signatures.size(); ++i) {
        const QString where = QStringLiteral("signatures[%1]").arg(i);
        if (!signatures.at(i).isObject()) {
            reader.notAnObject(where, signatures.at(i));
            continue;
        }
        const QJsonObject object = signatures.at(i).toObject();
        edo::SignatureEntry entry;
        entry.id = text(reader, object, "id", where);
        entry.cert = text(reader, object, "cert", where);
        entry.signer = text(reader, object, "signer", where);
        entry.position = text(reader, object, "position", where, "Кладовщик");
        entry.poa = text(reader, object, "poa", where);
        entry.operatorId = text(reader, object, "operator", where);
        entry.orgId = reader.reference(object, "orgId", where);
        if (!entry.id.empty())
            config.signatures.push_back(std::move(entry));
    }

    // Read without trimming, so that the filter returns exactly as it was saved.
    operatorFilter_ = reader.text(root, "operatorFilter", {}, {}, false);
    orgSignersAdopted_ = reader.flag(root, "orgSignersAdopted", {}, false);

    // A file that did not parse is already marked for copying. configOddValues_ changes nothing
    // but the wording of the log line in saveConfig.
    if (!reader.problems.isEmpty() && !configDamaged_) {
        // The file read, but some values did not: the original is copied
        // aside before the first save writes this program's reading over it.
        configDamaged_ = true;
        configOddValues_ = true;
        logWarn(tag(),
                QStringLiteral("Настройки обмена %1: не прочитаны значения %2. Перед записью файл будет "
                               "сохранён копией.")
                    .arg(configPath_, reader.problems.join(QStringLiteral("; "))));
    }
    if (!unavailable.isEmpty()) {
        const QString text =
            QStringLiteral(
                "Токены подключений %1 сейчас недоступны: %2. Они не стёрты — эти подключения не "
                "используются до следующего запуска программы или до «Подключиться» («Проверить связь»).")
                .arg(QStringLiteral("«") + unavailable.join(QStringLiteral("», «")) + QStringLiteral("»"),
                     silence);
        logWarn(tag(), text);
        // The window listens once the event loop runs.
        QTimer::singleShot(0, this, [this, text] { emit message(text); });
    }
}

// Writes the whole configuration. The copy of a damaged file comes first, then the secrets are
// stored while the connections are turned into JSON, and the file with the resulting markers is
// written last.
void EdoController::saveConfig() {
    if (configPath_.isEmpty() || !configWritable_)
        return;
    // If the damaged file has been removed in the meantime there is nothing to preserve, and a new
    // one is written straight away.
    if (configDamaged_ && QFile::exists(configPath_)) {
        const QString copy = copyDamagedAside(configPath_);
        if (copy.isEmpty()) {
            // The original exists nowhere else, so this save and the later ones are given up
            // instead of overwriting it.
            configWritable_ = false;
            logWarn(tag(),
                    QStringLiteral("Файл настроек обмена %1 повреждён, а его копия не сделана — файл не "
                                   "будет перезаписан.")
                        .arg(configPath_));
            return;
        }
        logWarn(tag(),
                (configOddValues_ ? QStringLiteral("Файл настроек обмена %1 содержал значения не того вида; "
                                                   "он сохранён как %2, настройки записаны заново.")
                                  : QStringLiteral("Файл настроек обмена %1 был повреждён; он сохранён как "
                                                   "%2, настройки записаны заново."))
                    .arg(configPath_, copy));
    }
    // Cleared so that the next save does not copy aside the good file written by this one.
    configDamaged_ = false;

    const edo::EdoServiceConfig& config = service_->config();
    QJsonObject root;
    // The keys here must match those read in loadConfig: a key renamed on one side reads as
    // missing, and its value silently falls back to the default.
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
        // The host, port and path are written even for a default endpoint, but loadConfig uses
        // them only when "endpointCustom" is true.
        object.insert(QStringLiteral("host"), qs(s.host));
        object.insert(QStringLiteral("port"), s.port);
        object.insert(QStringLiteral("tls"), s.tls);
        object.insert(QStringLiteral("basePath"), qs(s.basePath));
        object.insert(QStringLiteral("inn"), qs(s.inn));
        object.insert(QStringLiteral("kpp"), qs(s.kpp));
        // Left out when empty, which reads back as the same empty text.
        if (!s.orgName.empty())
            object.insert(QStringLiteral("orgName"), qs(s.orgName));
        object.insert(QStringLiteral("cert"), qs(s.cert));
        // This call does more than format a value: it may write to the secret store, and it adds
        // the name to secretNames, which the clean-up below relies on.
        object.insert(QStringLiteral("apiKey"),
                      keepSecret(id, QStringLiteral("apiKey"), s.apiKey, secretNames));
        object.insert(QStringLiteral("login"), qs(s.login));
        object.insert(QStringLiteral("boxId"), qs(s.boxId));
        object.insert(QStringLiteral("subscriber"), qs(s.subscriber));
        object.insert(QStringLiteral("edoId"), qs(s.edoId));
        object.insert(QStringLiteral("partnerToken"),
                      keepSecret(id, QStringLiteral("partnerToken"), s.partnerToken, secretNames));
        object.insert(QStringLiteral("poll"), s.poll);
        // The cast picks the qint64 constructor of QJsonValue; where int64_t is a different type
        // of the same width, the call would be ambiguous.
        object.insert(QStringLiteral("orgId"), static_cast<qint64>(account.orgId));
        operators.append(object);
    }
    root.insert(QStringLiteral("operators"), operators);
    // Secrets of removed connections and of emptied values go too.
    for (const QString& name : heldSecrets_.keys()) {
        // With secrets held for "a1" and "a2" and the connection "a2" removed, secretNames has the
        // names of "a1" alone, so those of "a2" are erased. The loop runs over a copy of the keys,
        // which allows removing entries inside it.
        if (secretNames.contains(name))
            continue;
        NestedWait wait(*this);
        QString error;
        // A name that could not be erased stays in heldSecrets_, so the next save tries again.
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
    // While filterBeforeImport_ is set, that filter is saved in place of the current one, so the
    // temporary filter does not outlast the program.
    root.insert(QStringLiteral("operatorFilter"),
                filterBeforeImport_.isEmpty() ? operatorFilter_ : filterBeforeImport_);
    // Written only when true, as a missing key reads as false.
    if (orgSignersAdopted_)
        root.insert(QStringLiteral("orgSignersAdopted"), true);

    // The folder may not exist before the first save, and writing the file does not create it.
    QDir().mkpath(QFileInfo(configPath_).absolutePath());
    QString error;
    // A failed write is logged and the settings stay in memory, so the next save writes them whole
    // again.
    if (!saveWhole(configPath_, QJsonDocument(root).toJson(QJsonDocument::Indented), error))
        logWarn(tag(), QStringLiteral("Настройки обмена не записаны в %1: %2").arg(configPath_, error));
}

void EdoController::syncOrganizations() {}

} // namespace brevanta::app
