#pragma once
// The small pool of threads on which requisites lookups by INN run. It
// outlives every controller: a controller destroyed mid-lookup leaves the
// job to finish, and its answer is dropped on the GUI thread. When the
// application object goes, jobs still queued are dropped and the running
// ones are waited for (each ends within its connect and read time-outs).
#include <functional>

namespace brevanta::app::requisites {

inline constexpr int kPoolThreads = 2;

// Runs the job on a pool thread; the threads start at the first call.
void post(std::function<void()> job);
// Runs `deliver` later on the GUI thread (the thread of the application
// object). Safe to call from a pool thread.
void toGuiThread(std::function<void()> deliver);
// Drops queued jobs and joins the threads; the next post starts them again.
void shutdown();

} // namespace brevanta::app::requisites
