#include "app/stock/catalog_controller.h"

CatalogController::CatalogController(edo::LocalDatabase* database, QObject* parent)
    : QObject(parent), database_(database) {}
