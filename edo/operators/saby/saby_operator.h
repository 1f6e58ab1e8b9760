#pragma once
// The Saby (СБИС) connection: documents from the change feed, stage-based
// answers with the files Saby prepares for signing, unformalized sending,
// counterparties and invitations, over Saby's JSON-RPC interface.
#include <memory>

#include "edo/contract/edo_operator.h"

namespace edo {

// The connection of one account; it keeps the pointer to the account's
// settings, which must outlive it. No request is made here.
std::shared_ptr<IEdoOperator> makeSabyOperator(OperatorSettings* settings);

} // namespace edo
