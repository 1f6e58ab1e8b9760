#include "scanner/scanner_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlatformSurfaceEvent>
#include <QScopeGuard>
#include <QSerialPort>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "edo/core/files.h"
#include "edo/core/text.h"
#include "platform/input/focus_timeline.h"
#include "platform/serial/serial_ports.h"
#include "scanner/key_targets.h"
#include "scanner/keyboard_sources.h"
#include "scanner/scancore/function_keys.h"
#include "scanner/scanner_text.h"
#include "scanner/window_key_guard.h"

namespace brevanta::app {

using scanner_text::fromBytes;
using scanner_text::kWindowKeysId;
using scanner_text::toBytes;

namespace {

// A record dated further than this from now was dated by another clock.
constexpr int64_t kForeignClockMs = 60000;

} // namespace

std::function<void(const QString&)>& scanner_text::logSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

void scanner_text::logLine(const QString& text) {
    if (logSink())
        logSink()(text);
}

bool isAllDigits(const std::string& text) {
    return edo::isAllDigits(text);
}

void ScannerBridge::setLogSink(std::function<void(const QString& text)> sink) {
    scanner_text::logSink() = std::move(sink);
}

ScannerBridge::ScannerBridge(const QString& profilePath, QObject* parent)
    : QObject(parent), profilePath_(profilePath) {
    clock_.start();

    if (!profilePath_.isEmpty()) {
        // Read only when it is a regular file (a link to one is followed),
        // opened without waiting: a pipe or a device at its name never holds
        // the start and counts as a file that does not open. The profile is
        // a few hundred bytes; a file above the limit is not read either.
        constexpr size_t kMaxProfileBytes = 1 << 20;
        std::string text;
        if (edo::readRegularFile(QFile::encodeName(profilePath_).toStdString(), text, kMaxProfileBytes,
                                 edo::Links::Follow))
            scancore::loadProfile(text, profile_);
    }

    // Frames of keys are the scanner's only when the judge says so.
    session_.judgeKeys = true;
    session_.onScan = [this](const scancore::ScanEvent& e) { handleScan(e); };
    session_.onForeign = [this](const scancore::ScanEvent& e) { handleForeignScan(e); };
    session_.onRawFrame = [this](const std::string& frame, const std::string& device, uint64_t timeMs,
                                 const std::vector<uint64_t>& gaps) {
        handleRawFrame(frame, device, timeMs, gaps);
    };
    keyboards_ = std::make_unique<KeyboardSources>([this] { return now(); });
    keyboards_->onKey = [this](const platform::KeyDown& key, const QString& device) {
        feedInputKey(key, device);
    };
    WindowKeyGuard::Hooks hooks;
    hooks.now = [this] { return now(); };
    hooks.deviceOf = [this](const QKeyEvent& event) { return keyboards_->deviceOf(event); };
    hooks.windowScansDelivered = [this] { return windowScansDelivered(); };
    hooks.deliver = [this](const std::string& frame, uint64_t timeMs, const std::vector<uint64_t>& gaps) {
        deliverWindowFrame(frame, timeMs, gaps);
    };
    hooks.scanKeysHeld = [this] { emit scanKeysHeld(); };
    guard_ = std::make_unique<WindowKeyGuard>(std::move(hooks));
    applyProfileToSession();

    tickTimer_.setInterval(40);
    connect(&tickTimer_, &QTimer::timeout, this, [this] {
        keyboards_->dropLateKeys();
        session_.tick(uint64_t(now()));
        guard_->tick();
    });
    tickTimer_.start();

    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
        filtersInstalled_ = true;
    }
    // Keyboards are read by device: under X11 from the X server first, the
    // device nodes it does not read directly where allowed; the window's own
    // key events are judged by time otherwise. New nodes are noticed.
    keyboards_->start();
    firstKeyboards_ = platform::listKeyboards(platform::inputRoots());
    QTimer::singleShot(0, this, [this] {
        if (!firstListingHeld_)
            beginFirstListing();
    });
    syncSerial();
}

ScannerBridge::~ScannerBridge() {
    // The listing thread posts to this object: it ends before the object does,
    // and its pending answer goes with the object.
    if (firstListing_)
        firstListing_->wait();
    closeSerial();
    // Both filters go while the application object still exists, so that it
    // never calls into a destroyed bridge.
    if (filtersInstalled_) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
            app->removeEventFilter(this);
        }
    }
}

qint64 ScannerBridge::now() const {
    return clockOverride_ ? clockOverride_() : clock_.elapsed();
}

void ScannerBridge::setClock(std::function<qint64()> clock) {
    clockOverride_ = std::move(clock);
}

void ScannerBridge::applyProfileToSession() {
    if (wizardActive_) {
        // The wizard cuts frames by the default rules and hears every device.
        scancore::ScannerProfile defaults;
        defaults.transport = profile_.transport;
        session_.profile = defaults;
        session_.boundDevice.clear();
    } else {
        session_.profile = profile_;
        // Bound to the window's keys, the scanner is any keyboard that types like one.
        session_.boundDevice =
            fromBytes(profile_.deviceId) == kWindowKeysId ? std::string() : profile_.deviceId;
    }
    guard_->setProfile(session_.profile);
    boundRuns_.reset();
    boundRuns_.burstGapMs = session_.profile.burstGapMs;
}

void ScannerBridge::saveProfile() {
    if (profilePath_.isEmpty())
        return;
    QDir().mkpath(QFileInfo(profilePath_).absolutePath());
    // A failed save leaves the old file and the profile in memory.
    edo::writeFileAtomic(QFile::encodeName(profilePath_).toStdString(), scancore::writeProfile(profile_));
}

QString ScannerBridge::boundId() const {
    return fromBytes(profile_.deviceId);
}

QString ScannerBridge::boundName() const {
    return fromBytes(profile_.deviceName);
}

QString ScannerBridge::transport() const {
    switch (profile_.transport) {
    case scancore::ScannerTransport::Hid:
        return QStringLiteral("USB-клавиатура");
    case scancore::ScannerTransport::Serial:
        return QStringLiteral("COM-порт");
    case scancore::ScannerTransport::Sim:
        return QStringLiteral("Имитатор");
    default:
        return QStringLiteral("не выбран");
    }
}

bool ScannerBridge::scansArrive() const {
    return profile_.transport != scancore::ScannerTransport::Serial || profile_.deviceId.empty() ||
           serialOpen();
}

QString ScannerBridge::printableFrame(const std::string& raw) {
    return ScanView::printableFrame(raw);
}

// ---------------------------------------------------------------- frames

void ScannerBridge::handleRawFrame(const std::string& frame, const std::string& device, uint64_t timeMs,
                                   const std::vector<uint64_t>& gaps) {
    guard_->deviceFrame(frame, device, session_.frameKind == scancore::RunKind::Scan);
    // While keys are private (the PIN prompt) no scan reaches any screen.
    if (key_targets::privateKeysOpen())
        return;
    view_.frame(frame, deviceNameFor(fromBytes(device)),
                profile_.deviceId.empty() || device == profile_.deviceId);
    if (!wizardActive_)
        return; // the scan or foreign-scan call that follows publishes the state
    scancore::WizardFrame wf;
    wf.raw = frame;
    wf.device = device;
    wf.timeMs = timeMs;
    wf.gapsMs = gaps;
    if (wizard_.feed(wf))
        emit wizardChanged();
    view_.wizardFrame();
    emit lastScanChanged();
}

void ScannerBridge::handleScan(const scancore::ScanEvent& event) {
    if (wizardActive_ || key_targets::privateKeysOpen())
        return;
    if (event.source == scancore::ScanSource::SameModel || event.source == scancore::ScanSource::Fingerprint)
        adoptDevice(event);
    const QVariantMap scan = view_.scan(event, weightRules_);
    emit lastScanChanged();
    emit codeScanned(scan);
}

void ScannerBridge::handleForeignScan(const scancore::ScanEvent& event) {
    if (wizardActive_ || key_targets::privateKeysOpen())
        return;
    const QString device = fromBytes(event.device);
    const bool say = view_.foreign(device, deviceNameFor(device), now());
    emit lastScanChanged();
    if (say)
        emit rejectedForeign(view_.lastDeviceName());
}

void ScannerBridge::adoptDevice(const scancore::ScanEvent& event) {
    if (event.device.empty() || event.device == profile_.deviceId)
        return;
    const QString previousId = boundId();
    const QString previousName = boundName();
    profile_.deviceId = event.device;
    profile_.deviceName = toBytes(deviceNameFor(fromBytes(event.device)));
    applyProfileToSession();
    saveProfile();
    emit boundChanged();
    emit profileChanged();
    emit deviceRebound(boundName(), previousId, previousName);
}

// ---------------------------------------------------------------- keys

void ScannerBridge::feedInputKey(const platform::KeyDown& key, const QString& device) {
    scancore::KeyStroke stroke;
    stroke.scanCode = key.make.code;
    stroke.extended = key.make.extended;
    stroke.shift = key.shift;
    stroke.ctrl = key.ctrl;
    stroke.alt = key.alt;
    stroke.capsLock = key.capsLock;
    // The key's own moment on the bridge's clock, so that keys read together
    // after a busy spell keep the pace they were typed at; a record dated by
    // another clock is taken as read now.
    const int64_t ageMs = (platform::monotonicMicroseconds() - key.timeUs) / 1000;
    stroke.timeMs =
        uint64_t(std::max<qint64>(1, std::llabs(ageMs) > kForeignClockMs ? now() : now() - ageMs));
    stroke.device = toBytes(device);
    const scancore::KeyField field = key_targets::fieldOf(QGuiApplication::focusObject());
    const bool fromBound = !profile_.deviceId.empty() && profile_.deviceId == stroke.device;
    const bool exclusive = profile_.exclusiveCapture && !wizardActive_;
    const bool functionKey = !stroke.extended && scancore::functionKeyNumber(stroke.scanCode) != 0;
    const quint32 nativeScanCode = quint32(key.evdevCode) + 8; // the window system's key code
    // The bound scanner's keys are eaten as part of a scan only: an Enter,
    // Tab or blank in a run the judge calls the scanner's presses, submits
    // and moves nothing; a person's keys on the same device act as typed.
    // With exclusive capture every key of it is the scanner's.
    bool swallowed = functionKey && (fromBound || wizardActive_);
    if (fromBound) {
        const std::string text = scancore::keyToText(stroke);
        const bool acting = text == "\r" || text == "\n" || text == "\t" ||
                            (text == " " && field == scancore::KeyField::None);
        if (!text.empty()) {
            scancore::KeyRun run = boundRuns_.add(stroke.timeMs, acting);
            run.fromBound = true;
            run.exclusive = exclusive;
            run.field = field;
            const bool scan = scancore::judgeRun(run) == scancore::RunKind::Scan;
            swallowed = swallowed || exclusive || (acting && scan);
        } else {
            swallowed = swallowed || exclusive;
        }
    }
    // A scan this key ends is delivered, and saved, while the key is
    // handled: that time does not count against the wait for its window
    // events. The handling ends on every way out of here.
    guard_->beginKeyHandling();
    const auto handled = qScopeGuard([this] { guard_->endKeyHandling(); });
    if (swallowed)
        guard_->swallow(nativeScanCode, device);
    if (field == scancore::KeyField::Hidden) {
        // Keys typed into a field that hides its text never form a frame.
        guard_->noteDeviceKey();
        return;
    }
    guard_->beginDeviceKey(nativeScanCode, swallowed);
    session_.keyField = field;
    session_.feedKey(stroke);
    guard_->endDeviceKey();
}

bool ScannerBridge::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    // Key-downs of every keyboard come from the input devices themselves.
    return false;
}

bool ScannerBridge::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::PlatformSurface && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                               QPlatformSurfaceEvent::SurfaceCreated) {
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel())
            keyboards_->watchWindow(window);
        return QObject::eventFilter(watched, event);
    }
    if (guard_->replaying(event) ||
        (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The devices' records may still wait while the window system's key
    // event for the same stroke has arrived.
    const bool fromWindowSystem = watched->isWindowType();
    keyboards_->drain(fromWindowSystem);
    if (fromWindowSystem && type == QEvent::KeyPress && !key->isAutoRepeat())
        keyboards_->takeLateKey(key->nativeScanCode());
    if (!guard_->filter(watched, key))
        return QObject::eventFilter(watched, event);
    event->accept();
    return true;
}

bool ScannerBridge::windowScansDelivered() const {
    if (wizardActive_ || profile_.deviceId.empty())
        return true;
    if (profile_.transport == scancore::ScannerTransport::Serial ||
        profile_.transport == scancore::ScannerTransport::Sim || profile_.deviceId == "SIM")
        return false;
    // A bound keyboard-mode scanner that no source reads types only into the window.
    return !keyboards_->readsDevice(fromBytes(profile_.deviceId));
}

void ScannerBridge::deliverWindowFrame(const std::string& frame, uint64_t timeMs,
                                       const std::vector<uint64_t>& gaps) {
    // The frame of an unbound device: decoded and classed by the session's
    // own rules, with no scanner bound, so that it counts as the scanner's.
    scancore::ScanSession unbound;
    unbound.profile = session_.profile;
    unbound.onRawFrame = session_.onRawFrame;
    unbound.onScan = session_.onScan;
    unbound.onForeign = session_.onForeign;
    unbound.buffer = frame;
    unbound.gaps = gaps;
    unbound.burstDevice = toBytes(kWindowKeysId);
    unbound.flush(timeMs);
}

} // namespace brevanta::app

#include "moc_scanner_bridge.cpp"
