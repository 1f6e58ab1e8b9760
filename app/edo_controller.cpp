#include "app/edo_controller.h"

#include "app/app_log.h"
#include "edo/core/private_files.h"
#include "edo/service/edo_service.h"
#include "edo/service/exchange_1c_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace brevanta::app {

EdoController::EdoController(std::unique_ptr<edo::EdoService> service, const QString& configPath,
                             QObject* parent)
    : QObject(parent), service_(std::move(service)), configPath_(configPath) {
    loadConfig();
    // Accepted receipts also go to the 1C exchange folder when it is set up.
    service_->addSink(
        std::make_shared<edo::Exchange1cSink>(service_->database(), &service_->config().exchange));
}

EdoController::~EdoController() {
    saveConfig();
    service_.reset();
}

void EdoController::loadConfig() {
    QFile file(configPath_);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        configWritable_ = false;
        logWarn(QStringLiteral("ЭДО"), QStringLiteral("Не удалось прочитать настройки обмена %1: %2")
                                           .arg(configPath_, file.errorString()));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        configWritable_ = false;
        logWarn(QStringLiteral("ЭДО"),
                QStringLiteral("Файл настроек обмена %1 повреждён и не будет перезаписан: %2")
                    .arg(configPath_, error.errorString()));
        return;
    }
    config_ = doc.object();
}

bool EdoController::saveConfig() const {
    if (configPath_.isEmpty() || !configWritable_)
        return false;
    QDir().mkpath(QFileInfo(configPath_).absolutePath());
    QSaveFile file(configPath_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(config_).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return false;
    // A new file takes the umask's mode; the configuration is its owner's only.
    edo::makeFilePrivate(QFile::encodeName(configPath_).toStdString());
    return true;
}

} // namespace brevanta::app
