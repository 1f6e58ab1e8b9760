// The receiving road as a clerk walks it, through the real controller over a
// folder exchange and the test provider: seller titles whose line numbers
// are anything but 1, 2, 3 open, take quantities, map, save, reopen and
// sign, and the buyer's title quotes the seller's numbers back.
#include "edo/core/text.h"
#include "edo/service/operator_factory.h"
#include "edo_controller_test_support.h"
#include "tests/fakes/scripted_operator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace edoctl_test;

namespace {

// A goods line with НомСтр as given (no attribute for a null number).
QString numberedLine(const char* number, const QString& name, const QString& article) {
    QString line = QStringLiteral("<СведТов");
    if (number)
        line += QStringLiteral(" НомСтр=\"%1\"").arg(QString::fromLatin1(number));
    line += QStringLiteral(" НаимТов=\"%1\" ОКЕИ_Тов=\"796\" КолТов=\"10\" ЦенаТов=\"10.00\" "
                           "СтТовБезНДС=\"100.00\" НалСт=\"20%\" СтТовУчНал=\"120.00\">"
                           "<ДопСведТов АртикулТов=\"%2\"/></СведТов>")
                .arg(name, article);
    return line;
}

// The НомСтр values of the СтрФакт rows of a buyer's title, in order.
QStringList answeredNumbers(const QByteArray& title) {
    const QString text =
        QString::fromStdString(edo::cp1251ToUtf8(std::string_view(title.constData(), size_t(title.size()))));
    static const QRegularExpression row(QStringLiteral("<СтрФакт НомСтр=\"(-?[0-9]+)\""));
    QStringList numbers;
    for (auto it = row.globalMatch(text); it.hasNext();)
        numbers << it.next().captured(1);
    return numbers;
}

// A disk whose syncs take as long as `syncDelayMs` says (0: as the disk's
// own): the default SQLite file system of this process, wrapped, for the
// connections opened after it is installed.
std::atomic<int> syncDelayMs{0};
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs slowSyncVfs;

struct SlowFile {
    sqlite3_file base;
    sqlite3_file* real; // follows this header in the same block
};
sqlite3_io_methods slowMethods;

sqlite3_file* realOf(sqlite3_file* file) {
    return reinterpret_cast<SlowFile*>(file)->real;
}

int slowSync(sqlite3_file* file, int flags) {
    if (const int ms = syncDelayMs.load(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

void fillSlowMethods() {
    // Every method but the sync goes to the real file as it is.
    slowMethods.iVersion = 3; // SQLite's own files offer every method
    slowMethods.xClose = [](sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); };
    slowMethods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
    };
    slowMethods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    };
    slowMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
        return realOf(f)->pMethods->xTruncate(realOf(f), n);
    };
    slowMethods.xSync = slowSync;
    slowMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
        return realOf(f)->pMethods->xFileSize(realOf(f), n);
    };
    slowMethods.xLock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
    slowMethods.xUnlock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
    slowMethods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
    };
    slowMethods.xFileControl = [](sqlite3_file* f, int op, void* a) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
    };
    slowMethods.xSectorSize = [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
    slowMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    };
    slowMethods.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
        return realOf(f)->pMethods->xShmMap(realOf(f), i, n, e, p);
    };
    slowMethods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
        return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl);
    };
    slowMethods.xShmBarrier = [](sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
    slowMethods.xShmUnmap = [](sqlite3_file* f, int d) {
        return realOf(f)->pMethods->xShmUnmap(realOf(f), d);
    };
    slowMethods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
    };
    slowMethods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
    };
}

int slowOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* slow = reinterpret_cast<SlowFile*>(file);
    slow->real = reinterpret_cast<sqlite3_file*>(slow + 1);
    const int rc = realVfs->xOpen(realVfs, name, slow->real, flags, outFlags);
    if (rc != SQLITE_OK || !slow->real->pMethods) {
        file->pMethods = nullptr;
        return rc;
    }
    file->pMethods = &slowMethods;
    return rc;
}

// Installed once, as the default for every connection opened from then on.
void installSlowSyncDisk() {
    if (realVfs)
        return;
    realVfs = sqlite3_vfs_find(nullptr);
    fillSlowMethods();
    slowSyncVfs = *realVfs;
    slowSyncVfs.zName = "slow-sync";
    slowSyncVfs.szOsFile = int(sizeof(SlowFile)) + realVfs->szOsFile;
    slowSyncVfs.xOpen = slowOpen;
    sqlite3_vfs_register(&slowSyncVfs, 1);
}
} // namespace

class ReceivingTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fixClock();
        data = std::make_unique<DataFolder>();
        data->writeConfig(folderConfig(*data));
        controller = data->make();
        controller->setSignatureField("sign-1", "thumbprint", testThumbprint(*controller));
    }
    void cleanup() {
        controller.reset();
        data.reset();
    }

    // Every shape of line numbers a seller writes: each line takes its own
    // quantity and mapping, the receipt saves and comes back as it was, the
    // document signs, and the title answers with the seller's numbers.
    void lineNumberShapes_data() {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QStringList>("sellerNumbers");
        const auto titleWith = [](const std::vector<const char*>& numbers) {
            QStringList lines;
            int i = 0;
            for (const char* number : numbers) {
                ++i;
                lines << numberedLine(number, QStringLiteral("Товар %1").arg(i),
                                      QStringLiteral("ART-%1").arg(i));
            }
            return titleOf(QStringLiteral("N-1"), QStringLiteral("13.12.2025"), lines,
                           QString::number(120 * i) + QStringLiteral(".00"));
        };
        QTest::newRow("missing") << titleWith({nullptr, nullptr, nullptr}) << QStringList{"1", "2", "3"};
        QTest::newRow("zero") << titleWith({"0", "0", "0"}) << QStringList{"0", "0", "0"};
        QTest::newRow("negative") << titleWith({"-1", "-2", "3"}) << QStringList{"-1", "-2", "3"};
        QTest::newRow("repeated") << titleWith({"1", "1", "2", "2"}) << QStringList{"1", "1", "2", "2"};
        QTest::newRow("out of order") << titleWith({"3", "1", "2"}) << QStringList{"3", "1", "2"};
        QTest::newRow("marking operator's sample")
            << readFile(qEnvironmentVariable("EDO_FIXTURES") +
                        QStringLiteral("/samples/upd/EdoLite_Chapter_3_1_SampleUpd.xml"))
            << QStringList{"0", "1", "2", "3", "4"};
    }
    void lineNumberShapes() {
        QFETCH(QByteArray, title);
        QFETCH(QStringList, sellerNumbers);
        QVERIFY(!title.isEmpty());
        const qlonglong id = receive(title);
        QVERIFY(id > 0);
        Notices notices(*controller);
        controller->open(id);
        QVERIFY(controller->opened());
        const int count = controller->lineCount();
        QCOMPARE(count, sellerNumbers.size());

        // A quantity of its own into each line: 1, 2, 3, ...
        QStringList keys;
        for (int i = 0; i < count; ++i) {
            const QVariantMap line = controller->lineAt(i);
            QCOMPARE(line.value("sellerNo").toString(), sellerNumbers[i]);
            keys << line.value("no").toString();
            controller->setFactQty(line.value("no").toInt(), QString::number(i + 1));
        }
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(controller->lineAt(i).value("qtyFact").toString(), QString::number(i + 1));
        for (int i = 0; i < count; ++i)
            controller->createItemForLine(controller->lineAt(i).value("no").toInt());
        QCOMPARE(controller->unmappedCount(), 0);
        for (const QVariant& item : controller->discrepancies())
            controller->resolve(item.toMap().value("lineNo").toInt(), "accept_as_is", {});
        QVERIFY2(!notices.texts.join('\n').contains(QStringLiteral("не сохранена")),
                 qPrintable(notices.texts.join('\n')));
        QCOMPARE(data->query(QStringLiteral("SELECT COUNT(*) FROM receipt_line l JOIN receipt r ON "
                                            "r.id=l.receipt_id WHERE r.doc_id=%1 AND l.item_ref<>''")
                                 .arg(id)),
                 QStringList{QString::number(count)});

        // Closed and opened again: every line as it was left.
        controller->close();
        controller->open(id);
        for (int i = 0; i < count; ++i) {
            const QVariantMap line = controller->lineAt(i);
            QCOMPARE(line.value("qtyFact").toString(), QString::number(i + 1));
            QVERIFY(line.value("mapped").toBool());
        }
        QVERIFY2(controller->readyToSign(), qPrintable(controller->blocker()));

        controller->signAndSend();
        QVERIFY2(!controller->opened(), qPrintable(notices.texts.join('\n')));
        const QByteArray answer = readFile(data->outbox() + QStringLiteral("/upd.xml.title.xml"));
        QVERIFY(!answer.isEmpty());
        QCOMPARE(answeredNumbers(answer), sellerNumbers);
    }

    // A receipt saved while lines were known by the seller's numbers still
    // lands on its lines when the document is opened again.
    void receiptSavedUnderTheSellersNumbers() {
        const QByteArray title = titleOf(QStringLiteral("N-2"), QStringLiteral("13.12.2025"),
                                         {numberedLine("10", QStringLiteral("Первый"), QStringLiteral("A")),
                                          numberedLine("20", QStringLiteral("Второй"), QStringLiteral("B")),
                                          numberedLine("2", QStringLiteral("Третий"), QStringLiteral("C"))},
                                         QStringLiteral("360.00"));
        const qlonglong id = receive(title);
        controller->open(id);
        controller->setFactQty(1, "1");
        controller->close();
        // As the earlier version stored it: 10 → 4, 20 → 5, 2 → 6.
        controller.reset();
        data->query(QStringLiteral("UPDATE receipt_line SET line_no=CASE supplier_name WHEN 'Первый' THEN 10 "
                                   "WHEN 'Второй' THEN 20 ELSE 2 END, qty_fact=CASE supplier_name WHEN "
                                   "'Первый' THEN 4000 WHEN 'Второй' THEN 5000 ELSE 6000 END"));
        controller = data->make();
        controller->open(id);
        QCOMPARE(controller->lineAt(0).value("qtyFact").toString(), QStringLiteral("4"));
        QCOMPARE(controller->lineAt(1).value("qtyFact").toString(), QStringLiteral("5"));
        QCOMPARE(controller->lineAt(2).value("qtyFact").toString(), QStringLiteral("6"));
    }

    // A receipt that cannot be saved: said once, kept on the screen until a
    // save succeeds, and closing the document keeps it open instead of
    // dropping the changes; discarding them is the user's explicit choice.
    void failedSaveIsNeverSilentNorLost() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        controller->setFactQty(3, "4");
        QCOMPARE(controller->saveError(), QString());
        Notices notices(*controller);
        refuseWrites();
        controller->setFactQty(3, "6");
        controller->setFactQty(2, "1");
        QVERIFY(!controller->saveError().isEmpty());
        QCOMPARE(notices.texts, QStringList{controller->saveError()}); // said once
        controller->close();
        QVERIFY(controller->opened());
        QVERIFY(!controller->saveError().isEmpty());
        QCOMPARE(lineAtNo(3).value("qtyFact").toString(), QStringLiteral("6"));
        // Another document is not opened over the unsaved one.
        const qlonglong other = receive(plainTitle("P-1"), "other.xml");
        controller->open(other);
        QCOMPARE(controller->header().value("docId").toLongLong(), id);

        // Writes work again: the next save keeps everything and the card goes.
        allowWrites();
        controller->close();
        QVERIFY(!controller->opened());
        QCOMPARE(controller->saveError(), QString());
        controller->open(id);
        QCOMPARE(lineAtNo(3).value("qtyFact").toString(), QStringLiteral("6"));
        QCOMPARE(lineAtNo(2).value("qtyFact").toString(), QStringLiteral("1"));

        // Discarded on purpose: the stored receipt is the last good save.
        refuseWrites();
        controller->setFactQty(3, "8");
        controller->discardAndClose();
        QVERIFY(!controller->opened());
        allowWrites();
        controller->open(id);
        QCOMPARE(lineAtNo(3).value("qtyFact").toString(), QStringLiteral("6"));
    }

    // The discrepancy card, the count of lines with a discrepancy and the
    // signing state come from one list after switching to full check,
    // after reopening and after a scan in full check; signing never refuses
    // what the screen showed as ready.
    void discrepanciesAreCurrent() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        controller->createItemsForUnmapped();
        const auto agree = [&](const char* when) {
            QSet<int> lines;
            bool undecided = false;
            for (const QVariant& item : controller->discrepancies()) {
                const QVariantMap map = item.toMap();
                if (map.value("lineNo").toInt() > 0)
                    lines.insert(map.value("lineNo").toInt());
                undecided = undecided || !map.value("resolved").toBool();
            }
            QVERIFY2(controller->totals().value("withDelta").toInt() == lines.size(), when);
            QVERIFY2(controller->readyToSign() == !undecided, when);
        };
        controller->setCheckMode("full");
        agree("full check");
        // Every marked line without scans is listed, not only the plain one.
        QCOMPARE(controller->totals().value("withDelta").toInt(), 4);
        QCOMPARE(controller->discrepancyCount(), 4);
        controller->close();
        // Another document of the seller keeps a mode of its own.
        const qlonglong other = receive(standardTitle("УТ-126"), "other.xml");
        controller->open(other);
        QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
        controller->setFactQty(3, "1");
        controller->close();
        controller->open(id);
        QCOMPARE(controller->checkMode(), QStringLiteral("full")); // the document's own
        agree("reopened");
        QCOMPARE(controller->discrepancyCount(), 4);
        QVERIFY(controller->feedScan("0104601234567893215Abc1"));
        agree("scan in full check");
        QCOMPARE(lineAtNo(1).value("qtyFact").toString(), QStringLiteral("1"));

        // Every decision taken: ready, and signing does not refuse.
        for (const QVariant& item : controller->discrepancies())
            controller->resolve(item.toMap().value("lineNo").toInt(), "accept_as_is", {});
        agree("decided");
        QVERIFY2(controller->readyToSign(), qPrintable(controller->blocker()));
        Notices notices(*controller);
        controller->signAndSend();
        QVERIFY2(!controller->opened(), qPrintable(notices.texts.join('\n')));

        // The document under acceptance keeps its mode; a new one of the
        // seller starts in the mode the last signed one was checked in.
        controller->open(other);
        QCOMPARE(controller->checkMode(), QStringLiteral("sampling"));
        controller->close();
        controller->open(receive(standardTitle("УТ-127"), "third.xml"));
        QCOMPARE(controller->checkMode(), QStringLiteral("full"));
    }

    // «Принять всё по документу» under full check says what it left to the scans.
    void acceptAllUnderFullCheckSaysSo() {
        openReceived(standardTitle());
        controller->setCheckMode("full");
        Notices notices(*controller);
        controller->acceptAll();
        QCOMPARE(notices.texts.size(), 1);
        QVERIFY(notices.texts.front().contains(QStringLiteral("маркированные строки (3)")));
        QCOMPARE(lineAtNo(3).value("qtyFact").toString(), QStringLiteral("10"));
        QCOMPARE(lineAtNo(1).value("qtyFact").toString(), QStringLiteral("0"));
        controller->setCheckMode("sampling");
        notices.texts.clear();
        controller->acceptAll();
        QVERIFY(notices.texts.isEmpty());
    }

    // A fraction of a unit counted in whole things is refused, whatever the
    // separator; a weight takes it.
    void quantitiesAreWhatTheUnitAllows_data() {
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fact"); // empty: refused, the earlier 2 stays
        QTest::newRow("pieces, comma") << 1 << "1,5"
                                       << "";
        QTest::newRow("pieces, point") << 2 << "0.5"
                                       << "";
        QTest::newRow("pairs") << 3 << "2,25"
                               << "";
        QTest::newRow("pairs, whole with decimals") << 3 << "3,000"
                                                    << "3";
        QTest::newRow("kilograms") << 5 << "1,5"
                                   << "1.5";
    }
    void quantitiesAreWhatTheUnitAllows() {
        QFETCH(int, line);
        QFETCH(QString, typed);
        QFETCH(QString, fact);
        openReceived(standardTitle());
        controller->setFactQty(line, "2");
        Notices notices(*controller);
        controller->setFactQty(line, typed);
        if (fact.isEmpty()) {
            QCOMPARE(notices.texts.size(), 1);
            QVERIFY2(notices.texts.front().contains(QStringLiteral("в целых единицах")),
                     qPrintable(notices.texts.front()));
            QVERIFY(notices.texts.front().contains(typed));
            QCOMPARE(lineAtNo(line).value("qtyFact").toString(), QStringLiteral("2"));
        } else {
            QVERIFY(notices.texts.isEmpty());
            QCOMPARE(lineAtNo(line).value("qtyFact").toString(), fact);
        }
    }

    // «Завести все» ends in one summary card; the cards and the bindings
    // are in the database together. A stopped pass keeps what it made.
    void cardsForAllUnmappedLines() {
        const qlonglong id = receive(largeTitle(600));
        controller->open(id);
        QCOMPARE(controller->unmappedCount(), 600);
        Notices notices(*controller);
        QSignalSpy progress(controller.get(), &EdoController::batchChanged);
        controller->createItemsForUnmapped();
        QVERIFY(controller->batchRunning()); // a long pass goes on in slices
        // Other calls wait for it.
        controller->setFactQty(1, "3");
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Подождите: выполняется предыдущая операция.")});
        notices.texts.clear();
        controller->stopBatch();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->batchRunning(), 20000);
        QCOMPARE(notices.texts.size(), 1);
        QVERIFY2(notices.texts.front().startsWith(QStringLiteral("Остановлено. Заведено карточек: ")),
                 qPrintable(notices.texts.front()));
        const int left = controller->unmappedCount();
        QVERIFY(left > 0 && left < 600);
        QCOMPARE(data->query("SELECT COUNT(*) FROM item"), QStringList{QString::number(600 - left)});
        // The rows show what was bound, as the document opened again shows it.
        QStringList shown = boundRows();
        QCOMPARE(shown.size(), 600 - left);
        controller->close();
        controller->open(id);
        QCOMPARE(boundRows(), shown);

        notices.texts.clear();
        controller->createItemsForUnmapped();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->batchRunning(), 30000);
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Заведено карточек: %1").arg(left)});
        QCOMPARE(controller->unmappedCount(), 0);
        QVERIFY(progress.size() >= 4);
        shown = boundRows();
        QCOMPARE(shown.size(), 600);
        controller->close();
        controller->open(id);
        QCOMPARE(controller->unmappedCount(), 0);
        QCOMPARE(boundRows(), shown);
        QCOMPARE(data->query("SELECT COUNT(*) FROM item"), QStringList{"600"});
    }

    // The program closed in the middle of «Завести все», at whatever step of
    // the pass: the receipt's lines are all stored, and every card made is
    // bound to a stored line, none made for nothing.
    void closedMidPassKeepsWhatItMade_data() {
        QTest::addColumn<int>("reports"); // progress reports awaited before closing
        QTest::newRow("within the first slice") << 0;
        QTest::newRow("after a slice") << 2;
        QTest::newRow("later on") << 6;
    }
    void closedMidPassKeepsWhatItMade() {
        QFETCH(int, reports);
        const qlonglong id = receive(largeTitle(600));
        controller->open(id);
        QSignalSpy progress(controller.get(), &EdoController::batchChanged);
        controller->createItemsForUnmapped();
        QTRY_VERIFY_WITH_TIMEOUT(progress.size() > reports || !controller->batchRunning(), 20000);
        controller.reset();
        controller = data->make();
        controller->open(id);
        const int left = controller->unmappedCount();
        QCOMPARE(data->query("SELECT COUNT(*) FROM receipt_line"), QStringList{"600"});
        QCOMPARE(data->query("SELECT COUNT(*) FROM item"), QStringList{QString::number(600 - left)});
        QCOMPARE(data->query("SELECT COUNT(DISTINCT item_ref) FROM receipt_line WHERE item_ref<>''"),
                 QStringList{QString::number(600 - left)});
    }

    // «Завести все» writes each line of the receipt once: a receipt never
    // stored gets its lines inserted already bound, none updated after; one
    // stored before has only the lines it binds updated, its lines and
    // scanned codes kept as they are (the scan's time with them).
    void thePassWritesEachLineOnce_data() {
        QTest::addColumn<bool>("storedBefore");
        QTest::newRow("a receipt never stored") << false;
        QTest::newRow("a receipt stored, a code scanned") << true;
    }
    void thePassWritesEachLineOnce() {
        QFETCH(bool, storedBefore);
        constexpr int kLines = 600;
        const qlonglong id = receive(largeMarkedTitle(kLines));
        controller->open(id);
        if (storedBefore) {
            QVERIFY(controller->feedScan(markedCode(7)));
            QCOMPARE(data->query("SELECT COUNT(*) FROM receipt_line"), QStringList{QString::number(kLines)});
            data->query("UPDATE marking_code SET scanned_at=1000 WHERE source<>'doc'");
            QCOMPARE(data->query("SELECT source||'|'||scanned_at FROM marking_code WHERE source<>'doc'"),
                     QStringList{"both|1000"});
        }
        const QStringList linesBefore = data->query("SELECT id FROM receipt_line ORDER BY id");
        const QStringList codesBefore =
            data->query("SELECT id||'|'||source||'|'||scanned_at FROM marking_code ORDER BY id");
        countWrites();
        controller->createItemsForUnmapped();
        QVERIFY(controller->batchRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->batchRunning(), 30000);
        QCOMPARE(controller->unmappedCount(), 0);

        const QString lines = QString::number(kLines);
        const QStringList expected =
            storedBefore ? QStringList{"DELETE marking_code|0", "DELETE receipt_line|0",
                                       "INSERT marking_code|0", "INSERT receipt_line|0",
                                       "UPDATE marking_code|0", "UPDATE receipt_line|" + lines}
                         : QStringList{"DELETE marking_code|0",        "DELETE receipt_line|0",
                                       "INSERT marking_code|" + lines, "INSERT receipt_line|" + lines,
                                       "UPDATE marking_code|0",        "UPDATE receipt_line|0"};
        QCOMPARE(writes(), expected);
        if (storedBefore) {
            QCOMPARE(data->query("SELECT id FROM receipt_line ORDER BY id"), linesBefore);
            QCOMPARE(data->query("SELECT id||'|'||source||'|'||scanned_at FROM marking_code ORDER BY id"),
                     codesBefore);
        }
        QCOMPARE(data->query("SELECT COUNT(*) FROM receipt_line WHERE item_ref<>''"), QStringList{lines});
        controller->close();
        controller->open(id);
        QCOMPARE(controller->unmappedCount(), 0);
        QCOMPARE(boundRows().size(), kLines);
    }

    // A receipt stored before the program started, read on the reading
    // thread: the first change after the start writes that change alone,
    // as every later one does; the lines and the scanned codes stay as
    // stored, the scan's time with them.
    void theFirstSaveAfterAStartWritesTheChangeAlone() {
        const qlonglong id = receive(largeMarkedTitle(50));
        controller->open(id);
        QVERIFY(controller->feedScan(markedCode(7)));
        controller->close();
        data->query("UPDATE marking_code SET scanned_at=1000 WHERE source<>'doc'");
        const QStringList lines = data->query("SELECT id FROM receipt_line ORDER BY id");
        const QStringList codes =
            data->query("SELECT id||'|'||source||'|'||scanned_at FROM marking_code ORDER BY id");
        QCOMPARE(codes.filter(QStringLiteral("|both|1000")).size(), 1);
        controller.reset();
        controller = data->make();
        controller->open(id);
        QVERIFY(controller->opened());
        countWrites();
        controller->setFactQty(1, "1");
        QCOMPARE(controller->saveError(), QString());
        QCOMPARE(writes(),
                 QStringList({"DELETE marking_code|0", "DELETE receipt_line|0", "INSERT marking_code|0",
                              "INSERT receipt_line|0", "UPDATE marking_code|0", "UPDATE receipt_line|1"}));
        QCOMPARE(data->query("SELECT id FROM receipt_line ORDER BY id"), lines);
        QCOMPARE(data->query("SELECT id||'|'||source||'|'||scanned_at FROM marking_code ORDER BY id"), codes);
        controller->close();
        controller->open(id);
        QCOMPARE(lineAtNo(1).value("qtyFact").toString(), QStringLiteral("1"));
    }

    // A stored code row of a source the lists cannot show (written by
    // another program): the receipt read again is written whole at the next
    // save, also when this connection knew it from a save before.
    void aRowTheListsCannotShowMakesTheNextSaveWriteItWhole() {
        const qlonglong id = receive(largeMarkedTitle(5));
        controller->open(id);
        controller->setFactQty(1, "1");
        controller->close();
        data->query("UPDATE marking_code SET source='other' WHERE serial='M3'");
        controller->open(id);
        controller->setFactQty(2, "1");
        QCOMPARE(controller->saveError(), QString());
        QCOMPARE(data->query("SELECT source FROM marking_code ORDER BY serial"),
                 QStringList({"doc", "doc", "doc", "doc", "doc"}));
    }

    // Signing without mapping keeps the question's promise: the unmapped
    // lines get cards from the document; a failure to make them is said and
    // leaves the signature as it is.
    void signingWithoutMappingMakesTheCards_data() {
        QTest::addColumn<bool>("catalogRefuses");
        QTest::newRow("cards made") << false;
        QTest::newRow("cards refused") << true;
    }
    void signingWithoutMappingMakesTheCards() {
        QFETCH(bool, catalogRefuses);
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        controller->acceptAll();
        QCOMPARE(controller->signableUnmapped(), 4);
        if (catalogRefuses)
            data->query(
                "CREATE TRIGGER no_items BEFORE INSERT ON item BEGIN SELECT RAISE(ABORT, 'disk is full'); "
                "END;");
        Notices notices(*controller);
        controller->signWithoutMapping();
        QVERIFY(!controller->opened());
        QCOMPARE(data->query(QStringLiteral("SELECT status FROM edo_document WHERE id=%1").arg(id)),
                 QStringList{"signed"});
        QVERIFY(QFile::exists(data->outbox() + "/upd.xml.title.xml"));
        if (catalogRefuses) {
            QVERIFY2(notices.texts.last().startsWith(
                         QStringLiteral("Заведено карточек: 0; не удалось: 4 (строки 1, 2, 3, 5")),
                     qPrintable(notices.texts.last()));
            QCOMPARE(data->query("SELECT COUNT(*) FROM item"), QStringList{"0"});
            return;
        }
        QCOMPARE(notices.texts.last(), QStringLiteral("Заведено карточек: 4"));
        QCOMPARE(data->query("SELECT name FROM item ORDER BY id"),
                 QStringList({"Кроссовки беговые", "Куртка зимняя", "Носки спортивные", "Сахар"}));
        // Remembered for the supplier: the next document finds them.
        const qlonglong next = receive(standardTitle("УТ-200"), "next.xml");
        controller->open(next);
        QCOMPARE(controller->unmappedCount(), 1); // the line without a GTIN is offered, not bound
        QCOMPARE(controller->itemCandidates(3).value(0).toMap().value("name").toString(),
                 QStringLiteral("Носки спортивные"));
    }

    // Documents for another buyer say so and name the buyer.
    void documentForAnotherBuyer() {
        QByteArray title = standardTitle();
        title.replace("ИННЮЛ=\"7712345678\"", "ИННЮЛ=\"7799999999\"");
        openReceived(title);
        const QString warning = controller->header().value("otherBuyer").toString();
        QVERIFY2(warning.contains(QStringLiteral("ООО «Тестовая организация» · ИНН 7799999999")),
                 qPrintable(warning));
        QVERIFY(warning.contains(QStringLiteral("7712345678")));
        controller->close();
        openReceived(standardTitle("УТ-9"), "ours.xml");
        QCOMPARE(controller->header().value("otherBuyer").toString(), QString());
    }

    // Scans: a doubtful one is told, not dropped; a new document does not
    // show the previous document's last scan.
    void scansAreSeen() {
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        Notices notices(*controller);
        QSignalSpy scanned(controller.get(), &EdoController::scanned);
        controller->refuseScan("0104601234567890215Abc1",
                               QStringLiteral("Контрольная цифра GTIN не сходится"));
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(controller->lastScan().value("ok").toBool(), false);
        QVERIFY(controller->lastScan().value("message").toString().contains(
            QStringLiteral("Контрольная цифра GTIN")));
        QCOMPARE(notices.texts.size(), 1);
        QCOMPARE(lineAtNo(1).value("scanned").toInt(), 0);

        QVERIFY(controller->feedScan("0104601234567893215Abc1"));
        QCOMPARE(controller->lastScan().value("lineNo").toInt(), 1);
        const qlonglong other = receive(standardTitle("УТ-7"), "other.xml");
        controller->close();
        controller->open(other);
        QVERIFY(controller->lastScan().isEmpty());
        // Nothing open, or no reconciliation: a doubtful scan is not this screen's.
        controller->setCheckMode("none");
        controller->refuseScan("x", "y");
        QVERIFY(controller->lastScan().isEmpty());
    }

    // A refusal that fails (a wrong PIN) says so as the controller's answer,
    // leaving the document open; the journal marks the failed attempt as
    // superseded once the refusal goes out.
    void refusalWithAWrongPin() {
        QTemporaryDir store;
        const QString thumbprint = makeStoreCertificate(store.path(), QStringLiteral("1234"));
        QVERIFY(!thumbprint.isEmpty());
        qputenv("EDO_CERT_STORE", QFile::encodeName(store.path()));
        controller.reset();
        data->writeConfig(folderConfig(*data, thumbprint, QString()));
        controller = data->make();
        QString pin = QStringLiteral("0000");
        EdoController* c = controller.get();
        QObject::connect(c, &EdoController::pinRequested, c,
                         [c, &pin] { QTimer::singleShot(0, c, [c, &pin] { c->providePin(pin); }); });
        const qlonglong id = receive(standardTitle());
        controller->open(id);
        QVERIFY(!controller->reject(QStringLiteral("Не тот товар")));
        QVERIFY(controller->opened());
        pin = QStringLiteral("1234");
        QVERIFY(controller->reject(QStringLiteral("Не тот товар")));
        QVERIFY(!controller->opened());
        qunsetenv("EDO_CERT_STORE");
        QStringList kinds;
        for (const QVariant& row : controller->outgoing()) {
            const QVariantMap map = row.toMap();
            if (map.value("docId").toLongLong() == id)
                kinds << map.value("kind").toString() +
                             (map.value("superseded").toBool() ? "+superseded" : "");
        }
        QCOMPARE(kinds, QStringList({"rejected", "reject_failed+superseded"}));
    }

    // The list tells the truth: the operators are asked right after the
    // window's first frame, a document's failure does not stay on the list,
    // nor a poll's failure once its connection is switched off, and one
    // deadline date reads the same number of days on every row.
    void theListTellsTheTruth() {
        writeFile(data->inbox() + "/waiting.xml", standardTitle("W-1"));
        QVERIFY(controller->documents().isEmpty());
        controller->loadDocuments();
        QVERIFY(controller->pollRunning());
        QCOMPARE(controller->status(), QStringLiteral("Проверяю входящие у операторов…"));
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(controller->documents().size(), 1);
        QCOMPARE(controller->status(), QStringLiteral("Новых документов: 1"));

        // A refused signing leaves its reason on the list only while the
        // document is open.
        const qlonglong id = controller->documents().front().toMap().value("id").toLongLong();
        controller->open(id);
        controller->signAndSend();
        QVERIFY(controller->status().startsWith(QStringLiteral("Строка 1")));
        controller->close();
        QCOMPARE(controller->status(), QString());

        // Deadlines on one date, at different hours: the same words.
        const int64_t midnight = (kMonday + 7200) / 86400 * 86400;
        data->query(
            QStringLiteral("UPDATE edo_document SET deadline_at=%1").arg(midnight + 3 * 86400 + 3600));
        receive(standardTitle("W-2"), "second.xml");
        data->query(QStringLiteral("UPDATE edo_document SET deadline_at=%1 WHERE number='W-2'")
                        .arg(midnight + 3 * 86400 + 23 * 3600));
        controller->refresh();
        QCOMPARE(controller->documents().size(), 2);
        for (const QVariant& row : controller->documents())
            QCOMPARE(row.toMap().value("daysLeft").toInt(), 3);
    }

    // A poll's failure goes from the list once its connection is switched off.
    void pollFailureGoesWithItsConnection() {
        auto failing = std::make_shared<edo::testing::ScriptedOperator>();
        edo::setStatus(failing->listFailure, 12, "Нет связи с оператором.", "timeout");
        edo::setOperatorMaker([failing](edo::OperatorAccount& account) -> std::shared_ptr<edo::IEdoOperator> {
            return account.kind == "recording" ? failing : nullptr;
        });
        QJsonObject config = folderConfig(*data);
        config.insert("operators",
                      QJsonArray{QJsonObject{{"id", "r"}, {"kind", "recording"}, {"enabled", true}}});
        controller.reset();
        data->writeConfig(config);
        controller = data->make();
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        edo::setOperatorMaker({});
        QCOMPARE(controller->status(), QStringLiteral("Нет связи с оператором."));
        controller->setOperatorEnabled("r", false);
        QCOMPARE(controller->status(), QString());
    }

    // A document loaded from a file can be found: the list shows it where it
    // is kept, the box switcher has an entry for it, and a box changed for
    // it is said.
    void loadedFromAFile() {
        QJsonObject config = folderConfig(*data);
        config.insert("operators", QJsonArray{folderAccount(*data, "a"), folderAccount(*data, "b")});
        controller.reset();
        data->writeConfig(config);
        controller = data->make();
        controller->setOperatorFilter("a");
        QVERIFY(controller->fileBox().isEmpty());
        const QString path = data->path("loaded.xml");
        writeFile(path, standardTitle("F-1"));
        Notices notices(*controller);
        QVERIFY(controller->importFile(path));
        QCOMPARE(notices.texts, (QStringList{QStringLiteral("Документ загружен."), fileBoxNotice()}));
        QCOMPARE(controller->operatorFilter(), QStringLiteral("file"));
        QCOMPARE(controller->documents().size(), 1);
        QCOMPARE(controller->documents().front().toMap().value("number").toString(), QStringLiteral("F-1"));
        QCOMPARE(controller->fileBox().value("name").toString(), QStringLiteral("Из файлов"));
        QCOMPARE(controller->fileBox().value("pending").toInt(), 1);
        QCOMPARE(controller->currentBox().value("id").toString(), QStringLiteral("file"));
        controller->setOperatorFilter("b");
        QVERIFY(controller->documents().isEmpty());
        QVERIFY(!controller->importFile(data->path("missing.xml")));
        // Loaded while the file box is shown: nothing changes, nothing more is said.
        controller->setOperatorFilter("file");
        writeFile(data->path("second.xml"), standardTitle("F-2"));
        notices.texts.clear();
        QVERIFY(controller->importFile(data->path("second.xml")));
        QCOMPARE(notices.texts, QStringList{QStringLiteral("Документ загружен.")});

        // The switch a load made is for the run: the next start shows the
        // box the clerk chose.
        controller->setOperatorFilter("a");
        writeFile(data->path("third.xml"), standardTitle("F-3"));
        QVERIFY(controller->importFile(data->path("third.xml")));
        QCOMPARE(controller->operatorFilter(), QStringLiteral("file"));
        controller.reset();
        controller = data->make();
        QCOMPARE(controller->operatorFilter(), QStringLiteral("a"));
    }

    // The entry for documents loaded from files stays when none of them
    // waits for an answer any more: after a refresh and at the next start.
    void fileBoxStaysOnceItsDocumentsAreAnswered() {
        const QString path = data->path("loaded.xml");
        writeFile(path, standardTitle("F-1"));
        QVERIFY(controller->importFile(path));
        QCOMPARE(controller->fileBox().value("pending").toInt(), 1);
        const qlonglong id = controller->documents().front().toMap().value("id").toLongLong();
        QVERIFY(controller->service()->database()->setDocumentStatus(id, "signed"));
        for (int start = 0; start < 2; ++start) {
            if (start == 0) {
                controller->refresh();
            } else {
                controller.reset();
                controller = data->make();
            }
            QCOMPARE(controller->fileBox().value("name").toString(), QStringLiteral("Из файлов"));
            QCOMPARE(controller->fileBox().value("pending").toInt(), 0);
        }
    }

    // Beside one connection, documents loaded from files make a second box:
    // with none chosen the window's count is that of every box, as the list
    // and its tiles are.
    void oneConnectionAndTheFileBoxCountAlike() {
        writeFile(data->path("inbox/upd-1.xml"), standardTitle("C-1"));
        controller->poll();
        QTRY_VERIFY(!controller->pollRunning());
        QCOMPARE(controller->operatorFilter(), QString());
        QCOMPARE(controller->currentBox().value("pending").toInt(), 1);
        const QString path = data->path("loaded.xml");
        writeFile(path, standardTitle("F-1"));
        Notices notices(*controller);
        QVERIFY(controller->importFile(path));
        // The clerk worked in the one box: the load shows the file box and
        // says so, never the view of all boxes without a word.
        QCOMPARE(notices.texts, (QStringList{QStringLiteral("Документ загружен."), fileBoxNotice()}));
        QCOMPARE(controller->operatorFilter(), QStringLiteral("file"));
        QCOMPARE(controller->currentBox().value("id").toString(), QStringLiteral("file"));
        // Restarted, the program is in that box again, not in all boxes.
        controller.reset();
        controller = data->make();
        QCOMPARE(controller->operatorFilter(), QStringLiteral("folder-1"));
        QCOMPARE(controller->currentBox().value("id").toString(), QStringLiteral("folder-1"));
        // All boxes chosen: the window's count is that of every box.
        controller->setOperatorFilter(QString());
        QCOMPARE(controller->documents().size(), 2);
        QCOMPARE(controller->todo().value("answer").toInt(), 2);
        QVERIFY(controller->currentBox().isEmpty());
        QCOMPARE(controller->pending(), 2);
        // A box chosen counts its own.
        controller->setOperatorFilter(QStringLiteral("folder-1"));
        QCOMPARE(controller->currentBox().value("pending").toInt(), 1);
        QCOMPARE(controller->todo().value("answer").toInt(), 1);
    }

    // A document's opening does not wait for the disk's sync of the
    // opening before it: opened one after the other on a disk whose syncs
    // take 1.5 s, the second document is there long before the first
    // opening's records reach the disk; they reach it all the same.
    void anOpeningDoesNotWaitForTheSyncOfTheOneBefore() {
        installSlowSyncDisk();
        // Every connection over the slow disk from here on.
        controller.reset();
        controller = data->make();
        qlonglong ids[2] = {};
        for (int i = 0; i < 2; ++i) {
            const QString number = QStringLiteral("S-%1").arg(i + 1);
            ids[i] = receive(titleOf(number, QStringLiteral("13.12.2025"),
                                     {numberedLine("1", QStringLiteral("Товар"), QStringLiteral("ART-1"))},
                                     QStringLiteral("120.00")),
                             number + QStringLiteral(".xml"));
            QVERIFY(ids[i] > 0);
        }
        syncDelayMs = 1500;
        const auto back = qScopeGuard([] { syncDelayMs = 0; });
        controller->open(ids[0]);
        QVERIFY(controller->opened());
        QElapsedTimer clock;
        clock.start();
        controller->open(ids[1]);
        const qint64 took = clock.elapsed();
        QVERIFY(controller->opened());
        QCOMPARE(controller->header().value("number").toString(), QStringLiteral("S-2"));
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("the second opening took %1 ms").arg(took)));
        // Both openings' records reach the database file itself, the log
        // copied into it (read here past the log).
        syncDelayMs = 0;
        const QByteArray sql =
            QStringLiteral("SELECT status FROM edo_document WHERE id IN (%1,%2) ORDER BY id")
                .arg(ids[0])
                .arg(ids[1])
                .toUtf8();
        const QByteArray uri = "file:" + data->database().toUtf8() + "?immutable=1";
        const auto inFile = [&] {
            QStringList statuses;
            sqlite3* file = nullptr;
            if (sqlite3_open_v2(uri.constData(), &file, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
                SQLITE_OK) {
                sqlite3_stmt* statement = nullptr;
                if (sqlite3_prepare_v2(file, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
                    while (sqlite3_step(statement) == SQLITE_ROW)
                        statuses << QString::fromUtf8(
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
                }
                sqlite3_finalize(statement);
            }
            sqlite3_close(file);
            return statuses;
        };
        QTRY_COMPARE_WITH_TIMEOUT(inFile(), (QStringList{"to_accept", "to_accept"}), 10000);
    }

private:
    // What a loaded file that takes the clerk out of a box says.
    static QString fileBoxNotice() {
        return QStringLiteral("Показаны документы из файлов: загруженный документ не относится ни к одному "
                              "ящику. Вернуться к своему ящику — в переключателе вверху окна.");
    }

    void refuseWrites() {
        data->query("CREATE TRIGGER no_lines BEFORE UPDATE ON receipt_line BEGIN SELECT RAISE(ABORT, 'disk "
                    "is full'); "
                    "END;");
        data->query(
            "CREATE TRIGGER no_receipt BEFORE UPDATE ON receipt BEGIN SELECT RAISE(ABORT, 'disk is full'); "
            "END;");
    }
    void allowWrites() {
        data->query("DROP TRIGGER no_lines;");
        data->query("DROP TRIGGER no_receipt;");
    }
    // The rows of the open document that show a card: "line: card".
    // From now on the database counts the rows inserted, updated and
    // deleted in the receipt's lines and codes; writes() says how many.
    void countWrites() const {
        data->query("CREATE TABLE writes(what TEXT PRIMARY KEY, n INTEGER NOT NULL DEFAULT 0)");
        for (const char* table : {"receipt_line", "marking_code"}) {
            for (const char* what : {"INSERT", "UPDATE", "DELETE"}) {
                const QString key = QStringLiteral("%1 %2").arg(what, table);
                data->query(QStringLiteral("INSERT INTO writes(what) VALUES('%1')").arg(key));
                data->query(
                    QStringLiteral("CREATE TRIGGER \"count %1\" AFTER %2 ON %3 BEGIN UPDATE writes SET "
                                   "n=n+1 WHERE what='%1'; END")
                        .arg(key, what, table));
            }
        }
    }
    QStringList writes() const { return data->query("SELECT what||'|'||n FROM writes ORDER BY what"); }
    QStringList boundRows() const {
        QStringList rows;
        for (int i = 0; i < controller->lineCount(); ++i) {
            const QVariantMap row = controller->lineAt(i);
            if (row.value("mapped").toBool())
                rows << row.value("no").toString() + ": " + row.value("item").toString();
        }
        return rows;
    }
    QVariantMap lineAtNo(int no) const {
        for (int i = 0; i < controller->lineCount(); ++i) {
            if (controller->lineAt(i).value("no").toInt() == no)
                return controller->lineAt(i);
        }
        return {};
    }
    void openReceived(const QByteArray& title, const QString& name = QStringLiteral("upd.xml")) {
        controller->open(receive(title, name));
    }

    // The title polled from the inbox; the document's id.
    qlonglong receive(const QByteArray& title, const QString& name = QStringLiteral("upd.xml")) {
        writeFile(data->inbox() + "/" + name, title);
        controller->poll();
        if (!QTest::qWaitFor([&] { return !controller->pollRunning(); }, 10000))
            return 0;
        const QStringList ids =
            data->query(QStringLiteral("SELECT id FROM edo_document WHERE operator_doc_id='%1'").arg(name));
        return ids.isEmpty() ? 0 : ids.first().toLongLong();
    }

    std::unique_ptr<DataFolder> data;
    std::unique_ptr<EdoController> controller;
};

QTEST_MAIN(ReceivingTest)
#include "edo_controller_receiving_test.moc"
