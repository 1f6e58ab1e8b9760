#include "services/update/update_controller.h"

namespace brevanta::app {

UpdateController::UpdateController(UpdateSetup setup, const QString& settingsPath, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), settingsPath_(settingsPath) {}

UpdateController::~UpdateController() {
    // A running download ends at its next step; the members go only after.
    stopping_.store(true);
    if (worker_.joinable())
        worker_.join();
}

} // namespace brevanta::app
