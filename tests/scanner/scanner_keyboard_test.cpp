// Keyboard-mode scanners through the machine's input devices: a sysfs tree
// and FIFO device nodes the test builds, input_event records written into
// them, the bridge's clock set by the test.
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "scanner/scancore/scan_session.h"
#include "tests/scanner/support/scanner_test_support.h"
#include "tests/scanner/support/without_file_override.h"

using brevanta::app::ScannerBridge;
using brevanta::platform::testing::monotonicNowUs;
using namespace scanner_testing;

namespace {

const QString kScanner = "usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61";
const QString kTwin = "usb-0000:00:14.0-4/input0#VID_0C2E&PID_0B61"; // the same model in another port
const QString kKeyboard = "isa0060/serio0/input0#VID_0001&PID_0001";

// Counts the key events that reach it.
class Receiver : public QObject {
public:
    int presses = 0, releases = 0, overrides = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            ++presses;
        else if (e->type() == QEvent::KeyRelease)
            ++releases;
        else if (e->type() == QEvent::ShortcutOverride)
            ++overrides;
        return QObject::event(e);
    }
    int total() const { return presses + releases + overrides; }
};

// The keys that act on a screen, by what they type here: Enter, keypad
// Enter (a scanner's LF), Tab and a blank.
constexpr std::pair<int, char> kActingKeys[] = {
    {Qt::Key_Return, '\r'}, {Qt::Key_Enter, '\n'}, {Qt::Key_Tab, '\t'}, {Qt::Key_Space, ' '}};

// A window that counts the key events the window system gives it.
class CountingKeyWindow : public QWindow {
public:
    int presses = 0, releases = 0;
    std::string acted; // the Enter, Tab and blank presses that got through, as typed
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            ++presses;
            for (const auto& [key, typed] : kActingKeys) {
                if (static_cast<QKeyEvent*>(e)->key() == key)
                    acted += typed;
            }
        } else if (e->type() == QEvent::KeyRelease)
            ++releases;
        return QWindow::event(e);
    }
};

// The evdev code that types a character on a US keyboard (digits, letters, Enter).
uint16_t keyCode(char c) {
    static const std::string row1 = "1234567890", rowQ = "qwertyuiop", rowA = "asdfghjkl", rowZ = "zxcvbnm";
    if (c == '\r')
        return KEY_ENTER;
    if (c == '\n')
        return KEY_KPENTER; // the LF of a scanner that types it as keypad Enter
    if (c == '\t')
        return KEY_TAB;
    if (c == ' ')
        return KEY_SPACE;
    if (auto i = row1.find(c); i != std::string::npos)
        return uint16_t(KEY_1 + i);
    if (auto i = rowQ.find(c); i != std::string::npos)
        return uint16_t(KEY_Q + i);
    if (auto i = rowA.find(c); i != std::string::npos)
        return uint16_t(KEY_A + i);
    if (auto i = rowZ.find(c); i != std::string::npos)
        return uint16_t(KEY_Z + i);
    return 0;
}

// The records of a text typed on a US keyboard, the first key dated at the
// moment given and each next one stepUs later.
std::vector<input_event> typedAt(const std::string& text, int64_t atUs, int64_t stepUs = 0) {
    std::vector<input_event> out;
    for (char c : text) {
        const std::vector<input_event> t = tap(keyCode(c), atUs);
        out.insert(out.end(), t.begin(), t.end());
        atUs += stepUs;
    }
    return out;
}

// The evdev codes that type a text on a US keyboard (digits, letters, Enter).
std::vector<input_event> typing(const std::string& text) {
    static const std::string row1 = "1234567890", rowQ = "qwertyuiop", rowA = "asdfghjkl", rowZ = "zxcvbnm";
    std::vector<input_event> out;
    for (char c : text) {
        uint16_t code = 0;
        if (c == '\r')
            code = KEY_ENTER;
        else if (auto i = row1.find(c); i != std::string::npos)
            code = uint16_t(KEY_1 + i);
        else if (auto i = rowQ.find(c); i != std::string::npos)
            code = uint16_t(KEY_Q + i);
        else if (auto i = rowA.find(c); i != std::string::npos)
            code = uint16_t(KEY_A + i);
        else if (auto i = rowZ.find(c); i != std::string::npos)
            code = uint16_t(KEY_Z + i);
        const std::vector<input_event> t = tap(code);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

class Keyboards : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        scanner_ = tree_->add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
        twin_ = tree_->add({6, "Honeywell 1900 Scanner", "usb-0000:00:14.0-4/input0", 0x0c2e, 0x0b61});
        keyboard_ = tree_->add({2, "AT Translated Set 2 keyboard", "isa0060/serio0/input0", 1, 1});
        tree_->install();
        // Keys count only while a window of the program has the focus.
        focus_.resize(100, 100);
        focus_.show();
        focus_.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&focus_));
        bridge_ = std::make_unique<ScannerBridge>(profilePath());
        bridge_->setClock([this] { return now_; });
    }

    QString profilePath() const { return dir_.qfile("data/scanner-profile.json"); }

    // Writes the records and lets the bridge read them at once: any key
    // event drains the devices before it is judged.
    void deliver(int fd, const std::vector<input_event>& events) {
        ASSERT_TRUE(writeAll(fd, records(events)));
        QKeyEvent probe(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 0, 0, 0);
        QCoreApplication::sendEvent(&probe_, &probe);
    }
    // One key after another, the clock moving between them.
    void typeSlowly(int fd, const std::string& text, qint64 stepMs) {
        for (char c : text) {
            deliver(fd, typing(std::string(1, c)));
            now_ += stepMs;
        }
    }
    // Sends a key event of the window system for the evdev code; true when it got through.
    bool windowKey(QEvent::Type type, uint16_t evdevCode) {
        QKeyEvent e(type, Qt::Key_A, Qt::NoModifier, quint32(evdevCode) + 8, 0, 0);
        const int before = target_.total();
        QCoreApplication::sendEvent(&target_, &e);
        return target_.total() > before;
    }
    // The window system's press and release of each character for the
    // focused window, stepMs apart by their own times; how many presses
    // the window got. With a device's descriptor, the device reports each
    // key just before its window events.
    int windowTyping(const std::string& text, quint64 stepMs, quint64 startMs = 100000, int fd = -1) {
        const int before = focus_.presses;
        quint64 t = startMs;
        for (char c : text) {
            int qtKey = Qt::Key_A;
            for (const auto& [key, typed] : kActingKeys) {
                if (c == typed)
                    qtKey = key;
            }
            const QString typed = QString(QLatin1Char(c == '\n' ? '\r' : c));
            if (fd >= 0)
                EXPECT_TRUE(writeAll(fd, records(tap(keyCode(c)))));
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent e(type, qtKey, Qt::NoModifier, quint32(keyCode(c)) + 8, 0, 0, typed);
                e.setTimestamp(t);
                QCoreApplication::sendEvent(&focus_, &e);
            }
            t += stepMs;
            if (fd >= 0)
                now_ += qint64(stepMs); // the device's keys are read at that pace
        }
        return focus_.presses - before;
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    int scanner_ = -1, twin_ = -1, keyboard_ = -1;
    qint64 now_ = 1000;
    std::unique_ptr<ScannerBridge> bridge_;
    Receiver target_, probe_;
    CountingKeyWindow focus_;
};

TEST_F(Keyboards, KeysWithModifiersAltCodesAndFunctionKeysMakeTheFrame) {
    const std::vector<input_event> events = brevanta::platform::testing::shiftAF8AltGsEnter();
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    ASSERT_TRUE(writeAll(scanner_, records(events)));
    ASSERT_TRUE(waitUntil([&] { return !bridge_->lastRaw().isEmpty(); })) << "the notifier reads the device";
    EXPECT_EQ(bridge_->lastRaw(), "A<F8><GS><CR>");
    EXPECT_EQ(bridge_->lastDeviceName(), "Honeywell 1900 Scanner");
    EXPECT_TRUE(scanned.isEmpty()) << "A GS GS is shorter than the least length";

    // Repeats and key-ups never reach the session: each digit once.
    std::vector<input_event> code = typing("4600000000008\r");
    code.insert(code.begin() + 1, {inputEvent(EV_KEY, KEY_4, 2), inputEvent(EV_KEY, KEY_4, 2)});
    deliver(scanner_, code);
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), "4600000000008");
    EXPECT_EQ(bridge_->lastRaw(), "4600000000008<CR>");
}

TEST_F(Keyboards, ScansBecomeMapsWithEveryKey) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
    // A marking code without its check part and with a wrong GTIN check digit: two warnings.
    deliver(scanner_, typing("010460709729111221abc\r"));
    ASSERT_EQ(scanned.size(), 1);
    const QVariantMap marking = scanned[0][0].toMap();
    EXPECT_EQ(marking.keys(),
              (QStringList{"data", "gsGuess", "gsRepaired", "gtin", "itemCode", "kind", "kindName",
                           "priceKop", "serial", "suspect", "truncated", "warning", "warnings", "weightKg"}));
    EXPECT_EQ(marking.value("data").toString(), "010460709729111221abc");
    EXPECT_EQ(marking.value("kind").toString(), "marking");
    EXPECT_EQ(marking.value("kindName").toString(), "DataMatrix (маркировка)");
    EXPECT_EQ(marking.value("gtin").toString(), "04607097291112");
    EXPECT_EQ(marking.value("serial").toString(), "abc");
    const QStringList warnings = marking.value("warnings").toStringList();
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].startsWith("В коде нет проверочной части"));
    EXPECT_TRUE(warnings[1].startsWith("Контрольная цифра GTIN не сходится"));
    EXPECT_EQ(marking.value("warning").toString(), warnings[0]);
    EXPECT_TRUE(marking.value("suspect").toBool());
    EXPECT_TRUE(marking.value("truncated").toBool());
    EXPECT_FALSE(marking.value("gsRepaired").toBool());
    EXPECT_EQ(marking.value("priceKop").toLongLong(), 0);
    EXPECT_EQ(bridge_->lastKind(), "DataMatrix (маркировка)");
    EXPECT_EQ(last.size(), 1);

    // An in-store weight code: the weight rules read it.
    deliver(scanner_, typing("2012345012509\r"));
    ASSERT_EQ(scanned.size(), 2);
    const QVariantMap weight = scanned[1][0].toMap();
    EXPECT_EQ(weight.value("kind").toString(), "weight");
    EXPECT_EQ(weight.value("kindName").toString(), "весовой ШК");
    EXPECT_EQ(weight.value("itemCode").toString(), "12345");
    EXPECT_DOUBLE_EQ(weight.value("weightKg").toDouble(), 1.25);
    EXPECT_EQ(weight.value("warning").toString(), "");
    EXPECT_TRUE(weight.value("warnings").toStringList().isEmpty());

    // Shorter than the least length: the raw frame shows, nothing is published.
    deliver(keyboard_, typing("123\r"));
    EXPECT_EQ(bridge_->lastRaw(), "123<CR>");
    EXPECT_EQ(bridge_->lastDeviceName(), "AT Translated Set 2 keyboard");
    EXPECT_EQ(bridge_->lastData(), "2012345012509");
    EXPECT_EQ(scanned.size(), 2);
    EXPECT_EQ(last.size(), 2);

    // During the wizard a frame is the wizard's: shown raw, never handed out.
    bridge_->startWizard();
    deliver(scanner_, typing("4600000000008\r"));
    EXPECT_EQ(scanned.size(), 2);
    EXPECT_EQ(last.size(), 3);
    EXPECT_EQ(bridge_->lastKind(), "настройка");
    EXPECT_EQ(bridge_->lastData(), bridge_->lastRaw());
    EXPECT_EQ(bridge_->lastRaw(), "4600000000008<CR>");
    EXPECT_EQ(bridge_->wizardStep(), 1);
}

// With a scanner bound, frames of a person at another keyboard update the
// raw frame and its origin without being published.
TEST_F(Keyboards, TypingAtAnotherKeyboardIsNotAScan) {
    bridge_->bindDevice(kScanner);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
    deliver(scanner_, typing("4600000000008\r"));
    EXPECT_TRUE(bridge_->lastFromBound());
    typeSlowly(keyboard_, "1234\r", 20); // 20 ms apart: one frame, typed by hand
    EXPECT_EQ(bridge_->lastRaw(), "1234<CR>");
    EXPECT_FALSE(bridge_->lastFromBound());
    EXPECT_EQ(bridge_->lastDeviceName(), "AT Translated Set 2 keyboard");
    EXPECT_EQ(scanned.size(), 1);
    EXPECT_EQ(last.size(), 1);
}

TEST_F(Keyboards, TheDeviceListEndsWithTheSimulator) {
    tree_->add({7, "", "usb-0000:00:14.0-6/input0", 0x05e0, 0x1200}, false);        // no name: the USB ids
    tree_->add({8, "", "", 0, 0}, false);                                           // nothing at all
    tree_->add({9, "xrdp keyboard", "rdp_kbd/input0", 0, 0}, false);                // a remote session's
    tree_->add({10, "Power Button", "LNXPWRBN/button/input0", 0, 0, false}, false); // no ordinary keys
    QSignalSpy changed(bridge_.get(), &ScannerBridge::devicesChanged);
    bridge_->bindDevice(kScanner);
    ASSERT_GE(changed.size(), 1);
    const QVariantList devices = bridge_->devices();
    ASSERT_GE(devices.size(), 6);
    struct Row {
        QString id, name, detail, transport;
        bool bound;
    };
    const Row rows[] = {
        {kKeyboard, "AT Translated Set 2 keyboard", "VID_0001 PID_0001", "hid", false},
        {kScanner, "Honeywell 1900 Scanner", "VID_0C2E PID_0B61", "hid", true},
        {kTwin, "Honeywell 1900 Scanner", "VID_0C2E PID_0B61", "hid", false},
        {"usb-0000:00:14.0-6/input0#VID_05E0&PID_1200", "VID_05E0 PID_1200", "VID_05E0 PID_1200", "hid",
         false},
        {"class/input/event8/device", "Клавиатурное устройство", "", "hid", false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const QVariantMap d = devices[qsizetype(i)].toMap();
        EXPECT_EQ(d.value("id").toString(), rows[i].id) << i;
        EXPECT_EQ(d.value("name").toString(), rows[i].name) << i;
        EXPECT_EQ(d.value("detail").toString(), rows[i].detail) << i;
        EXPECT_EQ(d.value("transport").toString(), rows[i].transport) << i;
        EXPECT_EQ(d.value("bound").toBool(), rows[i].bound) << i;
    }
    const QVariantMap last = devices.last().toMap();
    EXPECT_EQ(last.value("id").toString(), "SIM");
    EXPECT_EQ(last.value("name").toString(), "Имитатор сканера");
    EXPECT_EQ(last.value("detail").toString(), "Проигрывает типовые сканы и типовые неисправности");
    EXPECT_EQ(last.value("transport").toString(), "sim");
    EXPECT_FALSE(last.value("bound").toBool());
    for (const QVariant& v : devices)
        EXPECT_FALSE(v.toMap().value("id").toString().contains("rdp_kbd"))
            << "a remote session's keyboard is not listed";
    // Every device between the keyboards and the simulator is a serial port.
    for (qsizetype i = qsizetype(std::size(rows)); i + 1 < devices.size(); ++i)
        EXPECT_EQ(devices[i].toMap().value("transport").toString(), "serial");

    EXPECT_EQ(scancore::deviceModelId(kScanner.toStdString()), "0C2E:0B61");
    EXPECT_EQ(bridge_->boundName(), "Honeywell 1900 Scanner");
    EXPECT_EQ(bridge_->transport(), "USB-клавиатура");
}

// A device plugged in after start is read at once; the list catches up on request.
TEST_F(Keyboards, ADevicePluggedInLaterIsHeard) {
    const int late = tree_->add({12, "Late Scanner", "usb-0000:00:14.0-9/input0", 0x1eab, 0x0d10});
    ASSERT_GE(late, 0);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    ASSERT_TRUE(waitUntil([&] {
        deliver(late, typing("4600000000008\r"));
        return !scanned.isEmpty();
    }));
    EXPECT_EQ(bridge_->lastDeviceName(), "usb-0000:00:14.0-9/input0#VID_1EAB&PID_0D10");
    bridge_->refreshDevices();
    bool listed = false;
    for (const QVariant& v : bridge_->devices())
        listed = listed || v.toMap().value("name").toString() == "Late Scanner";
    EXPECT_TRUE(listed);
}

// The advice for a device the user may not read: a rule that lets the user
// at the machine read that one device, by its vendor and product; never the
// group that reads every keyboard.
QString noAccess(const QString& vendor, const QString& product) {
    return "Нет доступа к устройству. Чтобы программа читала этот сканер, и только его, выполните в "
           "терминале "
           "(сканер переподключать не нужно):\necho 'SUBSYSTEM==\"input\", KERNEL==\"event*\", "
           "ATTRS{idVendor}==\"" +
           vendor + "\", ATTRS{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"' | sudo tee /etc/udev/rules.d/70-ulmar-scanner-" + vendor + "-" + product +
           ".rules\nsudo udevadm control --reload-rules && sudo udevadm trigger";
}
const QString kNoAccess = noAccess("05e0", "1200");

QVariantMap deviceRow(const QVariantList& devices, const QString& id) {
    for (const QVariant& v : devices) {
        if (v.toMap().value("id").toString() == id)
            return v.toMap();
    }
    return {};
}

// A keyboard device this user may not read: listed with the reason, logged
// once however often it is looked at, and choosing it says why nothing will
// arrive. Once its mode lets the user in, its keys come.
TEST_F(Keyboards, AnUnreadableDeviceIsListedWithTheReason) {
    QStringList logged;
    ScannerBridge::setLogSink([&](const QString& line) { logged << line; });
    const auto noSink = qScopeGuard([] { ScannerBridge::setLogSink({}); });
    WithoutFileOverride asAUser;
    const int locked = tree_->add({11, "Zebra DS2208", "usb-0000:00:14.0-7/input0", 0x05e0, 0x1200});
    ASSERT_GE(locked, 0);
    const std::string node = tree_->nodePath(11);
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);
    const QString lockedId = "usb-0000:00:14.0-7/input0#VID_05E0&PID_1200";
    for (int look = 0; look < 3; ++look) {
        bridge_->refreshDevices();
        processFor(30); // and the watch of the device folder looks too
    }
    const QVariantMap row = deviceRow(bridge_->devices(), lockedId);
    EXPECT_EQ(row.value("name").toString(), "Zebra DS2208");
    EXPECT_EQ(row.value("problem").toString(), kNoAccess);
    for (const QString& readable : {kScanner, kKeyboard})
        EXPECT_EQ(deviceRow(bridge_->devices(), readable).value("problem").toString(), "");
    EXPECT_EQ(deviceRow(bridge_->devices(), "SIM").value("problem").toString(), "");
    EXPECT_EQ(logged, QStringList{"устройство ввода " + QString::fromStdString(node) +
                                  " (Zebra DS2208) не читается: " + QString(kNoAccess).replace('\n', ' ')})
        << "one line";
    EXPECT_EQ(bridge_->deviceProblem(), "") << "other keyboards are read";

    QSignalSpy bound(bridge_.get(), &ScannerBridge::boundChanged);
    bridge_->bindDevice(lockedId);
    EXPECT_EQ(bridge_->deviceProblem(),
              "Выбранное устройство не открывается; пока это так, сканы принимаются "
              "по скорости набора, не отличая сканер от клавиатуры. " +
                  kNoAccess);
    EXPECT_GE(bound.size(), 1);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    deliver(locked, typing("4600000000008\r"));
    processFor(100);
    EXPECT_TRUE(scanned.isEmpty());
    // The kernel keeps no records for a reader that is not there; the FIFO does.
    char unread[4096];
    ::fcntl(locked, F_SETFL, O_NONBLOCK);
    while (::read(locked, unread, sizeof unread) > 0) {
    }

    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    QSignalSpy cleared(bridge_.get(), &ScannerBridge::boundChanged);
    bridge_->refreshDevices();
    EXPECT_EQ(deviceRow(bridge_->devices(), lockedId).value("problem").toString(), "");
    EXPECT_EQ(bridge_->deviceProblem(), "");
    EXPECT_EQ(cleared.size(), 1) << "the card hears that the reason went";
    deliver(locked, typing("4600000000008\r"));
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 1; }));
    EXPECT_EQ(logged.size(), 1);
}

// A user outside the group reads no keyboard at all: with none chosen, the
// card says so, and each device is logged once.
TEST_F(Keyboards, NoReadableKeyboardAtAllIsSaid) {
    QStringList logged;
    ScannerBridge::setLogSink([&](const QString& line) { logged << line; });
    const auto noSink = qScopeGuard([] { ScannerBridge::setLogSink({}); });
    WithoutFileOverride asAUser;
    // A keyboard without USB ids: no rule can name it alone.
    ASSERT_GE(tree_->add({3, "PS/2 keyboard", "isa0060/serio1/input0", 0, 0}), 0);
    for (int n : {2, 3, 5, 6})
        ASSERT_EQ(::chmod(tree_->nodePath(n).c_str(), 0), 0);
    bridge_.reset();
    bridge_ = std::make_unique<ScannerBridge>(profilePath());
    bridge_->refreshDevices();
    EXPECT_EQ(bridge_->deviceProblem(),
              "Программа не может читать устройства ввода и не отличает сканер от "
              "клавиатуры: скан узнаётся только по скорости набора. Команда, которая "
              "откроет доступ к сканеру, написана под ним в списке устройств.");
    EXPECT_EQ(logged.size(), 4);
    EXPECT_EQ(deviceRow(bridge_->devices(), "isa0060/serio1/input0").value("problem").toString(),
              "Нет доступа к устройству, и у него нет USB-кодов производителя и модели, по которым доступ "
              "открывают одному устройству.");
    for (const QString& id : {kScanner, kTwin})
        EXPECT_EQ(deviceRow(bridge_->devices(), id).value("problem").toString(), noAccess("0c2e", "0b61"))
            << id.toStdString();
    EXPECT_EQ(deviceRow(bridge_->devices(), kKeyboard).value("problem").toString(), noAccess("0001", "0001"));
    EXPECT_FALSE(bridge_->deviceProblem().contains("usermod"));
    bridge_->bindDevice("SIM");
    EXPECT_EQ(bridge_->deviceProblem(), "") << "the simulator needs no device";
}

// A machine whose keyboards the program does not see at all (no input
// device listed): the card says that the scanner is told from the keyboard
// only by its speed, with the rule to put the scanner's ids in.
TEST_F(Keyboards, NoKeyboardListedIsSaidWithTheRule) {
    FakeInputTree bare(dir_.file("bare"));
    bare.install();
    bridge_.reset();
    bridge_ = std::make_unique<ScannerBridge>(profilePath());
    bridge_->refreshDevices();
    const QString problem = bridge_->deviceProblem();
    EXPECT_TRUE(problem.startsWith("Программа не может читать устройства ввода и не отличает сканер от "
                                   "клавиатуры: скан узнаётся только по скорости набора. "))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains("ATTRS{idVendor}==\"VVVV\", ATTRS{idProduct}==\"PPPP\", TAG+=\"uaccess\""));
    EXPECT_TRUE(problem.contains("lsusb"));
    bridge_->bindDevice("SIM");
    EXPECT_EQ(bridge_->deviceProblem(), "") << "the simulator needs no device";
}

TEST_F(Keyboards, SwallowedKeysAreEatenTwiceWithinTheirWindow) {
    bridge_->bindDevice(kScanner);
    bridge_->setExclusiveCapture(true);

    // The device's record is still unread when the window system's key
    // event comes: the filter reads the devices first.
    ASSERT_TRUE(writeAll(scanner_, records({inputEvent(EV_KEY, KEY_4, 1)})));
    EXPECT_FALSE(windowKey(QEvent::ShortcutOverride, KEY_4)) << "eaten, not counted";
    EXPECT_FALSE(windowKey(QEvent::KeyPress, KEY_4));
    EXPECT_FALSE(windowKey(QEvent::KeyRelease, KEY_4));
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_4)) << "two events per key-down";

    // Two key-downs: four events. Then the window of 400 ms.
    deliver(scanner_, {inputEvent(EV_KEY, KEY_5, 1), inputEvent(EV_KEY, KEY_5, 1)});
    now_ += 400;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(windowKey(i % 2 ? QEvent::KeyRelease : QEvent::KeyPress, KEY_5)) << i;
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_5));
    deliver(scanner_, {inputEvent(EV_KEY, KEY_6, 1)});
    now_ += 401;
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_6)) << "late events are no longer eaten";
    now_ -= 401;
    EXPECT_TRUE(windowKey(QEvent::KeyRelease, KEY_6)) << "the late event ended the entry";

    // Another keyboard types into the fields as before.
    deliver(keyboard_, {inputEvent(EV_KEY, KEY_7, 1)});
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_7));

    // Turning exclusive capture off forgets keys still to be eaten.
    deliver(scanner_, {inputEvent(EV_KEY, KEY_8, 1)});
    bridge_->setExclusiveCapture(false);
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_8));
    deliver(scanner_, {inputEvent(EV_KEY, KEY_9, 1)});
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_9));
}

TEST_F(Keyboards, FunctionKeysAreEatenFromTheScannerAndDuringTheWizard) {
    struct Case {
        const char* what;
        bool bind, wizard, exclusive;
        int fd;
        uint16_t key;
        bool eaten;
    } cases[] = {
        {"F8 from the bound scanner", true, false, false, scanner_, KEY_F8, true},
        {"F8 from another keyboard", true, false, true, keyboard_, KEY_F8, false},
        {"F8 with nothing bound", false, false, false, scanner_, KEY_F8, false},
        {"F1 from any keyboard during the wizard", false, true, false, keyboard_, KEY_F1, true},
        {"F12 during the wizard", true, true, false, keyboard_, KEY_F12, true},
        {"a letter of the bound scanner during the wizard, exclusive capture on", true, true, true, scanner_,
         KEY_Q, false},
        {"a letter from the bound scanner without exclusive capture", true, false, false, scanner_, KEY_Q,
         false},
        {"keypad Enter during the wizard", true, true, false, keyboard_, KEY_KPENTER, false},
        // Not by the function-key rule: no Enter of the bound scanner acts.
        {"keypad Enter from the bound scanner during the wizard", true, true, false, scanner_, KEY_KPENTER,
         true},
    };
    for (const Case& c : cases) {
        if (c.bind)
            bridge_->bindDevice(kScanner);
        else
            bridge_->unbind();
        bridge_->setExclusiveCapture(c.exclusive);
        if (c.wizard)
            bridge_->startWizard();
        else
            bridge_->cancelWizard();
        deliver(c.fd, {inputEvent(EV_KEY, c.key, 1)});
        EXPECT_EQ(!windowKey(QEvent::KeyPress, c.key), c.eaten) << c.what;
        EXPECT_EQ(!windowKey(QEvent::KeyRelease, c.key), c.eaten) << c.what;
        now_ += 1000; // nothing left over for the next case
        windowKey(QEvent::KeyPress, c.key);
    }
}

TEST_F(Keyboards, AnotherScannerIsRefusedOnceAMinute) {
    bridge_->bindDevice(kScanner);
    QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
    QSignalSpy refused(bridge_.get(), &ScannerBridge::rejectedForeign);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    struct Step {
        qint64 at;
        int fd;
        int refusedSoFar;
    } steps[] = {
        {0, keyboard_, 1},                            // the first one is reported
        {30000, keyboard_, 1},                        // within the minute: only shown
        {59999, keyboard_, 1}, {60000, keyboard_, 2}, // a minute after the last report
        {60001, keyboard_, 2},
    };
    const qint64 start = now_;
    int n = 0;
    for (const Step& s : steps) {
        now_ = start + s.at;
        deliver(s.fd, typing("12345678\r")); // nine keys at scanner speed
        ++n;
        EXPECT_EQ(last.size(), n) << s.at;
        EXPECT_EQ(refused.size(), s.refusedSoFar) << s.at;
        EXPECT_EQ(bridge_->lastKind(), "чужой сканер");
        EXPECT_EQ(bridge_->lastData(), "");
        EXPECT_FALSE(bridge_->lastFromBound());
        EXPECT_EQ(bridge_->lastRaw(), "12345678<CR>");
    }
    EXPECT_EQ(refused.last().at(0).toString(), "AT Translated Set 2 keyboard");
    EXPECT_TRUE(scanned.isEmpty());
    EXPECT_EQ(bridge_->boundId(), kScanner);

    // Seven keys are typing, not a scanner; a person typing slowly neither.
    deliver(keyboard_, typing("123456\r"));
    typeSlowly(keyboard_, "12345678\r", 50);
    EXPECT_EQ(refused.size(), 2);
    EXPECT_EQ(last.size(), n) << "typing publishes nothing";

    // During the wizard nothing is refused.
    bridge_->startWizard();
    now_ += 120000;
    deliver(keyboard_, typing("87654321\r"));
    EXPECT_EQ(refused.size(), 2);
}

TEST_F(Keyboards, TheSameModelInAnotherPortIsAdopted) {
    bridge_->bindDevice(kScanner);
    const std::string before = readFile(profilePath().toStdString());
    QSignalSpy bound(bridge_.get(), &ScannerBridge::boundChanged);
    QSignalSpy profile(bridge_.get(), &ScannerBridge::profileChanged);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);

    // Typed slowly on the twin: a person, nothing happens.
    typeSlowly(twin_, "4600000000008\r", 45);
    EXPECT_TRUE(scanned.isEmpty());
    EXPECT_EQ(bridge_->boundId(), kScanner);

    deliver(twin_, typing("4600000000008\r"));
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(bridge_->boundId(), kTwin);
    EXPECT_EQ(bridge_->boundName(), "Honeywell 1900 Scanner");
    EXPECT_EQ(bound.size(), 1);
    EXPECT_EQ(profile.size(), 1);
    EXPECT_TRUE(bridge_->lastFromBound());
    EXPECT_EQ(bridge_->session().boundDevice, kTwin.toStdString());
    const std::string after = readFile(profilePath().toStdString());
    EXPECT_NE(after, before);
    EXPECT_EQ(after, scancore::writeProfile(bridge_->profile()));
    // The list's flags catch up only when it is rebuilt.
    EXPECT_TRUE(bridge_->devices()[1].toMap().value("bound").toBool());
    bridge_->refreshDevices();
    EXPECT_TRUE(bridge_->devices()[2].toMap().value("bound").toBool());
}

// The Enter that closes a scan reported by a device never reaches the
// window: the frame came at a scanner's speed, or from the bound scanner.
// A person's Enter does.
TEST_F(Keyboards, TheEndOfAScanNeverReachesTheWindow) {
    QSignalSpy held(bridge_.get(), &ScannerBridge::scanKeysHeld);
    struct Case {
        const char* what;
        bool bind;
        int fd;
        std::string text;
        qint64 stepMs; // 0: all records at once
        bool eaten;
    } cases[] = {
        {"another keyboard at a scanner's speed", false, keyboard_, "4600000000008\r", 0, true},
        {"three keys and Enter at a scanner's speed", false, keyboard_, "460\r", 0, true},
        {"two keys and Enter at a scanner's speed", false, keyboard_, "46\r", 0, true},
        {"a person typing", false, keyboard_, "4600000000008\r", 40, false},
        {"the bound scanner, however slowly", true, scanner_, "4600000000008\r", 40, true},
        {"a person beside the bound scanner", true, keyboard_, "4600000000008\r", 40, false},
        {"a lone Enter", false, keyboard_, "\r", 0, false},
    };
    int heldSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bind)
            bridge_->bindDevice(kScanner);
        else
            bridge_->unbind();
        if (c.stepMs == 0)
            deliver(c.fd, typing(c.text));
        else
            typeSlowly(c.fd, c.text, c.stepMs);
        EXPECT_EQ(!windowKey(QEvent::KeyPress, KEY_ENTER), c.eaten);
        EXPECT_EQ(!windowKey(QEvent::KeyRelease, KEY_ENTER), c.eaten);
        EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_ENTER)) << "only that Enter";
        heldSoFar += c.eaten ? 1 : 0;
        EXPECT_EQ(held.size(), heldSoFar);
        now_ += 1000;
    }
    // A person's keys read together after a busy spell keep the pace they
    // were typed at: the records' own times.
    bridge_->unbind();
    deliver(keyboard_, typedAt("1234\r", monotonicNowUs() - 240000, 50000));
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_ENTER)) << "read together, typed 50 ms apart";
    EXPECT_EQ(held.size(), heldSoFar);

    // A serial scanner types into no window: nothing waits to be eaten.
    bridge_->simulate("perfect");
    EXPECT_TRUE(windowKey(QEvent::KeyPress, KEY_ENTER));
    EXPECT_EQ(held.size(), heldSoFar);
}

// Keys no device reports (another input path, a device the program may not
// read) are judged by the window system's own times: the Enter of a burst
// at a scanner's speed is not delivered, nor its release; a person's is.
TEST_F(Keyboards, TheWindowsOwnKeysAreJudgedByTheirTimes) {
    QSignalSpy held(bridge_.get(), &ScannerBridge::scanKeysHeld);
    const std::string code = "4600000000008\r";
    EXPECT_EQ(windowTyping(code, 2, 100000), int(code.size()) - 1);
    EXPECT_EQ(focus_.releases, int(code.size()) - 1) << "the Enter's release neither";
    EXPECT_EQ(held.size(), 1);
    EXPECT_EQ(windowTyping(code, 45, 200000), int(code.size())) << "a person's pace";
    EXPECT_EQ(windowTyping("460\r", 2, 300000), 3) << "three keys and Enter at a scanner's speed";
    EXPECT_EQ(windowTyping("46\r", 2, 400000), 2) << "two keys and Enter at a scanner's speed";
    EXPECT_EQ(held.size(), 3);
    // A lone Enter may begin a scan: it waits for the next key, and acts
    // when none comes at a scanner's speed.
    EXPECT_EQ(windowTyping("\r", 2, 500000), 0);
    const int pressesBefore = focus_.presses;
    EXPECT_TRUE(waitUntil([&] { return focus_.presses == pressesBefore + 1; }));
    EXPECT_EQ(focus_.releases, focus_.presses) << "its release after it";
    EXPECT_EQ(held.size(), 3);
    // Keys made without a time (0) never make a burst.
    EXPECT_EQ(windowTyping(code, 0, 0), int(code.size()));
}

// Keys that no device reports become scans when they look like one: with
// no scanner bound, or the bound one read by no source, a frame of the
// window keys at a scanner's speed is delivered as an unbound keyboard's
// scan, shown as the last scan and heard by the wizard; a person's typing
// stays typing, and a scan a device reports comes once.
TEST_F(Keyboards, KeysNoDeviceReportsBecomeScans) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    const std::string code = "4600000000008";
    quint64 start = 1000000;
    const auto type = [&](const std::string& text, quint64 stepMs, int fd = -1) {
        windowTyping(text, stepMs, start, fd);
        start += 1000000;
        now_ += 1000;
    };
    struct Case {
        const char* what;
        QString bind; // empty: none
        std::string keys;
        quint64 stepMs;
        int fd;
        bool scan;
    } cases[] = {
        {"no scanner bound, a code and Enter", "", code + "\r", 4, -1, true},
        {"no scanner bound, a code without Enter", "", code, 4, -1, true},
        {"no scanner bound, a person typing", "", code + "\r", 150, -1, false},
        {"no scanner bound, a device reports it too", "", code + "\r", 4, keyboard_, true},
        {"no scanner bound, a device reports it too, without Enter", "", code, 4, keyboard_, true},
        {"a bound scanner that is read", kScanner, code + "\r", 4, -1, false},
        {"a bound scanner that is gone", "usb-0000:00:14.0-9/input0#VID_0C2E&PID_0B61", code + "\r", 4, -1,
         true},
        {"the simulator bound", "SIM", code + "\r", 4, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bind.isEmpty())
            bridge_->unbind();
        else
            bridge_->bindDevice(c.bind);
        scanned.clear();
        type(c.keys, c.stepMs, c.fd);
        processFor(250); // a frame without its end closes by a pause
        ASSERT_EQ(scanned.size(), c.scan ? 1 : 0);
        if (!c.scan)
            continue;
        EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), QString::fromStdString(code));
        EXPECT_TRUE(bridge_->lastFromBound());
        if (c.bind.contains("-9/"))
            EXPECT_EQ(
                bridge_->deviceProblem(),
                "Выбранное устройство не найдено — сканер отключён? Пока его нет, сканы принимаются по "
                "скорости набора, не отличая сканер от клавиатуры. Если программе не будет доступа к нему, "
                "выполните в терминале:\n" +
                    noAccess("0c2e", "0b61").section('\n', 1));
        if (c.fd < 0) {
            EXPECT_EQ(bridge_->lastRaw(),
                      QString::fromStdString(code) + (c.keys.back() == '\r' ? "<CR>" : ""));
            EXPECT_EQ(bridge_->lastDeviceName(), "Клавиатурный ввод (устройство не различается)");
        }
    }

    // The wizard learns from them: the device it binds is the window's keys,
    // and scans keep coming from them once it is applied.
    bridge_->unbind();
    bridge_->startWizard();
    const std::string payload = bridge_->wizardCode().value("payload").toString().toStdString();
    type(payload + "\r", 4);
    EXPECT_EQ(bridge_->wizardStep(), 1);
    for (int step = 1; step < bridge_->wizardTotal(); ++step)
        bridge_->skipWizardStep();
    bridge_->applyWizardResult();
    bridge_->cancelWizard();
    EXPECT_EQ(bridge_->boundId(), "KEYS");
    EXPECT_EQ(bridge_->boundName(), "Клавиатурный ввод (устройство не различается)");
    EXPECT_TRUE(bridge_->deviceProblem().startsWith("Программа не различает устройства ввода"));
    scanned.clear();
    type(code + "\r", 4);
    EXPECT_EQ(scanned.size(), 1);
    type(code + "\r", 4, keyboard_);
    EXPECT_EQ(scanned.size(), 2) << "a device's scan counts as the scanner's: no device is told apart";
}

// An Enter, keypad Enter, Tab or blank at a scanner's speed presses, submits
// and moves nothing, whatever the frame around it: judged by the window
// keys' own times, or by the device that typed it (the bound scanner, at any
// pace). A key that may begin a scan waits for the next one; a person's
// keys act, the waiting one as soon as a pause shows whose it is.
TEST_F(Keyboards, ActingKeysAtAScannersSpeedActOnNothing) {
    const std::string code = "4600000000008";
    struct Frame {
        const char* what;
        std::string keys;
    } frames[] = {
        {"a code, CR and LF typed as a second Enter", code + "\r\r"},
        {"a code, CR and LF typed as keypad Enter", code + "\r\n"},
        {"«a⏎»", "a\r"},
        {"«12⏎»", "12\r"},
        {"a code that starts with Enter", "\r" + code + "\r"},
        {"a code that starts with a blank", " " + code + "\r"},
        {"a Tab inside a code", "46000\t00000008\r"},
        {"five Enters", "\r\r\r\r\r"},
        {"CR and LF alone", "\r\n"},
        {"Tab and CR alone", "\t\r"},
    };
    struct Path {
        const char* what;
        bool bind;
        int fd;
        quint64 stepMs;
        bool held;
    } paths[] = {
        {"the window keys at a scanner's speed", false, -1, 4, true},
        {"another keyboard device at a scanner's speed", false, keyboard_, 4, true},
        {"the bound scanner at a person's pace", true, scanner_, 40, true},
        {"the window keys at a person's pace", false, -1, 150, false},
        {"a person beside the bound scanner", true, keyboard_, 150, false},
    };
    quint64 start = 1000000;
    for (const Path& p : paths) {
        if (p.bind)
            bridge_->bindDevice(kScanner);
        else
            bridge_->unbind();
        for (const Frame& f : frames) {
            SCOPED_TRACE(std::string(p.what) + ": " + f.what);
            focus_.acted.clear();
            windowTyping(f.keys, p.stepMs, start, p.fd);
            processFor(150); // a waiting key acts or is dropped
            std::string acting;
            for (char c : f.keys) {
                if (c == '\r' || c == '\n' || c == '\t' || c == ' ')
                    acting += c;
            }
            EXPECT_EQ(scancore::testing::shown(focus_.acted),
                      scancore::testing::shown(p.held ? std::string() : acting));
            EXPECT_EQ(focus_.presses, focus_.releases) << "no release without its press";
            start += 1000000;
            now_ += 1000;
        }
    }
}

// Where the window system does not date focus changes (here as under
// Wayland), a key read long after it was pressed may have been typed into
// another program while the window thread was busy: it counts only when
// the window system gives this program's window its key event.
TEST_F(Keyboards, KeysReadLateCountOnlyWithTheirWindowEvents) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    const std::string code = "4600000000008\r";
    const int64_t pressedUs = monotonicNowUs() - 600000;

    // Typed elsewhere: no window event comes; the keys go.
    deliver(keyboard_, typedAt("1234567\r", pressedUs));
    now_ += 501;
    processFor(120); // the tick drops them
    EXPECT_TRUE(scanned.isEmpty());
    windowTyping("1234567\r", 0, 0);
    EXPECT_TRUE(scanned.isEmpty()) << "dropped for good";
    EXPECT_EQ(bridge_->lastRaw(), "");

    // Typed here: each window event brings its key, in order.
    deliver(keyboard_, typedAt(code, pressedUs));
    EXPECT_TRUE(scanned.isEmpty());
    windowTyping(code, 0, 0);
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), "4600000000008");

    // A key read at once counts as before.
    deliver(keyboard_, typing(code));
    EXPECT_EQ(scanned.size(), 2);
}

} // namespace

EDO_GTEST_MAIN(scanner_keyboard_test) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
