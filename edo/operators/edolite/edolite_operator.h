#pragma once
// The EDO Lite connection of the marking operator: documents, replies,
// unformalized documents and counterparties through the marking system's
// True API, its participant cabinet and the legacy EDO Lite host.
#include <memory>

#include "edo/contract/edo_operator.h"

namespace edo {

// The connection of one account; it keeps the pointer to the account's
// settings, which must outlive it.
std::shared_ptr<IEdoOperator> makeEdoLiteOperator(OperatorSettings* settings);

} // namespace edo
