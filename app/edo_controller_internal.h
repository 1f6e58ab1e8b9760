#pragma once
// Helpers shared by the source files of the EDO controller.
#include <QFile>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>

#include "edo/contract/edo_registrar.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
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

// What a read of the document list needs from the window's thread: the box
// chosen (all when empty), the display name of every known account (any
// other id names itself), now, the service's half of the query, and the
// rows of the last read (touched by the reads only, one at a time).
struct ListInputs {
    std::string filter;
    QHash<QString, QString> names;
    int64_t at = 0;
    edo::DocumentListQuery query;
    std::shared_ptr<ListedDocuments> listed;

    QString accountName(const std::string& id) const {
        const QString key = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
        return names.value(key, key);
    }
};

// Everything a refresh shows: the document rows with the to-do counts and
// the rows of each to-do tile ("answer", "unsent", "undelivered"), the
// waiting counts per account, and the incoming files.
struct ListRead {
    QVariantList documents;
    QVariantMap todo;
    QVariantMap tiles;
    std::map<std::string, edo::WaitingCounts> counts;
    int pending = 0;
    QVariantList files;
    int filesPending = 0;
};

// The read over any connection to the document file.
std::shared_ptr<ListRead> readList(edo::LocalDatabase& database, const ListInputs& in);

// An entry of the registrar table: the registrar (empty for a kind without
// registration) and the copy of its account's settings that it reads (it
// shares `settings`; a test registrar is handed `account`). Both are
// refreshed from the configuration before every call, so a registrar never
// reads another account's settings or stale ones; the entry goes with its
// account.
struct RegistrarSlot {
    std::unique_ptr<edo::OperatorAccount> account;
    std::shared_ptr<edo::OperatorSettings> settings;
    std::shared_ptr<edo::IEdoRegistrar> registrar;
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

// The folder of the printed forms, the user's alone: "ulmar-edo" in the
// user's runtime folder, else a fresh folder of this run under the
// temporary folder (both 0700). False when neither can be had.
bool printFolder(QString& folder);

// The file name of a payment invoice: "Счет_", the number (marks that file
// names forbid removed; "бн" when nothing is left), "_от_" and the date when
// it reads DD.MM.YYYY, "_" and the buyer without its legal form, cut to 40
// characters with blanks as "_", and ".html".
QString invoiceFileName(const QString& number, const QString& date, const QString& buyer);

} // namespace brevanta::app::edoctl

Q_DECLARE_METATYPE(std::shared_ptr<brevanta::app::edoctl::ListRead>)
