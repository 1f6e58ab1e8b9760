// The end of a session (SIGTERM, SIGINT, SIGHUP) reaches the event loop as a
// call, in the order the signals came; a signal the process was started with
// ignored stays ignored; a signal the event loop does not take up within the
// grace ends the process by itself. Each case runs in a child process of its
// own, since the handlers belong to the process.
#include "platform/session/session_end.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs body in a child; the child's exit code, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Raises the signals before the event loop runs, then runs it until the
// handler has seen `expected`; the exit code says what went wrong.
int runAndRaise(const std::vector<int>& raised, const std::vector<int>& expected) {
    int argc = 1;
    char name[] = "session_end_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> seen;
    brevanta::platform::installSessionEndHandler([&](int signal) {
        seen.push_back(signal);
        if (seen.size() == expected.size())
            QCoreApplication::exit(0);
    });
    for (const int signal : raised)
        ::raise(signal);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
    if (QCoreApplication::exec() != 0)
        return 3; // the handler was not called for every signal in time
    return seen == expected ? 0 : 4;
}

} // namespace

TEST(SessionEnd, EachSignalEndsTheEventLoopTheNormalWay) {
    EXPECT_EQ(inChild([] { return runAndRaise({SIGTERM}, {SIGTERM}); }), 0);
    EXPECT_EQ(inChild([] { return runAndRaise({SIGINT}, {SIGINT}); }), 0);
    EXPECT_EQ(inChild([] { return runAndRaise({SIGHUP}, {SIGHUP}); }), 0);
    EXPECT_EQ(inChild([] { return runAndRaise({SIGTERM, SIGINT, SIGHUP}, {SIGTERM, SIGINT, SIGHUP}); }), 0);
}

TEST(SessionEnd, SignalIgnoredAtStartStaysIgnored) {
    // As under nohup: the hang-up is ignored, a termination still ends the loop.
    EXPECT_EQ(inChild([] {
                  std::signal(SIGHUP, SIG_IGN);
                  return runAndRaise({SIGHUP, SIGTERM}, {SIGTERM});
              }),
              0);
}

// The event loop is held busy when the signal comes: after the grace the
// overdue call comes on another thread, and the process ends by the signal.
TEST(SessionEnd, ASignalTheEventLoopDoesNotTakeUpEndsTheProcessAfterTheGrace) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const auto began = std::chrono::steady_clock::now();
        const int ended = inChild([&] {
            std::signal(signal, SIG_DFL); // also under nohup
            int argc = 1;
            char name[] = "session_end_test";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            brevanta::platform::installSessionEndHandler(
                [](int) { _exit(5); }, // taken up: the loop was not held
                [&](int overdue) {
                    const unsigned char byte = static_cast<unsigned char>(overdue);
                    [[maybe_unused]] const ssize_t n = ::write(told[1], &byte, 1);
                },
                std::chrono::milliseconds(300));
            QTimer::singleShot(0, [signal] {
                ::raise(signal);
                std::this_thread::sleep_for(std::chrono::seconds(20)); // stuck
            });
            QCoreApplication::exec();
            return 4;
        });
        const auto took = std::chrono::steady_clock::now() - began;
        ::close(told[1]);
        unsigned char byte = 0;
        EXPECT_EQ(::read(told[0], &byte, 1), 1);
        ::close(told[0]);
        EXPECT_EQ(byte, signal);
        EXPECT_EQ(ended, 128 + signal);
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

namespace {

// How a child ended: by a signal (which one) or with an exit code; `hung`
// when it had not ended after `bound` and was killed, which no case here
// comes near unless the guard under test is gone.
struct Ended {
    bool bySignal = false;
    int value = 0;
    bool hung = false;
};

Ended inChildBounded(const std::function<int()>& body,
                     std::chrono::seconds bound = std::chrono::seconds(30)) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    Ended ended;
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended.hung = true;
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended.bySignal = WIFSIGNALED(status);
    ended.value = ended.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
    return ended;
}

QCoreApplication* makeApp() {
    static int argc = 1;
    static char name[] = "session_end_test";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
}

// The thread that ends the process never comes back from this.
[[noreturn]] void stuckForever() {
    for (;;)
        ::pause();
}

} // namespace

// A signal the event loop took up is the loop's to end: the watch leaves the
// process alone however long the normal end then takes (saving, closing the
// database).
TEST(SessionEnd, ASignalTakenUpIsLeftToTheEventLoopPastTheGrace) {
    const Ended ended = inChildBounded([] {
        std::unique_ptr<QCoreApplication> app(makeApp());
        brevanta::platform::installSessionEndHandler(
            [](int) {
                // A slow normal end: three times the grace.
                QTimer::singleShot(std::chrono::milliseconds(1500), [] { QCoreApplication::exit(0); });
            },
            {}, std::chrono::milliseconds(500));
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        return QCoreApplication::exec();
    });
    EXPECT_FALSE(ended.hung);
    EXPECT_FALSE(ended.bySignal) << "ended by signal " << ended.value;
    EXPECT_EQ(ended.value, 0);
}

// The watch's end, in each of these shapes, is by the signal itself, so that
// whoever sent it sees the process end by it (not by an exit code that only
// looks like it):
// - the window stuck after the signal;
// - a first signal taken up, then the window stuck before a second one: the
//   second has its own grace;
// - the signal blocked in the thread that installed the handler (and so in
//   the watch thread), delivered to another thread;
// - the overdue report stuck itself, waiting for a lock the stuck window
//   holds (a log that window is writing to): the process ends all the same.
TEST(SessionEnd, TheWatchEndsTheProcessByTheSignalInEveryShape) {
    enum class Shape { Stuck, SecondSignal, BlockedInInstaller, ReportStuck };
    struct Case {
        const char* name;
        Shape shape;
        int signal;
    };
    const Case cases[] = {
        {"stuck window, SIGTERM", Shape::Stuck, SIGTERM},
        {"stuck window, SIGHUP", Shape::Stuck, SIGHUP},
        {"stuck before a second signal", Shape::SecondSignal, SIGINT},
        {"signal blocked where installed", Shape::BlockedInInstaller, SIGTERM},
        {"overdue report stuck on the window's lock", Shape::ReportStuck, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const Ended ended = inChildBounded([&] {
            ::close(told[0]);
            for (const int s : {SIGTERM, SIGINT, SIGHUP})
                std::signal(s, SIG_DFL);
            // Made before anything is blocked: the one thread that can take
            // a blocked signal.
            if (c.shape == Shape::BlockedInInstaller) {
                std::thread(stuckForever).detach();
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, c.signal);
                pthread_sigmask(SIG_BLOCK, &only, nullptr);
            }
            static std::mutex windowsLock; // what the stuck window holds
            std::unique_ptr<QCoreApplication> app(makeApp());
            brevanta::platform::installSessionEndHandler(
                [&](int signal) {
                    if (c.shape != Shape::SecondSignal || signal != SIGTERM)
                        _exit(5); // taken up: the loop was not held
                    QTimer::singleShot(0, [&] {
                        ::raise(c.signal);
                        stuckForever();
                    });
                },
                [&](int overdue) {
                    if (c.shape == Shape::ReportStuck)
                        windowsLock.lock();
                    const unsigned char byte = static_cast<unsigned char>(overdue);
                    [[maybe_unused]] const ssize_t n = ::write(told[1], &byte, 1);
                },
                std::chrono::milliseconds(300));
            QTimer::singleShot(0, [&] {
                if (c.shape == Shape::SecondSignal) {
                    ::raise(SIGTERM); // taken up by the loop
                    return;
                }
                const std::lock_guard<std::mutex> holding(windowsLock);
                if (c.shape == Shape::BlockedInInstaller)
                    ::kill(::getpid(), c.signal); // only the receiver can take it
                else
                    ::raise(c.signal);
                stuckForever();
            });
            QCoreApplication::exec();
            return 4;
        });
        ::close(told[1]);
        unsigned char byte = 0;
        const ssize_t got = ::read(told[0], &byte, 1);
        ::close(told[0]);
        EXPECT_FALSE(ended.hung);
        EXPECT_TRUE(ended.bySignal) << "exit code " << ended.value;
        EXPECT_EQ(ended.value, c.signal);
        if (c.shape == Shape::ReportStuck) {
            EXPECT_EQ(got, 0); // the report never got past the lock
        } else {
            ASSERT_EQ(got, 1);
            EXPECT_EQ(byte, c.signal);
        }
    }
}
