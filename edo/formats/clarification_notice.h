#pragma once
// The clarification notice (DP_UVUTOCH, format 1.03, КНД 1115113) with which
// the buyer refuses a document received through the EDO Lite service.
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "edo/core/op_status.h"
#include "edo/formats/edolite_title.h"

namespace edo {

// Clears the status, then returns the notice; on failure an empty file with
// the reason in the status. Any format version the reader accepts is answered.
TitleFile buildClarificationNotice(const std::vector<uint8_t>& sellerTitle, const EdoLiteAnswer& answer,
                                   OpStatus& status);

// <name ИдУчастЭДО="id"> with a ЮЛ or ИП child described from the party
// element of the seller's title (none when it cannot be described) </name>.
std::string participantElement(const std::string& elementName, const std::string& participantId,
                               pugi::xml_node party);

} // namespace edo
