#pragma once
// Helpers shared by the source files of the EDO controller.
#include <QFile>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/edo_registrar.h"
#include "edo/core/files.h"
#include "edo/core/item_catalog.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"

namespace brevanta::app::edoctl {

// The account under which documents loaded from files are kept.
inline constexpr char kFileAccount[] = "file";

// One row of the last document list with what it was made of: a document
// whose inputs have not changed keeps its map at the next refresh.
struct ListedDocument {
    edo::DocumentListRow row;
    int hoursLeft = -1;
    int daysLeft = -1;
    bool overdue = false;
    QString operatorName;
    QVariantMap map;
};
struct ListedDocuments {
    QHash<qint64, ListedDocument> rows;
    // The last whole read of the file: where the file stood before it
    // (ContentMark), the query, the documents' order and the incoming
    // files. While the mark and the query stand, the file is not read again.
    edo::LocalDatabase::ContentMark mark;
    std::string accountId;
    int limit = 0;
    std::string cancelKeyPrefix;
    std::vector<std::string> sinkKeyPrefixes;
    std::vector<qint64> order;
    std::vector<edo::StoredIncomingFile> storedFiles;
    // The files' rows made of them, for the box and the names they were
    // made with.
    QVariantList files;
    int filesPending = 0;
    std::string filesFilter;
    QHash<QString, QString> filesNames;
    bool filesMade = false;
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
    // Where the file stood, as the window's connection saw it, when the
    // read was asked for.
    edo::LocalDatabase::ContentMark fileMark;
    // Says, on the list's thread, whether the read has been cut short; a
    // read cut short is not kept as the last whole read.
    std::function<bool()> cutShort;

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
    // What the read was made of: while the file's mark and these stand, and
    // the clock changes nothing shown (no deadline among the listed or the
    // counted documents, or the same second), a refresh shows it again.
    edo::LocalDatabase::ContentMark fileMark;
    std::string filter;
    QHash<QString, QString> names;
    edo::DocumentListQuery query;
    int64_t at = 0;
    bool timeFree = false;

    bool stillShows(const ListInputs& in) const;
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

// Catalog cards made for many document lines in one pass: for the unmapped
// lines of the open document («Завести все»), which are bound to their
// cards, or for the lines a signing without mapping left unmapped, whose
// document is closed by then. One database transaction holds the pass; it
// runs in slices on the window's thread so that the window keeps drawing.
struct ItemBatch {
    struct Job {
        int lineNo = 0;       // the line's key in the open document; 0 when it is closed
        int sellerLineNo = 0; // as the summary names the line
        size_t at = 0;        // its place among the open document's lines
        edo::CatalogItem item;
        std::string supplierInn;
    };
    std::vector<Job> jobs;
    size_t next = 0;
    bool bindLines = true; // the jobs are lines of the open document
    bool began = false;    // the transaction is open
    bool stop = false;
    int created = 0;
    int linked = 0;
    std::vector<int> failedLines; // seller's numbers
    std::string firstFailure;
    std::vector<int> bound; // keys bound in this pass, unbound again if it cannot be kept
    size_t written = 0;     // the receipt's lines stored so far: all of a stored receipt, else a first part
    size_t saved = 0;       // how many of `bound` the receipt already holds
    // The last save stored the whole receipt (every slice that binds lines
    // saves them): the pass's last save would write nothing.
    bool current = false;
    bool kept = true;    // the transaction was committed, or there was none
    std::string refusal; // why the database did not take the commit
    // The lines in slices (each slice binding lines, then writing the
    // receipt up to the next line to bind), the last save, the commit, then
    // the screen and the summary: each step in a slice of its own where it
    // is long, so the window draws between them.
    enum class Step { Lines, Save, Commit, Finish } step = Step::Lines;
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
