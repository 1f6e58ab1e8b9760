#pragma once
// The Astral.EDO connection: login by a signed challenge or a personal token,
// incoming docflows, answers built by the service through docflow actions and
// signing requests, unformalized sending, counterparties and invitations; and
// the registrar of a user account and an organisation's mailbox.
#include <memory>

#include "edo/contract/edo_operator.h"
#include "edo/contract/edo_registrar.h"

namespace edo {

// The connection of one account; it keeps the pointer to the account's
// settings, which must outlive it, and writes what it learns into them.
std::shared_ptr<IEdoOperator> makeAstralOperator(OperatorSettings* settings);

// The registrar shares the settings with its caller, who reads back what a
// registration writes (the box id and the subscriber's name).
std::shared_ptr<IEdoRegistrar> makeAstralRegistrar(std::shared_ptr<OperatorSettings> settings);

} // namespace edo
