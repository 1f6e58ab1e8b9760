// Reads any input as a CMS SignedData message, and parses the certificate it gives.
#include <cstddef>
#include <cstdint>

#include "edo/crypto/cms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const edo::Bytes bytes(data, data + size);
    edo::Bytes certificate;
    int64_t signingTime = 0;
    if (edo::readCmsSigner(bytes, certificate, signingTime)) {
        edo::ParsedCertificate parsed;
        (void)edo::parseCertificate(certificate, parsed);
    }
    return 0;
}
