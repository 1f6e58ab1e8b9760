#pragma once
// What the screens read of the scans: the last frame in a printable form,
// the device it came from and what it was taken for, the codeScanned map
// of an accepted scan, and the refusal of another scanner's scans once a
// minute per device. The scanner object publishes it (lastScanChanged,
// codeScanned, rejectedForeign).
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <string>

#include "scanner/scancore/scan_event.h"

namespace brevanta::app {

struct WeightBarcodeRules;

class ScanView {
public:
    // The printable form of raw frame bytes: control bytes by name between
    // < and >, a function-key marker as <Fn>, every other byte as Latin-1.
    static QString printableFrame(const std::string& raw);

    QString lastRaw() const { return lastRaw_; }
    QString lastData() const { return lastData_; }
    QString lastKind() const { return lastKind_; }
    QString lastDeviceName() const { return lastDeviceName_; }
    bool lastFromBound() const { return lastFromBound_; }

    // A frame arrived from that device: shown raw, not yet published.
    void frame(const std::string& raw, const QString& deviceName, bool fromBound);
    // The frame went to the set-up wizard: published as the wizard's.
    void wizardFrame();
    // An accepted scan: published, and its codeScanned map.
    QVariantMap scan(const scancore::ScanEvent& event, const WeightBarcodeRules& rules);
    // Another scanner's scan, refused: published; true when the refusal is
    // to be said (the first for its device within a minute).
    bool foreign(const QString& device, const QString& deviceName, qint64 nowMs);

private:
    QString lastRaw_, lastData_, lastKind_, lastDeviceName_;
    bool lastFromBound_ = false;
    // The time of the last refusal said for each device.
    QHash<QString, qint64> foreignSeen_;
};

} // namespace brevanta::app
