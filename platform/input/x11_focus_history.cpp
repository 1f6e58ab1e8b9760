#include "platform/input/x11_focus_history.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace brevanta::platform {

namespace {

// The X Input extension, version 2: the two requests and the two events used
// here, sent through xcb's interface for extensions.
xcb_extension_t xinputExtension = {"XInputExtension", 0};
constexpr uint8_t kXiSelectEvents = 46;
constexpr uint8_t kXiQueryVersion = 47;
constexpr uint16_t kXiFocusIn = 9;
constexpr uint16_t kXiFocusOut = 10;
constexpr uint16_t kXiAllMasterDevices = 1;
constexpr uint8_t kNotifyInferior = 2; // the focus moved into a child window: still the program's

// The server dates a change in whole milliseconds, cut down: a gain counts
// from a little later, so that a key of the same millisecond before it is
// not taken for one typed into the program. A loss needs no margin.
constexpr int64_t kGainMarginUs = 2000;

struct XiQueryVersionRequest {
    uint8_t majorOpcode = 0, minorOpcode = 0;
    uint16_t length = 0;
    uint16_t majorVersion = 2, minorVersion = 0;
};
static_assert(sizeof(XiQueryVersionRequest) == 8);

struct XiQueryVersionReply {
    uint8_t responseType, pad0;
    uint16_t sequence;
    uint32_t length;
    uint16_t majorVersion, minorVersion;
};

struct XiSelectEventsRequest {
    uint8_t majorOpcode = 0, minorOpcode = 0;
    uint16_t length = 0;
    uint32_t window = 0;
    uint16_t maskCount = 1;
    uint16_t pad = 0;
    uint16_t deviceId = kXiAllMasterDevices;
    uint16_t maskWords = 1;
    uint32_t mask = (1u << kXiFocusIn) | (1u << kXiFocusOut);
};
static_assert(sizeof(XiSelectEventsRequest) == 20);

// The first 32 bytes of a focus event: all this code reads of it (xcb puts
// a counter of its own after them).
struct XiFocusEvent {
    uint8_t responseType, extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType, deviceId;
    uint32_t time;
    uint16_t sourceId;
    uint8_t mode, detail;
    uint32_t root, event, child;
};
static_assert(sizeof(XiFocusEvent) == 32);

// Sends one request of the extension; the body begins with the 4-byte
// header, which xcb fills in.
unsigned sendXi(xcb_connection_t* c, uint8_t opcode, void* body, size_t size, bool hasReply) {
    xcb_protocol_request_t request{};
    request.count = 1;
    request.ext = &xinputExtension;
    request.opcode = opcode;
    request.isvoid = hasReply ? 0 : 1;
    iovec parts[3] = {}; // xcb writes its own parts in front of the body
    parts[2].iov_base = body;
    parts[2].iov_len = size;
    return xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
}

} // namespace

std::unique_ptr<X11FocusHistory> X11FocusHistory::open(QObject* parent) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection)
        return nullptr;
    std::unique_ptr<X11FocusHistory> history(new X11FocusHistory(connection, parent));
    if (!history->start())
        return nullptr;
    return history;
}

X11FocusHistory::X11FocusHistory(xcb_connection_t* connection, QObject* parent)
    : FocusHistory(parent), connection_(connection) {}

X11FocusHistory::~X11FocusHistory() {
    delete notifier_; // before the socket it watches goes
    xcb_disconnect(connection_);
}

bool X11FocusHistory::start() {
    if (xcb_connection_has_error(connection_))
        return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xinputExtension);
    if (!extension || !extension->present)
        return false;
    xinputOpcode_ = extension->major_opcode;
    XiQueryVersionRequest query;
    xcb_generic_error_t* error = nullptr;
    auto* version = static_cast<XiQueryVersionReply*>(xcb_wait_for_reply(
        connection_, sendXi(connection_, kXiQueryVersion, &query, sizeof query, true), &error));
    const bool two = version && version->majorVersion >= 2;
    std::free(version);
    std::free(error);
    if (!two)
        return false;

    // The server's clock against ours, before any event is selected here.
    const std::optional<XServerClock> clock = XServerClock::measure(connection_);
    if (!clock)
        return false;
    clock_ = *clock;

    const int64_t now = monotonicMicroseconds();
    timeline_.record(now, false);
    confirmedUntilUs_ = now;
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(false); });
    return true;
}

void X11FocusHistory::readEvents(bool sync) {
    if (xcb_connection_has_error(connection_)) {
        notifier_->setEnabled(false);
        return;
    }
    if (sync) {
        // Every event the server made before it answers comes before the answer.
        const int64_t asked = monotonicMicroseconds();
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        if (!xcb_connection_has_error(connection_))
            confirmedUntilUs_ = asked;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handleEvent(event);
        std::free(event);
    }
}

void X11FocusHistory::handleEvent(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return;
    XiFocusEvent focus;
    std::memcpy(&focus, event, sizeof focus);
    if (focus.extension != xinputOpcode_ || (focus.eventType != kXiFocusIn && focus.eventType != kXiFocusOut))
        return;
    const auto window = focused_.find(focus.event);
    if (window == focused_.end())
        return;
    *window = focus.eventType == kXiFocusIn || focus.detail == kNotifyInferior;
    const bool any = std::any_of(focused_.cbegin(), focused_.cend(), [](bool f) { return f; });
    timeline_.record(clock_.toMonotonicUs(focus.time) + (any ? kGainMarginUs : 0), any);
}

bool X11FocusHistory::hadFocusAt(int64_t monotonicUs) {
    if (monotonicUs >= confirmedUntilUs_)
        readEvents(true);
    return timeline_.focusedAt(monotonicUs);
}

void X11FocusHistory::watchWindow(QWindow* window) {
    if (!window || !window->handle())
        return;
    // The window was just made on the window thread's own connection, whose
    // request may not have reached the server yet: one round trip there
    // first, so that the server knows the window when it is watched here.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* own = x11->connection();
        std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    }
    watchWindowId(uint32_t(window->winId()));
}

bool X11FocusHistory::watchWindowId(uint32_t window) {
    if (focused_.contains(window))
        return true;
    XiSelectEventsRequest select;
    select.window = window;
    const xcb_void_cookie_t cookie{sendXi(connection_, kXiSelectEvents, &select, sizeof select, false)};
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        return false; // no such window
    }
    focused_.insert(window, false);
    // A window that holds the focus already counts from now on.
    xcb_get_input_focus_reply_t* current =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    readEvents(false);
    if (current && current->focus == window && !focused_.value(window)) {
        focused_[window] = true;
        timeline_.record(monotonicMicroseconds(), true);
    }
    std::free(current);
    return true;
}

} // namespace brevanta::platform

#include "moc_x11_focus_history.cpp"
