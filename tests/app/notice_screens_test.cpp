// The notices of the real program on virtual screens with its screenshot
// scenario, at 900 x 640 with text 1.8 and at 1280 x 800 with text 1.0, in
// both themes: two refused scans over the refusal dialog, over the question
// before signing a document made out to another buyer, and the notice of
// «Завести все (5000)» beside the document's buttons at the page's end,
// and the set-up wizard's second step with the notice of the organisation
// its certificate names.
// Each picture is taken once the cards stand clear of the buttons to press;
// the pictures stay in the build folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QtTest>

class NoticeScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shots.prepare(); }

    void pictures() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString listed = QString::fromLatin1(ScreenShots::kListRead);
        const QString find = QString::fromLatin1(ScreenShots::kFindItem);
        const QString open = QStringLiteral("edo.open(edo.documents.filter(d => d.number === '%1')[0].id);");
        // True once the named buttons stand apart from the cards.
        const auto clear = [&](const QString& root, const QStringList& names) {
            QString test = QStringLiteral("(function () {") + find +
                           QStringLiteral(" const a = notices.cardArea; if (!a.opened) return false;"
                                          " const c = a.contentItem.mapToItem(null, 0, 0);");
            for (const QString& name : names)
                test += QStringLiteral(" { const b = find(%1, '%2'); if (!b || !b.visible) return false;"
                                       " const p = b.mapToItem(null, 0, 0);"
                                       " if (!(p.x >= c.x + a.width || p.x + b.width <= c.x"
                                       " || p.y >= c.y + a.height || p.y + b.height <= c.y)) return false }")
                            .arg(root, name);
            return test + QStringLiteral(" return true })()");
        };
        // Once `ready` holds (a statement's value), two refused scans a few
        // ticks apart, so that each is an event of its own.
        const auto scansWhen = [](const QString& ready, const QString& before) {
            return QStringLiteral(" let step = 0; const t = Qt.createQmlObject('import QtQuick; Timer"
                                  " { interval: 100; repeat: true; running: true }', contentItem);"
                                  " t.triggered.connect(() => { if (step === 0) { if (!(%1)) return; %2;"
                                  " notices.closeAll() } step += 1;"
                                  " if (step === 3) edo.feedScan('0104601234567893215Abc1');"
                                  " if (step === 6) edo.feedScan('ABC') });")
                .arg(ready, before);
        };
        shots.takeAtSizes(
            fixture, ScreenShots::smallestAndUsual(), QStringLiteral("notices"),
            [&](QList<Shot>& list, const Size&, const QString& name, const QString& setup) {
                list << Shot{name + "refusal",
                             {{"documents", QVariantList{QVariantMap{{"number", "R-1"}, {"kind", "plain"}}}}},
                             setup + find + open.arg(QStringLiteral("R-1")) +
                                 QStringLiteral(
                                     "const d = documentsScreen.dialog('rejectDialog');"
                                     " d.fromList = false; d.show();"
                                     " find(d.contentItem, 'rejectReason').text = 'Пересорт в строке 1';") +
                                 scansWhen(QStringLiteral("true"), QStringLiteral("0")),
                             {},
                             listed,
                             QStringLiteral("notices.cards.count === 2 && ") +
                                 clear(QStringLiteral("documentsScreen.rejectDialog.contentItem"),
                                       {QStringLiteral("rejectCancel"), QStringLiteral("rejectSend"),
                                        QStringLiteral("rejectReason")})}
                     << Shot{name + "another-buyer",
                             {{"documents",
                               QVariantList{QVariantMap{
                                   {"number", "B-1"}, {"kind", "plain"}, {"buyerInn", "7799999999"}}}}},
                             setup + open.arg(QStringLiteral("B-1")) +
                                 QStringLiteral(" edo.createItemsForUnmapped(); edo.acceptAll();") +
                                 scansWhen(QStringLiteral("edo.readyToSign"),
                                           QStringLiteral(
                                               "documentsScreen.dialog('unmappedSignDialog').ask(false)")),
                             {},
                             listed,
                             QStringLiteral("documentsScreen.dialog('unmappedSignDialog').opened"
                                            " && notices.cards.count === 2 && ") +
                                 clear(QStringLiteral(
                                           "documentsScreen.dialog('unmappedSignDialog').contentItem"),
                                       {QStringLiteral("unmappedCancel"), QStringLiteral("unmappedSign")})}
                     << Shot{
                            name + "create-all",
                            {{"documents", QVariantList{QVariantMap{
                                               {"number", "L-1"}, {"kind", "large"}, {"lines", 5000}}}}},
                            setup + open.arg(QStringLiteral("L-1")) +
                                QStringLiteral(" edo.checkMode = 'none'; edo.acceptAll(); notices.closeAll();"
                                               " edo.createItemsForUnmapped();"),
                            {},
                            listed,
                            QStringLiteral(
                                "edo.readyToSign && notices.cards.count > 0"
                                " && notices.cards.get(0).text.indexOf('Заведено карточек: 5000') === 0"
                                " && (documentsScreen.page.contentY = Math.max(0,"
                                " documentsScreen.page.contentHeight - documentsScreen.page.height),"
                                " true) && ") +
                                clear(QStringLiteral("documentsScreen"),
                                      {QStringLiteral("closeDocument"), QStringLiteral("printForm"),
                                       QStringLiteral("invoice"), QStringLiteral("rejectDocument"),
                                       QStringLiteral("signAndSend")})}
                     << Shot{name + "setup-wizard",
                             {},
                             setup +
                                 QStringLiteral(
                                     " const w = documentsScreen.dialog('setupWizard'); w.start();"
                                     " if (w.thumb === '') { w.testAsked = true; w.thumb = w.certs[0].thumbprint }"
                                     " notices.closeAll(); w.takeCertificate();"),
                             {},
                             listed,
                             // The notice of the certificate's organisation
                             // stands clear of the whole wizard, or waits.
                             QStringLiteral(
                                 "(function () { const w = documentsScreen.dialog('setupWizard');"
                                 " if (!w.opened || w.step !== 1 || notices.history.count < 1) return false;"
                                 " const a = notices.cardArea; if (!a.visible) return true;"
                                 " const c = a.contentItem.mapToItem(null, 0, 0);"
                                 " const b = w.background; const p = b.mapToItem(null, 0, 0);"
                                 " return p.x >= c.x + a.width || p.x + b.width <= c.x"
                                 " || p.y >= c.y + a.height || p.y + b.height <= c.y })()")};
            });
    }

private:
    ScreenShots shots{12000, 200};
    UiFixture fixture;
};

QTEST_MAIN(NoticeScreensTest)
#include "notice_screens_test.moc"
