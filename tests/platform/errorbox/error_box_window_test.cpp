// With a real X display (a private Xvfb), the error box is a modal window
// with the caption as its title, and the call returns once it is closed.
#include "platform/errorbox/display.h"
#include "platform/errorbox/error_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevanta::platform;

namespace {

// A private Xvfb on a free display number. Several tests may start one at
// the same moment: the server that owns the lock file /tmp/.X<n>-lock is the
// one we started only when that file names our child's pid.
class Xvfb {
public:
    Xvfb() {
        for (int n = 100 + getpid() % 400, tries = 0; tries < 40 && pid_ < 0; ++n, ++tries) {
            const std::string name = ":" + std::to_string(n);
            const pid_t child = fork();
            if (child == 0) {
                const int devnull = ::open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            bool reaped = false;
            for (int wait = 0; wait < 100; ++wait) { // up to 5 s
                usleep(50 * 1000);
                if (waitpid(child, nullptr, WNOHANG) == child) {
                    reaped = true; // display taken by someone else
                    break;
                }
                if (lockOwner(n) == child && socketReady(n)) {
                    pid_ = child;
                    display_ = name;
                    break;
                }
            }
            // A reaped child's number may already be another process's.
            if (pid_ < 0 && !reaped) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    static pid_t lockOwner(int n) {
        std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
        long pid = 0;
        return (in >> pid) ? static_cast<pid_t>(pid) : -1;
    }
    static bool socketReady(int n) {
        setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        return displayReachable();
    }

    pid_t pid_ = -1;
    std::string display_;
};

} // namespace

TEST(ErrorBoxWindow, ModalWindowUntilClosed) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    alarm(60); // a stuck display ends the test instead of hanging it
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "no Xvfb could be started";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    EXPECT_TRUE(displayReachable());

    {
        int argc = 1;
        char name[] = "error_box_window_test";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        EXPECT_TRUE(canShowWindows());

        QString title;
        Qt::WindowModality modality = Qt::NonModal;
        QImage picture;
        int ticks = 0;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ++ticks;
            for (QWindow* w : QGuiApplication::topLevelWindows()) {
                if (!w->isVisible() || !w->isExposed())
                    continue;
                if (ticks < 5)
                    return; // let it paint first
                title = w->title();
                modality = w->modality();
                if (auto* quick = qobject_cast<QQuickWindow*>(w))
                    picture = quick->grabWindow();
                w->close();
                poll.stop();
                return;
            }
            if (ticks > 100) // 10 s: give up rather than hang
                for (QWindow* w : QGuiApplication::topLevelWindows())
                    w->close();
        });
        poll.start();
        testing::internal::CaptureStderr();
        showErrorBox(QStringLiteral("«Улмар ЭДО» — ошибка запуска"),
                     QStringLiteral("Клиент ЭДО не запустился: тест."));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("«Улмар ЭДО» — ошибка запуска: Клиент ЭДО не запустился: тест.\n"),
                  std::string::npos);
        EXPECT_EQ(title, QStringLiteral("«Улмар ЭДО» — ошибка запуска"));
        EXPECT_EQ(modality, Qt::ApplicationModal);
        ASSERT_FALSE(picture.isNull());
        EXPECT_GE(picture.width(), 360);
    }
    alarm(0);
}
