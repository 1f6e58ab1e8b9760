#pragma once
// Linux stand-in for the end of a Windows session: SIGTERM, SIGINT and SIGHUP
// (shutdown, Ctrl+C, a closed terminal or logout) are turned into a call on
// the Qt event loop, so that the program can end the normal way and save what
// its objects save when they are destroyed. A window whose thread is stuck
// still ends: the signal is then answered without the event loop.
#include <chrono>
#include <functional>

namespace brevanta::platform {

// How long the event loop has to take a signal up before the process ends
// without it.
inline constexpr std::chrono::seconds kSessionEndGrace{5};

// How long the process waits for onOverdue before it ends all the same.
inline constexpr std::chrono::seconds kOverdueReportLimit{1};

// Installs handlers for the three signals and calls onEnd with the signal's
// number on the thread of the application object, from its event loop, once
// per signal that arrives. When the event loop has not taken a signal up
// within `grace` (each signal has its own), onOverdue is called with it on a
// thread of its own and the process then ends by that signal, after
// onOverdue has returned or kOverdueReportLimit has passed, whichever comes
// first; onOverdue should not wait on what the stuck thread may hold. A
// signal the process was started with ignored (as under nohup) stays
// ignored. Call once, after the application object exists.
void installSessionEndHandler(std::function<void(int signal)> onEnd,
                              std::function<void(int signal)> onOverdue = {},
                              std::chrono::milliseconds grace = kSessionEndGrace);

} // namespace brevanta::platform
