#include "scanner/scanner_bridge.h"

#include <QCoreApplication>

#include "edo/core/text.h"

namespace brevanta::app {

bool isAllDigits(const std::string& text) {
    return edo::isAllDigits(text);
}

ScannerBridge::ScannerBridge(const QString& profilePath, QObject* parent)
    : QObject(parent), profilePath_(profilePath) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(&nativeFilter_);
        filtersInstalled_ = true;
    }
}

ScannerBridge::~ScannerBridge() {
    // Both filters go while the application object still exists, so that it
    // never calls into a destroyed bridge.
    if (filtersInstalled_) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(&nativeFilter_);
            app->removeEventFilter(this);
        }
    }
}

bool ScannerBridge::eventFilter(QObject* watched, QEvent* event) {
    // Keyboard input of a scanner is not taken from the application yet.
    return QObject::eventFilter(watched, event);
}

bool ScannerBridge::NativeFilter::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}

} // namespace brevanta::app
