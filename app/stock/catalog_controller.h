#pragma once
// The interface's item catalog screens, offered as "catalog": works on the
// EDO service's document database.
#include <QObject>
#include <QString>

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
    // One finished sentence about the outcome of a catalog action.
    void message(const QString& text);

private:
    edo::LocalDatabase* database_ = nullptr;
    int revision_ = 0;
};
