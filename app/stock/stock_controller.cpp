#include "app/stock/stock_controller.h"

StockController::StockController(const QString& databasePath, brevanta::app::EdoController* edo,
                                 CatalogController* catalog, QObject* parent)
    : QObject(parent), databasePath_(databasePath), edo_(edo), catalog_(catalog) {}

StockController::~StockController() {
    alive_->store(false);
    if (operation_.joinable())
        operation_.join();
}

void StockController::setLoading(bool on) {
    if (loading_ == on)
        return;
    loading_ = on;
    emit loadsChanged();
}
