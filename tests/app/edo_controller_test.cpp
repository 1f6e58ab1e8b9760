// The EDO controller owns the service and keeps "edo-config.json": read at
// construction, saved atomically when the controller goes.
#include "app/app_log.h"
#include "app/edo_controller.h"
#include "edo/service/edo_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

using brevanta::app::EdoController;

namespace {

// A file that cannot be opened gives empty bytes, which parse to no JSON object, so a missing file
// fails the checks below instead of crashing.
QByteArray get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion returns only from this helper: the test goes on after a failed open, though it is
// marked as failed. The data is flushed when the QFile closes on return.
void put(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

std::unique_ptr<edo::EdoService> service(const QTemporaryDir& dir) {
    return std::make_unique<edo::EdoService>(dir.filePath("edo-tolvex.db").toStdString());
}

} // namespace

TEST(EdoController, SavesTheConfigurationItReadWhenDestroyed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("edo-config.json");
    put(path, R"({"organisation":{"inn":"7700000000"},"operators":[{"id":"folder"}]})");
    {
        // The inner scope destroys the controller, and so makes it save, before the file is read
        // back below.
        EdoController controller(service(dir), path);
        ASSERT_NE(controller.service(), nullptr);
        EXPECT_EQ(controller.service()->databasePath(), dir.filePath("edo-tolvex.db").toStdString());
        // With the file no longer JSON, the values checked below can only come from what the
        // controller read at construction.
        put(path, "changed behind the controller's back");
    }
    const QJsonObject saved = QJsonDocument::fromJson(get(path)).object();
    EXPECT_EQ(saved.value("organisation").toObject().value("inn").toString(), QStringLiteral("7700000000"));
    EXPECT_EQ(saved.value("operators").toArray().size(), 1);
}

TEST(EdoController, MissingConfigurationIsCreatedOnDestruction) {
    QTemporaryDir dir;
    // Nothing here creates "sub", and the database lies beside it, not in it.
    const QString path = dir.filePath("sub/edo-config.json");
    { EdoController controller(service(dir), path); }
    EXPECT_TRUE(QJsonDocument::fromJson(get(path)).isObject());
    // The exact list also fails if the save leaves a temporary file next to the configuration.
    EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"edo-config.json"});
}

TEST(EdoController, DamagedConfigurationIsLoggedAndNeverOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("edo-config.json");
    const QString log = dir.filePath("startup-error.log");
    // Set before construction, when the configuration is read, and reset afterwards so that later
    // tests don't log into this temporary folder.
    setLogFiles({log});
    put(path, "{\"operators\": [");
    { EdoController controller(service(dir), path); }
    setLogFiles({});
    EXPECT_EQ(get(path), QByteArray("{\"operators\": ["));
    const QString text = QString::fromUtf8(get(log));
    EXPECT_TRUE(text.contains(QStringLiteral("[ЭДО] ВНИМАНИЕ: Файл настроек обмена"))) << text.toStdString();
}
