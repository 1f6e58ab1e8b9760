#pragma once
// Whether a window of this program had the keyboard focus at the moment a
// key was pressed. The input devices report every key of the session, also
// those typed into other programs; only keys pressed while the program had
// the focus count, as with the window system's own keyboard input. The
// moment is the key record's own time, and the focus changes are dated as
// closely as the window system allows, so that keys read late (a busy
// window thread) are still judged by when they were pressed.
#include <QObject>

#include <cstdint>
#include <memory>

#include "platform/input/focus_timeline.h"

class QWindow;

namespace brevanta::platform {

class FocusHistory : public QObject {
    Q_OBJECT

public:
    // Under X11 the server's own time of every focus change of the
    // program's windows, read on a connection of its own; on other window
    // systems the time the window thread learns of a change; without a
    // window system (no QGuiApplication) every moment counts as focused.
    static std::unique_ptr<FocusHistory> create(QObject* parent = nullptr);

    explicit FocusHistory(QObject* parent = nullptr) : QObject(parent) {}

    // A moment in microseconds of CLOCK_MONOTONIC.
    virtual bool hadFocusAt(int64_t monotonicUs) = 0;
    // A top-level window of the program whose native window was just made.
    virtual void watchWindow(QWindow* window) { (void)window; }
    // "x11", "window-state" or "none": which of the above is in use.
    virtual const char* kind() const = 0;
    // Whether a change is dated when it happened. Where it is dated only when
    // the window thread learns of it, a key read late may have been typed
    // after the focus left: such a key is told only by the window system's
    // own key event for it, which comes only to a focused window.
    virtual bool datesChanges() const { return true; }
};

} // namespace brevanta::platform
