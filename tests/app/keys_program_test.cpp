// The real program as a user runs it, on an X server of the test's own, with
// keys typed through XTEST as they come from a keyboard-mode scanner and
// from a person: the display's own XTEST keyboard and the XTEST keyboard of
// a second master keyboard. On the refusal road (a reason, Enter, Enter) a
// code and Enter at 5 ms a key while «Отправить» has the focus are a scan
// and press nothing; a scan at 5 ms a key with Enter, with CR LF or without its closing key is
// never submitted as the PIN and spends no try, with no scanner set up and
// with the XTEST keyboard bound as the scanner; the person's PIN, at 45 or
// 150 ms a key and with one pair of keys 25 ms apart, is submitted whole at
// once and never reaches the scanner page or the document's scan check; so
// too on the signing road, its PIN prompt opened by a click on the sign
// button; the reason «Сыр не пришёл» typed at 120 ms, on the bound keyboard
// too, is what the signed title carries; a burst from a second keyboard re-binds the
// scanner only with a note on screen that names it. The program tells its
// state in its window's title through the screenshot scenario (set only by
// the EDO_GRAB_* variables); the pictures stay in the build folder's
// "screens" for a person to look at.
#include "tests/platform/input/xtest_keyboards.h"
#include "tests/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

using namespace brevanta::platform::testing;

namespace {

using Clock = std::chrono::steady_clock;

// A marking code as a keyboard-mode scanner types it.
const std::string kCode = "4600000000008";

// The scenario run inside the program: it opens the document, opens its
// refusal with the focus in the reason when REFUSE, accepts its lines and
// makes their items when READY (the document is then ready to sign), and
// writes what the test
// waits for into the window's title: PIN requests, the prompt, the
// document's status, the scans and those that came while the prompt was
// open, the last raw frame, the bound device, a re-binding and whether the
// note on screen names it, the focused item, the first two lines' stored
// quantities and the window points of their quantity fields, whether the
// document is ready to sign and the window point of its sign button. Half a second
// after the report first meets WHEN it says "quit", and the program ends.
const char* const kScenario = R"(
const find = (item, name) => { if (item.objectName === name) return item;
  const children = item.children;
  for (let i = 0; i < children.length; ++i) { const f = find(children[i], name); if (f) return f }
  return null };
// The first item of each name that find() would give, in one walk of the
// tree: the report runs every 40 ms, and a walk per field (both rows, each
// read several times) kept the program's thread busy with the walks alone.
const findEach = (item, names) => { const found = {}; let left = names.length;
  const walk = (at) => { const name = at.objectName;
    if (names.indexOf(name) >= 0 && !found[name]) { found[name] = at; --left }
    const children = at.children;
    for (let i = 0; i < children.length && left > 0; ++i) walk(children[i]) };
  walk(item); return found };
const centre = (item) => { if (!item || !item.visible) return '';
  const p = item.mapToItem(null, item.width / 2, item.height / 2); return Math.round(p.x) + ',' + Math.round(p.y) };
let asked = 0, scanned = 0, pinScans = 0, rebound = '', met = 0;
edo.pinRequested.connect(function () { ++asked });
scanner.codeScanned.connect(function () { ++scanned; if (pinDialog && pinDialog.opened) ++pinScans });
scanner.deviceRebound.connect(function (name) { rebound = name });
const reporter = Qt.createQmlObject('import QtQuick; Timer { interval: 40; repeat: true; running: true }',
                                    contentItem);
reporter.triggered.connect(function () {
  const doc = edo.documents.filter(function (d) { return d.number === 'R-1' })[0];
  const focused = activeFocusItem ? activeFocusItem.objectName : '';
  const note = find(contentItem.parent, 'reboundText');
  const rows = findEach(documentsScreen, ['lineRow_0', 'lineRow_1', 'signAndSend']);
  const facts = [rows.lineRow_0 ? find(rows.lineRow_0, 'lineFact') : null,
                 rows.lineRow_1 ? find(rows.lineRow_1, 'lineFact') : null];
  const named = rebound !== '' && note !== null && note.visible && note.text.indexOf(rebound) >= 0;
  const report = 'keys|asked=' + asked + '|pin=' + (pinDialog && pinDialog.opened ? 1 : 0) + '|status='
              + (doc ? doc.status : '') + '|scanned=' + scanned + '|pinScans=' + pinScans + '|raw='
              + scanner.lastRaw + '|bound=' + scanner.boundId + '|rebound=' + rebound + '|note=' + (named ? 1 : 0)
              + '|focus=' + focused + '|q0=' + (edo.lineAt(0).qtyFact || '') + '|q1=' + (edo.lineAt(1).qtyFact || '')
              + '|fr=' + (facts[0] && facts[0].activeFocus ? 0 : facts[1] && facts[1].activeFocus ? 1 : -1)
              + '|f0=' + centre(facts[0]) + '|f1=' + centre(facts[1])
              + '|ready=' + (edo.readyToSign ? 1 : 0) + '|sign=' + centre(rows.signAndSend) + '|';
  if (met > 0 || (WHEN)) ++met;
  title = report + 'quit=' + (met > 12 ? 1 : 0) + '|';
});
notices.closeAll();
edo.open(edo.documents.filter(function (d) { return d.number === 'R-1' })[0].id);
if (REFUSE) {
  Qt.callLater(function () {
    const refusal = documentsScreen.dialog('rejectDialog');
    refusal.open();
    Qt.callLater(function () { find(refusal.contentItem, 'rejectReason').forceActiveFocus() });
  });
}
if (READY) {
  Qt.callLater(function () { edo.acceptAll(); edo.createItemsForUnmapped() });
}
)";

// A top-level window of the display whose title begins with "keys|", and its title.
struct Found {
    uint32_t window = 0;
    std::string title;
};

Found programWindow(xcb_connection_t* c) {
    Found found;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        if (name) {
            const std::string title(static_cast<const char*>(xcb_get_property_value(name)),
                                    size_t(xcb_get_property_value_length(name)));
            if (title.rfind("keys|", 0) == 0) {
                found.window = children[i];
                found.title = title;
            }
            std::free(name);
        }
    }
    std::free(tree);
    return found;
}

// The value of one field of the title ("|name=value|").
std::string field(const std::string& title, const std::string& name) {
    const size_t at = title.find("|" + name + "=");
    if (at == std::string::npos)
        return {};
    const size_t from = at + name.size() + 2;
    return title.substr(from, title.find('|', from) - from);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the folder's files hold, one after another.
QByteArray folderContents(const QString& path) {
    QByteArray all;
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files))
        all += readAll(entry.filePath());
    return all;
}

// The variables the interface fixture points into its own folder, as the
// test program was started with them; each test starts from these, not
// from the folder of the test before, which is gone.
class StartEnvironment {
public:
    StartEnvironment() {
        static const std::vector<std::pair<const char*, std::optional<QByteArray>>> start = [] {
            std::vector<std::pair<const char*, std::optional<QByteArray>>> values;
            for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                values.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                          : std::nullopt);
            return values;
        }();
        for (const auto& [name, value] : start) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
};

class KeysProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        ASSERT_TRUE(scanner_.ok());
        ASSERT_TRUE(addMaster(scanner_.connection(), "person"));
        person_.emplace();
        ASSERT_TRUE(person_->ok());
        person_->useMaster(deviceNamed(person_->connection(), "person pointer"));
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
        if (HasFailure()) {
            // What the program said and logged, for the reader of a failed run.
            std::fprintf(stderr, "--- the program's output:\n%s\n--- its last title: %s\n",
                         program_.readAll().constData(), title_.c_str());
            for (const QFileInfo& log : QDir(data_).entryInfoList({"*.log"}, QDir::Files))
                std::fprintf(stderr, "--- %s:\n%s\n", qPrintable(log.fileName()),
                             readAll(log.filePath()).constData());
        }
        removeMaster(scanner_.connection(), deviceNamed(scanner_.connection(), "person pointer"));
        std::system("setxkbmap us >/dev/null 2>&1");
    }

    // The program over a data folder made by the interface tests' fixture,
    // with a document R-1 and the scanner profile given; the scenario opens
    // the document (and its refusal when asked), and the program ends once
    // the report meets `when` (a condition on `report`), its picture taken.
    enum class Opening { Plain, Refusal, ReadyToSign };
    void start(const QString& profile, Opening opening, const QString& when, const QString& picture) {
        QVariantMap options{{"documents", QVariantList{QVariantMap{{"number", "R-1"}}}}};
        if (!profile.isEmpty())
            options.insert("scannerProfile", profile);
        ASSERT_TRUE(fixture_.start(options));
        fixture_.release();
        data_ = fixture_.dataDir();
        QDir().mkpath(tmp_.filePath("runtime"));
        QFile::setPermissions(tmp_.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM"); // the test's display
        env.insert("XDG_RUNTIME_DIR", tmp_.filePath("runtime"));
        env.insert("EDO_DATA_DIR", data_);
        const QString shots = qEnvironmentVariable("EDO_BUILD_DIR") + "/screens";
        QDir().mkpath(shots);
        env.insert("EDO_GRAB_FILE", shots + "/" + picture + ".png");
        env.insert("EDO_GRAB_READY", "edo.documentsLoaded && !edo.busy");
        env.insert(
            "EDO_GRAB_JS",
            QString::fromUtf8(kScenario)
                .replace("REFUSE", opening == Opening::Refusal ? "true" : "false")
                .replace("READY", opening == Opening::ReadyToSign ? "true" : "false")
                .replace("WHEN", when));
        env.insert("EDO_GRAB_WHEN", QStringLiteral("title.indexOf('|quit=1|') >= 0"));
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.setProgram(QStringLiteral(EDO_PROGRAM_PATH));
        program_.start();
        ASSERT_TRUE(program_.waitForStarted());
        // Its window, focused for both keyboards once it says it is ready.
        ASSERT_TRUE(waitFor([](const std::string& t) { return !field(t, "asked").empty(); }));
        xcb_connection_t* c = scanner_.connection();
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        xcb_input_xi_set_focus(c, window_, XCB_CURRENT_TIME,
                               xcb_input_device_id_t(deviceNamed(c, "person keyboard")));
        scanner_.sync();
    }

    // Waits until the program's title satisfies the condition; false after a minute.
    template <typename Condition> bool waitFor(Condition holds, int seconds = 60) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const Found found = programWindow(scanner_.connection());
            if (found.window != 0) {
                window_ = found.window;
                title_ = found.title;
                if (holds(title_))
                    return true;
            }
            if (program_.state() == QProcess::NotRunning)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitField(const std::string& name, const std::string& value) {
        return waitFor([&](const std::string& t) { return field(t, name) == value; });
    }

    // Types the keys (server key codes) through a keyboard, gaps[i] ms after each.
    static void typeCodes(XTestTypist& typist, const std::vector<std::vector<uint8_t>>& chords,
                          const std::vector<int>& gaps) {
        for (size_t i = 0; i < chords.size(); ++i) {
            for (uint8_t code : chords[i])
                typist.key(code, true);
            for (auto it = chords[i].rbegin(); it != chords[i].rend(); ++it)
                typist.key(*it, false);
            const int gap = gaps.empty() ? 0 : gaps[std::min(i, gaps.size() - 1)];
            if (gap > 0)
                ::usleep(useconds_t(gap) * 1000);
        }
    }
    // The pointer of the display's own master moved to a point of the
    // program's window ("x,y" as the report gives it) and its left button
    // clicked there through XTEST.
    void click(const std::string& point) {
        xcb_connection_t* c = scanner_.connection();
        const size_t comma = point.find(',');
        ASSERT_NE(comma, std::string::npos) << point;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            c,
            xcb_translate_coordinates(c, window_, root, int16_t(std::stoi(point.substr(0, comma))),
                                      int16_t(std::stoi(point.substr(comma + 1)))),
            nullptr);
        ASSERT_NE(at, nullptr);
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, at->dst_x, at->dst_y, 0);
        std::free(at);
        scanner_.sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        scanner_.sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        scanner_.sync();
    }
    // Digits, Latin letters, Enter ('\r'), keypad Enter ('\n') and a blank.
    static void type(XTestTypist& typist, const std::string& text, const std::vector<int>& gaps) {
        std::vector<std::vector<uint8_t>> chords;
        for (char ch : text)
            chords.push_back({ch == ' '    ? uint8_t(KEY_SPACE + 8)
                              : ch == '\n' ? uint8_t(KEY_KPENTER + 8)
                                           : keycodeOf(ch)});
        typeCodes(typist, chords, gaps);
    }

    // Scans at 5 ms a key from the display's XTEST keyboard into the open PIN
    // prompt, with Enter, with CR LF and without a closing key (the person's
    // Enter after it): none is submitted, the PIN is not asked for again,
    // the document keeps its status and the outbox its files.
    void scansAreNotThePin(XTestTypist& person) {
        const QStringList outboxBefore = QDir(data_ + "/folder-1-out").entryList(QDir::Files);
        for (const std::string& scan : {kCode + "\r", kCode + "\r\n", kCode}) {
            type(scanner_, scan, {5});
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (scan == kCode) {
                type(person, "\r", {});
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            ASSERT_TRUE(waitFor([](const std::string&) { return true; }));
            EXPECT_EQ(field(title_, "pin"), "1") << "the prompt was answered by the scan " << scan;
            EXPECT_EQ(field(title_, "asked"), "1") << "the PIN was asked for again after the scan " << scan;
            EXPECT_EQ(field(title_, "status"), "to_accept") << scan;
            EXPECT_EQ(QDir(data_ + "/folder-1-out").entryList(QDir::Files), outboxBefore) << scan;
        }
    }

    // The person's PIN typed into the open prompt at a person's pace (gaps
    // in ms) is typing: submitted whole, at once, and the document takes
    // `status`, its PIN asked for once. No key of the prompt reached the
    // document's scan check (its scans still `scannedBefore`) or the scanner
    // page (its last raw frame still `rawBefore`); the program then ends, no
    // try spent.
    void personsPinAnswers(XTestTypist& person, const std::vector<int>& gaps, const std::string& status,
                           const std::string& rawBefore, const std::string& scannedBefore) {
        type(person, "4711\r", gaps);
        ASSERT_TRUE(waitField("status", status)) << title_;
        EXPECT_EQ(field(title_, "asked"), "1");
        EXPECT_EQ(field(title_, "pinScans"), "0");
        EXPECT_EQ(field(title_, "scanned"), scannedBefore)
            << "a key of the prompt reached the document's scan check";
        EXPECT_EQ(field(title_, "raw"), rawBefore) << "a key of the prompt reached the scanner page";
        finish();
        noTrySpent();
    }

    // Waits until the report gives the window points of the fields named
    // and they stay where they are for a second: the page has settled.
    void settled(const std::vector<std::string>& names) {
        std::string points;
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(waitFor([&](const std::string& t) {
                for (const std::string& name : names)
                    if (field(t, name).empty())
                        return false;
                return true;
            })) << title_;
            std::string now;
            for (const std::string& name : names)
                now += field(title_, name) + ";";
            if (now == points)
                return;
            points = now;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    // Ends: the program's own end once its condition held.
    void finish() {
        ASSERT_TRUE(program_.waitForFinished(120000)) << title_;
        EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_.exitCode(), 0) << readAll(data_ + "/startup-error.log").toStdString();
    }

    // The PIN was never refused: no try spent.
    void noTrySpent() {
        const QString log = QString::fromUtf8(readAll(data_ + "/startup-error.log"));
        EXPECT_FALSE(log.contains(QStringLiteral("неверный PIN-код"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("не открылся"))) << log.toStdString();
    }

    StartEnvironment startEnvironment_;
    QTemporaryDir tmp_;
    UiFixture fixture_;
    QString data_;
    QProcess program_;
    XTestTypist scanner_;
    std::optional<XTestTypist> person_;
    uint32_t window_ = 0;
    std::string title_;
};

const QString kRefused = QStringLiteral("report.indexOf('|status=rejected|') >= 0");
const QString kBoundXTest =
    QStringLiteral("{\"transport\": \"hid\", \"deviceId\": \"xinput/Virtual core XTEST keyboard\", "
                   "\"deviceName\": \"Virtual core XTEST keyboard\"}");

// One refusal road: the scanner set up (none, or the display's XTEST
// keyboard bound, as a keyboard scanner, a keyboard-wedge scanner or a
// remote session's keyboard), the keyboard the person types the reason and
// the PIN on, and the PIN's pace.
struct Road {
    const char* name;
    bool bound;         // the display's XTEST keyboard is the bound scanner
    bool personOnBound; // the person types on the bound keyboard too
    std::vector<int> pinGaps;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

std::string roadTestName(const ::testing::TestParamInfo<Road>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

class KeysRefusalRoad : public KeysProgram, public ::testing::WithParamInterface<Road> {};

// The refusal road (a reason, Enter, Enter: the PIN prompt opens): scans at
// 5 ms a key from the display's XTEST keyboard, with Enter, with CR LF and
// without a closing key (the person's Enter after it), are never submitted
// and spend no try; the outbox stays as it was. The person's PIN is then
// submitted whole: the document is refused once, with the reason as typed
// («Сыр не пришёл» on a Russian layout) in the signed title, and nothing of
// the prompt reached the scanner page or the document's scan check.
TEST_P(KeysRefusalRoad, AScanIsNeverThePinAndThePersonsKeysAreKept) {
    const Road road = GetParam();
    ASSERT_EQ(std::system("setxkbmap ru"), 0);
    ASSERT_NO_FATAL_FAILURE(
        start(road.bound ? kBoundXTest : QString(), Opening::Refusal, kRefused, QStringLiteral("keys-") + road.name));
    XTestTypist& person = road.personOnBound ? scanner_ : *person_;
    ASSERT_TRUE(waitField("focus", "rejectReason")) << title_;
    const uint8_t shift = KEY_LEFTSHIFT + 8;
    // С ы р _ н е _ п р и ш ё л on a Russian layout, at 120 ms a key.
    const std::vector<std::vector<uint8_t>> reason = {
        {shift, KEY_C + 8}, {KEY_S + 8},     {KEY_H + 8}, {KEY_SPACE + 8}, {KEY_Y + 8},
        {KEY_T + 8},        {KEY_SPACE + 8}, {KEY_G + 8}, {KEY_H + 8},     {KEY_B + 8},
        {KEY_I + 8},        {KEY_GRAVE + 8}, {KEY_K + 8}};
    typeCodes(person, reason, {120});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    type(person, "\r", {});
    ASSERT_TRUE(waitField("focus", "rejectSend")) << title_;
    // A code and Enter at a scanner's pace while «Отправить» has the focus
    // are a scan: the button is not pressed, nothing is sent, no PIN is
    // asked for, and the focus stays.
    type(scanner_, kCode + "\r", {5});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(waitFor([](const std::string&) { return true; }));
    EXPECT_EQ(field(title_, "raw"), kCode + "<CR>") << "the keys were not taken as a scan";
    EXPECT_EQ(field(title_, "asked"), "0") << "the scan's Enter pressed «Отправить»";
    EXPECT_EQ(field(title_, "pin"), "0");
    EXPECT_EQ(field(title_, "status"), "to_accept");
    EXPECT_EQ(field(title_, "focus"), "rejectSend");
    // A bound scanner's keys never press a button: the focused «Отправить»
    // is pressed from the other keyboard.
    type(*person_, "\r", {});
    ASSERT_TRUE(waitField("pin", "1")) << title_;
    const std::string rawBefore = field(title_, "raw");
    const std::string scannedBefore = field(title_, "scanned");
    ASSERT_NO_FATAL_FAILURE(scansAreNotThePin(person));
    ASSERT_NO_FATAL_FAILURE(personsPinAnswers(person, road.pinGaps, "rejected", rawBefore, scannedBefore));
    // «Сыр не пришёл» in windows-1251, as the signed title carries it.
    EXPECT_TRUE(
        folderContents(data_ + "/folder-1-out").contains("\xD1\xFB\xF0 \xED\xE5 \xEF\xF0\xE8\xF8\xB8\xEB"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, KeysRefusalRoad,
    ::testing::Values(Road{"no-scanner-pin-150ms-one-25ms-pair", false, false, {150, 25, 150, 150}},
                      Road{"no-scanner-pin-45ms", false, false, {45}},
                      Road{"bound-pin-45ms-one-25ms-pair", true, true, {45, 25, 45, 45}},
                      Road{"bound-pin-150ms", true, true, {150}}),
    roadTestName);

class KeysSigningRoad : public KeysProgram, public ::testing::WithParamInterface<Road> {};

// The signing road: the lines accepted and their items made, the PIN
// prompt opened by a click on «Подписать и отправить» through XTEST (not by
// Enter, as on the refusal road). Scans at 5 ms a key, with or without
// their closing keys, are never submitted and spend no try; the person's
// PIN at a person's pace is then submitted whole, and the document is
// signed once and sent.
TEST_P(KeysSigningRoad, APromptOpenedByAClickTakesThePersonsPinAndNoScan) {
    const Road road = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(road.bound ? kBoundXTest : QString(), Opening::ReadyToSign,
                                  "report.indexOf('|status=signed|') >= 0",
                                  QStringLiteral("keys-signing-") + road.name));
    XTestTypist& person = road.personOnBound ? scanner_ : *person_;
    ASSERT_TRUE(waitField("ready", "1")) << title_;
    ASSERT_NO_FATAL_FAILURE(settled({"sign"}));
    const QStringList outboxBefore = QDir(data_ + "/folder-1-out").entryList(QDir::Files);
    ASSERT_NO_FATAL_FAILURE(click(field(title_, "sign")));
    ASSERT_TRUE(waitField("pin", "1")) << "the click on the sign button opened no PIN prompt: " << title_;
    const std::string rawBefore = field(title_, "raw");
    const std::string scannedBefore = field(title_, "scanned");
    ASSERT_NO_FATAL_FAILURE(scansAreNotThePin(person));
    ASSERT_NO_FATAL_FAILURE(personsPinAnswers(person, road.pinGaps, "signed", rawBefore, scannedBefore));
    EXPECT_GT(QDir(data_ + "/folder-1-out").entryList(QDir::Files).size(), outboxBefore.size())
        << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, KeysSigningRoad,
    ::testing::Values(Road{"no-scanner-pin-45ms-one-25ms-pair", false, false, {45, 25, 45, 45}},
                      Road{"bound-pin-150ms", true, true, {150}}),
    roadTestName);

// A configured scanner bound to the display's XTEST keyboard: the person's
// code typed on the other keyboard at 45 ms re-binds nothing; a burst from
// it at a scanner's speed re-binds the scanner aloud, named on screen.
TEST_F(KeysProgram, ABurstFromASecondKeyboardRebindsNothingSilently) {
    ASSERT_NO_FATAL_FAILURE(
        start("{\"transport\": \"hid\", \"deviceId\": \"xinput/Virtual core XTEST keyboard\", "
              "\"deviceName\": \"Virtual core XTEST keyboard\", \"configured\": true}",
              Opening::Plain, "report.indexOf('|note=1|') >= 0", "keys-rebound"));
    ASSERT_TRUE(waitFor([](const std::string& t) { return field(t, "status") != ""; })) << title_;
    type(*person_, kCode + "\r", {45});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(waitFor([](const std::string&) { return true; }));
    EXPECT_EQ(field(title_, "bound"), "xinput/Virtual core XTEST keyboard") << "a person's pace";
    EXPECT_EQ(field(title_, "rebound"), "");
    type(*person_, kCode + "\r", {5});
    ASSERT_TRUE(waitFor([](const std::string& t) { return !field(t, "rebound").empty(); })) << title_;
    EXPECT_EQ(field(title_, "rebound"), "person XTEST keyboard");
    ASSERT_TRUE(waitField("note", "1")) << "the note on screen names the device: " << title_;
    EXPECT_EQ(field(title_, "bound"), "xinput/person XTEST keyboard");
    finish();
}

// A quantity typed into a line's quantity field is committed by a click on
// another line's quantity field, typed on the display's XTEST keyboard at a
// person's pace with no scanner set up and with that keyboard bound as the
// scanner.
class KeysQuantity : public KeysProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(KeysQuantity, AQuantityTypedIsCommittedByAClickOnAnotherLinesQuantity) {
    const bool bound = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(bound ? kBoundXTest : QString(), Opening::Plain,
                                  "report.indexOf('|q0=12|q1=3|') >= 0",
                                  bound ? "keys-quantity-bound" : "keys-quantity-no-scanner"));
    ASSERT_NO_FATAL_FAILURE(settled({"f0", "f1"}));
    const uint8_t end = KEY_END + 8, backspace = KEY_BACKSPACE + 8;
    const std::vector<std::vector<uint8_t>> clear = {{end}, {backspace}, {backspace}, {backspace}};
    ASSERT_NO_FATAL_FAILURE(click(field(title_, "f0")));
    ASSERT_TRUE(waitField("fr", "0")) << title_;
    typeCodes(scanner_, clear, {150});
    type(scanner_, "12", {150});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_NO_FATAL_FAILURE(click(field(title_, "f1")));
    ASSERT_TRUE(waitField("fr", "1")) << title_;
    EXPECT_TRUE(waitField("q0", "12")) << "the click on the next line's quantity did not commit: " << title_;
    typeCodes(scanner_, clear, {150});
    type(scanner_, "3", {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_NO_FATAL_FAILURE(click(field(title_, "f0")));
    EXPECT_TRUE(waitField("q1", "3"))
        << "the click back on the first line's quantity did not commit: " << title_;
    EXPECT_EQ(field(title_, "scanned"), "0");
    finish();
}

INSTANTIATE_TEST_SUITE_P(Keyboards, KeysQuantity, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "bound" : "no_scanner");
                         });

} // namespace

int main(int argc, char** argv) {
    StartEnvironment startEnvironment; // the variables as started, kept before any test changes them
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
