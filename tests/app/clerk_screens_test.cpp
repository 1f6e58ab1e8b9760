// The screens a clerk meets besides the main ones, of the real program on
// virtual screens with its screenshot scenario, at 900 x 640 with text 1.8 and at
// 1280 x 800 with text 1.0, in both themes: a row's button with the
// keyboard focus under the header's box switcher, the supported tokens of
// the EDO settings, the update page, the refusal dialog, a decided
// discrepancy of a line without a name, a document loaded from a file, the
// PIN asked for a sign-in and the stock page while its load signs in. The
// pictures stay in the build folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QFile>
#include <QtTest>

class ClerkScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shots.prepare(); }

    void pictures() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString listed = QString::fromLatin1(ScreenShots::kListRead);
        const QString quiet = QString::fromLatin1(ScreenShots::kNoticesClosed);
        const QString find = QString::fromLatin1(ScreenShots::kFindItem);
        // Scrolls the page holding the named item so that the item stands
        // near its top; true once it stood there before this check set it,
        // so that a page whose height still changes is set again.
        const auto scrollTo = [&](const QString& root, const QString& name) {
            return QStringLiteral("(function () {") + find +
                   QStringLiteral(
                       " const t = find(%1, '%2'); if (!t) return false; let f = t.parent;"
                       " while (f && f.contentY === undefined) f = f.parent;"
                       " const y = Math.max(0, Math.min(t.mapToItem(f.contentItem, 0, 0).y - 40,"
                       " f.contentHeight - f.height));"
                       " const was = f.contentY; f.contentY = y; return Math.abs(was - y) < 1 })()")
                       .arg(root, name);
        };
        const QString open = QStringLiteral("edo.open(edo.documents.filter(d => d.number === '%1')[0].id);");
        const QList<Size> sizes = ScreenShots::smallestAndUsual();
        shots.takeAtSizes(
            fixture, sizes, QStringLiteral("clerk"),
            [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                list << Shot{name + "list-focus",
                             boxes(),
                             setup + find +
                                 QStringLiteral(" find(documentsScreen, "
                                                "'docReject').forceActiveFocus(Qt.TabFocusReason);"),
                             {},
                             listed,
                             quiet + QStringLiteral("edo.documents.length > 0")}
                     << Shot{name + "tokens",
                             boxes(),
                             setup + QStringLiteral("page = 5; settings.section = 0;"),
                             {},
                             listed,
                             quiet + QStringLiteral("settings !== null && ") +
                                 scrollTo(QStringLiteral("settings"), QStringLiteral("token_0"))}
                     << Shot{name + "update",
                             boxes(),
                             setup + QStringLiteral("page = 5; settings.section = 3;"),
                             {},
                             listed,
                             quiet + QStringLiteral("settings !== null && settings.visible")}
                     << Shot{name + "refusal",
                             boxes(),
                             setup + open.arg(QStringLiteral("Б1-0")) +
                                 QStringLiteral("const d = documentsScreen.dialog('rejectDialog'); d.show();"
                                                "d.contentItem.children[2].text = 'Пересорт в строке 1';"),
                             {},
                             listed,
                             quiet + QStringLiteral("documentsScreen.rejectDialog.opened")}
                     << Shot{name + "decided",
                             nameless(),
                             setup + open.arg(QStringLiteral("N-1")) +
                                 QStringLiteral(
                                     "edo.setFactQty(1, '0'); edo.resolve(1, 'request_ukd', 'бой при "
                                     "доставке');"),
                             {},
                             listed,
                             quiet + QStringLiteral("edo.opened && edo.discrepancyCount === 1 && ") +
                                 scrollTo(QStringLiteral("documentsScreen"),
                                          QStringLiteral("discrepanciesCard"))}
                     << Shot{name + "loaded-file",
                             boxes(),
                             setup + QStringLiteral("edo.operatorFilter = 'file';") +
                                 open.arg(QStringLiteral("Ф-1")),
                             {QStringLiteral(
                                 "UPDATE edo_document SET operator_id = 'file' WHERE number = 'Ф-1'")},
                             listed,
                             quiet + QStringLiteral("edo.opened && ") +
                                 scrollTo(QStringLiteral("documentsScreen"), QStringLiteral("actionsCard"))}
                     << Shot{name + "pin-sign-in",
                             {{"edoLite", true}},
                             setup + QStringLiteral("edo.connectOperators();"),
                             {},
                             listed,
                             quiet + QStringLiteral("pinDialog !== null && pinDialog.opened")}
                     << Shot{name + "stock-busy",
                             stock(),
                             setup + QStringLiteral("page = 4; stock.loadFromChz();"),
                             {},
                             listed,
                             QStringLiteral("stockPage !== null && stock.busy")};
            });
    }

private:
    // Two boxes, the first chosen, with a few documents each; one of the
    // first box's is made a loaded file's by a statement.
    static QVariantMap boxes() {
        QVariantList accounts;
        QVariantList documents;
        const QStringList names{"ООО «Тестовая организация»", "ООО «Магазин на Тверской»"};
        for (int i = 0; i < 2; ++i) {
            const QString id = QStringLiteral("box-%1").arg(i + 1);
            accounts << QVariantMap{{"id", id},
                                    {"kind", "folder"},
                                    {"name", names[i]},
                                    {"inn", QStringLiteral("77000000%1%1").arg(i + 1)},
                                    {"edoId", QStringLiteral("2BM-77000000%1%1").arg(i + 1)}};
            for (int k = 0; k < 2; ++k)
                documents << QVariantMap{{"account", id},
                                         {"number", QStringLiteral("Б%1-%2").arg(i + 1).arg(k)},
                                         {"kind", "plain"},
                                         {"deadlineHours", 30 + 20 * k}};
        }
        documents << QVariantMap{
            {"account", "box-1"}, {"number", "Ф-1"}, {"kind", "plain"}, {"deadlineHours", 90}};
        return {{"accounts", accounts}, {"documents", documents}, {"filter", "box-1"}};
    }

    static QVariantMap nameless() {
        return {{"documents", QVariantList{QVariantMap{{"number", "N-1"}, {"kind", "nameless"}}}}};
    }

    static QVariantMap stock() {
        return {{"stock", QVariantMap{{"orgInn", "7712345678"}, {"selected", QVariantList{"milk"}}}}};
    }

    ScreenShots shots{11000, 200};
    UiFixture fixture;
};

QTEST_MAIN(ClerkScreensTest)
#include "clerk_screens_test.moc"
