#pragma once
// The one way the service signs an answer, for every kind of answer:
// acceptance and refusal (built by the operator or by the program),
// cancellation answers, answers to incoming files, consignee titles of
// waybills and unformalized documents. Each step here is the only copy of
// its rule:
// - the signer is a profile, its certificate and the provider that holds the
//   key (EdoService::signerForSession / signerForOpenDocument fill it);
// - the key is opened once per answer, with the service's PIN callback;
// - every signature is a detached CMS signature over the exact bytes, and
//   one that comes back empty is refused with code 7 even when the provider
//   reports success;
// - an answer that is kept (acceptance, refusal, cancellation answer) has
//   its title stored before it is signed and its signature stored before
//   anything is sent; a title whose signing fails is marked unsigned, so
//   that an earlier signature is never sent with it;
// - the prepared file and each of its extra files are signed and submitted
//   together.
#include <memory>
#include <string>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/crypto/crypto_provider.h"

namespace edo {

class EdoService;

// The PIN prompt a person reads: what the key is opened for (`purpose`, a
// sign-in or what will be sent), whose certificate it is, and then the
// provider's own words without the thumbprint, which tells a person nothing.
std::string pinPrompt(const std::string& purpose, const CertificateInfo& certificate,
                      const std::string& providerPrompt);

// The purpose of a key opened to sign in at an operator's connection, and
// whether a prompt asks for such a sign-in rather than for a signature: the
// PIN dialog names what it does.
std::string signInPurpose(const std::string& accountLabel);
bool isSignInPrompt(const std::string& prompt);

// Where a kept answer is stored: the document, its role word and the name of
// the answer used in the messages ("Титул покупателя").
struct AnswerRecord {
    int64_t documentId = 0;
    std::string role;
    std::string name;
};

class AnswerSigner {
public:
    explicit AnswerSigner(EdoService& service) : service_(service) {}

    // The profile's signer name, or the certificate's subject when it has none.
    std::string signerName() const;

    // Opens the key through the service's PIN callback; the prompt says
    // `purpose` and names the certificate's owner.
    bool unlock(OpStatus& status);
    // A detached signature of the bytes; empty with a non-zero status when
    // the provider fails or gives nothing.
    Bytes sign(const Bytes& content, OpStatus& status);

    // Stores the title of a kept answer; code 24 and nothing further when
    // the database does not take it.
    bool storeTitle(const AnswerRecord& record, const Bytes& content, OpStatus& status);
    // Signs the content and, for a kept answer, stores the signature. A
    // failed signing marks the stored title unsigned.
    bool signAndStore(const AnswerRecord* record, const Bytes& content, Bytes& signature, OpStatus& status);
    // A title the program built: stored, key opened, signed, signature stored.
    bool storeAndSign(const AnswerRecord& record, const Bytes& content, Bytes& signature, OpStatus& status);
    // An answer the operator prepared: its title stored when it is kept, its
    // content and then each extra file signed; signatures in that order.
    bool signPrepared(const FileToSign& file, const AnswerRecord* record, std::vector<Bytes>& signatures,
                      OpStatus& status);
    // Hands the signatures of signPrepared to the operator: one signature
    // alone, or all of them with the extra files.
    void submit(IEdoOperator& op, const FileToSign& file, const std::vector<Bytes>& signatures,
                OpStatus& status);

    SignatureEntry profile;
    CertificateInfo certificate;
    // What the key is opened for, as the PIN prompt says it: the document
    // and what will be sent.
    std::string purpose;
    std::shared_ptr<ICryptoProvider> provider;

private:
    void markUnsigned(const AnswerRecord& record);

    EdoService& service_;
};

} // namespace edo
