// The catalog controller over a real document database: search, cards and
// their checks, every message verbatim, removal, the hand-over from the
// stock and the XLSX export read back.
#include <QDesktopServices>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/stock/catalog_controller.h"
#include "edo/core/local_database.h"
#include "stock_test_support.h"

using edo::testing::UrlCatcher;

// Drives a CatalogController over a database file in a temporary home folder. Qt Test calls init
// before and cleanup after each slot, so a test starts with an empty catalog, revision 0 and spies
// that have recorded nothing. A test calls the controller directly, then compares the stored card,
// the revision and the text of the last message signal. Where the database itself has to refuse or
// be filled in bulk, the test opens the same file a second time with RawDb, behind the
// controller's back.
class CatalogControllerTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        home = std::make_unique<QTemporaryDir>();
        // Set before the controller exists, so that the documents folder that the export writes to
        // is found below the temporary home and not in the home of whoever runs the test.
        qputenv("HOME", home->path().toUtf8());
        qunsetenv("XDG_DOCUMENTS_DIR");
        database = std::make_unique<edo::LocalDatabase>(
            home->filePath(QStringLiteral("edo-tolvex.db")).toStdString());
        // A failure here returns from init, and Qt Test then skips the slot but still calls
        // cleanup, which copes with the pointers that were never set.
        QVERIFY(database->isOpen());
        database->createSchema();
        catalog = std::make_unique<CatalogController>(database.get());
        messages = std::make_unique<QSignalSpy>(catalog.get(), &CatalogController::message);
        changed = std::make_unique<QSignalSpy>(catalog.get(), &CatalogController::changed);
    }
    // The order follows who uses whom: the spies watch the catalog, the catalog works on the raw
    // database pointer, and the database file lies in the folder that goes away with home.
    void cleanup() {
        messages.reset();
        changed.reset();
        catalog.reset();
        database.reset();
        home.reset();
    }

    void blankCardAndMissingItems() {
        const QVariantMap blank = catalog->blank();
        QCOMPARE(blank.value("unitOkei").toString(), QStringLiteral("796"));
        QCOMPARE(blank.value("vatRate").toString(), QStringLiteral("22%"));
        QCOMPARE(blank.value("countryCode").toString(), QStringLiteral("643"));
        QCOMPARE(blank.value("isMarked").toBool(), false);
        QCOMPARE(blank.value("price").toString(), QString());
        QCOMPARE(blank.value("ref").toString(), QString());
        // Pins the number of fields, so that a field added to or dropped from the blank card fails
        // here even if the checks above still pass.
        QCOMPARE(blank.size(), 13);
        QVERIFY(catalog->item(QStringLiteral("777")).isEmpty());
        // Removing a reference that no item has is silent: no message is sent and the revision
        // does not move.
        catalog->remove(QStringLiteral("777"));
        QCOMPARE(messages->count(), 0);
        QCOMPARE(catalog->revision(), 0);
    }

    void savingChecksAndMessages() {
        // A name of blanks counts as no name, and the empty return value is how save reports a
        // refusal.
        QCOMPARE(catalog->save({{"name", "  "}}), QString());
        QCOMPARE(lastMessage(), QStringLiteral("Укажите наименование товара"));

        // Covers the clean-up of the input: the name loses its blanks, the 13 digits of the GTIN
        // get a leading zero to make 14, and the price with a decimal comma, "12,5", reads back as
        // "12.50".
        const QString milk =
            catalog->save({{"name", " Молоко "}, {"gtin", " 4600000000017 "}, {"price", "12,5"}});
        QVERIFY(!milk.isEmpty());
        QCOMPARE(lastMessage(), QStringLiteral("Товар добавлен: Молоко"));
        QCOMPARE(catalog->revision(), 1);
        QCOMPARE(changed->count(), 1);
        // The reference is padded on purpose: item() has to find the card all the same.
        QVariantMap card = catalog->item(QStringLiteral(" %1 ").arg(milk));
        QCOMPARE(card.value("gtin").toString(), QStringLiteral("04600000000017"));
        QCOMPARE(card.value("unitOkei").toString(), QStringLiteral("796"));
        QCOMPARE(card.value("countryCode").toString(), QStringLiteral("643"));
        // An empty rate is stored as it is.
        QCOMPARE(card.value("vatRate").toString(), QString());
        QCOMPARE(card.value("price").toString(), QStringLiteral("12.50"));
        QCOMPARE(catalog->refByGtin(QStringLiteral("4600000000017")), milk);

        // Its own GTIN is no conflict; another item's is.
        card.insert("price", "12.50");
        card.insert("vatRate", "10%");
        QCOMPARE(catalog->save(card), milk);
        QCOMPARE(lastMessage(), QStringLiteral("Сохранено: Молоко"));
        QCOMPARE(catalog->item(milk).value("vatRate").toString(), QStringLiteral("10%"));
        QCOMPARE(catalog->save({{"name", "Кефир"}, {"gtin", "04600000000017"}}), QString());
        QCOMPARE(lastMessage(), QStringLiteral("GTIN 04600000000017 уже есть у товара «Молоко»"));
        QCOMPARE(catalog->count(), 1);

        // A price of zero is kept as no price, so it reads back as an empty string and not as
        // "0.00".
        card.insert("price", "0");
        catalog->save(card);
        QCOMPARE(catalog->item(milk).value("price").toString(), QString());
        // Three accepted writes make three steps: the new card, the changed rate and the changed
        // price. The two refused saves add none.
        QCOMPARE(catalog->revision(), 3);
    }

    void refusedWritesAreNotReportedAsDone() {
        const QString ref = catalog->save({{"name", "Сыр"}});
        edo::testing::RawDb raw(home->filePath(QStringLiteral("edo-tolvex.db")).toStdString());
        // The triggers abort every UPDATE and DELETE on the table while inserts and reads go on
        // working. An empty string from exec means that the statements ran.
        QCOMPARE(
            raw.exec(
                "CREATE TRIGGER no_update BEFORE UPDATE ON item BEGIN SELECT RAISE(ABORT, 'занято'); END;"
                "CREATE TRIGGER no_delete BEFORE DELETE ON item BEGIN SELECT RAISE(ABORT, 'занято'); END;"),
            std::string());
        const int revision = catalog->revision();
        // The reference in the map makes this an update, which the trigger stops; without it save
        // would insert a new card and succeed.
        QCOMPARE(catalog->save({{"ref", ref}, {"name", "Сыр твёрдый"}}), QString());
        QCOMPARE(lastMessage(), QStringLiteral("Не удалось сохранить товар"));
        catalog->remove(ref);
        QCOMPARE(lastMessage(), QStringLiteral("Не удалось удалить товар «Сыр»"));
        QCOMPARE(catalog->revision(), revision);
        QCOMPARE(catalog->item(ref).value("name").toString(), QStringLiteral("Сыр"));
    }

    void searchingItems() {
        catalog->save({{"name", "Яблоки"}, {"sku", "APL-1"}});
        catalog->save({{"name", "Молоко Утро"}, {"fullName", "Молоко питьевое"}, {"gtin", "04600000000017"}});
        catalog->save({{"name", "Кефир"}, {"ean13", "4601234567890"}});
        // The cards were saved in another order, so this also checks the sorting by name.
        QCOMPARE(names(catalog->items(QString())), QStringList({"Кефир", "Молоко Утро", "Яблоки"}));
        // Blanks around the words are dropped and case is ignored for Cyrillic too. SQLite's own
        // LIKE folds only ASCII letters, so a search left to it would find nothing here.
        QCOMPARE(names(catalog->items(QStringLiteral("  МОЛОКО  "))), QStringList({"Молоко Утро"}));
        QCOMPARE(names(catalog->items(QStringLiteral("питьевое"))), QStringList({"Молоко Утро"}));
        QCOMPARE(names(catalog->items(QStringLiteral("apl"))), QStringList({"Яблоки"}));
        // Part of a number is enough: these are the last digits of a GTIN, and the next line uses
        // the first digits of a barcode.
        QCOMPARE(names(catalog->items(QStringLiteral("0000017"))), QStringList({"Молоко Утро"}));
        QCOMPARE(names(catalog->items(QStringLiteral("4601234"))), QStringList({"Кефир"}));
        QCOMPARE(catalog->count(), 3);
    }

    void atMostTwoThousandCards() {
        edo::testing::RawDb raw(home->filePath(QStringLiteral("edo-tolvex.db")).toStdString());
        // Plain SQL makes 2100 items at once. The number is padded to five digits so that the
        // order by name is also the order by number.
        QCOMPARE(
            raw.exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2100) "
                "INSERT INTO item(name, created_from, created_at) SELECT printf('Товар %05d', i), 'upd', 0 "
                "FROM n;"),
            std::string());
        const QVariantList cards = catalog->items(QString());
        // The list stops at 2000 cards, while count() below still tells the full 2100.
        QCOMPARE(cards.size(), 2000);
        QCOMPARE(cards.first().toMap().value("name").toString(), QStringLiteral("Товар 00001"));
        QCOMPARE(catalog->count(), 2100);
    }

    void removingAnItem() {
        const QString ref = catalog->save({{"name", "Соль"}});
        catalog->remove(QStringLiteral(" %1 ").arg(ref));
        QCOMPARE(lastMessage(), QStringLiteral("Удалено: Соль"));
        QVERIFY(catalog->item(ref).isEmpty());
        QCOMPARE(catalog->revision(), 2);
    }

    void itemsFromTheStock() {
        catalog->save({{"name", "Есть"}, {"gtin", "04600000000017"}});
        const int revision = catalog->revision();
        const int signals_ = changed->count();
        // The 13-digit GTIN matches the stored 14-digit one, so nothing is added, and neither the
        // revision nor the changed signal moves.
        QCOMPARE(catalog->addFromStock({QVariantMap{{"gtin", "4600000000017"}, {"name", "другое"}}}), 0);
        QCOMPARE(catalog->revision(), revision);
        QCOMPARE(changed->count(), signals_);

        const QVariantList rows = {
            QVariantMap{{"gtin", "04600000000024"}, {"name", " Кефир "}, {"pg", " milk "}},
            QVariantMap{{"gtin", "4600000000024"}, {"name", "дубль"}},
            QVariantMap{{"gtin", "14600000000031"}, {"name", ""}, {"pg", "water"}},
            QVariantMap{{"gtin", ""}, {"name", "без GTIN"}}};
        // Four rows give two items: the second repeats the first one's GTIN once it is padded to
        // 14 digits, and the fourth has no GTIN. The whole batch is one step of the revision.
        QCOMPARE(catalog->addFromStock(rows), 2);
        QCOMPARE(catalog->revision(), revision + 1);
        // No message: the caller reports the count.
        QCOMPARE(messages->count(), 1);
        const QVariantMap kefir = catalog->item(catalog->refByGtin(QStringLiteral("04600000000024")));
        QCOMPARE(kefir.value("name").toString(), QStringLiteral("Кефир"));
        QCOMPARE(kefir.value("isMarked").toBool(), true);
        QCOMPARE(kefir.value("markingGroup").toString(), QStringLiteral("milk"));
        QCOMPARE(kefir.value("vatRate").toString(), QStringLiteral("22%"));
        QCOMPARE(kefir.value("ean13").toString(), QStringLiteral("4600000000024"));
        // A GTIN that begins with 1 has no 13-digit form, so the barcode stays empty, whereas
        // 04600000000024 gave 4600000000024. The empty name is replaced by one made from the GTIN.
        const QVariantMap other = catalog->item(catalog->refByGtin(QStringLiteral("14600000000031")));
        QCOMPARE(other.value("name").toString(), QStringLiteral("Товар 14600000000031"));
        QCOMPARE(other.value("ean13").toString(), QString());
    }

    void exportReadsBack() {
        UrlCatcher opened;
        QCOMPARE(catalog->exportXlsx(), QString());
        QCOMPARE(lastMessage(), QStringLiteral("Номенклатура пуста — выгружать нечего"));
        QCOMPARE(opened.urls.size(), 0);

        // One card with its fields filled and one nearly bare, so that the sheet shows both the
        // values and what is written for missing ones.
        catalog->save({{"name", "Молоко"},
                       {"fullName", "Молоко 3,2%"},
                       {"sku", "M-1"},
                       {"gtin", "04600000000017"},
                       {"ean13", "4600000000017"},
                       {"tnved", "0401"},
                       {"vatRate", "10%"},
                       {"price", "89.90"},
                       {"isMarked", true},
                       {"markingGroup", "milk"}});
        catalog->save({{"name", "Хлеб"}, {"vatRate", "22%"}});
        const QString path = catalog->exportXlsx();
        QVERIFY(!path.isEmpty());
        const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                   .filePath(QStringLiteral("Улмар ЭДО"));
        QVERIFY2(path.startsWith(folder + QStringLiteral("/номенклатура-")) && path.endsWith(".xlsx"),
                 qPrintable(path));
        QCOMPARE(lastMessage(), QStringLiteral("Выгружено позиций: 2 — ") + path);
        QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(folder)}));
        const QList<QStringList> sheet = edo::testing::readSheet(path);
        QCOMPARE(sheet.size(), 3);
        QCOMPARE(sheet[0],
                 QStringList({"Наименование", "Полное наименование", "Артикул", "GTIN", "Штрихкод", "ТН ВЭД",
                              "Ед. (ОКЕИ)", "НДС", "Цена", "Маркируется", "Товарная группа"}));
        // The unit was not given above, so "796" is the default that save put in. The mark reads
        // "да" here and stays empty for an unmarked item.
        QCOMPARE(sheet[1], QStringList({"Молоко", "Молоко 3,2%", "M-1", "04600000000017", "4600000000017",
                                        "0401", "796", "10%", "89.90", "да", "milk"}));
        QCOMPARE(sheet[2], QStringList({"Хлеб", "", "", "", "", "", "796", "22%", "", "", ""}));
        // The ninth column is the price. A cell without a type attribute is a number in XLSX, so a
        // spreadsheet can add the prices up.
        QVERIFY(edo::testing::sheetXml(path).contains("<c r=\"I2\"><v>89.90</v></c>"));

        // Two exports within one minute write the same file.
        const QString minute = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
        const QString again = catalog->exportXlsx();
        // The minute may change between the exports, so the paths are compared only when both
        // carry the same one.
        if (path.contains(minute) && again.contains(minute))
            QCOMPARE(again, path);
    }

    void exportThatCannotBeWritten() {
        catalog->save({{"name", "Хлеб"}});
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir().mkpath(documents);
        // A plain file takes the name of the export folder, so the folder cannot be made and the
        // export has to fail.
        QFile blocker(QDir(documents).filePath(QStringLiteral("Улмар ЭДО")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(catalog->exportXlsx(), QString());
        QVERIFY2(lastMessage().startsWith(QStringLiteral("Не удалось сохранить файл: ")),
                 qPrintable(lastMessage()));
        // The message must go on after its fixed beginning, that is, give a reason.
        QVERIFY(lastMessage().size() > QStringLiteral("Не удалось сохранить файл: ").size());
    }

private:
    // Gives an empty string when no message was sent, so that a comparison fails with a readable
    // difference rather than reading past the end of the list.
    QString lastMessage() const {
        return messages->isEmpty() ? QString() : messages->last().at(0).toString();
    }
    static QStringList names(const QVariantList& cards) {
        QStringList out;
        for (const QVariant& card : cards)
            out << card.toMap().value("name").toString();
        return out;
    }

    // Each member is declared after what it depends on, so plain destruction also runs in the
    // order that cleanup uses.
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<edo::LocalDatabase> database;
    std::unique_ptr<CatalogController> catalog;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> changed;
};

QTEST_MAIN(CatalogControllerTest)
#include "catalog_controller_test.moc"
// UrlCatcher of the support header: its meta-object code compiles here, once
// for the program, rather than in a file of moc's own.
#include "moc_stock_test_support.cpp"
