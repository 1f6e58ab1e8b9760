#include "updater/limits.h"

namespace brevanta::updater {

#ifdef EDO_UPDATER_SMALL_LIMITS
const int kClientWaitMs = 2000;
const int kSelfCheckMs = 12000;
const int kMoveAttempts = 4;
const int kMovePauseMs = 50;
#else
const int kClientWaitMs = 120000;
const int kSelfCheckMs = 120000;
const int kMoveAttempts = 60;
const int kMovePauseMs = 500;
#endif

} // namespace brevanta::updater
