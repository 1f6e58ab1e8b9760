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
