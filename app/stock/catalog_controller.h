#pragma once
// The organisation's own item catalog offered to the interface as "catalog":
// search, the card of one item, saving with its checks, removal, the item
// that owns a GTIN and the XLSX export. The items live in the document
// database, where the receiving screen maps document lines to them.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace edo {
class LocalDatabase;
struct CatalogItem;
} // namespace edo

class CatalogController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    explicit CatalogController(edo::LocalDatabase* database, QObject* parent = nullptr);

    edo::LocalDatabase* database() const { return database_; }
    // Grows by one with every change made through this controller.
    int revision() const { return revision_; }
    int count() const;

    Q_INVOKABLE QVariantList items(const QString& query) const;
    Q_INVOKABLE QVariantMap item(const QString& ref) const;
    Q_INVOKABLE QVariantMap blank() const;
    Q_INVOKABLE QString save(const QVariantMap& card);
    Q_INVOKABLE void remove(const QString& ref);
    Q_INVOKABLE QString refByGtin(const QString& gtin, const QString& exceptRef = QString()) const;
    Q_INVOKABLE QString exportXlsx();

    // Creates marked items for stock rows ("gtin", "name", "pg") whose GTIN
    // has none yet; the number created.
    int addFromStock(const QVariantList& rows);

    // Trimmed; 13 characters gain a leading "0".
    static QString normalizeGtin(const QString& gtin);
    static QVariantMap toCard(const edo::CatalogItem& item);

signals:
    void changed();
    // One finished sentence about the outcome of a catalog action.
    void message(const QString& text);

private:
    void bumpRevision();

    edo::LocalDatabase* database_ = nullptr;
    int revision_ = 0;
};
