// A person's keys stay the person's, in a private X server: the scanner
// object over the X server's keyboards and a window of text fields, a
// button and a PIN prompt, with keys typed through XTEST by the display's
// own XTEST keyboard and by the XTEST keyboard of a second master keyboard.
// The bound keyboard keeps a person's keys; a PIN typed on either is the
// person's and never a scan; a scan is never a PIN; a burst from another
// keyboard re-binds nothing silently; nothing is kept of keys typed into
// another program; a device node the X server reads is not opened again.
#include "platform/input/input_devices.h"
#include "scanner/keyboard_sources.h"
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "tests/platform/input/xtest_keyboards.h"
#include "tests/scanner/support/key_window.h"
#include "tests/scanner/support/scanner_test_support.h"

using brevanta::app::KeyboardSources;
using brevanta::app::ScannerBridge;
using namespace scanner_testing;
using namespace brevanta::platform::testing;

namespace {

const QString kXTest = QStringLiteral("xinput/Virtual core XTEST keyboard");

// The server's key code of a character, with a blank, Tab and keypad Enter
// besides what the XTEST typist knows.
uint8_t serverCodeOf(char c) {
    switch (c) {
    case ' ':
        return uint8_t(KEY_SPACE + 8);
    case '\t':
        return uint8_t(KEY_TAB + 8);
    case '\n':
        return uint8_t(KEY_KPENTER + 8);
    default:
        return keycodeOf(c);
    }
}

// Another program on the same display, with a window of its own.
class OtherProgram {
public:
    OtherProgram() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 500, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        sync();
    }
    ~OtherProgram() { xcb_disconnect(c_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void focus(uint32_t window) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        sync();
    }
    uint32_t window() const { return window_; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    uint32_t window_ = 0;
};

class TwoKeyboards : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        tree_->install();
        ASSERT_TRUE(window_.load(dir_));
        ASSERT_TRUE(scanner_.ok());
        const int keyboard = addMaster(scanner_.connection(), "person")
                                 ? deviceNamed(scanner_.connection(), "person keyboard")
                                 : 0;
        ASSERT_NE(keyboard, 0);
        xcb_input_xi_set_focus(scanner_.connection(), uint32_t(window_.view().winId()), XCB_CURRENT_TIME,
                               xcb_input_device_id_t(keyboard));
        scanner_.sync();
        person_.emplace();
        ASSERT_TRUE(person_->ok());
        person_->useMaster(deviceNamed(person_->connection(), "person pointer"));
    }

    void TearDown() override {
        bridge_.reset();
        removeMaster(scanner_.connection(), deviceNamed(scanner_.connection(), "person pointer"));
    }

    void makeBridge(const std::string& profile = {}) {
        if (!profile.empty())
            writeFile(dir_.file("data/scanner-profile.json"), profile);
        bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("data/scanner-profile.json"));
        processFor(100);
    }

    // Types the keys through that keyboard, gaps[i] ms after each key (the
    // last gap for the rest), while the window's event loop runs.
    void typeBy(XTestTypist& typist, const std::string& keys, const std::vector<int>& gaps) {
        bool done = false;
        std::thread typing([&] {
            for (size_t i = 0; i < keys.size(); ++i) {
                typist.tap(serverCodeOf(keys[i]));
                const int gap = gaps.empty() ? 0 : gaps[std::min(i, gaps.size() - 1)];
                if (gap > 0)
                    ::usleep(useconds_t(gap) * 1000);
            }
            done = true;
        });
        waitUntil([&] { return done; }, 20000);
        typing.join();
        settle(300);
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    KeyWindow window_;
    XTestTypist scanner_;
    std::optional<XTestTypist> person_;
    std::unique_ptr<ScannerBridge> bridge_;
};

// With the display's XTEST keyboard bound (a remote session's keyboard, a
// keyboard scanner): the person's words and Enter typed on it at 120 ms
// stay in the field and act; its scan at a scanner's speed is a scan and
// leaves nothing; the other keyboard types as ever.
TEST_F(TwoKeyboards, TheBoundKeyboardKeepsAPersonsKeys) {
    makeBridge();
    bridge_->bindDevice(kXTest);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    ASSERT_TRUE(window_.focus("plain"));
    typeBy(scanner_, "syr ne prishel\r", {120});
    EXPECT_EQ(window_.text("plain"), "syr ne prishel");
    EXPECT_EQ(window_.count("plain", "accepted"), 1);
    EXPECT_TRUE(scanned.isEmpty());

    window_.clear();
    typeBy(scanner_, "4600000000008\r", {});
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), "4600000000008");
    EXPECT_EQ(window_.text("plain"), "");
    EXPECT_EQ(window_.count("plain", "accepted"), 0);

    typeBy(*person_, "net tovara\r", {45});
    EXPECT_EQ(window_.text("plain"), "net tovara");
    EXPECT_EQ(window_.count("plain", "accepted"), 1);
    EXPECT_EQ(scanned.size(), 1);
}

// A PIN typed on either keyboard, at 45 ms with one pair 25 ms apart or at
// 150 ms, is submitted whole and is never a frame, a scan or a last scan;
// the bound keyboard's scan into the prompt is never submitted.
TEST_F(TwoKeyboards, APinIsThePersonsAndAScanIsNoPin) {
    makeBridge();
    bridge_->bindDevice(kXTest);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    QSignalSpy last(bridge_.get(), &ScannerBridge::lastScanChanged);
    struct Case {
        const char* what;
        bool bound;
        std::vector<int> gaps;
    } cases[] = {
        {"the person's keyboard at 45 ms with a pair", false, {45, 25, 45, 45}},
        {"the person's keyboard at 150 ms", false, {150}},
        {"the bound keyboard at 45 ms with a pair", true, {45, 25, 45, 45}},
        {"the bound keyboard at 150 ms", true, {150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(window_.openPrompt());
        typeBy(c.bound ? scanner_ : *person_, "7359\r", c.gaps);
        EXPECT_EQ(window_.submitted(), QStringList{"7359"});
    }
    ASSERT_TRUE(window_.openPrompt());
    typeBy(scanner_, "4600000000008\r", {});
    typeBy(*person_, "\r", {});
    EXPECT_EQ(window_.submitted(), QStringList{});
    EXPECT_EQ(window_.prompt()->property("keysTakenOut").toString(), "scan");
    EXPECT_TRUE(scanned.isEmpty());
    EXPECT_TRUE(last.isEmpty());
    EXPECT_EQ(bridge_->lastRaw(), "");
}

// Nothing is kept of the keys typed into another program: the X server's
// keys are kept only while a window of the program has the focus, to name
// the keyboard of its own key events.
TEST_F(TwoKeyboards, NothingIsKeptOfKeysTypedIntoAnotherProgram) {
    OtherProgram other;
    KeyboardSources sources([] { return qint64(0); });
    sources.start();
    processFor(100);
    other.focus(other.window());
    processFor(100);
    scanner_.type("secret1\r");
    processFor(100);
    sources.drain(true);
    EXPECT_EQ(sources.keptServerKeys(), 0u);
    other.focus(uint32_t(window_.view().winId()));
    processFor(100);
    scanner_.type("12");
    processFor(100);
    sources.drain(true);
    EXPECT_EQ(sources.keptServerKeys(), 4u) << "two presses and two releases";
}

// A keyboard the X server reads from a device node of this machine is read
// from the server only: its node is not opened again, and a scan typed on
// it comes once, though the node reports the same keys.
TEST_F(TwoKeyboards, ADeviceNodeTheServerReadsIsNotOpenedAgain) {
    const int writer = tree_->add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
    ASSERT_GE(writer, 0);
    const std::string node = tree_->nodePath(5);
    // The display's XTEST keyboard says it is read from that node.
    xcb_connection_t* c = scanner_.connection();
    const char name[] = "Device Node";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    ASSERT_TRUE(atom);
    const int xtest = deviceNamed(c, "Virtual core XTEST keyboard");
    xcb_input_xi_change_property(c, xcb_input_device_id_t(xtest), XCB_PROP_MODE_REPLACE, 8, atom->atom,
                                 XCB_ATOM_STRING, uint32_t(node.size() + 1), node.c_str());
    scanner_.sync();
    struct Cleanup {
        xcb_connection_t* c;
        int device;
        xcb_atom_t atom;
        ~Cleanup() {
            xcb_input_xi_delete_property(c, xcb_input_device_id_t(device), atom);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    } cleanup{c, xtest, atom->atom};
    std::free(atom);

    makeBridge();
    const auto opened = [&] {
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target == node && entry.path().filename() != std::to_string(writer))
                ++found;
        }
        return found;
    };
    EXPECT_EQ(opened(), 0) << "the node is read by the server";
    bridge_->refreshDevices();
    EXPECT_EQ(opened(), 0);
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    ASSERT_TRUE(window_.focus("button"));
    std::string records;
    for (char ch : std::string("4600000000008\r"))
        records += brevanta::platform::testing::records(tap(uint16_t(serverCodeOf(ch) - 8)));
    ASSERT_TRUE(writeAll(writer, records));
    typeBy(scanner_, "4600000000008\r", {});
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned[0][0].toMap().value("data").toString(), "4600000000008");
    EXPECT_EQ(bridge_->lastDeviceName(), "Honeywell 1900 Scanner") << "named as the node's device";
}

} // namespace

EDO_GTEST_MAIN(scanner_keys_test) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
