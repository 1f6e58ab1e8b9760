// Parses any input as an X.509 certificate and fills a certificate record.
#include <cstddef>
#include <cstdint>

#include "edo/crypto/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const edo::Bytes bytes(data, data + size);
    edo::ParsedCertificate parsed;
    if (edo::parseCertificate(bytes, parsed))
        (void)edo::certificateInfoFrom(parsed, bytes);
    (void)edo::subjectPublicKeyOf(bytes);
    return 0;
}
