// The real program on virtual screens with its screenshot scenario
// (EDO_GRAB_FILE, EDO_GRAB_JS) over data folders made by the interface
// tests' fixture: the window's size on three screens, and the pictures of
// the main screens in the dark and the light theme, kept in the build
// folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QImage>
#include <QtTest>

// QtTest runs the slots in order on one `shots` and one `fixture`, so what an earlier slot made is
// there for a later one: X servers are kept per slot and screen size, and data folders per set of
// options. `sizes` therefore copies the folder that `pictures` made from listOptions() when both
// run. Shot names must differ across the whole class, because they name both the data copy and the
// picture, and QFile::copy does not overwrite.
class ScreensTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before the other slots and runs none of them if it fails. EDO_BUILD_DIR
    // must be set, since the program is copied from there.
    void initTestCase() { shots.prepare(); }

    // The window's size follows the desktop, never below its minimum.
    void windowSize_data() {
        // QFETCH finds columns by name and type, so both must match what windowSize() fetches.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("size");
        // The expected sizes fit a window 40 narrower and 60 lower than the screen, held between
        // 900x560 and 1280x800. Here 1560x940 would fit, and the upper bound gives 1280x800.
        QTest::newRow("large desktop") << "1600x1000" << QSize(1280, 800);
        // Between the bounds: 1024 - 40 = 984 and 700 - 60 = 640.
        QTest::newRow("1024 x 700") << "1024x700" << QSize(984, 640);
        // 760x540 would be under the minimum, so the window is 900x560, wider than the 800 pixels
        // of its screen.
        QTest::newRow("small desktop") << "800x600" << QSize(900, 560);
    }

    // Unlike the shots of takeAll(), this program runs straight on the fixture's data folder, not
    // on a copy. The fixture is started anew for each row and has to be released before the
    // program opens the same folder.
    void windowSize() {
        QFETCH(QString, screen);
        QFETCH(QSize, size);
        QVERIFY(fixture.start());
        fixture.release();
        // The picture of the window as it first shows.
        const QString file = run(QStringLiteral("size-") + screen, screen, QString(), QStringLiteral("true"));
        // start() removes an earlier picture of this name, so a null image means that this run
        // wrote none; a file left by a previous run cannot pass.
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.size(), size);
    }

    // All pictures at once, four programs at a time, each over a copy of
    // its data folder.
    void pictures() {
        using Shot = ScreenShots::Shot;
        // Nine shots in each of two themes and three single ones make 21, taken in six batches,
        // the last with one program. They use five different sets of options, so the fixture
        // starts at most five times for them.
        QList<Shot> list;
        const QVariantMap documents = listOptions();
        // The document is looked up by its number because listOptions() gives no ids. The calls
        // build on each other: the document is opened first, and signAndSend() comes last, after
        // which the shot waits for the PIN dialog.
        const QString pin = QStringLiteral(
            "edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id); edo.acceptAll();"
            "edo.createItemsForUnmapped(); edo.signAndSend();");
        // Three messages are raised before the log is opened. The shot waits for the open log and
        // for at least one notice card, so both are in the picture.
        const QString notices = QStringLiteral(
            "edo.message('ЭДО: получено новых документов — 2');"
            "edo.message('Документ подписан.');"
            "edo.message('Не удалось записать счёт: /home/kassa/Документы/Улмар ЭДО/Счета/Счет_142.html');"
            "noticeBell.openLog();");
        // The codes dialog opens once the page has its rows, which the store
        // gives when it answers.
        const QString codes =
            QStringLiteral("page = 4; const p = stockPage; const show = () => {"
                           " const rows = p.result.rows.filter(r => r.gtin === '04600000000017');"
                           " if (rows.length > 0 && !p.codesDialog.opened) p.codesDialog.show(rows[0]); };"
                           " p.resultChanged.connect(show); show();");
        // The null test comes first, so the condition is merely false, not an error, while there
        // is no stock page.
        const QString stockShown = QStringLiteral("stockPage !== null && stockPage.result.rows.length > 0");
        for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            // Goes in front of each script, so the theme is set before a page or dialog is opened.
            const QString preset = QStringLiteral("ui.applyPreset('%1');").arg(theme);
            // The fields are positional: name, options, script, sql, ready, when. The lone {} is
            // the empty statement list; without it started() would land in `sql`. The catalog shot
            // waits for exactly 5 rows, the number of items in catalogOptions(), so the two change
            // together.
            list << Shot{"list-" + theme, documents, preset, {}, started(), listShown()}
                 << Shot{"receiving-" + theme, documents, preset + receivingScript(), {}, started(),
                         receivingShown()}
                 << Shot{"pin-" + theme, documents,
                         preset + pin,   {},
                         started(),      QStringLiteral("pinDialog && pinDialog.opened")}
                 << Shot{"boxes-" + theme,
                         boxOptions(),
                         preset + QStringLiteral("boxSwitcher.list.open();"),
                         {},
                         started(),
                         QStringLiteral("boxSwitcher.list.opened")}
                 << Shot{"notices-" + theme,
                         documents,
                         preset + notices,
                         {},
                         started(),
                         QStringLiteral("noticeBell.logPopup.opened && notices.cards.count > 0")}
                 << Shot{"catalog-" + theme,
                         catalogOptions(),
                         preset + QStringLiteral("page = 2;"),
                         {},
                         started(),
                         QStringLiteral("catalogPage !== null && catalogPage.rows.length === 5")}
                 << Shot{"item-card-" + theme,
                         catalogOptions(),
                         preset +
                             QStringLiteral(
                                 "page = 2; catalogPage.card.openRef(catalog.refByGtin('04600000000017'));"),
                         {},
                         started(),
                         QStringLiteral("catalogPage !== null && catalogPage.card.opened")}
                 << Shot{"stock-" + theme, stockOptions(), preset + QStringLiteral("page = 4;"), {},
                         started(),        stockShown}
                 << Shot{"stock-codes-" + theme,
                         stockOptions(),
                         preset + codes,
                         {},
                         started(),
                         QStringLiteral(
                             "stockPage.codesDialog.opened && stockPage.codesDialog.codes.length > 0")};
        }
        // With no options there are no rows to count, so these wait only for the page to be
        // visible. checkPictures() still wants more than 8 colours below the top sixth of the
        // window, which an empty page has to meet with what it draws itself.
        list << Shot{"stock-empty-light",
                     {},
                     QStringLiteral("ui.applyPreset('light'); page = 4;"),
                     {},
                     started(),
                     QStringLiteral("stockPage !== null && stockPage.visible")}
             << Shot{"catalog-empty-dark",
                     {},
                     QStringLiteral("ui.applyPreset('dark'); page = 2;"),
                     {},
                     started(),
                     QStringLiteral("catalogPage !== null && catalogPage.visible")};
        // Sets no preset, so the theme is the one the program starts with.
        list << Shot{"receiving-scale-1.25",
                     documents,
                     QStringLiteral("ui.fontScale = 1.25;") + receivingScript(),
                     {},
                     started(),
                     receivingShown()};

        // The default screen is 1600x1000, on which the window is 1280x800, the size
        // checkPictures() expects by default.
        shots.takeAll(fixture, list);
        // A failed QVERIFY inside a helper returns from that helper only, so the failure has to be
        // asked for here before going on.
        if (QTest::currentTestFailed())
            return;
        // finish() only warns about a program that ended badly; a missing picture becomes a test
        // failure here.
        shots.checkPictures(list);
    }

    // The list and the receiving screen at 1024 x 700 and 1280 x 800, at
    // text sizes 1.0 and 1.5, in both themes.
    void sizes() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QVariantMap documents = listOptions();
        QList<Size> sizes;
        // Gives four sizes. Each has two shots in two themes, which fills one batch of four
        // programs. The smaller screen is again 40 and 60 larger than its window: 1064x760 for
        // 1024x700. The scale is text because it goes unchanged into the picture's name and into
        // the script.
        for (const QString scale : {QStringLiteral("1.0"), QStringLiteral("1.5")})
            sizes << Size{QStringLiteral("1064x760"), QSize(1024, 700), scale}
                  << Size{QStringLiteral("1600x1000"), QSize(1280, 800), scale};
        // Calls the function once per theme and takes and checks one size before the next,
        // stopping at the first failure. A name comes out as "size-1024-1.5-dark-list". It holds
        // the width but not the height, so two sizes of equal width and scale would collide.
        shots.takeAtSizes(fixture, sizes, QStringLiteral("size"),
                          [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                              // `setup` precedes the receiving script, so the text scale is
                              // already set when that script scrolls the page.
                              list << Shot{name + "list", documents, setup, {}, started(), listShown()}
                                   << Shot{name + "receiving", documents,       setup + receivingScript(), {},
                                           started(),          receivingShown()};
                          });
    }

private:
    // The programs are driven by conditions: the script runs once the
    // document list is read and the start's poll has ended; each picture is
    // taken once its screen shows what the script asked for.
    static QString started() { return QStringLiteral("edo.documentsLoaded && !edo.busy"); }
    // Five is the number of `documents` in listOptions(); its two `files` are not counted. With
    // another number the condition would not hold and the program would give up after its 90 s.
    static QString listShown() { return QStringLiteral("edo.documents.length === 5"); }
    static QString receivingShown() {
        return QStringLiteral("edo.opened && documentsScreen.wizardLine === 1");
    }

    // Opening comes first because the later statements work on the opened document, and the scroll
    // comes last. listOptions() must keep a document УТ-125: without it filter() gives an empty
    // array and reading `.id` of its first element throws.
    static QString receivingScript() {
        return QStringLiteral("edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id);"
                              "edo.setFactQty(1, '2'); edo.setFactQty(3, '9');"
                              "documentsScreen.wizardLine = 1;"
                              "documentsScreen.page.contentY = 260;");
    }

    static QVariantMap listOptions() {
        // УТ-125 is the one the scripts open, and the only one without a `kind`. The deadlines
        // cover a near one, a distant one and a negative one, and two documents have none.
        const QVariantList documents{
            QVariantMap{{"number", "УТ-125"}, {"deadlineHours", 5}},
            QVariantMap{{"number", "УТ-126"}, {"kind", "plain"}, {"deadlineHours", 70}},
            QVariantMap{
                {"number", "УТ-127"}, {"kind", "plain"}, {"status", "to_accept"}, {"deadlineHours", -3}},
            QVariantMap{{"number", "УТ-118"}, {"kind", "plain"}, {"status", "signed"}},
            QVariantMap{{"number", "УТ-117"}, {"kind", "plain"}, {"status", "to_accept"}, {"unsent", true}},
        };
        // The contents are just the opening characters of a PDF and of a ZIP archive, which an
        // .xlsx is, not whole files. The second entry leaves out the number, the sender's EDO id
        // and the signature request.
        const QVariantList files{
            QVariantMap{{"title", "Договор поставки № 17"},
                        {"fileName", "dogovor.pdf"},
                        {"sender", "ООО «Ромашка»"},
                        {"senderInn", "7701234567"},
                        {"senderEdoId", "2BM-7701234567-770101001"},
                        {"number", "17/2025"},
                        {"signRequested", true},
                        {"content", "%PDF-1.4"}},
            QVariantMap{{"title", "Акт сверки за ноябрь"},
                        {"fileName", "akt.xlsx"},
                        {"sender", "ООО «Ромашка»"},
                        {"senderInn", "7701234567"},
                        {"content", "PK"}},
        };
        return {{"accounts", QVariantList{QVariantMap{{"id", "folder-1"},
                                                      {"kind", "folder"},
                                                      {"name", "ООО «Тестовая организация»"},
                                                      {"boxId", "2BM-7712345678-771201001"}}}},
                {"documents", documents},
                {"files", files}};
    }

    static QVariantMap catalogOptions() {
        // The items differ in which codes they have: both GTIN and EAN-13, GTIN only, EAN-13 only,
        // or neither. The item card shot opens the first by its GTIN 04600000000017.
        QVariantList items;
        items << QVariantMap{{"name", "Молоко питьевое ультрапастеризованное 3,2% 1 л, тетрапак с крышкой"},
                             {"sku", "МЛК-032"},
                             {"gtin", "04600000000017"},
                             {"ean13", "4600000000017"},
                             {"vatRate", "10%"},
                             {"price", "89.90"},
                             {"isMarked", true},
                             {"markingGroup", "milk"},
                             {"tnved", "0401201100"}}
              << QVariantMap{{"name", "Кефир 1%"},    {"sku", "КФР-01"},  {"gtin", "04600000000024"},
                             {"vatRate", "10%"},      {"price", "64.50"}, {"isMarked", true},
                             {"markingGroup", "milk"}}
              << QVariantMap{{"name", "Хлеб ржаной"},
                             {"sku", "ХЛБ-7"},
                             {"ean13", "4607000000015"},
                             {"vatRate", "10%"},
                             {"price", "45.00"}}
              << QVariantMap{{"name", "Вода питьевая негазированная 0,5 л"},
                             {"sku", "ВДА-05"},
                             {"gtin", "14600000000014"},
                             {"vatRate", "22%"},
                             {"price", "39.00"},
                             {"isMarked", true},
                             {"markingGroup", "water"}}
              << QVariantMap{{"name", "Пакет-майка"}, {"vatRate", "без НДС"}, {"price", "5.00"}};
        return {{"items", items}};
    }

    static QVariantMap stockOptions() {
        // The codes script picks its row by GTIN 04600000000017, so that entry has to stay. The
        // water entry has an empty name, and its GTIN is not among the items below either.
        const QVariantList goods{
            QVariantMap{{"pg", "milk"},
                        {"gtin", "04600000000017"},
                        {"name", "Молоко питьевое ультрапастеризованное 3,2% 1 л, тетрапак с крышкой"},
                        {"codes", 14},
                        {"expires", "2027-01-31"},
                        {"parent", "018460000000001234"}},
            QVariantMap{{"pg", "milk"}, {"gtin", "04600000000024"}, {"name", "Кефир 1%"}, {"codes", 6}},
            QVariantMap{{"pg", "water"}, {"gtin", "14600000000014"}, {"name", ""}, {"codes", 3}},
        };
        // One load is done and one failed. The 20 rows of the milk load are the 14 and 6 codes of
        // the two milk goods above.
        const QVariantList loads{
            QVariantMap{{"pg", "milk"}, {"state", "done"}, {"rows", 20}, {"text", "Загружено кодов: 20"}},
            QVariantMap{
                {"pg", "water"}, {"state", "error"}, {"text", "Нет связи с ГИС МТ: соединение отклонено"}},
        };
        return {{"items", QVariantList{QVariantMap{{"name", "Кефир 1%"},
                                                   {"gtin", "04600000000024"},
                                                   {"isMarked", true},
                                                   {"markingGroup", "milk"}}}},
                {"stock",
                 QVariantMap{{"goods", goods},
                             {"many", QVariantMap{{"pg", "water"}, {"count", 40}}},
                             {"loads", loads},
                             {"selected", QVariantList{"milk", "water"}},
                             {"osu", QVariantList{QVariantMap{{"gtin", "04600000000017"}, {"qty", 12}}}}}}};
    }

    // Three boxes with 3, 2 and 1 documents, six in all: Б1-0 to Б1-2, Б2-0, Б2-1 and Б3-0. The
    // filter is on box-1, while the one short deadline, 4 hours against 100, is on Б2-0 in another
    // box.
    static QVariantMap boxOptions() {
        QVariantList accounts;
        QVariantList documents;
        const QStringList names{"ООО «Тестовая организация»", "ООО «Магазин на Тверской»",
                                "ИП Сидоров А. В."};
        // The bound has to match the number of `names`. arg() replaces both %1 marks at once, so i
        // = 0 gives the INN 7700000011. The third box has an empty EDO id.
        for (int i = 0; i < 3; ++i) {
            accounts << QVariantMap{
                {"id", QStringLiteral("box-%1").arg(i + 1)},
                {"kind", "folder"},
                {"name", names[i]},
                {"inn", QStringLiteral("77000000%1%1").arg(i + 1)},
                {"edoId", i == 2 ? QString() : QStringLiteral("2BM-77000000%1%1").arg(i + 1)}};
            for (int k = 0; k < 3 - i; ++k)
                documents << QVariantMap{{"account", QStringLiteral("box-%1").arg(i + 1)},
                                         {"number", QStringLiteral("Б%1-%2").arg(i + 1).arg(k)},
                                         {"kind", "plain"},
                                         {"deadlineHours", k == 0 && i == 1 ? 4 : 100}};
        }
        return {{"accounts", accounts}, {"documents", documents}, {"filter", "box-1"}};
    }

    // Takes one picture on slot 0 and waits for the program to end. The path is returned even if
    // no picture was written, so the caller has to check that it loads.
    QString run(const QString& name, const QString& screen, const QString& script, const QString& when) {
        auto program = shots.start(name, fixture.dataDir(), screen, script, 0, started(), when);
        shots.finish(*program);
        return shots.picture(name);
    }

    // The first display number is 200 + (process id % 400) * 8, from 200 to 3392: process 1234
    // starts at 200 + 34 * 8 = 472. This member must stay above `fixture`, since members are
    // constructed in the order of declaration and its temporary folder has to be made before the
    // fixture moves the temporary path.
    ScreenShots shots{200, 400};
    UiFixture fixture;
};

// The class has Q_OBJECT in a .cpp file, so its moc output is included below, after the class is
// defined.
QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
