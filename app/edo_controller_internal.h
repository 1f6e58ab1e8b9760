#pragma once
// Helpers shared by the source files of the EDO controller.
#include <QFile>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <string>

#include "edo/core/files.h"
#include "edo/service/edo_service.h"

namespace brevanta::app::edoctl {

// One row of the last document list with what it was made of: a document
// whose inputs have not changed keeps its map at the next refresh.
struct ListedDocument {
    edo::DocumentListRow row;
    int hoursLeft = -1;
    bool overdue = false;
    QString operatorName;
    QVariantMap map;
};
struct ListedDocuments {
    QHash<qint64, ListedDocument> rows;
};

// Texts cross between the core (UTF-8) and the interface unchanged.
inline QString qs(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string us(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

inline const QString& tag() {
    static const QString text = QStringLiteral("ЭДО");
    return text;
}

// The answer of every member while another call waits or the poll runs.
inline QString waitText() {
    return QStringLiteral("Подождите: выполняется предыдущая операция.");
}

// Replaces the file with the bytes through the core's atomic write: the
// old file stays whole when anything fails. False with the reason otherwise.
inline bool saveWhole(const QString& path, const QByteArray& bytes, QString& error) {
    std::string reason;
    if (edo::writeFileAtomic(QFile::encodeName(path).toStdString(),
                             std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &reason))
        return true;
    error = qs(reason);
    return false;
}

} // namespace brevanta::app::edoctl
