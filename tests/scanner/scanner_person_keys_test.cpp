// A person's keys stay the person's: over the scanner object and a window of
// text fields, a PIN prompt and a button, with the keys typed as the window
// system gives them and, where a device reports them too, as the records of
// a keyboard's device node (a sysfs tree and FIFO nodes the test builds).
// Keys typed into a field that hides its text never become a scan; the
// prompt takes only a PIN the person typed, whole; the bound device keeps a
// person's keys; no scan reaches a screen while the prompt is open.
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "tests/scanner/support/key_window.h"
#include "tests/scanner/support/scanner_test_support.h"
#include "tests/scanner/support/window_keys.h"

using brevanta::app::ScannerBridge;
using namespace scanner_testing;

namespace {

const QString kPersonKeysScanner = "usb-0000:00:14.0-2/input0#VID_0C2E&PID_0B61";

class PersonKeys : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        scanner_ = tree_->add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
        keyboard_ = tree_->add({2, "AT Translated Set 2 keyboard", "isa0060/serio0/input0", 1, 1});
        tree_->install();
        ASSERT_TRUE(window_.load(dir_));
        bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("data/scanner-profile.json"));
        bridge_->setClock([this] { return now_; });
    }

    QObject* item(const char* name) { return window_.item(name); }
    QObject* prompt() { return window_.prompt(); }
    void focus(const char* name) { ASSERT_TRUE(window_.focus(name)) << name; }
    void openPrompt() { ASSERT_TRUE(window_.openPrompt()); }

    // Types the keys, each gaps[i] after the one before (the first after a
    // pause of a second, or firstGapMs); with a device, it reports each key
    // just before the window system's events for it.
    void type(const std::string& keys, const std::vector<quint64>& gaps, int fd = -1,
              quint64 firstGapMs = 1000) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const quint64 gap = i == 0 ? firstGapMs : gaps[std::min(i - 1, gaps.size() - 1)];
            windowMs_ += gap;
            now_ += qint64(gap);
            if (fd >= 0)
                ASSERT_TRUE(writeAll(fd, deviceKey(keys[i])));
            windowKey(window_.view(), keys[i], windowMs_);
        }
    }
    // A pause: frames without a closing key end, a waiting key is judged.
    void pause() {
        windowMs_ += 400;
        now_ += 400;
        settle();
    }

    QStringList submitted() { return window_.submitted(); }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    int scanner_ = -1, keyboard_ = -1;
    KeyWindow window_;
    qint64 now_ = 1000;
    quint64 windowMs_ = 100000;
    std::unique_ptr<ScannerBridge> bridge_;
};

std::vector<quint64> every(quint64 ms) {
    return {ms};
}

// Keys typed into a field that hides its text: a scan's keys are taken out
// and never submitted, a person's PIN at any pace is submitted whole, and
// none of them forms a frame, a scan or a last scan, whatever typed them.
TEST_F(PersonKeys, KeysTypedIntoAHiddenFieldAreNeverAScan) {
    struct Case {
        const char* what;
        std::string keys;
        std::vector<quint64> gaps;
        QStringList submitted;
        QString takenOut;
        // A person's Enter typed after a pause, when the keys' own Enter
        // did not submit.
        bool enterAgain = false;
    } cases[] = {
        {"a code and Enter at 4 ms", "4600000000008\r", every(4), {}, "scan"},
        {"a code and CR LF at 4 ms", "4600000000008\r\n", every(4), {}, "scan"},
        {"a code without Enter at 4 ms", "4600000000008", every(4), {}, "scan", true},
        {"a PIN at 45 ms", "7359\r", every(45), {"7359"}, ""},
        {"a PIN at 45 ms with one pair 25 ms apart", "7359\r", {45, 25, 45, 45}, {"7359"}, ""},
        {"a PIN at 150 ms", "7359\r", every(150), {"7359"}, ""},
        {"a PIN at 150 ms with one pair 25 ms apart", "7359\r", {150, 25, 150, 150}, {"7359"}, ""},
        // Its Enter acts on nothing; the PIN stays whole for the next one.
        {"a PIN at 150 ms with its last key and Enter 25 ms apart",
         "7359\r",
         {150, 150, 150, 25},
         {"7359"},
         "",
         true},
    };
    struct Path {
        const char* what;
        int fd;
        bool bind;
    } paths[] = {
        {"the window's keys", -1, false},
        {"a keyboard device", keyboard_, false},
        {"the bound scanner's device", scanner_, true},
    };
    for (const Path& p : paths) {
        if (p.bind)
            bridge_->bindDevice(kPersonKeysScanner);
        else
            bridge_->unbind();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.what) + ": " + c.what);
            openPrompt();
            QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
            QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
            const QString rawBefore = bridge_->lastRaw();
            type(c.keys, c.gaps, p.fd);
            EXPECT_EQ(bridge_->session().buffer, "") << "no frame is begun of them";
            pause();
            if (c.enterAgain) {
                type("\r", every(150), p.fd == scanner_ ? keyboard_ : p.fd);
                pause();
            }
            EXPECT_EQ(submitted(), c.submitted);
            EXPECT_EQ(item("pin")->property("text").toString(), "");
            EXPECT_EQ(prompt()->property("keysTakenOut").toString(), c.takenOut);
            EXPECT_TRUE(scanned.isEmpty());
            EXPECT_TRUE(last.isEmpty());
            EXPECT_EQ(bridge_->lastRaw(), rawBefore);
        }
    }
}

// Two or three keys at a scanner's speed without a closing key: in a field
// that hides its text they are taken out (the person cannot see them), and
// the person is asked to type again; in a plain field they stay, as a
// person's quick keys. At a person's pace they stay in both. What the person
// types after is then all there is.
TEST_F(PersonKeys, AShortBurstWithoutItsClosingKey) {
    struct Case {
        std::string keys;
        quint64 gapMs;
        bool hidden;
        bool takenOut;
    } cases[] = {
        {"12", 2, true, true},     {"123", 2, true, true},     {"12", 2, false, false},
        {"123", 2, false, false},  {"12", 150, true, false},   {"123", 150, true, false},
        {"12", 150, false, false}, {"123", 150, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys + " at " + std::to_string(c.gapMs) + " ms into a " +
                     (c.hidden ? "hidden" : "plain") + " field");
        if (c.hidden) {
            openPrompt();
        } else {
            ASSERT_TRUE(window_.closePrompt());
            item("plain")->setProperty("text", QString());
            item("plain")->setProperty("accepted", 0);
            focus("plain");
        }
        type(c.keys, every(c.gapMs));
        pause();
        const QString left = QString::fromStdString(c.takenOut ? "" : c.keys);
        if (c.hidden) {
            EXPECT_EQ(prompt()->property("keysTakenOut").toString(), c.takenOut ? "retype" : "");
            type("5678\r", every(150));
            pause();
            EXPECT_EQ(submitted(), QStringList{left + "5678"});
        } else {
            EXPECT_EQ(item("plain")->property("text").toString(), left);
            type("5678\r", every(150));
            pause();
            EXPECT_EQ(item("plain")->property("text").toString(), left + "5678");
            EXPECT_EQ(item("plain")->property("accepted").toInt(), 1);
        }
    }
}

// Keys typed on at once into a field that hides its text, after keys were
// taken out of it, are kept out too until the person pauses: its end alone
// is never submitted, only a PIN typed anew.
TEST_F(PersonKeys, APinTypedOnAfterKeysWereTakenOutIsNotSubmitted) {
    for (const quint64 gapMs : {2, 4}) {
        SCOPED_TRACE(gapMs);
        openPrompt();
        type(gapMs == 2 ? "12" : "4600000000008", every(gapMs));
        type("34\r", every(150), -1, 150);
        pause();
        EXPECT_EQ(submitted(), QStringList{});
        EXPECT_EQ(item("pin")->property("text").toString(), "");
        type("1234\r", every(150));
        pause();
        EXPECT_EQ(submitted(), QStringList{"1234"});
    }
}

// A key that may begin a scan (an Enter, a blank on a button) waits for the
// next one: typed key by key at real gaps of 10 to 30 ms, the scan's keys
// press nothing; a person's lone Enter presses the button once no key
// follows. A run whose gaps the machine stretched past the wait proves
// nothing and is typed again.
TEST_F(PersonKeys, AKeyThatMayBeginAScanWaitsForTheNext) {
    bridge_->setClock({});
    focus("button");
    const std::string code = "4600000000008\r";
    for (const std::string& keys : {"\r" + code, " " + code}) {
        SCOPED_TRACE(keys[0] == ' ' ? "a leading blank" : "a leading Enter");
        bool clean = false;
        for (int attempt = 0; attempt < 10 && !clean; ++attempt) {
            item("button")->setProperty("presses", 0);
            QElapsedTimer clock;
            clock.start();
            const quint64 start = quint64(bridge_->now()) + 100000;
            qint64 lastAt = 0, widest = 0;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i > 0) {
                    processFor(10 + int(i % 3) * 5); // 10, 15, 20 ms
                    widest = std::max(widest, clock.elapsed() - lastAt);
                }
                lastAt = clock.elapsed();
                windowKey(window_.view(), keys[i], start + quint64(lastAt));
            }
            processFor(150);
            clean = widest < 50;
            if (clean)
                EXPECT_EQ(item("button")->property("presses").toInt(), 0);
        }
        EXPECT_TRUE(clean) << "the machine never typed the keys within the wait";
    }
    item("button")->setProperty("presses", 0);
    windowKey(window_.view(), '\r', quint64(bridge_->now()) + 200000);
    EXPECT_TRUE(waitUntil([&] { return item("button")->property("presses").toInt() == 1; }));
}

// The bound device keeps a person's keys: in a text field, a blank, Enter
// and Tab typed on it at a person's pace act as typed; its keys are eaten
// only as part of a scan, or all of them with exclusive capture. Where it
// types into no field, its Enter is the scanner's at any pace.
TEST_F(PersonKeys, TheBoundDeviceKeepsAPersonsKeys) {
    struct Case {
        const char* what;
        const char* target;
        std::string keys;
        quint64 gapMs;
        bool exclusive;
        QString text; // what the plain field holds after
        int acted;    // Enters that acted: the field's or the button's
    } cases[] = {
        {"words and Enter at 120 ms into a field", "plain", "syr ne prishel\r", 120, false, "syr ne prishel",
         1},
        {"words and Enter at 45 ms into a field", "plain", "syr ne prishel\r", 45, false, "syr ne prishel",
         1},
        {"a code and Enter at 4 ms into a field", "plain", "4600000000008\r", 4, false, "", 0},
        {"words at 120 ms with exclusive capture", "plain", "syr ne prishel\r", 120, true, "", 0},
        {"Enter at 120 ms on a button", "button", "\r", 120, false, "", 0},
    };
    bridge_->bindDevice(kPersonKeysScanner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bridge_->setExclusiveCapture(c.exclusive);
        item("plain")->setProperty("text", QString());
        item("plain")->setProperty("accepted", 0);
        item("button")->setProperty("presses", 0);
        focus(c.target);
        type(c.keys, every(c.gapMs), scanner_);
        pause();
        EXPECT_EQ(item("plain")->property("text").toString(), c.text);
        EXPECT_EQ(item(c.target)->property(std::string(c.target) == "plain" ? "accepted" : "presses").toInt(),
                  c.acted);
    }
    // The PIN typed on it.
    bridge_->setExclusiveCapture(false);
    openPrompt();
    type("7359\r", every(150), scanner_);
    pause();
    EXPECT_EQ(submitted(), QStringList{"7359"});
}

// While the prompt is open no scan reaches any screen, wherever the focus
// is in it: neither a simulated scan nor the bound scanner's; its Enter
// presses nothing there. Closed, scans come again.
TEST_F(PersonKeys, NoScanReachesAScreenWhileThePromptIsOpen) {
    bridge_->bindDevice(kPersonKeysScanner);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
    openPrompt();
    focus("cancel");
    bridge_->simulate("perfect");
    type("4600000000008\r", every(4), scanner_);
    pause();
    EXPECT_TRUE(scanned.isEmpty());
    EXPECT_TRUE(last.isEmpty());
    EXPECT_EQ(item("cancel")->property("presses").toInt(), 0);
    ASSERT_TRUE(window_.closePrompt());
    focus("button");
    bridge_->simulate("perfect");
    type("4600000000008\r", every(4), scanner_);
    pause();
    EXPECT_EQ(scanned.size(), 2);
}

// With a configured scanner bound, a keyboard typed on at a person's pace
// is never re-bound; a burst from it that is framed and timed as the
// scanner's re-binds the scanner aloud, with the names, so that the screen
// can put the chosen one back at once.
TEST_F(PersonKeys, AKeyboardIsReboundAloudOrNotAtAll) {
    bridge_.reset();
    writeFile(dir_.file("data/scanner-profile.json"),
              "{\"transport\": \"hid\", \"deviceId\": \"" + kPersonKeysScanner.toStdString() +
                  "\", \"deviceName\": \"Honeywell 1900 Scanner\", \"configured\": true}");
    bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("data/scanner-profile.json"));
    bridge_->setClock([this] { return now_; });
    QSignalSpy rebound(bridge_.get(), &ScannerBridge::deviceRebound);
    focus("button");
    for (const quint64 gapMs : {45, 150}) {
        type("4600000000008\r", every(gapMs), keyboard_);
        pause();
        EXPECT_TRUE(rebound.isEmpty()) << gapMs << " ms";
        EXPECT_EQ(bridge_->boundId(), kPersonKeysScanner);
    }
    ASSERT_TRUE(item("plain"));
    focus("plain");
    type("46000000000\r", every(45), keyboard_);
    pause();
    EXPECT_TRUE(rebound.isEmpty()) << "typed into a field at a person's pace";
    type("4600000000008\r", every(2), keyboard_);
    pause();
    ASSERT_EQ(rebound.size(), 1);
    EXPECT_EQ(rebound[0],
              (QVariantList{"AT Translated Set 2 keyboard", kPersonKeysScanner, "Honeywell 1900 Scanner"}));
    EXPECT_EQ(bridge_->boundId(), "isa0060/serio0/input0#VID_0001&PID_0001");
    bridge_->bindDevice(rebound[0][1].toString());
    EXPECT_EQ(bridge_->boundId(), kPersonKeysScanner);
    EXPECT_EQ(bridge_->boundName(), "Honeywell 1900 Scanner");
}

// Opens the prompt when the button is pressed and waits for its answer in an
// event loop of its own, as a signing waits for the PIN; meanwhile `typing`
// runs, as the person and the scanner type.
class Opener : public QObject {
    Q_OBJECT

public:
    KeyWindow* window = nullptr;
    std::function<void()> typing;

public slots:
    void open() {
        if (!window->openPrompt())
            return;
        QEventLoop loop;
        QTimer::singleShot(0, this, [this] { typing(); });
        QTimer safety;
        connect(&safety, &QTimer::timeout, &loop, &QEventLoop::quit);
        safety.start(5000);
        QTimer answered;
        connect(&answered, &QTimer::timeout, &loop, [&] {
            if (!window->submitted().isEmpty())
                loop.quit();
        });
        answered.start(20);
        loop.exec();
        window->closePrompt();
    }
};

// The prompt takes only what the person typed, however it was opened: by a
// person's Enter or Space on the button (delivered once the wait shows it is
// a person's, and waiting there while the prompt is open), or directly. A
// scan with Enter, with CR LF or without its closing key is never submitted.
TEST_F(PersonKeys, ThePromptTakesOnlyThePinHoweverItWasOpened) {
    Opener opener;
    opener.window = &window_;
    QObject* button = item("button");
    ASSERT_TRUE(QObject::connect(
        button, button->metaObject()->method(button->metaObject()->indexOfSignal("activated()")), &opener,
        opener.metaObject()->method(opener.metaObject()->indexOfSlot("open()"))));
    struct Scan {
        const char* what;
        std::string keys, then;
    } scans[] = {
        {"a scan with Enter", "4600000000008\r", ""},
        {"a scan with CR LF", "4600000000008\r\n", ""},
        {"a scan without its closing key", "4600000000008", "\r"},
    };
    for (const char open : {'\r', ' ', 'c'}) {
        for (const Scan& scan : scans) {
            SCOPED_TRACE(std::string(open == 'c'   ? "opened directly"
                                     : open == ' ' ? "opened by Space"
                                                   : "opened by Enter") +
                         ", " + scan.what);
            window_.clear();
            opener.typing = [&] {
                type(scan.keys, every(4));
                pause();
                if (!scan.then.empty()) {
                    type(scan.then, every(150));
                    pause();
                }
                type("7359\r", every(150));
                pause();
            };
            focus("button");
            if (open == 'c') {
                opener.open();
            } else {
                type(std::string(1, open), every(150));
                pause(); // the key waits, is delivered, and the prompt waits for its answer
            }
            EXPECT_EQ(window_.submitted(), QStringList{"7359"});
        }
    }
}

} // namespace

EDO_GTEST_MAIN(scanner_person_keys_test) {
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "scanner_person_keys_test.moc"
