// Walks any input as nested DER elements with the element reader, reading
// every OBJECT IDENTIFIER found on the way.
#include <cstddef>
#include <cstdint>

#include "edo/crypto/der.h"

namespace {

void walk(const edo::Bytes& data, uint64_t begin, uint64_t end, int depth) {
    uint64_t pos = begin;
    while (pos < end && depth < 64) {
        edo::Tlv tlv;
        if (!edo::readTlv(data, pos, tlv))
            return;
        if (tlv.tag == 0x06)
            (void)edo::oidToText(data, tlv);
        if (tlv.tag & 0x20)
            walk(data, tlv.offset, tlv.offset + tlv.length, depth + 1);
        pos = tlv.offset + tlv.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const edo::Bytes bytes(data, data + size);
    walk(bytes, 0, bytes.size(), 0);
    edo::Tlv tlv;
    for (size_t pos = 0; pos < bytes.size() && pos < 64; ++pos)
        (void)edo::readTlv(bytes, pos, tlv);
    return 0;
}
