/*
 * Decides by path which devices count as serial ports, lists those present, and opens one under an
 * exclusive lock. The list and the path check share one pattern, while opening does not apply it.
 */
#include "platform/serial/serial_ports.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brevanta::platform {

namespace {

bool matchesSerialPattern(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("^/dev/(?:tty(?:S|USB|ACM)\\d+|serial/.+|pts/\\d+)$"));
    return pattern.match(path).hasMatch();
}

} // namespace

bool isSerialDevicePath(const QString& path) {
    if (matchesSerialPattern(path))
        return true;
    const QFileInfo info(path);
    // The whole chain of links is resolved; a dangling link gives an empty path, which the pattern
    // rejects.
    return info.isSymLink() && matchesSerialPattern(info.canonicalFilePath());
}

QStringList serialPortPaths() {
    QStringList paths;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (isSerialDevicePath(info.systemLocation()))
            paths << info.systemLocation();
    }
    // Plain string order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    paths.sort();
    return paths;
}

SerialOpenResult openSerialExclusive(QSerialPort& port, const QString& path) {
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite)) {
        // Saved first, because clearError() resets it.
        const QSerialPort::SerialPortError error = port.error();
        port.clearError();
        // The port reports a denied open and a busy one alike; the mode
        // tells them apart, judged with the rights this process opens with.
        if (error != QSerialPort::DeviceNotFoundError &&
            ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EPERM))
            return {SerialOpenError::Permission, int(error)};
        switch (error) {
        // The mode check above has already returned for a denied open, so what remains here is a
        // port in use.
        case QSerialPort::PermissionError:
            return {SerialOpenError::Busy, int(error)};
        case QSerialPort::DeviceNotFoundError:
            return {SerialOpenError::NotFound, int(error)};
        default:
            return {SerialOpenError::Other, int(error)};
        }
    }
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupted call is
        // repeated. The lock lasts while the descriptor is open.
        rc = ::flock(int(port.handle()), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        port.close();
        // Carries the same code as a busy port found by open(), so callers see one kind of Busy.
        return {SerialOpenError::Busy, int(QSerialPort::PermissionError)};
    }
    return {};
}

} // namespace brevanta::platform
