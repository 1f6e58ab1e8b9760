#pragma once
// What the scanner object's parts share: the byte strings of scancore as
// the interface's texts and back, and the bridge's log lines.
#include <QString>

#include <functional>
#include <string>

namespace brevanta::app::scanner_text {

inline QString fromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

inline std::string toBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

// The simulator's device id.
inline const QString kSimId = QStringLiteral("SIM");

// The keys of the window system, where no device tells which one typed them.
inline const QString kWindowKeysId = QStringLiteral("KEYS");
inline const QString kWindowKeysName = QStringLiteral("Клавиатурный ввод (устройство не различается)");

// Where the bridge's log lines go (see ScannerBridge::setLogSink).
std::function<void(const QString&)>& logSink();
void logLine(const QString& text);

} // namespace brevanta::app::scanner_text
