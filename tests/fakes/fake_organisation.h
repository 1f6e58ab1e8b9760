#pragma once
// The organisation as a test sets it: the INN, certificates and signature
// entries of the EDO settings, with the change signal emitted on each set.
#include <QVariantList>

#include "app/stock/organisation_source.h"

namespace edo::testing {

class FakeOrganisation : public OrganisationSource {
public:
    QString orgInn() const override { return inn; }
    QVariantList certificates() const override { return certs; }
    QVariantList signatures() const override { return entries; }

    void setInn(const QString& value) {
        inn = value;
        emit changed();
    }
    void setCertificates(const QVariantList& value) {
        certs = value;
        emit changed();
    }
    void setSignatures(const QVariantList& value) {
        entries = value;
        emit changed();
    }

    QString inn;
    QVariantList certs;
    QVariantList entries;
};

} // namespace edo::testing
