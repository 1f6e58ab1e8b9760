#include "platform/secrets/secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "edo/core/files.h"

namespace platform::secrets {

namespace {

struct Outcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString value;
};

// Runs one keyring job to its end; the job's signals arrive through the
// event loop of this thread.
Outcome runJob(QKeychain::Job& job) {
    Outcome outcome;
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
        done = true;
        outcome.error = finished->error();
        outcome.text = finished->errorString();
        if (auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            outcome.value = reading->textData();
        loop.quit();
    });
    job.setAutoDelete(false);
    // Never the library's own plain-text store: the fallback is ours.
    job.setInsecureFallback(false);
    job.start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

// The largest fallback file read, far above any real one (a few tokens).
constexpr size_t kMaxFileBytes = size_t(16) << 20;

// The fallback file: one JSON object from names to values. A file that
// exists but is not such an object is reported and never written over. It
// is opened without waiting and read only when it is a regular file (a link
// to one is followed): a pipe or a device at its name never holds the
// program and counts as a file that does not read.
bool readFile(const QString& path, QJsonObject& values, QString* error) {
    values = {};
    const std::string name = QFile::encodeName(path).toStdString();
    std::string bytes;
    if (!edo::readRegularFile(name, bytes, kMaxFileBytes, edo::Links::Follow)) {
        const int failure = errno;
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0)
            return true; // no file (or a link to none): nothing kept yet
        if (error)
            *error = QStringLiteral("файл секретов %1 не читается: %2")
                         .arg(path, !S_ISREG(info.st_mode) ? QStringLiteral("не обычный файл")
                                    : static_cast<unsigned long long>(info.st_size) > kMaxFileBytes
                                        ? QStringLiteral("файл больше %1 байт").arg(kMaxFileBytes)
                                        : qt_error_string(failure));
        return false;
    }
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("файл секретов %1 повреждён").arg(path);
        return false;
    }
    values = document.object();
    return true;
}

bool writeFile(const QString& path, const QJsonObject& values, QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a short write (a full disk) is seen and the old
    // file stays.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("файл секретов %1 не записан: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("файл секретов %1 не записан: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("файл секретов %1 не записан: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

SecretStore::SecretStore(QString service, QString fallbackFile, Warning warning)
    : service_(std::move(service)), fallbackFile_(std::move(fallbackFile)), warning_(std::move(warning)) {}

bool SecretStore::keyringUsable() const {
    // The keyring answers through the event loop of the calling thread.
    return !usingFile_ && QCoreApplication::instance() && QThread::currentThread()->eventDispatcher();
}

void SecretStore::turnToFile(const QString& reason) {
    if (usingFile_)
        return;
    usingFile_ = true;
    if (warned_)
        return;
    warned_ = true;
    if (warning_)
        warning_(QStringLiteral("Хранилище паролей системы не отвечает (%1): токены и пароли хранятся в "
                                "файле %2, доступном только вашей учётной записи.")
                     .arg(reason.isEmpty() ? QStringLiteral("нет связи") : reason, fallbackFile_));
}

bool SecretStore::store(const QString& name, const QString& value, QString* error) {
    if (value.isEmpty())
        return erase(name, error);
    if (keyringUsable()) {
        QKeychain::WritePasswordJob job(service_);
        job.setKey(name);
        job.setTextData(value);
        const Outcome outcome = runJob(job);
        if (outcome.error == QKeychain::NoError) {
            // A copy that an earlier run had to leave in the file goes now.
            QJsonObject values;
            if (readFile(fallbackFile_, values, nullptr) && values.contains(name)) {
                values.remove(name);
                writeFile(fallbackFile_, values, nullptr);
            }
            return true;
        }
        turnToFile(outcome.text);
    } else if (!usingFile_) {
        turnToFile(QStringLiteral("нет цикла событий"));
    }
    QJsonObject values;
    if (!readFile(fallbackFile_, values, error))
        return false;
    if (values.value(name).toString() == value && values.value(name).isString())
        return true;
    values.insert(name, value);
    return writeFile(fallbackFile_, values, error);
}

SecretStore::Lookup SecretStore::lookup(const QString& name) {
    Lookup result;
    // What the keyring said: a value, no such name, or nothing at all.
    bool keyringAnswered = false;
    std::optional<QString> inKeyring;
    QString silence = QStringLiteral("хранилище паролей системы не ответило");
    if (keyringUsable()) {
        QKeychain::ReadPasswordJob job(service_);
        job.setKey(name);
        const Outcome outcome = runJob(job);
        if (outcome.error == QKeychain::NoError) {
            keyringAnswered = true;
            inKeyring = outcome.value;
        } else if (outcome.error == QKeychain::EntryNotFound) {
            keyringAnswered = true;
        } else {
            if (!outcome.text.isEmpty())
                silence += QStringLiteral(": ") + outcome.text;
            turnToFile(outcome.text);
        }
    }
    QJsonObject values;
    QString fileError;
    const bool fileRead = readFile(fallbackFile_, values, &fileError);
    const QJsonValue inFile = values.value(name);
    if (fileRead && inFile.isString()) {
        // Kept there by a run that found no keyring: newer than any copy in
        // the keyring. It moves into the keyring now that the keyring answers.
        result.found = Found::Value;
        result.value = inFile.toString();
        if (keyringAnswered && !usingFile_ && inKeyring != result.value) {
            QKeychain::WritePasswordJob job(service_);
            job.setKey(name);
            job.setTextData(result.value);
            if (runJob(job).error != QKeychain::NoError)
                return result;
        }
        if (keyringAnswered && !usingFile_) {
            values.remove(name);
            writeFile(fallbackFile_, values, nullptr);
        }
        return result;
    }
    if (inKeyring) {
        result.found = Found::Value;
        result.value = *inKeyring;
        return result;
    }
    if (!fileRead) {
        result.found = Found::Unavailable;
        result.error = fileError;
        return result;
    }
    if (keyringAnswered) {
        result.found = Found::Missing;
        return result;
    }
    result.found = Found::Unavailable;
    result.error = silence;
    return result;
}

std::optional<QString> SecretStore::read(const QString& name, QString* error) {
    Lookup found = lookup(name);
    if (found.found == Found::Value)
        return found.value;
    if (error)
        *error = found.error;
    return std::nullopt;
}

bool SecretStore::erase(const QString& name, QString* error) {
    if (keyringUsable()) {
        QKeychain::DeletePasswordJob job(service_);
        job.setKey(name);
        const Outcome outcome = runJob(job);
        if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
            turnToFile(outcome.text);
    }
    QJsonObject values;
    if (!readFile(fallbackFile_, values, error))
        return false;
    if (!values.contains(name))
        return true;
    values.remove(name);
    return writeFile(fallbackFile_, values, error);
}

} // namespace platform::secrets
