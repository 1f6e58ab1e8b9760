#pragma once
// Secrets at rest (access tokens, passwords, keys): kept in the user's
// keyring through QtKeychain, or, where no keyring answers, in one JSON file
// that only the user may read (mode 0600). Each secret is found by its name.
//
// Calls are synchronous. They wait for the keyring in a local event loop, so
// they must run on a thread with a Qt event dispatcher (the GUI thread) while
// an application object exists; without one the file is used.
#include <QString>

#include <functional>
#include <optional>

namespace platform::secrets {

class SecretStore {
public:
    using Warning = std::function<void(const QString& text)>;

    // `service` groups this program's secrets in the keyring; `fallbackFile`
    // is the file used when the keyring does not answer; `warning` is told
    // once, the first time the file has to stand in for the keyring.
    SecretStore(QString service, QString fallbackFile, Warning warning = {});

    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // What a read found. `Missing` only when the store answered that it has
    // no such name; `Unavailable` when it could not tell: the keyring did not
    // answer (no session bus, locked, refused) and the file does not hold the
    // name, or the file does not read. A value that is unavailable now may
    // be there at the next start and must never be taken for an empty one.
    enum class Found { Value, Missing, Unavailable };
    struct Lookup {
        Found found = Found::Missing;
        QString value;
        QString error; // why it is unavailable
    };

    // Keeps the value under the name; an empty value erases the name. False,
    // with the reason in `error`, when neither the keyring nor the file took it.
    bool store(const QString& name, const QString& value, QString* error = nullptr);
    // The value kept under the name. A value that the file holds is the
    // newest (a store into the keyring takes the name out of the file), and
    // it moves into the keyring when the keyring answers.
    Lookup lookup(const QString& name);
    // The value kept under the name; nothing when there is none or it cannot
    // be read (the reason in `error`).
    std::optional<QString> read(const QString& name, QString* error = nullptr);
    // Removes the name from the keyring (when it answers) and from the file.
    // False when the file could not be rewritten.
    bool erase(const QString& name, QString* error = nullptr);

    // True once the keyring failed to answer and the file took its place.
    bool usingFile() const { return usingFile_; }
    // Asks the keyring again at the next call, after it failed to answer.
    void retryKeyring() { usingFile_ = false; }
    const QString& fallbackFile() const { return fallbackFile_; }

private:
    bool keyringUsable() const;
    void turnToFile(const QString& reason);

    QString service_;
    QString fallbackFile_;
    Warning warning_;
    bool usingFile_ = false;
    bool warned_ = false;
};

} // namespace platform::secrets
