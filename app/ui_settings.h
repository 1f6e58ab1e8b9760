#pragma once
// Appearance and layout preferences offered to the interface as "ui":
// a colour theme (a palette of fifteen named colours from one of three
// presets, optionally changed colour by colour), font scale and sizes, the
// hint switch and the layout preferences shared with the till program.
// Every change is saved to the settings file at once.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace brevanta::app {

class UiSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap palette READ palette NOTIFY paletteChanged)
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName NOTIFY paletteChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(double fontScale READ fontScale WRITE setFontScale NOTIFY metricsChanged)
    Q_PROPERTY(int tileSize READ tileSize WRITE setTileSize NOTIFY metricsChanged)
    Q_PROPERTY(int rowHeight READ rowHeight WRITE setRowHeight NOTIFY metricsChanged)
    Q_PROPERTY(bool pickerOpen READ pickerOpen WRITE setPickerOpen NOTIFY pickerChanged)
    Q_PROPERTY(QString pickerView READ pickerView WRITE setPickerView NOTIFY pickerChanged)
    Q_PROPERTY(QString catalogView READ catalogView WRITE setCatalogView NOTIFY pickerChanged)
    Q_PROPERTY(QString overlayMode READ overlayMode WRITE setOverlayMode NOTIFY pickerChanged)
    Q_PROPERTY(bool pickerFullscreen READ pickerFullscreen WRITE setPickerFullscreen NOTIFY pickerChanged)
    Q_PROPERTY(bool pickerHideOnPick READ pickerHideOnPick WRITE setPickerHideOnPick NOTIFY pickerChanged)
    Q_PROPERTY(bool askWeight READ askWeight WRITE setAskWeight NOTIFY metricsChanged)
    Q_PROPERTY(bool tapsCollapsed READ tapsCollapsed WRITE setTapsCollapsed NOTIFY tapsCollapsedChanged)
    Q_PROPERTY(int roundStep READ roundStep WRITE setRoundStep NOTIFY roundStepChanged)
    Q_PROPERTY(bool hintsVerbose READ hintsVerbose WRITE setHintsVerbose NOTIFY hintsChanged)
    Q_PROPERTY(QStringList presets READ presets CONSTANT)

public:
    explicit UiSettings(const QString& path, QObject* parent = nullptr);
    ~UiSettings() override = default;

    // The fifteen palette keys in their fixed order.
    static const QStringList& paletteKeys();
    // The palette of a preset: "light", "contrast", any other name "dark".
    static QVariantMap preset(const QString& name);

    QVariantMap palette() const { return palette_; }
    QString themeName() const { return themeName_; }
    QString mode() const { return mode_; }
    double fontScale() const { return fontScale_; }
    int tileSize() const { return tileSize_; }
    int rowHeight() const { return rowHeight_; }
    bool pickerOpen() const { return pickerOpen_; }
    QString pickerView() const { return pickerView_; }
    QString catalogView() const { return catalogView_; }
    QString overlayMode() const { return overlayMode_; }
    bool pickerFullscreen() const { return overlayMode_ == QLatin1String("fullscreen"); }
    bool pickerHideOnPick() const { return pickerHideOnPick_; }
    bool askWeight() const { return askWeight_; }
    bool tapsCollapsed() const { return tapsCollapsed_; }
    int roundStep() const { return roundStep_; }
    bool hintsVerbose() const { return hintsVerbose_; }
    QStringList presets() const;
    QString path() const { return path_; }

    void setThemeName(const QString& name);
    void setMode(const QString& mode);
    void setFontScale(double scale);
    void setTileSize(int size);
    void setRowHeight(int height);
    void setPickerOpen(bool open);
    void setPickerView(const QString& view);
    void setCatalogView(const QString& view);
    void setOverlayMode(const QString& mode);
    void setPickerFullscreen(bool fullscreen);
    void setPickerHideOnPick(bool hide);
    void setAskWeight(bool ask);
    void setTapsCollapsed(bool collapsed);
    void setRoundStep(int step);
    void setHintsVerbose(bool verbose);

    Q_INVOKABLE void applyPreset(const QString& name);
    Q_INVOKABLE void setColor(const QString& key, const QString& value);
    Q_INVOKABLE QString presetTitle(const QString& name) const;
    Q_INVOKABLE QString presetColor(const QString& name, const QString& key) const;
    Q_INVOKABLE void resetAll();
    Q_INVOKABLE bool save() const;

signals:
    void paletteChanged();
    void modeChanged();
    void metricsChanged();
    void tapsCollapsedChanged();
    void pickerChanged();
    void roundStepChanged();
    void hintsChanged();

private:
    void load();
    // A file that existed but did not read is copied aside once, before the
    // first save writes over it; false when it could not be copied, and the
    // file is then never overwritten.
    bool keepDamagedFile() const;

    QString path_;
    // Why the file at path_ did not read; empty when it read or was absent.
    mutable QString damage_;
    mutable bool damageReported_ = false;
    QString themeName_ = QStringLiteral("dark");
    QString mode_ = QStringLiteral("retail");
    QVariantMap palette_;
    double fontScale_ = 1.0;
    int tileSize_ = 140;
    int rowHeight_ = 56;
    bool pickerOpen_ = true;
    QString pickerView_ = QStringLiteral("tiles");
    QString catalogView_ = QStringLiteral("list");
    QString overlayMode_ = QStringLiteral("window");
    bool pickerHideOnPick_ = false;
    bool askWeight_ = true;
    bool tapsCollapsed_ = false;
    int roundStep_ = 0;
    bool hintsVerbose_ = false;
};

} // namespace brevanta::app
