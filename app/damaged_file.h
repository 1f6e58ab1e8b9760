#pragma once
// A settings file that exists but does not read is kept: before the program
// writes its own values over it, the file is copied aside under its name
// followed by ".damaged-" and the local date and time.
#include <QString>

namespace brevanta::app {

// Copies path to "<path>.damaged-yyyyMMdd-HHmmss" (with "-2", "-3", ... added
// when that name is taken: an earlier copy is never replaced). Returns the
// copy's path, or an empty text when the file could not be copied.
QString copyDamagedAside(const QString& path);

} // namespace brevanta::app
