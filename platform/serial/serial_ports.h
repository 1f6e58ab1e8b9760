#pragma once
// Serial ports for scanners: which device paths are serial ports, the list
// of the machine's ports, and opening one exclusively. QSerialPort takes its
// lock file and TIOCEXCL; on top of that the descriptor is locked with
// flock(), which also keeps out programs that only lock that way, and the
// superuser, whom TIOCEXCL does not stop.
#include <QString>
#include <QStringList>

class QSerialPort;

namespace brevanta::platform {

// /dev/ttyS<n>, /dev/ttyUSB<n>, /dev/ttyACM<n>, anything under /dev/serial/
// and /dev/pts/<n>; also a path that is a symbolic link to one of those.
bool isSerialDevicePath(const QString& path);

// The machine's serial ports (their device paths) that the rule above accepts.
QStringList serialPortPaths();

enum class SerialOpenError {
    None = 0,
    Busy,       // another program holds the port
    NotFound,   // no such port
    Permission, // the user may not open it (not in the port's group)
    Other,      // anything else; code says what
};

struct SerialOpenResult {
    SerialOpenError error = SerialOpenError::None;
    int code = 0; // the QSerialPort::SerialPortError value of a failure
};

// Opens the port for reading and writing and locks it. A port that is open
// elsewhere, or locked by anyone, gives Busy; one whose mode does not let
// this user read and write it, Permission; the port stays closed.
SerialOpenResult openSerialExclusive(QSerialPort& port, const QString& path);

} // namespace brevanta::platform
