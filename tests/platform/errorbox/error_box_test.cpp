/*
 * Checks the parsing of X display names, the test for a reachable display, the choice of a Qt
 * platform list and the error box's fall back to standard error. The display tests steer the code
 * through environment variables, which belong to the whole process, so they clear or restore them
 * when done. FakeDisplays supplies listening sockets, and its use() points the variables at them
 * or at addresses where nothing answers. The error box test calls the box first without an
 * application object, then with an offscreen one.
 */
#include "platform/errorbox/display.h"
#include "platform/errorbox/error_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace brevanta::platform;

TEST(Display, ParsesDisplayNames) {
    struct Case {
        const char* value;
        bool ok;
        const char* host;
        int number;
    } cases[] = {
        {":0", true, "", 0},         {":12.1", true, "", 12},
        {"unix:3", true, "unix", 3}, {"localhost:10.0", true, "localhost", 10},
        {"", false, "", 0},          {":", false, "", 0},
        {"host", false, "", 0},      {":x", false, "", 0},
        {":1x", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        // Starts at -1 so that a parse of ":0" that never stores its number fails the comparison
        // with 0.
        int number = -1;
        EXPECT_EQ(parseX11Display(c.value, host, number), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(number, c.number) << c.value;
        }
    }
}

TEST(Display, NoDisplayWithoutVariablesOrWithADeadServer) {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_FALSE(displayReachable());
    setenv("DISPLAY", ":987", 1); // no server listens there
    EXPECT_FALSE(displayReachable());
    // DISPLAY still names the dead server, so here both kinds of display are named and neither
    // answers.
    setenv("WAYLAND_DISPLAY", "no-such-wayland-socket", 1);
    EXPECT_FALSE(displayReachable());
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
}

// A listening socket at the X server's abstract address, and a Wayland socket
// file in a private runtime folder: displays that accept a connection.
class FakeDisplays {
public:
    FakeDisplays() {
        // Gives 4000 to 4999 from the process id (12345 gives 4345), so test programs running side
        // by side seldom share a number.
        number_ = 4000 + ::getpid() % 1000;
        x11_ = listenOn("/tmp/.X11-unix/X" + std::to_string(number_), true);
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char folder[] = "/tmp/edo-wayland-XXXXXX";
        runtime_ = ::mkdtemp(folder) ? folder : "";
        wayland_ = listenOn(runtime_ + "/wayland-test", false);
    }
    // The socket file goes before the folder, because rmdir removes only an empty one. The
    // abstract X11 address has no file to remove.
    ~FakeDisplays() {
        ::close(x11_);
        ::close(wayland_);
        ::unlink((runtime_ + "/wayland-test").c_str());
        ::rmdir(runtime_.c_str());
    }
    bool ready() const { return x11_ >= 0 && wayland_ >= 0; }
    void use(bool x11, bool wayland) const {
        if (x11)
            setenv("DISPLAY", (":" + std::to_string(number_)).c_str(), 1);
        else
            setenv("DISPLAY", ":987", 1); // nobody listens there
        // XDG_RUNTIME_DIR changes only here and stays set afterwards; the test that calls use()
        // restores it.
        if (wayland) {
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            setenv("WAYLAND_DISPLAY", "wayland-test", 1);
        } else {
            unsetenv("WAYLAND_DISPLAY");
        }
    }

private:
    static int listenOn(const std::string& path, bool abstractName) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // An abstract address begins with a zero byte, which addr{} already put there, so the name
        // is copied one byte further on.
        const size_t offset = abstractName ? 1 : 0;
        std::memcpy(addr.sun_path + offset, path.data(), path.size());
        // An abstract name is exactly as long as the length says, so no closing zero is counted; a
        // file path counts one. For X4345 the part after the sun_path offset is 1 + 20 = 21 bytes.
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                (abstractName ? 0 : 1));
        // Nothing accepts the connections: a client's connect succeeds once the socket listens.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    int number_ = 0;
    int x11_ = -1;
    int wayland_ = -1;
    std::string runtime_;
};

TEST(Display, PlatformListNeedsTheDisplayOfItsPlatform) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied because later setenv calls may invalidate the pointer from getenv; after that the
    // pointer serves only as a null check.
    const std::string savedRuntime = runtime ? runtime : "";
    const FakeDisplays displays;
    ASSERT_TRUE(displays.ready());
    struct Case {
        const char* platforms;
        bool x11;
        bool wayland;
        bool canStart;
    } cases[] = {
        {"", false, false, false},
        {"", true, false, true},
        {"", false, true, true},
        {"xcb", false, false, false},
        {"xcb", false, true, false},
        {"xcb", true, false, true},
        {"wayland", true, false, false},
        {"wayland", false, true, true},
        {"wayland-egl;xcb", true, false, true},
        {"wayland-egl;xcb", false, false, false},
        {"offscreen", false, false, true},
        {"vnc:size=800x600", false, false, true},
        {"xcb;offscreen", false, false, true},
        {";", false, false, false},
    };
    // One entry that can start is enough: "wayland-egl;xcb" passes with X11 alone, and
    // "xcb;offscreen" passes with no display. An empty list passes with either display.
    for (const Case& c : cases) {
        displays.use(c.x11, c.wayland);
        EXPECT_EQ(qpaPlatformCanStart(c.platforms), c.canStart)
            << "\"" << c.platforms << "\" x11=" << c.x11 << " wayland=" << c.wayland;
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (runtime)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// Without a person-facing display the box is the text on standard error and
// the call returns at once.
TEST(ErrorBox, OffscreenWritesStandardErrorAndReturns) {
    testing::internal::CaptureStderr();
    showErrorBox(QStringLiteral("«Улмар ЭДО» — ошибка запуска"), QStringLiteral("Текст ошибки"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "«Улмар ЭДО» — ошибка запуска: Текст ошибки\n");

    // Qt reads this when the application is constructed, so it must be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so both are locals that outlive it.
    int argc = 1;
    char name[] = "error_box_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    EXPECT_FALSE(canShowWindows());
    testing::internal::CaptureStderr();
    showErrorBox(QStringLiteral("Заголовок"), QStringLiteral("Строка"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Заголовок: Строка\n");
}
