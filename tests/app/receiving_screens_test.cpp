// The receiving screen of the real program on virtual screens with its
// screenshot scenario, in the dark and the light theme: a scan of line
// 1,500 of 2,000 brought into view, a save that failed with the question
// before closing, the one card after «Завести все» on 2,000 lines, a
// document for another buyer with the signing question, a refusal whose
// PIN was wrong, an answered document's monitor and the box switcher's
// entry for loaded files; the screen of a document of several lines with
// a failed save, its discrepancies and a scan at two sizes and text sizes;
// and a new document of a seller checked in full, as it opens.
// The pictures stay in the build folder's "screens" for a person to look at.
#include "tests/app/edo_controller_test_support.h"
#include "tests/app/screen_shots.h"

#include <QImage>
#include <QtTest>

class ReceivingScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shots.prepare(); }

    void pictures() {
        using Shot = ScreenShots::Shot;
        const auto document = [](const QVariantMap& extra) {
            QVariantMap d{{"number", "УТ-125"}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                d.insert(it.key(), it.value());
            return QVariantMap{{"documents", QVariantList{d}}};
        };
        const QString open =
            QStringLiteral("edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id);");
        const QString scan =
            open +
            QStringLiteral("edo.checkMode = 'full'; edo.feedScan('%1');").arg(edoctl_test::markedCode(1500));
        const QString saveError =
            open + QStringLiteral("edo.setFactQty(3, '4'); edo.setFactQty(3, '6');"
                                  "documentsScreen.dialog('unsavedCloseDialog').open();");
        const QString createAll = open + QStringLiteral("edo.createItemsForUnmapped();");
        const QString otherBuyer =
            open + QStringLiteral("edo.acceptAll(); edo.createItemsForUnmapped();"
                                  "documentsScreen.dialog('unmappedSignDialog').ask(false);");
        const QString refusal =
            open + QStringLiteral("const d = documentsScreen.dialog('rejectDialog'); d.show();"
                                  "d.contentItem.children[2].text = 'Пересорт в строке 3';"
                                  "d.error = 'Неверный PIN-код.';");
        const QStringList refuseWrites{"CREATE TRIGGER no_receipt BEFORE UPDATE ON receipt BEGIN SELECT "
                                       "RAISE(ABORT, 'disk is full'); END;"};
        const QVariantMap files{
            {"accounts", QVariantList{QVariantMap{{"id", "box-1"},
                                                  {"kind", "folder"},
                                                  {"name", "ООО «Тестовая организация»"},
                                                  {"inn", "7712345678"}},
                                      QVariantMap{{"id", "box-2"},
                                                  {"kind", "folder"},
                                                  {"name", "ИП Сидоров А. В."},
                                                  {"inn", "770000000022"}}}},
            {"documents", QVariantList{QVariantMap{{"number", "F-1"}, {"account", "box-1"}}}},
            {"filter", "box-1"}};
        // Each script runs once the list has come and each picture is taken
        // once what it shows is there: no fixed waits.
        const QString listed = QStringLiteral("edo.documents.length > 0 && !edo.busy");
        const auto shown = [](const QString& dialog) {
            return QStringLiteral("documentsScreen.dialog('%1').opened").arg(dialog);
        };
        QList<Shot> list;
        for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            const QString preset = QStringLiteral("ui.applyPreset('%1');").arg(theme);
            list << Shot{"receiving-scan-1500-" + theme,
                         document({{"kind", "largeMarked"}, {"lines", 2000}}),
                         preset + scan,
                         {},
                         listed,
                         "edo.lastScan.lineNo === 1500"}
                 << Shot{"receiving-save-error-" + theme,
                         document({}),
                         preset + saveError,
                         refuseWrites,
                         listed,
                         shown("unsavedCloseDialog")}
                 << Shot{"receiving-create-all-2000-" + theme,
                         document({{"kind", "large"}, {"lines", 2000}}),
                         preset + createAll,
                         {},
                         listed,
                         "!edo.batchRunning && notices.cards.count > 0"}
                 << Shot{"receiving-other-buyer-" + theme,
                         document({{"buyerInn", "7799999999"}}),
                         preset + otherBuyer,
                         {},
                         listed,
                         shown("unmappedSignDialog")}
                 << Shot{"receiving-refusal-error-" + theme,
                         document({}),
                         preset + refusal,
                         {},
                         listed,
                         shown("rejectDialog")}
                 << Shot{"receiving-answered-" + theme,
                         document({{"status", "signed"}}),
                         preset + open,
                         {},
                         listed,
                         "edo.opened"}
                 << Shot{"boxes-files-" + theme,
                         files,
                         preset + QStringLiteral("boxSwitcher.list.open();"),
                         {"UPDATE edo_document SET operator_id='file' WHERE number='F-1';"},
                         "true",
                         "boxSwitcher.list.opened"};
        }
        shots.takeAll(fixture, list);
        if (QTest::currentTestFailed())
            return;
        shots.checkPictures(list);
    }

    // The receiving screen of a document of several lines after a save that
    // failed and a scan: the save's error card, the discrepancies card and
    // the scan monitor, at 900 x 640 with text 1.5 and at 1280 x 800 with
    // text 1.0, in both themes: the top of the page, the monitor and the
    // page's end.
    void layouts() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString work = QStringLiteral(
            "edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id);"
            "edo.setFactQty(3, '9'); edo.setFactQty(3, '8'); edo.feedScan('0104601234567893215Abc1');");
        // The first save makes the receipt; the next ones meet the trigger.
        const QStringList refuseWrites{"CREATE TRIGGER no_receipt BEFORE UPDATE ON receipt BEGIN SELECT "
                                       "RAISE(ABORT, 'disk is full'); END;"};
        const QString worked = QStringLiteral("edo.saveError !== '' && edo.lastScan.lineNo === 1");
        // Scrolled once the page has its height: set again at every check
        // until the page stood at its end before the check set it.
        const QString atEnd =
            worked + QStringLiteral(" && (function (page) {"
                                    "  const end = Math.max(0, page.contentHeight - page.height);"
                                    "  const was = page.contentY; page.contentY = end;"
                                    "  return Math.abs(was - end) < 1 })(documentsScreen.page)");
        // The scan monitor at the top of the view, the discrepancies under it;
        // as above, once the page stood there before the check.
        const QString atMonitor = worked + QStringLiteral(" && ") + scrolledTo(QStringLiteral("scanMonitor"));
        const QVariantMap documents{{"documents", QVariantList{QVariantMap{{"number", "УТ-125"}}}}};
        const QList<Size> sizes{{QStringLiteral("940x700"), QSize(900, 640), QStringLiteral("1.5")},
                                {QStringLiteral("1600x1000"), QSize(1280, 800), QStringLiteral("1.0")}};
        shots.takeAtSizes(fixture, sizes, QStringLiteral("receiving"),
                          [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                              list << Shot{name + "top",
                                           documents,
                                           setup + work,
                                           refuseWrites,
                                           QStringLiteral("edo.documents.length > 0 && !edo.busy"),
                                           worked}
                                   << Shot{name + "monitor",
                                           documents,
                                           setup + work,
                                           refuseWrites,
                                           QStringLiteral("edo.documents.length > 0 && !edo.busy"),
                                           atMonitor}
                                   << Shot{name + "end",
                                           documents,
                                           setup + work,
                                           refuseWrites,
                                           QStringLiteral("edo.documents.length > 0 && !edo.busy"),
                                           atEnd};
                          });
    }

    // A new document of a seller checked in full, just opened, at the
    // smallest window with the largest text and at the usual one: its
    // discrepancies card, scrolled into view, says its marked lines miss
    // their codes from the first look on.
    void newDocumentCheckedInFull() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString open =
            QStringLiteral("edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id);");
        const QStringList checkedInFull{"UPDATE counterparty SET default_check_mode='full';"};
        const QString missesCodes =
            QStringLiteral("edo.opened && edo.discrepancies.some(d => d.summary.indexOf(' из ') >= 0"
                           " && d.summary.endsWith(' кодов')) && ") +
            scrolledTo(QStringLiteral("discrepanciesCard"));
        const QVariantMap documents{
            {"documents",
             QVariantList{QVariantMap{{"number", "УТ-125"}, {"kind", "largeMarked"}, {"lines", 3}}}}};
        shots.takeAtSizes(fixture, ScreenShots::smallestAndUsual(), QStringLiteral("receiving-new-full"),
                          [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                              list << Shot{name + "discrepancies",
                                           documents,
                                           setup + open,
                                           checkedInFull,
                                           QStringLiteral("edo.documents.length > 0 && !edo.busy"),
                                           QString::fromUtf8(ScreenShots::kNoticesClosed) + missesCodes};
                          });
    }

private:
    // A scenario condition that scrolls the page so that the item of that
    // name stands 12 px under its top (or the page at its end): true once
    // the page stood there before the check set it, false while the item is
    // not shown.
    static QString scrolledTo(const QString& name) {
        return QStringLiteral("(function (page) {") + ScreenShots::kFindItem +
               QStringLiteral("  const item = find(page.contentItem, '%1');"
                              "  if (!item || !item.visible) return false;"
                              "  const y = Math.min(page.contentItem.mapFromItem(item, 0, 0).y - 12,"
                              "                     page.contentHeight - page.height);"
                              "  const was = page.contentY; page.contentY = Math.max(0, y);"
                              "  return Math.abs(was - Math.max(0, y)) < 1 })(documentsScreen.page)")
                   .arg(name);
    }

    ScreenShots shots{6400, 200};
    UiFixture fixture;
};

QTEST_MAIN(ReceivingScreensTest)
#include "receiving_screens_test.moc"
