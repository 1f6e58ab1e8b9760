#pragma once
// The interface's item catalog screens, offered as "catalog": works on the
// EDO service's document database.
#include <QObject>

namespace edo {
class LocalDatabase;
}

class CatalogController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    explicit CatalogController(edo::LocalDatabase* database, QObject* parent = nullptr);

    edo::LocalDatabase* database() const { return database_; }
    // Grows by one with every change of the catalog, so lists can refresh.
    int revision() const { return revision_; }

signals:
    void revisionChanged();

private:
    edo::LocalDatabase* database_ = nullptr;
    int revision_ = 0;
};
