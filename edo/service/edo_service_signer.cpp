// Signer checks and certificate lookup: which signer profile applies to the
// open document, where its certificate lives, and whether it may sign for
// the organisation.
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/crypto/certificate_helpers.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/service_internal.h"

namespace edo {

// Without an open stored document the account id stays empty, and signatureForAccount then chooses
// among the general profiles. The pointer leads into config_.signatures and holds only while that
// list is unchanged.
const SignatureEntry* EdoService::signatureForOpenDocument() const {
    std::string accountId;
    if (database_ && database_->isOpen() && openDocumentId_ > 0) {
        if (const auto document = database_->document(openDocumentId_))
            accountId = document->operatorId;
    }
    return signatureForAccount(accountId);
}

// Prefers a profile bound to the account, then the first unbound one, then the first with a
// certificate. Given profiles bound to A, unbound, and bound to B, in that order, account B gets
// the third and account C the second; without the unbound one, C would get the profile of A.
const SignatureEntry* EdoService::signatureForAccount(const std::string& accountId) const {
    const SignatureEntry* unbound = nullptr;
    const SignatureEntry* any = nullptr;
    for (const SignatureEntry& entry : config_.signatures) {
        // A profile without a certificate is passed over even when it is bound to the account.
        if (entry.cert.empty())
            continue;
        if (!accountId.empty() && entry.operatorId == accountId)
            return &entry;
        if (!unbound && entry.operatorId.empty())
            unbound = &entry;
        if (!any)
            any = &entry;
    }
    return unbound ? unbound : any;
}

// The outputs are written only on a match. Thumbprints are compared as exact strings, and if
// several providers list the same one, the earlier in providers_ wins.
bool EdoService::findCertificate(const std::string& thumbprint, CertificateInfo& certificate,
                                 std::shared_ptr<ICryptoProvider>& provider) const {
    if (thumbprint.empty())
        return false;
    for (const auto& candidate : providers_) {
        if (!candidate || !candidate->available())
            continue;
        // A preferred provider restricts the search to itself alone.
        if (!config_.providerId.empty() && candidate->id() != config_.providerId)
            continue;
        // A provider that fails to list its certificates does not stop the search; its error is
        // dropped and the caller learns only that nothing was found.
        OpStatus ignored;
        for (const CertificateInfo& info : candidate->certificates(ignored)) {
            if (info.thumbprint == thumbprint) {
                certificate = info;
                provider = candidate;
                return true;
            }
        }
    }
    return false;
}

// Unlike findCertificate, this does not narrow the list to config_.providerId, and a certificate
// offered by two providers appears twice.
std::vector<CertificateInfo> EdoService::certificates() const {
    std::vector<CertificateInfo> all;
    for (const auto& provider : providers_) {
        if (!provider || !provider->available())
            continue;
        OpStatus ignored;
        const std::vector<CertificateInfo> list = provider->certificates(ignored);
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

// The checks shared by session and document signing: a profile exists, its certificate is found,
// and it has not expired. On expiry the outputs are already filled, so callers must go by the
// result.
bool EdoService::signingCertificate(const SignatureEntry* profile, CertificateInfo& certificate,
                                    std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) const {
    if (!profile) {
        setStatus(status, CodeNoCertificate, kNoSignerText, "");
        return false;
    }
    if (!findCertificate(profile->cert, certificate, provider)) {
        setStatus(status, CodeNoCertificate, "Выбранный сертификат не найден. Вставлен ли носитель?",
                  profile->cert);
        return false;
    }
    if (certificate.isExpired()) {
        setStatus(status, CodeCertificateExpired,
                  "Срок действия сертификата истёк " + formatDate(certificate.validTo) + ".", "");
        return false;
    }
    return true;
}

// Leaves out the organisation and power of attorney checks, which belong to checkSigner and the
// open document.
bool EdoService::signerForSession(const OperatorSession& session, AnswerSigner& signer,
                                  OpStatus& status) const {
    const std::optional<SignatureEntry> profile = signatureForSession(session);
    if (!signingCertificate(profile ? &*profile : nullptr, signer.certificate, signer.provider, status))
        return false;
    // Safe to dereference only after signingCertificate, which refuses a null profile.
    signer.profile = *profile;
    return true;
}

// checkSigner keeps the certificate it found to itself, so after it passes the profile and
// certificate are looked up again to fill the signer.
bool EdoService::signerForOpenDocument(AnswerSigner& signer, OpStatus& status) const {
    if (!checkSigner(status))
        return false;
    const SignatureEntry* profile = signatureForOpenDocument();
    if (!profile || !findCertificate(profile->cert, signer.certificate, signer.provider)) {
        setStatus(status, CodeNoCertificate, "Сертификат недоступен.", "");
        return false;
    }
    signer.profile = *profile;
    return true;
}

// Tells whether the open document may be signed, without unlocking the provider or signing
// anything.
bool EdoService::checkSigner(OpStatus& status) const {
    status.clear();
    const SignatureEntry* profile = signatureForOpenDocument();
    CertificateInfo certificate;
    std::shared_ptr<ICryptoProvider> provider;
    if (!signingCertificate(profile, certificate, provider, status))
        return false;
    const PartyInfo organization = organizationFor(documentAccount());
    // A mismatch needs both numbers: if either the organisation or the certificate has no INN, the
    // check passes.
    if (!organization.inn.empty() && !certificate.inn.empty() && organization.inn != certificate.inn) {
        setStatus(status, CodeCertificateMismatch,
                  "ИНН в сертификате (" + certificate.inn + ") не совпадает с ИНН организации (" +
                      organization.inn + ").",
                  "");
        return false;
    }
    const int kind = certificate.ownerKind();
    // Only this owner kind needs a power of attorney in the profile. The profile cannot be null
    // here, since signingCertificate has already refused that case.
    if (kind == 2 && profile->poa.empty()) {
        setStatus(status, CodeNoPowerOfAttorney,
                  "Сертификат выдан физическому лицу (ни ОГРНИП, ни реквизитов организации в нём нет), а "
                  "машиночитаемая доверенность не указана. Без неё документ подпишется, но принят не будет.",
                  std::string("владелец сертификата: ") + ownerKindName(kind));
        return false;
    }
    return true;
}

} // namespace edo
