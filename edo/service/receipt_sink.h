#pragma once
// Receivers of accepted receipts: the archive inside the document database
// and the 1C exchange package. The service hands every enabled sink the
// snapshot of a receipt once it is accepted.
#include <string>

#include "edo/core/op_status.h"
#include "edo/core/records.h"

namespace edo {

class IReceiptSink {
public:
    virtual ~IReceiptSink() = default;
    // The sink's fixed id ("archive", "1c").
    virtual std::string id() const = 0;
    // The sink's name in messages.
    virtual std::string title() const = 0;
    virtual void deliver(const ReceiptSnapshot& snapshot, OpStatus& status) = 0;
    // Whether the sink takes deliveries now.
    virtual bool enabled() const = 0;
};

} // namespace edo
