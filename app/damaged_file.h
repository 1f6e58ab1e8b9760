#pragma once
// The settings files of the data folder: reading one without ever waiting,
// and keeping one that exists but does not read. Before the program writes
// its own values over such a file, the file is copied aside under its name
// followed by ".damaged-" and the local date and time.
#include <QByteArray>
#include <QString>

#include <cstddef>

namespace brevanta::app {

// What stands at a settings file's name.
enum class SettingsFile {
    Missing,    // nothing, or a link to nothing
    Read,       // a regular file, read whole
    Unreadable, // anything else: a pipe, a device, a folder, a file that does not open or is too large
};

// Reads the file whole, following a link as an ordinary open does. It is
// opened without waiting and read only when it is a regular file of at most
// maxBytes, so a pipe or a device at its name never holds the caller and is
// never read. `problem` gets the reason when the file is Unreadable.
SettingsFile readSettingsFile(const QString& path, size_t maxBytes, QByteArray& bytes, QString& problem);

// Copies path to "<path>.damaged-yyyyMMdd-HHmmss" (with "-2", "-3", ... added
// when that name is taken: an earlier copy is never replaced). Only a
// regular file is copied, opened without waiting. Returns the copy's path,
// or an empty text when the file could not be copied.
QString copyDamagedAside(const QString& path);

} // namespace brevanta::app
