#pragma once
// Whether a graphical display can be reached, judged from the environment
// before any Qt object exists (WAYLAND_DISPLAY, DISPLAY).
#include <string>

namespace brevanta::platform {

// True when a Wayland socket or a local X server socket accepts a
// connection, or when DISPLAY names a remote host (not probed).
bool displayReachable();

// Parses a DISPLAY value: the host part (may be empty or "unix") and the
// display number; false when the value is not of the form [host]:N[.S].
bool parseX11Display(const std::string& display, std::string& host, int& number);

} // namespace brevanta::platform
