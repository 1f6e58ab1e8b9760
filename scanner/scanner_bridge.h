#pragma once
// The interface's scanner object, offered as "scanner": the one way from the
// screens to the barcode scanners. It reads keyboard-mode scanners through
// the machine's input devices, serial scanners through their port, and the
// built-in simulator; all of them feed one decoding session, whose frames
// become the last-scan properties and the codeScanned signal. It keeps the
// scanner profile in force (saved to "scanner-profile.json" on every
// change) and drives the set-up wizard. It also keeps a scan from acting
// on the interface and a person's keys from becoming a scan: one judge of
// runs of keys (scancore/key_judge.h) says which keys are a scanner's, for
// the frames of the decoding session, the window's own keys and the bound
// scanner's eaten keys alike. Keys typed into a field that hides its text
// never form a frame, and while a screen that keeps its keys private (the
// PIN prompt) is open no scan reaches any screen. Where no device reports
// the keys (none may be read, or the bound one cannot be), a burst of the
// window's own keys that is a scan is delivered as the scan of an unbound
// keyboard.
//
// The object itself holds the profile in force and the decoding session and
// answers the interface; its parts, each with one job, are the profile and
// wizard glue (scanner_profile_glue.cpp), the device list
// (scanner_device_list.cpp), the keyboards read by device
// (keyboard_sources.h), the serial port (scanner_serial.cpp), the simulator
// (scanner_simulator.cpp), the window-key guard (window_key_guard.h) and the
// view the screens read (scan_view.h).
#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input/evdev_keyboard.h"
#include "platform/input/input_devices.h"
#include "scanner/scan_view.h"
#include "scanner/scancore/key_judge.h"
#include "scanner/scancore/scan_session.h"
#include "scanner/scancore/scanner_profile.h"
#include "scanner/scancore/scanner_wizard.h"
#include "scanner/weight_barcode_rules.h"

class QSerialPort;
class QThread;

namespace brevanta::app {

class KeyboardSources;
class SerialHandOver;
class WindowKeyGuard;

// True when the text is not empty and every byte is an ASCII digit 0-9.
bool isAllDigits(const std::string& text);

class ScannerBridge : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString boundId READ boundId NOTIFY boundChanged)
    Q_PROPERTY(QString boundName READ boundName NOTIFY boundChanged)
    Q_PROPERTY(QString deviceProblem READ deviceProblem NOTIFY boundChanged)
    Q_PROPERTY(bool bound READ bound NOTIFY boundChanged)
    Q_PROPERTY(bool configured READ configured NOTIFY profileChanged)
    Q_PROPERTY(QVariantMap profileInfo READ profileInfo NOTIFY profileChanged)
    Q_PROPERTY(QString transport READ transport NOTIFY profileChanged)
    Q_PROPERTY(bool exclusiveCapture READ exclusiveCapture WRITE setExclusiveCapture NOTIFY profileChanged)
    Q_PROPERTY(bool serialOpen READ serialOpen NOTIFY serialChanged)
    Q_PROPERTY(bool scansArrive READ scansArrive NOTIFY serialChanged)
    Q_PROPERTY(QString serialStatus READ serialStatus NOTIFY serialChanged)
    Q_PROPERTY(int baud READ baud WRITE setBaud NOTIFY profileChanged)
    Q_PROPERTY(QString lastRaw READ lastRaw NOTIFY lastScanChanged)
    Q_PROPERTY(QString lastData READ lastData NOTIFY lastScanChanged)
    Q_PROPERTY(QString lastKind READ lastKind NOTIFY lastScanChanged)
    Q_PROPERTY(QString lastDeviceName READ lastDeviceName NOTIFY lastScanChanged)
    Q_PROPERTY(bool lastFromBound READ lastFromBound NOTIFY lastScanChanged)
    Q_PROPERTY(bool wizardActive READ wizardActive NOTIFY wizardChanged)
    Q_PROPERTY(int wizardStep READ wizardStep NOTIFY wizardChanged)
    Q_PROPERTY(QString wizardPrompt READ wizardPrompt NOTIFY wizardChanged)
    Q_PROPERTY(QString wizardHint READ wizardHint NOTIFY wizardChanged)
    Q_PROPERTY(int wizardVerified READ wizardVerified NOTIFY wizardChanged)
    Q_PROPERTY(QVariantList findings READ findings NOTIFY wizardChanged)
    Q_PROPERTY(QString wizardSummary READ wizardSummary NOTIFY wizardChanged)
    Q_PROPERTY(int wizardTotal READ wizardTotal NOTIFY wizardChanged)
    Q_PROPERTY(QVariantMap wizardCode READ wizardCode NOTIFY wizardChanged)
    Q_PROPERTY(QStringList simulations READ simulations CONSTANT)

public:
    explicit ScannerBridge(const QString& profilePath, QObject* parent = nullptr);
    ~ScannerBridge() override;

    QString profilePath() const { return profilePath_; }

    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void bindDevice(const QString& id);
    Q_INVOKABLE void unbind();
    Q_INVOKABLE void startWizard();
    Q_INVOKABLE void skipWizardStep();
    Q_INVOKABLE void cancelWizard();
    Q_INVOKABLE void applyWizardResult();
    Q_INVOKABLE void simulate(const QString& scenario);
    Q_INVOKABLE QString simulationTitle(const QString& scenario) const;
    Q_INVOKABLE bool openSerial(const QString& port, int baud);
    Q_INVOKABLE void closeSerial();
    Q_INVOKABLE void resetProfile();

    QVariantList devices() const { return devices_; }
    QString boundId() const;
    QString boundName() const;
    // Why the chosen keyboard-mode scanner is not told from the keyboards
    // (it cannot be read, it is gone, or no device can be told apart), or,
    // with none chosen, why no device can be; with the rule that lets the
    // program read the scanner. Empty when devices are told apart.
    QString deviceProblem() const;
    // Whether a scan can reach the program at all: false while the bound
    // serial scanner's port is not open.
    bool scansArrive() const;
    bool bound() const { return !profile_.deviceId.empty(); }
    bool configured() const { return profile_.configured; }
    QVariantMap profileInfo() const;
    QString transport() const;
    bool exclusiveCapture() const { return profile_.exclusiveCapture; }
    void setExclusiveCapture(bool on);
    bool serialOpen() const { return serialHandle_ != nullptr; }
    QString serialStatus() const { return serialStatus_; }
    int baud() const { return profile_.baud; }
    void setBaud(int baud);
    QString lastRaw() const { return view_.lastRaw(); }
    QString lastData() const { return view_.lastData(); }
    QString lastKind() const { return view_.lastKind(); }
    QString lastDeviceName() const { return view_.lastDeviceName(); }
    bool lastFromBound() const { return view_.lastFromBound(); }
    bool wizardActive() const { return wizardActive_; }
    int wizardStep() const { return wizard_.step; }
    QString wizardPrompt() const;
    QString wizardHint() const;
    int wizardVerified() const { return wizard_.step; }
    QVariantList findings() const;
    QString wizardSummary() const;
    int wizardTotal() const;
    QVariantMap wizardCode() const;
    QStringList simulations() const;

    // Brings the open serial port in line with the profile.
    void syncSerial();
    // The profile in force and the decoding session (read-only).
    const scancore::ScannerProfile& profile() const { return profile_; }
    const scancore::ScanSession& session() const { return session_; }
    // Milliseconds of the bridge's monotonic clock.
    qint64 now() const;
    // Replaces the clock (tests); an empty function restores the real one.
    void setClock(std::function<qint64()> clock);

    // The printable form of raw frame bytes: control bytes by name between
    // < and >, a function-key marker as <Fn>, every other byte as Latin-1.
    static QString printableFrame(const std::string& raw);
    // The wizardCode map of a wizard's current step.
    static QVariantMap wizardCodeFor(const scancore::ScannerWizard& wizard);
    // "VID_xxxx PID_xxxx" from a device id, or empty.
    static QString usbIdsDetail(const QString& deviceId);
    // Where the bridge's log lines go: the program points it at the
    // application log before it makes the bridge. Unset: nowhere.
    static void setLogSink(std::function<void(const QString& text)> sink);

    // The first device listing: the serial ports are enumerated on a thread
    // of their own (a walk through every terminal device of the system), and
    // the list is built on the bridge's thread when they come, unless a
    // listing was made meanwhile; its keyboards are those found at
    // construction. It begins when the event loop first runs, unless the
    // maker holds it back for a better moment and begins it then: the
    // program, whose window's first frame it would slow down on a machine of
    // few cores, begins it once that frame is out. A list wanted before
    // (a device's name, a binding, a refresh) is made at once all the same.
    void holdFirstListing();
    void beginFirstListing();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void devicesChanged();
    void boundChanged();
    void profileChanged();
    void lastScanChanged();
    void wizardChanged();
    void serialChanged();
    void codeScanned(const QVariantMap& scan);
    void rejectedForeign(const QString& deviceName);
    // The keys of a scan reached a window and were kept from it: its
    // characters taken back out of the fields, its closing key not delivered.
    void scanKeysHeld();
    // The scanner was bound to another device by itself: a scan came from a
    // device of the bound scanner's model, or framed and timed as the
    // set-up scanner's. Said on screen, where it can be undone at once by
    // binding the previous device again.
    void deviceRebound(const QString& deviceName, const QString& previousId, const QString& previousName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyProfileToSession();
    void saveProfile();
    // The name of a device in the list; the first listing is made here at
    // once when it has not come from its thread yet.
    QString deviceNameFor(const QString& id);
    // Makes the first listing now if it has not come; notify=false when the
    // caller rebuilds the list and announces it right after.
    void ensureDevices(bool notify = true);
    void rebuildDevices(const std::vector<platform::InputDeviceInfo>& keyboards,
                        const QStringList& serialPorts, bool notify = true);
    void handleRawFrame(const std::string& frame, const std::string& device, uint64_t timeMs,
                        const std::vector<uint64_t>& gaps);
    void handleScan(const scancore::ScanEvent& event);
    void handleForeignScan(const scancore::ScanEvent& event);
    void adoptDevice(const scancore::ScanEvent& event);
    // A key of an input device that counts: into the session.
    void feedInputKey(const platform::KeyDown& key, const QString& device);
    // Whether a scan that only the window's keys report is delivered: with no
    // scanner bound, in the wizard, or when the bound keyboard-mode scanner
    // is read by no source.
    bool windowScansDelivered() const;
    void deliverWindowFrame(const std::string& frame, uint64_t timeMs, const std::vector<uint64_t>& gaps);
    void playSimulatedScan(const std::string& text, const std::string& suffix, bool asKeys, int intervalMs);
    void serialDeliver(SerialHandOver& handOver, const QString& port);
    void serialData(const QByteArray& chunk, const QString& port);
    void serialVanished(const QString& port);

    QString profilePath_;
    WeightBarcodeRules weightRules_;
    scancore::ScanSession session_;
    scancore::ScannerProfile profile_;
    scancore::ScannerWizard wizard_;
    QVariantList devices_;
    int listingsBuilt_ = 0;
    std::unique_ptr<QThread> firstListing_; // null until the listing begins
    bool firstListingHeld_ = false;
    std::vector<platform::InputDeviceInfo> firstKeyboards_;
    QStringList firstSerialPorts_; // written by the listing thread before it ends
    QTimer tickTimer_;
    QElapsedTimer clock_;
    std::function<qint64()> clockOverride_;
    qint64 simulationClock_ = 0;
    ScanView view_;
    bool wizardActive_ = false;

    // Serial: one port at a time, read on a thread of its own.
    std::unique_ptr<QThread> serialThread_;
    std::atomic<bool> serialRunning_{false};
    std::unique_ptr<QSerialPort> serialHandle_;
    QString serialPort_;
    QString serialStatus_;

    // The keyboards, read by device, and the guard over the window's keys.
    std::unique_ptr<KeyboardSources> keyboards_;
    std::unique_ptr<WindowKeyGuard> guard_;
    // The bound scanner's keys cut into runs, for the judge.
    scancore::KeyRuns boundRuns_;
    bool filtersInstalled_ = false;
};

} // namespace brevanta::app
