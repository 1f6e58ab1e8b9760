// The real program on an X server of the test's own, clicked through XTEST
// as a person clicks: notices over the refusal dialog, over the question
// before signing a document made out to another buyer, and over the
// receiving screen after «Завести все (5000)». A click on a notice («Закрыть
// все (2)», a card's top edge) acts on the notices alone: nothing is signed
// or sent, the dialog stays open and the outbox stays empty. The program's
// screenshot scenario sets each road up and tells, in its window's title,
// where the notice stands; the picture it takes at the end stays in the
// build folder's "screens".
#include "tests/app/screen_shots.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// The X server of $DISPLAY: the program's window found by its title, and
// clicks made through XTEST.
class XScreen {
public:
    XScreen() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XScreen() { xcb_disconnect(c_); }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool ok() const { return !xcb_connection_has_error(c_); }

    // The state the program's scenario tells in a top-level window's title
    // "probe {...}", with the window's place on the screen; empty when no
    // such window is shown yet.
    QJsonObject probe(QPoint* origin) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        if (!tree)
            return {};
        QJsonObject found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found.isEmpty(); ++i) {
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, children[i], netName, utf8, 0, 4096), nullptr);
            if (!name)
                continue;
            const QByteArray title(static_cast<const char*>(xcb_get_property_value(name)),
                                   xcb_get_property_value_length(name));
            free(name);
            if (!title.startsWith("probe "))
                continue;
            found = QJsonDocument::fromJson(title.mid(6)).object();
            xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, children[i], root, 0, 0), nullptr);
            if (at && origin)
                *origin = QPoint(at->dst_x, at->dst_y);
            free(at);
        }
        free(tree);
        return found;
    }

    // The pointer moved to the screen point and its left button pressed and
    // released there.
    void click(QPoint at) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(at.x()),
                            static_cast<int16_t>(at.y()), 0);
        sync();
        QTest::qWait(50);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
        QTest::qWait(50);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return value;
    }
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
};

// Scenario statements shared by the roads: `find(item, name)`, and
// `tell(state)`, which puts the state into the window's title for the test
// (numbers and truth values only), with what every road reports. A road
// names the window "armed" once its notice may be clicked; three seconds
// after the notices are gone it names it "done", and the picture is taken.
const QString kTell =
    QString::fromLatin1(ScreenShots::kFindItem) +
    QStringLiteral(
        " let ticks = 0; let after = 0; const tell = (s) => { ticks += 1; s.ticks = ticks;"
        " s.cards = notices.cards.count; s.doc = edo.opened;"
        " s.pin = pinDialog !== null && pinDialog.opened;"
        " if (objectName === 'armed' && notices.cards.count === 0 && ++after > 30) objectName = 'done';"
        " title = 'probe ' + JSON.stringify(s) };"
        " const at = (item, x, y) => { const p = item.mapToItem(null, x, y);"
        " return { x: Math.round(p.x), y: Math.round(p.y) } };"
        " const every = (f) => { const t = Qt.createQmlObject("
        "'import QtQuick; Timer { interval: 100; repeat: true; running: true }', contentItem);"
        " t.triggered.connect(f) };");

} // namespace

class NoticeRoadsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
        QVERIFY(display.ok());
        QVERIFY(bin.isValid());
        const QString build = qEnvironmentVariable("EDO_BUILD_DIR");
        QVERIFY(QFile::copy(build + "/bin/ulmar_edo", bin.filePath("ulmar_edo")));
        QFile::setPermissions(bin.filePath("ulmar_edo"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        shots = build + "/screens";
        QDir().mkpath(shots);
    }

    // Two refused scans stack two notices while the refusal dialog is open
    // with a reason typed; a click on «Закрыть все (2)» closes the notices
    // and sends nothing.
    void refusalDialog_data() { sizes(); }
    void refusalDialog() {
        QFETCH(QSize, window);
        QFETCH(QString, scale);
        const QString script = QStringLiteral(
            " const d = documentsScreen.dialog('rejectDialog'); d.fromList = false; d.show();"
            " find(d.contentItem, 'rejectReason').text = 'Пересорт в строке 1';"
            " notices.closeAll(); let step = 0;"
            " every(() => { step += 1;"
            "  if (step === 2) edo.feedScan('0104601234567893215Abc1');"
            "  if (step === 4) edo.feedScan('ABC');"
            "  const pill = find(notices.cardArea.contentItem, 'closeAllCards');"
            "  const shown = step > 8 && notices.cards.count === 2 && pill !== null && pill.visible;"
            "  if (shown && objectName !== 'done') objectName = 'armed';"
            "  tell({ ready: shown, target: shown ? at(pill, pill.width / 2, pill.height / 2) : null,"
            "         dialog: d.opened }) });");
        road("refusal", window, scale, {{"number", "R-1"}, {"kind", "plain"}}, script, false);
    }

    // Two refused scans stack two notices while the question before signing
    // a document made out to another buyer is open; a click on «Закрыть все
    // (2)» closes the notices and signs nothing.
    void anotherBuyer_data() { sizes(); }
    void anotherBuyer() {
        QFETCH(QSize, window);
        QFETCH(QString, scale);
        const QString script = QStringLiteral(
            " edo.createItemsForUnmapped(); edo.acceptAll(); let d = null; let step = 0;"
            " every(() => {"
            "  if (d === null && edo.readyToSign) {"
            "   d = documentsScreen.dialog('unmappedSignDialog'); d.ask(false); notices.closeAll() }"
            "  if (d !== null) step += 1;"
            "  if (step === 2) edo.feedScan('0104601234567893215Abc1');"
            "  if (step === 4) edo.feedScan('ABC');"
            "  const pill = find(notices.cardArea.contentItem, 'closeAllCards');"
            "  const shown = step > 8 && notices.cards.count === 2 && pill !== null && pill.visible;"
            "  if (shown && objectName !== 'done') objectName = 'armed';"
            "  tell({ ready: shown, target: shown ? at(pill, pill.width / 2, pill.height / 2) : null,"
            "         dialog: d !== null && d.opened }) });");
        road("another-buyer", window, scale,
             {{"number", "B-1"}, {"kind", "plain"}, {"buyerInn", "7799999999"}}, script, false);
    }

    // «Завести все (5000)» on a 5,000-line document ready to sign, the page
    // scrolled so that the notice «Заведено карточек: 5000», standing in the
    // corner, would cover the lower edge of «Подписать и отправить»: a click
    // on the notice's top edge, above the button, signs nothing, and its
    // close button closes it.
    void createAllThenTheSigningButton() {
        const QString script = QStringLiteral(
            " edo.checkMode = 'none'; edo.acceptAll(); notices.closeAll();"
            " edo.createItemsForUnmapped(); const page = documentsScreen.page;"
            " const sign = find(documentsScreen, 'signAndSend'); let settled = 0;"
            " every(() => {"
            "  if (settled === 0) for (let i = notices.cards.count - 1; i >= 0; --i)"
            "   if (notices.cards.get(i).text.indexOf('Заведено карточек') !== 0)"
            "    notices.removeUid(notices.cards.get(i).uid);"
            "  const card = find(notices.cardArea.contentItem, 'noticeCard_0');"
            "  const done = edo.readyToSign && card !== null && notices.cards.count === 1"
            "   && notices.cards.get(0).text.indexOf('Заведено карточек: 5000') === 0;"
            // The page put where the card's top edge, standing in the corner,
            // would cover the button's lower edge by 10 px.
            "  if (done) {"
            "   const want = height - 16 - card.height + 10;"
            "   const now = sign.mapToItem(null, 0, sign.height).y;"
            "   page.contentY = Math.max(0, Math.min(page.contentHeight - page.height,"
            "                                        page.contentY + now - want));"
            "   if (Math.abs(sign.mapToItem(null, 0, sign.height).y - want) < 2) settled += 1 }"
            "  const shown = settled > 6 && card !== null;"
            "  const signX = sign.mapToItem(null, sign.width / 2, 0).x;"
            "  const cardX = card ? card.mapToItem(null, 0, 0).x : 0;"
            "  if (shown && objectName !== 'done') objectName = 'armed';"
            "  const close = card ? find(card, 'cardClose') : null;"
            "  tell({ ready: shown,"
            "         target: shown ? at(card, Math.max(4, Math.min(card.width - 4, signX - cardX)), 2)"
            "                       : null,"
            "         close: shown ? at(close, close.width / 2, close.height / 2) : null,"
            "         signBottom: Math.round(sign.mapToItem(null, 0, sign.height).y),"
            "         dialog: true }) });");
        road("create-all", QSize(1280, 800), QStringLiteral("1.0"),
             {{"number", "L-1"}, {"kind", "large"}, {"lines", 5000}}, script, true);
    }

private:
    // Whether `holds` comes true within `ms`, events handled meanwhile.
    static bool waitFor(const std::function<bool()>& holds, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!holds()) {
            if (clock.elapsed() > ms)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    static void sizes() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("scale");
        QTest::newRow("900x640, text 1.8") << QSize(900, 640) << QStringLiteral("1.8");
        QTest::newRow("1280x800, text 1.0") << QSize(1280, 800) << QStringLiteral("1.0");
    }

    // One road: the document made, the program started over it with the
    // scenario, the notice clicked where the scenario tells; then nothing
    // is signed or sent. `closeAfter`: the click is on a card, and its
    // close button is clicked after it.
    void road(const QString& name, QSize window, const QString& scale, const QVariantMap& document,
              const QString& script, bool closeAfter) {
        QVERIFY(fixture.start({{"documents", QVariantList{document}}}));
        const QString data = fixture.dataDir();
        const QString outbox = data + "/folder-1-out";
        const QString number = document.value("number").toString();
        fixture.release();
        const QString picture =
            shots + QStringLiteral("/roads-%1-%2-%3.png").arg(name).arg(window.width()).arg(scale);
        QFile::remove(picture);

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("EDO_DATA_DIR", data);
        env.insert("EDO_GRAB_FILE", picture);
        env.insert("EDO_GRAB_READY", QString::fromLatin1(ScreenShots::kListRead));
        env.insert("EDO_GRAB_WHEN", QStringLiteral("objectName === 'done'"));
        env.insert("EDO_GRAB_JS",
                   QStringLiteral("ui.applyPreset('light'); ui.fontScale = %1; width = %2; height = %3;"
                                  " edo.open(edo.documents.filter(d => d.number === '%4')[0].id);")
                           .arg(scale)
                           .arg(window.width())
                           .arg(window.height())
                           .arg(number) +
                       kTell + script);
        program.setProcessEnvironment(env);
        program.start(bin.filePath("ulmar_edo"), {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
        });

        QPoint origin;
        QJsonObject state;
        QVERIFY2(waitFor([&] { return (state = display.probe(&origin)).value("ready").toBool(); }, 120000),
                 QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
        QVERIFY2(state.value("dialog").toBool(), "the dialog is open");
        QCOMPARE(state.value("cards").toInt(), closeAfter ? 1 : 2);
        const QJsonObject target = state.value("target").toObject();
        const QPoint at = origin + QPoint(target.value("x").toInt(), target.value("y").toInt());
        display.click(at);

        if (closeAfter) {
            // The click has been handled once the scenario has ticked past it.
            const int tick = display.probe(nullptr).value("ticks").toInt();
            QVERIFY(waitFor([&] { return display.probe(nullptr).value("ticks").toInt() > tick + 3; }, 20000));
            state = display.probe(nullptr);
            QCOMPARE(state.value("cards").toInt(), 1);
            QVERIFY2(!state.value("pin").toBool(), "a click on the notice asked for the PIN");
            QVERIFY2(state.value("doc").toBool(), "a click on the notice signed the document");
            const QJsonObject close = state.value("close").toObject();
            display.click(origin + QPoint(close.value("x").toInt(), close.value("y").toInt()));
        }

        // The notices are gone, and nothing else changed.
        QVERIFY2(waitFor([&] { return (state = display.probe(nullptr)).value("cards").toInt() == 0; }, 20000),
                 QJsonDocument(state).toJson(QJsonDocument::Compact).constData());
        QVERIFY2(state.value("dialog").toBool(), "a click on the notices closed the dialog");
        QVERIFY2(state.value("doc").toBool(), "a click on the notices closed the document");
        QVERIFY2(!state.value("pin").toBool(), "a click on the notices asked for the PIN");

        // The picture taken, the program ends.
        QVERIFY2(program.waitForFinished(120000), "the program did not end once the notices were closed");
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!QImage(picture).isNull(), qPrintable(picture));
        QVERIFY2(QDir(outbox).entryList(QDir::Files).isEmpty(),
                 qPrintable(QDir(outbox).entryList(QDir::Files).join(", ")));
        const QStringList status =
            fixture.query(QStringLiteral("SELECT status FROM edo_document WHERE number = '%1'").arg(number));
        QCOMPARE(status.size(), 1);
        QVERIFY2(status.front() != "rejected" && status.front() != "signed", qPrintable(status.front()));
        QCOMPARE(fixture.query("SELECT action FROM audit_log WHERE action IN ('rejected', 'signed')"),
                 QStringList());
    }

    XScreen display;
    QTemporaryDir bin;
    QString shots;
    UiFixture fixture;
};

QTEST_MAIN(NoticeRoadsTest)
#include "notice_roads_test.moc"
