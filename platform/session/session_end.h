#pragma once
// Linux stand-in for the end of a Windows session: SIGTERM, SIGINT and SIGHUP
// (shutdown, Ctrl+C, a closed terminal or logout) are turned into a call on
// the Qt event loop, so that the program can end the normal way and save what
// its objects save when they are destroyed.
#include <functional>

namespace brevanta::platform {

// Installs handlers for the three signals and calls onEnd with the signal's
// number on the thread of the application object, from its event loop, once
// per signal that arrives. A signal the process was started with ignored (as
// under nohup) stays ignored. Call once, after the application object exists.
void installSessionEndHandler(std::function<void(int signal)> onEnd);

} // namespace brevanta::platform
