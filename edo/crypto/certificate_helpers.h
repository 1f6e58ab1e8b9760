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

} // namespace edo
