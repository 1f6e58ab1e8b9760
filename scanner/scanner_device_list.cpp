// The devices the screens offer for binding (keyboards, serial ports, the
// simulator) with the names they show, and what the card says when the
// chosen scanner, or any keyboard, cannot be told apart.
#include "scanner/scanner_bridge.h"

#include <QThread>

#include <algorithm>

#include "platform/input/xinput2_keyboard.h"
#include "platform/serial/serial_ports.h"
#include "scanner/device_advice.h"
#include "scanner/keyboard_sources.h"
#include "scanner/scanner_text.h"

namespace brevanta::app {

using device_advice::accessRule;
using device_advice::kByPace;
using device_advice::kNoAccess;
using device_advice::unknownDeviceRule;
using scanner_text::fromBytes;
using scanner_text::kSimId;
using scanner_text::kWindowKeysId;
using scanner_text::kWindowKeysName;
using scanner_text::toBytes;

// Finds each tag without regard to case and takes the four characters after it in upper case, so
// an id holding "vid_0c2e" and "pid_0b61" gives "VID_0C2E PID_0B61". With just one tag present the
// other half stays blank after its label. With neither the result is empty, which rebuildDevices()
// reads as "no USB ids to show".
QString ScannerBridge::usbIdsDetail(const QString& deviceId) {
    const auto idAfter = [&](const QString& tag) {
        const qsizetype i = deviceId.indexOf(tag, 0, Qt::CaseInsensitive);
        // Tag and digits take 8 characters together: "VID_04B" at index 0 has a size of 7, so the
        // cut-off id counts as not found.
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

// The window's keyboard is answered first, so asking for its name does not wait for a listing.
// Other ids are looked up in devices_, and one that is not listed comes back as its own name.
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

void ScannerBridge::holdFirstListing() {
    firstListingHeld_ = true;
}

// Starts the listing thread once: firstListing_ keeps the thread object after it has finished, so
// a later call returns at once. The serial ports are gathered on that thread, but devices_ is
// rebuilt by a queued call on this object's own thread.
void ScannerBridge::beginFirstListing() {
    if (firstListing_)
        return;
    firstListing_.reset(QThread::create([this] {
        // Written on the worker thread. Read it only after firstListing_->wait() or from the
        // queued call below, both of which come after this write.
        firstSerialPorts_ = platform::serialPortPaths();
        QMetaObject::invokeMethod(
            this,
            [this] {
                // By the time this call runs, ensureDevices() or refreshDevices() may have built a
                // list; the first listing is then the older one and is dropped.
                if (listingsBuilt_ == 0)
                    rebuildDevices(firstKeyboards_, firstSerialPorts_);
            },
            Qt::QueuedConnection);
    }));
    firstListing_->setObjectName(QStringLiteral("device listing"));
    firstListing_->start();
}

// Blocks the caller until the listing thread ends, then builds the list itself instead of waiting
// for the queued call, which finds the count above zero and does nothing. Once a list has been
// built this returns immediately. With notify false the caller has to announce the list.
void ScannerBridge::ensureDevices(bool notify) {
    if (listingsBuilt_ != 0)
        return;
    beginFirstListing();
    firstListing_->wait();
    rebuildDevices(firstKeyboards_, firstSerialPorts_, notify);
}

void ScannerBridge::refreshDevices() {
    // Must come before the rebuild, which asks keyboards_ for names, problems and the X server's
    // keyboards.
    keyboards_->sync();
    rebuildDevices(platform::listKeyboards(platform::inputRoots()), platform::serialPortPaths());
}

// Builds devices_ anew from the two listings and the current profile. The simulator is added on
// each run, so after a rebuild the list is not empty; deviceProblem() relies on that to tell "not
// listed yet" from "no keyboards".
void ScannerBridge::rebuildDevices(const std::vector<platform::InputDeviceInfo>& keyboards,
                                   const QStringList& serialPorts, bool notify) {
    ++listingsBuilt_;
    // Taken before the list is cleared, because deviceProblem() reads devices_; the text is
    // compared again at the end.
    const QString problemBefore = deviceProblem();
    devices_.clear();
    const auto entry = [this](const QString& id, const QString& name, const QString& detail,
                              const QString& transport, const QString& problem = QString()) {
        QVariantMap m;
        m[QStringLiteral("id")] = id;
        m[QStringLiteral("name")] = name;
        m[QStringLiteral("detail")] = detail;
        m[QStringLiteral("transport")] = transport;
        // Worked out at build time, so a change of profile_.deviceId shows in the list only after
        // another rebuild.
        m[QStringLiteral("bound")] = toBytes(id) == profile_.deviceId;
        m[QStringLiteral("problem")] = problem; // why nothing comes from it; empty when it is read
        devices_ << m;
    };
    for (const platform::InputDeviceInfo& info : keyboards) {
        if (info.id.contains(QStringLiteral("RDP_KBD"), Qt::CaseInsensitive))
            continue; // a remote session's keyboard
        const QString detail = usbIdsDetail(info.id);
        // The name is chosen in this order: the one keyboards_ knows for the node, the one from
        // the listing, the USB ids, and last a general label.
        QString name = info.name;
        if (const QString own = keyboards_->nameOfNode(info.node); !own.isEmpty())
            name = own;
        if (name.isEmpty())
            name = detail.isEmpty() ? QStringLiteral("Клавиатурное устройство") : detail;
        entry(info.id, name, detail, QStringLiteral("hid"), keyboards_->problems().value(info.node));
    }
    // The X server's keyboards that have no device node of this machine
    // (virtual ones: another program's typing, a remote session's keyboard).
    for (const platform::XInputKeyboard& k : keyboards_->serverKeyboards()) {
        // Compares with the whole listing, including the entries skipped above, so a keyboard
        // known both ways is not shown twice and a skipped id does not return through the X
        // server.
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
    // Sent even when notify is false: the card's text depends on the listing as well as on the
    // binding.
    if (deviceProblem() != problemBefore)
        emit boundChanged();
}

// Returns the text for the card, or an empty string when there is nothing to report. A bound
// keyboard device is judged by its own entry; with nothing bound, the keyboards are judged
// together.
QString ScannerBridge::deviceProblem() const {
    const bool keyboardMode = profile_.transport != scancore::ScannerTransport::Serial &&
                              profile_.transport != scancore::ScannerTransport::Sim &&
                              profile_.deviceId != "SIM";
    if (bound() && !keyboardMode)
        return {};
    // Needs no listing, so it is answered before the check for an empty list.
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
        // The bound device decides alone: once its entry is met, the counts for the other
        // keyboards no longer matter.
        if (bound() && toBytes(entry.value(QStringLiteral("id")).toString()) == profile_.deviceId)
            return problem.isEmpty() ? QString()
                                     : QStringLiteral("Выбранное устройство не открывается; пока это так, ") +
                                           kByPace + QLatin1Char(' ') + problem;
        ++keyboards;
        // Only non-empty problems are counted, and the first one is kept. Three keyboards with
        // problems "", A and B give keyboards 3, unreadable 2 and firstProblem A.
        if (!problem.isEmpty() && ++unreadable == 1)
            firstProblem = problem;
        if (problem.startsWith(kNoAccess))
            ++denied;
    }
    // A bound keyboard device gets here only when no "hid" entry carried its id.
    if (bound()) {
        QString gone =
            QStringLiteral("Выбранное устройство не найдено — сканер отключён? Пока его нет, ") + kByPace;
        // Plugged in, it may still be closed to this user: its own rule.
        const std::string model = scancore::deviceModelId(profile_.deviceId);
        // The model id is cut by position: characters 0 to 3 and 5 to 8, skipping the separator at
        // 4. A non-empty id must have at least 5 characters, or substr throws.
        if (!model.empty())
            gone += QStringLiteral(" Если программе не будет доступа к нему, выполните в терминале:\n") +
                    accessRule(QString::fromStdString(model.substr(0, 4)).toLower(),
                               QString::fromStdString(model.substr(5, 4)).toLower());
        return gone;
    }
    // One readable keyboard is enough to say nothing. With no keyboards at all, 0 < 0 is false and
    // the text below is still given.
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

} // namespace brevanta::app
