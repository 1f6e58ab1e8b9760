#pragma once
// The plain folder exchange: seller titles arrive as XML files in an inbox
// folder; the program's answers are written into an outbox folder for another
// program to carry away. No network, no certificate.
#include <memory>
#include <string>

#include "edo/contract/edo_operator.h"

namespace edo {

// The folder operator over an account's incoming and outgoing folders.
std::shared_ptr<IEdoOperator> makeFolderOperator(const std::string& inbox, const std::string& outbox);

} // namespace edo
