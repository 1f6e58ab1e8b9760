// The main screens of the real program on virtual screens with its screenshot
// scenario, over long outside texts (a seller's name of 150 characters,
// goods names of 300), at 900 x 640 with text 1.8 and 1280 x 800 with text
// 1.0, in both themes: the document list, the outgoing tab with its send
// form, the catalog and the stock (each also scrolled to its right end) and
// the settings. The pictures
// stay in the build folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QtTest>

// Photographs the program's main pages filled with overlong names, so that a person can look for
// clipped or overlapping text. The set-up slot readies the screenshot helper, then one test slot
// queues seven shots for each size and setup the helper hands it. Each shot pairs script that
// opens a page with a condition that must hold before the picture counts as ready. Those
// conditions count rows of the data built at the end of the class, so the data and the conditions
// have to be changed together.
class LongTextScreensTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the test slots and skips them if it fails, so the helper
    // is ready before the first shot.
    void initTestCase() { shots.prepare(); }

    void pictures() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString listed = QString::fromLatin1(ScreenShots::kListRead);
        // This text is put directly before each shot's own condition, so it has to end in a way
        // that lets another expression follow.
        const QString quiet = QString::fromLatin1(ScreenShots::kNoticesClosed);
        // The named flickable of the page at its end (its bottom, or with
        // `across` its right), set again at every check until it has its
        // rows and stood there before the check set it.
        const auto atEnd = [](const QString& page, const QString& name, bool across = false) {
            // The old position is read before the new one is written, so a move is confirmed only
            // by a later check. With a content width of 1500 in a width of 900 the end is 600: the
            // first check finds 0, sets 600 and answers false, the next finds 600 and answers
            // true. Content that fits has its end at 0 and passes at once, which is why callers
            // test for rows first.
            return (QStringLiteral("(function () {") + ScreenShots::kFindItem +
                    QStringLiteral(" const f = find(%1, '%2'); if (!f) return false;"
                                   " const end = Math.max(0, f.%3 - f.%4); const was = f.%5; f.%5 = end;"
                                   " return Math.abs(was - end) < 1 })()"))
                .arg(page, name, across ? "contentWidth" : "contentHeight", across ? "width" : "height",
                     across ? "contentX" : "contentY");
        };
        const QList<Size> sizes = ScreenShots::smallestAndUsual();
        // The size parameter stays unnamed because the shots use only the name and setup passed
        // with it. Each shot adds its own ending to the name, and these endings must differ to
        // keep the pictures apart.
        shots.takeAtSizes(
            fixture, sizes, QStringLiteral("long"),
            [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                // Page statements come after the shared setup. In the conditions, the null and row
                // tests stand before the scrolling, since && stops at the first false part; in the
                // last stock shot the sideways move likewise waits until the downward one has
                // held.
                list
                    << Shot{name + "list", options(),
                            setup,         {},
                            listed,        quiet + QStringLiteral("edo.documents.length > 0")}
                    << Shot{name + "send",
                            options(),
                            setup + QStringLiteral("page = 1; outgoing.sending = true;"),
                            {},
                            listed,
                            quiet + QStringLiteral("outgoing !== null && outgoing.sendPanel.visible")}
                    << Shot{name + "catalog",
                            options(),
                            setup + QStringLiteral("page = 2;"),
                            {},
                            listed,
                            quiet + QStringLiteral("catalogPage !== null && catalogPage.rows.length === 4")}
                    << Shot{name + "catalog-right",
                            options(),
                            setup + QStringLiteral("page = 2;"),
                            {},
                            listed,
                            quiet +
                                QStringLiteral("catalogPage !== null && catalogPage.rows.length === 4 && ") +
                                atEnd("catalogPage", "tableAcross", true)}
                    << Shot{name + "stock",
                            options(),
                            setup + QStringLiteral("page = 4;"),
                            {},
                            listed,
                            quiet +
                                QStringLiteral("stockPage !== null && stockPage.result.rows.length > 0 && ") +
                                atEnd("stockPage", "stockRightScroll")}
                    << Shot{name + "stock-right",
                            options(),
                            setup + QStringLiteral("page = 4;"),
                            {},
                            listed,
                            quiet +
                                QStringLiteral("stockPage !== null && stockPage.result.rows.length > 0 && ") +
                                atEnd("stockPage", "stockRightScroll") + " && " +
                                atEnd("stockPage", "tableAcross", true)}
                    << Shot{name + "settings",
                            options(),
                            setup + QStringLiteral("page = 5;"),
                            {},
                            listed,
                            quiet + QStringLiteral("settings !== null && settings.visible")};
            });
    }

private:
    // Words up to exactly `length` characters.
    static QString longText(const QString& start, int length) {
        QString text = start;
        const QStringList words{"северо-западного", "регионального", "торгово-закупочного",
                                "объединения",      "поставщиков",   "молочной",
                                "продукции"};
        // Whole words are added until the length is reached or passed, starting over after the
        // seventh. For the seller, 14 characters grow to 159 with the tenth word, and the cut to
        // 149 leaves "торгово-з" of it.
        for (int i = 0; text.size() < length; ++i)
            text += " " + words[i % words.size()];
        // The cut may fall inside a word, and it also shortens a start that is already too long.
        return text.left(length);
    }

    static QVariantMap options() {
        // The closing quote is added after the cut, so it survives and brings the name to exactly
        // 150 characters.
        const QString seller = longText(QStringLiteral("ООО «Поставщик"), 149) + "»";
        const QString goods = longText(QStringLiteral("Молоко питьевое ультрапастеризованное 3,2% 1 л"), 300);
        const QVariantList documents{
            QVariantMap{{"number", "УТ-000123/45"},
                        {"kind", "plain"},
                        {"seller", seller},
                        {"goods", goods},
                        {"deadlineHours", 5}},
            QVariantMap{{"number", "R-2"}, {"kind", "plain"}, {"status", "to_accept"}, {"unsent", true}},
            QVariantMap{{"number", "R-3"}, {"kind", "plain"}, {"seller", seller}, {"deadlineHours", 70}},
        };
        // The catalog shots wait for exactly four rows, so adding or removing an item here means
        // changing that number too. The items differ in their codes: both kinds, only gtin, only
        // ean13, and none.
        const QVariantList items{
            QVariantMap{{"name", goods},
                        {"sku", "МЛК-032-ДЛИННЫЙ-АРТИКУЛ"},
                        {"gtin", "04600000000017"},
                        {"ean13", "4600000000017"},
                        {"vatRate", "10%"},
                        {"price", "1234567.89"},
                        {"isMarked", true},
                        {"markingGroup", "milk"}},
            QVariantMap{{"name", "Кефир 1%"},
                        {"sku", "КФР-01"},
                        {"gtin", "04600000000024"},
                        {"vatRate", "22%"},
                        {"price", "64.50"},
                        {"isMarked", true},
                        {"markingGroup", "milk"}},
            QVariantMap{{"name", "Хлеб ржаной"},
                        {"sku", "ХЛБ-7"},
                        {"ean13", "4607000000015"},
                        {"vatRate", "10%"},
                        {"price", "45.00"}},
            QVariantMap{{"name", "Пакет-майка"}, {"vatRate", "без НДС"}, {"price", "5.00"}},
        };
        // The gtin values repeat those of the first two items, and the 14 and 6 codes add up to
        // the 20 reported by the load below.
        const QVariantList goodsInStock{
            QVariantMap{{"pg", "milk"},
                        {"gtin", "04600000000017"},
                        {"name", goods},
                        {"codes", 14},
                        {"expires", "2027-01-31"},
                        {"parent", "018460000000001234"}},
            QVariantMap{{"pg", "milk"}, {"gtin", "04600000000024"}, {"name", "Кефир 1%"}, {"codes", 6}},
        };
        return {
            {"accounts", QVariantList{QVariantMap{{"id", "folder-1"},
                                                  {"kind", "folder"},
                                                  {"name", "ООО «Тестовая организация»"},
                                                  {"boxId", "2BM-7712345678-771201001"}}}},
            {"documents", documents},
            {"items", items},
            {"stock", QVariantMap{{"goods", goodsInStock},
                                  {"selected", QVariantList{"milk"}},
                                  {"loads", QVariantList{QVariantMap{{"pg", "milk"},
                                                                     {"state", "done"},
                                                                     {"rows", 20},
                                                                     {"text", "Загружено кодов: 20"}}}}}}};
    }

    ScreenShots shots{9200, 200};
    UiFixture fixture;
};

QTEST_MAIN(LongTextScreensTest)
#include "long_text_screens_test.moc"
