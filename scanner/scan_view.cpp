/*
 * Keeps the state the screens show for the latest scan and turns an accepted scan into the map
 * handed to them. A frame is recorded raw first by frame(); then wizardFrame(), scan() or
 * foreign() fills in what it was taken for. None of these three touches the raw text, so frame()
 * has to come before them, above all before wizardFrame(), which copies it.
 */
#include "scanner/scan_view.h"

#include <QStringList>

#include "scanner/scancore/scanner_wizard.h"
#include "scanner/scanner_text.h"
#include "scanner/weight_barcode_rules.h"

namespace brevanta::app {

namespace {

// Counted from the last refusal that was said, not from the last scan: refusals at 0, 30000 and
// 60000 ms are said, silent, said.
constexpr qint64 kForeignThrottleMs = 60000;

QString scanKindWord(scancore::CodeKind kind) {
    switch (kind) {
    case scancore::CodeKind::DataMatrix:
        return QStringLiteral("marking");
    case scancore::CodeKind::Weight:
        return QStringLiteral("weight");
    case scancore::CodeKind::ExciseStamp:
        return QStringLiteral("stamp");
    default:
        return QStringLiteral("plain");
    }
}

} // namespace

QString ScanView::printableFrame(const std::string& raw) {
    return QString::fromLatin1(scancore::visibleText(raw, "<", ">"));
}

void ScanView::frame(const std::string& raw, const QString& deviceName, bool fromBound) {
    lastRaw_ = printableFrame(raw);
    lastDeviceName_ = deviceName;
    lastFromBound_ = fromBound;
}

void ScanView::wizardFrame() {
    lastData_ = lastRaw_;
    lastKind_ = QStringLiteral("настройка");
}

// The price starts at zero and applyWeightRules() runs last, on a map that already holds every
// field of the event.
QVariantMap ScanView::scan(const scancore::ScanEvent& event, const WeightBarcodeRules& rules) {
    using scanner_text::fromBytes;
    lastFromBound_ = true;
    lastData_ = fromBytes(event.text);
    lastKind_ = fromBytes(scancore::kindName(event.kind));

    QStringList warnings;
    for (const std::string& w : event.warnings)
        warnings << fromBytes(w);
    QVariantMap scan;
    scan[QStringLiteral("data")] = lastData_;
    scan[QStringLiteral("kind")] = scanKindWord(event.kind);
    scan[QStringLiteral("kindName")] = lastKind_;
    scan[QStringLiteral("gtin")] = fromBytes(event.gtin);
    scan[QStringLiteral("serial")] = fromBytes(event.serial);
    scan[QStringLiteral("itemCode")] = fromBytes(event.itemCode);
    scan[QStringLiteral("weightKg")] = event.weightKg;
    scan[QStringLiteral("priceKop")] = qint64(0);
    scan[QStringLiteral("warnings")] = warnings;
    scan[QStringLiteral("warning")] = warnings.isEmpty() ? QString() : warnings.first();
    scan[QStringLiteral("suspect")] = event.suspect;
    scan[QStringLiteral("truncated")] = event.truncated;
    scan[QStringLiteral("gsRepaired")] = event.gsRepaired;
    scan[QStringLiteral("gsGuess")] = event.gsGuess;
    applyWeightRules(rules, scan);
    return scan;
}

bool ScanView::foreign(const QString& device, const QString& deviceName, qint64 nowMs) {
    lastDeviceName_ = deviceName;
    lastData_.clear();
    lastKind_ = QStringLiteral("чужой сканер");
    lastFromBound_ = false;
    const auto seen = foreignSeen_.constFind(device);
    // The silent path leaves the stored time alone; renewing it here would keep a steadily
    // scanning device silent for good.
    if (seen != foreignSeen_.cend() && nowMs - seen.value() < kForeignThrottleMs)
        return false;
    foreignSeen_[device] = nowMs;
    return true;
}

} // namespace brevanta::app
