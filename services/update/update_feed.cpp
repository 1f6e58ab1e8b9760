/*
 * Check and staging ignore their inputs and share one refusal text, so no file or network is
 * touched.
 */
#include "services/update/update_feed.h"

namespace brevanta::services::update {

QString updatesUnavailableText() {
    return QStringLiteral("Обновления недоступны в этой сборке программы.");
}

QString releaseKeyHex() {
    return {};
}

CheckResult checkForUpdate(const QString&, const QString&, const QString&) {
    // ok and available keep their false defaults.
    CheckResult result;
    result.error = updatesUnavailableText();
    return result;
}

bool stagePackage(const QString&, const QString&, QString& error) {
    error = updatesUnavailableText();
    return false;
}

} // namespace brevanta::services::update
