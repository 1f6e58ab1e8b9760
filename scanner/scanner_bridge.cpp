#include "scanner/scanner_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlatformSurfaceEvent>
#include <QSerialPort>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/input/focus_history.h"
#include "platform/input/focus_timeline.h"
#include "platform/input/input_devices.h"
#include "platform/input/input_source.h"
#include "platform/input/xinput2_keyboard.h"
#include "platform/serial/serial_ports.h"
#include "scanner/scancore/barcode_encoders.h"
#include "scanner/scancore/function_keys.h"
#include "scanner/serial_hand_over.h"

#include "edo/core/files.h"
#include "edo/core/text.h"

namespace brevanta::app {

namespace {

QString fromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

std::string toBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

const QString kSimId = QStringLiteral("SIM");
constexpr qint64 kSwallowWindowMs = 400;
constexpr qint64 kForeignThrottleMs = 60000;
constexpr int kSerialChunk = 512;
// A key read this long after it was pressed was read while the window thread
// was late (see lateKeys_); it waits this long for its window key event.
constexpr int64_t kLateKeyUs = 250000;
constexpr qint64 kLateKeyWaitMs = 500;
// Keys that wait for their window key events, at most.
constexpr size_t kMaxWaitingKeys = 256;
// A record dated further than this from now was dated by another clock.
constexpr int64_t kForeignClockMs = 60000;
// The fewest keys, the closing one included, that make a burst at a
// scanner's speed: a person's two or three quick keys are not one.
constexpr size_t kBurstKeys = 4;
// A key that may begin a scan waits this long at most for the next key.
constexpr int kKeyWaitMs = 60;
// A device key read this long before a frame of the window keys began
// still counts as the device reporting that frame.
constexpr qint64 kReportSlackMs = 100;
// The keys of the window system, where no device tells which one typed them.
const QString kWindowKeysId = QStringLiteral("KEYS");
const QString kWindowKeysName = QStringLiteral("Клавиатурный ввод (устройство не различается)");

struct Scenario {
    const char* id;
    const char* title;
};

// In the order the card and the wizard show their buttons.
constexpr Scenario kScenarios[] = {
    {"perfect", "Исправный сканер"},
    {"prefix", "Добавляет STX/ETX"},
    {"truncate", "Обрезает длинный код"},
    {"nogs", "Не шлёт разделитель"},
    {"gs_sub", "Шлёт «|» вместо разделителя"},
    {"gs_f8", "Шлёт F8 вместо разделителя"},
    {"layout", "Другая раскладка"},
    {"double", "Бьёт код дважды"},
    {"slow", "Медленная передача"},
};

QString scanKindWord(scancore::CodeKind kind) {
    switch (kind) {
    case scancore::CodeKind::DataMatrix:
        return QStringLiteral("marking");
    case scancore::CodeKind::Weight:
        return QStringLiteral("weight");
    case scancore::CodeKind::ExciseStamp:
        return QStringLiteral("stamp");
    default:
        return QStringLiteral("plain");
    }
}

std::function<void(const QString&)>& logSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

void logLine(const QString& text) {
    if (logSink())
        logSink()(text);
}

const QString kNoAccess = QStringLiteral("Нет доступа к устройству");

// How to be let at a serial port, as the README gives it; the command on a
// line of its own, whole.
QString serialAccessAdvice() {
    return QStringLiteral("нужна группа dialout. Выполните в терминале и войдите в систему заново:\n"
                          "sudo usermod -aG dialout \"$USER\"");
}

// The commands that let the user at the machine read one input device, by
// its USB vendor and product, each on a line of its own.
QString accessRule(const QString& vendor, const QString& product) {
    return QStringLiteral("echo 'SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{idVendor}==\"%1\", "
                          "ATTRS{idProduct}==\"%2\", TAG+=\"uaccess\"' | sudo tee "
                          "/etc/udev/rules.d/70-ulmar-scanner-%1-%2.rules\n"
                          "sudo udevadm control --reload-rules && sudo udevadm trigger")
        .arg(vendor, product);
}

// Where no device tells a scanner from a keyboard, and which one to let in
// is not known: the rule with the ids to put in.
QString unknownDeviceRule() {
    return QStringLiteral("Чтобы программа читала сканер отдельно от клавиатуры, откройте доступ к нему "
                          "одному: выполните в терминале, подставив вместо VVVV и PPPP коды "
                          "производителя и модели сканера (их показывает команда lsusb):\n") +
           accessRule(QStringLiteral("VVVV"), QStringLiteral("PPPP"));
}

const QString kByPace =
    QStringLiteral("сканы принимаются по скорости набора, не отличая сканер от клавиатуры.");

// Why an input device node could not be opened, for the device list. A
// keyboard-mode scanner is let in alone, by a rule for its vendor and
// product that gives the user at the machine access to it: the group
// "input" would let every program read every keyboard, passwords included.
QString inputOpenProblem(int error, const QString& deviceId) {
    if (error != EACCES && error != EPERM)
        return QStringLiteral("Устройство не открывается, код ошибки %1.").arg(error);
    const std::string model = scancore::deviceModelId(deviceId.toStdString());
    if (model.empty())
        return kNoAccess + QStringLiteral(", и у него нет USB-кодов производителя и модели, "
                                          "по которым доступ открывают одному устройству.");
    const QString vendor = QString::fromStdString(model.substr(0, 4)).toLower();
    const QString product = QString::fromStdString(model.substr(5, 4)).toLower();
    return kNoAccess +
           QStringLiteral(". Чтобы программа читала этот сканер, и только его, "
                          "выполните в терминале (сканер переподключать не нужно):\n") +
           accessRule(vendor, product);
}

std::string replaceAll(std::string text, char from, const std::string& to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

} // namespace

bool isAllDigits(const std::string& text) {
    return edo::isAllDigits(text);
}

void ScannerBridge::setLogSink(std::function<void(const QString& text)> sink) {
    logSink() = std::move(sink);
}

ScannerBridge::ScannerBridge(const QString& profilePath, QObject* parent)
    : QObject(parent), profilePath_(profilePath) {
    clock_.start();

    if (!profilePath_.isEmpty()) {
        QFile file(profilePath_);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            file.close();
            scancore::loadProfile(std::string_view(text.constData(), size_t(text.size())), profile_);
        }
    }

    session_.onScan = [this](const scancore::ScanEvent& e) { handleScan(e); };
    session_.onForeign = [this](const scancore::ScanEvent& e) { handleForeignScan(e); };
    session_.onRawFrame = [this](const std::string& frame, const std::string& device, uint64_t timeMs,
                                 const std::vector<uint64_t>& gaps) {
        handleRawFrame(frame, device, timeMs, gaps);
    };
    keyGuard_.onRawFrame = [this](const std::string& frame, const std::string&, uint64_t timeMs,
                                  const std::vector<uint64_t>& gaps) {
        judgeWindowFrame(frame, timeMs, gaps);
    };
    waitTimer_.setSingleShot(true);
    waitTimer_.setInterval(kKeyWaitMs);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        if (pace_.expire())
            settleWaitingKey(false);
    });
    applyProfileToSession();

    tickTimer_.setInterval(40);
    connect(&tickTimer_, &QTimer::timeout, this, [this] {
        while (!lateKeys_.empty() && now() - lateKeys_.front().readAtMs > kLateKeyWaitMs)
            lateKeys_.pop_front(); // no window key event came: typed into another program
        session_.tick(uint64_t(now()));
        // The window keys' frame closes by a pause as well, on their own clock.
        if (!keyGuard_.buffer.empty())
            keyGuard_.tick(uint64_t(std::max<qint64>(0, now() + windowClockOffset_)));
    });
    tickTimer_.start();

    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
        filtersInstalled_ = true;
    }
    // Windows made from now on are watched as their native windows appear
    // (see eventFilter); those that exist already, at once.
    focus_ = platform::FocusHistory::create();
    // Under X11 the keys come from the X server first, named by device;
    // the device nodes it does not read are read directly where allowed,
    // and the window's own key events are judged by time otherwise.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        xinput_ = platform::XInput2Keyboards::open();
    if (xinput_) {
        xinput_->onKeyDown = [this](const platform::KeyDown& key, const platform::XInputKeyboard& device,
                                    uint32_t) { handleInputKey(key, device.id); };
        xinput_->onKeyboardsChanged = [this] { syncInputSources(); };
    }

    // Keyboards are read from their device nodes; new nodes are noticed.
    watchInputFolders();
    syncInputSources();
    firstKeyboards_ = platform::listKeyboards(platform::inputRoots());
    startFirstListing();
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

// ---------------------------------------------------------------- profile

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
    keyGuard_.profile = session_.profile;
    pace_.burstGapMs = session_.profile.burstGapMs;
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

QVariantMap ScannerBridge::profileInfo() const {
    QVariantMap info;
    info[QStringLiteral("deviceName")] = fromBytes(profile_.deviceName);
    info[QStringLiteral("transport")] = transport();
    info[QStringLiteral("prefix")] = printableFrame(profile_.prefix);
    info[QStringLiteral("suffix")] = printableFrame(profile_.suffix);
    info[QStringLiteral("terminator")] =
        profile_.terminator.empty() ? QStringLiteral("нет") : printableFrame(profile_.terminator);
    info[QStringLiteral("aimId")] = profile_.aimId;
    info[QStringLiteral("burstGapMs")] = profile_.burstGapMs;
    info[QStringLiteral("minLength")] = profile_.minLength;
    info[QStringLiteral("configured")] = profile_.configured;
    info[QStringLiteral("exclusive")] = profile_.exclusiveCapture;
    QString gs;
    if (profile_.gsMissing)
        gs = QStringLiteral("не передаётся, восстанавливаем по структуре");
    else if (!profile_.gsSubstitute.empty())
        gs = QStringLiteral("подменён на «") + printableFrame(profile_.gsSubstitute) + QStringLiteral("»");
    else
        gs = QStringLiteral("передаётся как есть (0x1D)");
    info[QStringLiteral("gs")] = gs;
    return info;
}

void ScannerBridge::bindDevice(const QString& id) {
    ensureDevices(false); // rebuilt and announced below
    profile_.deviceId = toBytes(id);
    profile_.deviceName = toBytes(deviceNameFor(id));
    for (const QVariant& v : std::as_const(devices_)) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("id")).toString() == id) {
            profile_.transport =
                scancore::parseTransport(toBytes(entry.value(QStringLiteral("transport")).toString()));
            break;
        }
    }
    applyProfileToSession();
    saveProfile();
    refreshDevices();
    syncSerial();
    emit boundChanged();
    emit profileChanged();
}

void ScannerBridge::unbind() {
    closeSerial();
    serialStatus_.clear();
    profile_.deviceId.clear();
    profile_.deviceName.clear();
    profile_.configured = false;
    applyProfileToSession();
    saveProfile();
    emit serialChanged(); // with the profile in force (see scansArrive)
    refreshDevices();
    emit boundChanged();
    emit profileChanged();
}

void ScannerBridge::resetProfile() {
    closeSerial();
    serialStatus_.clear();
    profile_ = scancore::ScannerProfile{};
    applyProfileToSession();
    saveProfile();
    emit serialChanged(); // with the profile in force (see scansArrive)
    refreshDevices();
    emit profileChanged();
    emit boundChanged();
}

void ScannerBridge::setBaud(int baud) {
    if (baud <= 0 || baud == profile_.baud)
        return;
    profile_.baud = baud;
    applyProfileToSession();
    saveProfile();
    emit profileChanged();
    if (serialHandle_) {
        closeSerial();
        syncSerial();
    }
}

void ScannerBridge::setExclusiveCapture(bool on) {
    if (on == profile_.exclusiveCapture)
        return;
    profile_.exclusiveCapture = on;
    if (!on)
        swallowedKeys_.clear();
    applyProfileToSession();
    saveProfile();
    emit profileChanged();
}

// ---------------------------------------------------------------- wizard

void ScannerBridge::startWizard() {
    wizardActive_ = true;
    const scancore::ScannerTransport transport = profile_.transport == scancore::ScannerTransport::None
                                                     ? scancore::ScannerTransport::Hid
                                                     : profile_.transport;
    wizard_.start(transport, profile_.deviceId);
    applyProfileToSession();
    session_.reset();
    syncSerial();
    emit wizardChanged();
}

void ScannerBridge::skipWizardStep() {
    if (!wizardActive_)
        return;
    wizard_.skip();
    emit wizardChanged();
}

void ScannerBridge::cancelWizard() {
    wizardActive_ = false;
    applyProfileToSession();
    emit wizardChanged();
}

void ScannerBridge::applyWizardResult() {
    if (!wizardActive_)
        return;
    const scancore::ScannerProfile& proposal = wizard_.proposal;
    scancore::ScannerProfile next = profile_; // the switch and the serial settings stay
    next.transport = proposal.transport;
    next.deviceId = proposal.deviceId;
    next.burstGapMs = proposal.burstGapMs;
    next.frameTimeoutMs = proposal.frameTimeoutMs;
    next.minLength = proposal.minLength;
    next.maxGapMs = proposal.maxGapMs;
    next.prefix = proposal.prefix;
    next.suffix = proposal.suffix;
    next.terminator = proposal.terminator;
    next.aimId = proposal.aimId;
    next.gsSubstitute = proposal.gsSubstitute;
    next.gsMissing = proposal.gsMissing;
    next.configured = proposal.configured;
    if (next.deviceId.empty())
        next.deviceId = profile_.deviceId;
    // A run on the simulator does not unbind a real scanner.
    if (next.deviceId == "SIM" && !profile_.deviceId.empty() && profile_.deviceId != "SIM")
        next.deviceId = profile_.deviceId;
    const QString id = fromBytes(next.deviceId);
    ensureDevices(false); // rebuilt and announced below
    next.deviceName = toBytes(deviceNameFor(id));
    if (id == kSimId)
        next.transport = scancore::ScannerTransport::Sim;
    else if (platform::isSerialDevicePath(id))
        next.transport = scancore::ScannerTransport::Serial;
    else if (!id.isEmpty() || next.transport == scancore::ScannerTransport::None)
        next.transport = scancore::ScannerTransport::Hid;

    profile_ = next;
    wizardActive_ = false;
    applyProfileToSession();
    saveProfile();
    refreshDevices();
    syncSerial();
    emit wizardChanged();
    emit profileChanged();
    emit boundChanged();
}

QString ScannerBridge::wizardPrompt() const {
    return fromBytes(wizard_.prompt());
}

QString ScannerBridge::wizardHint() const {
    return fromBytes(wizard_.hint());
}

QString ScannerBridge::wizardSummary() const {
    return fromBytes(wizard_.summary());
}

int ScannerBridge::wizardTotal() const {
    return int(scancore::wizardTestCodes().size());
}

QVariantList ScannerBridge::findings() const {
    QVariantList list;
    for (const scancore::WizardFinding& f : wizard_.findings) {
        QVariantMap m;
        m[QStringLiteral("level")] = f.level == scancore::FindingLevel::Ok     ? QStringLiteral("ok")
                                     : f.level == scancore::FindingLevel::Warn ? QStringLiteral("warn")
                                                                               : QStringLiteral("fail");
        m[QStringLiteral("title")] = fromBytes(f.title);
        m[QStringLiteral("detail")] = fromBytes(f.detail);
        m[QStringLiteral("advice")] = fromBytes(f.advice);
        list << m;
    }
    return list;
}

QVariantMap ScannerBridge::wizardCode() const {
    return wizardCodeFor(wizard_);
}

QVariantMap ScannerBridge::wizardCodeFor(const scancore::ScannerWizard& wizard) {
    QVariantMap m;
    m[QStringLiteral("step")] = wizard.step;
    m[QStringLiteral("total")] = int(scancore::wizardTestCodes().size());
    const scancore::WizardTestCode* code = wizard.current();
    m[QStringLiteral("hasCode")] = code != nullptr;
    if (!code)
        return m;
    m[QStringLiteral("title")] = fromBytes(code->title);
    m[QStringLiteral("hint")] = fromBytes(code->hint);
    m[QStringLiteral("symbology")] = fromBytes(code->symbology);
    m[QStringLiteral("payload")] = fromBytes(scancore::visibleText(code->payload));
    m[QStringLiteral("length")] = int(code->payload.size());
    scancore::BarcodeMatrix matrix;
    if (code->symbology == "ean13")
        matrix = scancore::encodeEan13(code->payload);
    else if (code->symbology == "code128")
        matrix = scancore::encodeCode128(code->payload, code->gs1);
    else
        matrix = scancore::encodeDataMatrix(code->payload, code->gs1);
    QString bits;
    bits.reserve(qsizetype(matrix.modules.size()));
    for (uint8_t module : matrix.modules)
        bits += module ? QLatin1Char('1') : QLatin1Char('0');
    m[QStringLiteral("width")] = matrix.width;
    m[QStringLiteral("height")] = matrix.height;
    m[QStringLiteral("bits")] = bits;
    m[QStringLiteral("linear")] = matrix.height == 1;
    return m;
}

// ---------------------------------------------------------------- frames

QString ScannerBridge::printableFrame(const std::string& raw) {
    return QString::fromLatin1(scancore::visibleText(raw, "<", ">"));
}

void ScannerBridge::handleRawFrame(const std::string& frame, const std::string& device, uint64_t timeMs,
                                   const std::vector<uint64_t>& gaps) {
    lastRaw_ = printableFrame(frame);
    lastDeviceName_ = deviceNameFor(fromBytes(device));
    lastFromBound_ = profile_.deviceId.empty() || device == profile_.deviceId;
    // A device key closed a scan: its window events are still to come, and
    // the fields get back what they held before the scan, before any screen
    // puts the scan into one of them. The window keys delivered so far are
    // this scan's only when they begin it; otherwise (the window thread was
    // busy) none of its keys has reached a field yet.
    if (feedingKey_ != 0 && endsScan(frame, device, gaps)) {
        if (!feedingSwallowed_)
            swallowKey(feedingKey_, fromBytes(device));
        feedingKey_ = 0;
        if (frame.compare(0, keyGuard_.buffer.size(), keyGuard_.buffer) == 0)
            restoreFields(true);
        emit scanKeysHeld();
    }
    if (!wizardActive_)
        return; // the scan or foreign-scan call that follows publishes the state
    scancore::WizardFrame wf;
    wf.raw = frame;
    wf.device = device;
    wf.timeMs = timeMs;
    wf.gapsMs = gaps;
    if (wizard_.feed(wf))
        emit wizardChanged();
    lastData_ = lastRaw_;
    lastKind_ = QStringLiteral("настройка");
    emit lastScanChanged();
}

void ScannerBridge::handleScan(const scancore::ScanEvent& event) {
    if (wizardActive_)
        return;
    if (event.source == scancore::ScanSource::SameModel || event.source == scancore::ScanSource::Fingerprint)
        adoptDevice(event);
    lastFromBound_ = true;
    lastData_ = fromBytes(event.text);
    lastKind_ = fromBytes(scancore::kindName(event.kind));
    emit lastScanChanged();

    QStringList warnings;
    for (const std::string& w : event.warnings)
        warnings << fromBytes(w);
    QVariantMap scan;
    scan[QStringLiteral("data")] = lastData_;
    scan[QStringLiteral("kind")] = scanKindWord(event.kind);
    scan[QStringLiteral("kindName")] = lastKind_;
    scan[QStringLiteral("gtin")] = fromBytes(event.gtin);
    scan[QStringLiteral("serial")] = fromBytes(event.serial);
    scan[QStringLiteral("itemCode")] = fromBytes(event.itemCode);
    scan[QStringLiteral("weightKg")] = event.weightKg;
    scan[QStringLiteral("priceKop")] = qint64(0);
    scan[QStringLiteral("warnings")] = warnings;
    scan[QStringLiteral("warning")] = warnings.isEmpty() ? QString() : warnings.first();
    scan[QStringLiteral("suspect")] = event.suspect;
    scan[QStringLiteral("truncated")] = event.truncated;
    scan[QStringLiteral("gsRepaired")] = event.gsRepaired;
    scan[QStringLiteral("gsGuess")] = event.gsGuess;
    applyWeightRules(weightRules_, scan);
    emit codeScanned(scan);
}

void ScannerBridge::handleForeignScan(const scancore::ScanEvent& event) {
    if (wizardActive_)
        return;
    const QString device = fromBytes(event.device);
    lastDeviceName_ = deviceNameFor(device);
    lastData_.clear();
    lastKind_ = QStringLiteral("чужой сканер");
    lastFromBound_ = false;
    emit lastScanChanged();
    const qint64 t = now();
    const auto seen = foreignSeen_.constFind(device);
    if (seen == foreignSeen_.cend() || t - seen.value() >= kForeignThrottleMs) {
        foreignSeen_[device] = t;
        emit rejectedForeign(lastDeviceName_);
    }
}

void ScannerBridge::adoptDevice(const scancore::ScanEvent& event) {
    if (event.device.empty() || event.device == profile_.deviceId)
        return;
    profile_.deviceId = event.device;
    profile_.deviceName = toBytes(deviceNameFor(fromBytes(event.device)));
    applyProfileToSession();
    saveProfile();
    emit boundChanged();
    emit profileChanged();
}

// ---------------------------------------------------------------- keyboards

QString ScannerBridge::usbIdsDetail(const QString& deviceId) {
    const auto idAfter = [&](const QString& tag) {
        const qsizetype i = deviceId.indexOf(tag, 0, Qt::CaseInsensitive);
        if (i < 0 || deviceId.size() < i + 8)
            return QString();
        return deviceId.mid(i + 4, 4).toUpper();
    };
    const QString vid = idAfter(QStringLiteral("VID_"));
    const QString pid = idAfter(QStringLiteral("PID_"));
    if (vid.isEmpty() && pid.isEmpty())
        return {};
    return QStringLiteral("VID_") + vid + QStringLiteral(" PID_") + pid;
}

QString ScannerBridge::deviceNameFor(const QString& id) {
    if (id == kWindowKeysId)
        return kWindowKeysName;
    ensureDevices();
    for (const QVariant& v : devices_) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("id")).toString() == id)
            return entry.value(QStringLiteral("name")).toString();
    }
    return id;
}

void ScannerBridge::startFirstListing() {
    firstListing_.reset(QThread::create([this] {
        firstSerialPorts_ = platform::serialPortPaths();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (listingsBuilt_ == 0)
                    rebuildDevices(firstKeyboards_, firstSerialPorts_);
            },
            Qt::QueuedConnection);
    }));
    firstListing_->setObjectName(QStringLiteral("device listing"));
    firstListing_->start();
}

void ScannerBridge::ensureDevices(bool notify) {
    if (listingsBuilt_ != 0)
        return;
    firstListing_->wait();
    rebuildDevices(firstKeyboards_, firstSerialPorts_, notify);
}

void ScannerBridge::refreshDevices() {
    syncInputSources();
    rebuildDevices(platform::listKeyboards(platform::inputRoots()), platform::serialPortPaths());
}

void ScannerBridge::rebuildDevices(const std::vector<platform::InputDeviceInfo>& keyboards,
                                   const QStringList& serialPorts, bool notify) {
    ++listingsBuilt_;
    const QString problemBefore = deviceProblem();
    devices_.clear();
    const auto entry = [this](const QString& id, const QString& name, const QString& detail,
                              const QString& transport, const QString& problem = QString()) {
        QVariantMap m;
        m[QStringLiteral("id")] = id;
        m[QStringLiteral("name")] = name;
        m[QStringLiteral("detail")] = detail;
        m[QStringLiteral("transport")] = transport;
        m[QStringLiteral("bound")] = toBytes(id) == profile_.deviceId;
        m[QStringLiteral("problem")] = problem; // why nothing comes from it; empty when it is read
        devices_ << m;
    };
    for (const platform::InputDeviceInfo& info : keyboards) {
        if (info.id.contains(QStringLiteral("RDP_KBD"), Qt::CaseInsensitive))
            continue; // a remote session's keyboard
        const QString detail = usbIdsDetail(info.id);
        QString name = info.name;
        if (const auto it = inputSources_.find(info.node);
            it != inputSources_.end() && !it->second->name().isEmpty())
            name = it->second->name();
        if (name.isEmpty())
            name = detail.isEmpty() ? QStringLiteral("Клавиатурное устройство") : detail;
        entry(info.id, name, detail, QStringLiteral("hid"), inputProblems_.value(info.node));
    }
    // The X server's keyboards that have no device node of this machine
    // (virtual ones: another program's typing, a remote session's keyboard).
    for (const platform::XInputKeyboard& k :
         xinput_ ? xinput_->keyboards() : std::vector<platform::XInputKeyboard>{}) {
        if (std::none_of(keyboards.begin(), keyboards.end(),
                         [&](const auto& info) { return info.id == k.id; }))
            entry(k.id, k.name, usbIdsDetail(k.id), QStringLiteral("hid"));
    }
    for (const QString& port : serialPorts)
        entry(port, QStringLiteral("Последовательный порт ") + port,
              QStringLiteral("COM / виртуальный COM поверх USB"), QStringLiteral("serial"));
    entry(kSimId, QStringLiteral("Имитатор сканера"),
          QStringLiteral("Проигрывает типовые сканы и типовые неисправности"), QStringLiteral("sim"));
    if (notify)
        emit devicesChanged();
    if (deviceProblem() != problemBefore)
        emit boundChanged();
}

QString ScannerBridge::deviceProblem() const {
    const bool keyboardMode = profile_.transport != scancore::ScannerTransport::Serial &&
                              profile_.transport != scancore::ScannerTransport::Sim &&
                              profile_.deviceId != "SIM";
    if (bound() && !keyboardMode)
        return {};
    if (bound() && fromBytes(profile_.deviceId) == kWindowKeysId)
        return QStringLiteral("Программа не различает устройства ввода: ") + kByPace + QLatin1Char(' ') +
               unknownDeviceRule();
    if (devices_.isEmpty())
        return {}; // not listed yet
    QString firstProblem;
    int keyboards = 0, unreadable = 0, denied = 0;
    for (const QVariant& v : devices_) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("transport")).toString() != QLatin1String("hid"))
            continue;
        const QString problem = entry.value(QStringLiteral("problem")).toString();
        if (bound() && toBytes(entry.value(QStringLiteral("id")).toString()) == profile_.deviceId)
            return problem.isEmpty() ? QString()
                                     : QStringLiteral("Выбранное устройство не открывается; пока это так, ") +
                                           kByPace + QLatin1Char(' ') + problem;
        ++keyboards;
        if (!problem.isEmpty() && ++unreadable == 1)
            firstProblem = problem;
        if (problem.startsWith(kNoAccess))
            ++denied;
    }
    if (bound()) {
        QString gone =
            QStringLiteral("Выбранное устройство не найдено — сканер отключён? Пока его нет, ") + kByPace;
        // Plugged in, it may still be closed to this user: its own rule.
        const std::string model = scancore::deviceModelId(profile_.deviceId);
        if (!model.empty())
            gone += QStringLiteral(" Если программе не будет доступа к нему, выполните в терминале:\n") +
                    accessRule(QString::fromStdString(model.substr(0, 4)).toLower(),
                               QString::fromStdString(model.substr(5, 4)).toLower());
        return gone;
    }
    if (unreadable < keyboards)
        return {};
    const QString head = QStringLiteral("Программа не может читать устройства ввода и не отличает сканер от "
                                        "клавиатуры: скан узнаётся только по скорости набора. ");
    if (keyboards == 0)
        return head + unknownDeviceRule();
    // Access is given to one scanner at a time: its own command stands under it in the list.
    return head + (denied == keyboards ? QStringLiteral("Команда, которая откроет доступ к сканеру, написана "
                                                        "под ним в списке устройств.")
                                       : firstProblem);
}

bool ScannerBridge::scansArrive() const {
    return profile_.transport != scancore::ScannerTransport::Serial || profile_.deviceId.empty() ||
           serialOpen();
}

void ScannerBridge::watchInputFolders() {
    if (!inputWatcher_) {
        inputWatcher_ = new QFileSystemWatcher(this);
        connect(inputWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
            watchInputFolders();
            syncInputSources();
        });
    }
    // The device folder itself, so that an input folder that appears later is noticed.
    const platform::InputRoots roots = platform::inputRoots();
    for (const QString& folder : {roots.dev, roots.dev + QStringLiteral("/input")}) {
        if (!inputWatcher_->directories().contains(folder) && QFileInfo(folder).isDir())
            inputWatcher_->addPath(folder);
    }
}

// Opens every keyboard that is not read yet and forgets those that went away.
// The device list is not touched: it is rebuilt only on request.
void ScannerBridge::syncInputSources() {
    const std::vector<platform::InputDeviceInfo> keyboards = platform::listKeyboards(platform::inputRoots());
    for (auto it = inputSources_.begin(); it != inputSources_.end();) {
        const bool listed = std::any_of(keyboards.begin(), keyboards.end(), [&](const auto& k) {
            return k.node == it->first && k.id == it->second->id();
        });
        const bool readByServer = xinput_ && xinput_->readsNode(it->first);
        it = (listed && !it->second->ended() && !readByServer) ? std::next(it) : inputSources_.erase(it);
    }
    QHash<QString, QString> problems;
    for (const platform::InputDeviceInfo& info : keyboards) {
        if (inputSources_.count(info.node) != 0)
            continue;
        if (xinput_ && xinput_->readsNode(info.node))
            continue; // its keys come from the X server
        int error = 0;
        std::unique_ptr<platform::InputSource> source =
            platform::InputSource::open(info.node, info.id, &error);
        if (!source) {
            // Listed with the reason; logged once, not at every look.
            const QString problem = inputOpenProblem(error, info.id);
            if (inputProblems_.value(info.node) != problem)
                logLine(QStringLiteral("устройство ввода %1 (%2) не читается: %3")
                            .arg(info.node, info.name.isEmpty() ? info.id : info.name,
                                 QString(problem).replace(QLatin1Char('\n'), QLatin1Char(' '))));
            problems.insert(info.node, problem);
            continue;
        }
        const QString id = info.id;
        source->onKeyDown = [this, id](const platform::KeyDown& key) { handleInputKey(key, id); };
        // Forgotten later, outside the source's own read.
        source->onEnded = [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    for (auto it = inputSources_.begin(); it != inputSources_.end();)
                        it = it->second->ended() ? inputSources_.erase(it) : std::next(it);
                },
                Qt::QueuedConnection);
        };
        inputSources_.emplace(info.node, std::move(source));
    }
    inputProblems_ = problems;
}

void ScannerBridge::drainInputSources() {
    for (auto& [node, source] : inputSources_)
        source->drain();
}

// The devices report every key of the session; like keyboard input itself,
// only keys pressed while a window of this program had the focus count, so
// that typing into other programs never becomes a scan. The moment is the
// key record's own, not the moment it is read here. Where the window system
// dates no focus change, a key read late is judged by the window system's
// own event for it instead (see lateKeys_).
void ScannerBridge::handleInputKey(const platform::KeyDown& key, const QString& device) {
    if (!focus_->datesChanges() && platform::monotonicMicroseconds() - key.timeUs > kLateKeyUs) {
        lateKeys_.push_back({key, device, now()});
        if (lateKeys_.size() > kMaxWaitingKeys)
            lateKeys_.pop_front();
        return;
    }
    if (!focus_->hadFocusAt(key.timeUs))
        return;
    feedInputKey(key, device);
}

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
    lastDeviceKeyAt_ = now();
    const bool fromBound = !profile_.deviceId.empty() && profile_.deviceId == stroke.device;
    const bool functionKey = !stroke.extended && scancore::functionKeyNumber(stroke.scanCode) != 0;
    const quint32 nativeScanCode = quint32(key.evdevCode) + 8; // the window system's key code
    // The bound scanner's Enter, Tab or blank presses, submits and moves nothing.
    const std::string text = scancore::keyToText(stroke);
    const bool acting = text == "\r" || text == "\n" || text == "\t" || text == " ";
    const bool swallowed = (profile_.exclusiveCapture && !wizardActive_ && fromBound) ||
                           (functionKey && (fromBound || wizardActive_)) || (acting && fromBound);
    if (swallowed)
        swallowKey(nativeScanCode, device);
    feedingKey_ = nativeScanCode;
    feedingSwallowed_ = swallowed;
    session_.feedKey(stroke);
    feedingKey_ = 0;
}

void ScannerBridge::takeLateKey(quint32 nativeScanCode) {
    const auto it = std::find_if(lateKeys_.begin(), lateKeys_.end(), [&](const LateKey& late) {
        return quint32(late.key.evdevCode) + 8 == nativeScanCode;
    });
    if (it == lateKeys_.end())
        return;
    const LateKey late = *it;
    // The keys read before it got no window key event: typed elsewhere.
    lateKeys_.erase(lateKeys_.begin(), std::next(it));
    feedInputKey(late.key, late.device);
}

void ScannerBridge::swallowKey(quint32 nativeScanCode, const QString& device) {
    SwallowEntry& entry = swallowedKeys_[nativeScanCode];
    entry.remaining += 2; // the press and the release
    entry.deadline = now() + kSwallowWindowMs;
    entry.device = device;
}

bool ScannerBridge::fromAnotherKeyboard(const QKeyEvent& event, const QString& device) const {
    if (!xinput_ || device.isEmpty())
        return false;
    const int id = xinput_->deviceOf(event.nativeScanCode(), uint32_t(event.timestamp()),
                                     event.type() != QEvent::KeyRelease);
    const platform::XInputKeyboard* keyboard = id != 0 ? xinput_->keyboard(id) : nullptr;
    return keyboard && keyboard->id != device;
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
            focus_->watchWindow(window);
        return QObject::eventFilter(watched, event);
    }
    if (replaying_ ||
        (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    // The device's records may still wait while the window system's key
    // event for the same stroke has arrived.
    drainInputSources();
    auto* key = static_cast<QKeyEvent*>(event);
    // A window receives the window system's key event first; its items get it from the window.
    const bool fromWindowSystem = watched->isWindowType();
    if (xinput_ && fromWindowSystem)
        xinput_->drain(); // the X server's keys up to this one

    if (fromWindowSystem && type == QEvent::KeyPress && !key->isAutoRepeat() && !lateKeys_.empty())
        takeLateKey(key->nativeScanCode());
    bool eaten = false;
    // Under X11 a swallowed key eats only its own keyboard's events.
    if (const auto it = swallowedKeys_.find(key->nativeScanCode());
        it != swallowedKeys_.end() && !fromAnotherKeyboard(*key, it->device)) {
        eaten = now() <= it->deadline;
        if (!eaten || (type != QEvent::ShortcutOverride && --it->remaining <= 0))
            swallowedKeys_.erase(it);
    }
    // The window keys are judged also when eaten: a frame the devices closed
    // early may still have keys to come.
    if (fromWindowSystem &&
        guardKey(*key, static_cast<QWindow*>(watched), static_cast<QWindow*>(watched)->focusObject(), eaten))
        eaten = true;
    if (!eaten)
        return QObject::eventFilter(watched, event);
    event->accept();
    return true;
}

// ---------------------------------------------------------------- the end of a scan

namespace {

// The keystroke of a window key event: its make code from the window
// system's key code (the device's code plus 8), else from the key or the
// character it types (a key code with no make code). An event without a
// key code no keyboard typed (a program made it): it is nobody's scan.
std::optional<scancore::KeyStroke> strokeOf(const QKeyEvent& event) {
    scancore::KeyStroke stroke;
    const quint32 native = event.nativeScanCode();
    if (native == 0)
        return std::nullopt;
    const platform::MakeCode make = native >= 8 && native < 8 + 0x10000
                                        ? platform::makeCodeFor(uint16_t(native - 8))
                                        : platform::MakeCode{};
    if (make.code != 0) {
        stroke.scanCode = make.code;
        stroke.extended = make.extended;
        stroke.shift = event.modifiers().testFlag(Qt::ShiftModifier);
        stroke.ctrl = event.modifiers().testFlag(Qt::ControlModifier);
        stroke.alt = event.modifiers().testFlag(Qt::AltModifier);
    } else if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        stroke.scanCode = 0x1C;
    } else if (event.key() == Qt::Key_Tab) {
        stroke.scanCode = 0x0F;
    } else {
        const QString text = event.text();
        if (text.size() != 1 || text.at(0).unicode() > 0x7F)
            return std::nullopt;
        const std::optional<scancore::KeyChord> chord = scancore::charToKey(char(text.at(0).unicode()));
        if (!chord)
            return std::nullopt;
        stroke.scanCode = chord->scanCode;
        stroke.shift = chord->shift;
        stroke.ctrl = chord->ctrl;
    }
    stroke.timeMs = event.timestamp();
    return stroke;
}

bool isTextField(const QObject* object) {
    return object && (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"));
}

// Whether a key's text acts on the screen: Enter and LF press the focused
// button or submit, Tab moves the focus, a blank presses a button (in a
// field that takes text it is a character).
bool actsOnScreen(const std::string& text, const QObject* focus) {
    if (text == " ")
        return !isTextField(focus) || focus->property("readOnly").toBool();
    return text == "\r" || text == "\n" || text == "\t";
}

// A field that asks for codes (the screen puts a scan there itself) says so
// with a takesCodes property of its own or of an item that holds it.
bool takesCodes(const QObject* field) {
    for (const QObject* item = field; item;) {
        const QVariant asks = item->property("takesCodes");
        if (asks.isValid())
            return asks.toBool();
        auto* parent = item->property("parent").value<QObject*>();
        item = parent ? parent : item->parent();
    }
    return false;
}

} // namespace

bool ScannerBridge::guardKey(const QKeyEvent& event, QWindow* window, QObject* focus, bool eaten) {
    if (event.type() == QEvent::KeyRelease) {
        if (event.isAutoRepeat())
            return false;
        if (waitingKey_ && !waitingKey_->release && waitingKey_->press &&
            waitingKey_->press->key() == event.key()) {
            waitingKey_->release.reset(static_cast<QKeyEvent*>(event.clone()));
            return true;
        }
        return releasesToEat_.remove(event.key());
    }
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const std::optional<scancore::KeyStroke> stroke = strokeOf(event);
    if (!stroke)
        return false;
    const std::string text = scancore::keyToText(*stroke);
    scancore::KeyPace::Step pace;
    if (!text.empty()) {
        if (stroke->timeMs != 0)
            windowClockOffset_ = qint64(stroke->timeMs) - now();
        pace = pace_.key(stroke->timeMs, actsOnScreen(text, focus));
        if (pace.waitingJudged)
            settleWaitingKey(pace.waitingHeld);
    }
    const bool open = !keyGuard_.buffer.empty();
    guardFlushed_ = guardHeld_ = false;
    guardKeyEaten_ = eaten;
    keyGuard_.feedKey(*stroke);
    if (guardHeld_) {
        if (!eaten)
            releasesToEat_.insert(event.key());
        return true;
    }
    if (keyGuard_.buffer.empty()) {
        burstFields_.clear(); // no frame open: a person's frame ended, or the key types nothing
    } else {
        if (!open || guardFlushed_) {
            burstFields_.clear(); // this key begins a frame
            guardFrameStart_ = now();
        }
        rememberField(focus);
    }
    switch (pace.verdict) {
    case scancore::KeyVerdict::Hold:
        if (!eaten)
            releasesToEat_.insert(event.key());
        return true;
    case scancore::KeyVerdict::Wait:
        // Kept until the next key or a pause says whose it is.
        waitingKey_ = std::make_unique<WaitingKey>();
        if (!eaten) {
            waitingKey_->window = window;
            waitingKey_->press.reset(static_cast<QKeyEvent*>(event.clone()));
        }
        waitTimer_.start();
        return true;
    default:
        return false;
    }
}

void ScannerBridge::settleWaitingKey(bool held) {
    waitTimer_.stop();
    std::unique_ptr<WaitingKey> key = std::move(waitingKey_);
    if (!key || !key->press)
        return;
    if (held) {
        if (!key->release)
            releasesToEat_.insert(key->press->key());
        return;
    }
    // A person's key: it acts now, in its place before the keys after it.
    if (!key->window)
        return;
    replaying_ = true;
    QCoreApplication::sendEvent(key->window, key->press.get());
    if (key->release && key->window)
        QCoreApplication::sendEvent(key->window, key->release.get());
    replaying_ = false;
}

bool ScannerBridge::closedByFraming(const std::string& frame) const {
    const std::string& terminator = session_.profile.terminator;
    return terminator.empty()
               ? (!frame.empty() && (frame.back() == '\r' || frame.back() == '\n'))
               : frame.size() >= terminator.size() &&
                     frame.compare(frame.size() - terminator.size(), terminator.size(), terminator) == 0;
}

// A frame ends a scan for the interface when the scanner's closing key (the
// terminator, else Enter) closed it and the bound scanner typed it, or its
// keys came at a scanner's speed, however few. The frames are the session's
// own or the window keys'; both are judged alike.
bool ScannerBridge::endsScan(const std::string& frame, const std::string& device,
                             const std::vector<uint64_t>& gaps) const {
    const bool fromBound = !device.empty() && device == profile_.deviceId;
    return closedByFraming(frame) && (fromBound || scancore::atScannerSpeed(gaps));
}

// A frame of the window keys, closed by its end or by a pause. One that is
// a scan is taken back out of the fields it typed into, and, where no
// device delivers it, delivered as the scan of an unbound keyboard.
void ScannerBridge::judgeWindowFrame(const std::string& frame, uint64_t timeMs,
                                     const std::vector<uint64_t>& gaps) {
    guardFlushed_ = true;
    const bool closed = closedByFraming(frame);
    bool scan = endsScan(frame, {}, gaps);
    if (!closed && scancore::atScannerSpeed(gaps)) {
        // Without its closing key a burst is a scan from a few keys on; in a
        // field that hides what it holds (a PIN) from two, since the person
        // cannot see that a scan is there.
        const bool hidden = std::any_of(burstFields_.begin(), burstFields_.end(), [](const FieldState& f) {
            return f.field && f.field->property("echoMode").toInt() != 0;
        });
        scan = gaps.size() + 1 >= kBurstKeys || hidden;
    }
    if (!scan)
        return;
    guardHeld_ = closed;
    if (closed && guardKeyEaten_) {
        // The devices held this scan already, and a screen may have put it
        // into a field since: the keys that came after go from every field.
        restoreFields(true);
        return;
    }
    const bool reported = lastDeviceKeyAt_ >= guardFrameStart_ - kReportSlackMs;
    const bool deliver = !reported && windowScansDelivered();
    // Where no screen puts the scan, a field that asks for codes keeps it.
    restoreFields(reported || deliver);
    emit scanKeysHeld();
    if (deliver)
        deliverWindowFrame(frame, uint64_t(std::max<qint64>(1, qint64(timeMs) - windowClockOffset_)), gaps);
}

bool ScannerBridge::readsDevice(const QString& id) const {
    if (xinput_ && std::any_of(xinput_->keyboards().begin(), xinput_->keyboards().end(),
                               [&](const platform::XInputKeyboard& k) { return k.id == id; }))
        return true;
    return std::any_of(inputSources_.begin(), inputSources_.end(),
                       [&](const auto& entry) { return entry.second->id() == id && !entry.second->ended(); });
}

bool ScannerBridge::windowScansDelivered() const {
    if (wizardActive_ || profile_.deviceId.empty())
        return true;
    if (profile_.transport == scancore::ScannerTransport::Serial ||
        profile_.transport == scancore::ScannerTransport::Sim || profile_.deviceId == "SIM")
        return false;
    // A bound keyboard-mode scanner that no source reads types only into the window.
    return !readsDevice(fromBytes(profile_.deviceId));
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

void ScannerBridge::rememberField(QObject* focus) {
    if (!isTextField(focus) || focus->property("readOnly").toBool())
        return;
    for (const FieldState& f : burstFields_) {
        if (f.field == focus)
            return;
    }
    FieldState state;
    state.field = focus;
    state.text = focus->property("text").toString();
    state.cursor = focus->property("cursorPosition").toInt();
    state.selectionStart = focus->property("selectionStart").toInt();
    state.selectionEnd = focus->property("selectionEnd").toInt();
    state.takesCodes = takesCodes(focus);
    burstFields_.push_back(state);
}

void ScannerBridge::restoreFields(bool codeFields) {
    for (const FieldState& f : burstFields_) {
        if (!f.field || (f.takesCodes && !codeFields))
            continue;
        f.field->setProperty("text", f.text);
        if (f.selectionStart != f.selectionEnd)
            QMetaObject::invokeMethod(f.field, "select", Q_ARG(int, f.selectionStart),
                                      Q_ARG(int, f.selectionEnd));
        else
            f.field->setProperty("cursorPosition", f.cursor);
    }
    burstFields_.clear();
}

// ---------------------------------------------------------------- simulator

QStringList ScannerBridge::simulations() const {
    QStringList ids;
    for (const Scenario& s : kScenarios)
        ids << QString::fromLatin1(s.id);
    return ids;
}

QString ScannerBridge::simulationTitle(const QString& scenario) const {
    for (const Scenario& s : kScenarios) {
        if (scenario == QLatin1String(s.id))
            return QString::fromUtf8(s.title);
    }
    return scenario;
}

void ScannerBridge::simulate(const QString& scenario) {
    // While no device is bound every frame counts as the bound scanner's,
    // so simulated frames are never foreign.
    const std::string savedBound = session_.boundDevice;
    session_.boundDevice.clear();
    struct Restore {
        scancore::ScanSession& session;
        const std::string& bound;
        ~Restore() { session.boundDevice = bound; }
    } restore{session_, savedBound};

    const scancore::WizardTestCode* code = wizard_.current();
    if (!code) {
        if (scancore::wizardTestCodes().empty())
            return;
        code = &scancore::wizardTestCodes().front();
    }
    std::string text = code->payload;
    std::string suffix = "\r";
    int interval = 4;
    int frames = 1;
    const std::string id = toBytes(scenario);
    if (id == "prefix") {
        text = "\x02" + text + "\x03";
        suffix = "\r\n";
    } else if (id == "truncate") {
        if (text.size() > 40)
            text.resize(40);
    } else if (id == "nogs") {
        text = replaceAll(text, '\x1D', "");
    } else if (id == "gs_sub") {
        text = replaceAll(text, '\x1D', "|");
    } else if (id == "gs_f8") {
        text = replaceAll(text, '\x1D', scancore::functionKeyMarker(8));
    } else if (id == "layout") {
        for (char& c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x21 && b <= 0x7F && !std::isalnum(b))
                c = '?';
        }
    } else if (id == "double") {
        frames = 2;
    } else if (id == "slow") {
        interval = 90;
    }
    for (int i = 0; i < frames; ++i)
        playSimulatedScan(text, suffix, true, interval);
}

void ScannerBridge::playSimulatedScan(const std::string& text, const std::string& suffix, bool asKeys,
                                      int intervalMs) {
    const qint64 start = std::max(now(), simulationClock_) + 200;
    qint64 t = start;
    const std::string bytes = text + suffix;
    if (asKeys) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            scancore::KeyStroke key;
            int number = 0;
            const size_t marker = bytes[i] == '\x1B' ? scancore::functionKeyMarkerAt(bytes, i, &number) : 0;
            if (marker > 0) {
                key.scanCode = scancore::functionKeyScanCode(number);
                i += marker - 1;
            } else {
                const std::optional<scancore::KeyChord> chord = scancore::charToKey(bytes[i]);
                if (!chord)
                    continue; // no key types it: no record, no time
                key.scanCode = chord->scanCode;
                key.shift = chord->shift;
                key.ctrl = chord->ctrl;
            }
            key.timeMs = uint64_t(t);
            key.device = "SIM";
            session_.feedKey(key);
            t += intervalMs;
        }
    } else {
        session_.feedSerial(bytes, "SIM", uint64_t(start));
    }
    simulationClock_ = t + 50;
}

// ---------------------------------------------------------------- serial

bool ScannerBridge::openSerial(const QString& port, int baud) {
    closeSerial();
    auto serial = std::make_unique<QSerialPort>();
    const platform::SerialOpenResult opened = platform::openSerialExclusive(*serial, port);
    if (opened.error != platform::SerialOpenError::None) {
        switch (opened.error) {
        case platform::SerialOpenError::Busy:
            serialStatus_ = port + QStringLiteral(" занят другой программой (драйвер ККТ, 1С, другая касса). "
                                                  "Закройте её или выберите другой порт.");
            break;
        case platform::SerialOpenError::Permission:
            serialStatus_ =
                port + QStringLiteral(" не открывается: нет доступа к порту — ") + serialAccessAdvice();
            break;
        case platform::SerialOpenError::NotFound:
            serialStatus_ =
                port + QStringLiteral(" не найден — сканер отключён или ему назначен другой номер порта.");
            break;
        default:
            serialStatus_ = port + QStringLiteral(" не открывается, код ошибки %1.").arg(opened.code);
            break;
        }
        emit serialChanged();
        return false;
    }
    const int speed = baud > 0 ? baud : profile_.baud;
    const QSerialPort::Parity parity = profile_.parity == 'E'   ? QSerialPort::EvenParity
                                       : profile_.parity == 'O' ? QSerialPort::OddParity
                                                                : QSerialPort::NoParity;
    const bool applied =
        serial->setBaudRate(speed) && serial->setDataBits(QSerialPort::DataBits(profile_.dataBits)) &&
        serial->setParity(parity) &&
        serial->setStopBits(profile_.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        serial->setFlowControl(profile_.rtsCts ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!applied) {
        serial->close();
        serialStatus_ = port + QStringLiteral(": порт не принял скорость %1.").arg(speed);
        emit serialChanged();
        return false;
    }
    // Modem lines: a pty has none, so the results are not judged.
    serial->setDataTerminalReady(true);
    if (!profile_.rtsCts)
        serial->setRequestToSend(true);
    serial->clear();
    serial->clearError();

    serialPort_ = port;
    serialRunning_.store(true);
    serialStatus_ = port + QStringLiteral(" открыт, %1 бод.").arg(speed);

    // The reader: the port's own notifications on a thread of its own. The
    // chunks wait in a bounded hand-over, taken by one queued call at a time
    // on the GUI thread; the vanish notice and the note of dropped bytes are
    // queued calls too. The port's own buffer is bounded alike, so each
    // notification ends soon and the reader's event loop turns.
    QSerialPort* reader = serial.get();
    reader->setReadBufferSize(qint64(kSerialChunk) * qint64(SerialHandOver::kQueueChunks));
    std::atomic<bool>* running = &serialRunning_;
    const QString name = port;
    auto handOver = std::make_shared<SerialHandOver>();
    QElapsedTimer readerClock;
    readerClock.start();
    connect(reader, &QSerialPort::readyRead, reader, [this, reader, running, name, handOver, readerClock] {
        while (running->load()) {
            QByteArray chunk = reader->read(kSerialChunk);
            if (chunk.isEmpty())
                break;
            const SerialHandOver::Pushed pushed = handOver->push(std::move(chunk), readerClock.elapsed());
            if (pushed.newBurst)
                QMetaObject::invokeMethod(
                    this,
                    [name] {
                        logLine(name +
                                QStringLiteral(": сканер шлёт данные быстрее, чем программа успевает их "
                                               "разобрать; лишние коды отброшены."));
                    },
                    Qt::QueuedConnection);
            if (pushed.deliver)
                QMetaObject::invokeMethod(
                    this, [this, handOver, name] { serialDeliver(*handOver, name); }, Qt::QueuedConnection);
        }
    });
    connect(reader, &QSerialPort::errorOccurred, reader,
            [this, reader, running, name](QSerialPort::SerialPortError e) {
                if (e == QSerialPort::NoError)
                    return;
                if ((e == QSerialPort::ReadError || e == QSerialPort::ResourceError) &&
                    reader->bytesAvailable() == 0) {
                    // A hang-up reports itself again on every turn of the loop: stop
                    // reading at once; the port stays held until it is closed.
                    if (running->exchange(false))
                        QMetaObject::invokeMethod(
                            this, [this, name] { serialVanished(name); }, Qt::QueuedConnection);
                    QThread::currentThread()->quit();
                    return;
                }
                reader->clearError(); // a line error: reading goes on
            });
    serialThread_ = std::make_unique<QThread>();
    serialThread_->setObjectName(QStringLiteral("serial reader"));
    reader->moveToThread(serialThread_.get());
    serialHandle_ = std::move(serial);
    serialThread_->start();
    emit serialChanged();
    return true;
}

void ScannerBridge::closeSerial() {
    serialRunning_.store(false);
    if (serialThread_) {
        serialThread_->quit();
        serialThread_->wait();
        serialThread_.reset();
    }
    serialHandle_.reset(); // closes the port, its lock file and its flock
    serialPort_.clear();
}

void ScannerBridge::syncSerial() {
    const QString id = fromBytes(profile_.deviceId);
    if (profile_.transport == scancore::ScannerTransport::Serial && platform::isSerialDevicePath(id)) {
        if (serialHandle_ && serialPort_ == id && serialRunning_.load())
            return;
        openSerial(id, profile_.baud);
        return;
    }
    if (!serialHandle_ && serialStatus_.isEmpty())
        return;
    closeSerial();
    serialStatus_.clear();
    emit serialChanged();
}

void ScannerBridge::serialDeliver(SerialHandOver& handOver, const QString& port) {
    const SerialHandOver::Taken taken = handOver.take();
    for (const QByteArray& chunk : taken.chunks)
        serialData(chunk, port);
    if (taken.lostAfter)
        session_.dropSerialFrame(); // the frame the loss cut, and the rest of it to come
}

void ScannerBridge::serialData(const QByteArray& chunk, const QString& port) {
    session_.feedSerial(std::string_view(chunk.constData(), size_t(chunk.size())), toBytes(port),
                        uint64_t(now()));
}

void ScannerBridge::serialVanished(const QString& port) {
    if (port != serialPort_)
        return; // a notice about a port that is no longer the current one
    serialStatus_ = port + QStringLiteral(" пропал — сканер отключён? Подключите и выберите порт снова.");
    emit serialChanged();
}

} // namespace brevanta::app
