/*
 * Picks how the program learns whether it had the focus at a given moment. FocusHistory::create
 * tries the cases in order: no GUI application, then xcb with a working X11FocusHistory, else the
 * application state that Qt reports. The last kind fills a FocusTimeline from Qt's signal and
 * answers from it.
 */
#include "platform/input/focus_history.h"

#include <QGuiApplication>
#include <QWindow>

#include "platform/input/x11_focus_history.h"

namespace brevanta::platform {

namespace {

// Without a window system nothing has the focus and nothing is left out.
class NoWindowSystem : public FocusHistory {
public:
    using FocusHistory::FocusHistory;
    bool hadFocusAt(int64_t) override { return true; }
    const char* kind() const override { return "none"; }
};

// The application's state as the window thread sees it, dated when it sees it.
class WindowStateHistory : public FocusHistory {
public:
    explicit WindowStateHistory(QObject* parent) : FocusHistory(parent) {
        // Seeds the timeline, which would otherwise answer false until the first state change even
        // if the application is already active.
        timeline_.record(monotonicMicroseconds(),
                         QGuiApplication::applicationState() == Qt::ApplicationActive);
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            timeline_.record(monotonicMicroseconds(), state == Qt::ApplicationActive);
        });
    }
    bool hadFocusAt(int64_t monotonicUs) override { return timeline_.focusedAt(monotonicUs); }
    const char* kind() const override { return "window-state"; }
    bool datesChanges() const override { return false; }

private:
    FocusTimeline timeline_;
};

} // namespace

std::unique_ptr<FocusHistory> FocusHistory::create(QObject* parent) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::make_unique<NoWindowSystem>(parent);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (std::unique_ptr<FocusHistory> x11 = X11FocusHistory::open(parent)) {
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                // A window without a handle has no native window yet; it needs its own watchWindow
                // call once that is made.
                if (window->handle())
                    x11->watchWindow(window);
            }
            return x11;
        }
    }
    // Also reached under xcb when X11FocusHistory::open gives null.
    return std::make_unique<WindowStateHistory>(parent);
}

} // namespace brevanta::platform

#include "moc_focus_history.cpp"
