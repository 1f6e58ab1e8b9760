#include "tests/standins/edolite/loopback_server.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace edo::testing {

namespace {

// The port of a socket address of either family; -1 for another family.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The descriptor of this process's TCP connection between the two ports, -1
// when there is none. Other threads open and close descriptors meanwhile:
// the calls below only read, and a number that is reused in between names a
// socket whose ports do not match.
int connectionSocket(int localPort, int remotePort) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder))
            continue;
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t localSize = sizeof local;
        socklen_t remoteSize = sizeof remote;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            portOf(local) == localPort &&
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
            portOf(remote) == remotePort) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

} // namespace

int serveOnLoopback(httplib::Server& server, std::thread& thread) {
    if (!server.is_valid())
        return 0;
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 0;
    thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() only ends a loop that has started: wait for it, so that a
    // stand-in destroyed before any request still shuts down.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return port;
}

bool resetConnection(int localPort, int remotePort) {
    const int fd = connectionSocket(localPort, remotePort);
    if (fd < 0)
        return false;
    // What was written is sent and acknowledged first: a reset throws away
    // whatever still waits in the send queue.
    for (int i = 0; i < 200; ++i) {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Disconnecting a connected TCP socket sends an RST and leaves the
    // descriptor open (a close with a zero linger would take it from the
    // library, which closes it later).
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    return ::connect(fd, &unspecified, sizeof unspecified) == 0;
}

} // namespace edo::testing
