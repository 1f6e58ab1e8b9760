// The stock controller's read side and output side: the stock screen's
// records, read on the query thread, and the XLSX exports and the hand-over
// of GTINs to the catalog, read on the GUI thread over the store's read-only
// connection.
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include "app/gui_hand_over.h"
#include "app/stock/catalog_controller.h"
#include "app/stock/stock_controller.h"
#include "app/stock/stock_query_thread.h"
#include "edo/formats/xlsx_writer.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_store.h"

using brevanta::services::chz::ChzClient;
using brevanta::services::chz::ChzLoad;
using brevanta::services::chz::ChzStockRow;

namespace {

// Size of one page on the stock screen. allStockRows() walks the store in larger pages of its own,
// so changing this value doesn't affect the exports or the catalog hand-over.
constexpr int kPageSize = 100;
constexpr int kAllRowsPage = 1000;
constexpr int kRecentLoads = 12;

// Converts a JSON tree by recursion, so that nested arrays and objects end up as QVariantList and
// QVariantMap and the jobs below can work on them with toList() and toMap(). A kind without a case
// becomes an invalid QVariant, which cell() later turns into empty text.
QVariant jsonToVariant(const edo::JsonValue& value) {
    switch (value.kind) {
    case edo::JsonValue::Bool:
        return value.flag;
    case edo::JsonValue::Number:
        return value.number;
    case edo::JsonValue::String:
        return QString::fromStdString(value.text);
    case edo::JsonValue::Array: {
        QVariantList list;
        for (const edo::JsonValue& item : value.items())
            list.append(jsonToVariant(item));
        return list;
    }
    case edo::JsonValue::Object: {
        // QVariantMap sorts by key and holds each key once, so the member order of the JSON is
        // lost and a repeated key keeps its last value.
        QVariantMap map;
        for (const edo::JsonMember& member : value.members())
            map.insert(QString::fromStdString(member.key), jsonToVariant(member.value));
        return map;
    }
    default:
        return {};
    }
}

// A cell of an export: the value's text, a whole number without a point.
QString cell(const QVariant& value) {
    return value.isValid() ? value.toString() : QString();
}

} // namespace

// Looks the code up by a linear search of the client's product groups. An empty code gives an
// empty title, while an unknown code comes back unchanged, so a new group still shows something
// readable.
QString StockController::productGroupTitle(const QString& code) {
    if (code.isEmpty())
        return {};
    for (const auto& group : ChzClient::productGroups()) {
        if (QString::fromStdString(group.code) == code)
            return QString::fromStdString(group.title);
    }
    return code;
}

// Falls back to the status itself when the table has no title for it. The table is a constant
// local static, which C++ initialises once even if the query thread (through codesJob) and the GUI
// thread (through exportStock) arrive together.
QString StockController::codeStatusTitle(const QString& status) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("EMITTED"), QStringLiteral("Эмитирован")},
        {QStringLiteral("APPLIED"), QStringLiteral("Нанесён")},
        {QStringLiteral("INTRODUCED"), QStringLiteral("В обороте")},
        {QStringLiteral("WRITTEN_OFF"), QStringLiteral("Списан")},
        {QStringLiteral("RETIRED"), QStringLiteral("Выбыл")},
        {QStringLiteral("WITHDRAWN"), QStringLiteral("Выбыл")},
    };
    return titles.value(status, status);
}

// Unlike codeStatusTitle(), an unknown state gives an empty string here rather than the raw word.
QString StockController::loadStateTitle(const QString& state) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("queued"), QStringLiteral("ждёт")},
        {QStringLiteral("created"), QStringLiteral("создано")},
        {QStringLiteral("preparing"), QStringLiteral("готовится")},
        {QStringLiteral("downloading"), QStringLiteral("скачивается")},
        {QStringLiteral("done"), QStringLiteral("готово")},
        {QStringLiteral("error"), QStringLiteral("ошибка")},
        {QStringLiteral("canceled"), QStringLiteral("отменено")},
    };
    return titles.value(state);
}

// Works on the text alone, without parsing or time zone conversion: yyyy-MM-ddTHH:mm:ss becomes
// yyyy-MM-dd HH:mm, the first 16 characters. Shorter or empty text passes through uncut.
QString StockController::displayTime(const QString& stored) {
    QString text = stored;
    return text.replace(QLatin1Char('T'), QLatin1Char(' ')).left(16);
}

QString StockController::exportFolder() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                               .filePath(QStringLiteral("Улмар ЭДО"));
    // mkpath() creates missing parents too and accepts a folder that already exists, so this can
    // run before every export.
    QDir().mkpath(folder);
    return folder;
}

namespace {

using Reader = StockQueryThread::Reader;
using Answer = StockQueryThread::Answer;

// Within this time the window's thread takes an answer in the same frame;
// a slower one is shown when it comes.
constexpr std::chrono::milliseconds kFrameWait{30};
// The calls that must return the answer itself wait for it.
constexpr std::chrono::milliseconds kAnswerWait{std::chrono::minutes(10)};

// Stands in for a page when there is no query thread or the read failed. It has the same "total"
// and "rows" keys as a real answer, so receivers need no special case.
QVariantMap emptyRows() {
    return {{QStringLiteral("total"), 0}, {QStringLiteral("rows"), QVariantList()}};
}

// Runs on the query thread and must touch nothing but the reader and the static title helpers. The
// catalog marks are therefore left to withCatalogMarks(), which the controller applies after the
// answer has come back.
QVariant rowsJob(Reader& reader, const std::string& pg, const std::string& q, int page) {
    QVariantMap result = jsonToVariant(reader.stockPage(pg, q, page, kPageSize)).toMap();
    QVariantList rows = result.value(QStringLiteral("rows")).toList();
    for (QVariant& value : rows) {
        // toMap() returns a copy, so the changed row has to be assigned back to value, and the
        // changed list inserted back into result. Without both steps the added title would be
        // lost.
        QVariantMap row = value.toMap();
        row.insert(QStringLiteral("pgName"),
                   StockController::productGroupTitle(row.value(QStringLiteral("pg")).toString()));
        value = row;
    }
    result.insert(QStringLiteral("rows"), rows);
    return result;
}

// Adds a readable statusText beside the raw status, which stays in the map for callers that need
// to compare it.
QVariant codesJob(Reader& reader, const std::string& gtin) {
    QVariantList codes = jsonToVariant(reader.gtinCodes(gtin)).toList();
    for (QVariant& value : codes) {
        QVariantMap code = value.toMap();
        code.insert(QStringLiteral("statusText"),
                    StockController::codeStatusTitle(code.value(QStringLiteral("status")).toString()));
        value = code;
    }
    return codes;
}

// Reads the group summary and the OSU totals in one job, so that osuSummary() and stockGroups()
// can be served from a single answer. The keys "groups" and "osu" must match those that
// takeStockView() reads.
QVariant stockViewJob(Reader& reader) {
    QVariantList groups = jsonToVariant(reader.groupSummary()).toList();
    for (QVariant& value : groups) {
        QVariantMap group = value.toMap();
        group.insert(QStringLiteral("name"),
                     StockController::productGroupTitle(group.value(QStringLiteral("pg")).toString()));
        // Overwrites the stored time with its display form under the same key, so the receiver no
        // longer has the seconds.
        group.insert(QStringLiteral("loadedAt"),
                     StockController::displayTime(group.value(QStringLiteral("loadedAt")).toString()));
        value = group;
    }
    QVariantMap totals = jsonToVariant(reader.osuTotals()).toMap();
    totals.insert(QStringLiteral("loadedAt"),
                  StockController::displayTime(totals.value(QStringLiteral("loadedAt")).toString()));
    return QVariantMap{{QStringLiteral("groups"), groups}, {QStringLiteral("osu"), totals}};
}

// Builds the list of recent loads together with the overall loading flag. The keys "loads" and
// "loading" must match those that takeLoadsView() reads.
QVariant loadsViewJob(Reader& reader) {
    QVariantList rows;
    for (const ChzLoad& load : reader.recentLoads(kRecentLoads)) {
        const QString state = QString::fromStdString(load.state);
        // A load counts as running unless its state is done, error or canceled. A state that
        // loadStateTitle() doesn't know is therefore shown as running with an empty title, so a
        // new final state must be added to this test as well as to that table.
        rows.append(QVariantMap{
            {QStringLiteral("id"), qlonglong(load.id)},
            {QStringLiteral("kind"),
             load.kind == "osu" ? QStringLiteral("Баланс ОСУ")
                                : StockController::productGroupTitle(QString::fromStdString(load.pg))},
            {QStringLiteral("state"), StockController::loadStateTitle(state)},
            {QStringLiteral("running"), state != QLatin1String("done") && state != QLatin1String("error") &&
                                            state != QLatin1String("canceled")},
            {QStringLiteral("failed"), state == QLatin1String("error")},
            {QStringLiteral("text"), QString::fromStdString(load.text)},
            {QStringLiteral("rows"), qlonglong(load.rows)},
            {QStringLiteral("updatedAt"),
             StockController::displayTime(QString::fromStdString(load.updated_at))},
        });
    }
    // The loading flag is asked of the reader and not worked out from the rows, because the list
    // is limited to kRecentLoads entries.
    return QVariantMap{{QStringLiteral("loads"), rows}, {QStringLiteral("loading"), reader.hasActiveLoads()}};
}

} // namespace

// The catalog is the window thread's: its marks are added here.
QVariantMap StockController::withCatalogMarks(QVariantMap answer) const {
    // The answer is taken by value and its rows are copied out, marked and put back. The other
    // keys, such as "total", pass through untouched.
    QVariantList rows = answer.value(QStringLiteral("rows")).toList();
    for (QVariant& value : rows) {
        QVariantMap row = value.toMap();
        // Without a catalog each row is marked false, so the key is present in either case.
        row.insert(QStringLiteral("inCatalog"),
                   catalog_ && !catalog_->refByGtin(row.value(QStringLiteral("gtin")).toString()).isEmpty());
        value = row;
    }
    answer.insert(QStringLiteral("rows"), rows);
    return answer;
}

// Blocks the calling thread until the page is read, for callers that need the rows as a return
// value. requestStockRows() is the variant that waits only for a moment and then answers by
// signal.
QVariantMap StockController::stockRows(const QString& pg, const QString& q, int page) const {
    if (!queries_)
        return emptyRows();
    // The arguments are turned into std::string here and captured by value, because the job runs
    // on another thread and must not hold references to the caller's strings.
    const std::string group = pg.toStdString();
    const std::string text = q.trimmed().toStdString();
    // The empty last argument means there is no late handler: an answer that comes after
    // kAnswerWait is discarded.
    const Answer answer =
        queries_->ask(StockQueryThread::Rows,
                      [=](Reader& reader) { return rowsJob(reader, group, text, page); }, kAnswerWait, {});
    // An answer that isn't ready has no error text, so a plain timeout gives empty rows without
    // calling storeFailed().
    if (!answer.ready || !answer.error.isEmpty()) {
        if (!answer.error.isEmpty())
            storeFailed(answer.error);
        return emptyRows();
    }
    return withCatalogMarks(answer.value.toMap());
}

// Answers through stockRowsReady, either before this call returns or later from the event loop.
// Receivers must be connected before calling, and must not assume that the signal comes after the
// return.
void StockController::requestStockRows(const QString& pg, const QString& q, int page) {
    if (!queries_) {
        emit stockRowsReady(emptyRows());
        return;
    }
    // Shared by the quick and the late path, so both handle errors and catalog marks alike. It
    // emits signals and reads the catalog, so it must run on the controller's thread.
    auto deliver = [this](const Answer& answer) {
        if (!answer.error.isEmpty()) {
            storeFailed(answer.error);
            emit stockRowsReady(emptyRows());
            return;
        }
        emit stockRowsReady(withCatalogMarks(answer.value.toMap()));
    };
    const std::string group = pg.toStdString();
    const std::string text = q.trimmed().toStdString();
    // While this waits, a slow read holds the window for at most kFrameWait. After that ask()
    // returns an answer that isn't ready, and the handler below receives the result on the query
    // thread.
    const Answer answer = queries_->ask(
        StockQueryThread::Rows, [=](Reader& reader) { return rowsJob(reader, group, text, page); },
        kFrameWait,
        [this, deliver](Answer late) {
            // This runs on the query thread, so it only queues deliver to the controller's own
            // thread. The answer is moved into the queued call because nothing else keeps it until
            // then.
            if (alive_)
                brevanta::app::queueToThreadOf(this, [deliver, late = std::move(late)] { deliver(late); });
        });
    // Ready and late exclude each other: ask() either returns the answer or leaves it to the
    // handler, so deliver doesn't run twice for one question.
    if (answer.ready)
        deliver(answer);
}

QVariantList StockController::codesOfGtin(const QString& gtin) const {
    if (!queries_)
        return {};
    const std::string text = gtin.toStdString();
    const Answer answer = queries_->ask(
        StockQueryThread::Codes, [=](Reader& reader) { return codesJob(reader, text); }, kAnswerWait, {});
    if (!answer.error.isEmpty())
        storeFailed(answer.error);
    // After an error or a timeout the value is an invalid QVariant, whose toList() is an empty
    // list, so no separate return is needed.
    return answer.value.toList();
}

void StockController::requestCodesOfGtin(const QString& gtin) {
    if (!queries_) {
        emit codesOfGtinReady(gtin, {});
        return;
    }
    // Captures the GTIN so that the signal names the question it answers. A receiver can then tell
    // an answer for an earlier GTIN from the one now shown.
    auto deliver = [this, gtin](const Answer& answer) {
        if (!answer.error.isEmpty())
            storeFailed(answer.error);
        emit codesOfGtinReady(gtin, answer.value.toList());
    };
    const std::string text = gtin.toStdString();
    const Answer answer = queries_->ask(
        StockQueryThread::Codes, [=](Reader& reader) { return codesJob(reader, text); }, kFrameWait,
        [this, deliver](Answer late) {
            // Same route as in requestStockRows(): from the query thread back to the controller's
            // thread before anything is emitted.
            if (alive_)
                brevanta::app::queueToThreadOf(this, [deliver, late = std::move(late)] { deliver(late); });
        });
    if (answer.ready)
        deliver(answer);
}

QVariantList StockController::osuRows(const QString& q) const {
    if (!loadService_)
        return {};
    // This read goes straight to the store on the calling thread rather than through queries_, so
    // a store exception arrives here and has to be caught here.
    try {
        return jsonToVariant(loadService_->store().osuBalance(q.trimmed().toStdString())).toList();
    } catch (const std::exception& e) {
        storeFailed(e);
        return {};
    }
}

// Brackets a signal so that the view reads made by its slots share one answer. The counter allows
// nesting: an inner announcement takes it from 1 to 2 and back and leaves the flags alone, and
// only the outermost one clears them, before and after.
void StockController::announce(const std::function<void()>& emitter) {
    if (announcing_++ == 0)
        stockViewShared_ = loadsViewShared_ = false;
    emitter();
    if (--announcing_ == 0)
        stockViewShared_ = loadsViewShared_ = false;
}

void StockController::takeStockView(const QVariant& value, const QString& error) const {
    if (!error.isEmpty())
        storeFailed(error);
    // On error the value is invalid and yields an empty map, so the groups and totals kept from
    // the last good read are cleared rather than left on screen.
    const QVariantMap view = value.toMap();
    stockView_.groups = view.value(QStringLiteral("groups")).toList();
    stockView_.osu = view.value(QStringLiteral("osu")).toMap();
}

void StockController::takeLoadsView(const QVariant& value, const QString& error) const {
    if (!error.isEmpty())
        storeFailed(error);
    // As with the stock view, a failed read leaves an empty list and a loading flag of false.
    const QVariantMap view = value.toMap();
    loadsView_.loads = view.value(QStringLiteral("loads")).toList();
    loadsView_.loading = view.value(QStringLiteral("loading")).toBool();
}

// A read outside an announcement asks anew; the reads of one announcement
// share the first one's answer. A late answer is taken when it comes and
// announced, its reads sharing it.
const StockController::StockView& StockController::stockView() const {
    // Inside an announcement, a second question of this kind would replace the first one, which
    // may still be running. The flag prevents that.
    if (announcing_ > 0 && stockViewShared_)
        return stockView_;
    if (!queries_)
        return stockView_;
    // The getter is const, but a late answer has to change the controller and emit a signal, hence
    // the non-const pointer for the handler.
    auto* self = const_cast<StockController*>(this);
    // If the answer misses kFrameWait, the function returns the view from the previous read, and
    // stockChanged later tells the readers to look again.
    const Answer answer =
        queries_->ask(StockQueryThread::StockView, stockViewJob, kFrameWait, [self](Answer late) {
            if (!self->alive_)
                return;
            brevanta::app::queueToThreadOf(self, [self, late = std::move(late)] {
                // The view is stored and marked as shared before the signal goes out. Otherwise
                // the slots would ask anew, might again get a late answer, and each late answer
                // would trigger the next announcement without end.
                self->announce([self, &late] {
                    self->takeStockView(late.value, late.error);
                    self->stockViewShared_ = true;
                    emit self->stockChanged();
                });
            });
        });
    if (answer.ready)
        takeStockView(answer.value, answer.error);
    // Set even when the answer wasn't ready, so that the remaining reads of this announcement take
    // the old view instead of replacing the pending question.
    if (announcing_ > 0)
        stockViewShared_ = true;
    return stockView_;
}

// Follows the same steps as stockView(), with its own question kind, flag and signal, so a loads
// question doesn't displace a stock view question.
const StockController::LoadsView& StockController::loadsView() const {
    if (announcing_ > 0 && loadsViewShared_)
        return loadsView_;
    if (!queries_)
        return loadsView_;
    auto* self = const_cast<StockController*>(this);
    const Answer answer =
        queries_->ask(StockQueryThread::LoadsView, loadsViewJob, kFrameWait, [self](Answer late) {
            if (!self->alive_)
                return;
            brevanta::app::queueToThreadOf(self, [self, late = std::move(late)] {
                self->announce([self, &late] {
                    self->takeLoadsView(late.value, late.error);
                    // Must stay between storing the view and emitting loadsChanged, so that
                    // loads() and loading() called from the slots use this answer and don't start
                    // another read.
                    self->loadsViewShared_ = true;
                    emit self->loadsChanged();
                });
            });
        });
    if (answer.ready)
        takeLoadsView(answer.value, answer.error);
    if (announcing_ > 0)
        loadsViewShared_ = true;
    return loadsView_;
}

QVariantMap StockController::osuSummary() const {
    return stockView().osu;
}

QVariantList StockController::stockGroups() const {
    return stockView().groups;
}

QVariantList StockController::loads() const {
    return loadsView().loads;
}

bool StockController::loading() const {
    return loadsView().loading;
}

// Collects the rows of a group page by page on the calling thread. It uses loadService_ without a
// check and lets store exceptions through, so the caller must call requireStore() first and catch,
// as addToCatalog() does.
QVariantList StockController::allStockRows(const QString& pg) const {
    QVariantList rows;
    for (int page = 0;; ++page) {
        const QVariantList chunk =
            jsonToVariant(
                loadService_->store().stockPage(pg.toStdString(), "", page, kAllRowsPage).get("rows"))
                .toList();
        rows.append(chunk);
        // A short page marks the end. With 2500 rows the pages hold 1000, 1000 and 500 and the
        // third ends the loop; with exactly 2000 a third, empty page is read to find the end.
        if (chunk.size() < kAllRowsPage)
            return rows;
    }
}

void StockController::addToCatalog(const QString& pg) {
    if (!requireStore())
        return;
    QVariantList rows;
    try {
        rows = allStockRows(pg);
    } catch (const std::exception& e) {
        storeFailed(e);
        // Both values go into one arg() call, which fills the places in a single pass. A percent
        // sign followed by a digit in the path or the error text is then not mistaken for a
        // placeholder.
        emit message(QStringLiteral("Остатки не прочитаны: база остатков ЧЗ %1: %2")
                         .arg(databasePath_, QString::fromUtf8(e.what())));
        return;
    }
    if (rows.isEmpty()) {
        emit message(QStringLiteral("Остатков нет: сначала загрузите их из ЧЗ"));
        return;
    }
    const int created = catalog_ ? catalog_->addFromStock(rows) : 0;
    emit message(created > 0 ? QStringLiteral("В номенклатуру добавлено товаров: %1").arg(created)
                             : QStringLiteral("Все товары с остатков уже есть в номенклатуре"));
    // Emitted even when nothing was added. The announcement lets all slots that read the stock
    // view share one answer.
    announce([this] { emit stockChanged(); });
}

// The exports read every row, past the screen's limits, and write them as
// they come: a million codes never sit in memory at once.
QString StockController::exportStock(const QString& kind, const QString& pg) {
    // Returns the path of the saved file, or an empty string when nothing was written or something
    // failed; past this check, the failure branches below also emit a message. Any kind other than
    // "codes" and "osu" exports the stock list.
    if (!requireStore())
        return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    const QString suffix = pg.isEmpty() ? QString() : QStringLiteral("-") + pg;
    QString base;
    QString sheet;
    QStringList headers;
    // Zero-based positions in headers. They must be adjusted whenever a column is added or moved,
    // as must the order of the cells passed to addRow().
    QList<int> numeric;
    if (kind == QLatin1String("codes")) {
        base = QStringLiteral("остатки-чз-коды") + suffix;
        sheet = QStringLiteral("Коды маркировки");
        headers = {QStringLiteral("Код маркировки"),
                   QStringLiteral("GTIN"),
                   QStringLiteral("Наименование"),
                   QStringLiteral("Товарная группа"),
                   QStringLiteral("Статус"),
                   QStringLiteral("Упаковка"),
                   QStringLiteral("Родитель (короб)"),
                   QStringLiteral("Введён в оборот"),
                   QStringLiteral("Годен до"),
                   QStringLiteral("КПП"),
                   QStringLiteral("ФИАС")};
    } else if (kind == QLatin1String("osu")) {
        // The balance export ignores pg: the file name gets no group suffix, and forEachOsu()
        // below is called without a group.
        base = QStringLiteral("остатки-чз-осу");
        sheet = QStringLiteral("Баланс ОСУ");
        headers = {
            QStringLiteral("GTIN"),   QStringLiteral("Наименование"), QStringLiteral("Товарная группа"),
            QStringLiteral("Партия"), QStringLiteral("Остаток"),      QStringLiteral("Сальдо"),
            QStringLiteral("Приход"), QStringLiteral("Расход"),       QStringLiteral("Загружено")};
        // Positions 4 to 7 are the remainder, saldo, income and outgo columns; GTIN and batch are
        // left out and stay text.
        numeric = {4, 5, 6, 7};
    } else {
        base = QStringLiteral("остатки-чз") + suffix;
        sheet = QStringLiteral("Остатки ЧЗ");
        headers = {QStringLiteral("GTIN"), QStringLiteral("Наименование"), QStringLiteral("Товарная группа"),
                   QStringLiteral("Кодов на остатке"), QStringLiteral("В номенклатуре")};
        // Position 3 is the number of codes, the only count in this sheet.
        numeric = {3};
    }
    const QString folder = exportFolder();
    const QString path =
        folder + QLatin1Char('/') + base + QLatin1Char('-') + stamp + QStringLiteral(".xlsx");
    edo::XlsxSheetWriter writer(path, sheet, headers, numeric);
    auto& store = loadService_->store();
    try {
        if (kind == QLatin1String("codes")) {
            // Codes are read per GTIN and product group, so a GTIN listed in
            // two groups gives each of its rows that group's codes only.
            std::vector<ChzStockRow> goods;
            // The goods are collected first, so the code reads start only after this walk has
            // ended. Just this list of goods is held in memory, while the codes go to the writer
            // one by one.
            store.forEachStockRow(pg.toStdString(), [&](const ChzStockRow& row) {
                goods.push_back(row);
                return true;
            });
            for (const ChzStockRow& row : goods) {
                // Name, GTIN and group title are the same for all codes of one row, so they are
                // converted once here and not again for each code.
                const QString gtin = QString::fromStdString(row.gtin);
                const QString name = QString::fromStdString(row.name);
                const QString group = productGroupTitle(QString::fromStdString(row.pg));
                store.forEachCode(row.gtin, row.pg, [&](const edo::JsonValue& value) {
                    const QVariantMap code = jsonToVariant(value).toMap();
                    return writer.addRow({cell(code.value(QStringLiteral("cis"))), gtin, name, group,
                                          codeStatusTitle(cell(code.value(QStringLiteral("status")))),
                                          cell(code.value(QStringLiteral("package"))),
                                          cell(code.value(QStringLiteral("parent"))),
                                          cell(code.value(QStringLiteral("introduced"))),
                                          cell(code.value(QStringLiteral("expires"))),
                                          cell(code.value(QStringLiteral("kpp"))),
                                          cell(code.value(QStringLiteral("fiasId")))});
                });
            }
        } else if (kind == QLatin1String("osu")) {
            // The callback returns what addRow() returns, which passes the writer's result on to
            // the store's walk.
            store.forEachOsu([&](const edo::JsonValue& value) {
                const QVariantMap line = jsonToVariant(value).toMap();
                return writer.addRow(
                    {cell(line.value(QStringLiteral("gtin"))), cell(line.value(QStringLiteral("name"))),
                     productGroupTitle(cell(line.value(QStringLiteral("pg")))),
                     cell(line.value(QStringLiteral("part"))), cell(line.value(QStringLiteral("qty"))),
                     cell(line.value(QStringLiteral("saldo"))), cell(line.value(QStringLiteral("input"))),
                     cell(line.value(QStringLiteral("output"))),
                     displayTime(cell(line.value(QStringLiteral("loadedAt"))))});
            });
        } else {
            store.forEachStockRow(pg.toStdString(), [&](const ChzStockRow& row) {
                const QString gtin = QString::fromStdString(row.gtin);
                // The same test as in withCatalogMarks(), repeated here because these rows come
                // from the store directly and not through a screen page.
                const bool inCatalog = catalog_ && !catalog_->refByGtin(gtin).isEmpty();
                return writer.addRow({gtin, QString::fromStdString(row.name),
                                      productGroupTitle(QString::fromStdString(row.pg)),
                                      QString::number(row.codes),
                                      inCatalog ? QStringLiteral("да") : QStringLiteral("нет")});
            });
        }
    } catch (const std::exception& e) {
        storeFailed(e);
        emit message(QStringLiteral("Остатки не прочитаны: база остатков ЧЗ %1: %2")
                         .arg(databasePath_, QString::fromUtf8(e.what())));
        return {};
    }
    // Checked before finish(), so an export without rows ends with a hint to the user and no path.
    if (writer.rowCount() == 0) {
        emit message(QStringLiteral("Выгружать нечего: сначала загрузите остатки из ЧЗ"));
        return {};
    }
    QString error;
    // The file counts as saved only once finish() has succeeded, so the folder is opened and the
    // path returned after this point.
    if (!writer.finish(error)) {
        emit message(QStringLiteral("Не удалось сохранить файл: ") + error);
        return {};
    }
    // Opens the folder that holds the export, not the workbook itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    emit message(QStringLiteral("Выгружено строк: %1 — %2").arg(writer.rowCount()).arg(path));
    return path;
}
