/*
 * Turns the kind and the source of a scan into text through two plain switches that keep no state.
 * A value outside the listed cases takes the default, so an integer cast to either enum still gets
 * a name.
 */
#include "scanner/scancore/scan_event.h"

namespace scancore {

std::string kindName(CodeKind kind) {
    switch (kind) {
    case CodeKind::Ean8:
        return "EAN-8";
    case CodeKind::Ean13:
        return "EAN-13";
    case CodeKind::UpcA:
        return "UPC-A";
    case CodeKind::Itf14:
        return "ITF-14";
    case CodeKind::Code39:
        return "Code 39";
    case CodeKind::Code128:
        return "Code 128";
    case CodeKind::Gs1_128:
        return "GS1-128";
    case CodeKind::DataMatrix:
        // The Russian names are not ASCII: their length in bytes is not their number of letters.
        return "DataMatrix (маркировка)";
    case CodeKind::Qr:
        return "QR";
    case CodeKind::Weight:
        return "весовой ШК";
    case CodeKind::LoyaltyCard:
        return "карта лояльности";
    case CodeKind::ExciseStamp:
        return "акцизная марка (ЕГАИС)";
    default:
        return "неизвестный";
    }
}

// SameModel and the others become fixed ASCII words, unlike the names of kinds.
std::string sourceName(ScanSource source) {
    switch (source) {
    case ScanSource::Bound:
        return "bound";
    case ScanSource::SameModel:
        return "same_model";
    case ScanSource::Fingerprint:
        return "fingerprint";
    case ScanSource::ForeignScan:
        return "foreign_scan";
    default:
        return "typing";
    }
}

} // namespace scancore
