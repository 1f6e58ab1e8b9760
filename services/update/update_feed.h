#pragma once
// The update feed: a signed manifest and a ZIP package, read from a web
// address or a folder. This build carries no update client yet: every check
// and every staging answers that updates are not available.
#include <QString>

namespace brevanta::services::update {

struct Manifest {
    QString product;
    QString version;
    QString file;
    qint64 size = 0;
    QString sha256;
    QString notes;
    QString published;
    QString minimumVersion;
};

struct CheckResult {
    bool ok = false;
    bool available = false;
    Manifest manifest;
    QString error;
};

// The reason every update operation of this build gives.
QString updatesUnavailableText();

// The built-in key that verifies update manifests, as 64 hexadecimal
// characters; empty while this build has no update client.
QString releaseKeyHex();

CheckResult checkForUpdate(const QString& feed, const QString& currentVersion, const QString& releaseKey);

bool stagePackage(const QString& packagePath, const QString& stageDir, QString& error);

} // namespace brevanta::services::update
