#include "platform/errorbox/display.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brevanta::platform {

namespace {

// The connection that proved a local X server, open until
// releaseDisplayProbe(), and the server's socket; -1 when none is held.
int heldX11Probe = -1;
std::string heldX11Socket;

// The held connection answers for its server while the server keeps it.
bool heldProbeAnswersFor(const std::string& socketPath) {
    if (heldX11Probe < 0 || heldX11Socket != socketPath)
        return false;
    pollfd hangUp{heldX11Probe, POLLRDHUP, 0};
    return ::poll(&hangUp, 1, 0) == 0;
}

// A connected socket, or -1. abstractName: the Linux abstract socket
// namespace (leading zero byte).
int connectUnixSocket(const std::string& path, bool abstractName) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t offset = abstractName ? 1 : 0;
    if (path.size() + offset >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                 (abstractName ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool unixSocketAccepts(const std::string& path, bool abstractName) {
    const int fd = connectUnixSocket(path, abstractName);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

} // namespace

bool parseX11Display(const std::string& display, std::string& host, int& number) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return false;
    host = display.substr(0, colon);
    number = 0;
    std::size_t i = colon + 1;
    bool digits = false;
    for (; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i) {
        number = number * 10 + (display[i] - '0');
        digits = true;
        if (number > 65535)
            return false;
    }
    return digits && (i == display.size() || display[i] == '.');
}

bool displayReachable() {
    return waylandDisplayReachable() || x11DisplayReachable();
}

bool waylandDisplayReachable() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || wayland[0] == '\0')
        return false;
    std::string path = wayland;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        path = std::string(runtime ? runtime : "") + "/" + path;
    }
    return unixSocketAccepts(path, false);
}

bool qpaPlatformCanStart(const std::string& platforms) {
    if (platforms.empty())
        return displayReachable();
    std::size_t start = 0;
    while (start <= platforms.size()) {
        std::size_t end = platforms.find(';', start);
        if (end == std::string::npos)
            end = platforms.size();
        const std::string entry = platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (x11DisplayReachable())
                return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (waylandDisplayReachable())
                return true;
        } else if (!name.empty()) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool x11DisplayReachable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] == '\0')
        return false;
    std::string host;
    int number = 0;
    if (!parseX11Display(display, host, number))
        return false;
    if (!host.empty() && host != "unix")
        return true;
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
    if (heldProbeAnswersFor(socketPath))
        return true;
    // Not closed here: an X server with no other client resets itself when
    // a client hangs up, and a connection that comes during the reset is
    // refused. The probe is let go once the program's own connection exists.
    int fd = connectUnixSocket(socketPath, false);
    if (fd < 0)
        fd = connectUnixSocket(socketPath, true);
    if (fd < 0)
        return false;
    releaseDisplayProbe();
    heldX11Probe = fd;
    heldX11Socket = socketPath;
    return true;
}

void releaseDisplayProbe() {
    if (heldX11Probe >= 0)
        ::close(heldX11Probe);
    heldX11Probe = -1;
    heldX11Socket.clear();
}

} // namespace brevanta::platform
