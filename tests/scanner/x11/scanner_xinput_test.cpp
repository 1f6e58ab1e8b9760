// The scanner object over the X server's keyboards, in a private X server:
// keys typed through XTEST by the display's own XTEST keyboard (the bound
// scanner here) and by the XTEST keyboard of a second master keyboard (a
// person's keyboard) reach the program's window as the server sends them.
// The bound keyboard's keys become a scan and never reach the window; the
// other keyboard's keys stay typing, also when they are the same keys as the
// scanner's and come in the middle of a scan.
#include "platform/input/input_devices.h"
#include "platform/input/xinput2_keyboard.h"
#include "scanner/scancore/scanner_profile.h"
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "tests/platform/input/xtest_keyboards.h"
#include "tests/scanner/support/scanner_test_support.h"

using brevanta::app::ScannerBridge;
using brevanta::platform::XInput2Keyboards;
using brevanta::platform::XInputKeyboard;
using namespace scanner_testing;
using namespace brevanta::platform::testing;

namespace {

const QString kScanner = QStringLiteral("xinput/Virtual core XTEST keyboard");

// A second master pointer and keyboard ("person pointer", "person
// keyboard"), whose keyboard's focus is the given window.
bool addPerson(xcb_connection_t* c, uint32_t window) {
    const int keyboard = addMaster(c, "person") ? deviceNamed(c, "person keyboard") : 0;
    if (keyboard == 0)
        return false;
    xcb_input_xi_set_focus(c, window, XCB_CURRENT_TIME, xcb_input_device_id_t(keyboard));
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
}

// The program's window: what reaches it.
class ProgramWindow : public QWindow {
public:
    QString typed;
    std::vector<uint32_t> times; // the server's time of each key press

protected:
    void keyPressEvent(QKeyEvent* e) override {
        typed += e->text();
        times.push_back(uint32_t(e->timestamp()));
    }
};

class XInputBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // No input device nodes: every key comes from the X server.
        brevanta::platform::InputRoots roots;
        roots.sysfs = dir_.qfile("machine/sys");
        roots.dev = dir_.qfile("machine/dev");
        std::filesystem::create_directories(dir_.file("machine/sys/class/input"));
        brevanta::platform::setInputRoots(roots);
        window_.setGeometry(10, 10, 200, 200);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        window_.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        ASSERT_TRUE(scanner_.ok());
        ASSERT_TRUE(addPerson(scanner_.connection(), uint32_t(window_.winId())));
        person_.emplace();
        ASSERT_TRUE(person_->ok());
        xcb_input_xi_set_client_pointer(
            person_->connection(), XCB_NONE,
            xcb_input_device_id_t(deviceNamed(person_->connection(), "person pointer")));
        person_->sync();

        bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("data/scanner-profile.json"));
        bridge_->bindDevice(kScanner);
        bridge_->setExclusiveCapture(true);
        processFor(100);
    }

    void TearDown() override {
        bridge_.reset();
        // The next case makes its own second master.
        removeMaster(scanner_.connection(), deviceNamed(scanner_.connection(), "person pointer"));
    }

    TempDir dir_;
    ProgramWindow window_;
    XTestTypist scanner_;
    std::optional<XTestTypist> person_;
    std::unique_ptr<ScannerBridge> bridge_;
};

// A code at 4 ms a key from the bound keyboard: a scan from it, and nothing
// of it reaches the window, its Enter included.
TEST_F(XInputBridge, TheBoundKeyboardsKeysAreEatenAndBecomeAScan) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    std::thread typing([&] { scanner_.type("4600000000008\r", 4); });
    const bool came = waitUntil([&] { return !scanned.isEmpty(); });
    typing.join();
    ASSERT_TRUE(came);
    processFor(200);
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_EQ(scanned.at(0).at(0).toMap().value("data").toString(), "4600000000008");
    EXPECT_TRUE(bridge_->lastFromBound());
    EXPECT_EQ(bridge_->lastRaw(), "4600000000008<CR>");
    EXPECT_EQ(window_.typed, "") << "the scanner's keys never reach the window";
}

// The person's keys, at a person's pace: they reach the window, Enter
// included, and are no scan.
TEST_F(XInputBridge, AnotherKeyboardsKeysStayTyping) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    std::thread typing([&] { person_->type("hello\r", 45); });
    waitUntil([&] { return window_.typed.size() >= 6; });
    typing.join();
    processFor(200);
    EXPECT_EQ(window_.typed, "hello\r");
    EXPECT_TRUE(scanned.isEmpty());
    EXPECT_FALSE(bridge_->lastFromBound());
    // On a loaded machine the typing thread can be held up before Enter
    // longer than a frame may stay quiet: the server then has a person who
    // paused, "hello" is a frame of its own, and the lone Enter makes none.
    ASSERT_EQ(window_.times.size(), 6u);
    const bool pausedBeforeEnter =
        window_.times[5] - window_.times[4] > uint32_t(scancore::ScannerProfile{}.frameTimeoutMs);
    EXPECT_EQ(bridge_->lastRaw(), pausedBeforeEnter ? "hello" : "hello<CR>");
}

// The person presses 0 while the scanner types a code full of zeros; the
// window thread reads all of it afterwards. The scanner's zeros are eaten,
// the person's is not: the server's time of each window event names its
// keyboard.
TEST_F(XInputBridge, TheSameKeyFromAnotherKeyboardInTheMiddleOfAScanIsNotEaten) {
    // A listener of its own learns the server's time of the person's key.
    std::unique_ptr<XInput2Keyboards> listener = XInput2Keyboards::open();
    ASSERT_TRUE(listener);
    std::vector<uint32_t> personsKeys;
    listener->onKeyDown = [&](const brevanta::platform::KeyDown&, const XInputKeyboard& device,
                              uint32_t time) {
        if (device.name == "person XTEST keyboard")
            personsKeys.push_back(time);
    };
    scanner_.type("46000");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    person_->type("0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    scanner_.type("00000008\r");
    processFor(300);
    listener->drain();
    EXPECT_EQ(window_.typed, "0");
    ASSERT_EQ(personsKeys.size(), 1u);
    EXPECT_EQ(window_.times, personsKeys) << "the key that reached the window is the person's";
}

} // namespace

EDO_GTEST_MAIN(scanner_xinput_test) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
