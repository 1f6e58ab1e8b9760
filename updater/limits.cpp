/*
 * Compiles one of two sets of limits, with a beforeMove that can stop the process or does nothing,
 * depending on EDO_UPDATER_SMALL_LIMITS.
 */
#include "updater/limits.h"

#ifdef EDO_UPDATER_SMALL_LIMITS
#include <csignal>
#include <cstdlib>
#include <string>
#endif

namespace brevanta::updater {

#ifdef EDO_UPDATER_SMALL_LIMITS
const int kClientWaitMs = 2000;
const int kSelfCheckMs = 12000;
const int kMoveAttempts = 4;
const int kMovePauseMs = 50;

void beforeMove(int move) {
    const char* at = std::getenv("EDO_UPDATER_STOP_AT_MOVE");
    // Compared as text: "3" matches move 3, "03" never does.
    if (at && std::to_string(move) == at)
        std::raise(SIGSTOP);
}
#else
const int kClientWaitMs = 120000;
const int kSelfCheckMs = 120000;
const int kMoveAttempts = 60;
const int kMovePauseMs = 500;

void beforeMove(int) {}
#endif

} // namespace brevanta::updater
