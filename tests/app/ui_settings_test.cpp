// Interface settings: loading and normalising "ui-settings.json", the
// setters' normalisation / save / signal rules, and the atomic save.
#include "app/ui_settings.h"

#include "app/app_log.h"
#include "tests/fakes/disk_faults.h"
#include "tests/fakes/planted_pipe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>
#include <sys/stat.h>

using brevanta::app::UiSettings;

namespace {

// Marks a row that starts with no settings file at all. load() and setters() compare against it
// and then write nothing, which keeps "no file" apart from "an empty file"; the latter counts as
// damaged further down.
const QByteArray kMissing = "<missing>";

// The property values expected when nothing usable was loaded. The keys are Qt property names,
// read back through property(), so the theme appears as "themeName" here although the JSON key is
// "theme".
QVariantMap defaults() {
    return {{"themeName", "dark"},       {"mode", "retail"},
            {"fontScale", 1.0},          {"tileSize", 140},
            {"rowHeight", 56},           {"pickerOpen", true},
            {"pickerView", "tiles"},     {"catalogView", "list"},
            {"overlayMode", "window"},   {"pickerFullscreen", false},
            {"pickerHideOnPick", false}, {"askWeight", true},
            {"tapsCollapsed", false},    {"roundStep", 0},
            {"hintsVerbose", false}};
}

// Takes base by value and overwrites the keys named in changes, so a row lists only what differs:
// with(defaults(), {{"tileSize", 90}}) is the full default set with that one value replaced.
QVariantMap with(QVariantMap base, const QVariantMap& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// A failed QVERIFY returns from this helper only. The failure is recorded, but the calling test
// carries on with its next line.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Gives an empty array both for a file that cannot be opened and for one that is empty. Callers
// that must tell the two apart also ask QFile::exists().
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Checks only the keys present in expected, so a row may name a single property. The lookup goes
// by name through the meta-object, and an unknown name gives an invalid QVariant, which is
// reported as a missing property. The first mismatch ends the check of this map, and row tells in
// the message which table row it came from.
void checkProperties(const UiSettings& s, const QVariantMap& expected, const QString& row) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QVariant actual = s.property(it.key().toLatin1());
        QVERIFY2(actual.isValid(), qPrintable(row + ": no property " + it.key()));
        // The type of the expected value picks the comparison. Doubles such as 1.8 are compared
        // with a relative tolerance; everything else must be equal. An expected 0 has to be
        // written as an int, as for roundStep, because qFuzzyCompare against 0.0 accepts nothing
        // but zero itself.
        if (it.value().typeId() == QMetaType::Double)
            QVERIFY2(qFuzzyCompare(actual.toDouble(), it.value().toDouble()),
                     qPrintable(row + ": " + it.key() + " = " + actual.toString()));
        else
            QVERIFY2(actual == it.value(), qPrintable(row + ": " + it.key() + " = " + actual.toString() +
                                                      ", expected " + it.value().toString()));
    }
}

} // namespace

// Each test works in its own temporary folder with its own UiSettings, so the order of the tests
// does not matter. What they share is process-wide: the log target given to setLogFiles(), which
// tests that set it clear again, and the umask. The slots ending in _data supply rows to the test
// of the same name and are not run as tests themselves.
class UiSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void setters();
    void saveWritesSortedIndentedJsonAndReadsBack();
    void saveFailures();
    void damagedFileIsCopiedAsideBeforeTheFirstSave_data();
    void damagedFileIsCopiedAsideBeforeTheFirstSave();
    void damagedFileThatCannotBeCopiedIsNeverOverwritten_data();
    void damagedFileThatCannotBeCopiedIsNeverOverwritten();
    void damagedFileWhoseCopyFailsOnAFullDiskIsKept();
    void presetHelpers();
};

// Each row pairs the raw bytes of the file with the outcome of loading them. "expected" is a full
// property map, while "palette" is only a sample of the colours to look at.
void UiSettingsTest::load_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<QVariantMap>("palette");
    QTest::addColumn<QString>("title");

    // Two colours of the dark preset, enough to show that a row ended up on the dark palette.
    const QVariantMap darkBg{{"bg", "#0f1420"}, {"accent", "#3b82f6"}};
    QTest::newRow("missing file") << kMissing << defaults() << darkBg << "Тёмная";
    QTest::newRow("not json") << QByteArray("{oops") << defaults() << darkBg << "Тёмная";
    QTest::newRow("array") << QByteArray("[1,2]") << defaults() << darkBg << "Тёмная";
    // Only a non-empty string under a known key replaces a colour. The empty "bg" and the number
    // in "text" fall back to the dark values, and "bogus" never enters the palette, so looking it
    // up gives the invalid QVariant expected here.
    QTest::newRow("custom with colours")
        << QByteArray(R"({"theme":"custom","colors":{"accent":"#123456","bg":"","text":5,"bogus":"#fff"}})")
        << with(defaults(), {{"themeName", "custom"}})
        << QVariantMap{{"accent", "#123456"}, {"bg", "#0f1420"}, {"text", "#e8edf7"}, {"bogus", QVariant()}}
        << "Своя";
    // Loading keeps a theme name it does not know and only borrows the colours and title of dark.
    // The setter behaves differently: in setters(), setThemeName("ocean") ends with the name
    // "dark".
    QTest::newRow("unknown theme kept over dark")
        << QByteArray(R"({"theme":"ocean"})") << with(defaults(), {{"themeName", "ocean"}}) << darkBg
        << "Тёмная";
    QTest::newRow("light") << QByteArray(R"({"theme":"light"})") << with(defaults(), {{"themeName", "light"}})
                           << QVariantMap{{"bg", "#f2f5fa"}, {"field", "#ffffff"}} << "Светлая";
    // Colours from the file are laid over a named preset too, without turning the theme into
    // "custom". The value is kept as text, so "red" stays "red".
    QTest::newRow("contrast with a colour")
        << QByteArray(R"({"theme":"contrast","colors":{"accent":"red"}})")
        << with(defaults(), {{"themeName", "contrast"}}) << QVariantMap{{"bg", "#000000"}, {"accent", "red"}}
        << "Контрастная";
    // Sizes are pulled to the nearest bound: 5 becomes 1.8, 10 becomes 90 and 200 becomes 110.
    // roundStep is not clamped but matched against accepted steps, so 25 gives 0 and not a
    // neighbouring step.
    QTest::newRow("clamped high")
        << QByteArray(R"({"fontScale":5,"tileSize":10,"rowHeight":200,"roundStep":25})")
        << with(defaults(), {{"fontScale", 1.8}, {"tileSize", 90}, {"rowHeight", 110}, {"roundStep", 0}})
        << darkBg << "Тёмная";
    // 0.1 is a valid number and is clamped to 0.8. The others are not valid and give the default,
    // not a rounded or converted value: 150.5 gives 140 although it lies within the range, the
    // string "60" gives 56, and the numeric theme gives dark.
    QTest::newRow("clamped low, fractions and wrong types fall back")
        << QByteArray(R"({"fontScale":0.1,"tileSize":150.5,"rowHeight":"60","roundStep":100,"theme":7})")
        << with(defaults(), {{"fontScale", 0.8}, {"roundStep", 100}}) << darkBg << "Тёмная";
    // The counterpart of 150.5 above: a number written with a decimal point is accepted for an
    // integer setting as long as it has no fraction.
    QTest::newRow("whole-number double")
        << QByteArray(R"({"tileSize":150.0,"fontScale":1.25})")
        << with(defaults(), {{"tileSize", 150}, {"fontScale", 1.25}}) << darkBg << "Тёмная";
    // Without an overlayMode key, a true pickerFullscreen selects the fullscreen mode.
    QTest::newRow("pickerFullscreen alone")
        << QByteArray(R"({"pickerFullscreen":true})")
        << with(defaults(), {{"overlayMode", "fullscreen"}, {"pickerFullscreen", true}}) << darkBg
        << "Тёмная";
    // With both keys present overlayMode decides, and pickerFullscreen then reads false because it
    // follows the mode.
    QTest::newRow("overlayMode beats pickerFullscreen")
        << QByteArray(R"({"pickerFullscreen":true,"overlayMode":"panel"})")
        << with(defaults(), {{"overlayMode", "panel"}}) << darkBg << "Тёмная";
    // Texts are matched exactly, so "Cafe" with a capital is as unknown as "bogus", and each
    // unknown text gives that setting's default.
    QTest::newRow("texts normalised")
        << QByteArray(R"({"mode":"Cafe","pickerView":"grid","catalogView":"x","overlayMode":"bogus"})")
        << defaults() << darkBg << "Тёмная";
    // The file does not mention pickerFullscreen, yet true is expected, since the property is
    // derived from overlayMode being "fullscreen".
    QTest::newRow("texts kept")
        << QByteArray(
               R"({"mode":"cafe","pickerView":"list","catalogView":"tiles","overlayMode":"fullscreen"})")
        << with(defaults(), {{"mode", "cafe"},
                             {"pickerView", "list"},
                             {"catalogView", "tiles"},
                             {"overlayMode", "fullscreen"},
                             {"pickerFullscreen", true}})
        << darkBg << "Тёмная";
    // askWeight holds the string "no", which is not a JSON boolean. It keeps the default true, so
    // it is missing from the changes listed below.
    QTest::newRow("booleans")
        << QByteArray(R"({"pickerOpen":false,"pickerHideOnPick":true,"askWeight":"no","tapsCollapsed":true,)"
                      R"("hintsVerbose":true})")
        << with(defaults(), {{"pickerOpen", false},
                             {"pickerHideOnPick", true},
                             {"tapsCollapsed", true},
                             {"hintsVerbose", true}})
        << darkBg << "Тёмная";
}

// Writes the row's bytes, constructs the settings once and compares what the object shows. No
// setter is called, so whatever happens to the file here is the work of loading alone.
void UiSettingsTest::load() {
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, expected);
    QFETCH(QVariantMap, palette);
    QFETCH(QString, title);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ui-settings.json"));
    if (file != kMissing)
        writeFile(path, file);
    UiSettings s(path);
    checkProperties(s, expected, QString::fromLatin1(QTest::currentDataTag()));
    for (auto it = palette.begin(); it != palette.end(); ++it)
        QCOMPARE(s.palette().value(it.key()), it.value());
    // The palette is complete whatever the file held: missing colours are filled in and unknown
    // ones, like "bogus", add nothing to the count.
    QCOMPARE(s.palette().size(), 15);
    QCOMPARE(s.presetTitle(s.themeName()), title);
    // Loading never writes the file.
    QCOMPARE(readFile(path), file == kMissing ? QByteArray() : file);
    // Needed beside the comparison above, because readFile() returns the same empty array for an
    // absent file and for an empty one that loading had created.
    QCOMPARE(QFile::exists(path), file != kMissing);
}

// Runs one change per table row on freshly loaded settings and checks four things together:
// whether the file was written, which signals came, what the properties and colours are, and
// whether a second object reads the same from disk. The rule behind the rows is that a value is
// normalised first and compared with the current one after that; if they are equal, there is
// neither a save nor a signal.
void UiSettingsTest::setters() {
    struct Row {
        const char* name;
        QByteArray file; // settings file before the change
        std::function<void(UiSettings&)> change;
        bool saved;
        // The exact sequence expected, so a missing, extra, repeated or reordered signal fails the
        // row.
        QStringList signalNames;
        // Only the properties the row cares about; checkProperties() skips the rest.
        QVariantMap expected;
        QVariantMap palette;
    };
    const QStringList none;
    const QStringList palette{"paletteChanged"};
    const QStringList metrics{"metricsChanged"};
    const QStringList picker{"pickerChanged"};
    // A dark theme with one colour of the user's own. It shows whether a change keeps that accent,
    // as setting the same theme name does, or drops it, as moving to another theme does.
    const QByteArray userDark = R"({"theme":"dark","colors":{"accent":"#111111"}})";
    // Some rows differ in one detail only. With 1.8 stored, setFontScale(2.5) clamps to 1.8,
    // equals the current value and does nothing, while 9 over the default 1.0 also gives 1.8 but
    // saves. A change of 1e-13 counts as no change. Switching fullscreen off leads to "window"
    // even from "panel". resetAll() leaves tapsCollapsed and roundStep alone, so their two signals
    // are absent from its list. askWeight reports through metricsChanged, and both view settings
    // through pickerChanged.
    const Row rows[] = {
        {"colour of an unknown key",
         kMissing,
         [](UiSettings& s) { s.setColor("bogus", "#ffffff"); },
         false,
         none,
         {{"themeName", "dark"}},
         {}},
        {"colour already there",
         kMissing,
         [](UiSettings& s) { s.setColor("accent", "#3b82f6"); },
         false,
         none,
         {{"themeName", "dark"}},
         {}},
        {"new accent colour",
         kMissing,
         [](UiSettings& s) { s.setColor("accent", "#abcdef"); },
         true,
         palette,
         {{"themeName", "custom"}},
         {{"accent", "#abcdef"}, {"bg", "#0f1420"}}},
        {"colour stored unchecked",
         kMissing,
         [](UiSettings& s) { s.setColor("bg", "not a colour"); },
         true,
         palette,
         {{"themeName", "custom"}},
         {{"bg", "not a colour"}}},
        {"preset custom gives dark",
         kMissing,
         [](UiSettings& s) { s.applyPreset("custom"); },
         true,
         palette,
         {{"themeName", "dark"}},
         {{"accent", "#3b82f6"}}},
        {"preset light",
         kMissing,
         [](UiSettings& s) { s.applyPreset("light"); },
         true,
         palette,
         {{"themeName", "light"}},
         {{"bg", "#f2f5fa"}}},
        {"theme no preset drops user colours",
         userDark,
         [](UiSettings& s) { s.setThemeName("ocean"); },
         true,
         palette,
         {{"themeName", "dark"}},
         {{"accent", "#3b82f6"}}},
        {"same theme name",
         userDark,
         [](UiSettings& s) { s.setThemeName("dark"); },
         false,
         none,
         {{"themeName", "dark"}},
         {{"accent", "#111111"}}},
        {"theme contrast",
         kMissing,
         [](UiSettings& s) { s.setThemeName("contrast"); },
         true,
         palette,
         {{"themeName", "contrast"}},
         {{"bg", "#000000"}}},
        {"reset all keeps taps and rounding",
         R"({"tapsCollapsed":true,"roundStep":50,"mode":"cafe","tileSize":200,"theme":"light","hintsVerbose":true})",
         [](UiSettings& s) { s.resetAll(); },
         true,
         {"paletteChanged", "modeChanged", "metricsChanged", "pickerChanged", "hintsChanged"},
         with(defaults(), {{"tapsCollapsed", true}, {"roundStep", 50}}),
         {{"bg", "#0f1420"}}},
        {"fullscreen off from panel",
         R"({"overlayMode":"panel"})",
         [](UiSettings& s) { s.setPickerFullscreen(false); },
         true,
         picker,
         {{"overlayMode", "window"}, {"pickerFullscreen", false}},
         {}},
        {"fullscreen off from window",
         kMissing,
         [](UiSettings& s) { s.setPickerFullscreen(false); },
         false,
         none,
         {{"overlayMode", "window"}},
         {}},
        {"fullscreen on",
         kMissing,
         [](UiSettings& s) { s.setPickerFullscreen(true); },
         true,
         picker,
         {{"overlayMode", "fullscreen"}, {"pickerFullscreen", true}},
         {}},
        {"font scale within 1e-12",
         kMissing,
         [](UiSettings& s) { s.setFontScale(1.0 + 1e-13); },
         false,
         none,
         {{"fontScale", 1.0}},
         {}},
        {"font scale clamped",
         kMissing,
         [](UiSettings& s) { s.setFontScale(9); },
         true,
         metrics,
         {{"fontScale", 1.8}},
         {}},
        {"font scale clamped to the same",
         R"({"fontScale":1.8})",
         [](UiSettings& s) { s.setFontScale(2.5); },
         false,
         none,
         {{"fontScale", 1.8}},
         {}},
        {"tile size clamped",
         kMissing,
         [](UiSettings& s) { s.setTileSize(10); },
         true,
         metrics,
         {{"tileSize", 90}},
         {}},
        {"row height clamped",
         kMissing,
         [](UiSettings& s) { s.setRowHeight(500); },
         true,
         metrics,
         {{"rowHeight", 110}},
         {}},
        {"mode with capital",
         kMissing,
         [](UiSettings& s) { s.setMode("Cafe"); },
         false,
         none,
         {{"mode", "retail"}},
         {}},
        {"mode cafe",
         kMissing,
         [](UiSettings& s) { s.setMode("cafe"); },
         true,
         {"modeChanged"},
         {{"mode", "cafe"}},
         {}},
        {"round step 25",
         kMissing,
         [](UiSettings& s) { s.setRoundStep(25); },
         false,
         none,
         {{"roundStep", 0}},
         {}},
        {"round step 1000",
         kMissing,
         [](UiSettings& s) { s.setRoundStep(1000); },
         true,
         {"roundStepChanged"},
         {{"roundStep", 1000}},
         {}},
        {"overlay bogus",
         kMissing,
         [](UiSettings& s) { s.setOverlayMode("bogus"); },
         false,
         none,
         {{"overlayMode", "window"}},
         {}},
        {"overlay panel",
         kMissing,
         [](UiSettings& s) { s.setOverlayMode("panel"); },
         true,
         picker,
         {{"overlayMode", "panel"}},
         {}},
        {"picker view grid",
         kMissing,
         [](UiSettings& s) { s.setPickerView("grid"); },
         false,
         none,
         {{"pickerView", "tiles"}},
         {}},
        {"catalog view tiles",
         kMissing,
         [](UiSettings& s) { s.setCatalogView("tiles"); },
         true,
         picker,
         {{"catalogView", "tiles"}},
         {}},
        {"picker open",
         kMissing,
         [](UiSettings& s) { s.setPickerOpen(false); },
         true,
         picker,
         {{"pickerOpen", false}},
         {}},
        {"hide on pick",
         kMissing,
         [](UiSettings& s) { s.setPickerHideOnPick(true); },
         true,
         picker,
         {{"pickerHideOnPick", true}},
         {}},
        {"ask weight",
         kMissing,
         [](UiSettings& s) { s.setAskWeight(false); },
         true,
         metrics,
         {{"askWeight", false}},
         {}},
        {"taps collapsed",
         kMissing,
         [](UiSettings& s) { s.setTapsCollapsed(true); },
         true,
         {"tapsCollapsedChanged"},
         {{"tapsCollapsed", true}},
         {}},
        {"hints verbose",
         kMissing,
         [](UiSettings& s) { s.setHintsVerbose(true); },
         true,
         {"hintsChanged"},
         {{"hintsVerbose", true}},
         {}},
        {"write through the property",
         kMissing,
         [](UiSettings& s) { s.setProperty("tileSize", 180); },
         true,
         metrics,
         {{"tileSize", 180}},
         {}},
    };

    for (const Row& row : rows) {
        const QString tag = QString::fromUtf8(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ui-settings.json"));
        if (row.file != kMissing)
            writeFile(path, row.file);
        UiSettings s(path);
        // The connections are made after construction, so the list holds only what the change
        // itself emits.
        QStringList emitted;
        connect(&s, &UiSettings::paletteChanged, [&] { emitted << "paletteChanged"; });
        connect(&s, &UiSettings::modeChanged, [&] { emitted << "modeChanged"; });
        connect(&s, &UiSettings::metricsChanged, [&] { emitted << "metricsChanged"; });
        connect(&s, &UiSettings::tapsCollapsedChanged, [&] { emitted << "tapsCollapsedChanged"; });
        connect(&s, &UiSettings::pickerChanged, [&] { emitted << "pickerChanged"; });
        connect(&s, &UiSettings::roundStepChanged, [&] { emitted << "roundStepChanged"; });
        connect(&s, &UiSettings::hintsChanged, [&] { emitted << "hintsChanged"; });

        const QByteArray before = readFile(path);
        row.change(s);
        // A save is recognised by its effect on the file: it exists and its bytes differ from
        // before. This works for the rows with a file because their JSON is compact and partial,
        // while a save writes every key indented, so even an unchanged value would alter the
        // bytes.
        const bool saved = QFile::exists(path) && readFile(path) != before;
        QVERIFY2(saved == row.saved, qPrintable(tag + ": saved " + QString::number(saved)));
        QVERIFY2(emitted == row.signalNames, qPrintable(tag + ": signals " + emitted.join(',')));
        checkProperties(s, row.expected, tag);
        for (auto it = row.palette.begin(); it != row.palette.end(); ++it)
            QVERIFY2(s.palette().value(it.key()) == it.value(), qPrintable(tag + ": palette " + it.key()));
        // The checks above look at the object in memory. This second object knows only the file,
        // so it shows that the change was written and also that it survives the normalisation done
        // by loading. Here the whole palette is compared, not just the row's sample.
        if (row.saved) {
            // What was saved reads back the same.
            UiSettings again(path);
            checkProperties(again, row.expected, tag + " (reloaded)");
            QCOMPARE(again.palette(), s.palette());
        }
    }
}

// Saves untouched defaults and checks the text itself, then the parsed keys and values, then what
// is left in the folder and the permissions of the file.
void UiSettingsTest::saveWritesSortedIndentedJsonAndReadsBack() {
    QTemporaryDir dir;
    // Neither "nested" nor "deeper" exists yet, so save() has to create the whole chain of
    // folders.
    const QString path = dir.filePath(QStringLiteral("nested/deeper/ui-settings.json"));
    UiSettings s(path);
    QVERIFY(s.save());
    const QByteArray text = readFile(path);
    const QList<QByteArray> lines = text.split('\n');
    // value() gives an empty array past the end of the list, so a file with too few lines fails
    // the comparison instead of stopping the program on an index error.
    QCOMPARE(lines.value(0), QByteArray("{"));
    QCOMPARE(lines.value(1), QByteArray("    \"askWeight\": true,"));
    QCOMPARE(lines.value(2), QByteArray("    \"catalogView\": \"list\","));
    QCOMPARE(lines.value(3), QByteArray("    \"colors\": {"));
    // Colours are sorted by key in the file, so "accent" comes first here although paletteKeys()
    // starts with "bg".
    QCOMPARE(lines.value(4), QByteArray("        \"accent\": \"#3b82f6\","));

    const QJsonObject o = QJsonDocument::fromJson(text).object();
    // QJsonObject::keys() returns sorted keys, so this list must stay sorted too. A new setting
    // that is saved has to be added here, since an extra key fails the comparison just like a
    // missing one.
    const QStringList keys{"askWeight",        "catalogView",   "colors",      "fontScale",
                           "hintsVerbose",     "mode",          "overlayMode", "pickerFullscreen",
                           "pickerHideOnPick", "pickerOpen",    "pickerView",  "roundStep",
                           "rowHeight",        "tapsCollapsed", "theme",       "tileSize"};
    QCOMPARE(o.keys(), keys);
    // All colours are written even for a plain preset, not only those the user changed.
    QCOMPARE(o.value("colors").toObject().keys().size(), 15);
    QCOMPARE(o.value("theme").toString(), QStringLiteral("dark"));
    QCOMPARE(o.value("pickerFullscreen").toBool(), false);
    QCOMPARE(o.value("tileSize").toDouble(), 140.0);
    QCOMPARE(o.value("fontScale").toDouble(), 1.0);
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.filePath("nested/deeper")).entryList(QDir::Files), QStringList{"ui-settings.json"});

    // The settings are their owner's only, also a new file under umask 022.
    const mode_t oldMask = ::umask(022);
    // A new folder is used so that the file is created under this umask. Mask 022 alone would let
    // a file made with mode 0666 come out as 0644, readable by everyone.
    const QString fresh = dir.filePath(QStringLiteral("fresh/ui-settings.json"));
    QVERIFY(UiSettings(fresh).save());
    ::umask(oldMask);
    // This is mode 0600. Qt reports the rights of the current user in the User flags beside those
    // of the owner, so two permission bits show up as four flags.
    QCOMPARE(QFile::permissions(fresh),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// Covers three ways a save can fail: no path, a folder that cannot be made and a disk without
// room. In each case save() must return false, and files already there must keep their content.
void UiSettingsTest::saveFailures() {
    QTemporaryDir dir;
    // The braces matter: with parentheses, UiSettings noPath(QString()) would declare a function.
    UiSettings noPath{QString()};
    QVERIFY(!noPath.save());

    // The settings folder cannot exist: its name is taken by a file.
    writeFile(dir.filePath("blocker"), "x");
    UiSettings blocked(dir.filePath(QStringLiteral("blocker/ui-settings.json")));
    QVERIFY(!blocked.save());
    blocked.setTileSize(200); // the setter ignores the failure, the value stays
    QCOMPARE(blocked.tileSize(), 200);
    QCOMPARE(readFile(dir.filePath("blocker")), QByteArray("x"));

    // A disk that fills up midway: the save fails and the old file stays whole.
    const QString path = dir.filePath(QStringLiteral("full/ui-settings.json"));
    UiSettings settings(path);
    QVERIFY(settings.save());
    const QByteArray before = readFile(path);
    // The settings have not changed, so the new file would need as many bytes as the old one, and
    // a limit of half that size is sure to stop the write. The lambda returns its verdict as a
    // bool because QVERIFY contains a plain return and does not fit into a function that returns a
    // value.
    const bool failedAndKept = edo::testing::runWithFileSizeLimit(
        size_t(before.size() / 2), [&] { return !settings.save() && readFile(path) == before; });
    QVERIFY(failedAndKept);
    QCOMPARE(readFile(path), before);
}

// What the rows have in common is that none of them parses to a JSON object. "[1,2]" is valid JSON
// of the wrong kind, and an empty file counts as damaged, unlike a missing one.
void UiSettingsTest::damagedFileIsCopiedAsideBeforeTheFirstSave_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("not json") << QByteArray("{oops");
    QTest::newRow("cut short") << QByteArray("{\n    \"theme\": \"li");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("empty") << QByteArray("");
}

// Loads a damaged file, changes two settings and then looks at the folder and the log: the
// original bytes must be in one new copy, the new values in the settings file, and the log must
// hold a single line.
void UiSettingsTest::damagedFileIsCopiedAsideBeforeTheFirstSave() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ui-settings.json"));
    const QString log = dir.filePath(QStringLiteral("startup-error.log"));
    setLogFiles({log});
    writeFile(path, file);
    // Copies already made this second and the next are never replaced.
    const QDateTime now = QDateTime::currentDateTime();
    // The name of a copy carries the time to the second. With the clock at 12:00:05, the names
    // ending in 120005 and 120006 are both taken, so a save within those two seconds has to find
    // another name that still matches the pattern below.
    for (int second = 0; second < 2; ++second)
        writeFile(path + ".damaged-" + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss")),
                  "earlier");

    UiSettings s(path);
    QCOMPARE(readFile(path), file); // loading keeps it as it is
    // The first setter triggers the save that copies the damaged file aside. The second finds a
    // good file and must not make another copy.
    s.setTileSize(200);
    s.setRowHeight(60);
    setLogFiles({});

    const QStringList copies =
        QDir(dir.path()).entryList({QStringLiteral("ui-settings.json.damaged-*")}, QDir::Files, QDir::Name);
    // Two planted files and one real copy. A replaced plant would leave fewer, and a copy made by
    // the second save would leave more.
    QCOMPARE(copies.size(), 3);
    QString copy;
    // The new copy is told apart by its content, since its name depends on the clock. Anything
    // that is not a plant must match the damaged file byte for byte.
    for (const QString& name : copies) {
        if (readFile(dir.filePath(name)) == "earlier")
            continue;
        QCOMPARE(readFile(dir.filePath(name)), file);
        copy = name;
    }
    QVERIFY(!copy.isEmpty());
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).object();
    QCOMPARE(saved.value("tileSize").toInt(), 200);
    QCOMPARE(saved.value("rowHeight").toInt(), 60);
    // One warning line, naming the copy.
    const QStringList lines = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    // Two saves ran but only one line is expected, so the warning belongs to the copying and not
    // to each save.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral("[Интерфейс] ВНИМАНИЕ: Файл настроек интерфейса ")),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(dir.filePath(copy)), qPrintable(lines[0]));
}

void UiSettingsTest::damagedFileThatCannotBeCopiedIsNeverOverwritten_data() {
    QTest::addColumn<QString>("found");  // what stands at the name when the settings load
    QTest::addColumn<QString>("saving"); // what stands there at the first save
    // A folder opens for nobody and copies for nobody. A pipe is neither
    // waited for nor read: the settings a writer put in it are not taken.
    QTest::newRow("a folder") << "folder"
                              << "folder";
    QTest::newRow("a pipe without a writer") << "pipe"
                                             << "pipe";
    QTest::newRow("a pipe whose writer keeps it open") << "held pipe"
                                                       << "held pipe";
    // The only row where the two columns differ. The file is an ordinary damaged one at loading
    // and is swapped before the first save, so what was found at loading is not enough to decide
    // whether it can be copied.
    QTest::newRow("a damaged file that is a pipe by the first save") << "damaged"
                                                                     << "held pipe";
}

// Puts something that cannot be copied at the settings path, then tries to save three times. Every
// attempt must leave it in place, make no copy and keep the new values in memory, and the log must
// get one line in total.
void UiSettingsTest::damagedFileThatCannotBeCopiedIsNeverOverwritten() {
    QFETCH(QString, found);
    QFETCH(QString, saving);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ui-settings.json"));
    const QString log = dir.filePath(QStringLiteral("startup-error.log"));
    // Filled only by the rows that plant a pipe. It lives to the end of the test so that the pipe
    // can still be examined after the saves.
    std::optional<edo::testing::PlantedPipe> pipe;
    // The folder gets a subfolder, which lets the end of the test see that its contents survived
    // too. The held pipe carries valid settings, light and 180, that differ from the defaults, so
    // reading them would show at once in the two checks after loading.
    const auto plant = [&](const QString& what) {
        if (what == "folder")
            QVERIFY(QDir().mkpath(path + "/inside"));
        else if (what == "damaged")
            writeFile(path, "{oops");
        else
            pipe.emplace(QFile::encodeName(path).toStdString(),
                         what == "held pipe"
                             ? std::optional<std::string>(R"({"theme": "light", "tileSize": 180})")
                             : std::nullopt);
        QVERIFY(!pipe || pipe->planted());
    };
    setLogFiles({log});
    plant(found);
    UiSettings s(path);
    QCOMPARE(s.themeName(), QStringLiteral("dark"));
    QCOMPARE(s.tileSize(), 140);
    if (saving != found) {
        QVERIFY(QFile::remove(path));
        plant(saving);
    }
    // The setter tries to save and drops the result, so save() is called directly to see the
    // refusal. The next setter makes a third attempt.
    s.setTileSize(200);
    QVERIFY(!s.save());
    s.setRowHeight(60);
    setLogFiles({});
    QCOMPARE(s.tileSize(), 200); // the value stays in memory
    if (saving == "folder") {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QFileInfo::exists(path + "/inside"));
    } else {
        QVERIFY(pipe->stillThere());
        // Whatever the writer put into the pipe is still there, so neither loading nor saving has
        // read from it.
        QCOMPARE(pipe->leftInIt(), pipe->held());
    }
    // QDir::System makes the listing include pipes, and AllEntries includes folders, so a copy of
    // any kind would be counted.
    QCOMPARE(
        QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::AllEntries | QDir::System).size(),
        0);
    const QStringList lines = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral("не будет перезаписан")), qPrintable(lines[0]));
}

void UiSettingsTest::damagedFileWhoseCopyFailsOnAFullDiskIsKept() {
    // A damaged file larger than the disk has room for: its copy aside
    // fails, while the settings themselves would fit. It is never written over.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ui-settings.json"));
    // The object is never closed, which makes the file damaged, and the padding brings it to over
    // 64 KiB. Under the 16 KiB limit below its copy cannot fit, while the settings would take far
    // less.
    const QByteArray damaged = QByteArray("{\"theme\": \"light\", ") + QByteArray(64 * 1024, ' ');
    writeFile(path, damaged);
    const QString log = dir.filePath(QStringLiteral("startup-error.log"));
    QVERIFY(edo::testing::runWithFileSizeLimit(16 * 1024, [&] {
        setLogFiles({log});
        UiSettings s(path);
        s.setTileSize(200);
        s.setThemeName(QStringLiteral("dark"));
        setLogFiles({});
        return true;
    }));
    QCOMPARE(readFile(path), damaged);
    // A copy that was started and ran out of room must not stay behind under the .damaged- name.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(), 0);
    QVERIFY(QString::fromUtf8(readFile(log)).contains(QStringLiteral("не будет перезаписан")));
}

// The helpers answer from built-in tables, so the object gets an empty path and no file is
// involved.
void UiSettingsTest::presetHelpers() {
    UiSettings s{QString()};
    // "custom" is a possible theme name but not a preset, so it is not offered here.
    QCOMPARE(s.presets(), (QStringList{"dark", "light", "contrast"}));
    QCOMPARE(UiSettings::paletteKeys().size(), 15);
    // The keys come in a fixed order of their own, from "bg" to "field", not in the alphabetical
    // order of the saved file.
    QCOMPARE(UiSettings::paletteKeys().first(), QStringLiteral("bg"));
    QCOMPARE(UiSettings::paletteKeys().last(), QStringLiteral("field"));
    QCOMPARE(s.presetColor("contrast", "accent"), QStringLiteral("#ffd400"));
    // "custom" has no colours of its own and answers with those of dark, the same fallback that
    // applyPreset("custom") shows in setters(). An unknown colour key gives an empty string
    // instead.
    QCOMPARE(s.presetColor("custom", "accent"), QStringLiteral("#3b82f6"));
    QCOMPARE(s.presetColor("light", "nope"), QString());
    QCOMPARE(s.presetTitle(""), QStringLiteral("Тёмная"));
    QCOMPARE(s.presetTitle("dark"), QStringLiteral("Тёмная"));
}

// Runs with a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(UiSettingsTest)
#include "ui_settings_test.moc"
