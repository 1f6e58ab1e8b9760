// DER encoders and the element reader.
#include <gtest/gtest.h>

#include "edo/crypto/der.h"

namespace {

using edo::Bytes;

// Compares the bytes made by the DER encoders with expected octets, and runs the element reader on
// hand-made byte vectors, some of them cut short or malformed. hex writes the high and then the
// low four bits of each byte as upper-case digits with a space between bytes, so a failed check
// shows the octets themselves; an empty vector gives an empty string. The last test joins both
// directions: an OID is encoded, read back as an element and turned into text again. The tests
// share no state and can run in any order.
std::string hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Sizes up to 127 take one octet; from 128 on, the first octet is 0x80 plus the number of length
// octets that follow. So 256, which is 0x0100, becomes 82 01 00.
TEST(Der, LengthOctets) {
    const struct {
        size_t size;
        std::string expected;
    } cases[] = {{0, "00"},      {127, "7F"},       {128, "81 80"},
                 {255, "81 FF"}, {256, "82 01 00"}, {65536, "83 01 00 00"}};
    for (const auto& c : cases) {
        Bytes out;
        edo::derLength(out, c.size);
        EXPECT_EQ(hex(out), c.expected) << c.size;
    }
    EXPECT_EQ(hex(edo::derTlv(0x04, {})), "04 00");
    // One tag octet, one length octet and 127 bytes of content make 129; one more byte of content
    // switches to the long form.
    EXPECT_EQ(edo::derTlv(0x04, Bytes(127, 1)).size(), 129u);
    const Bytes long128 = edo::derTlv(0x04, Bytes(128, 1));
    EXPECT_EQ(hex(Bytes(long128.begin(), long128.begin() + 3)), "04 81 80");
}

// INTEGER is signed, so a value whose top bit is set needs a zero octet in front: 127 stays 7F,
// but 128 becomes 00 80, or it would read as negative.
TEST(Der, Integers) {
    const struct {
        uint64_t value;
        std::string expected;
    } cases[] = {{0, "02 01 00"},      {1, "02 01 01"},      {127, "02 01 7F"},
                 {128, "02 02 00 80"}, {255, "02 02 00 FF"}, {256, "02 02 01 00"}};
    for (const auto& c : cases)
        EXPECT_EQ(hex(edo::derInteger(c.value)), c.expected) << c.value;
}

// The first two arcs share one number, 40 * first + second: 1.2 gives 42, or 2A, and 2.5 gives 85,
// or 55. Later arcs are base 128 with the top bit set on all octets but the last: 840 is 6 * 128 +
// 72, so 86 48. Empty arcs are skipped while a zero arc is kept, and fewer than two arcs give an
// element with no content.
TEST(Der, ObjectIdentifiers) {
    const struct {
        std::string dotted;
        std::string expected;
    } cases[] = {
        {"1.2.840.113549.1.7.2", "06 09 2A 86 48 86 F7 0D 01 07 02"},
        {"1.2.643.7.1.1.2.2", "06 08 2A 85 03 07 01 01 02 02"},
        {"2.5.4.3", "06 03 55 04 03"},
        {"", "06 00"},
        {"1", "06 00"},
        {".", "06 00"},
        {"1.2.", "06 01 2A"},
        {"1..2", "06 01 2A"},
        {"1.2.0", "06 02 2A 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(edo::derOid(c.dotted)), c.expected) << c.dotted;
}

// DER orders the members of a SET OF by their encoded bytes, not by the order given. In the first
// case the length octets decide, 01 before 02; equal members are both kept.
TEST(Der, SetOfSortsEncodings) {
    EXPECT_EQ(hex(edo::derSetOf({{0x04, 0x02, 0xAA, 0xBB}, {0x04, 0x01, 0xAA}})),
              "31 07 04 01 AA 04 02 AA BB");
    EXPECT_EQ(hex(edo::derSetOf({{0x04, 0x01, 0xAA}, {0x02, 0x01, 0x05}})), "31 06 02 01 05 04 01 AA");
    EXPECT_EQ(hex(edo::derSetOf({{0x05, 0x00}})), "31 02 05 00");
    EXPECT_EQ(hex(edo::derSetOf({{0x05, 0x00}, {0x05, 0x00}})), "31 04 05 00 05 00");
}

TEST(Der, StringsTimesAndContext) {
    // The 00 before AB counts the unused bits of the last octet.
    EXPECT_EQ(hex(edo::derBitString({0xAB})), "03 02 00 AB");
    EXPECT_EQ(hex(edo::derOctetString({1, 2})), "04 02 01 02");
    EXPECT_EQ(hex(edo::derUtf8String("Я")), "0C 02 D0 AF");
    // The flag chooses the constructed form: tag 0 with true is A0, while tag 3 with false is 83.
    EXPECT_EQ(hex(edo::derContext(0, {0x05, 0x00}, true)), "A0 02 05 00");
    EXPECT_EQ(hex(edo::derContext(3, {0x01}, false)), "83 01 01");
    // The value is wrapped in a SET of its own: 5 octets of OID and 4 of SET make the sequence
    // length 9.
    EXPECT_EQ(hex(edo::derAttribute("2.5.4.3", {0x05, 0x00})), "30 09 06 03 55 04 03 31 02 05 00");

    const Bytes epoch = edo::derUtcTime(0);
    EXPECT_EQ(std::string(epoch.begin() + 2, epoch.end()), "700101000000Z");
    EXPECT_EQ(epoch[0], 0x17);
    EXPECT_EQ(epoch[1], 0x0D);
    const Bytes y2050 = edo::derUtcTime(2524608000); // 2050-01-01 00:00:00 UTC
    EXPECT_EQ(std::string(y2050.begin() + 2, y2050.end()), "500101000000Z");
}

TEST(Der, ReadTlvHeaders) {
    edo::Tlv t;
    EXPECT_FALSE(edo::readTlv({0x30}, 0, t));
    EXPECT_FALSE(edo::readTlv({0x30, 0x80, 0x00, 0x00}, 0, t)); // indefinite length
    // The five length octets say 1 and that one content byte is present, so it is the number of
    // length octets that is refused.
    EXPECT_FALSE(edo::readTlv({0x30, 0x85, 0, 0, 0, 0, 1, 0}, 0, t));
    EXPECT_FALSE(edo::readTlv({0x30, 0x82, 0x01}, 0, t)); // length bytes cut
    Bytes data{0x04, 0x82, 0x01, 0x00};
    // Four header octets and 255 of the 256 announced content bytes: one short, until the
    // push_back below completes it.
    data.resize(4 + 255, 0);
    EXPECT_FALSE(edo::readTlv(data, 0, t));
    EXPECT_EQ(t.length, 256u); // filled in, but not to be used
    data.push_back(0);
    ASSERT_TRUE(edo::readTlv(data, 0, t));
    EXPECT_EQ(t.tag, 0x04);
    EXPECT_EQ(t.headerLength, 4u);
    EXPECT_EQ(t.length, 256u);
    EXPECT_EQ(t.offset, 4u);
    // Non-minimal lengths are taken as they stand; positions count from the vector start.
    ASSERT_TRUE(edo::readTlv({0xFF, 0x04, 0x82, 0x00, 0x01, 0xAA}, 1, t));
    EXPECT_EQ(t.length, 1u);
    // Start position 1 plus a header of 4 octets gives 5, not 4.
    EXPECT_EQ(t.offset, 5u);
    EXPECT_FALSE(edo::readTlv({0x04, 0x01}, 5, t));
}

TEST(Der, OidToText) {
    const struct {
        Bytes element;
        std::string expected;
    } cases[] = {
        {{0x06, 0x00}, ""},
        {{0x06, 0x03, 0x55, 0x04, 0x03}, "2.5.4.3"},
        {{0x06, 0x02, 0x2A, 0x86}, "1.2"},
        {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05}, "1.2.840.113549.1.9.5"},
    };
    // In the third case the last octet, 86, says that another one follows, so the unfinished arc
    // is dropped and the text ends at 1.2.
    for (const auto& c : cases) {
        edo::Tlv t;
        ASSERT_TRUE(edo::readTlv(c.element, 0, t));
        EXPECT_EQ(edo::oidToText(c.element, t), c.expected);
    }
    for (const char* oid : {"1.2.643.7.1.1.1.2", "1.2.840.113549.1.9.16.2.47", "2.5.4.42"}) {
        const Bytes e = edo::derOid(oid);
        edo::Tlv t;
        ASSERT_TRUE(edo::readTlv(e, 0, t));
        EXPECT_EQ(edo::oidToText(e, t), oid);
    }
}

} // namespace
