// The program's version, in a unit of its own so that a build can carry
// another one (the package of the update tests is this program as a newer
// version).
#include "app/update_controller.h"

#ifndef EDO_PROGRAM_VERSION
#define EDO_PROGRAM_VERSION "0.4.1"
#endif

namespace brevanta::app {

QString UpdateController::currentVersion() {
    return QStringLiteral(EDO_PROGRAM_VERSION);
}

} // namespace brevanta::app
