/*
 * Keeps the interface's preferences in memory and mirrors them in one JSON file. The constructor
 * starts from defaults and load() lays the file's values over them, with numbers clamped and view
 * names normalised. A setter changes its field, rewrites the file through save() and then emits
 * its signal, in that order. A file that did not read leaves its reason in damage_, and save()
 * then has keepDamagedFile() copy that file aside first, refusing to write when the copy fails.
 * Both the palette's key order and the presets come from one table.
 */
#include "app/ui_settings.h"

#include "app/app_log.h"
#include "app/damaged_file.h"
#include "edo/core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanta::app {

namespace {

// Far above the settings the program writes (about a kilobyte); a larger
// file is not read and counts as damaged.
constexpr size_t kMaxFileBytes = 1 << 20;

const QString kDark = QStringLiteral("dark");
const QString kLight = QStringLiteral("light");
const QString kContrast = QStringLiteral("contrast");
const QString kCustom = QStringLiteral("custom");

struct PaletteRow {
    const char* key;
    const char* dark;
    const char* light;
    const char* contrast;
};

// The row order is the order paletteKeys() returns. The keys are also the names under "colors" in
// the settings file, so renaming one leaves the colour saved under the old name unread.
const PaletteRow kPalette[] = {
    {"bg", "#0f1420", "#f2f5fa", "#000000"},      {"panel", "#161d2e", "#ffffff", "#111111"},
    {"panel2", "#1d2740", "#e5ebf6", "#1e1e1e"},  {"line", "#28324d", "#cfd8e8", "#3d3d3d"},
    {"text", "#e8edf7", "#15203a", "#ffffff"},    {"muted", "#8b97b4", "#5b6b88", "#c9c9c9"},
    {"accent", "#3b82f6", "#2563eb", "#ffd400"},  {"accentText", "#ffffff", "#ffffff", "#000000"},
    {"success", "#22c55e", "#16a34a", "#00c853"}, {"successText", "#052e16", "#ffffff", "#001a08"},
    {"danger", "#ef4444", "#dc2626", "#ff5252"},  {"warning", "#f59e0b", "#d97706", "#ff9100"},
    {"tile", "#223052", "#ffffff", "#1e1e1e"},    {"tilePressed", "#2b3a63", "#d8e3f8", "#3d3d3d"},
    {"field", "#0f1420", "#ffffff", "#000000"},
};

bool isPreset(const QString& name) {
    return name == kDark || name == kLight || name == kContrast;
}

// The norm functions turn unknown text into their field's default, so a hand-edited file or a
// wrong argument cannot store a value outside the fixed set. The match is case-sensitive: "Cafe"
// becomes "retail".
QString normMode(const QString& v) {
    return v == QLatin1String("cafe") ? v : QStringLiteral("retail");
}
QString normPickerView(const QString& v) {
    return v == QLatin1String("list") ? v : QStringLiteral("tiles");
}
QString normCatalogView(const QString& v) {
    return v == QLatin1String("tiles") ? v : QStringLiteral("list");
}
QString normOverlay(const QString& v) {
    return (v == QLatin1String("panel") || v == QLatin1String("fullscreen")) ? v : QStringLiteral("window");
}
// Only the listed steps pass; 25 or -10 becomes 0, the field's default.
int normRoundStep(int v) {
    return (v == 10 || v == 50 || v == 100 || v == 1000) ? v : 0;
}
double clampFontScale(double v) {
    return std::clamp(v, 0.8, 1.8);
}
int clampTile(int v) {
    return std::clamp(v, 90, 240);
}
int clampRow(int v) {
    return std::clamp(v, 40, 110);
}

// The read helpers fall back on a wrong type as well as on a missing key, and convert nothing: "1"
// in quotes is not a number and 1 is not true. One bad entry thus costs only itself, not the rest
// of the file.
QString readString(const QJsonObject& o, const char* key, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

bool readBool(const QJsonObject& o, const char* key, bool fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

double readNumber(const QJsonObject& o, const char* key, double fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

// A whole number that fits an int; anything else gives the fallback.
int readInteger(const QJsonObject& o, const char* key, int fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // The range is tested while the value is still a double, because converting an out-of-range
    // double to int is undefined. 140.0 passes, while 140.5 and 3000000000 give the fallback.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(d);
}

} // namespace

const QStringList& UiSettings::paletteKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const PaletteRow& row : kPalette)
            list << QLatin1String(row.key);
        return list;
    }();
    return keys;
}

QVariantMap UiSettings::preset(const QString& name) {
    QVariantMap map;
    for (const PaletteRow& row : kPalette) {
        // Any name other than light or contrast takes the dark column, so the map is complete
        // whatever the name: for "bg", "contrast" gives #000000 and "custom" gives #0f1420.
        const char* colour = name == kLight ? row.light : name == kContrast ? row.contrast : row.dark;
        map.insert(QLatin1String(row.key), QString::fromLatin1(colour));
    }
    return map;
}

// The dark palette is set before load() runs, since load() returns without touching palette_ when
// there is no path or no readable file.
UiSettings::UiSettings(const QString& path, QObject* parent)
    : QObject(parent), path_(path), palette_(preset(kDark)) {
    load();
}

QStringList UiSettings::presets() const {
    return {kDark, kLight, kContrast};
}

void UiSettings::load() {
    if (path_.isEmpty())
        return;
    // A pipe or a device at the file's name is never waited for or read: it
    // counts as a file that does not read and is never written over.
    QByteArray bytes;
    QString problem;
    switch (readSettingsFile(path_, kMaxFileBytes, bytes, problem)) {
    case SettingsFile::Missing:
        return;
    case SettingsFile::Unreadable:
        damage_ = problem;
        return;
    case SettingsFile::Read:
        break;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (!doc.isObject()) {
        // A null document means that the text did not parse, and the parser's message is the
        // reason. A valid document of another kind, such as [1, 2], has no parser error and gets
        // its own text.
        damage_ = doc.isNull() ? error.errorString() : QStringLiteral("не объект JSON");
        return;
    }
    const QJsonObject o = doc.object();

    themeName_ = readString(o, "theme", themeName_);
    mode_ = normMode(readString(o, "mode", mode_));
    fontScale_ = clampFontScale(readNumber(o, "fontScale", fontScale_));
    tileSize_ = clampTile(readInteger(o, "tileSize", tileSize_));
    rowHeight_ = clampRow(readInteger(o, "rowHeight", rowHeight_));
    pickerOpen_ = readBool(o, "pickerOpen", pickerOpen_);
    pickerView_ = normPickerView(readString(o, "pickerView", pickerView_));
    catalogView_ = normCatalogView(readString(o, "catalogView", catalogView_));
    // The pickerFullscreen flag counts only when overlayMode is missing or not a string:
    // {"pickerFullscreen": true} alone gives "fullscreen", but with "overlayMode": "panel" beside
    // it the result is "panel". save() writes both keys.
    const QString overlayFallback =
        readBool(o, "pickerFullscreen", false) ? QStringLiteral("fullscreen") : QStringLiteral("window");
    overlayMode_ = normOverlay(readString(o, "overlayMode", overlayFallback));
    pickerHideOnPick_ = readBool(o, "pickerHideOnPick", false);
    askWeight_ = readBool(o, "askWeight", true);
    tapsCollapsed_ = readBool(o, "tapsCollapsed", false);
    roundStep_ = normRoundStep(readInteger(o, "roundStep", 0));
    hintsVerbose_ = readBool(o, "hintsVerbose", false);

    // An unknown or "custom" theme name is kept, over the dark colours.
    palette_ = preset(isPreset(themeName_) ? themeName_ : kDark);
    // The saved colours go over the preset's, which is how single changes made by setColor()
    // survive a restart. Only the known keys are looked up, and an empty or non-string colour
    // leaves the preset's in place.
    const QJsonValue colors = o.value(QLatin1String("colors"));
    if (colors.isObject()) {
        const QJsonObject c = colors.toObject();
        for (const QString& key : paletteKeys()) {
            const QJsonValue v = c.value(key);
            if (v.isString() && !v.toString().isEmpty())
                palette_.insert(key, v.toString());
        }
    }
}

// Const because save() is; the mutable damage_ and damageReported_ carry the progress between
// calls. While the copy fails, damage_ stays set and each further save() tries again, but the
// warning is logged once.
bool UiSettings::keepDamagedFile() const {
    if (damage_.isEmpty())
        return true;
    const QString copy = copyDamagedAside(path_);
    if (copy.isEmpty()) {
        if (!damageReported_)
            logWarn(
                QStringLiteral("Интерфейс"),
                QStringLiteral("Файл настроек интерфейса %1 не читается (%2) и не скопирован — он не будет "
                               "перезаписан, изменения настроек не сохраняются.")
                    .arg(path_, damage_));
        damageReported_ = true;
        return false;
    }
    logWarn(QStringLiteral("Интерфейс"),
            QStringLiteral("Файл настроек интерфейса %1 не читается (%2); он скопирован в %3, настройки "
                           "записываются заново.")
                .arg(path_, damage_, copy));
    damage_.clear();
    return true;
}

// Writes the complete state each time, so entries that load() does not know are dropped from the
// file. False means that the old file was left as it was; the setters ignore the result and keep
// the new value in memory.
bool UiSettings::save() const {
    if (path_.isEmpty())
        return false;
    if (!keepDamagedFile())
        return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());

    QJsonObject colors;
    for (const QString& key : paletteKeys())
        colors.insert(key, palette_.value(key).toString());
    QJsonObject o;
    o.insert(QStringLiteral("theme"), themeName_);
    o.insert(QStringLiteral("mode"), mode_);
    o.insert(QStringLiteral("fontScale"), fontScale_);
    o.insert(QStringLiteral("tileSize"), tileSize_);
    o.insert(QStringLiteral("rowHeight"), rowHeight_);
    o.insert(QStringLiteral("pickerOpen"), pickerOpen_);
    o.insert(QStringLiteral("pickerView"), pickerView_);
    o.insert(QStringLiteral("catalogView"), catalogView_);
    o.insert(QStringLiteral("overlayMode"), overlayMode_);
    o.insert(QStringLiteral("pickerFullscreen"), pickerFullscreen());
    o.insert(QStringLiteral("pickerHideOnPick"), pickerHideOnPick_);
    o.insert(QStringLiteral("askWeight"), askWeight_);
    o.insert(QStringLiteral("tapsCollapsed"), tapsCollapsed_);
    o.insert(QStringLiteral("roundStep"), roundStep_);
    o.insert(QStringLiteral("hintsVerbose"), hintsVerbose_);
    o.insert(QStringLiteral("colors"), colors);

    // The explicit write check and flush matter: commit() does not always
    // see a failure while flushing its buffer (a full disk) and would then
    // put a cut file in place of the good one.
    QSaveFile file(path_);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
    // Returning here drops the QSaveFile uncommitted, so its temporary file is discarded and the
    // old settings stay. The byte count is compared because write() can report fewer bytes than
    // asked.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (!file.commit())
        return false;
    // A new file takes the umask's mode; the settings are their owner's only.
    edo::makeFilePrivate(QFile::encodeName(path_).toStdString());
    return true;
}

// Choosing the name already set changes nothing, whereas applyPreset() puts the preset's colours
// back and signals in every case. An unknown name ends as "dark", and so does "custom" when a
// preset is current.
void UiSettings::setThemeName(const QString& name) {
    if (name == themeName_)
        return;
    themeName_ = isPreset(name) ? name : kDark;
    palette_ = preset(themeName_);
    save();
    emit paletteChanged();
}

void UiSettings::applyPreset(const QString& name) {
    themeName_ = isPreset(name) ? name : kDark;
    palette_ = preset(themeName_);
    save();
    emit paletteChanged();
}

// Changes one colour of whatever palette is current and leaves the others as they are. The theme
// becomes "custom" even when the change happens to restore a preset's colour.
void UiSettings::setColor(const QString& key, const QString& value) {
    if (!paletteKeys().contains(key))
        return;
    if (palette_.value(key).toString() == value)
        return;
    palette_.insert(key, value);
    themeName_ = kCustom;
    save();
    emit paletteChanged();
}

QString UiSettings::presetTitle(const QString& name) const {
    if (name == kLight)
        return QStringLiteral("Светлая");
    if (name == kContrast)
        return QStringLiteral("Контрастная");
    if (name == kCustom)
        return QStringLiteral("Своя");
    return QStringLiteral("Тёмная");
}

QString UiSettings::presetColor(const QString& name, const QString& key) const {
    return preset(name).value(key).toString();
}

// The values repeat the member initialisers in the header and have to be changed together with
// them. The signals come after the assignments and the single save(), so a listener sees the
// finished state.
void UiSettings::resetAll() {
    themeName_ = kDark;
    palette_ = preset(kDark);
    mode_ = QStringLiteral("retail");
    fontScale_ = 1.0;
    tileSize_ = 140;
    rowHeight_ = 56;
    pickerOpen_ = true;
    pickerView_ = QStringLiteral("tiles");
    catalogView_ = QStringLiteral("list");
    overlayMode_ = QStringLiteral("window");
    pickerHideOnPick_ = false;
    askWeight_ = true;
    hintsVerbose_ = false;
    save();
    emit paletteChanged();
    emit modeChanged();
    emit metricsChanged();
    emit pickerChanged();
    emit hintsChanged();
}

// Each setter normalises, ignores an equal value, else stores, saves and
// signals.
#define EDO_UI_SETTER(field, value, signal)                                                                  \
    do {                                                                                                     \
        const auto v = (value);                                                                              \
        if (v == field)                                                                                      \
            return;                                                                                          \
        field = v;                                                                                           \
        save();                                                                                              \
        emit signal();                                                                                       \
    } while (false)

void UiSettings::setMode(const QString& mode) {
    EDO_UI_SETTER(mode_, normMode(mode), modeChanged);
}

// This does not use the macro, since two doubles that differ only by rounding should count as
// equal. qFuzzyCompare() is relative and unfit for zero, which the lower limit of 0.8 rules out.
void UiSettings::setFontScale(double scale) {
    const double v = clampFontScale(scale);
    if (qFuzzyCompare(v, fontScale_))
        return;
    fontScale_ = v;
    save();
    emit metricsChanged();
}

void UiSettings::setTileSize(int size) {
    EDO_UI_SETTER(tileSize_, clampTile(size), metricsChanged);
}
void UiSettings::setRowHeight(int height) {
    EDO_UI_SETTER(rowHeight_, clampRow(height), metricsChanged);
}
void UiSettings::setPickerOpen(bool open) {
    EDO_UI_SETTER(pickerOpen_, open, pickerChanged);
}
void UiSettings::setPickerView(const QString& view) {
    EDO_UI_SETTER(pickerView_, normPickerView(view), pickerChanged);
}
void UiSettings::setCatalogView(const QString& view) {
    EDO_UI_SETTER(catalogView_, normCatalogView(view), pickerChanged);
}
void UiSettings::setOverlayMode(const QString& mode) {
    EDO_UI_SETTER(overlayMode_, normOverlay(mode), pickerChanged);
}
// Another way to set overlayMode_, not a field of its own. False stores "window" even when "panel"
// was set, so the panel choice is not remembered.
void UiSettings::setPickerFullscreen(bool fullscreen) {
    EDO_UI_SETTER(overlayMode_, fullscreen ? QStringLiteral("fullscreen") : QStringLiteral("window"),
                  pickerChanged);
}
void UiSettings::setPickerHideOnPick(bool hide) {
    EDO_UI_SETTER(pickerHideOnPick_, hide, pickerChanged);
}
void UiSettings::setAskWeight(bool ask) {
    EDO_UI_SETTER(askWeight_, ask, metricsChanged);
}
void UiSettings::setTapsCollapsed(bool collapsed) {
    EDO_UI_SETTER(tapsCollapsed_, collapsed, tapsCollapsedChanged);
}
void UiSettings::setRoundStep(int step) {
    EDO_UI_SETTER(roundStep_, normRoundStep(step), roundStepChanged);
}
void UiSettings::setHintsVerbose(bool verbose) {
    EDO_UI_SETTER(hintsVerbose_, verbose, hintsChanged);
}

#undef EDO_UI_SETTER

} // namespace brevanta::app

#include "moc_ui_settings.cpp"
