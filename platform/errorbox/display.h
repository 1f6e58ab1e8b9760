#pragma once
// Whether a graphical display can be reached, judged from the environment
// before any Qt object exists (WAYLAND_DISPLAY, DISPLAY).
#include <string>

namespace brevanta::platform {

// True when a Wayland socket or a local X server socket accepts a
// connection, or when DISPLAY names a remote host (not probed).
bool displayReachable();
// Each half of it: the Wayland socket of WAYLAND_DISPLAY; the X server of DISPLAY.
bool waylandDisplayReachable();
bool x11DisplayReachable();
// The connection that proved a local X server is kept open until this call:
// hung up while the server has no other client, it would make the server
// reset itself (as Xvfb under xvfb-run does), and the program's own
// connection, made a moment later, would meet the reset. Call once that
// connection exists (after the Qt application object is made).
void releaseDisplayProbe();

// Whether Qt can start one of the platforms of a QPA platform list (as in
// QT_QPA_PLATFORM: names separated by ';', each optionally followed by
// ':' and its options). "xcb" needs an X server, "wayland" and its variants a
// Wayland socket; any other platform (offscreen, vnc, ...) needs no display.
// An empty list stands for Qt's default, a desktop display of either kind.
bool qpaPlatformCanStart(const std::string& platforms);

// Parses a DISPLAY value: the host part (may be empty or "unix") and the
// display number; false when the value is not of the form [host]:N[.S].
bool parseX11Display(const std::string& display, std::string& host, int& number);

} // namespace brevanta::platform
