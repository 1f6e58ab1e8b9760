/*
 * Puts the product catalog in front of the interface: items read from the local database become
 * string-keyed maps (cards), and edited cards go back after checks. Nothing is cached here, so
 * each read queries the database again. GTINs go through normalizeGtin before they are stored or
 * looked up, which is what lets refByGtin spot duplicates in save and addFromStock. A successful
 * change ends in bumpRevision. Failures in save and exportXlsx are told through message and an
 * empty return value.
 */
#include "app/stock/catalog_controller.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include "edo/core/item_catalog.h"
#include "edo/core/local_database.h"
#include "edo/core/money.h"
#include "edo/formats/xlsx_writer.h"

namespace {

// The whole catalog is read for searches and counts; far above any real one.
constexpr int kAllItems = 200000;
// Caps what items() returns, not what count() reports, so the count can be larger than the list.
constexpr int kShownItems = 2000;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A missing key and a blank value both come out as an empty string, so save needs only one
// emptiness test per field.
std::string text(const QVariantMap& card, const char* key) {
    return card.value(QLatin1String(key)).toString().trimmed().toStdString();
}

} // namespace

// The methods use the pointer without a null check, so the database must be valid whenever one of
// them is called.
CatalogController::CatalogController(edo::LocalDatabase* database, QObject* parent)
    : QObject(parent), database_(database) {}

// Brings 13-character codes to the 14-character form: "4601234567890" becomes "04601234567890".
// Any other length passes through trimmed, and neither digits nor check digit are verified.
// Applying it twice changes nothing.
QString CatalogController::normalizeGtin(const QString& gtin) {
    const QString trimmed = gtin.trimmed();
    return trimmed.size() == 13 ? QStringLiteral("0") + trimmed : trimmed;
}

// The keys are the ones save reads back, so a field added here must be added there too, or editing
// an item would lose it. A zero price is given as an empty string.
QVariantMap CatalogController::toCard(const edo::CatalogItem& item) {
    QVariantMap card;
    card.insert(QStringLiteral("ref"), qs(item.ref));
    card.insert(QStringLiteral("name"), qs(item.name));
    card.insert(QStringLiteral("fullName"), qs(item.fullName));
    card.insert(QStringLiteral("sku"), qs(item.sku));
    card.insert(QStringLiteral("unitOkei"), qs(item.unitOkei));
    card.insert(QStringLiteral("vatRate"), qs(item.vatRate));
    card.insert(QStringLiteral("gtin"), qs(item.gtin));
    card.insert(QStringLiteral("ean13"), qs(item.ean13));
    card.insert(QStringLiteral("tnved"), qs(item.tnved));
    card.insert(QStringLiteral("countryCode"), qs(item.countryCode));
    card.insert(QStringLiteral("isMarked"), item.isMarked);
    card.insert(QStringLiteral("markingGroup"), qs(item.markingGroup));
    card.insert(QStringLiteral("price"), item.price == 0 ? QString() : qs(edo::formatMoney(item.price)));
    return card;
}

int CatalogController::count() const {
    return static_cast<int>(database_->searchItems("", kAllItems).size());
}

// Filters in memory, with QString's lower-casing, which also folds Cyrillic letters. A blank query
// keeps every item. The query is not normalized, but a 13-digit code still matches its stored
// 14-digit GTIN as a substring.
QVariantList CatalogController::items(const QString& query) const {
    const QString needle = query.trimmed().toLower();
    QVariantList cards;
    for (const edo::CatalogItem& item : database_->searchItems("", kAllItems)) {
        const bool kept = needle.isEmpty() || qs(item.name).toLower().contains(needle) ||
                          qs(item.fullName).toLower().contains(needle) ||
                          qs(item.sku).toLower().contains(needle) || qs(item.gtin).contains(needle) ||
                          qs(item.ean13).contains(needle);
        if (!kept)
            continue;
        cards.append(toCard(item));
        if (cards.size() >= kShownItems)
            break;
    }
    return cards;
}

QVariantMap CatalogController::item(const QString& ref) const {
    const auto found = database_->item(ref.trimmed().toStdString());
    return found ? toCard(*found) : QVariantMap();
}

QVariantMap CatalogController::blank() const {
    edo::CatalogItem item;
    item.vatRate = "22%";
    return toCard(item);
}

// Returns the ref of an item that holds this GTIN, or an empty string. Pass the edited item's own
// ref as exceptRef, otherwise saving it unchanged would count as a clash with itself.
QString CatalogController::refByGtin(const QString& gtin, const QString& exceptRef) const {
    const QString g = normalizeGtin(gtin);
    // Items without a GTIN are not duplicates of each other.
    if (g.isEmpty())
        return {};
    edo::ItemQuery query;
    query.gtin = g.toStdString();
    for (const edo::ItemCandidate& candidate : database_->findItems(query)) {
        if (qs(candidate.item.ref) != exceptRef)
            return qs(candidate.item.ref);
    }
    return {};
}

// The number goes up before the signal, so a directly connected slot already finds the new value.
void CatalogController::bumpRevision() {
    ++revision_;
    emit changed();
}

// An empty ref means a new item, any other an update. Returns the stored item's ref, or an empty
// string when nothing was saved. All checks come before the first write, so a rejected card leaves
// the database as it was.
QString CatalogController::save(const QVariantMap& card) {
    edo::CatalogItem item;
    item.ref = text(card, "ref");
    item.name = text(card, "name");
    item.fullName = text(card, "fullName");
    item.sku = text(card, "sku");
    item.unitOkei = text(card, "unitOkei");
    if (item.unitOkei.empty())
        item.unitOkei = "796";
    item.vatRate = text(card, "vatRate");
    item.gtin = normalizeGtin(qs(text(card, "gtin"))).toStdString();
    item.ean13 = text(card, "ean13");
    item.tnved = text(card, "tnved");
    item.countryCode = text(card, "countryCode");
    if (item.countryCode.empty())
        item.countryCode = "643";
    item.isMarked = card.value(QStringLiteral("isMarked")).toBool();
    item.markingGroup = text(card, "markingGroup");
    // A decimal comma is accepted: "12,50" reaches parseMoney as "12.50".
    item.price = edo::parseMoney(card.value(QStringLiteral("price"))
                                     .toString()
                                     .replace(QLatin1Char(','), QLatin1Char('.'))
                                     .trimmed()
                                     .toStdString());

    if (item.name.empty()) {
        emit message(QStringLiteral("Укажите наименование товара"));
        return {};
    }
    if (!item.gtin.empty()) {
        const QString other = refByGtin(qs(item.gtin), qs(item.ref));
        if (!other.isEmpty()) {
            const auto holder = database_->item(other.toStdString());
            // Both values go into one arg call, so a "%1" inside an item name is not taken for a
            // placeholder. If the holder cannot be read, its ref stands in for the name.
            emit message(QStringLiteral("GTIN %1 уже есть у товара «%2»")
                             .arg(qs(item.gtin), holder ? qs(holder->name) : other));
            return {};
        }
    }
    QString done;
    if (!item.ref.empty()) {
        // A write the database refuses is not reported as saved.
        if (!database_->updateItem(item)) {
            emit message(QStringLiteral("Не удалось сохранить товар"));
            return {};
        }
        done = QStringLiteral("Сохранено: ") + qs(item.name);
    } else {
        // The new ref is kept in item, since the final return hands it to the caller.
        item.ref = database_->insertItem(item);
        if (item.ref.empty()) {
            emit message(QStringLiteral("Не удалось сохранить товар"));
            return {};
        }
        done = QStringLiteral("Товар добавлен: ") + qs(item.name);
    }
    emit message(done);
    bumpRevision();
    return qs(item.ref);
}

void CatalogController::remove(const QString& ref) {
    // Read before the deletion because the messages need the name. An unknown ref is ignored
    // silently.
    const auto found = database_->item(ref.trimmed().toStdString());
    if (!found)
        return;
    // A removal the database refuses is not reported as done.
    if (!database_->deleteItem(found->ref)) {
        emit message(QStringLiteral("Не удалось удалить товар «%1»").arg(qs(found->name)));
        return;
    }
    emit message(QStringLiteral("Удалено: ") + qs(found->name));
    bumpRevision();
}

// Exports the whole catalog, without the search filter or the display cap of items(). Returns the
// file's path, or an empty string when no file was written.
QString CatalogController::exportXlsx() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                               .filePath(QStringLiteral("Улмар ЭДО"));
    QDir().mkpath(folder);
    QList<QStringList> rows;
    for (const edo::CatalogItem& item : database_->searchItems("", kAllItems)) {
        // The cells must stay in the same order as the headers below.
        rows.append({qs(item.name), qs(item.fullName), qs(item.sku), qs(item.gtin), qs(item.ean13),
                     qs(item.tnved), qs(item.unitOkei), qs(item.vatRate),
                     item.price == 0 ? QString() : qs(edo::formatMoney(item.price)),
                     item.isMarked ? QStringLiteral("да") : QString(), qs(item.markingGroup)});
    }
    if (rows.isEmpty()) {
        emit message(QStringLiteral("Номенклатура пуста — выгружать нечего"));
        return {};
    }
    // The name is exact to the minute: an export at 09:05 ends in "-0905.xlsx", and another within
    // that minute gets the same path.
    const QString path = folder + QStringLiteral("/номенклатура-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")) +
                         QStringLiteral(".xlsx");
    QString error;
    const QStringList headers = {QStringLiteral("Наименование"),   QStringLiteral("Полное наименование"),
                                 QStringLiteral("Артикул"),        QStringLiteral("GTIN"),
                                 QStringLiteral("Штрихкод"),       QStringLiteral("ТН ВЭД"),
                                 QStringLiteral("Ед. (ОКЕИ)"),     QStringLiteral("НДС"),
                                 QStringLiteral("Цена"),           QStringLiteral("Маркируется"),
                                 QStringLiteral("Товарная группа")};
    if (!edo::writeXlsx(path, QStringLiteral("Номенклатура"), headers, rows, {8}, error)) {
        emit message(QStringLiteral("Не удалось сохранить файл: ") + error);
        return {};
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    // The path is filled in last, so a percent sign in it is not read as a placeholder.
    emit message(QStringLiteral("Выгружено позиций: %1 — %2").arg(rows.size()).arg(path));
    return path;
}

// Adds the stock rows whose GTIN the catalog lacks and returns how many were added. Each row is
// looked up after the earlier ones were inserted, so a GTIN repeated in rows, even once with 13
// and once with 14 digits, is added once.
int CatalogController::addFromStock(const QVariantList& rows) {
    int created = 0;
    for (const QVariant& value : rows) {
        const QVariantMap row = value.toMap();
        const QString g = normalizeGtin(row.value(QStringLiteral("gtin")).toString());
        if (g.isEmpty() || !refByGtin(g).isEmpty())
            continue;
        edo::CatalogItem item;
        item.gtin = g.toStdString();
        const QString name = row.value(QStringLiteral("name")).toString().trimmed();
        // A name is always supplied here, as save refuses a card without one.
        item.name = name.isEmpty() ? edo::unnamedItemName(g.toStdString(), {}) : name.toStdString();
        item.isMarked = true;
        item.markingGroup = row.value(QStringLiteral("pg")).toString().trimmed().toStdString();
        item.vatRate = "22%";
        // Undoes the padding of normalizeGtin: "04601234567890" gives "4601234567890". A GTIN
        // starting with another digit has no 13-digit form, so the field stays empty.
        item.ean13 = g.startsWith(QLatin1Char('0')) ? g.mid(1).toStdString() : std::string();
        item.unitOkei = "796";
        item.countryCode = "643";
        item.price = 0;
        // A refused insert is left out of the count and the loop goes on.
        if (!database_->insertItem(item).empty())
            ++created;
    }
    // One signal for the whole batch, and none when nothing was added.
    if (created > 0)
        bumpRevision();
    return created;
}

#include "moc_catalog_controller.cpp"
