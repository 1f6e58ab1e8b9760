/*
 * Callers hold an operator's registration through this base class and get plain records back. The
 * calls that take an OpStatus report failure there, since the records have no error field; the
 * three yes-or-no questions have no way to report one.
 */
#pragma once
// The contract for registering an organisation's mailbox at an operator.
#include <memory>
#include <string>
#include <vector>

#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/crypto/crypto_provider.h"

namespace edo {

struct RegistrationTariff {
    std::string id;
    std::string title;
};

struct RegistrarBox {
    std::string id;
    std::string name;
    std::string inn;
    std::string kpp;
};

struct RegistrationResult {
    bool done = false; // the mailbox is registered and joined
    std::string boxId;
    std::vector<std::string> progress; // one line per finished step
};

class IEdoRegistrar {
public:
    // Virtual, so that deleting an implementation through this interface runs its own destructor.
    virtual ~IEdoRegistrar() = default;

    virtual bool needsTaxAuthority() = 0;
    virtual bool needsTariff() = 0;
    virtual std::vector<RegistrationTariff> tariffs(OpStatus& status) = 0;
    virtual void login(const std::string& thumbprint, const std::shared_ptr<ICryptoProvider>& provider,
                       OpStatus& status) = 0;
    virtual RegistrationResult registerSubscriber(const RegistrationForm& form, const std::string& thumbprint,
                                                  const std::shared_ptr<ICryptoProvider>& provider,
                                                  OpStatus& status) = 0;
    // Takes no form, thumbprint or box id, so the object itself has to know which registration is
    // asked about.
    virtual RegistrationResult registrationStatus(OpStatus& status) = 0;
    virtual bool canListBoxes() = 0;
    virtual std::vector<RegistrarBox> boxes(OpStatus& status) = 0;
};

} // namespace edo
