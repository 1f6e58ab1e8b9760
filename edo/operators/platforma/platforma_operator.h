#pragma once
// The Platforma EDO connection: login by a signed time-stamped nonce or a
// pasted access token, document flows and replies built by the service,
// unformalized documents, counterparties and invitations, transport waybills
// and title transfers; and the registrar of a user and an organisation.
#include <memory>

#include "edo/contract/edo_operator.h"
#include "edo/contract/edo_registrar.h"

namespace edo {

// The connection of one account; it keeps the pointer to the account's
// settings, which must outlive it, and writes what it learns into them.
std::shared_ptr<IEdoOperator> makePlatformaOperator(OperatorSettings* settings);

// The registrar shares the settings with its caller, who reads back what a
// registration writes (the box id and the subscriber's name).
std::shared_ptr<IEdoRegistrar> makePlatformaRegistrar(std::shared_ptr<OperatorSettings> settings);

} // namespace edo
