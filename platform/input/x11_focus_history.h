#pragma once
// The focus history under X11. A connection of its own asks the server for
// the focus events of the program's windows through the X Input extension
// (version 2), whose events carry the server's time of the change; the
// server's clock is the same monotonic clock as the input devices' on a
// local display (measured once at the start, and an offset is taken when
// it is not). Before a key newer than what has been read is judged, one
// round trip to the server brings every change up to that moment, so a
// change that happened while the window thread was busy is dated when it
// happened, not when the thread got to it.
#include <QHash>

#include <memory>
#include <xcb/xcb.h>

#include "platform/input/focus_history.h"
#include "platform/input/xinput2_server_clock.h"

class QSocketNotifier;

namespace brevanta::platform {

class X11FocusHistory : public FocusHistory {
    Q_OBJECT

public:
    // Connects to the display of $DISPLAY; null when it cannot be reached
    // or offers no X Input 2.
    static std::unique_ptr<X11FocusHistory> open(QObject* parent = nullptr);
    ~X11FocusHistory() override;

    bool hadFocusAt(int64_t monotonicUs) override;
    void watchWindow(QWindow* window) override;
    const char* kind() const override { return "x11"; }

    // Watches a native window by its id (tests watch windows of their own).
    bool watchWindowId(uint32_t window);
    // The server's milliseconds minus the monotonic clock's (0 on a local display).
    int64_t clockOffsetMs() const { return clock_.offsetMs(); }

private:
    X11FocusHistory(xcb_connection_t* connection, QObject* parent);
    bool start();
    // Reads every event that has come; with a round trip first when sync is set.
    void readEvents(bool sync);
    void handleEvent(const xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    uint8_t xinputOpcode_ = 0;
    XServerClock clock_;
    int64_t confirmedUntilUs_ = 0;  // every change before this moment has been read
    QHash<uint32_t, bool> focused_; // watched windows and whether each holds the focus
    FocusTimeline timeline_;
};

} // namespace brevanta::platform
