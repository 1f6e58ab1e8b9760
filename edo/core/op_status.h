#pragma once
// Result record of every provider, catalog, parser, writer, database and
// service call: code 0 means success; the message is a complete Russian
// sentence for the user, the detail is technical text.
#include <cstdint>
#include <string>

namespace edo {

// The program's one list of status codes. 8, 17, 18 and 22 are not used.
enum StatusCode : int32_t {
    CodeOk = 0,
    // The signing provider, store or token is unavailable, or the provider
    // does not offer the operation.
    CodeProviderUnavailable = 1,
    // No signer profile, the certificate or its private key not found.
    CodeNoCertificate = 2,
    CodeCertificateExpired = 3,
    // The certificate's INN is not the organisation's, or an encrypted
    // answer is addressed to another certificate.
    CodeCertificateMismatch = 4,
    // The user did not enter the PIN.
    CodePinCancelled = 5,
    // The private key did not open: wrong PIN or no key container.
    CodeKeyNotOpened = 6,
    // Signing, hashing or decryption failed; also a signature that came back empty.
    CodeSigningFailed = 7,
    // A natural person's certificate without a power of attorney.
    CodeNoPowerOfAttorney = 9,
    // The operator refused the login (certificate, signature, token, credentials).
    CodeLoginRefused = 10,
    // No session or an expired one: a login is needed.
    CodeSessionExpired = 11,
    // No connection, a transport failure or an HTTP answer other than success;
    // also plain http that would leave this computer (no request is made).
    CodeConnectionFailed = 12,
    // The operator refused the request or answered with something unusable.
    CodeOperatorRefused = 13,
    CodeTooManyRequests = 14,
    // Bad input: an unreadable file, a malformed INN, a hostile id.
    CodeBadInput = 15,
    // The document cannot be processed or answered as asked.
    CodeUnsupportedDocument = 16,
    // Signing is blocked by a discrepancy without a decision.
    CodeUndecidedDiscrepancy = 19,
    // Signing is blocked by a line not mapped to the own catalog.
    CodeUnmappedLine = 20,
    // The output target is missing or cannot be written.
    CodeOutputUnavailable = 21,
    // Not configured, switched off, or not offered by this operator.
    CodeNotOffered = 23,
    // Not possible in the current state: nothing chosen, open or stored.
    CodeNotPossible = 24,
};

struct OpStatus {
    int32_t code = 0;
    std::string message;
    std::string detail;

    bool ok() const { return code == 0; }
    void clear() {
        code = 0;
        message.clear();
        detail.clear();
    }
};

inline void setStatus(OpStatus& status, int32_t code, std::string message, std::string detail) {
    status.code = code;
    status.message = std::move(message);
    status.detail = std::move(detail);
}

} // namespace edo
