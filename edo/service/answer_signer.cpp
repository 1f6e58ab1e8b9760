#include "edo/service/answer_signer.h"

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/upd_document.h"
#include "edo/crypto/certificate_helpers.h"
#include "edo/service/edo_service.h"
#include "edo/service/service_internal.h"

namespace edo {

namespace {

// A full stop after a text that ends without one; a text cut with "…" or
// ending in a question or an exclamation is left as it is.
void closeSentence(std::string& text) {
    static const std::string ellipsis = "…";
    if (text.empty() || text.back() == '.' || text.back() == '?' || text.back() == '!' ||
        (text.size() >= ellipsis.size() &&
         text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0))
        return;
    text += '.';
}

constexpr char kSignInStart[] = "Вход к оператору «";

} // namespace

std::string pinPrompt(const std::string& purpose, const CertificateInfo& certificate,
                      const std::string& providerPrompt) {
    std::string words = providerPrompt;
    if (!certificate.thumbprint.empty()) {
        for (size_t at = words.find(certificate.thumbprint); at != std::string::npos;
             at = words.find(certificate.thumbprint, at)) {
            const size_t from = at > 0 && words[at - 1] == ' ' ? at - 1 : at;
            words.erase(from, at - from + certificate.thumbprint.size());
            at = from;
        }
    }
    closeSentence(words);
    // The purpose ends in a person's reason or the remarks (a refusal's
    // "…: опечатка"): its sentence is closed before the certificate's.
    std::string prompt = purpose;
    closeSentence(prompt);
    if (!prompt.empty())
        prompt += '\n';
    prompt += "Сертификат: " + certificateOwner(certificate) + ".";
    if (!words.empty())
        prompt += '\n' + words;
    return prompt;
}

std::string signInPurpose(const std::string& accountLabel) {
    return kSignInStart + accountLabel + "».";
}

bool isSignInPrompt(const std::string& prompt) {
    return prompt.rfind(kSignInStart, 0) == 0;
}

std::string documentForPrompt(const UpdDocument& document) {
    std::string text = documentKindName(document.kind);
    if (!document.number.empty())
        text += " № " + document.number;
    if (document.date > 0)
        text += " от " + formatDate(document.date);
    if (!document.seller.name.empty())
        text += ", " + document.seller.name;
    return text + ".";
}

PinCallback EdoService::pinCallbackFor(const std::string& purpose, const CertificateInfo& certificate) const {
    if (!onPinRequest)
        return {};
    return [ask = onPinRequest, purpose, certificate](const std::string& prompt, std::string& pin) {
        return ask(pinPrompt(purpose, certificate, prompt), pin);
    };
}

std::string AnswerSigner::signerName() const {
    return profile.signer.empty() ? certificate.subject : profile.signer;
}

bool AnswerSigner::unlock(OpStatus& status) {
    if (!provider) {
        setStatus(status, CodeNoCertificate, "Сертификат недоступен.", "");
        return false;
    }
    return provider->unlock(certificate.thumbprint, service_.pinCallbackFor(purpose, certificate), status);
}

Bytes AnswerSigner::sign(const Bytes& content, OpStatus& status) {
    status.clear();
    Bytes signature;
    if (provider)
        signature = provider->signDetached(certificate.thumbprint, content, status);
    if (status.code != CodeOk)
        return {};
    // A provider that reports success without a signature must not make an
    // unsigned answer look signed.
    if (signature.empty())
        setStatus(status, CodeSigningFailed, "Подпись не создана.", "");
    return signature;
}

// A title stored and then left unsigned (key refused, signing failed) is the
// newest title of its role; the newest signature would still be that of an
// earlier title. An empty signature row marks the new title as unsigned, so
// that no earlier signature is ever sent again with other bytes.
void AnswerSigner::markUnsigned(const AnswerRecord& record) {
    LocalDatabase& database = *service_.database();
    if (!database.signature(record.documentId, record.role).empty())
        database.saveSignature(record.documentId, record.role, {}, "", "");
}

bool AnswerSigner::storeTitle(const AnswerRecord& record, const Bytes& content, OpStatus& status) {
    LocalDatabase& database = *service_.database();
    return storedBeforeSending(database.saveOutgoingTitle(record.documentId, record.role, content), database,
                               "«" + record.name + "»", status);
}

bool AnswerSigner::signAndStore(const AnswerRecord* record, const Bytes& content, Bytes& signature,
                                OpStatus& status) {
    signature = sign(content, status);
    if (status.code != CodeOk) {
        if (record)
            markUnsigned(*record);
        return false;
    }
    if (!record)
        return true;
    LocalDatabase& database = *service_.database();
    // The signature is stored before the answer goes out.
    return storedBeforeSending(database.saveSignature(record->documentId, record->role, signature,
                                                      certificate.thumbprint, certificate.subject),
                               database, "подпись «" + record->name + "»", status);
}

bool AnswerSigner::storeAndSign(const AnswerRecord& record, const Bytes& content, Bytes& signature,
                                OpStatus& status) {
    if (!storeTitle(record, content, status))
        return false;
    if (!unlock(status)) {
        markUnsigned(record);
        return false;
    }
    return signAndStore(&record, content, signature, status);
}

bool AnswerSigner::signPrepared(const FileToSign& file, const AnswerRecord* record,
                                std::vector<Bytes>& signatures, OpStatus& status) {
    signatures.clear();
    if (record && !storeTitle(*record, file.content, status))
        return false;
    Bytes signature;
    if (!signAndStore(record, file.content, signature, status))
        return false;
    signatures.push_back(std::move(signature));
    // The extra files' signatures go out with the answer and are not kept.
    for (const Bytes& extra : file.extraFiles) {
        signatures.push_back(sign(extra, status));
        if (status.code != CodeOk) {
            signatures.clear();
            return false;
        }
    }
    return true;
}

void AnswerSigner::submit(IEdoOperator& op, const FileToSign& file, const std::vector<Bytes>& signatures,
                          OpStatus& status) {
    if (signatures.size() == 1)
        op.submitReplySignature(file, signatures.front(), status);
    else
        op.submitReplySignatures(file, signatures, status);
}

} // namespace edo
