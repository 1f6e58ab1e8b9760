// The end of a session (SIGTERM, SIGINT, SIGHUP) reaches the event loop as a
// call, in the order the signals came; a signal the process was started with
// ignored stays ignored. Each case runs in a child process of its own, since
// the handlers belong to the process.
#include "platform/session/session_end.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>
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
