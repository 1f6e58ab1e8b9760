// The keyboards of a private X server through the X Input extension: keys
// typed into it through the XTEST extension, by the display's own XTEST
// keyboard and by the XTEST keyboard of a second master keyboard made here,
// come with the device that sent them and the server's time of the window's
// own event for each; where there is no display or no X Input 2 there is no
// source and nothing breaks.
#include "platform/input/xinput2_keyboard.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/input.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/input/focus_timeline.h"
#include "tests/platform/input/xtest_keyboards.h"

using namespace brevanta::platform;
using namespace brevanta::platform::testing;

namespace {

// An X server of this test's own on a display number it picks itself
// (-displayfd), so that parallel runs never meet; DISPLAY names it while it runs.
class PrivateX {
public:
    explicit PrivateX(const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten",
                                             "tcp",  "-screen",    "0",        "640x480x24"};
            for (const std::string& a : extra)
                argv.push_back(a.c_str());
            argv.push_back(nullptr);
            ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return;
        display_ = ":" + number;
        if (const char* before = std::getenv("DISPLAY"))
            before_ = before;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~PrivateX() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (before_)
            ::setenv("DISPLAY", before_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    bool running() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::optional<std::string> before_;
};

// The program's window as the window system sees it: a window of a
// connection of its own with the keyboard focus, whose core key events
// carry the server's time.
class Window {
public:
    Window() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 300, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(c_, window_);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~Window() { xcb_disconnect(c_); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    xcb_connection_t* connection() const { return c_; }
    uint32_t id() const { return window_; }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    struct Event {
        uint8_t keycode = 0;
        uint32_t time = 0;
        bool press = false;
    };
    // The next key event of the window; nothing within 5 s.
    std::optional<Event> next() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const uint8_t type = e->response_type & 0x7f;
            std::optional<Event> out;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                out = Event{k->detail, k->time, type == XCB_KEY_PRESS};
            }
            std::free(e);
            if (out)
                return out;
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* c_;
    uint32_t window_ = 0;
};

struct Down {
    KeyDown key;
    QString device;
    int deviceId = 0;
    uint32_t serverTime = 0;
};

class XInput2 : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        x_ = std::make_unique<PrivateX>();
        ASSERT_TRUE(x_->running()) << "no X server could be started";
        window_ = std::make_unique<Window>();
        typist_ = std::make_unique<XTestTypist>();
        ASSERT_TRUE(typist_->ok());
        keyboards_ = XInput2Keyboards::open();
        ASSERT_TRUE(keyboards_) << "Xvfb offers X Input 2";
        keyboards_->onKeyDown = [this](const KeyDown& key, const XInputKeyboard& device,
                                       uint32_t serverTime) {
            downs_.push_back({key, device.id, device.deviceId, serverTime});
        };
        keyboards_->onKey = [this](const XInputKey& key) { keys_.push_back(key); };
        xtest_ = byName("Virtual core XTEST keyboard");
        ASSERT_NE(xtest_, 0);
    }
    void TearDown() override {
        keyboards_.reset();
        typist_.reset();
        window_.reset();
        x_.reset();
    }

    int byName(const QString& name) const {
        for (const XInputKeyboard& k : keyboards_->keyboards()) {
            if (k.name == name)
                return k.deviceId;
        }
        return 0;
    }

    std::unique_ptr<PrivateX> x_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<XTestTypist> typist_;
    std::unique_ptr<XInput2Keyboards> keyboards_;
    std::vector<Down> downs_;
    std::vector<XInputKey> keys_;
    int xtest_ = 0;
};

TEST(XInput2Keyboards, NoSourceWithoutADisplayOrWithoutTheExtensionsEvents) {
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before ? before : "";
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(XInput2Keyboards::open()) << "no DISPLAY";
    ::setenv("DISPLAY", ":65000", 1);
    EXPECT_FALSE(XInput2Keyboards::open()) << "a display nobody serves";
    if (before)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb cannot leave X Input out, but it can leave out the generic events
    // that carry everything of its version 2.
    PrivateX x({"-extension", "Generic Event Extension"});
    ASSERT_TRUE(x.running());
    EXPECT_FALSE(XInput2Keyboards::open()) << "a server without generic events";
}

TEST_F(XInput2, ListsTheSlaveKeyboardsOnly) {
    QStringList names, ids;
    for (const XInputKeyboard& k : keyboards_->keyboards()) {
        names << k.name;
        ids << k.id;
        EXPECT_TRUE(k.node.isEmpty()) << "Xvfb's keyboards are virtual: " << k.name.toStdString();
        EXPECT_EQ(keyboards_->keyboard(k.deviceId), &k);
    }
    EXPECT_EQ(names, (QStringList{"Virtual core XTEST keyboard", "Xvfb keyboard"}))
        << "no master, no pointer";
    EXPECT_EQ(ids, (QStringList{"xinput/Virtual core XTEST keyboard", "xinput/Xvfb keyboard"}));
    EXPECT_FALSE(keyboards_->keyboard(3)) << "the master keyboard is not one of them";
    EXPECT_FALSE(keyboards_->readsNode(QString())) << "no keyboard is read from a node";
}

// Each key reaches the window as its own event, with the server's time; the
// source has the same key from the XTEST keyboard with the same time, and
// names that device for the window's event, press and release alike.
TEST_F(XInput2, EachKeyComesWithItsDeviceAndTheTimeOfTheWindowsOwnEvent) {
    struct Case {
        const char* what;
        std::vector<uint8_t> keycodes; // tapped in order; a held key is pressed first and released last
        bool holdFirst;
        uint16_t make;
        bool extended, shift;
    } cases[] = {
        {"digit 4", {13}, false, 0x05, false, false},      {"Enter", {36}, false, 0x1C, false, false},
        {"keypad Enter", {104}, false, 0x1C, true, false}, {"Shift+A", {50, 38}, true, 0x1E, false, true},
        {"F8", {74}, false, 0x42, false, false},
    };
    for (const Case& c : cases) {
        downs_.clear();
        keys_.clear();
        const int64_t beforeUs = monotonicMicroseconds();
        if (c.holdFirst)
            typist_->key(c.keycodes[0], true);
        typist_->tap(c.keycodes.back());
        if (c.holdFirst)
            typist_->key(c.keycodes[0], false);
        const int64_t afterUs = monotonicMicroseconds();
        // The window's own events, in order.
        std::vector<Window::Event> events;
        for (size_t i = 0; i < 2 * c.keycodes.size(); ++i) {
            const std::optional<Window::Event> e = window_->next();
            ASSERT_TRUE(e) << c.what;
            events.push_back(*e);
        }
        keyboards_->drain();
        ASSERT_EQ(keys_.size(), events.size()) << c.what;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(keys_[i].deviceId, xtest_) << c.what;
            EXPECT_EQ(keys_[i].keycode, events[i].keycode) << c.what;
            EXPECT_EQ(keys_[i].serverTime, events[i].time)
                << c.what << ": the server's time of the window's event";
            EXPECT_EQ(keys_[i].press, events[i].press) << c.what;
            EXPECT_EQ(keyboards_->deviceOf(events[i].keycode, events[i].time, events[i].press), xtest_)
                << c.what;
        }
        // One key-down for each key pressed, the held modifier's first.
        ASSERT_EQ(downs_.size(), c.keycodes.size()) << c.what;
        const Down& d = downs_.back();
        EXPECT_EQ(d.key.make.code, c.make) << c.what;
        EXPECT_EQ(d.key.make.extended, c.extended) << c.what;
        EXPECT_EQ(d.key.shift, c.shift) << c.what;
        EXPECT_EQ(d.device, "xinput/Virtual core XTEST keyboard") << c.what;
        EXPECT_EQ(d.deviceId, xtest_) << c.what;
        EXPECT_EQ(d.serverTime, events[c.holdFirst ? 1 : 0].time) << c.what;
        // The server's time on the monotonic clock: a local server keeps that clock.
        EXPECT_EQ(keyboards_->clock().offsetMs(), 0);
        EXPECT_GE(d.key.timeUs, beforeUs - 1000) << c.what;
        EXPECT_LE(d.key.timeUs, afterUs) << c.what;
    }
    EXPECT_EQ(keyboards_->deviceOf(13, 1, true), 0) << "a time no key has";
}

// A second master keyboard comes with an XTEST keyboard of its own: its keys
// are told from the first one's, and the window's events of both are matched
// to their devices by time, also for the same key. When the master goes, so
// does its keyboard.
TEST_F(XInput2, ASecondKeyboardIsToldApart) {
    int changes = 0;
    keyboards_->onKeyboardsChanged = [&] { ++changes; };
    ASSERT_TRUE(addMaster(typist_->connection(), "second"));
    keyboards_->drain();
    EXPECT_GE(changes, 1);
    const int second = byName("second XTEST keyboard");
    ASSERT_NE(second, 0) << "the new master's XTEST keyboard is listed";
    EXPECT_EQ(keyboards_->keyboard(second)->id, "xinput/second XTEST keyboard");
    const int secondPointer = deviceNamed(typist_->connection(), "second pointer");
    const int secondMaster = deviceNamed(typist_->connection(), "second keyboard");
    ASSERT_NE(secondPointer, 0);
    ASSERT_NE(secondMaster, 0);
    // The new master keyboard's own focus goes to the window too.
    xcb_input_xi_set_focus(window_->connection(), window_->id(), XCB_CURRENT_TIME,
                           xcb_input_device_id_t(secondMaster));
    window_->sync();

    XTestTypist other;
    ASSERT_TRUE(other.ok());
    other.useMaster(secondPointer);
    // Interleaved: 1 from the first, 1 from the second, 2 from the second, 2 from the first.
    const struct {
        XTestTypist* who;
        uint8_t keycode;
        int device;
    } typed[] = {
        {typist_.get(), 10, xtest_}, {&other, 10, second}, {&other, 11, second}, {typist_.get(), 11, xtest_}};
    for (const auto& t : typed) {
        t.who->tap(t.keycode);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // the server dates keys in whole ms
    }
    std::vector<Window::Event> events;
    for (size_t i = 0; i < 2 * std::size(typed); ++i) {
        const std::optional<Window::Event> e = window_->next();
        ASSERT_TRUE(e);
        events.push_back(*e);
    }
    keyboards_->drain();
    ASSERT_EQ(downs_.size(), std::size(typed));
    for (size_t i = 0; i < std::size(typed); ++i) {
        EXPECT_EQ(downs_[i].deviceId, typed[i].device) << i;
        EXPECT_EQ(downs_[i].key.make.code, typed[i].keycode - 8) << i;
        const Window::Event& press = events[2 * i];
        ASSERT_TRUE(press.press);
        EXPECT_EQ(keyboards_->deviceOf(press.keycode, press.time, true), typed[i].device) << i;
        const Window::Event& release = events[2 * i + 1];
        EXPECT_EQ(keyboards_->deviceOf(release.keycode, release.time, false), typed[i].device) << i;
    }

    // The same key from both in one millisecond: the window's event cannot be
    // told by its time, and no device is named for it.
    bool sameMillisecond = false;
    for (int attempt = 0; attempt < 50 && !sameMillisecond; ++attempt) {
        keys_.clear();
        typist_->key(12, true);
        other.key(12, true);
        typist_->key(12, false);
        other.key(12, false);
        keyboards_->drain();
        ASSERT_EQ(keys_.size(), 4u);
        sameMillisecond = keys_[0].serverTime == keys_[1].serverTime;
        if (sameMillisecond)
            EXPECT_EQ(keyboards_->deviceOf(12, keys_[0].serverTime, true), 0);
        else
            EXPECT_EQ(keyboards_->deviceOf(12, keys_[1].serverTime, true), second);
    }
    EXPECT_TRUE(sameMillisecond) << "two presses of 50 pairs fell into one millisecond";

    changes = 0;
    ASSERT_TRUE(removeMaster(typist_->connection(), secondPointer));
    keyboards_->drain();
    EXPECT_GE(changes, 1);
    EXPECT_EQ(byName("second XTEST keyboard"), 0) << "gone with its master";
}

// The notifier reads on its own while the event loop runs.
TEST_F(XInput2, ReadsWhenTheEventLoopRuns) {
    typist_->tap(13);
    for (int i = 0; i < 500 && downs_.empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(downs_.size(), 1u);
    EXPECT_EQ(downs_[0].key.make.code, 0x05);
}

// Only keys that may be the program's own are kept to name the device of
// its window's key events: the owner says which moments those are. Keys of
// other moments are still reported, and nothing of them is kept.
TEST_F(XInput2, KeepsOnlyKeysThatMayBeTheProgramsOwn) {
    bool own = false;
    keyboards_->mayBeOwn = [&](int64_t) { return own; };
    typist_->tap(13);
    ASSERT_TRUE(window_->next());
    ASSERT_TRUE(window_->next());
    keyboards_->drain();
    EXPECT_EQ(downs_.size(), 1u) << "reported all the same";
    EXPECT_EQ(keyboards_->keptKeys(), 0u);
    EXPECT_EQ(keyboards_->deviceOf(13, keys_.at(0).serverTime, true), 0);
    own = true;
    typist_->tap(14);
    const std::optional<Window::Event> press = window_->next();
    ASSERT_TRUE(press);
    ASSERT_TRUE(window_->next());
    keyboards_->drain();
    EXPECT_EQ(keyboards_->keptKeys(), 2u) << "the press and the release";
    EXPECT_EQ(keyboards_->deviceOf(press->keycode, press->time, true), xtest_);
}

} // namespace

EDO_GTEST_MAIN(xinput2_keyboard_test) {
    QCoreApplication app(argc, argv); // the source's notifier needs it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
