#pragma once
// The interface's facade of the document-exchange core, offered as "edo".
// It owns the EDO service and keeps the exchange configuration
// "edo-config.json", which it reads at construction and saves when it is
// destroyed, before the service goes.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace edo {
class EdoService;
}

namespace brevanta::app {

class EdoController : public QObject {
    Q_OBJECT

public:
    EdoController(std::unique_ptr<edo::EdoService> service, const QString& configPath,
                  QObject* parent = nullptr);
    ~EdoController() override;

    edo::EdoService* service() const { return service_.get(); }
    QString configPath() const { return configPath_; }

    // Writes the configuration to its path atomically; false when it could
    // not be written.
    bool saveConfig() const;

private:
    void loadConfig();

    std::unique_ptr<edo::EdoService> service_;
    QString configPath_;
    QJsonObject config_;
    // A configuration file that exists but cannot be read as JSON is never
    // overwritten, so that nothing of it is lost.
    bool configWritable_ = true;
};

} // namespace brevanta::app
