#pragma once
// A small ASN.1 toolkit: DER encoders for the messages and the test
// certificate we build ourselves, and a reader of BER/DER element headers with
// definite lengths for certificates and CMS messages we receive. Single-byte
// tags only; nothing in the program needs more.
#include <cstdint>
#include <string>
#include <vector>

namespace edo {

using Bytes = std::vector<uint8_t>;

// Header of one element as read from a byte vector.
struct Tlv {
    uint8_t tag = 0;           // the whole identifier octet
    uint64_t headerLength = 0; // identifier and length octets (2 to 6)
    uint64_t length = 0;       // content bytes
    uint64_t offset = 0;       // first content byte, from the start of the vector
};

// Encoders. Each returns one complete element.
Bytes derTlv(uint8_t tag, const Bytes& content);
void derLength(Bytes& out, size_t size);
Bytes derConcat(const std::vector<Bytes>& parts);
Bytes derSequence(const std::vector<Bytes>& parts);
Bytes derSetOf(const std::vector<Bytes>& parts);
Bytes derInteger(uint64_t value);
Bytes derOid(const std::string& dotted);
Bytes derOctetString(const Bytes& bytes);
Bytes derBitString(const Bytes& bytes);
Bytes derUtf8String(const std::string& text);
Bytes derUtcTime(int64_t unixSeconds);
Bytes derContext(int tagNumber, const Bytes& content, bool constructed);
Bytes derAttribute(const std::string& oid, const Bytes& value);

// Reads the element header at pos. True when the header reads and the whole
// content lies inside the vector; on a content overrun the record is still
// filled in but must not be used.
bool readTlv(const Bytes& data, size_t pos, Tlv& tlv);

// Dotted text of an OBJECT IDENTIFIER element.
std::string oidToText(const Bytes& data, const Tlv& tlv);

} // namespace edo
