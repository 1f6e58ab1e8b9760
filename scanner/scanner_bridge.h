#pragma once
// The interface's scanner object, offered as "scanner": reads the scanner
// profile and watches the application's input through an event filter and
// a native event filter, both installed on the application object for the
// bridge's lifetime.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string>

namespace brevanta::app {

// True when the text is not empty and every byte is an ASCII digit 0-9.
bool isAllDigits(const std::string& text);

class ScannerBridge : public QObject {
    Q_OBJECT

public:
    // The Qt application object must exist already.
    explicit ScannerBridge(const QString& profilePath, QObject* parent = nullptr);
    ~ScannerBridge() override;

    QString profilePath() const { return profilePath_; }

signals:
    // One decoded scan: "data" (the code) and "suspect" (a doubtful decode)
    // among its keys.
    void codeScanned(const QVariantMap& scan);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class NativeFilter : public QAbstractNativeEventFilter {
    public:
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    };

    QString profilePath_;
    NativeFilter nativeFilter_;
    bool filtersInstalled_ = false;
};

} // namespace brevanta::app
