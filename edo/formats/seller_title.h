#pragma once
// Identifiers of a seller's title that an answer must quote (file id, date
// and time, number, function, participant ids of both sides), and the
// random identifier put into the file ids of answers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "edo/core/op_status.h"

namespace edo {

struct SellerTitleInfo {
    std::string fileId;
    std::string formatVersion;
    std::string function;
    std::string documentName;
    std::string infoDate;
    std::string infoTime;
    std::string number;
    std::string date; // as written, DD.MM.YYYY
    std::string operationKind;
    bool corrected = false;
    std::string sellerId;
    std::string buyerId;
    // Point into the document passed to readSellerTitle; valid while it lives.
    pugi::xml_node sellerNode;
    pugi::xml_node buyerNode;
};

// Parses the title into `document` (owned by the caller) and fills `info`.
// Returns false with the reason in `status` (15 not XML, a participant id
// other than 4 to 46 Latin letters, digits and '-', or a file id holding a
// control character, '"', '/' or '\'; 16 not a seller's title or no
// participant ids); on true the status is left untouched.
bool readSellerTitle(const std::vector<uint8_t>& bytes, pugi::xml_document& document, SellerTitleInfo& info,
                     OpStatus& status);

// A random version 4 UUID, 36 characters, lower-case hexadecimal.
std::string newUuid();

// Test seam: the source of the random values behind newUuid (the low 8 bits
// of each call make one byte); an empty function restores std::random_device.
void setUuidRandomSource(std::function<unsigned()> source);

} // namespace edo
