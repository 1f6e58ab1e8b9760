#include "app/damaged_file.h"

#include "edo/core/files.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::app {

SettingsFile readSettingsFile(const QString& path, size_t maxBytes, QByteArray& bytes, QString& problem) {
    const std::string name = QFile::encodeName(path).toStdString();
    std::string read;
    if (edo::readRegularFile(name, read, maxBytes, edo::Links::Follow)) {
        bytes = QByteArray(read.data(), static_cast<qsizetype>(read.size()));
        return SettingsFile::Read;
    }
    const int error = errno;
    // Looked at by name only for the reason: stat never waits on a pipe.
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return SettingsFile::Missing;
    if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("не обычный файл");
    else if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        problem = QStringLiteral("файл больше %1 байт").arg(maxBytes);
    else
        problem = qt_error_string(error);
    return SettingsFile::Unreadable;
}

QString copyDamagedAside(const QString& path) {
    // Opened without waiting: a pipe or a device put in the file's place is
    // neither waited for nor read, and is not copied.
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return {};
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return {};
    }
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    int out = -1;
    for (int n = 2;; ++n) {
        // Made only under a name nobody holds: an earlier copy is never
        // replaced, and a link at the name is not followed.
        out = ::open(QFile::encodeName(target).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out >= 0 || errno != EEXIST)
            break;
        target = base + QLatin1Char('-') + QString::number(n);
    }
    if (out < 0) {
        ::close(in);
        return {};
    }
    bool written = true;
    const bool read = edo::readAll(in, [&](const char* piece, size_t size) {
        written = written && edo::writeAll(out, std::string_view(piece, size));
    });
    // Synced: the original is about to be replaced.
    const bool ok = read && written && ::fsync(out) == 0;
    ::close(in);
    if (::close(out) != 0 || !ok) {
        ::unlink(QFile::encodeName(target).constData());
        return {};
    }
    return target;
}

} // namespace brevanta::app
