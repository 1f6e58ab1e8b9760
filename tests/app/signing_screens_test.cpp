// Signing a document in the real program on virtual screens with its screenshot
// scenario: a decision that refuses the document, said by the actions card
// and the PIN prompt before the PIN, the decision cards that say which
// decisions refuse, and an answered document whose discrepancies are not
// taken apart again. A test of its own, so that the receiving screen's
// pictures keep well under their time limit. The pictures stay in the build
// folder's "screens" for a person to look at.
#include "tests/app/screen_shots.h"

#include <QImage>
#include <QtTest>

class SigningScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { shots.prepare(); }

    // The actions card with its caption and sentence and the PIN prompt that
    // says what goes out, at 900 x 640 with text 1.8, 1024 x 768 and
    // 1280 x 800 with text 1.0; the decision cards and an answered
    // document's discrepancies at the first and the last; in both themes.
    void pictures() {
        using Shot = ScreenShots::Shot;
        using Size = ScreenShots::Size;
        const QString open =
            QStringLiteral("edo.open(edo.documents.filter(d => d.number === 'УТ-125')[0].id);"
                           "edo.acceptAll(); edo.createItemsForUnmapped(); edo.setFactQty(3, '9');");
        const QString refuse =
            open +
            QStringLiteral("edo.resolve(3, 'request_corrected_upd', 'в документе 10 пар, приехало 9');");
        const QString pin = refuse + QStringLiteral("Qt.callLater(() => edo.signAndSend());");
        const QString cards = open + QStringLiteral("documentsScreen.wizardLine = 3;");
        const QString listed = QStringLiteral("edo.documents.length > 0 && !edo.busy");
        // The notice of the cards made for the lines is closed: it would
        // stand over the signing button.
        const QString quiet = QStringLiteral("(notices.closeAll(), true) && ");
        // Every wrapping row of the page (the check-mode row over the table,
        // the actions row) is given its height a turn after its width; until
        // each has it, the content below stands where it will not stay.
        const QString settled = QStringLiteral(
            "(function settled(item) { if (!item.visible) return true;"
            "  if (item.laidOutHeight !== undefined && Math.abs(item.height - item.implicitHeight) >= 1)"
            "   return false;"
            "  for (let i = 0; i < item.children.length; ++i) if (!settled(item.children[i])) return false;"
            "  return true })(documentsScreen.page.contentItem)");
        // The named card at the top of the view (or the page at its end),
        // set again at every check until the page's rows have their heights
        // and the page stands there.
        const auto atCard = [&](const QString& card, const QString& also) {
            return quiet + also + " && " + settled + QStringLiteral(" && (function (page) {") +
                   ScreenShots::kFindItem +
                   QStringLiteral(
                       "  const card = find(page.contentItem, '%1');"
                       "  if (!card || !card.visible || page.contentHeight <= page.height) return false;"
                       "  const y = Math.min(page.contentItem.mapFromItem(card, 0, 0).y - 12,"
                       "                     page.contentHeight - page.height);"
                       "  page.contentY = Math.max(0, y);"
                       "  return Math.abs(page.contentY - Math.max(0, y)) < 1 })(documentsScreen.page)")
                       .arg(card);
        };
        const QString atActions = atCard("actionsCard", "edo.answer.kind !== undefined");
        // The decision cards of line 3 open.
        const QString atCards =
            atCard("discrepanciesCard", "documentsScreen.wizardLine === 3 && edo.discrepancies.length > 0");
        const QString answered = QStringLiteral("edo.open(edo.documents.filter(d => d.number === "
                                                "'УТ-125')[0].id); documentsScreen.wizardLine = 3;");
        const QVariantMap documents{{"documents", QVariantList{QVariantMap{{"number", "УТ-125"}}}}};
        const QVariantMap refused{
            {"documents", QVariantList{QVariantMap{{"number", "УТ-125"}, {"status", "rejected"}}}}};
        const QList<Size> sizes{{QStringLiteral("940x700"), QSize(900, 640), QStringLiteral("1.8")},
                                {QStringLiteral("1064x828"), QSize(1024, 768), QStringLiteral("1.0")},
                                {QStringLiteral("1600x1000"), QSize(1280, 800), QStringLiteral("1.0")}};
        shots.takeAtSizes(
            fixture, sizes, QStringLiteral("signing"),
            [&](QList<Shot>& list, const Size& size, const QString& name, const QString& setup) {
                const QString asked = quiet + QStringLiteral("pinDialog && pinDialog.opened && ") + settled;
                list << Shot{name + "refusal", documents, setup + refuse, {}, listed, atActions}
                     << Shot{name + "pin", documents, setup + pin, {}, listed, asked};
                // At 1024 x 768 the actions card and the PIN prompt only.
                if (size.window == QSize(1024, 768))
                    return;
                list << Shot{name + "decisions", documents, setup + cards, {}, listed, atCards}
                     << Shot{name + "answered",
                             refused,
                             setup + answered,
                             {},
                             listed,
                             atCard("discrepanciesCard", "edo.opened && edo.discrepancies.length > 0")};
            });
    }

private:
    ScreenShots shots{8000, 200};
    UiFixture fixture;
};

QTEST_MAIN(SigningScreensTest)
#include "signing_screens_test.moc"
