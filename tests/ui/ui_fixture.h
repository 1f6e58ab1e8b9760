#pragma once
// The program's objects for the interface tests, over a data folder of the
// test's own: the real EDO controller (folder accounts, and accounts whose
// operator is the scripted one for waybills and operator forms), the real
// interface settings, update, catalog, stock and scanner objects. HOME, the
// XDG folders and the temporary folder lie inside the test's folder, and
// every "open with the default application" is captured.
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>

class QQmlEngine;
class CatalogController;
class StockController;

namespace brevanta::app {
class EdoController;
class UiSettings;
class UpdateController;
class ScannerBridge;
} // namespace brevanta::app

namespace edo::testing {
class ScriptedOperator;
}

class UiFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString dataDir READ dataDir NOTIFY started)
    Q_PROPERTY(QString homeDir READ homeDir CONSTANT)
    Q_PROPERTY(QString pin READ pin CONSTANT)

public:
    // Sets the environment; call before the application object exists.
    UiFixture();
    ~UiFixture() override;

    // Publishes the program's objects to the engine; `startNow` builds them
    // anew first, otherwise the objects of the last start are published.
    void attach(QQmlEngine* engine, bool startNow = true);

    QString dataDir() const;
    QString homeDir() const;
    QString pin() const;

    // Builds the program's objects anew over a fresh data folder (see the
    // keys in the source) and publishes them to the interface.
    Q_INVOKABLE bool start(const QVariantMap& options = {});
    // Destroys the program's objects and keeps the data folder, for the real
    // program to run over it.
    Q_INVOKABLE void release();
    // Every URL handed to the desktop since the last call.
    Q_INVOKABLE QStringList takeOpened();
    Q_INVOKABLE QStringList query(const QString& sql) const;
    // The build folder's "screens", where the pictures for a person to
    // look at are kept; made when missing.
    Q_INVOKABLE QString screensFolder() const;
    Q_INVOKABLE QStringList files(const QString& folder) const;
    Q_INVOKABLE QString readText(const QString& path) const;
    Q_INVOKABLE bool writeText(const QString& path, const QString& text) const;
    // How long a stress test runs: EDO_STRESS_SECONDS, 8 when unset.
    Q_INVOKABLE int stressSeconds() const;
    // The marking code of line `no` of a "largeMarked" document.
    Q_INVOKABLE QString markedCode(int no) const;
    // Renames a file (a certificate taken out of its folder and put back).
    Q_INVOKABLE bool moveFile(const QString& from, const QString& to) const;
    // The id of the stored document with that number; 0 when none.
    Q_INVOKABLE qlonglong documentId(const QString& number) const;
    // What the scripted operator of an account was asked, in order.
    Q_INVOKABLE QStringList operatorCalls(const QString& accountId) const;
    // A stock load queued (true) or every active one cancelled (false).
    Q_INVOKABLE void setStockLoading(bool on);
    // Codes, names, balance, loads and settings straight into "chz.db" (see
    // the keys in the source); false when the store refused them.
    Q_INVOKABLE bool seedStock(const QVariantMap& options);
    // A plain file where a folder is to be made, so that writing into it fails.
    Q_INVOKABLE bool blockFolder(const QString& path);
    Q_INVOKABLE bool unblockFolder(const QString& path);
    // Real key events to the window of the item (QtQuickTest sends keys
    // only to the test's own window).
    Q_INVOKABLE void keyClick(QObject* item, int key, int modifiers = 0);
    Q_INVOKABLE void typeText(QObject* item, const QString& text);
    // The EDO Lite stand-in over HTTPS on 127.0.0.1 (its CA trusted), logins
    // answered: {host, port, basePath} for a connection's technical fields.
    Q_INVOKABLE QVariantMap edoLiteEndpoint();
    // The EDO Lite stand-in answers the document list that late from now on,
    // so that a poll of the "edoLite" connection runs that long.
    Q_INVOKABLE void holdPoll(int ms);
    // What the stand-ins were asked, as "METHOD path" lines.
    Q_INVOKABLE QStringList edoLiteRequests() const;
    Q_INVOKABLE QStringList requisitesRequests() const;
    // From now on the scripted operator of the account refuses its
    // counterparty, waybill and print-form operations with this text, as a
    // server would word it.
    Q_INVOKABLE void failOperator(const QString& accountId, const QString& text);
    // What the fake registrars of an account were asked, in order.
    Q_INVOKABLE QStringList registrarCalls(const QString& accountId) const;
    // A plain-http server on 127.0.0.1 that answers nothing useful and
    // records every request: "http://127.0.0.1:<port>". Lives with the fixture.
    Q_INVOKABLE QString trapAddress();
    Q_INVOKABLE QStringList trapRequests() const;
    // Every text item (text, label, text edit) under `scene` whose text
    // holds `part`: {text, markup, name}. A window is walked whole, popups
    // included. `markup` is true when the item reads its text as markup
    // rather than as it is.
    Q_INVOKABLE QVariantList textItems(QObject* scene, const QString& part) const;
    // Sends the text with a carriage return from a serial scanner: a pty
    // pair whose near end the scanner bridge opens.
    Q_INVOKABLE bool serialScan(const QString& text);
    // Types the text ("\r" for Enter, "\n" for keypad Enter, "\t" for Tab;
    // digits, Latin letters and a few signs)
    // into the window of the item as the window system would, the keys
    // gapMs apart by their own times (nothing waits). With a device of the
    // start's input devices ("scanner" or "keyboard", see start), that
    // device reports each key too: its record written before the key's
    // window events, or, with recordsFirst, all records before any event.
    Q_INVOKABLE void typeKeys(QObject* item, const QString& text, int gapMs, const QString& device = {},
                              bool recordsFirst = false);
    // The id of one of the start's input devices, for binding it.
    Q_INVOKABLE QString inputDeviceId(const QString& device) const;
    // Makes `component` as a slice-at-a-time incubation would, interrupted
    // after `steps` of its steps (an object made, or one completed): then
    // `between` is called, as the window's other work runs between two
    // slices, and the rest is made at once. The object then goes under
    // `parent`. {object, whole}: `whole` is true when the steps made it all
    // before `between` (no later interruption is left to try).
    Q_INVOKABLE QVariantMap createInSteps(QQmlComponent* component, QQuickItem* parent, int steps,
                                          const QJSValue& between);

public slots:
    void openUrl(const QUrl& url);

signals:
    void started();

private:
    void stop();
    void publish();

    QTemporaryDir root_;
    std::unique_ptr<QTemporaryDir> data_;
    QString pin_;
    QString thumbprint_;
    // The fixture itself is loading documents: it gives the PIN.
    bool loading_ = false;
    QPointer<QQmlEngine> engine_;
    QStringList opened_;
    std::unique_ptr<brevanta::app::UiSettings> ui_;
    std::unique_ptr<brevanta::app::EdoController> edo_;
    std::unique_ptr<CatalogController> catalog_;
    std::unique_ptr<StockController> stock_;
    std::unique_ptr<brevanta::app::UpdateController> updates_;
    std::unique_ptr<brevanta::app::ScannerBridge> scanner_;
    struct Script;
    std::map<std::string, std::shared_ptr<Script>> scripts_;
    // Options: "registrarBoxes" [{id, name, inn, kpp}], "tariffs" [{id, title}],
    // "requisites" {inn: members JSON or "unknown"}, "requisitesDelay" (ms).
    struct Stands;
    std::unique_ptr<Stands> stands_;
    struct Outside;
    std::unique_ptr<Outside> outside_;
    // The input devices of the start's machine (option "inputDevices").
    struct Machine;
    std::unique_ptr<Machine> machine_;
    // The time of the last key typeKeys gave, in microseconds of the
    // monotonic clock: each call starts after it.
    qint64 lastKeyUs_ = 0;
};
