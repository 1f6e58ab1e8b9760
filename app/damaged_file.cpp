#include "app/damaged_file.h"

#include <QDateTime>
#include <QFile>

namespace brevanta::app {

QString copyDamagedAside(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFile::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    // QFile::copy never replaces an existing file.
    return QFile::copy(path, target) ? target : QString();
}

} // namespace brevanta::app
