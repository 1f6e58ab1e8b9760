#pragma once
// Pieces of the store provider that are visible for tests.
#include "edo/crypto/der.h"

namespace edo {

// DER of the signingCertificateV2 attribute value: SigningCertificateV2 with
// one ESSCertIDv2 holding only the SHA-256 of the certificate's DER.
Bytes signingCertificateV2Value(const Bytes& certificateDer);

} // namespace edo
