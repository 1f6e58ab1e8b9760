// The scanner profile changed from the screens (bind, unbind, reset, the
// serial speed, exclusive capture) and the glue to the set-up wizard: each
// change is applied to the decoding session at once and saved.
#include "scanner/scanner_bridge.h"

#include "platform/serial/serial_ports.h"
#include "scanner/scancore/barcode_encoders.h"
#include "scanner/scanner_text.h"
#include "scanner/window_key_guard.h"

namespace brevanta::app {

using scanner_text::fromBytes;
using scanner_text::kSimId;
using scanner_text::toBytes;

// The map is a copy of the profile at this moment; after profileChanged it has to be asked for
// again.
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
    // A missing separator takes precedence: if a substitute is stored as well, it is not shown.
    if (profile_.gsMissing)
        gs = QStringLiteral("не передаётся, восстанавливаем по структуре");
    else if (!profile_.gsSubstitute.empty())
        gs = QStringLiteral("подменён на «") + printableFrame(profile_.gsSubstitute) + QStringLiteral("»");
    else
        gs = QStringLiteral("передаётся как есть (0x1D)");
    info[QStringLiteral("gs")] = gs;
    return info;
}

// Binds the device and puts the change into force in a fixed order: profile, session, saved copy,
// device list, serial port. The signals come last, so their listeners find all of these already
// updated.
void ScannerBridge::bindDevice(const QString& id) {
    ensureDevices(false); // rebuilt and announced below
    profile_.deviceId = toBytes(id);
    profile_.deviceName = toBytes(deviceNameFor(id));
    // The transport comes from the listed entry, which is why the list has to exist before this
    // loop.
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
    // Needed after the new id is set: the "bound" mark of each entry is computed while the list is
    // built.
    refreshDevices();
    // Opens the port when a serial device was chosen, and closes one left open when the choice is
    // no longer serial.
    syncSerial();
    emit boundChanged();
    emit profileChanged();
}

// Forgets which device is bound but keeps what was learned about its frames, such as prefix,
// suffix and timings. resetProfile() drops those too.
void ScannerBridge::unbind() {
    closeSerial();
    // closeSerial() leaves the status text alone, so it is cleared here; otherwise the card would
    // go on showing the old port's message.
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
    // Everything returns to the defaults, including the serial settings and the exclusive capture
    // switch, not just the binding.
    profile_ = scancore::ScannerProfile{};
    applyProfileToSession();
    saveProfile();
    emit serialChanged(); // with the profile in force (see scansArrive)
    refreshDevices();
    emit profileChanged();
    emit boundChanged();
}

// Zero, a negative speed and the speed already set are ignored, so nothing is saved or announced
// for them.
void ScannerBridge::setBaud(int baud) {
    if (baud <= 0 || baud == profile_.baud)
        return;
    profile_.baud = baud;
    applyProfileToSession();
    saveProfile();
    emit profileChanged();
    // Only a port that is held is reopened; otherwise the new speed waits in the profile for the
    // next opening. The close has to come first, because syncSerial() leaves a running port with
    // the same name as it is, and the new speed would not reach it.
    if (serialHandle_) {
        closeSerial();
        syncSerial();
    }
}

// Setting the value it already has does nothing, so the profile is not saved again and no signal
// is sent.
void ScannerBridge::setExclusiveCapture(bool on) {
    if (on == profile_.exclusiveCapture)
        return;
    profile_.exclusiveCapture = on;
    if (!on)
        guard_->forgetSwallowed();
    applyProfileToSession();
    saveProfile();
    emit profileChanged();
}

// ---------------------------------------------------------------- wizard

void ScannerBridge::startWizard() {
    wizardActive_ = true;
    // A profile with no transport yet is set up as a keyboard scanner.
    const scancore::ScannerTransport transport = profile_.transport == scancore::ScannerTransport::None
                                                     ? scancore::ScannerTransport::Hid
                                                     : profile_.transport;
    wizard_.start(transport, profile_.deviceId);
    applyProfileToSession();
    // Drops what the session had gathered so far, so that input from before the start does not run
    // into the first test code.
    session_.reset();
    // Leaves a running port alone, but tries again to open a bound one that has vanished.
    syncSerial();
    emit wizardChanged();
}

void ScannerBridge::skipWizardStep() {
    if (!wizardActive_)
        return;
    wizard_.skip();
    emit wizardChanged();
}

// The wizard's results live in wizard_.proposal until applyWizardResult() copies them, so profile_
// is unchanged here and there is nothing to save.
void ScannerBridge::cancelWizard() {
    wizardActive_ = false;
    applyProfileToSession();
    emit wizardChanged();
}

// Merges the wizard's proposal into a copy of the profile, settles the device and its transport,
// and only then replaces profile_. From there the order is the same as in bindDevice().
void ScannerBridge::applyWizardResult() {
    if (!wizardActive_)
        return;
    const scancore::ScannerProfile& proposal = wizard_.proposal;
    // Starting from the current profile keeps each field that is not copied below, such as baud,
    // parity and exclusiveCapture. A new field the wizard learns has to be added to this list to
    // take effect.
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
    // A proposal that names no device keeps the one already bound.
    if (next.deviceId.empty())
        next.deviceId = profile_.deviceId;
    // A run on the simulator does not unbind a real scanner.
    if (next.deviceId == "SIM" && !profile_.deviceId.empty() && profile_.deviceId != "SIM")
        next.deviceId = profile_.deviceId;
    const QString id = fromBytes(next.deviceId);
    ensureDevices(false); // rebuilt and announced below
    next.deviceName = toBytes(deviceNameFor(id));
    // The transport is derived again from the final id, since that may differ from the proposal's.
    // With a USB keyboard scanner bound, a run on the simulator proposes "SIM"; the id goes back
    // to the scanner's and the transport becomes Hid. An empty id keeps the proposed transport,
    // unless that is None.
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
        // A level other than Ok and Warn is given as "fail".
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

// Describes the given wizard's current test code, with its barcode drawn as a string of modules.
// When there is no current code the map holds only step, total and hasCode, so hasCode must be
// checked before the other keys are read.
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
    // Counts the bytes of the raw payload, so it can differ from the length of the visible text
    // above.
    m[QStringLiteral("length")] = int(code->payload.size());
    scancore::BarcodeMatrix matrix;
    // A symbology other than these two names is drawn as a DataMatrix.
    if (code->symbology == "ean13")
        matrix = scancore::encodeEan13(code->payload);
    else if (code->symbology == "code128")
        matrix = scancore::encodeCode128(code->payload, code->gs1);
    else
        matrix = scancore::encodeDataMatrix(code->payload, code->gs1);
    // One character for each module, in the matrix's own order and with no row breaks: modules 1,
    // 0, 1 give "101". The width is needed to cut the string into rows.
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

} // namespace brevanta::app
