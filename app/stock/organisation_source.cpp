/*
 * Reads the organisation's data from the EDO controller through Qt properties by name and relays
 * two of its change signals as one changed(). The three getters share read(), so a null or already
 * destroyed controller yields an empty string or empty lists.
 */
#include "app/stock/organisation_source.h"

#include <QMetaMethod>
#include <QVariant>

#include "app/edo_controller.h"

EdoOrganisation::EdoOrganisation(brevanta::app::EdoController* edo, QObject* parent)
    : OrganisationSource(parent), edo_(edo) {
    if (!edo)
        return;
    // A change of the exchange settings or of the signature entries is a
    // change of the organisation for the stock.
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSignal("changed()"));
    for (const char* signal : {"configChanged()", "signaturesChanged()"}) {
        const int index = edo->metaObject()->indexOfSignal(signal);
        // A signal the controller does not declare has index -1 and is skipped.
        if (index >= 0)
            connect(edo, edo->metaObject()->method(index), this, relay);
    }
}

QVariant EdoOrganisation::read(const char* property) const {
    return edo_ ? edo_->property(property) : QVariant();
}

QString EdoOrganisation::orgInn() const {
    return read("orgInn").toString();
}

QVariantList EdoOrganisation::certificates() const {
    return read("certificates").toList();
}

QVariantList EdoOrganisation::signatures() const {
    return read("signatures").toList();
}

#include "moc_organisation_source.cpp"
