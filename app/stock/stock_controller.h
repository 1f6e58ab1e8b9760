#pragma once
// The interface's marking-system stock screens, offered as "stock": the
// organisation's marked goods on balance, kept in "chz.db" and loaded in
// the background. It reads the organisation and signing settings of the
// EDO controller.
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace brevanta::app {
class EdoController;
}
class CatalogController;

class StockController : public QObject {
    Q_OBJECT
    // True while a stock load is queued or in progress.
    Q_PROPERTY(bool loading READ loading NOTIFY loadsChanged)

public:
    StockController(const QString& databasePath, brevanta::app::EdoController* edo,
                    CatalogController* catalog, QObject* parent = nullptr);
    ~StockController() override;

    QString databasePath() const { return databasePath_; }
    bool loading() const { return loading_; }
    // Set by the load queue: true while a load is queued or running.
    void setLoading(bool on);

signals:
    void loadsChanged();
    // One finished sentence about a stock operation.
    void message(const QString& text);

private:
    QString databasePath_;
    brevanta::app::EdoController* edo_ = nullptr;
    CatalogController* catalog_ = nullptr;
    bool loading_ = false;
    // Shared with an operation thread: false once this object is gone, so
    // that late results are dropped.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::thread operation_;
};
