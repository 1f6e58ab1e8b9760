#pragma once
// How the rest of the program reads a certificate record: owner kind, the
// organisation's requisites and the one-line display label.
#include <string>

#include "edo/core/records.h"

namespace edo {

// Owner kinds: 0 sole proprietor, 1 head of an organisation, 2 natural person.
const char* ownerKindName(int kind);

struct CertificateRequisites {
    bool ok = false;
    std::string error;
    std::string inn;
    std::string kpp;
    std::string name;
    std::string ogrn;
};

CertificateRequisites requisitesFromCertificate(const CertificateInfo& certificate);

std::string certificateLabel(const CertificateInfo& certificate);

// Whose signature it is, as a person reads it: the person who holds the key
// (the subject, or the surname and given names when the subject is the
// organisation), and the organisation when the certificate names one
// ("Иванов Иван Иванович, ООО «Ромашка»"); "владелец не указан" when it
// names nobody.
std::string certificateOwner(const CertificateInfo& certificate);

} // namespace edo
