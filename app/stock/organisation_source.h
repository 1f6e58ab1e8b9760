#pragma once
// What the stock controller reads of the organisation from the EDO settings:
// its INN, the certificates of the signing providers (for the INN of the
// login certificate) and the signature entries (for the default login
// certificate), and a signal whenever the settings or the entries change.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace brevanta::app {
class EdoController;
}

class OrganisationSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~OrganisationSource() override = default;

    virtual QString orgInn() const = 0;
    // Maps with "thumbprint", "title", "inn" and "provider".
    virtual QVariantList certificates() const = 0;
    // Maps with "thumbprint", in the order of the settings.
    virtual QVariantList signatures() const = 0;

signals:
    void changed();
};

// The organisation as the EDO controller keeps it.
class EdoOrganisation : public OrganisationSource {
    Q_OBJECT

public:
    explicit EdoOrganisation(brevanta::app::EdoController* edo, QObject* parent = nullptr);

    QString orgInn() const override;
    QVariantList certificates() const override;
    QVariantList signatures() const override;

private:
    QVariant read(const char* property) const;

    QPointer<QObject> edo_;
};
