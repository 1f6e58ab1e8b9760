#include "platform/session/session_end.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace brevanta::platform {

namespace {

// The handler only writes the signal's number into two pipes (the one thing
// a signal handler may safely do): the event loop reads one, the watch
// thread the other.
int endPipe[2] = {-1, -1};
int watchPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(endPipe[1], &byte, 1);
    written = ::write(watchPipe[1], &byte, 1);
    errno = saved;
}

// How many signals the event loop has taken up; never destroyed, as the
// watch thread outlives main().
struct Answered {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

Answered& answered() {
    static auto* state = new Answered;
    return *state;
}

// Calls onOverdue on a thread of its own and waits for it at most
// kOverdueReportLimit: a report that is stuck itself (a log on a file system
// that no longer answers, or a lock its stuck writer holds) never keeps the
// process from ending.
void reportWithin(const std::function<void(int signal)>& onOverdue, int signal) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    const auto done = std::make_shared<Done>();
    try {
        std::thread([onOverdue, signal, done] {
            onOverdue(signal);
            {
                const std::lock_guard<std::mutex> lock(done->mutex);
                done->done = true;
            }
            done->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return; // no thread to spare: the process ends without the report
    }
    std::unique_lock<std::mutex> lock(done->mutex);
    done->changed.wait_for(lock, kOverdueReportLimit, [&] { return done->done; });
}

// Waits for each signal and gives the event loop `grace` to take it up;
// when it does not, the process ends by the signal after onOverdue.
void watch(const std::function<void(int signal)>& onOverdue, std::chrono::milliseconds grace) {
    std::uint64_t seen = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(watchPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return;
        ++seen;
        Answered& state = answered();
        std::unique_lock<std::mutex> lock(state.mutex);
        if (state.changed.wait_for(lock, grace, [&] { return state.count >= seen; }))
            continue;
        lock.unlock();
        const int signal = byte;
        if (onOverdue)
            reportWithin(onOverdue, signal);
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
}

} // namespace

void installSessionEndHandler(std::function<void(int signal)> onEnd,
                              std::function<void(int signal)> onOverdue, std::chrono::milliseconds grace) {
    if (endPipe[0] >= 0 || ::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (::pipe2(watchPipe, O_CLOEXEC) == 0) {
        // The watch thread blocks on its pipe; the handler never does.
        ::fcntl(watchPipe[1], F_SETFL, ::fcntl(watchPipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(watch, std::move(onOverdue), grace).detach();
    }
    auto* notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onEnd = std::move(onEnd)] {
        unsigned char byte = 0;
        while (::read(endPipe[0], &byte, 1) == 1) {
            {
                Answered& state = answered();
                std::lock_guard<std::mutex> lock(state.mutex);
                ++state.count;
            }
            answered().changed.notify_all();
            onEnd(byte);
        }
    });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace brevanta::platform
