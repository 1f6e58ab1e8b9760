// Keys of an input device against the keyboard focus, in a private X server:
// the program's window, a second X client with a window of its own, and the
// device fed through a pipe of input_event records dated by the test as the
// kernel dates them. Only keys pressed while the program's window had the
// focus become scans, also when the window thread was busy while they were
// typed and reads them late.
#include "platform/input/x11_focus_history.h"
#include "scanner/scanner_bridge.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <thread>
#include <xcb/xcb.h>

#include "tests/scanner/support/scanner_test_support.h"

using brevanta::app::ScannerBridge;
using brevanta::platform::X11FocusHistory;
using brevanta::platform::testing::monotonicNowUs;
using namespace scanner_testing;

namespace {

// Another program on the same display: a window of its own, and the power
// to move the keyboard focus, as a window manager or a click would.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
        if (!ok())
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 300, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        sync();
    }
    ~OtherClient() { xcb_disconnect(c_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ok() const { return c_ && !xcb_connection_has_error(c_); }
    uint32_t window() const { return window_; }

    // Gives the focus to a window; returns the moment after the server did it.
    int64_t focus(uint32_t window) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        sync();
        return monotonicNowUs();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_ = nullptr;
    uint32_t window_ = 0;
};

// Key records that type a text (digits, lower-case letters, Enter), every
// key dated at the given moment.
std::vector<input_event> typed(const std::string& text, int64_t atUs) {
    static const std::string row1 = "1234567890", rowQ = "qwertyuiop", rowA = "asdfghjkl", rowZ = "zxcvbnm";
    std::vector<input_event> out;
    for (char c : text) {
        uint16_t code = KEY_ENTER;
        if (auto i = row1.find(c); i != std::string::npos)
            code = uint16_t(KEY_1 + i);
        else if (auto i = rowQ.find(c); i != std::string::npos)
            code = uint16_t(KEY_Q + i);
        else if (auto i = rowA.find(c); i != std::string::npos)
            code = uint16_t(KEY_A + i);
        else if (auto i = rowZ.find(c); i != std::string::npos)
            code = uint16_t(KEY_Z + i);
        const std::vector<input_event> t = tap(code, atUs);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

void sleepUntil(int64_t monotonicUs) {
    while (monotonicNowUs() < monotonicUs)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

class Focus : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = std::make_unique<FakeInputTree>(dir_.file("machine"));
        scanner_ = tree_->add({5, "Honeywell 1900 Scanner", "usb-0000:00:14.0-2/input0", 0x0c2e, 0x0b61});
        ASSERT_GE(scanner_, 0);
        tree_->install();
        program_.setGeometry(10, 10, 200, 200);
        program_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&program_));
        programWindow_ = uint32_t(program_.winId());
        ASSERT_TRUE(other_.ok());
        toProgram();
        bridge_ = std::make_unique<ScannerBridge>(dir_.qfile("data/scanner-profile.json"));
    }

    int64_t toProgram() { return other_.focus(programWindow_); }
    int64_t toOther() { return other_.focus(other_.window()); }

    static QStringList scans(const QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(0).toMap().value("data").toString();
        return out;
    }

    TempDir dir_;
    std::unique_ptr<FakeInputTree> tree_;
    int scanner_ = -1;
    QWindow program_;
    uint32_t programWindow_ = 0;
    OtherClient other_;
    std::unique_ptr<ScannerBridge> bridge_;
};

// The history dates each change by the server's own time, whenever it is read.
TEST_F(Focus, TheServerDatesEveryChange) {
    std::unique_ptr<X11FocusHistory> history = X11FocusHistory::open();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->clockOffsetMs(), 0) << "a local server keeps the monotonic clock";
    ASSERT_TRUE(history->watchWindowId(programWindow_));
    EXPECT_TRUE(history->hadFocusAt(monotonicNowUs())) << "focused before it was watched";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const int64_t beforeLeaving = monotonicNowUs();
    const int64_t left = toOther();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t back = toProgram();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const struct {
        const char* what;
        int64_t at;
        bool focused;
    } probes[] = {
        {"just before the focus was taken", beforeLeaving - 5000, true},
        {"as the move away ended", left, false},
        {"while away", left + 50000, false},
        {"a little after the move back", back + 3000, true},
    };
    for (const auto& p : probes)
        EXPECT_EQ(history->hadFocusAt(p.at), p.focused) << p.what;
}

TEST_F(Focus, KeysPressedAfterTheFocusLeftNeverCount) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    for (const int delayMs : {0, 1, 15, 50, 101, 200}) {
        toProgram();
        processFor(30);
        const int64_t pressed = toOther() + int64_t(delayMs) * 1000;
        sleepUntil(pressed);
        ASSERT_TRUE(writeAll(scanner_, records(typed("4600000000008\r", pressed))));
        processFor(100);
        EXPECT_TRUE(scanned.isEmpty())
            << delayMs << " ms after the focus left: " << bridge_->lastRaw().toStdString();
    }

    // Typed while the program has the focus: every code, in order.
    toProgram();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(writeAll(scanner_, records(typed("4600000000008\r", monotonicNowUs()))));
    ASSERT_TRUE(writeAll(scanner_, records(typed("4607097291111\r", monotonicNowUs()))));
    ASSERT_TRUE(waitUntil([&] { return scanned.size() >= 2; }));
    processFor(100);
    EXPECT_EQ(scans(scanned), (QStringList{"4600000000008", "4607097291111"}));
}

// The window thread is busy for 1.5 s; meanwhile a code is scanned into the
// program, then a password is typed into the other program, then the focus
// comes back. Read late, only the code counts.
TEST_F(Focus, KeysTypedElsewhereWhileTheWindowThreadIsBusyNeverCount) {
    QSignalSpy scanned(bridge_.get(), &ScannerBridge::codeScanned);
    processFor(50);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeAll(scanner_, records(typed("4600000000008\r", monotonicNowUs())));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        toOther();
        for (char c : std::string("password\r")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            writeAll(scanner_, records(typed(std::string(1, c), monotonicNowUs())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        toProgram();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a long call on the window thread
    typist.join();
    ASSERT_TRUE(waitUntil([&] { return !scanned.isEmpty(); }));
    processFor(300);
    EXPECT_EQ(scans(scanned), QStringList{"4600000000008"});
    EXPECT_EQ(bridge_->lastRaw(), "4600000000008<CR>");

    // Back in the program, scans come again.
    ASSERT_TRUE(writeAll(scanner_, records(typed("4607097291111\r", monotonicNowUs()))));
    ASSERT_TRUE(waitUntil([&] { return scanned.size() == 2; }));
    EXPECT_EQ(scans(scanned).last(), "4607097291111");
}

} // namespace

EDO_GTEST_MAIN(scanner_focus_test) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
